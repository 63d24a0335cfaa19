#pragma once
// XRTracker: one tracked device (the head or a hand) as the game reads it: named poses in tracking
// space (metres of the real room, before the origin's world scale), named input values and haptic
// pulses. The OpenXR session writes into the trackers each frame; a simulated tracker is written by
// whoever drives it (tests, movement replays). Readers never know the difference.
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/transform3d.h"

namespace vt {

struct XRPose {
  Transform3D transform;
  Vec3 linear_velocity{0.0f};
  Vec3 angular_velocity{0.0f};
  bool valid = false;
  bool high_confidence = false;
};

struct HapticPulse {
  std::string action;
  float frequency = 0.0f;  // Hz; 0 lets the runtime choose
  float amplitude = 0.0f;  // 0..1
  float duration = 0.0f;   // seconds
  double start_time = 0.0; // XRServer clock when it started
};

class XRTracker : public Object {
 public:
  enum class Kind { Head, LeftHand, RightHand };

  XRTracker(std::string name, Kind kind, bool simulated) : _name(std::move(name)), _kind(kind), _simulated(simulated) {}
  std::string class_name() const override { return "XRTracker"; }

  const std::string& name() const { return _name; }
  Kind kind() const { return _kind; }
  bool simulated() const { return _simulated; }

  // Poses ("default" for the head, "aim" and "grip" for hands).
  XRPose pose(const std::string& name) const;
  bool has_pose(const std::string& name) const;
  void set_pose(const std::string& name, const Transform3D& t, const Vec3& linear_velocity = Vec3(0.0f),
                const Vec3& angular_velocity = Vec3(0.0f), bool high_confidence = true);
  void invalidate_pose(const std::string& name);

  // Inputs: analogue values ("grip", "trigger"), buttons and touches, two-axis ("primary").
  float get_float(const std::string& name) const;
  bool is_pressed(const std::string& name) const;
  Vec2 get_vector2(const std::string& name) const;
  void set_float(const std::string& name, float v);
  void set_pressed(const std::string& name, bool down);
  void set_vector2(const std::string& name, Vec2 v);

  // Haptics go through the XRServer (which applies delays); finished and running pulses are kept
  // here, newest last, so a simulated hand can be inspected.
  void trigger_haptic_pulse(const std::string& action, float frequency, float amplitude, float duration,
                            float delay = 0.0f);
  const std::vector<HapticPulse>& haptic_pulses() const { return _pulses; }

  Signal<const std::string&> button_pressed;
  Signal<const std::string&> button_released;

 private:
  friend class XRServer;
  void _record_pulse(const HapticPulse& p);
  std::string _name;
  Kind _kind;
  bool _simulated;
  std::unordered_map<std::string, XRPose> _poses;
  std::unordered_map<std::string, float> _floats;
  std::unordered_map<std::string, bool> _buttons;
  std::unordered_map<std::string, Vec2> _vec2;
  std::vector<HapticPulse> _pulses;
};

}  // namespace vt
