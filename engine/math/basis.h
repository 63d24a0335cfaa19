#pragma once
// A 3x3 rotation-and-scale matrix whose columns are the local x, y and z axes.
#include "engine/math/vec.h"

namespace vt {

struct Basis {
  glm::mat3 m{1.0f};

  Basis() = default;
  explicit Basis(const glm::mat3& mat) : m(mat) {}
  Basis(const Vec3& x, const Vec3& y, const Vec3& z) : m(x, y, z) {}
  explicit Basis(const Quat& q) : m(glm::mat3_cast(q)) {}
  static Basis from_axis_angle(const Vec3& axis, float angle);
  static Basis from_scale(const Vec3& s);
  // Euler angles applied in Y, then X, then Z order (yaw, pitch, roll).
  static Basis from_euler_yxz(const Vec3& euler);
  // A basis whose -z looks along dir, with +y as close to up as possible.
  static Basis looking_at(const Vec3& dir, const Vec3& up = Vec3(0, 1, 0));

  Vec3 x() const { return m[0]; }
  Vec3 y() const { return m[1]; }
  Vec3 z() const { return m[2]; }
  Vec3 xform(const Vec3& v) const { return m * v; }
  Vec3 xform_inv(const Vec3& v) const { return glm::transpose(m) * v; }
  Basis operator*(const Basis& o) const { return Basis(m * o.m); }
  bool operator==(const Basis& o) const { return m == o.m; }
  Basis inverse() const { return Basis(glm::inverse(m)); }
  Basis transposed() const { return Basis(glm::transpose(m)); }
  Basis orthonormalized() const;
  Vec3 get_scale() const { return Vec3(glm::length(m[0]), glm::length(m[1]), glm::length(m[2])); }
  Quat get_quaternion() const;  // of the orthonormalised basis
  Vec3 get_euler_yxz() const;
  float determinant() const { return glm::determinant(m); }
  bool is_finite() const;
};

Quat quat_slerp(const Quat& a, const Quat& b, float t);
// The shortest rotation turning direction a onto direction b.
Quat shortest_arc(const Vec3& a, const Vec3& b);

}  // namespace vt
