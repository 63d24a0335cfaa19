#pragma once
// WheelGesture: the item wheel's stick state machine. A click opens it, a push past POINT chooses
// the wedge in that direction, letting the stick spring back under RELEASE takes the choice.
#include "engine/math/vec.h"

namespace vt {

class WheelGesture {
 public:
  static constexpr float POINT = 0.5f;
  static constexpr float RELEASE = 0.3f;

  int slots = 2;
  bool is_open = false;
  int selected = -1;

  // One step; the slot picked in it, or -1.
  int update(Vec2 stick, bool click, double dt);
  void close();
  // The slot nearest a direction (x right, y up), clockwise from straight up.
  int slot_at(Vec2 dir) const;
  Vec2 slot_dir(int slot) const;

 private:
  bool _click_was = false;
};

}  // namespace vt
