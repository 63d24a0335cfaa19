#pragma once
// XRCamera3D: the head camera; follows the "head" tracker's "default" pose in its origin's frame.
#include "engine/core/camera3d.h"

namespace vt {

class XRCamera3D : public Camera3D {
 public:
  explicit XRCamera3D(std::string name = "XRCamera3D");
  std::string class_name() const override { return "XRCamera3D"; }

  void update_pose();

  void process(double) override { update_pose(); }
  void physics_process(double) override { update_pose(); }

 protected:
  void enter_tree() override;
};

}  // namespace vt
