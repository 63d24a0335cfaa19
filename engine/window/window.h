#pragma once
// Window: one OS window. The main window carries the game's picture; extra windows (a spectator
// view) show a texture fitted to them. Events from a window go to its own `input` signal and then
// into Input.
#include <cstdint>
#include <string>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/input/input_event.h"
#include "engine/math/vec.h"

namespace vt {

class Window : public Object {
 public:
  std::string class_name() const override { return "Window"; }
  ~Window() override;

  uint32_t id() const { return _id; }
  bool is_main() const { return _main; }
  // The SDL_Window*, for the renderer.
  void* native_handle() const { return _sdl; }

  const std::string& title() const { return _title; }
  void set_title(const std::string& t);
  Vec2i size() const { return _size; }
  void set_size(Vec2i s);
  // The refresh rate of the display the window is on; 60 when the display does not say.
  int refresh_rate() const;
  void center();
  // The top-left corner on the desktop, in screen pixels (the platform may keep it inside the screen).
  Vec2i position() const;
  void set_position(Vec2i at);
  bool has_focus() const { return _focus; }
  bool close_requested() const { return _close_requested; }

  // The texture (a renderer resource id) drawn fitted into this window; 0 for none. The main
  // window shows the root viewport unless told otherwise.
  uint64_t shown_texture = 0;
  // Keep the texture's aspect (black bars) or stretch it.
  bool keep_aspect = true;

  Signal<> close_request;
  Signal<Vec2i> resized;
  Signal<bool> focus_changed;
  Signal<InputEvent&> input;

 private:
  friend class DisplayServer;
  void* _sdl = nullptr;
  uint32_t _id = 0;
  bool _main = false;
  std::string _title;
  Vec2i _size{0, 0};
  bool _focus = false;
  bool _close_requested = false;
};

}  // namespace vt
