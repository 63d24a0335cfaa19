/*
 * Keeps poses and inputs in maps by name, so a name never written reads as rest: an invalid pose,
 * 0, released or a zero vector. Setters drop or zero values that are not finite before a reader
 * sees them. Haptic pulses go to the XRServer when there is one and are otherwise recorded here at
 * once.
 */
#include "engine/xr/xr_tracker.h"

#include "engine/core/log.h"
#include "engine/xr/xr_server.h"

namespace vt {

namespace {
constexpr size_t MAX_PULSES_KEPT = 32;
}

XRPose XRTracker::pose(const std::string& name) const {
  auto it = _poses.find(name);
  return it == _poses.end() ? XRPose() : it->second;
}

bool XRTracker::has_pose(const std::string& name) const {
  auto it = _poses.find(name);
  return it != _poses.end() && it->second.valid;
}

void XRTracker::set_pose(const std::string& name, const Transform3D& t, const Vec3& lin, const Vec3& ang,
                         bool high_confidence) {
  // The whole update is dropped, so the last pose and its valid flag stay; a velocity that is not
  // finite is merely zeroed.
  if (!t.is_finite()) {
    log_warn(strf("XR: pose \"%s\" of %s is not finite; ignored", name.c_str(), _name.c_str()));
    return;
  }
  XRPose& p = _poses[name];
  p.transform = t;
  p.linear_velocity = is_finite(lin) ? lin : Vec3(0.0f);
  p.angular_velocity = is_finite(ang) ? ang : Vec3(0.0f);
  p.valid = true;
  p.high_confidence = high_confidence;
}

void XRTracker::invalidate_pose(const std::string& name) {
  auto it = _poses.find(name);
  if (it != _poses.end()) it->second.valid = false;
}

float XRTracker::get_float(const std::string& name) const {
  auto it = _floats.find(name);
  return it == _floats.end() ? 0.0f : it->second;
}

bool XRTracker::is_pressed(const std::string& name) const {
  auto it = _buttons.find(name);
  return it != _buttons.end() && it->second;
}

Vec2 XRTracker::get_vector2(const std::string& name) const {
  auto it = _vec2.find(name);
  return it == _vec2.end() ? Vec2(0.0f) : it->second;
}

void XRTracker::set_float(const std::string& name, float v) { _floats[name] = std::isfinite(v) ? v : 0.0f; }

void XRTracker::set_pressed(const std::string& name, bool down) {
  bool& b = _buttons[name];
  // Signals mark changes: a first write of false equals the new entry's default and stays silent.
  if (b == down) return;
  b = down;
  if (down) button_pressed.emit(name);
  else button_released.emit(name);
}

void XRTracker::set_vector2(const std::string& name, Vec2 v) {
  _vec2[name] = (std::isfinite(v.x) && std::isfinite(v.y)) ? v : Vec2(0.0f);
}

void XRTracker::trigger_haptic_pulse(const std::string& action, float frequency, float amplitude, float duration,
                                     float delay) {
  if (XRServer* s = XRServer::get()) {
    s->queue_haptic_pulse(this, action, frequency, amplitude, duration, delay);
    return;
  }
  // Without a server there is no queue or clock, so the delay is dropped and the start time is 0.
  HapticPulse p{action, frequency, clampf(amplitude, 0.0f, 1.0f), std::max(0.0f, duration), 0.0};
  _record_pulse(p);
}

void XRTracker::_record_pulse(const HapticPulse& p) {
  _pulses.push_back(p);
  if (_pulses.size() > MAX_PULSES_KEPT) _pulses.erase(_pulses.begin());
}

}  // namespace vt
