/*
 * Builds bases from an axis, angles or a view direction, and reads angles and quaternions back.
 * The readers go through orthonormalized first, because their formulas hold only when scale and
 * skew are gone.
 */
#include "engine/math/basis.h"

#include <glm/gtc/matrix_transform.hpp>

namespace vt {

Basis Basis::from_axis_angle(const Vec3& axis, float angle) {
  return Basis(glm::mat3(glm::rotate(glm::mat4(1.0f), angle, safe_normalize(axis))));
}

Basis Basis::from_scale(const Vec3& s) {
  return Basis(Vec3(s.x, 0, 0), Vec3(0, s.y, 0), Vec3(0, 0, s.z));
}

Basis Basis::from_euler_yxz(const Vec3& e) {
  return from_axis_angle(Vec3(0, 1, 0), e.y) * from_axis_angle(Vec3(1, 0, 0), e.x) *
         from_axis_angle(Vec3(0, 0, 1), e.z);
}

Basis Basis::looking_at(const Vec3& dir, const Vec3& up) {
  Vec3 z = -safe_normalize(dir, Vec3(0, 0, -1));
  Vec3 x = glm::cross(up, z);
  // When dir runs along up the cross product vanishes, so world z stands in for up. If both lie
  // along z, that fails too and x is fixed.
  if (glm::length(x) < 1e-6f) x = glm::cross(Vec3(0, 0, 1), z);
  if (glm::length(x) < 1e-6f) x = Vec3(1, 0, 0);
  x = glm::normalize(x);
  Vec3 y = glm::cross(z, x);
  return Basis(x, y, z);
}

Basis Basis::orthonormalized() const {
  Vec3 x = safe_normalize(m[0], Vec3(1, 0, 0));
  // Gram-Schmidt: x keeps its direction, y loses its part along x, and z loses its parts along
  // both.
  Vec3 y = m[1] - x * glm::dot(x, m[1]);
  y = safe_normalize(y, glm::abs(x.y) < 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0));
  Vec3 z = m[2] - x * glm::dot(x, m[2]) - y * glm::dot(y, m[2]);
  z = safe_normalize(z, glm::cross(x, y));
  return Basis(x, y, z);
}

Quat Basis::get_quaternion() const { return glm::normalize(glm::quat_cast(orthonormalized().m)); }

Vec3 Basis::get_euler_yxz() const {
  // Inverse of from_euler_yxz for a rotation matrix: m = Ry * Rx * Rz.
  Basis o = orthonormalized();
  const glm::mat3& r = o.m;
  // Row-major access r[col][row].
  float m12 = r[2][1];  // row 1, col 2
  // Rounding can push the entry just past 1, where asin would give NaN.
  float x = std::asin(clampf(-m12, -1.0f, 1.0f));
  float y, z;
  if (std::fabs(m12) < 0.99999f) {
    y = std::atan2(r[2][0], r[2][2]);
    z = std::atan2(r[0][1], r[1][1]);
  } else {
    // At a pitch of 90 degrees up or down, yaw and roll turn about the same axis and cannot be
    // told apart, so yaw takes the whole turn and roll is 0.
    y = std::atan2(-r[0][2], r[0][0]);
    z = 0.0f;
  }
  return Vec3(x, y, z);
}

bool Basis::is_finite() const {
  for (int c = 0; c < 3; ++c)
    if (!vt::is_finite(m[c])) return false;
  return true;
}

Quat quat_slerp(const Quat& a, const Quat& b, float t) { return glm::slerp(a, b, t); }

Quat shortest_arc(const Vec3& a, const Vec3& b) {
  Vec3 u = safe_normalize(a), v = safe_normalize(b);
  float d = glm::dot(u, v);
  // Opposite directions leave both the cross product and 1 + d near zero, so the half turn uses an
  // axis perpendicular to u.
  if (d < -0.999999f) {
    Vec3 axis = glm::cross(Vec3(1, 0, 0), u);
    if (glm::length(axis) < 1e-6f) axis = glm::cross(Vec3(0, 1, 0), u);
    return glm::angleAxis(PI, glm::normalize(axis));
  }
  Vec3 c = glm::cross(u, v);
  return glm::normalize(Quat(1.0f + d, c.x, c.y, c.z));
}

}  // namespace vt
