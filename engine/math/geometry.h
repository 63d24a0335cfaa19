#pragma once
// Planes, rectangles, barycentric weights and ray-triangle tests.
#include <optional>

#include "engine/math/vec.h"

namespace vt {

// The points p with dot(normal, p) == d; the normal is kept unit length.
struct Plane {
  Vec3 normal{0.0f, 1.0f, 0.0f};
  float d = 0.0f;

  Plane() = default;
  Plane(const Vec3& n, float dist);
  static Plane from_point_normal(const Vec3& point, const Vec3& n);
  // Through three points; the normal faces the side from which a, b, c run counter-clockwise.
  // A degenerate triangle gives none.
  static std::optional<Plane> from_points(const Vec3& a, const Vec3& b, const Vec3& c);

  // Signed: positive on the side the normal points to.
  float distance_to(const Vec3& p) const { return glm::dot(normal, p) - d; }
  bool is_point_over(const Vec3& p) const { return distance_to(p) > 0.0f; }
  Vec3 project(const Vec3& p) const { return p - normal * distance_to(p); }
  // Where the ray from along dir (any length) meets the plane in front of from, if it does.
  std::optional<Vec3> intersects_ray(const Vec3& from, const Vec3& dir) const;
  std::optional<Vec3> intersects_segment(const Vec3& a, const Vec3& b) const;
};

// An axis-aligned rectangle; a point is inside from position up to, not including, the end.
struct Rect2 {
  Vec2 position{0.0f};
  Vec2 size{0.0f};

  Rect2() = default;
  Rect2(const Vec2& p, const Vec2& s) : position(p), size(s) {}
  Vec2 end() const { return position + size; }
  Vec2 center() const { return position + size * 0.5f; }
  float area() const { return size.x * size.y; }
  bool has_point(const Vec2& p) const;
  bool intersects(const Rect2& o) const;
  Rect2 merge(const Rect2& o) const;
  // The overlap, or none when the rectangles do not overlap.
  std::optional<Rect2> intersection(const Rect2& o) const;
};

// Weights (u, v, w) with p = u a + v b + w c for p in the triangle's plane; none for a degenerate
// triangle.
std::optional<Vec3> barycentric(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

// Distance t >= 0 along dir (unit or not: the hit is from + dir * t) at which the ray meets the
// triangle, or none. Both faces count unless cull_back, which drops hits on the clockwise face.
std::optional<float> ray_triangle(const Vec3& from, const Vec3& dir, const Vec3& a, const Vec3& b, const Vec3& c,
                                  bool cull_back = false);

}  // namespace vt
