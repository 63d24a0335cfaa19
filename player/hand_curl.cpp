/*
 * Maps one controller's inputs to finger curls, reading non-finite grip or trigger values as 0.
 */
#include "player/hand_curl.h"

#include <algorithm>
#include <cmath>

namespace vt {

HandCurl HandCurl::from_inputs(float grip, float trigger, bool trigger_touch, bool thumb_pressed, bool thumb_touched) {
  auto unit = [](float x) { return std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f; };
  grip = unit(grip);
  trigger = unit(trigger);
  HandCurl c;
  c.v[0] = std::pow(grip, 0.6f);
  // Touch alone gives 0.1 and pulling fills the rest: trigger 0.5 gives 0.1 + 0.9 * 0.5 = 0.55.
  c.v[1] = (trigger_touch || trigger > 0.01f) ? TRIGGER_TOUCH_CURL + (1.0f - TRIGGER_TOUCH_CURL) * trigger : 0.0f;
  c.v[2] = thumb_pressed ? 1.0f : (thumb_touched ? TOUCH_CURL : 0.0f);
  return c;
}

}  // namespace vt
