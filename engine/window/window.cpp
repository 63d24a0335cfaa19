/*
 * Forwards window calls to the SDL window behind _sdl and keeps title and size locally, so they
 * can be read without asking SDL; with a null _sdl the calls skip SDL.
 */
#include "engine/window/window.h"

#include <SDL.h>

namespace vt {

Window::~Window() {
  if (_sdl) SDL_DestroyWindow(static_cast<SDL_Window*>(_sdl));
}

void Window::set_title(const std::string& t) {
  _title = t;
  if (_sdl) SDL_SetWindowTitle(static_cast<SDL_Window*>(_sdl), t.c_str());
}

void Window::set_size(Vec2i s) {
  if (s.x <= 0 || s.y <= 0) return;
  // Stored before SDL reports the change, so a size event with the same numbers makes poll_events
  // emit no resized signal.
  _size = s;
  if (_sdl) SDL_SetWindowSize(static_cast<SDL_Window*>(_sdl), s.x, s.y);
}

int Window::refresh_rate() const {
  SDL_DisplayMode mode{};
  auto* w = static_cast<SDL_Window*>(_sdl);
  if (w && SDL_GetWindowDisplayMode(w, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
  return 60;
}

void Window::center() {
  if (_sdl)
    SDL_SetWindowPosition(static_cast<SDL_Window*>(_sdl), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

Vec2i Window::position() const {
  int x = 0, y = 0;
  if (_sdl) SDL_GetWindowPosition(static_cast<SDL_Window*>(_sdl), &x, &y);
  return Vec2i(x, y);
}

void Window::set_position(Vec2i at) {
  if (_sdl) SDL_SetWindowPosition(static_cast<SDL_Window*>(_sdl), at.x, at.y);
}

}  // namespace vt
