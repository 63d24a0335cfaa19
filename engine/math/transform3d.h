/*
 * Places points by applying a basis and then adding an origin; composition, inversion and blending
 * all keep that order.
 */
#pragma once
// A rigid-plus-scale transform: basis then translation.
#include "engine/math/basis.h"

namespace vt {

struct Transform3D {
  Basis basis;
  Vec3 origin{0.0f};

  Transform3D() = default;
  Transform3D(const Basis& b, const Vec3& o) : basis(b), origin(o) {}
  explicit Transform3D(const Vec3& o) : origin(o) {}

  Vec3 xform(const Vec3& v) const { return basis.xform(v) + origin; }
  Vec3 xform_inv(const Vec3& v) const { return basis.inverse().xform(v - origin); }
  // The right-hand transform applies first: (a * b).xform(v) equals a.xform(b.xform(v)), up to
  // rounding.
  Transform3D operator*(const Transform3D& o) const {
    return Transform3D(basis * o.basis, xform(o.origin));
  }
  bool operator==(const Transform3D& o) const { return basis == o.basis && origin == o.origin; }
  Transform3D affine_inverse() const {
    Basis inv = basis.inverse();
    // Solving p = B v + o for v gives inv(p) - inv(o), so the new origin is inv(-o); the basis
    // must be invertible.
    return Transform3D(inv, inv.xform(-origin));
  }
  Transform3D translated(const Vec3& d) const { return Transform3D(basis, origin + d); }
  Transform3D orthonormalized() const { return Transform3D(basis.orthonormalized(), origin); }
  // Takes the direction from origin to target and replaces the old basis, scale included.
  Transform3D looking_at(const Vec3& target, const Vec3& up = Vec3(0, 1, 0)) const {
    return Transform3D(Basis::looking_at(target - origin, up), origin);
  }
  glm::mat4 to_mat4() const;
  static Transform3D from_mat4(const glm::mat4& m);
  Transform3D interpolate_with(const Transform3D& to, float t) const;
  bool is_finite() const { return basis.is_finite() && vt::is_finite(origin); }
};

}  // namespace vt
