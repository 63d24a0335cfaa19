#pragma once
// WorldHit: the answer to one world query of the locomotion. An empty hit (hit == false) means the
// way was free.
#include "engine/core/node.h"
#include "engine/math/vec.h"

namespace vt {

struct WorldHit {
  bool hit = false;
  Vec3 point{0.0f};   // point of contact
  Vec3 normal{0.0f};  // unit, away from the surface
  float distance = 0.0f;
  Node* collider = nullptr;  // the body that was hit, or null

  explicit operator bool() const { return hit; }
};

}  // namespace vt
