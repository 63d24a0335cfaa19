#pragma once
// Outline: the dark rims of the game's look. It owns the few shared outline materials (creatures,
// items, props, big monsters, the player's own forearms), keeps them configured from the graphics
// settings, and prepares meshes by storing a smoothed normal in each vertex's tangent channel, so a
// hard-edged mesh's rim does not split where several normals meet at one point. Class functions only.
#include <memory>
#include <string>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"

namespace vt {

class MeshInstance3D;
class Node;

class Outline {
 public:
  static constexpr int PRIORITY = 1;
  static constexpr int SELF_PRIORITY = 2;
  static constexpr float ITEM_MAX_W = 0.006f;
  static constexpr float ITEM_PUSH = 0.05f;
  static constexpr float BIG_MAX_W = 0.22f;
  static constexpr const char* SHADER_PATH = "res://world/outline.glsl";
  static constexpr const char* SELF_SHADER_PATH = "res://world/outline_self.glsl";

  // Stores the switch, the width (clamped to 1..20 pixels) and the screen height (when above 0),
  // and writes them into every outline material made so far.
  static void configure(bool on, int px, double screen_h = 0.0);
  static bool enabled() { return _on; }
  static int width_px() { return _px; }
  static double screen_h() { return _screen_h; }

  static std::shared_ptr<ShaderMaterial> base();
  static std::shared_ptr<ShaderMaterial> slime_mat();
  static std::shared_ptr<ShaderMaterial> item_mat();
  static std::shared_ptr<ShaderMaterial> big_mat();
  static std::shared_ptr<ShaderMaterial> prop_mat();
  static std::shared_ptr<ShaderMaterial> self_mat();

  // The base outline as m's next pass, so a shared material draws its rim as a second pass.
  static void chain(const std::shared_ptr<Material>& m);
  // Unless slime, smooths mi's mesh; the overlay becomes the slime or base outline.
  static void add(MeshInstance3D* mi, bool slime = false);
  static void add_big(MeshInstance3D* mi);
  static void item(MeshInstance3D* mi);
  // item() on root and every mesh instance below it, except those marked no_outline.
  static void items(Node* root);
  static void prop(MeshInstance3D* mi);

  // The smoothed copy of a mesh (cached per source); the mesh itself when it is already marked
  // "outline_smooth" or cannot be smoothed (no positions or normals).
  static std::shared_ptr<Mesh> smoothed(const std::shared_ptr<Mesh>& mesh);
  // The own-forearm ring beside a skinned body, or null without a skin or forearm triangles.
  static MeshInstance3D* self_ring(MeshInstance3D* mi);
  // A standard material's cached copy that writes stencil mark 1; other materials unchanged.
  static std::shared_ptr<Material> stamped(const std::shared_ptr<Material>& m);
  // The one-time colour boost of a body material.
  static void vibrant(const std::shared_ptr<Material>& m);

  // Drops every material and cache (tests start from a clean process state).
  static void reset();

 private:
  static void _smooth_instance(MeshInstance3D* mi);
  static void _set_common(ShaderMaterial& m);
  static void _make_core();
  static bool _on;
  static int _px;
  static double _screen_h;
};

}  // namespace vt
