/*
 * Opens SDL video, owns the windows and turns SDL events into window signals and InputEvents. init
 * must succeed before a window can be made; attach then makes the scene tree's input phase call
 * poll_events. An input event goes first to its window's input signal and then, unless that window
 * is an extra one, to Input. shutdown undoes this in reverse: polling stops, the windows close,
 * and SDL video quits last.
 */
#include "engine/window/display_server.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/core/time.h"
#include "engine/window/x11_event_time.h"
#include "engine/window/x11_lost.h"

namespace vt {

namespace {
constexpr int MAX_EVENTS_PER_POLL = 1024;

// Each KMOD mask covers the left and the right key, so either one sets the flag.
void fill_mods(InputEvent& ev, uint16_t mod) {
  ev.shift = (mod & KMOD_SHIFT) != 0;
  ev.ctrl = (mod & KMOD_CTRL) != 0;
  ev.alt = (mod & KMOD_ALT) != 0;
}

// A mouse event: its kind, its window, where the pointer is and the modifier keys held now.
void mouse_event(InputEvent& ev, InputEvent::Type type, uint32_t window, int x, int y) {
  ev.type = type;
  ev.window_id = window;
  ev.position = Vec2(float(x), float(y));
  fill_mods(ev, SDL_GetModState());
}
}  // namespace

DisplayServer& DisplayServer::get() {
  static DisplayServer ds;
  return ds;
}

bool DisplayServer::init(bool allow_display) {
  // Once video is up, later calls return true whatever allow_display says.
  if (_video) return true;
  if (!allow_display || Args::headless_flag()) return false;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    log_warn(strf("Display: no video driver (%s); running headless", SDL_GetError()));
    return false;
  }
  // With no desktop session SDL quietly falls back to a driver that shows nothing. That counts as
  // no display, unless SDL_VIDEODRIVER asked for it by name (off-screen windows for tests).
  const char* driver = SDL_GetCurrentVideoDriver();
  std::string name = driver ? driver : "";
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  // The name is searched for inside the variable, so a list counts too: with SDL_VIDEODRIVER set
  // to x11,dummy and the dummy driver chosen, the display is kept.
  if ((name == "offscreen" || name == "dummy" || name.empty()) &&
      !(asked && !name.empty() && std::string(asked).find(name) != std::string::npos)) {
    log_warn(strf("Display: no desktop display to open a window on (SDL found only its \"%s\" driver); "
                  "running headless",
                  name.c_str()));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  // GL attributes affect only windows and contexts created after they are set, so they come before
  // the first make_window.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  if (name == "x11") x11_event_times_on();  // each key event's own time, for the walk
  if (name == "x11")
    install_x11_lost_handler([] {
      log_error("Display: the connection to the X server was lost; saving before the program ends");
      if (auto& fn = DisplayServer::get()._lost) fn();
    });
  _video = true;
  Input::set_capture_hook([](bool on) { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); });
  return true;
}

// Windows still open here mean the process is leaving through exit() without a shutdown, for
// instance Xlib ending it after losing the X server. Calling into SDL then can spin for ever on the
// dead connection, so the handles are dropped and the system reclaims them.
DisplayServer::~DisplayServer() {
  // With _sdl null, ~Window skips SDL_DestroyWindow when _windows is destroyed after this body.
  for (auto& w : _windows) w->_sdl = nullptr;
}

void DisplayServer::shutdown() {
  detach();
  // Each Window destroys its SDL window here, which has to happen while the video subsystem is
  // still up.
  _windows.clear();
  _main = nullptr;
  if (_video) {
    // The hook calls SDL, so Input must lose it before video quits.
    Input::set_capture_hook(nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    _video = false;
  }
}

Window* DisplayServer::make_window(const std::string& title, Vec2i size, bool main) {
  if (!_video) return nullptr;
  size.x = std::max(size.x, 1);
  size.y = std::max(size.y, 1);
  SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.x, size.y,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (!w) {
    log_warn(strf("Display: cannot open window \"%s\": %s", title.c_str(), SDL_GetError()));
    return nullptr;
  }
  auto win = std::make_unique<Window>();
  win->_sdl = w;
  win->_id = SDL_GetWindowID(w);
  win->_main = main;
  win->_title = title;
  // The system may grant another size than the one asked for, so it is read back; the request
  // stays as the fallback.
  int ww = size.x, wh = size.y;
  SDL_GetWindowSize(w, &ww, &wh);
  win->_size = {ww, wh};
  win->_focus = (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
  // The list owns the window on the heap, so this pointer stays valid while the list grows, until
  // destroy_window or shutdown.
  Window* raw = win.get();
  _windows.push_back(std::move(win));
  return raw;
}

Window* DisplayServer::create_main_window(const std::string& title, Vec2i default_size) {
  // A second call returns the existing window and ignores its title and size.
  if (_main) return _main;
  Vec2i size = default_size;
  if (auto r = Args::resolution()) {
    if (r->first > 0 && r->second > 0) size = {r->first, r->second};
    else log_warn("Display: ignoring a bad --resolution");
  }
  _main = make_window(title, size, true);
  if (_main) _main->center();
  return _main;
}

Window* DisplayServer::create_window(const std::string& title, Vec2i size) {
  return make_window(title, size, false);
}

void DisplayServer::destroy_window(Window* w) {
  if (!w) return;
  if (w == _main) _main = nullptr;
  // Frees the window and closes it on screen; a pointer that is not in the list changes nothing.
  std::erase_if(_windows, [w](const std::unique_ptr<Window>& x) { return x.get() == w; });
}

Window* DisplayServer::window_by_id(uint32_t id) const {
  for (auto& w : _windows)
    if (w->_id == id) return w.get();
  return nullptr;
}

Rect2i DisplayServer::usable_screen_rect() const {
  Rect2i r;
  if (!_video) return r;
  int display = 0;
  // SDL gives a negative index on failure, which max turns into display 0.
  if (_main) display = std::max(0, SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(_main->_sdl)));
  SDL_Rect sr;
  if (SDL_GetDisplayUsableBounds(display, &sr) == 0) r = {{sr.x, sr.y}, {sr.w, sr.h}};
  return r;
}

void DisplayServer::poll_events() {
  // Comes before the headless return so that Input starts a new frame without a display as well.
  Input::begin_frame();
  if (!_video) return;
  SDL_Event e;
  const uint64_t now = Time::ticks_usec();
  // The count is tested before SDL_PollEvent, so at the limit no event is taken and lost; the rest
  // wait for the next call.
  for (int n = 0; n < MAX_EVENTS_PER_POLL && SDL_PollEvent(&e); ++n) {
    InputEvent ev;
    bool deliver = false;
    switch (e.type) {
      case SDL_SYSWMEVENT:
        // Comes just before the key event SDL makes of the same X event.
        if (auto t = x11_key_event_time(e)) _key_ms = t;
        break;
      case SDL_QUIT:
        if (_main) {
          _main->_close_requested = true;
          _main->close_request.emit();
        }
        if (_tree) _tree->notify_all(NOTIFICATION_WM_CLOSE_REQUEST);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        ev.type = InputEvent::Type::KEY;
        ev.window_id = e.key.windowID;
        // The physical key; a key without one (some remote or virtual keyboards) goes by its symbol.
        ev.key = Key(int(e.key.keysym.scancode != SDL_SCANCODE_UNKNOWN ? e.key.keysym.scancode
                                                                        : SDL_GetScancodeFromKey(e.key.keysym.sym)));
        ev.pressed = e.type == SDL_KEYDOWN;
        ev.echo = e.key.repeat != 0;
        // A first stamp of 4000 ms read at 10000 ms sets the offset to 6000. A stamp of 4100 read
        // at 10130 ms gives a lag of 6030, so the key is placed 30 ms back, at 10100 ms.
        if (_key_ms) ev.time_usec = _key_clock.place(*_key_ms, now);
        // Used up here, so a later key event without a stamp does not get this one's time.
        _key_ms.reset();
        fill_mods(ev, e.key.keysym.mod);
        deliver = true;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        mouse_event(ev, InputEvent::Type::MOUSE_BUTTON, e.button.windowID, e.button.x, e.button.y);
        ev.button = MouseButton(int(e.button.button));
        ev.pressed = e.type == SDL_MOUSEBUTTONDOWN;
        ev.clicks = e.button.clicks;
        deliver = true;
        break;
      case SDL_MOUSEMOTION:
        mouse_event(ev, InputEvent::Type::MOUSE_MOTION, e.motion.windowID, e.motion.x, e.motion.y);
        ev.relative = Vec2(float(e.motion.xrel), float(e.motion.yrel));
        deliver = true;
        break;
      case SDL_MOUSEWHEEL:
        mouse_event(ev, InputEvent::Type::MOUSE_WHEEL, e.wheel.windowID, e.wheel.mouseX, e.wheel.mouseY);
        ev.wheel = Vec2(float(e.wheel.x), float(e.wheel.y));
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) ev.wheel = -ev.wheel;  // natural scrolling
        deliver = true;
        break;
      case SDL_WINDOWEVENT: {
        Window* w = window_by_id(e.window.windowID);
        if (!w) break;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            w->_close_requested = true;
            w->close_request.emit();
            if (w->_main && _tree) _tree->notify_all(NOTIFICATION_WM_CLOSE_REQUEST);
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED:
            // SDL can report one resize as both events. Going from 1280x720 to 800x600, the first
            // stores the size and emits, and the second finds it equal and does nothing.
            if (e.window.data1 > 0 && e.window.data2 > 0 &&
                (w->_size.x != e.window.data1 || w->_size.y != e.window.data2)) {
              w->_size = {e.window.data1, e.window.data2};
              w->resized.emit(w->_size);
            }
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
          case SDL_WINDOWEVENT_FOCUS_LOST: {
            bool f = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
            // A repeated report must not emit twice or reset Input again.
            if (w->_focus == f) break;
            w->_focus = f;
            w->focus_changed.emit(f);
            if (w->_main) {
              if (!f) Input::reset();  // keys held while focus leaves never see their release
              if (_tree)
                _tree->notify_all(f ? NOTIFICATION_APPLICATION_FOCUS_IN : NOTIFICATION_APPLICATION_FOCUS_OUT);
            }
            break;
          }
          default:
            break;
        }
        break;
      }
      default:
        break;
    }
    if (!deliver) continue;
    // An event whose window id is unknown skips the signal and still reaches Input.
    if (Window* w = window_by_id(ev.window_id)) {
      w->input.emit(ev);
      // Extra windows keep their input to themselves; the game hears the main window's.
      if (!w->_main) continue;
    }
    Input::dispatch(ev);  // keeps the key state right even when the window handled it
  }
}

void DisplayServer::attach(SceneTree& tree) {
  // Drops the hook of an earlier attach; two hooks would call begin_frame twice a frame.
  detach();
  _tree = &tree;
  tree.set_has_display(_video);
  _hook = tree.add_phase_hook(FramePhase::Input, [this](double) { poll_events(); });
}

void DisplayServer::detach() {
  // _tree is borrowed, so the tree has to outlive the attachment.
  if (_tree && _hook) _tree->remove_phase_hook(_hook);
  _tree = nullptr;
  _hook = 0;
}

}  // namespace vt
