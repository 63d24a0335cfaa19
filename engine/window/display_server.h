#pragma once
// DisplayServer: SDL2 video, the main window, extra OS windows and the event pump.
// init() decides whether a display exists: --headless, or an SDL video driver that will not open,
// means none, and the game runs on the null renderer with the same code.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/window/event_clock.h"
#include "engine/window/window.h"

namespace vt {

class SceneTree;

struct Rect2i {
  Vec2i position{0, 0};
  Vec2i size{0, 0};
};

class DisplayServer {
 public:
  static DisplayServer& get();

  // Opens SDL video unless headless is asked for. Returns whether a display exists.
  bool init(bool allow_display = true);
  void shutdown();

  // The main window, made once (title, size from --resolution or the default, centred).
  // Null when headless.
  Window* create_main_window(const std::string& title, Vec2i default_size = {1280, 720});
  Window* main_window() const { return _main; }
  // An extra window with its own title, input, focus and close request.
  Window* create_window(const std::string& title, Vec2i size);
  void destroy_window(Window* w);
  const std::vector<std::unique_ptr<Window>>& windows() const { return _windows; }
  Window* window_by_id(uint32_t id) const;

  // The usable area of the screen the main window is on (work area without panels).
  Rect2i usable_screen_rect() const;

  // Reads every pending OS event, updates windows and delivers input. Bounded per call.
  void poll_events();
  // Hooks polling into the tree's input phase and tells it whether a display exists.
  void attach(SceneTree& tree);
  void detach();

  // Runs once, on the main thread, when the connection to the display is lost. The process ends
  // right after it (there is no way back onto a dead X connection): the last chance to save.
  void set_lost_hook(std::function<void()> fn) { _lost = std::move(fn); }

 private:
  DisplayServer() = default;
  ~DisplayServer();
  Window* make_window(const std::string& title, Vec2i size, bool main);
  bool _video = false;
  std::vector<std::unique_ptr<Window>> _windows;
  Window* _main = nullptr;
  SceneTree* _tree = nullptr;
  int _hook = 0;
  std::function<void()> _lost;
  // The X server's stamp of the key event SDL hands on next, and its place on our clock.
  std::optional<uint32_t> _key_ms;
  EventClock _key_clock;
};

}  // namespace vt
