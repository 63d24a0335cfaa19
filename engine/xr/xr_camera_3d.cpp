/*
 * Copies the head tracker's default pose, scaled to world size, into the node's local transform on
 * entering the tree and in every frame and physics step, keeping the last transform while there is
 * no pose.
 */
#include "engine/xr/xr_camera_3d.h"

#include <climits>

#include "engine/xr/xr_server.h"

namespace vt {

XRCamera3D::XRCamera3D(std::string name) : Camera3D(std::move(name)) {
  set_process(true);
  set_physics_process(true);
  set_process_priority(INT_MIN / 2);
  set_physics_process_priority(INT_MIN / 2);
}

void XRCamera3D::enter_tree() {
  Camera3D::enter_tree();
  update_pose();
}

void XRCamera3D::update_pose() {
  XRServer* x = XRServer::get();
  XRTracker* t = x ? x->tracker("head") : nullptr;
  if (!t || !t->has_pose("default")) return;
  Transform3D p = t->pose("default").transform;
  p.origin *= x->world_scale();
  if (!(p == transform())) set_transform(p);
}

}  // namespace vt
