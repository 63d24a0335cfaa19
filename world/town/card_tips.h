#pragma once
// The fingertips that may press a station's world card: each avatar's two index tips that lie
// within `near` of the card's centre, for the avatars whose body is within `near` plus their
// finger reach. The avatars are gathered once, on the first ask. At the desk the local player's
// own hands ride with the view and are left out: there the mouse presses.
#include <vector>

#include "engine/core/object.h"
#include "engine/math/vec.h"

namespace vt {

class MonkeAvatar;
class Node;

class CardTips {
 public:
  std::vector<Vec3> near(Node* in_tree, const Vec3& centre, float near, bool in_vr);

 private:
  std::vector<ObjectRef<MonkeAvatar>> _avatars;
  bool _taken = false;
};

}  // namespace vt
