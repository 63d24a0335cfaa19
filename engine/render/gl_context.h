#pragma once
// GLContext: an OpenGL 3.3 core context, either on the display's SDL windows or surfaceless through
// EGL (Mesa) for pictures without a display. All drawing goes to framebuffer objects; windows only
// receive a finished picture.
#include <memory>

#include "engine/core/object.h"

namespace vt {

class Window;

class GLContext {
 public:
  // Null (with a log line) when no context can be made.
  static std::unique_ptr<GLContext> create_offscreen();
  static std::unique_ptr<GLContext> create_for_window(Window* w);
  // A surfaceless context on a display of its own (Mesa's software device), sharing nothing with
  // any other: the software rasteriser does not guard one context's work from another's on the
  // same display. Not made current; null (with a log line) where there is no such device.
  static std::unique_ptr<GLContext> create_apart();
  ~GLContext();

  bool is_offscreen() const { return _egl_context != nullptr; }
  // Binds the context (to a window for presenting, or with no surface).
  bool make_current(Window* w = nullptr);
  void swap(Window* w);

 private:
  GLContext() = default;
  // OpenGL started on an EGL display and a context made there (not current); null with a log line.
  static std::unique_ptr<GLContext> _on_display(void* display, const char* what);
  void* _egl_display = nullptr;
  void* _egl_context = nullptr;
  void* _sdl_context = nullptr;
  ObjectRef<Window> _window;  // a closed window must not be made current
};

}  // namespace vt
