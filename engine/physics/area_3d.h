#pragma once
// Area3D: a region that reports the bodies overlapping it (body_entered / body_exited after each
// step). Bodies pass through it; rays and shape queries see it only when they ask for areas.
#include <vector>

#include "engine/physics/collision_object_3d.h"

namespace vt {

class Area3D : public CollisionObject3D {
 public:
  explicit Area3D(std::string name = "Area3D") : CollisionObject3D(BodyKind::Area, std::move(name)) {}
  std::string class_name() const override { return "Area3D"; }

  std::vector<CollisionObject3D*> overlapping_bodies() const;
};

}  // namespace vt
