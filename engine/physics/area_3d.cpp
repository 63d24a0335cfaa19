#include "engine/physics/area_3d.h"

namespace vt {

std::vector<CollisionObject3D*> Area3D::overlapping_bodies() const {
  std::vector<CollisionObject3D*> out;
  PhysicsServer* s = _server();
  if (!s) return out;
  for (BodyId id : s->area_overlaps(_body))
    if (CollisionObject3D* o = s->body_owner(id)) out.push_back(o);
  return out;
}

}  // namespace vt
