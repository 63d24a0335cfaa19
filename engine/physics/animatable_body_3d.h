#pragma once
// AnimatableBody3D: moved by code or animation (doors, lifts). Queries see each move at once, and
// rigid bodies it pushes or carries follow it because the step derives its velocity from the move.
#include "engine/physics/collision_object_3d.h"

namespace vt {

class AnimatableBody3D : public CollisionObject3D {
 public:
  explicit AnimatableBody3D(std::string name = "AnimatableBody3D")
      : CollisionObject3D(BodyKind::Animatable, std::move(name)) {}
  std::string class_name() const override { return "AnimatableBody3D"; }
};

}  // namespace vt
