// The XR server against a real OpenXR loader and a headset-free runtime of our own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openxr/openxr.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/xr_controller_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "engine/xr/xr_server.h"

using namespace vt;

// The system OpenXR loader keeps a few bookkeeping objects of a destroyed instance until the
// process ends; the leak checker is told so for this program only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libopenxr_loader.so\n"; }

TEST(XrRuntime, SessionActionsPosesHapticsAndRefreshRate) {
  setenv("XR_RUNTIME_JSON", VT_XR_TEST_MANIFEST, 1);
  // The loader opens the same library: its counters are the ones we read.
  void* lib = dlopen(VT_XR_TEST_RUNTIME, RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  auto haptics = reinterpret_cast<int (*)()>(dlsym(lib, "xr_test_haptic_count"));
  auto amplitude = reinterpret_cast<float (*)()>(dlsym(lib, "xr_test_last_amplitude"));
  ASSERT_TRUE(haptics && amplitude);

  SceneTree tree;
  XRServer xr(&tree);
  ASSERT_TRUE(xr.initialize());
  EXPECT_FALSE(xr.flat_mode());
  EXPECT_EQ(xr.runtime_name(), "vantorra test runtime");
  EXPECT_EQ(xr.render_target_size(), Vec2i(1832, 1920));
  int began = 0;
  xr.session_began.connect([&] { ++began; });
  ASSERT_TRUE(xr.begin_session(nullptr));
  tree.step(1.0 / 72.0);  // the runtime says ready; the session begins
  EXPECT_EQ(began, 1);
  ASSERT_TRUE(xr.session_running());
  EXPECT_TRUE(xr.begin_frame());
  xr.end_frame(nullptr, 0);

  auto* origin = tree.root()->create_child<XROrigin3D>("origin");
  origin->set_world_scale(2.0f);
  auto* left = origin->create_child<XRController3D>("left", "left_hand", "aim");
  auto* right = origin->create_child<XRController3D>("right", "right_hand", "aim");
  tree.step(1.0 / 72.0);
  EXPECT_FLOAT_EQ(left->get_float("grip"), 0.5f);
  EXPECT_TRUE(left->is_button_pressed("ax_button"));
  EXPECT_FALSE(right->is_button_pressed("ax_button"));
  EXPECT_FLOAT_EQ(right->get_float("trigger"), 0.25f);
  EXPECT_EQ(right->get_vector2("primary"), Vec2(0.8f, -0.1f));
  EXPECT_TRUE(approx_equal(left->position(), Vec3(-0.4f, 2.4f, -0.6f), 1e-5f));
  XRTracker* head = xr.tracker("head");
  ASSERT_TRUE(head && !head->simulated());
  EXPECT_TRUE(approx_equal(head->pose("default").transform.origin, Vec3(0, 1.6f, 0), 1e-5f));

  int before = haptics();
  right->trigger_haptic_pulse("haptic", 0.0f, 0.35f, 0.05f);
  EXPECT_EQ(haptics(), before + 1);
  EXPECT_FLOAT_EQ(amplitude(), 0.35f);

  EXPECT_EQ(xr.refresh_rates(), (std::vector<float>{72.0f, 90.0f, 120.0f}));
  EXPECT_TRUE(xr.set_refresh_rate(120.0f));
  EXPECT_FLOAT_EQ(xr.refresh_rate(), 120.0f);
  EXPECT_EQ(tree.physics_ticks_per_second(), 120);
  set_log_echo(false);
  EXPECT_FALSE(xr.set_refresh_rate(100.0f));
  set_log_echo(true);
  EXPECT_EQ(tree.physics_ticks_per_second(), 120);

  xr.shutdown();
  EXPECT_TRUE(xr.flat_mode());
  dlclose(lib);
}

namespace {

// The runtime's scripting functions, looked up in the library the loader opened.
struct Script {
  void* lib = nullptr;
  void (*reset)() = nullptr;
  void (*set_button)(int, const char*, int) = nullptr;
  void (*set_float)(int, const char*, float) = nullptr;
  void (*set_vector2)(int, const char*, float, float) = nullptr;
  void (*set_pose)(const char*, int, const float*, const float*, const float*, int, int) = nullptr;
  void (*set_focused)(int) = nullptr;
  void (*offer_refresh_rates)(int) = nullptr;
  void (*offer_headless)(int) = nullptr;
  const char* (*graphics_binding)() = nullptr;
  void (*push_session_state)(int) = nullptr;
  void (*lose_instance)() = nullptr;
  const char* (*bound_action)(const char*, const char*) = nullptr;
  int (*haptic_count)() = nullptr;
  void (*last_haptic)(int*, float*, float*, long long*) = nullptr;
  int (*session_running)() = nullptr;
  int (*session_exists)() = nullptr;
  void (*set_views_valid)(int) = nullptr;
  void (*hold_images)(int) = nullptr;
  int (*frames_ended)() = nullptr;
  int (*last_layer_count)() = nullptr;
  int (*last_view_count)() = nullptr;
  void (*last_view)(int, float*, float*, int*, int*) = nullptr;
  int (*live_swapchains)() = nullptr;

  template <class F>
  void get(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    ASSERT_NE(f, nullptr) << name;
  }
  void load() {
    lib = dlopen(VT_XR_TEST_RUNTIME, RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    get(reset, "xr_test_reset");
    get(set_button, "xr_test_set_button");
    get(set_float, "xr_test_set_float");
    get(set_vector2, "xr_test_set_vector2");
    get(set_pose, "xr_test_set_pose");
    get(set_focused, "xr_test_set_focused");
    get(offer_refresh_rates, "xr_test_offer_refresh_rates");
    get(offer_headless, "xr_test_offer_headless");
    get(graphics_binding, "xr_test_graphics_binding");
    get(push_session_state, "xr_test_push_session_state");
    get(lose_instance, "xr_test_lose_instance");
    get(bound_action, "xr_test_bound_action");
    get(haptic_count, "xr_test_haptic_count");
    get(last_haptic, "xr_test_last_haptic");
    get(session_running, "xr_test_session_running");
    get(session_exists, "xr_test_session_exists");
    get(set_views_valid, "xr_test_set_views_valid");
    get(hold_images, "xr_test_hold_images");
    get(frames_ended, "xr_test_frames_ended");
    get(last_layer_count, "xr_test_last_layer_count");
    get(last_view_count, "xr_test_last_view_count");
    get(last_view, "xr_test_last_view");
    get(live_swapchains, "xr_test_live_swapchains");
    reset();
  }
};

// A GL session on Xlib, as the session create info chains it. The test runtime draws nothing for
// such a session (its images are stand-in texture names), so the handles need only be present.
struct XlibBinding {
  XrStructureType type = XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR;
  const void* next = nullptr;
  void* display = reinterpret_cast<void*>(0x10);
  uint32_t visualid = 0x21;
  void* fbconfig = reinterpret_cast<void*>(0x30);
  unsigned long drawable = 0x40;
  void* context = reinterpret_cast<void*>(0x50);
};

struct XrScripted : ::testing::Test {
  Script rt;
  SceneTree tree;
  std::unique_ptr<XRServer> xr;
  XROrigin3D* origin = nullptr;
  XRController3D* hand[2] = {nullptr, nullptr};
  std::vector<std::string> warnings;
  std::vector<std::string> pressed[2], released[2];

  void SetUp() override {
    setenv("XR_RUNTIME_JSON", VT_XR_TEST_MANIFEST, 1);
    set_log_sink([this](LogLevel l, const std::string& s) {
      if (l != LogLevel::Info) warnings.push_back(s);
    });
    set_log_echo(false);
    rt.load();
  }
  // Instance, session (headless unless given a graphics binding) and the tracked nodes, with the
  // session running.
  void start(const void* graphics_binding = nullptr) {
    xr = std::make_unique<XRServer>(&tree);
    ASSERT_TRUE(xr->initialize());
    ASSERT_TRUE(xr->begin_session(graphics_binding));
    tree.step(1.0 / 72.0);
    ASSERT_TRUE(xr->session_running());
    frame();
    origin = tree.root()->create_child<XROrigin3D>("origin");
    hand[0] = origin->create_child<XRController3D>("left", "left_hand", "aim");
    hand[1] = origin->create_child<XRController3D>("right", "right_hand", "aim");
  }
  // One headset frame, so poses have a display time, then one tree step.
  void frame() {
    if (xr->begin_frame()) xr->end_frame(nullptr, 0);
    tree.step(1.0 / 72.0);
  }
  void TearDown() override {
    xr.reset();
    if (rt.reset) rt.reset();
    if (rt.lib) dlclose(rt.lib);
    set_log_sink(nullptr);
    set_log_echo(true);
  }
};

}  // namespace

TEST_F(XrScripted, EveryGameActionIsBoundAndReadsBackOnItsOwnHand) {
  ASSERT_NO_FATAL_FAILURE(start());
  const char* TOUCH = "/interaction_profiles/oculus/touch_controller";
  struct Bound {
    const char* action;
    const char* left;
    const char* right;
  } bound[] = {
      {"grip", "/input/squeeze/value", "/input/squeeze/value"},
      {"trigger", "/input/trigger/value", "/input/trigger/value"},
      {"trigger_touch", "/input/trigger/touch", "/input/trigger/touch"},
      {"ax_touch", "/input/x/touch", "/input/a/touch"},
      {"by_touch", "/input/y/touch", "/input/b/touch"},
      {"primary_touch", "/input/thumbstick/touch", "/input/thumbstick/touch"},
      {"ax_button", "/input/x/click", "/input/a/click"},
      {"by_button", "/input/y/click", "/input/b/click"},
      {"primary_click", "/input/thumbstick/click", "/input/thumbstick/click"},
      {"primary", "/input/thumbstick", "/input/thumbstick"},
      {"aim", "/input/aim/pose", "/input/aim/pose"},
      {"haptic", "/output/haptic", "/output/haptic"},
  };
  for (const Bound& b : bound) {
    EXPECT_STREQ(rt.bound_action(TOUCH, (std::string("/user/hand/left") + b.left).c_str()), b.action);
    EXPECT_STREQ(rt.bound_action(TOUCH, (std::string("/user/hand/right") + b.right).c_str()), b.action);
  }
  EXPECT_STREQ(rt.bound_action("/interaction_profiles/khr/simple_controller", "/user/hand/right/input/aim/pose"), "aim");
  EXPECT_TRUE(warnings.empty()) << warnings.front();

  for (int h = 0; h < 2; ++h) {
    hand[h]->button_pressed.connect([&, h](const std::string& n) { pressed[h].push_back(n); });
    hand[h]->button_released.connect([&, h](const std::string& n) { released[h].push_back(n); });
  }
  rt.set_button(0, "ax_button", 0);  // the runtime's default holds X down
  frame();
  pressed[0].clear();
  released[0].clear();
  const char* BUTTONS[] = {"trigger_touch", "ax_touch", "by_touch", "primary_touch", "ax_button", "by_button", "primary_click"};
  for (int h = 0; h < 2; ++h)
    for (const char* b : BUTTONS) {
      SCOPED_TRACE(std::string(b) + (h ? " right" : " left"));
      rt.set_button(h, b, 1);
      frame();
      EXPECT_TRUE(hand[h]->is_button_pressed(b));
      EXPECT_FALSE(hand[1 - h]->is_button_pressed(b));
      ASSERT_FALSE(pressed[h].empty());
      EXPECT_EQ(pressed[h].back(), b);
      EXPECT_TRUE(pressed[1 - h].empty());
      rt.set_button(h, b, 0);
      frame();
      EXPECT_FALSE(hand[h]->is_button_pressed(b));
      ASSERT_FALSE(released[h].empty());
      EXPECT_EQ(released[h].back(), b);
      pressed[h].clear();
      released[h].clear();
    }
  // Analogue values and the thumbstick, each hand its own.
  rt.set_float(0, "grip", 0.9f);
  rt.set_float(1, "grip", 0.1f);
  rt.set_float(0, "trigger", 0.6f);
  rt.set_float(1, "trigger", 1.0f);
  rt.set_vector2(0, "primary", -0.5f, 0.25f);
  rt.set_vector2(1, "primary", 0.0f, 1.0f);
  frame();
  EXPECT_FLOAT_EQ(hand[0]->get_float("grip"), 0.9f);
  EXPECT_FLOAT_EQ(hand[1]->get_float("grip"), 0.1f);
  EXPECT_FLOAT_EQ(hand[0]->get_float("trigger"), 0.6f);
  EXPECT_FLOAT_EQ(hand[1]->get_float("trigger"), 1.0f);
  EXPECT_EQ(hand[0]->get_vector2("primary"), Vec2(-0.5f, 0.25f));
  EXPECT_EQ(hand[1]->get_vector2("primary"), Vec2(0.0f, 1.0f));

  // While a system menu holds the focus, every input reads its rest value.
  rt.set_button(1, "by_button", 1);
  frame();
  EXPECT_TRUE(hand[1]->is_button_pressed("by_button"));
  rt.set_focused(0);
  frame();
  EXPECT_FALSE(hand[1]->is_button_pressed("by_button"));
  EXPECT_EQ(hand[0]->get_float("grip"), 0.0f);
  EXPECT_EQ(hand[1]->get_vector2("primary"), Vec2(0.0f));
  rt.set_focused(1);
  frame();
  EXPECT_TRUE(hand[1]->is_button_pressed("by_button"));
}

TEST_F(XrScripted, PosesFollowTheRuntimeAndLostTrackingIsNoPose) {
  ASSERT_NO_FATAL_FAILURE(start());
  origin->set_world_scale(1.5f);
  origin->set_position(Vec3(3, 0, 0));
  // The right hand turned a quarter round +y, moving forward; the head a little higher.
  float s = std::sqrt(0.5f);
  float pos[3] = {0.3f, 1.0f, -0.4f}, quat[4] = {0, s, 0, s}, vel[3] = {0, 0, -2};
  rt.set_pose("aim", 1, pos, quat, vel, 1, 1);
  float head[3] = {0, 1.7f, 0.1f};
  rt.set_pose("view", -1, head, nullptr, nullptr, 1, 1);
  frame();
  EXPECT_TRUE(approx_equal(hand[1]->position(), Vec3(0.45f, 1.5f, -0.6f), 1e-5f));
  EXPECT_TRUE(approx_equal(hand[1]->global_position(), Vec3(3.45f, 1.5f, -0.6f), 1e-5f));
  EXPECT_TRUE(approx_equal(hand[1]->transform().basis.xform(Vec3(0, 0, -1)), Vec3(-1, 0, 0), 1e-5f));
  XRPose p = xr->tracker("right_hand")->pose("aim");
  EXPECT_TRUE(p.high_confidence);
  EXPECT_TRUE(approx_equal(p.linear_velocity, Vec3(0, 0, -2), 1e-6f));
  EXPECT_TRUE(approx_equal(xr->tracker("head")->pose("default").transform.origin, Vec3(0, 1.7f, 0.1f), 1e-6f));

  // Position only guessed (valid, not tracked): still a pose, of low confidence.
  rt.set_pose("aim", 1, pos, quat, vel, 1, 0);
  frame();
  EXPECT_TRUE(hand[1]->has_tracking_data());
  EXPECT_FALSE(xr->tracker("right_hand")->pose("aim").high_confidence);
  // Lost altogether: no pose, and the node stays where it was last seen.
  Transform3D last = hand[1]->transform();
  float far[3] = {9, 9, 9};
  rt.set_pose("aim", 1, far, nullptr, nullptr, 0, 0);
  frame();
  EXPECT_FALSE(hand[1]->has_tracking_data());
  EXPECT_TRUE(hand[1]->transform() == last);
  EXPECT_TRUE(hand[0]->has_tracking_data());
  // Found again.
  rt.set_pose("aim", 1, pos, nullptr, nullptr, 1, 1);
  frame();
  EXPECT_TRUE(hand[1]->has_tracking_data());
}

TEST_F(XrScripted, HapticPulsesReachTheirHandWithTheirSettings) {
  ASSERT_NO_FATAL_FAILURE(start());
  int h = -1;
  float freq = 0, amp = 0;
  long long dur = 0;
  hand[0]->trigger_haptic_pulse("haptic", 160.0f, 0.6f, 0.1f);
  ASSERT_EQ(rt.haptic_count(), 1);
  rt.last_haptic(&h, &freq, &amp, &dur);
  EXPECT_EQ(h, 0);
  EXPECT_FLOAT_EQ(freq, 160.0f);
  EXPECT_FLOAT_EQ(amp, 0.6f);
  EXPECT_NEAR(double(dur), 1e8, 100.0);  // 0.1 s in nanoseconds, within float rounding
  // No frequency and no length: the runtime's own choice and its shortest pulse.
  hand[1]->trigger_haptic_pulse("haptic", 0.0f, 0.2f, 0.0f);
  rt.last_haptic(&h, &freq, &amp, &dur);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(freq, XR_FREQUENCY_UNSPECIFIED);
  EXPECT_EQ(dur, (long long)XR_MIN_HAPTIC_DURATION);
  // A delayed pulse goes out when its time comes, not before.
  hand[1]->trigger_haptic_pulse("haptic", 0.0f, 0.4f, 0.05f, 0.05f);
  frame();
  EXPECT_EQ(rt.haptic_count(), 2);
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(rt.haptic_count(), 3);
  rt.last_haptic(&h, &freq, &amp, &dur);
  EXPECT_FLOAT_EQ(amp, 0.4f);
}

TEST_F(XrScripted, SessionStopsResumesEndsAndBeginsAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  int began = 0, ended = 0;
  xr->session_began.connect([&] { ++began; });
  xr->session_ended.connect([&] { ++ended; });
  rt.set_button(1, "by_button", 1);
  frame();
  ASSERT_TRUE(hand[1]->is_button_pressed("by_button"));
  // The headset is taken off: the runtime stops the session.
  rt.push_session_state(XR_SESSION_STATE_STOPPING);
  frame();
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(xr->session_running());
  EXPECT_FALSE(rt.session_running());
  EXPECT_FALSE(xr->begin_frame());
  // Nothing tracks the hands now: no stale poses, no button held forever.
  EXPECT_FALSE(hand[1]->has_tracking_data());
  EXPECT_FALSE(hand[1]->is_button_pressed("by_button"));
  EXPECT_FALSE(xr->flat_mode());
  // Put back on: ready again, and the session runs again.
  rt.push_session_state(XR_SESSION_STATE_READY);
  frame();
  EXPECT_EQ(began, 1);
  EXPECT_TRUE(xr->session_running());
  frame();
  EXPECT_TRUE(hand[1]->has_tracking_data());
  EXPECT_TRUE(hand[1]->is_button_pressed("by_button"));
  // The user quits from the system menu: the session is freed; a new one can begin.
  rt.push_session_state(XR_SESSION_STATE_STOPPING);
  rt.push_session_state(XR_SESSION_STATE_EXITING);
  frame();
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(rt.session_exists());
  EXPECT_FALSE(warnings.empty());
  ASSERT_TRUE(xr->begin_session(nullptr));
  frame();
  EXPECT_EQ(began, 2);
  EXPECT_TRUE(xr->session_running());
}

TEST_F(XrScripted, LosingTheRuntimeFallsBackToFlatMode) {
  ASSERT_NO_FATAL_FAILURE(start());
  int ended = 0;
  xr->session_ended.connect([&] { ++ended; });
  rt.lose_instance();
  frame();
  EXPECT_TRUE(xr->flat_mode());
  EXPECT_FALSE(xr->session_running());
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(hand[0]->has_tracking_data());
  EXPECT_FALSE(xr->begin_frame());
  frame();  // a flat frame after the loss is quiet
}

TEST_F(XrScripted, WithoutTheRefreshRateExtensionThePhysicsRateFollowsTheFrames) {
  rt.offer_refresh_rates(0);
  tree.set_physics_ticks_per_second(60);
  xr = std::make_unique<XRServer>(&tree);
  ASSERT_TRUE(xr->initialize());
  ASSERT_TRUE(xr->begin_session(nullptr));
  tree.step(1.0 / 72.0);
  ASSERT_TRUE(xr->session_running());
  // Nothing is known before the first frame.
  EXPECT_TRUE(xr->refresh_rates().empty());
  EXPECT_EQ(tree.physics_ticks_per_second(), 60);
  // The runtime's frames come every 11.1 ms: 90 Hz, and the physics steps at it.
  frame();
  EXPECT_EQ(xr->refresh_rates(), std::vector<float>{90.0f});
  EXPECT_FLOAT_EQ(xr->refresh_rate(), 90.0f);
  EXPECT_EQ(tree.physics_ticks_per_second(), 90);
  EXPECT_TRUE(xr->set_refresh_rate(90.0f));
  EXPECT_FALSE(xr->set_refresh_rate(120.0f));
  EXPECT_EQ(tree.physics_ticks_per_second(), 90);
  // A rate chosen elsewhere is not overridden frame after frame.
  tree.set_physics_ticks_per_second(45);
  frame();
  EXPECT_EQ(tree.physics_ticks_per_second(), 45);
}

TEST_F(XrScripted, EyesAreDrawnIntoSwapchainsAndShownAsOneProjectionLayer) {
  XlibBinding gl;
  ASSERT_NO_FATAL_FAILURE(start(&gl));
  EXPECT_STREQ(rt.graphics_binding(), "xlib");
  ASSERT_TRUE(xr->create_swapchains());
  EXPECT_EQ(xr->swapchain_format(), XRServer::GL_SRGB8_ALPHA8);  // the renderer's first choice, offered second
  EXPECT_EQ(rt.live_swapchains(), 2);
  EXPECT_TRUE(xr->create_swapchains());  // asking again makes no more
  EXPECT_EQ(rt.live_swapchains(), 2);
  float head[3] = {0.1f, 1.7f, 0.0f};
  rt.set_pose("view", -1, head, nullptr, nullptr, 1, 1);

  // A whole frame: both eyes placed, drawn and shown.
  ASSERT_TRUE(xr->begin_frame());
  ASSERT_EQ(xr->views().size(), 2u);
  EXPECT_TRUE(approx_equal(xr->views()[0].pose.origin, Vec3(0.068f, 1.7f, 0), 1e-5f));
  EXPECT_TRUE(approx_equal(xr->views()[1].pose.origin, Vec3(0.132f, 1.7f, 0), 1e-5f));
  EXPECT_FLOAT_EQ(xr->views()[0].angle_left, -0.8f);
  EXPECT_FLOAT_EQ(xr->views()[0].angle_down, -0.9f);
  uint32_t left = xr->acquire_eye_image(0), right = xr->acquire_eye_image(1);
  EXPECT_NE(left, 0u);
  EXPECT_NE(right, 0u);
  EXPECT_NE(left, right);
  EXPECT_EQ(xr->acquire_eye_image(0), 0u);  // one image an eye a frame
  xr->release_eye_image(0);
  xr->release_eye_image(1);
  xr->end_frame_projection();
  EXPECT_EQ(rt.last_layer_count(), 1);
  ASSERT_EQ(rt.last_view_count(), 2);
  float pos[3], fov[4];
  int w = 0, h = 0;
  rt.last_view(1, pos, fov, &w, &h);
  EXPECT_NEAR(pos[0], 0.132f, 1e-5f);
  EXPECT_FLOAT_EQ(fov[2], 0.85f);
  EXPECT_EQ(w, 1832);
  EXPECT_EQ(h, 1920);
  // The next frame draws into the next image of the chain.
  ASSERT_TRUE(xr->begin_frame());
  EXPECT_NE(xr->acquire_eye_image(0), left);
  xr->acquire_eye_image(1);
  xr->end_frame_projection();  // images still held are handed back before the frame ends
  EXPECT_EQ(rt.last_layer_count(), 1);

  struct Case {
    const char* what;
    bool views_valid, draw_left, draw_right;
  } cases[] = {
      {"one eye left undrawn", true, true, false},
      {"eyes the runtime could not place", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt.set_views_valid(c.views_valid);
    int ended = rt.frames_ended();
    ASSERT_TRUE(xr->begin_frame());
    EXPECT_EQ(xr->views().empty(), !c.views_valid);
    if (c.draw_left && xr->acquire_eye_image(0)) xr->release_eye_image(0);
    if (c.draw_right && xr->acquire_eye_image(1)) xr->release_eye_image(1);
    xr->end_frame_projection();
    EXPECT_EQ(rt.frames_ended(), ended + 1);  // the frame still ends, showing nothing
    EXPECT_EQ(rt.last_layer_count(), 0);
  }
  rt.set_views_valid(1);

  // A compositor that holds the images: the frame goes without them, the next one gets them.
  rt.hold_images(1);
  ASSERT_TRUE(xr->begin_frame());
  EXPECT_EQ(xr->acquire_eye_image(0), 0u);
  EXPECT_EQ(xr->acquire_eye_image(1), 0u);
  xr->end_frame_projection();
  EXPECT_EQ(rt.last_layer_count(), 0);
  EXPECT_FALSE(warnings.empty());
  rt.hold_images(0);
  ASSERT_TRUE(xr->begin_frame());
  EXPECT_NE(xr->acquire_eye_image(0), 0u);
  EXPECT_NE(xr->acquire_eye_image(1), 0u);
  xr->end_frame_projection();
  EXPECT_EQ(rt.last_layer_count(), 1);

  // An ended session takes its swapchains with it.
  rt.push_session_state(XR_SESSION_STATE_STOPPING);
  rt.push_session_state(XR_SESSION_STATE_EXITING);
  frame();
  EXPECT_EQ(rt.live_swapchains(), 0);
  EXPECT_FALSE(xr->has_swapchains());
  EXPECT_EQ(xr->acquire_eye_image(0), 0u);
  EXPECT_FALSE(xr->create_swapchains());
}

TEST_F(XrScripted, ASessionWithoutGraphicsIsHeadlessWhereTheRuntimeOffersIt) {
  // Offered: the headset tracks and the controllers answer, but nothing is drawn.
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(xr->has_extension("XR_MND_headless"));
  EXPECT_STREQ(rt.graphics_binding(), "headless");
  frame();
  EXPECT_TRUE(hand[0]->has_tracking_data());
  EXPECT_TRUE(hand[0]->is_button_pressed("ax_button"));
  EXPECT_FALSE(xr->create_swapchains());
  EXPECT_EQ(rt.live_swapchains(), 0);
  ASSERT_TRUE(xr->begin_frame());
  xr->end_frame_projection();  // a frame with no images ends with no layers
  EXPECT_EQ(rt.last_layer_count(), 0);
  EXPECT_TRUE(warnings.empty());

  // Not offered: a session without a graphics binding is not asked for at all.
  xr->shutdown();
  rt.offer_headless(0);
  ASSERT_TRUE(xr->initialize());
  EXPECT_FALSE(xr->has_extension("XR_MND_headless"));
  EXPECT_FALSE(xr->begin_session(nullptr));
  EXPECT_FALSE(rt.session_exists());
  EXPECT_EQ(warnings.size(), 1u);
  XlibBinding gl;
  ASSERT_TRUE(xr->begin_session(&gl));
  EXPECT_STREQ(rt.graphics_binding(), "xlib");
  frame();
  EXPECT_TRUE(xr->session_running());
  EXPECT_TRUE(xr->create_swapchains());
}

TEST_F(XrScripted, ValuesBeyondTheirRangesAndBrokenPosesFromTheRuntimeAreTamed) {
  ASSERT_NO_FATAL_FAILURE(start());
  rt.set_float(0, "grip", 5.0f);
  rt.set_float(1, "trigger", -3.0f);
  rt.set_float(1, "grip", NAN);
  rt.set_vector2(1, "primary", 4.0f, NAN);
  float nan3[3] = {NAN, 1.0f, 0.0f};
  rt.set_pose("aim", 0, nan3, nullptr, nullptr, 1, 1);
  size_t before = warnings.size();
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_FLOAT_EQ(hand[0]->get_float("grip"), 1.0f);
  EXPECT_FLOAT_EQ(hand[1]->get_float("trigger"), 0.0f);
  EXPECT_FLOAT_EQ(hand[1]->get_float("grip"), 0.0f);
  EXPECT_EQ(hand[1]->get_vector2("primary"), Vec2(0.0f));  // half broken is broken
  rt.set_vector2(1, "primary", 4.0f, -0.5f);
  frame();
  EXPECT_EQ(hand[1]->get_vector2("primary"), Vec2(1.0f, -0.5f));
  // A pose that is not finite is lost tracking, and the log hears of it once, not every frame.
  EXPECT_FALSE(hand[0]->has_tracking_data());
  EXPECT_TRUE(is_finite(hand[0]->global_position()));
  EXPECT_LE(warnings.size(), before + 1);
  EXPECT_TRUE(hand[1]->has_tracking_data());
}
