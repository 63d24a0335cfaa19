/*
 * Keeps a positive, finite scale and hands it to the current XR server when it changes and again
 * when the origin enters the tree.
 */
#include "engine/xr/xr_origin_3d.h"

#include "engine/core/log.h"
#include "engine/xr/xr_server.h"

namespace vt {

void XROrigin3D::set_world_scale(float s) {
  if (!std::isfinite(s) || s <= 0.0f) {
    log_warn(strf("XR: world scale %g is not positive; keeping %g", s, _world_scale));
    return;
  }
  _world_scale = s;
  if (XRServer* x = XRServer::get()) x->set_world_scale(s);
}

void XROrigin3D::enter_tree() {
  if (XRServer* x = XRServer::get()) x->set_world_scale(_world_scale);
}

}  // namespace vt
