/*
 * Makes, binds, presents and destroys an OpenGL context over one of two systems: EGL without a
 * surface, or SDL on a window. The factories fill either the EGL handles or the SDL one, and the
 * other methods pick their branch by which handle is set. Both surfaceless factories go through
 * _on_display, which starts EGL and leaves the new context unbound; create_offscreen then binds
 * it, while create_apart leaves that to the caller.
 */
#include "engine/render/gl_context.h"

#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>

#include "engine/core/log.h"
#include "engine/window/window.h"

namespace vt {

namespace {
const EGLint CORE_33[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                          EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
}  // namespace

std::unique_ptr<GLContext> GLContext::_on_display(void* display, const char* what) {
  EGLDisplay dpy = static_cast<EGLDisplay>(display);
  if (dpy == EGL_NO_DISPLAY) {
    log_warn(strf("Render: no %s", what));
    return nullptr;
  }
  EGLint major = 0, minor = 0;
  // The bound API decides what eglCreateContext makes, and EGL starts out bound to OpenGL ES, so
  // the binding has to come before the context. Initialising a display that already runs does no
  // harm.
  if (!eglInitialize(dpy, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) {
    log_warn(strf("Render: OpenGL does not start on the %s (0x%x)", what, eglGetError()));
    return nullptr;
  }
  EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, CORE_33);
  if (ctx == EGL_NO_CONTEXT) {
    log_warn(strf("Render: no OpenGL context on the %s (0x%x)", what, eglGetError()));
    return nullptr;
  }
  auto c = std::unique_ptr<GLContext>(new GLContext());
  c->_egl_display = dpy;
  c->_egl_context = ctx;
  return c;
}

std::unique_ptr<GLContext> GLContext::create_offscreen() {
  // eglGetPlatformDisplay (EGL 1.5) is not resolvable before a display exists; the EXT form is.
  auto c = _on_display(eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr),
                       "surfaceless EGL display");
  if (!c || !c->make_current()) return nullptr;
  return c;
}

std::unique_ptr<GLContext> GLContext::create_for_window(Window* w) {
  if (!w || !w->native_handle()) return nullptr;
  SDL_GLContext ctx = SDL_GL_CreateContext(static_cast<SDL_Window*>(w->native_handle()));
  if (!ctx) {
    log_warn(strf("Render: cannot make a GL context on the window: %s", SDL_GetError()));
    return nullptr;
  }
  auto c = std::unique_ptr<GLContext>(new GLContext());
  c->_sdl_context = ctx;
  c->_window.reset(w);
  // SDL has made the new context current, which this call needs. GLRenderBackend::_present counts
  // on a window starting at interval 1.
  SDL_GL_SetSwapInterval(1);
  return c;
}

std::unique_ptr<GLContext> GLContext::create_apart() {
  EGLDeviceEXT devices[8];
  EGLint n = 0;
  // A missing extension and a failed query both end as zero devices, so the loop below finds
  // nothing.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration") || !eglQueryDevicesEXT(8, devices, &n)) n = 0;
  EGLDeviceEXT software = nullptr;
  for (EGLint i = 0; i < n && !software; ++i) {
    const char* ext = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
    if (ext && std::strstr(ext, "EGL_MESA_device_software")) software = devices[i];
  }
  if (!software) {
    log_info("Render: no software EGL device for a context apart");
    return nullptr;
  }
  return _on_display(eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, software, nullptr), "software EGL device");
}

GLContext::~GLContext() {
  if (_egl_context) {
    EGLDisplay dpy = static_cast<EGLDisplay>(_egl_display);
    // A context that is still current would only be marked for deletion, so it is unbound first.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, static_cast<EGLContext>(_egl_context));
    // The display stays initialised: a later context in the same process reuses it.
  }
  if (_sdl_context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(_sdl_context));
}

bool GLContext::make_current(Window* w) {
  if (_egl_context) {
    EGLDisplay dpy = static_cast<EGLDisplay>(_egl_display);
    if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(_egl_context))) {
      log_warn(strf("Render: eglMakeCurrent failed (0x%x)", eglGetError()));
      return false;
    }
    return true;
  }
  // Null once the window has been closed; the renderer's destructor takes the resulting false to
  // mean that its GL objects are gone.
  Window* target = w ? w : _window.get();
  if (!target || !target->native_handle()) return false;
  return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(target->native_handle()),
                            static_cast<SDL_GLContext>(_sdl_context)) == 0;
}

void GLContext::swap(Window* w) {
  if (_sdl_context && w && w->native_handle()) SDL_GL_SwapWindow(static_cast<SDL_Window*>(w->native_handle()));
}

}  // namespace vt
