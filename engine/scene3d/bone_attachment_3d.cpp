/*
 * Copies a bone's pose onto this node when it enters the tree, on each process call, from a
 * pre-draw callback and on request.
 */
#include "engine/scene3d/bone_attachment_3d.h"

#include "engine/render/rendering_server.h"

namespace vt {

BoneAttachment3D::BoneAttachment3D(std::string name, std::string bone)
    : Node3D(std::move(name)), _bone(std::move(bone)) {
  set_process(true);
  // Late in the frame, after the code that poses the skeleton.
  set_process_priority(1000000);
}

Skeleton3D* BoneAttachment3D::skeleton() const {
  if (Skeleton3D* s = _skeleton.get()) return s;
  return dynamic_cast<Skeleton3D*>(parent());
}

void BoneAttachment3D::update() {
  Skeleton3D* sk = skeleton();
  if (!sk) return;
  int b = sk->find_bone(_bone);
  if (b < 0) return;
  Transform3D pose = sk->bone_global_pose(b);
  // The bone pose is relative to the skeleton, so a direct child takes it as its local transform,
  // while a node elsewhere needs the skeleton's global transform applied first.
  if (sk == parent()) set_transform(pose);
  else set_global_transform(sk->global_transform() * pose);
}

void BoneAttachment3D::enter_tree() {
  update();
  _pre_draw = RenderingServer::get().add_pre_draw(this, [this] { update(); });
}

void BoneAttachment3D::exit_tree() {
  RenderingServer::get().remove_pre_draw(_pre_draw);
  _pre_draw = 0;
}

}  // namespace vt
