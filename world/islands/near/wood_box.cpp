/*
 * Turns two end points into a box with its own frame (x across, y up, z along) and writes such a
 * box into a mesh. The mesh step works in box space and applies the turn and centre only as it
 * stores each vertex.
 */
#include "world/islands/near/wood_box.h"

#include <cmath>
#include <utility>

namespace vt {

WoodBox wood_beam(const Vec3& a, const Vec3& b, float w, float t, const Vec3& steep_up) {
  const Vec3 along = b - a;
  const float len = glm::length(along);
  // Equal end points give a zero-length box that points up, instead of a division by zero.
  const Vec3 z = len > 1e-6f ? along / len : Vec3(0, 1, 0);
  // Within about 8 degrees of vertical world up no longer fixes the beam's sides.
  const Vec3 ref = std::abs(z.y) >= 0.99f ? steep_up : Vec3(0, 1, 0);
  const Vec3 x = safe_normalize(glm::cross(ref, z), Vec3(1, 0, 0));
  const Vec3 y = glm::cross(z, x);
  return {Basis(x, y, z), (a + b) * 0.5f, Vec3(w, t, len)};
}

void add_wood_box(MeshArrays& a, const WoodBox& b, float uv_per_metre, bool grain_along) {
  const Vec3 half = b.size * 0.5f;
  for (int axis = 0; axis < 3; ++axis)
    for (float sign : {1.0f, -1.0f}) {
      int ua = (axis + 1) % 3, va = (axis + 2) % 3;
      // On a beam's x faces the two sides are y and z; a longer z swaps them, so u follows the
      // length.
      if (grain_along && b.size[va] > b.size[ua]) std::swap(ua, va);
      Vec3 n(0.0f), u(0.0f), v(0.0f);
      n[axis] = sign;
      u[ua] = half[ua];
      v[va] = half[va];
      const Vec3 c = n * half[axis];
      const Vec3 corner[4] = {c - u - v, c + u - v, c + u + v, c - u + v};
      const uint32_t base = uint32_t(a.positions.size());
      const Vec3 wn = b.turn.xform(n);
      for (const Vec3& p : corner) {
        a.positions.push_back(b.centre + b.turn.xform(p));
        a.normals.push_back(wn);
        a.uvs.push_back(Vec2(p[ua], p[va]) * uv_per_metre);
      }
      // Out of the box: the corners' turn decides the order.
      const bool out = glm::dot(glm::cross(corner[1] - corner[0], corner[2] - corner[0]), n) > 0.0f;
      // Both faces of an axis share one corner order, so one of the two has to be wound the other
      // way.
      const uint32_t t[6] = {0, 1, 2, 0, 2, 3}, f[6] = {0, 2, 1, 0, 3, 2};
      for (uint32_t k : out ? t : f) a.indices.push_back(base + k);
    }
}

}  // namespace vt
