// The XR server against a real OpenXR loader and a headset-free runtime of our own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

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
