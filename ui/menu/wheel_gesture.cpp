/*
 * Turns thumbstick pushes and clicks into item wheel choices: update() keeps the open state and
 * the current wedge between steps, and slot_at() and slot_dir() convert between directions and
 * slots.
 */
#include "ui/menu/wheel_gesture.h"

#include <cmath>

namespace vt {

namespace {
constexpr double GESTURE_TAU = 6.283185307179586;
}

int WheelGesture::update(Vec2 stick, bool click, double dt) {
  (void)dt;
  bool pressed = click && !_click_was;  // a click counts on the step its button goes down
  _click_was = click;
  float len = std::sqrt(stick.x * stick.x + stick.y * stick.y);
  if (!is_open) {
    if (!pressed) return -1;
    is_open = true;
    selected = len > POINT ? slot_at(stick) : -1;
    return -1;
  }
  if (pressed) {
    close();
    return -1;
  }
  if (len > POINT) {
    selected = slot_at(stick);
    return -1;
  }
  // Between RELEASE and POINT the choice holds. The pick is copied first because close() resets
  // it.
  if (len < RELEASE && selected >= 0) {
    int pick = selected;
    close();
    return pick;
  }
  return -1;
}

void WheelGesture::close() {
  is_open = false;
  selected = -1;
}

int WheelGesture::slot_at(Vec2 dir) const {
  int n = slots > 0 ? slots : 1;
  double a = std::atan2(double(dir.x), double(dir.y));  // clockwise from up
  if (a < 0) a += GESTURE_TAU;
  // With 8 slots a wedge spans 45 degrees, so 350 degrees rounds to 8 and wraps to 0.
  long k = std::lround(a / (GESTURE_TAU / n));
  return int(((k % n) + n) % n);
}

Vec2 WheelGesture::slot_dir(int slot) const {
  int n = slots > 0 ? slots : 1;
  double a = GESTURE_TAU * slot / n;
  return Vec2(float(std::sin(a)), float(std::cos(a)));
}

}  // namespace vt
