#pragma once
// BlinkFade: makes a whole object flash white a few times and fade away, or fade in from a white
// ghost, by laying one white overlay over every mesh under the object and fading the meshes. It has
// no node of its own: the owner asks a curve for the pair at its own progress and applies it.
#include <memory>
#include <vector>

#include "engine/core/object.h"

namespace vt {

class MeshInstance3D;
class Node;
class ShaderMaterial;

class BlinkFade {
 public:
  static constexpr const char* SHADER_PATH = "res://world/fx/blink_fade.glsl";
  static constexpr int BLINKS = 3;
  static constexpr float BLINK_PART = 0.4f;  // share of the fade-out spent blinking

  struct Pair {
    float white = 0.0f;    // how white the overlay paints, 0..1
    float opacity = 1.0f;  // 1 opaque, 0 gone
  };

  // Collects every mesh below root, at any depth (root itself is left out). Meshes added later are
  // not affected; an owner that swaps its meshes makes a new BlinkFade.
  BlinkFade& attach(Node* root);
  void set_state(float white, float opacity);
  void clear() { set_state(0.0f, 1.0f); }
  void set_state(const Pair& p) { set_state(p.white, p.opacity); }

  // The fade-out and fade-in at progress t (callers clamp t to 1).
  static Pair curve_out(float t);
  static Pair curve_in(float t);

  float opacity = 1.0f;
  size_t mesh_count() const { return _meshes.size(); }
  const std::shared_ptr<ShaderMaterial>& material() const { return _mat; }

 private:
  std::vector<ObjectRef<MeshInstance3D>> _meshes;
  std::shared_ptr<ShaderMaterial> _mat;
};

}  // namespace vt
