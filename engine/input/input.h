#pragma once
// Input: the current keyboard and mouse state, and event delivery in two passes. Every event goes
// first to the "input" listeners (lowest priority first); if none marks it handled, it goes on to
// the "unhandled" listeners. A listener bound to an owner dies with it.
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/input/input_event.h"

namespace vt {

class Input {
 public:
  using Listener = std::function<void(InputEvent&)>;
  enum class Pass { INPUT, UNHANDLED };

  static int add_listener(const Object* owner, Listener fn, Pass pass = Pass::INPUT, int priority = 0);
  static void remove_listener(int id);

  // Updates the state from the event and delivers it. Also how tests and replays inject input.
  static void dispatch(InputEvent& ev);

  // The key state that controls poll. While a holder has the text focus every key reads as up: what
  // is typed belongs to the holder (which takes the key events), never also to walking or turning.
  // Inside a physics step it is the state at the step's time: a key event of this frame that carries
  // its time counts from the step it happened in, so a held key moves as long as it was held and a
  // press and release within one frame still count, at any frame rate.
  static bool is_key_pressed(Key k);
  // Pressed or released during the current frame (cleared by begin_frame).
  static bool is_key_just_pressed(Key k);
  static bool is_key_just_released(Key k);
  static bool is_mouse_button_pressed(MouseButton b);
  static Vec2 mouse_position();
  // Relative motion summed since begin_frame.
  static Vec2 mouse_motion();
  static Vec2 wheel();

  // The text focus: one holder at a time (null gives it up); it ends with its holder.
  static void set_text_focus(const Object* holder);
  static const Object* text_focus();
  static bool has_text_focus() { return text_focus() != nullptr; }

  // Captured: the pointer is hidden and locked, only relative motion arrives.
  static void set_mouse_captured(bool on);
  static bool is_mouse_captured();
  // Set by the display layer to apply the capture to the OS.
  static void set_capture_hook(std::function<void(bool)> fn);

  // Called once per frame before events are polled.
  static void begin_frame();
  // Forgets every pressed key and button (focus lost, tests).
  static void reset();
};

}  // namespace vt
