#pragma once
// ArtStyle: the soft, matte look over the flat shading: a colour grade and a light blue haze on the
// world environments, and every lit material made fully rough and non-metallic, except on "anchor"
// models (palms, weapons, the raft, chests and other hand-made assets) that keep their finish. The
// switchable part is undone and redone with F8 (art_off of Settings); "--artstyle-off" disables it
// for the run. Class functions and class-wide state only.
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/color.h"
#include "engine/math/vec.h"

namespace vt {

class MeshInstance3D;
class Node;

class ArtStyle {
 public:
  static constexpr Color FOG{0xb8 / 255.0f, 0xd6 / 255.0f, 0xee / 255.0f, 1.0f};
  static constexpr Color ROOF{0x8a / 255.0f, 0x36 / 255.0f, 0x32 / 255.0f, 1.0f};
  static constexpr Color WALL{0xea / 255.0f, 0xd9 / 255.0f, 0xbc / 255.0f, 1.0f};
  static const std::vector<std::pair<std::string, Vec3>> GROUND_TINT;
  static const std::array<const char*, 17> ANCHORS;
  static constexpr int WALK_SLICE = 400;

  // False when the game's arguments contain "--artstyle-off".
  static bool enabled();
  // enabled() and art_off of the settings is not true (true without a settings service).
  static bool wanted();
  static bool is_on() { return _on; }

  // Switches the style (grading or restoring environments, restoring materials when turning off)
  // and, while on, restyles every mesh instance under root at once.
  static void apply(Node* root, bool want);
  // The matte treatment of one mesh instance's standard materials.
  static void restyle_mesh(MeshInstance3D* mi);
  // Walks root on the work train (400 nodes a job), restyling as it goes; done runs when finished.
  static void restyle_sliced(Node* root, std::function<void()> done);
  // After the walk: restyles the mesh instances added meanwhile; false when nothing was caught up.
  static bool apply_pending(Node* root);
  // tv times the surface's tint while the style is enabled, else tv.
  static Vec3 ground_tint(const std::string& slot, const Vec3& tv);
  // Whether mi keeps its own finish: its mesh path, scene files and names (mi and its ancestors)
  // hold an anchor word anywhere, case-insensitively. A node made from a scene file carries its
  // path in the metadata "scene_file".
  static bool is_anchor(MeshInstance3D* mi);
  // Forgets all state (tests).
  static void reset();

 private:
  static void _walk_step();
  static bool _on;
};

}  // namespace vt
