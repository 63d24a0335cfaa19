/*
 * Box tests compare the corners axis by axis; the builders gather a lowest and a highest corner
 * and store their difference as the size.
 */
#include "engine/math/aabb.h"

#include <algorithm>

namespace vt {

bool AABB::has_point(const Vec3& p) const {
  Vec3 e = end();
  return p.x >= position.x && p.y >= position.y && p.z >= position.z && p.x <= e.x && p.y <= e.y &&
         p.z <= e.z;
}

// Strict comparisons: boxes that only share a face do not intersect, although has_point counts
// that face as inside.
bool AABB::intersects(const AABB& o) const {
  Vec3 e = end(), oe = o.end();
  return position.x < oe.x && e.x > o.position.x && position.y < oe.y && e.y > o.position.y &&
         position.z < oe.z && e.z > o.position.z;
}

AABB AABB::merge(const AABB& o) const {
  Vec3 lo = glm::min(position, o.position);
  Vec3 hi = glm::max(end(), o.end());
  return AABB(lo, hi - lo);
}

AABB AABB::expand(const Vec3& p) const {
  Vec3 lo = glm::min(position, p);
  Vec3 hi = glm::max(end(), p);
  return AABB(lo, hi - lo);
}

AABB AABB::transformed(const Transform3D& t) const {
  Vec3 lo(1e30f), hi(-1e30f);
  for (int i = 0; i < 8; ++i) {
    // The low three bits of i choose the near or far side in x, y and z: i = 5 takes far x, near
    // y, far z.
    Vec3 c = position + Vec3((i & 1) ? size.x : 0, (i & 2) ? size.y : 0, (i & 4) ? size.z : 0);
    Vec3 w = t.xform(c);
    lo = glm::min(lo, w);
    hi = glm::max(hi, w);
  }
  return AABB(lo, hi - lo);
}

float AABB::longest_axis_size() const { return std::max({size.x, size.y, size.z}); }

}  // namespace vt
