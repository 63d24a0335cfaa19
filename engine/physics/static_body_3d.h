#pragma once
// StaticBody3D: world geometry that does not move by itself (it may be placed again by code).
#include "engine/physics/collision_object_3d.h"

namespace vt {

class StaticBody3D : public CollisionObject3D {
 public:
  explicit StaticBody3D(std::string name = "StaticBody3D") : CollisionObject3D(BodyKind::Static, std::move(name)) {}
  std::string class_name() const override { return "StaticBody3D"; }

  float friction = 1.0f;
  float bounce = 0.0f;

 protected:
  void _body_created(PhysicsServer& s) override {
    s.body_set_friction(_body, friction);
    s.body_set_bounce(_body, bounce);
  }
};

}  // namespace vt
