/*
 * Shows a viewport's camera view in an OpenXR headset, one render target per eye. Each frame has
 * two halves: _before_draw begins the headset's frame and aims both targets, the renderer draws
 * them, and _after_draw copies them into the headset's images and ends the frame. _frame means a
 * begun frame still has to be ended; _draw means both eyes were set up for it. start needs the
 * renderer's OpenGL context current on the calling thread, because the session shares it. The eye
 * targets are made on the first frame of a running session and freed when it ends or on stop.
 */
#include "engine/xr/headset_presenter.h"

#include <cmath>
#include <cstring>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "engine/render/gl_render_backend.h"
#include "engine/render/rendering_server.h"
#include "engine/xr/xr_server.h"

// The platform headers last: X11 defines short macro names the engine's headers must not see.
#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#define XR_USE_PLATFORM_EGL
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vt {

HeadsetPresenter::HeadsetPresenter(XRServer* xr) : _xr(xr) {}

HeadsetPresenter::~HeadsetPresenter() { stop(); }

bool HeadsetPresenter::start(Viewport* viewport) {
  if (!_xr || !_xr->is_initialized()) {
    log_info("XR: no headset to present to");
    return false;
  }
  if (!viewport) return false;
  _viewport.reset(viewport);
  // Going VR again after the runtime ended the session makes a new one (a live one is kept).
  if (started()) return _xr->session_running() || _begin_session();
  if (!_begin_session()) return false;
  RenderingServer& rs = RenderingServer::get();
  _pre_draw = rs.add_pre_draw(nullptr, [this] { _before_draw(); });
  // The tree's renderer hook was added first, so this one runs once the frame is drawn.
  _tree = SceneTree::get();
  if (_tree) _hook = _tree->add_phase_hook(FramePhase::Render, [this](double) { _after_draw(); });
  // Only the eyes go when the session ends. The hooks stay and idle until start begins another
  // session.
  _ended = _xr->session_ended.connect([this] { _free_eyes(); });
  return true;
}

// Every handle is zeroed after its release, so the destructor may run this again after an explicit
// stop.
void HeadsetPresenter::stop() {
  if (_frame && _xr) _xr->end_frame(nullptr, 0);  // a frame begun is always ended
  _frame = _draw = false;
  // A tree that is no longer the current one may be gone, so it is not touched.
  if (_hook && _tree && SceneTree::get() == _tree) _tree->remove_phase_hook(_hook);
  _hook = 0;
  _tree = nullptr;
  if (_pre_draw && RenderingServer::alive()) RenderingServer::get().remove_pre_draw(_pre_draw);
  _pre_draw = 0;
  if (_ended && _xr) _xr->session_ended.disconnect(_ended);
  _ended = 0;
  _free_eyes();
  if (_fbo[0] && RenderingServer::alive() && dynamic_cast<GLRenderBackend*>(RenderingServer::get().backend()))
    glDeleteFramebuffers(2, _fbo);
  _fbo[0] = _fbo[1] = 0;
}

bool HeadsetPresenter::_begin_session() {
  RenderingServer& rs = RenderingServer::get();
  if (!dynamic_cast<GLRenderBackend*>(rs.backend())) {
    log_warn("XR: the renderer draws without OpenGL; the headset shows nothing");
    return false;
  }
  // The renderer's context is current on this thread: the headset shares it. SDL makes GLX
  // contexts on X11 unless told to use EGL; elsewhere its contexts are EGL ones.
  bool egl = rs.backend_kind() == BackendKind::OFFSCREEN;
  // A window on the x11 driver with a current GLX context takes the GLX path; a window under
  // wayland, or on x11 with an EGL context, takes the EGL one.
  if (!egl) {
    const char* driver = SDL_GetCurrentVideoDriver();
    egl = !driver || std::strcmp(driver, "x11") != 0 || !glXGetCurrentContext();
  }
  if (egl) {
    if (!_xr->has_extension(XR_MNDX_EGL_ENABLE_EXTENSION_NAME)) {
      log_warn("XR: the runtime cannot share an EGL context; the headset shows nothing");
      return false;
    }
    XrGraphicsBindingEGLMNDX b{XR_TYPE_GRAPHICS_BINDING_EGL_MNDX};
    b.getProcAddress = eglGetProcAddress;
    b.display = eglGetCurrentDisplay();
    b.context = eglGetCurrentContext();
    b.config = nullptr;  // a context made without a config (surfaceless) has none
    EGLint id = 0, n = 0;
    // Asks the context for its config id and then looks up the config with exactly that id. An id
    // of 0 means no config, and b.config stays null.
    if (b.display && eglQueryContext(b.display, b.context, EGL_CONFIG_ID, &id) && id > 0) {
      const EGLint attrs[] = {EGL_CONFIG_ID, id, EGL_NONE};
      EGLConfig cfg = nullptr;
      if (eglChooseConfig(b.display, attrs, &cfg, 1, &n) && n == 1) b.config = cfg;
    }
    if (!b.display || b.context == EGL_NO_CONTEXT) {
      log_warn("XR: no current EGL context to share with the headset");
      return false;
    }
    return _xr->begin_session(&b);
  }
  if (!_xr->has_extension(XR_KHR_OPENGL_ENABLE_EXTENSION_NAME)) {
    log_warn("XR: the runtime does not draw with OpenGL; the headset shows nothing");
    return false;
  }
  XrGraphicsBindingOpenGLXlibKHR b{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
  b.xDisplay = glXGetCurrentDisplay();
  b.glxContext = glXGetCurrentContext();
  b.glxDrawable = glXGetCurrentDrawable();
  if (!b.xDisplay || !b.glxContext) {
    log_warn("XR: no current GLX context to share with the headset");
    return false;
  }
  int id = 0, n = 0;
  glXQueryContext(b.xDisplay, b.glxContext, GLX_FBCONFIG_ID, &id);
  const int attrs[] = {GLX_FBCONFIG_ID, id, 0};
  if (GLXFBConfig* cfgs = glXChooseFBConfig(b.xDisplay, DefaultScreen(b.xDisplay), attrs, &n)) {
    if (n > 0) {
      b.glxFBConfig = cfgs[0];
      int visual = 0;
      glXGetFBConfigAttrib(b.xDisplay, cfgs[0], GLX_VISUAL_ID, &visual);
      b.visualid = uint32_t(visual);
    }
    XFree(cfgs);
  }
  return _xr->begin_session(&b);
}

bool HeadsetPresenter::_make_eyes() {
  if (_eyes[0]) return true;
  if (!_xr->has_swapchains() && !_xr->create_swapchains()) {
    // Making the eyes is tried again each frame while the session runs, so the flag keeps the log
    // to one warning.
    if (!_said_no_eyes) {
      _said_no_eyes = true;
      log_warn("XR: the headset gave no images to draw into; it shows nothing");
    }
    return false;
  }
  Vec2i size = _xr->render_target_size();
  RenderingServer& rs = RenderingServer::get();
  for (RID& e : _eyes) {
    e = rs.render_target_create(size);
    if (RenderTargetRecord* rt = rs.render_target_get(e)) rt->update = UpdateMode::DISABLED;
  }
  // Waiting for the monitor at each window swap would slow the headset: beside a 60 Hz monitor a
  // 90 Hz headset would get at most 60 new pictures a second.
  _set_vsync(false);
  print(strf("XR: presenting to the headset at %dx%d per eye", size.x, size.y));
  return true;
}

void HeadsetPresenter::_free_eyes() {
  _draw = false;
  if (_eyes[0] || _eyes[1]) {
    if (RenderingServer::alive()) {
      RenderingServer& rs = RenderingServer::get();
      // The window must stop showing the left eye before that target is freed.
      if (RenderTargetRecord* root = rs.render_target_get(rs.root_target())) root->show_target = 0;
      for (RID e : _eyes) rs.free(e);
    }
    _set_vsync(true);
  }
  _eyes[0] = _eyes[1] = 0;
}

void HeadsetPresenter::_set_vsync(bool on) {
  _vsync = on;
  if (RenderingServer::alive() && RenderingServer::get().backend_kind() == BackendKind::WINDOW &&
      SDL_GL_GetCurrentContext())
    SDL_GL_SetSwapInterval(on ? 1 : 0);
}

void HeadsetPresenter::_before_draw() {
  // Last frame's settings are undone first, so when no headset frame follows, the eyes are not
  // drawn and the window shows its own picture.
  _draw = false;
  RenderingServer& rs = RenderingServer::get();
  for (RID e : _eyes)
    if (RenderTargetRecord* rt = rs.render_target_get(e)) rt->update = UpdateMode::DISABLED;
  RenderTargetRecord* root = rs.render_target_get(rs.root_target());
  if (root) root->show_target = 0;
  if (!_xr->session_running() || !_make_eyes()) return;
  bool draw = _xr->begin_frame();
  // Set even when begin_frame says not to draw, because a frame that was begun must still be ended
  // in _after_draw.
  _frame = true;
  Viewport* vp = _viewport.get();
  Camera3D* cam = vp ? vp->camera() : nullptr;
  const auto& views = _xr->views();
  if (!draw || !cam || !cam->is_inside_tree() || views.size() != 2) return;
  // Tracking space sits under the camera's parent (the XR origin), scaled by the world scale.
  Transform3D room;
  if (auto* parent = dynamic_cast<Node3D*>(cam->parent())) room = parent->global_transform();
  float scale = _xr->world_scale();
  for (int i = 0; i < 2; ++i) {
    RenderTargetRecord* rt = rs.render_target_get(_eyes[i]);
    if (!rt) return;
    const XRServer::View& v = views[size_t(i)];
    Transform3D pose = v.pose;
    // Only the position scales: at a world scale of 2 a head 1.6 m up sits 3.2 units up, and its
    // rotation is unchanged.
    pose.origin *= scale;
    CameraData c;
    c.near = cam->near;
    c.far = cam->far;
    c.cull_mask = cam->cull_mask;
    c.transform = room * pose;
    // The angles are signed and may differ per side, so the frustum can be off-centre. With near
    // 0.1 and angle_left at -45 degrees, tan is -1 and the left edge lies at -0.1.
    c.projection = glm::frustum(c.near * std::tan(v.angle_left), c.near * std::tan(v.angle_right),
                                c.near * std::tan(v.angle_down), c.near * std::tan(v.angle_up), c.near, c.far);
    rt->has_camera_override = true;
    rt->camera_override = c;
    rt->update = UpdateMode::ALWAYS;
    rt->finish_after_next = i == 0;
    rt->draw_alongside = i == 1;
    // The eyes cost what the window's graphics preset allows its own view.
    if (root) {
      rt->msaa = root->msaa;
      rt->render_scale = root->render_scale;
      rt->shadow_size = root->shadow_size;
      rt->shadow_splits_max = root->shadow_splits_max;
      rt->glow_levels_max = root->glow_levels_max;
      rt->glow_scale = root->glow_scale;
      rt->cheap_shading = root->cheap_shading;
    }
  }
  // The window shows the left eye's picture rather than drawing the scene a third time.
  if (root) root->show_target = _eyes[0];
  // Reached only with both eyes set up; a return after begin_frame leaves _after_draw to end the
  // frame without copying.
  _draw = true;
}

bool HeadsetPresenter::_copy_eye(int eye, uint32_t image) {
  RenderingServer& rs = RenderingServer::get();
  auto* gl = dynamic_cast<GLRenderBackend*>(rs.backend());
  RenderTargetRecord* rt = rs.render_target_get(_eyes[eye]);
  if (!gl || !rt) return false;
  GLuint src = gl->gl_texture(rs, rs.render_target_texture(_eyes[eye]));
  if (!src) return false;
  if (!_fbo[0]) glGenFramebuffers(2, _fbo);
  // Saved and put back below, so the copy leaves the renderer's bindings and switches as it found
  // them. Scissoring is turned off because it would clip the blit.
  GLint read = 0, draw = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_SCISSOR_TEST);
  // The picture is already display-encoded: its bytes go to the image unchanged.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, _fbo[0]);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, src, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _fbo[1]);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image, 0);
  bool ok = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
            glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (ok) {
    // Linear filtering scales the picture when the two sizes differ. With 2000 rows on both sides,
    // source row 0 lands in row 1999.
    Vec2i s = rt->size, d = _xr->render_target_size();
    // The renderer keeps pictures top row first; the headset reads GL images bottom row first.
    glBlitFramebuffer(0, 0, s.x, s.y, 0, d.y, d.x, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  // Lets go of the headset's image before the caller releases it.
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  if (!ok) {
    static bool said = false;
    if (!said) {
      said = true;
      log_warn("XR: an eye's image cannot be drawn into; the headset shows nothing");
    }
  }
  return ok;
}

void HeadsetPresenter::_after_draw() {
  if (!_frame) return;
  _frame = false;
  int copied = 0;
  // The session may have stopped while the frame was drawn; then nothing is copied, but the frame
  // is still ended.
  if (_draw && _xr->session_running()) {
    for (int i = 0; i < 2; ++i) {
      uint32_t image = _xr->acquire_eye_image(i);
      // 0 means no image was acquired, so there is none to release. An acquired one is released
      // even when the copy fails.
      if (!image) continue;
      copied += _copy_eye(i, image);
      _xr->release_eye_image(i);
    }
  }
  _draw = false;
  // Without both eyes the server ends the frame with no layers: the headset keeps its last one.
  _xr->end_frame_projection();
  if (copied == 2) ++_presented;
}

}  // namespace vt
