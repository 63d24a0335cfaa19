/*
 * A box kept as one corner plus a size, the far corner being worked out on demand. A default box
 * is a point at the origin, so merging into it keeps the origin inside.
 */
#pragma once
// Axis-aligned box: a corner and a size.
#include "engine/math/transform3d.h"

namespace vt {

struct AABB {
  Vec3 position{0.0f};
  Vec3 size{0.0f};

  AABB() = default;
  AABB(const Vec3& p, const Vec3& s) : position(p), size(s) {}
  Vec3 end() const { return position + size; }
  Vec3 center() const { return position + size * 0.5f; }
  bool has_volume() const { return size.x > 0 && size.y > 0 && size.z > 0; }
  bool has_point(const Vec3& p) const;
  bool intersects(const AABB& o) const;
  AABB merge(const AABB& o) const;
  AABB expand(const Vec3& p) const;
  // Each side gains twice the amount: size 2 grown by 1 becomes 4.
  AABB grow(float by) const { return AABB(position - Vec3(by), size + Vec3(2 * by)); }
  AABB transformed(const Transform3D& t) const;
  float longest_axis_size() const;
};

}  // namespace vt
