#pragma once
// HeadsetPresenter: shows a viewport's scene in the headset. start() begins an XR session bound to
// the renderer's GL context (GLX on an X11 window, EGL for the off-screen renderer or SDL on EGL).
// Once the session runs it makes the eyes' swapchains and, every drawn frame, waits for the
// headset's frame, draws the scene once per eye from the eye's pose (tracking space placed in the
// world by the current camera's parent and the world scale) with the eye's own asymmetric field of
// view, copies each picture into the eye's image and ends the frame with one projection layer.
//
// While it presents, the window's vertical sync is off (the headset paces the frames); it comes
// back when the session stops or ends, and the flat window keeps drawing either way.
//
// Create it after the XR server and the renderer; destroy it before either goes.
#include <cstdint>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/render/shader_value.h"

namespace vt {

class SceneTree;
class Viewport;
class XRServer;

class HeadsetPresenter {
 public:
  explicit HeadsetPresenter(XRServer* xr);
  ~HeadsetPresenter();
  HeadsetPresenter(const HeadsetPresenter&) = delete;
  HeadsetPresenter& operator=(const HeadsetPresenter&) = delete;

  // Presents `viewport` (its current camera, read each frame) from the next running frame on.
  // False (with a log line) when there is no headset or no GL context to share with it.
  bool start(Viewport* viewport);
  // Stops presenting; the session stays the XR server's.
  void stop();

  bool started() const { return _hook != 0; }
  // Eye pictures exist and frames are handed to the headset.
  bool presenting() const { return _eyes[0] != 0; }
  bool window_vsync() const { return _vsync; }
  // Frames ended with both eyes drawn and copied.
  uint64_t frames_presented() const { return _presented; }
  // The render target each eye is drawn into (0 while not presenting).
  RID eye_target(int eye) const { return eye == 0 || eye == 1 ? _eyes[eye] : 0; }

 private:
  bool _begin_session();
  void _before_draw();
  void _after_draw();
  bool _make_eyes();
  void _free_eyes();
  void _set_vsync(bool on);
  bool _copy_eye(int eye, uint32_t image);

  XRServer* _xr = nullptr;
  ObjectRef<Viewport> _viewport;
  SceneTree* _tree = nullptr;
  int _hook = 0, _pre_draw = 0;
  ConnectionId _ended = 0;
  RID _eyes[2] = {0, 0};
  bool _frame = false, _draw = false;
  bool _vsync = true;
  bool _said_no_eyes = false;
  unsigned _fbo[2] = {0, 0};
  uint64_t _presented = 0;
};

}  // namespace vt
