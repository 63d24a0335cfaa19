/*
 * Finds where planes, rays, segments, rectangles and triangles meet. A query without an answer
 * returns an empty optional, so callers must check before reading it. The plane methods rely on
 * the unit normal that the constructor sets up, and the two factories finish by calling it.
 */
#include "engine/math/geometry.h"

#include <algorithm>
#include <cmath>

namespace vt {

namespace {
constexpr float EPS = 1e-7f;
}

Plane::Plane(const Vec3& n, float dist) {
  float l = glm::length(n);
  // Normal and distance are divided together, which keeps the same plane: (0, 2, 0) with 6 becomes
  // (0, 1, 0) with 3.
  if (l > EPS) {
    normal = n / l;
    d = dist / l;
  } else {
    d = dist;  // no direction to speak of: keep the default up
  }
}

Plane Plane::from_point_normal(const Vec3& point, const Vec3& n) {
  Vec3 u = safe_normalize(n);
  return Plane(u, glm::dot(u, point));
}

std::optional<Plane> Plane::from_points(const Vec3& a, const Vec3& b, const Vec3& c) {
  Vec3 n = glm::cross(b - a, c - a);
  float l = glm::length(n);
  // Written as a negated test so that a NaN length is refused as well.
  if (!(l > EPS)) return std::nullopt;
  n /= l;
  return Plane(n, glm::dot(n, a));
}

std::optional<Vec3> Plane::intersects_ray(const Vec3& from, const Vec3& dir) const {
  float den = glm::dot(normal, dir);
  if (std::fabs(den) <= EPS) return std::nullopt;  // parallel
  // Counted in lengths of dir, which is why dir need not be normalised.
  float t = (d - glm::dot(normal, from)) / den;
  if (t < 0.0f) return std::nullopt;  // behind
  return from + dir * t;
}

std::optional<Vec3> Plane::intersects_segment(const Vec3& a, const Vec3& b) const {
  Vec3 seg = b - a;
  float den = glm::dot(normal, seg);
  if (std::fabs(den) <= EPS) return std::nullopt;
  float t = (d - glm::dot(normal, a)) / den;
  // Here t is the fraction of the way from a to b, so an end lying on the plane counts as a hit.
  if (t < 0.0f || t > 1.0f) return std::nullopt;
  return a + seg * t;
}

bool Rect2::has_point(const Vec2& p) const {
  return p.x >= position.x && p.y >= position.y && p.x < position.x + size.x && p.y < position.y + size.y;
}

// Rectangles that only share an edge do not intersect.
bool Rect2::intersects(const Rect2& o) const {
  return position.x < o.position.x + o.size.x && o.position.x < position.x + size.x &&
         position.y < o.position.y + o.size.y && o.position.y < position.y + size.y;
}

Rect2 Rect2::merge(const Rect2& o) const {
  Vec2 lo = glm::min(position, o.position);
  Vec2 hi = glm::max(end(), o.end());
  return Rect2(lo, hi - lo);
}

std::optional<Rect2> Rect2::intersection(const Rect2& o) const {
  // Without this test, rectangles lying apart would give a negative size.
  if (!intersects(o)) return std::nullopt;
  Vec2 lo = glm::max(position, o.position);
  Vec2 hi = glm::min(end(), o.end());
  return Rect2(lo, hi - lo);
}

std::optional<Vec3> barycentric(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  Vec3 v0 = b - a, v1 = c - a, v2 = p - a;
  float d00 = glm::dot(v0, v0), d01 = glm::dot(v0, v1), d11 = glm::dot(v1, v1);
  float d20 = glm::dot(v2, v0), d21 = glm::dot(v2, v1);
  float den = d00 * d11 - d01 * d01;
  // Relative to the sides' lengths, so small and large triangles are judged alike.
  if (!(std::fabs(den) > EPS * d00 * d11)) return std::nullopt;
  // Solves v2 = v * v0 + w * v1 from the dot products. A negative weight means p lies outside the
  // triangle.
  float v = (d11 * d20 - d01 * d21) / den;
  float w = (d00 * d21 - d01 * d20) / den;
  return Vec3(1.0f - v - w, v, w);
}

std::optional<float> ray_triangle(const Vec3& from, const Vec3& dir, const Vec3& a, const Vec3& b, const Vec3& c,
                                  bool cull_back) {
  // Moller-Trumbore.
  Vec3 e1 = b - a, e2 = c - a;
  Vec3 pv = glm::cross(dir, e2);
  float det = glm::dot(e1, pv);
  // The determinant is positive when the ray meets the counter-clockwise face, so culling keeps
  // only that sign. Near zero the ray runs along the triangle's plane.
  if (cull_back ? det <= EPS : std::fabs(det) <= EPS) return std::nullopt;
  float inv = 1.0f / det;
  Vec3 tv = from - a;
  float u = glm::dot(tv, pv) * inv;
  // u is the weight of b and v, below, the weight of c; what is left over belongs to a.
  if (u < 0.0f || u > 1.0f) return std::nullopt;
  Vec3 qv = glm::cross(tv, e1);
  float v = glm::dot(dir, qv) * inv;
  if (v < 0.0f || u + v > 1.0f) return std::nullopt;
  float t = glm::dot(e2, qv) * inv;
  if (!(t >= 0.0f) || !std::isfinite(t)) return std::nullopt;
  return t;
}

}  // namespace vt
