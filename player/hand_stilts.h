#pragma once
// HandStilts: the gear item "hand_stilts", a 0.9 m wooden pole strapped to each hand. The rig moves
// each hand's contact to the stilt's tip (tip_offset); avatars show the one shared stilt mesh.
#include <memory>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/basis.h"

namespace vt {

class Mesh;

class HandStilts {
 public:
  static constexpr const char* ID = "hand_stilts";
  static constexpr float LEN = 0.9f;
  static constexpr int SIDES = 6;
  static constexpr Color WOOD{0.62f, 0.43f, 0.24f, 1.0f};
  static constexpr Color WOOD_DARK{0.48f, 0.32f, 0.17f, 1.0f};
  static constexpr Color STRAP{0.36f, 0.2f, 0.1f, 1.0f};
  static constexpr Color BUCKLE{0.85f, 0.7f, 0.3f, 1.0f};
  static constexpr Color FOOT{0.18f, 0.16f, 0.14f, 1.0f};

  // True while the local player wears them; never saved.
  static bool worn;

  // The cached stilt mesh, built on the first call and shared by every avatar.
  static std::shared_ptr<Mesh> mesh();
  // A new mesh of two crossed stilts for the item icon.
  static std::shared_ptr<Mesh> icon_mesh();
  // From a hand to its stilt tip along the hand's pointing direction; zero when len <= 0.
  static Vec3 tip_offset(const Basis& b, float len);
  // The stilt's one surface (hand frame, metres at body scale 1, reaching towards -z).
  static MeshArrays surface();
  static MaterialDesc material();

 private:
  static std::shared_ptr<Mesh> _dressed(std::shared_ptr<Mesh> mesh);
};

}  // namespace vt
