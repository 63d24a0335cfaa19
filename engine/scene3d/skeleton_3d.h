#pragma once
// Skeleton3D: named bones with rest transforms and a pose (position, rotation, scale per bone).
// Global transforms are relative to the skeleton node and computed on demand.
#include <string>
#include <vector>

#include "engine/core/node3d.h"

namespace vt {

class Skeleton3D : public Node3D {
 public:
  explicit Skeleton3D(std::string name = "Skeleton3D") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "Skeleton3D"; }

  // Returns the new bone's index; a parent must come before its children (-1: a root bone).
  int add_bone(const std::string& name, int parent = -1, const Transform3D& rest = Transform3D());
  int bone_count() const { return int(_bones.size()); }
  int find_bone(const std::string& name) const;  // -1 when absent
  const std::string& bone_name(int b) const;
  int bone_parent(int b) const;

  Transform3D bone_rest(int b) const;
  void set_bone_rest(int b, const Transform3D& rest);
  Transform3D bone_global_rest(int b) const;

  void set_bone_pose_position(int b, const Vec3& p);
  void set_bone_pose_rotation(int b, const Quat& q);
  void set_bone_pose_scale(int b, const Vec3& s);
  Vec3 bone_pose_position(int b) const;
  Quat bone_pose_rotation(int b) const;
  Vec3 bone_pose_scale(int b) const;
  Transform3D bone_pose(int b) const;  // local
  Transform3D bone_global_pose(int b) const;
  // Copies every pose of bones with the same names from another skeleton.
  void copy_poses_from(const Skeleton3D& other);

  // Bumped whenever a pose or rest changes; skinned meshes redraw when it moves.
  uint64_t pose_version() const { return _version; }

 private:
  struct Bone {
    std::string name;
    int parent = -1;
    Transform3D rest;
    Vec3 pos{0.0f};
    Quat rot{1, 0, 0, 0};
    Vec3 scale{1.0f};
  };
  bool _valid(int b) const { return b >= 0 && b < int(_bones.size()); }
  void _dirty() {
    ++_version;
    _globals_ok = false;
  }
  void _update_globals() const;
  std::vector<Bone> _bones;
  mutable std::vector<Transform3D> _global_pose;
  mutable bool _globals_ok = false;
  uint64_t _version = 1;
};

}  // namespace vt
