#pragma once
// XRServer: the headset. It opens the OpenXR instance and session when a runtime answers, keeps the
// trackers "head", "left_hand" and "right_hand" up to date once a frame (the tree's Input phase),
// runs the game's action map and haptics, and lists and sets the display refresh rate; the physics
// rate follows the chosen refresh rate. For the renderer it places the eyes each frame and hands out
// one GL image per eye to draw into, shown as one projection layer.
//
// The session lives as the runtime says: stopped (headset off) it may begin again; ended, it is
// freed and begin_session makes a new one; either way the device poses and held inputs are dropped
// so readers never take the last ones for live. A runtime that goes away leaves flat mode.
//
// Without a runtime it is in flat mode and says so once. Simulated trackers stand in for the
// devices: tests and movement replays register them and set their poses and inputs each tick, and
// the rig reads them through the same XRTracker interface.
//
// Create one after the SceneTree and destroy it before the tree.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/signal.h"
#include "engine/xr/xr_tracker.h"

namespace vt {

class SceneTree;

class XRServer {
 public:
  explicit XRServer(SceneTree* tree = nullptr);
  ~XRServer();
  XRServer(const XRServer&) = delete;
  XRServer& operator=(const XRServer&) = delete;

  static XRServer* get();

  static constexpr const char* FLAT_MODE_MESSAGE = "XR: no OpenXR runtime, running in flat mode";

  // Opens the instance and finds the headset. False means flat mode.
  bool initialize(const std::string& app_name = "Vantorra");
  bool is_initialized() const;
  bool flat_mode() const { return !is_initialized(); }
  std::string runtime_name() const;
  // Whether the instance was made with this OpenXR extension (graphics bindings depend on them).
  bool has_extension(const std::string& name) const;
  void shutdown();

  // Starts a session with the renderer's graphics binding (the XrGraphicsBinding... structure the
  // session create info chains to). The session begins once the runtime is ready: session_began.
  // Without a binding the session is headless (tracking, input and haptics, nothing drawn), which
  // only a runtime offering XR_MND_headless allows; elsewhere it is refused with a log line.
  bool begin_session(const void* graphics_binding);
  bool session_running() const;
  Signal<> session_began;
  Signal<> session_ended;
  // The frame loop for the renderer: begin_frame waits for the runtime and says whether to draw;
  // end_frame submits the renderer's composition layers (XrCompositionLayerBaseHeader pointers).
  bool begin_frame();
  void end_frame(const void* const* layers, uint32_t count);

  // The eyes of the frame begun last, in tracking space (room metres, before the world scale):
  // each eye's pose and its field of view as angles in radians (left and down are negative).
  // Empty when the runtime could not place them; such a frame is ended without layers.
  struct View {
    Transform3D pose;
    float angle_left = 0.0f, angle_right = 0.0f, angle_up = 0.0f, angle_down = 0.0f;
  };
  const std::vector<View>& views() const { return _views; }
  // One colour swapchain per eye at the recommended size, in the first of `formats` (GL internal
  // formats, best first) that the runtime offers. Needs a GL-bound session on a GL runtime.
  static constexpr int64_t GL_SRGB8_ALPHA8 = 0x8C43, GL_RGBA8 = 0x8058;
  bool create_swapchains(const std::vector<int64_t>& formats = {GL_SRGB8_ALPHA8, GL_RGBA8});
  bool has_swapchains() const;
  int64_t swapchain_format() const;
  // The GL texture to draw the eye into this frame (0 when there is none); release it once drawn.
  uint32_t acquire_eye_image(int eye);
  void release_eye_image(int eye);
  // Ends the frame with one projection layer of the eyes' released images and this frame's views;
  // without them (no views, an eye not drawn) it ends the frame with no layers.
  void end_frame_projection();

  // Trackers.
  XRTracker* tracker(const std::string& name) const;
  XRTracker* add_tracker(const std::string& name, XRTracker::Kind kind, bool simulated);
  void remove_tracker(const std::string& name);
  // Registers simulated "head", "left_hand" and "right_hand" where no tracker of that name exists.
  void add_simulated_trackers();

  // Real metres per tracking metre (the rig sets it to the body scale).
  float world_scale() const { return _world_scale; }
  void set_world_scale(float s);

  // Display refresh rates. Setting one also sets the tree's physics rate to it (whole steps).
  // A runtime that cannot switch rates offers only the rate its frames come at, known once the
  // first frame has been waited on; the physics rate then follows that rate by itself.
  std::vector<float> refresh_rates() const;
  float refresh_rate() const;
  bool set_refresh_rate(float hz);
  // For runs without a headset: what refresh_rates() reports.
  void set_simulated_refresh_rates(std::vector<float> rates);

  // Recommended per-eye render target; zero in flat mode.
  Vec2i render_target_size() const;

  // Haptic pulse on a hand tracker after delay seconds.
  void queue_haptic_pulse(XRTracker* t, const std::string& action, float frequency, float amplitude,
                          float duration, float delay);

  // Once a frame: runtime events, actions, poses and due haptic pulses.
  void process(double dt);

  // The game's action map: buttons and touches, analogue values, two-axis values.
  static const std::vector<std::string>& button_actions();
  static const std::vector<std::string>& float_actions();
  static const std::vector<std::string>& vector2_actions();

  struct OpenXR;

 private:
  void _flat(const char* why);
  void _apply_physics_rate(float hz);
  void _fire_due_pulses();
  void _poll_runtime();
  void _stop_running();
  void _destroy_session();
  void _drop_device_poses();
  void _locate_views();
  float _frame_rate() const;
  void _destroy_swapchains();

  SceneTree* _tree = nullptr;
  int _hook = 0;
  std::shared_ptr<char> _alive;
  std::unique_ptr<OpenXR> _xr;
  std::vector<std::unique_ptr<XRTracker>> _trackers;
  float _world_scale = 1.0f;
  std::vector<float> _sim_rates;
  float _sim_rate = 0.0f;
  double _clock = 0.0;
  std::vector<View> _views;
  struct Pending {
    ObjectRef<XRTracker> tracker;
    HapticPulse pulse;
    double due;
  };
  std::vector<Pending> _pending;
  XRServer* _prev = nullptr;
};

}  // namespace vt
