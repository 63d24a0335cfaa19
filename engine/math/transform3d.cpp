/*
 * Converts a transform to and from a 4x4 matrix and blends two transforms by their parts.
 */
#include "engine/math/transform3d.h"

namespace vt {

glm::mat4 Transform3D::to_mat4() const {
  glm::mat4 r(basis.m);
  r[3] = glm::vec4(origin, 1.0f);
  return r;
}

Transform3D Transform3D::from_mat4(const glm::mat4& m) {
  return Transform3D(Basis(glm::mat3(m)), Vec3(m[3]));
}

Transform3D Transform3D::interpolate_with(const Transform3D& to, float t) const {
  Vec3 s1 = basis.get_scale(), s2 = to.basis.get_scale();
  // Rotation is blended apart from scale, since mixing matrix entries would shrink the axes
  // midway.
  Quat q = quat_slerp(basis.get_quaternion(), to.basis.get_quaternion(), t);
  // Scale applies in local space, before the rotation.
  Basis b = Basis(q) * Basis::from_scale(glm::mix(s1, s2, t));
  return Transform3D(b, glm::mix(origin, to.origin, t));
}

}  // namespace vt
