#pragma once
// KinematicBody3D: a body moved by code (moving platforms, held items). Its new transform is seen by
// the next query at once.
#include "engine/physics/collision_object_3d.h"

namespace vt {

class KinematicBody3D : public CollisionObject3D {
 public:
  explicit KinematicBody3D(std::string name = "KinematicBody3D")
      : CollisionObject3D(BodyKind::Kinematic, std::move(name)) {}
  std::string class_name() const override { return "KinematicBody3D"; }
};

}  // namespace vt
