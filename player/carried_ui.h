#pragma once
// CarriedUi: a floating menu that travels with the player. Nodes in group "carried_ui" that mix this
// in are moved and turned with the player whenever a platform carries the rig; a closed menu
// ignores the call.
#include "engine/math/transform3d.h"

namespace vt {

class Node;
class SceneTree;

class CarriedUi {
 public:
  static constexpr const char* GROUP = "carried_ui";
  virtual ~CarriedUi() = default;
  // d is the rigid move of the player in world space.
  virtual void carry_follow(const Transform3D& d) = 0;

  // Puts a node into the group.
  static void join(Node* n);
  // Calls carry_follow on every node of the group that has it.
  static void carry_all(SceneTree& tree, const Transform3D& d);
};

}  // namespace vt
