/*
 * Keeps the bones in one flat list, each parent before its children, and derives rest and pose
 * transforms from it. Changes end in _dirty(), which raises the version that skinned meshes watch
 * and marks the cached global poses stale; the next bone_global_pose() rebuilds them all in one
 * go. A bad index is ignored by the setters and gives a neutral value from the getters.
 */
#include "engine/scene3d/skeleton_3d.h"

#include "engine/core/log.h"

namespace vt {

int Skeleton3D::add_bone(const std::string& name, int parent, const Transform3D& rest) {
  // Refusing a later parent keeps the list in order, which _update_globals() relies on.
  if (parent >= int(_bones.size())) {
    log_warn(strf("Skeleton: bone \"%s\" names a parent that does not exist yet; made a root bone", name.c_str()));
    parent = -1;
  }
  Bone b;
  b.name = name;
  b.parent = parent;
  b.rest = rest;
  // The pose starts equal to the rest; a later set_bone_rest() leaves it alone.
  b.pos = rest.origin;
  b.rot = rest.basis.get_quaternion();
  b.scale = rest.basis.get_scale();
  _bones.push_back(b);
  _dirty();
  return int(_bones.size()) - 1;
}

int Skeleton3D::find_bone(const std::string& name) const {
  for (size_t i = 0; i < _bones.size(); ++i)
    if (_bones[i].name == name) return int(i);
  return -1;
}

const std::string& Skeleton3D::bone_name(int b) const {
  static const std::string none;
  return _valid(b) ? _bones[size_t(b)].name : none;
}

int Skeleton3D::bone_parent(int b) const { return _valid(b) ? _bones[size_t(b)].parent : -1; }

Transform3D Skeleton3D::bone_rest(int b) const { return _valid(b) ? _bones[size_t(b)].rest : Transform3D(); }

void Skeleton3D::set_bone_rest(int b, const Transform3D& rest) {
  if (!_valid(b)) return;
  _bones[size_t(b)].rest = rest;
  _dirty();
}

Transform3D Skeleton3D::bone_global_rest(int b) const {
  if (!_valid(b)) return Transform3D();
  Transform3D t = _bones[size_t(b)].rest;
  // Climbs from the bone to its root, so each parent's rest goes on the left.
  for (int p = _bones[size_t(b)].parent, guard = 0; p >= 0 && guard < int(_bones.size()); p = _bones[size_t(p)].parent, ++guard)
    t = _bones[size_t(p)].rest * t;
  return t;
}

void Skeleton3D::set_bone_pose_position(int b, const Vec3& p) {
  if (!_valid(b)) return;
  _bones[size_t(b)].pos = p;
  _dirty();
}

void Skeleton3D::set_bone_pose_rotation(int b, const Quat& q) {
  if (!_valid(b)) return;
  // bone_pose() builds a basis from this, and a quaternion that is not of unit length would
  // distort it.
  _bones[size_t(b)].rot = glm::normalize(q);
  _dirty();
}

void Skeleton3D::set_bone_pose_scale(int b, const Vec3& s) {
  if (!_valid(b)) return;
  _bones[size_t(b)].scale = s;
  _dirty();
}

Vec3 Skeleton3D::bone_pose_position(int b) const { return _valid(b) ? _bones[size_t(b)].pos : Vec3(0); }
Quat Skeleton3D::bone_pose_rotation(int b) const { return _valid(b) ? _bones[size_t(b)].rot : Quat(1, 0, 0, 0); }
Vec3 Skeleton3D::bone_pose_scale(int b) const { return _valid(b) ? _bones[size_t(b)].scale : Vec3(1); }

Transform3D Skeleton3D::bone_pose(int b) const {
  if (!_valid(b)) return Transform3D();
  const Bone& bn = _bones[size_t(b)];
  // Scale applies first, then rotation, then position: unrotated, a point at x=1 with scale 2 and
  // position x=5 lands at x=7.
  return Transform3D(Basis(bn.rot) * Basis::from_scale(bn.scale), bn.pos);
}

void Skeleton3D::_update_globals() const {
  if (_globals_ok) return;
  _global_pose.resize(_bones.size());
  // Without rotation or scale, a root at y=1 and its child at local y=2 put the child at y=3.
  for (size_t i = 0; i < _bones.size(); ++i) {
    Transform3D local = bone_pose(int(i));
    int p = _bones[i].parent;
    // Parents come first, so theirs is ready.
    _global_pose[i] = p >= 0 && size_t(p) < i ? _global_pose[size_t(p)] * local : local;
  }
  _globals_ok = true;
}

Transform3D Skeleton3D::bone_global_pose(int b) const {
  if (!_valid(b)) return Transform3D();
  _update_globals();
  return _global_pose[size_t(b)];
}

// Bones without a namesake in the other skeleton keep their pose, and the version goes up once for
// the whole copy.
void Skeleton3D::copy_poses_from(const Skeleton3D& other) {
  for (auto& b : _bones) {
    int o = other.find_bone(b.name);
    if (o < 0) continue;
    b.pos = other.bone_pose_position(o);
    b.rot = other.bone_pose_rotation(o);
    b.scale = other.bone_pose_scale(o);
  }
  _dirty();
}

}  // namespace vt
