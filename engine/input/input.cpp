/*
 * Keeps one process-wide input state and passes events to listeners. dispatch first folds an event
 * into the state, then offers it to a copy of the listener list, the INPUT pass before UNHANDLED,
 * until a listener marks it handled. The key, button and mouse queries read that state, and the
 * key queries answer false while text focus is held. begin_frame clears what belongs to a single
 * frame, so it has to run before that frame's events are dispatched.
 */
#include "engine/input/input.h"

#include <algorithm>
#include <bitset>

#include "engine/core/scene_tree.h"

namespace vt {

namespace {
struct Entry {
  int id;
  bool has_owner;
  std::weak_ptr<void> owner;
  Input::Listener fn;
  Input::Pass pass;
  int priority;
  // An entry is dead once its function is cleared or its owner is gone; dispatch sweeps dead ones
  // out at its end.
  bool live() const { return fn && (!has_owner || !owner.expired()); }
};

struct State {
  std::vector<Entry> listeners;
  int next_id = 1;
  std::bitset<KEY_COUNT> keys, just_pressed, just_released;
  // This frame's key changes that carry their time, in the order they came.
  struct Change {
    int key;
    bool was;
    uint64_t at;
  };
  std::vector<Change> changes;
  uint32_t buttons = 0;
  Vec2 mouse{0.0f}, motion{0.0f}, wheel{0.0f};
  bool captured = false;
  std::function<void(bool)> capture_hook;
  const Object* focus = nullptr;
  std::weak_ptr<void> focus_alive;
};

State& st() {
  static State s;
  return s;
}

// Guards the bitset indexing; key 0 is refused too.
bool key_in_range(Key k) { return int(k) > 0 && int(k) < KEY_COUNT; }
}  // namespace

int Input::add_listener(const Object* owner, Listener fn, Pass pass, int priority) {
  State& s = st();
  int id = s.next_id++;
  Entry e{id, owner != nullptr, owner ? owner->alive_token() : std::weak_ptr<void>(), std::move(fn), pass,
          priority};
  // Keeps the list in ascending priority, so lower numbers hear an event first. upper_bound goes
  // past equals: with 0, 0, 5 in the list, a new 0 lands third, after the older ones.
  auto at = std::upper_bound(s.listeners.begin(), s.listeners.end(), priority,
                             [](int p, const Entry& x) { return p < x.priority; });
  s.listeners.insert(at, std::move(e));
  return id;
}

void Input::remove_listener(int id) {
  // Only clears the function, so the list keeps its shape until the sweep in dispatch.
  for (auto& e : st().listeners)
    if (e.id == id) e.fn = nullptr;
}

void Input::dispatch(InputEvent& ev) {
  State& s = st();
  switch (ev.type) {
    case InputEvent::Type::KEY:
      if (key_in_range(ev.key)) {
        size_t k = size_t(ev.key);
        // Compared with the stored state, so repeated presses of a held key do not count as new
        // ones. The state itself must be updated last.
        if (ev.pressed && !s.keys[k]) s.just_pressed[k] = true;
        if (!ev.pressed && s.keys[k]) s.just_released[k] = true;
        if (ev.time_usec && s.keys[k] != ev.pressed) {
          // Without a frame to clear them (a bare tree), the ones a second old no step can ask about.
          if (s.changes.size() >= 256)
            std::erase_if(s.changes, [&](const State::Change& c) { return c.at + 1000000 < ev.time_usec; });
          // Past the cap a change is no longer logged, but the key state below still follows it.
          if (s.changes.size() < 4096) s.changes.push_back({int(k), bool(s.keys[k]), ev.time_usec});
        }
        s.keys[k] = ev.pressed;
      }
      break;
    case InputEvent::Type::MOUSE_BUTTON: {
      int b = int(ev.button);
      if (b > 0 && b < 32) {
        if (ev.pressed) s.buttons |= 1u << b;
        else s.buttons &= ~(1u << b);
      }
      s.mouse = ev.position;
      break;
    }
    case InputEvent::Type::MOUSE_MOTION:
      s.mouse = ev.position;
      s.motion += ev.relative;
      break;
    case InputEvent::Type::MOUSE_WHEEL:
      s.wheel += ev.wheel;
      break;
  }
  // Copy: a listener may add or remove listeners while the event travels.
  std::vector<Entry> snapshot = s.listeners;
  for (Pass pass : {Pass::INPUT, Pass::UNHANDLED}) {
    for (auto& e : snapshot) {
      // Leaves only the inner loop, but handled stays set, so the second pass stops at its first
      // entry as well.
      if (ev.handled) break;
      if (e.pass != pass || !e.live()) continue;
      e.fn(ev);
    }
  }
  std::erase_if(s.listeners, [](const Entry& e) { return !e.live(); });
}

bool Input::is_key_pressed(Key k) {
  if (!key_in_range(k) || has_text_focus()) return false;
  State& s = st();
  // A physics step sees the key as it was at the step's own time. If W goes down at 1500 and up at
  // 1800 in one frame, a step at 1000 gets false, one at 1600 gets true, and one at 2000 finds no
  // later change and gets the current state, false.
  if (!s.changes.empty()) {
    if (SceneTree* t = SceneTree::get()) {
      if (auto at = t->physics_step_usec()) {
        // The state before the first change that comes after this step.
        for (const State::Change& c : s.changes)
          if (c.key == int(k) && c.at > *at) return c.was;
      }
    }
  }
  return s.keys[size_t(k)];
}
bool Input::is_key_just_pressed(Key k) { return key_in_range(k) && !has_text_focus() && st().just_pressed[size_t(k)]; }
bool Input::is_key_just_released(Key k) {
  return key_in_range(k) && !has_text_focus() && st().just_released[size_t(k)];
}

void Input::set_text_focus(const Object* holder) {
  State& s = st();
  s.focus = holder;
  s.focus_alive = holder ? holder->alive_token() : std::weak_ptr<void>();
}

const Object* Input::text_focus() {
  State& s = st();
  // A holder that has died is forgotten here, so its stale pointer is not handed out.
  if (s.focus && s.focus_alive.expired()) s.focus = nullptr;
  return s.focus;
}
bool Input::is_mouse_button_pressed(MouseButton b) {
  int i = int(b);
  return i > 0 && i < 32 && (st().buttons & (1u << i));
}
Vec2 Input::mouse_position() { return st().mouse; }
Vec2 Input::mouse_motion() { return st().motion; }
Vec2 Input::wheel() { return st().wheel; }

void Input::set_mouse_captured(bool on) {
  State& s = st();
  s.captured = on;
  // The hook runs after the flag is stored, and on repeated calls with the same value too.
  if (s.capture_hook) s.capture_hook(on);
}
bool Input::is_mouse_captured() { return st().captured; }
void Input::set_capture_hook(std::function<void(bool)> fn) { st().capture_hook = std::move(fn); }

// Held keys, held buttons and the mouse position carry over to the next frame.
void Input::begin_frame() {
  State& s = st();
  s.just_pressed.reset();
  s.just_released.reset();
  s.changes.clear();
  s.motion = Vec2(0.0f);
  s.wheel = Vec2(0.0f);
}

// Listeners, the capture flag with its hook, and the mouse position are kept.
void Input::reset() {
  State& s = st();
  s.keys.reset();
  s.just_pressed.reset();
  s.just_released.reset();
  s.changes.clear();
  s.buttons = 0;
  s.motion = s.wheel = Vec2(0.0f);
  s.focus = nullptr;
}

}  // namespace vt
