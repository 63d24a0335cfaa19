#pragma once
// BoneAttachment3D: a child of a Skeleton3D that follows one bone, so things hung under it (a
// weapon, a cosmetic) move with the pose. It updates each frame and on demand.
#include <string>

#include "engine/scene3d/skeleton_3d.h"

namespace vt {

class BoneAttachment3D : public Node3D {
 public:
  explicit BoneAttachment3D(std::string name = "BoneAttachment3D", std::string bone = "");
  std::string class_name() const override { return "BoneAttachment3D"; }

  void set_bone_name(const std::string& b) {
    _bone = b;
    update();
  }
  const std::string& bone_name() const { return _bone; }
  // The skeleton it follows: a parent Skeleton3D unless set.
  void set_skeleton(Skeleton3D* s) { _skeleton.reset(s); }
  Skeleton3D* skeleton() const;
  // Moves to the bone's current global pose now.
  void update();

  void enter_tree() override;
  void exit_tree() override;
  void process(double) override { update(); }

 private:
  std::string _bone;
  ObjectRef<Skeleton3D> _skeleton;
  int _pre_draw = 0;
};

}  // namespace vt
