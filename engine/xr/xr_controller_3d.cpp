/*
 * Copies a named tracker's pose into the node's transform and passes that tracker's button signals
 * on as its own. The tracker is looked up by name on each call, so it may appear, vanish or be
 * replaced at run time; without one the input readers give 0 or false.
 */
#include "engine/xr/xr_controller_3d.h"

#include <climits>

#include "engine/xr/xr_server.h"

namespace vt {

namespace {
// Tracked nodes run before everything else in a frame or step.
constexpr int TRACKED_PRIORITY = INT_MIN / 2;
}

XRController3D::XRController3D(std::string name, std::string tracker, std::string pose)
    : Node3D(std::move(name)), _tracker_name(std::move(tracker)), _pose(std::move(pose)) {
  set_process(true);
  set_physics_process(true);
  set_process_priority(TRACKED_PRIORITY);
  set_physics_process_priority(TRACKED_PRIORITY);
}

XRTracker* XRController3D::tracker() const {
  XRServer* x = XRServer::get();
  return x ? x->tracker(_tracker_name) : nullptr;
}

bool XRController3D::has_tracking_data() const {
  XRTracker* t = tracker();
  return t && t->has_pose(_pose);
}

float XRController3D::get_float(const std::string& action) const {
  XRTracker* t = tracker();
  return t ? t->get_float(action) : 0.0f;
}

bool XRController3D::is_button_pressed(const std::string& action) const {
  XRTracker* t = tracker();
  return t && t->is_pressed(action);
}

Vec2 XRController3D::get_vector2(const std::string& action) const {
  XRTracker* t = tracker();
  return t ? t->get_vector2(action) : Vec2(0.0f);
}

void XRController3D::trigger_haptic_pulse(const std::string& action, float frequency, float amplitude, float duration,
                                          float delay) {
  if (XRTracker* t = tracker()) t->trigger_haptic_pulse(action, frequency, amplitude, duration, delay);
}

void XRController3D::enter_tree() { update_pose(); }

void XRController3D::update_pose() {
  XRTracker* t = tracker();
  // Connects once per tracker object. Without the _connected check each update would add another
  // pair of connections, and one press would be emitted many times.
  if (t && !_connected.is(t)) {
    _connected.reset(t);
    t->button_pressed.connect(this, [this](const std::string& n) { button_pressed.emit(n); });
    t->button_released.connect(this, [this](const std::string& n) { button_released.emit(n); });
  }
  if (!t || !t->has_pose(_pose)) return;
  XRServer* x = XRServer::get();
  float s = x ? x->world_scale() : 1.0f;
  Transform3D p = t->pose(_pose).transform;
  // Tracker poses are in room metres: with a world scale of 2, a hand 1.5 m up sits 3 units above
  // the origin. Rotation is not scaled.
  p.origin *= s;
  if (!(p == transform())) set_transform(p);
}

}  // namespace vt
