#pragma once
// XRController3D: a node that follows one tracker's pose ("left_hand"/"right_hand", pose "aim") in
// its XROrigin3D's frame, and reads that tracker's inputs. It updates itself first thing in every
// frame and every physics step, so code running later in the same step sees this step's pose.
#include <string>

#include "engine/core/node3d.h"
#include "engine/xr/xr_tracker.h"

namespace vt {

class XRController3D : public Node3D {
 public:
  explicit XRController3D(std::string name = "XRController3D", std::string tracker = "left_hand",
                          std::string pose = "aim");
  std::string class_name() const override { return "XRController3D"; }

  const std::string& tracker_name() const { return _tracker_name; }
  void set_tracker_name(const std::string& n) { _tracker_name = n; }
  const std::string& pose_name() const { return _pose; }
  void set_pose_name(const std::string& p) { _pose = p; }

  // The tracker, when one of that name is registered.
  XRTracker* tracker() const;
  bool has_tracking_data() const;

  float get_float(const std::string& action) const;
  bool is_button_pressed(const std::string& action) const;
  Vec2 get_vector2(const std::string& action) const;
  void trigger_haptic_pulse(const std::string& action, float frequency, float amplitude, float duration,
                            float delay = 0.0f);

  // Reads the tracker now (also done automatically each frame and step).
  void update_pose();

  Signal<const std::string&> button_pressed;
  Signal<const std::string&> button_released;

  void process(double) override { update_pose(); }
  void physics_process(double) override { update_pose(); }

 protected:
  void enter_tree() override;

 private:
  std::string _tracker_name, _pose;
  ObjectRef<XRTracker> _connected;
};

}  // namespace vt
