#pragma once
// HandCurl: the finger pose of one hand, each 0..1: [grip curl (outer fingers), trigger curl (index
// finger), thumb curl]. The avatar poses its fingers from it and replication sends it.
#include <array>

namespace vt {

struct HandCurl {
  static constexpr float TOUCH_CURL = 0.35f;          // thumb resting on a button
  static constexpr float TRIGGER_TOUCH_CURL = 0.1f;   // index finger on the trigger, not pulling

  std::array<float, 3> v{0.0f, 0.0f, 0.0f};

  float& operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
  bool operator==(const HandCurl& o) const = default;

  // From one controller's inputs: grip and trigger values, whether the trigger is touched, whether
  // any thumb button is pressed, and whether the thumb rests on one.
  static HandCurl from_inputs(float grip, float trigger, bool trigger_touch, bool thumb_pressed, bool thumb_touched);
};

}  // namespace vt
