#pragma once
// One input event from a keyboard or mouse. Listeners mark it handled to stop it travelling on.
#include <cstdint>

#include "engine/math/vec.h"

namespace vt {

// Physical key positions (USB HID usage numbers, the layout-independent key codes).
enum class Key : int {
  UNKNOWN = 0,
  A = 4, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  NUM_1 = 30, NUM_2, NUM_3, NUM_4, NUM_5, NUM_6, NUM_7, NUM_8, NUM_9, NUM_0,
  ENTER = 40, ESCAPE = 41, BACKSPACE = 42, TAB = 43, SPACE = 44,
  MINUS = 45, EQUALS = 46, LEFT_BRACKET = 47, RIGHT_BRACKET = 48, BACKSLASH = 49,
  SEMICOLON = 51, APOSTROPHE = 52, GRAVE = 53, COMMA = 54, PERIOD = 55, SLASH = 56, CAPS_LOCK = 57,
  F1 = 58, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  PRINT_SCREEN = 70, SCROLL_LOCK = 71, PAUSE = 72, INSERT = 73, HOME = 74, PAGE_UP = 75,
  DELETE = 76, END = 77, PAGE_DOWN = 78, RIGHT = 79, LEFT = 80, DOWN = 81, UP = 82,
  NUM_LOCK = 83, KP_DIVIDE = 84, KP_MULTIPLY = 85, KP_MINUS = 86, KP_PLUS = 87, KP_ENTER = 88,
  KP_1 = 89, KP_2, KP_3, KP_4, KP_5, KP_6, KP_7, KP_8, KP_9, KP_0, KP_PERIOD = 99,
  LEFT_CTRL = 224, LEFT_SHIFT = 225, LEFT_ALT = 226, LEFT_META = 227,
  RIGHT_CTRL = 228, RIGHT_SHIFT = 229, RIGHT_ALT = 230, RIGHT_META = 231,
};
constexpr int KEY_COUNT = 512;

enum class MouseButton : int { NONE = 0, LEFT = 1, MIDDLE = 2, RIGHT = 3, X1 = 4, X2 = 5 };

struct InputEvent {
  enum class Type { KEY, MOUSE_BUTTON, MOUSE_MOTION, MOUSE_WHEEL };
  Type type = Type::KEY;
  uint32_t window_id = 0;  // the OS window it came from

  // KEY
  Key key = Key::UNKNOWN;
  bool pressed = false;  // KEY and MOUSE_BUTTON: down (true) or up
  bool echo = false;     // KEY: an auto-repeat of a held key
  bool shift = false, ctrl = false, alt = false;

  // MOUSE_*
  MouseButton button = MouseButton::NONE;
  Vec2 position{0.0f};  // pointer position in the window, pixels
  Vec2 relative{0.0f};  // MOUSE_MOTION: movement since the last event
  Vec2 wheel{0.0f};     // MOUSE_WHEEL: x and y steps
  int clicks = 0;

  // KEY: when it happened on the frame clock (Time::ticks_usec, see SceneTree::step), 0 when not
  // known. A known time lets the polled key state follow it inside a frame's physics steps.
  uint64_t time_usec = 0;

  bool handled = false;

  bool is_key(Key k) const { return type == Type::KEY && key == k; }
  bool is_key_pressed(Key k) const { return is_key(k) && pressed && !echo; }
  bool is_key_released(Key k) const { return is_key(k) && !pressed; }
  bool is_mouse_button(MouseButton b) const { return type == Type::MOUSE_BUTTON && button == b; }
};

}  // namespace vt
