// The XR layer without a headset: flat mode, and simulated trackers driving the tracked nodes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/xr_camera_3d.h"
#include "engine/xr/xr_controller_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "engine/xr/xr_server.h"

using namespace vt;

namespace {

// Fixture for all tests here. While a test runs, each log message goes to lines, and those above
// or below Info also go to warnings, so a test can count what was said. Echo is off during the
// test and back on afterwards.
struct Xr : ::testing::Test {
  std::vector<std::string> lines, warnings;
  void SetUp() override {
    // Whatever the machine has installed, these tests run without a runtime.
    setenv("XR_RUNTIME_JSON", "/nonexistent/vantorra-no-runtime.json", 1);
    // The sink captures this, so TearDown has to clear it. A message logged after the fixture is
    // destroyed would otherwise be written into dead vectors.
    set_log_sink([this](LogLevel l, const std::string& s) {
      lines.push_back(s);
      if (l != LogLevel::Info) warnings.push_back(s);
    });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
  }
};

}  // namespace

TEST_F(Xr, WithoutARuntimeItIsFlatAndSaysSoOnce) {
  SceneTree tree;
  {
    // The inner scope destroys the first server before the second one is made on the same tree.
    // The message count at the end spans both servers and all three initialize calls, so neither a
    // retry nor a new server may repeat the notice.
    XRServer xr(&tree);
    EXPECT_FALSE(xr.initialize());
    EXPECT_TRUE(xr.flat_mode());
    EXPECT_FALSE(xr.initialize());
    EXPECT_FALSE(xr.begin_session(nullptr));
    EXPECT_FALSE(xr.begin_frame());
    EXPECT_EQ(xr.render_target_size(), Vec2i(0, 0));
    EXPECT_TRUE(xr.refresh_rates().empty());
    // Stepping the tree has to work while a server without a session is attached to it.
    tree.step(1.0 / 60.0);
  }
  XRServer again(&tree);
  EXPECT_FALSE(again.initialize());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(XRServer::FLAT_MODE_MESSAGE)), 1);
}

TEST_F(Xr, SimulatedTrackersDriveTheTrackedNodes) {
  SceneTree tree;
  XRServer xr(&tree);
  xr.add_simulated_trackers();
  auto* origin = tree.root()->create_child<XROrigin3D>("origin");
  origin->set_position(Vec3(10, 0, 0));
  origin->set_world_scale(2.0f);
  auto* cam = origin->create_child<XRCamera3D>("cam");
  auto* left = origin->create_child<XRController3D>("left", "left_hand", "aim");
  auto* right = origin->create_child<XRController3D>("right", "right_hand", "aim");

  // Code in the physics step sees the pose set before that step.
  struct Reader : Node {
    // Reader samples the hand inside physics_process, so seen holds what gameplay code reads
    // during the step, not what is left once the step is over.
    XRController3D* hand;
    Vec3 seen{0.0f};
    Reader(XRController3D* h) : Node("reader"), hand(h) { set_physics_process(true); }
    void physics_process(double) override { seen = hand->global_position(); }
  };
  auto* reader = tree.root()->create_child<Reader>(left);

  XRTracker* head = xr.tracker("head");
  XRTracker* lh = xr.tracker("left_hand");
  XRTracker* rh = xr.tracker("right_hand");
  ASSERT_TRUE(head && lh && rh);
  EXPECT_TRUE(lh->simulated());
  std::vector<std::string> pressed, released;
  right->button_pressed.connect([&](const std::string& n) { pressed.push_back(n); });
  right->button_released.connect([&](const std::string& n) { released.push_back(n); });

  // Poses are set before each step and must be visible within it. At tick 2, x is 0.2, so the hand
  // pose is (0, 1.2, -0.3). Doubled by the world scale and moved by the origin, the reader must
  // see (10, 2.4, -0.6).
  for (int tick = 0; tick < 3; ++tick) {
    float x = 0.1f * tick;
    head->set_pose("default", Transform3D(Basis::from_euler_yxz(Vec3(0, 0.5f, 0)), Vec3(0, 1.6f, 0)));
    lh->set_pose("aim", Transform3D(Vec3(-0.2f + x, 1.2f, -0.3f)));
    rh->set_pose("aim", Transform3D(Vec3(0.2f, 1.2f, -0.3f)));
    rh->set_float("grip", 0.75f);
    // The button is down at tick 1 only, so three ticks must give exactly one press and one
    // release. The unpressed state at tick 0 raises no signal.
    rh->set_pressed("ax_button", tick == 1);
    rh->set_vector2("primary", Vec2(0.8f, -0.1f));
    tree.step(1.0 / 60.0);
    EXPECT_TRUE(approx_equal(reader->seen, Vec3(10, 0, 0) + Vec3(-0.2f + x, 1.2f, -0.3f) * 2.0f, 1e-5f)) << tick;
  }
  EXPECT_TRUE(approx_equal(cam->global_position(), Vec3(10, 3.2f, 0), 1e-5f));
  // position() is relative to the origin node, so the offset of 10 is absent, but the world scale
  // is already in it: 0.2 becomes 0.4 and 1.2 becomes 2.4.
  EXPECT_TRUE(approx_equal(right->position(), Vec3(0.4f, 2.4f, -0.6f), 1e-5f));
  EXPECT_FLOAT_EQ(right->get_float("grip"), 0.75f);
  EXPECT_EQ(right->get_vector2("primary"), Vec2(0.8f, -0.1f));
  EXPECT_FALSE(right->is_button_pressed("ax_button"));
  EXPECT_EQ(pressed, std::vector<std::string>{"ax_button"});
  EXPECT_EQ(released, std::vector<std::string>{"ax_button"});
  EXPECT_EQ(left->get_float("trigger"), 0.0f);  // never set: rest value
  EXPECT_TRUE(left->has_tracking_data());

  // Bad poses are refused and the last good one stays.
  lh->set_pose("aim", Transform3D(Vec3(NAN, 0, 0)));
  EXPECT_FALSE(warnings.empty());
  EXPECT_TRUE(is_finite(lh->pose("aim").transform.origin));
}

TEST_F(Xr, HapticPulsesKeepTheirDelay) {
  SceneTree tree;
  XRServer xr(&tree);
  xr.add_simulated_trackers();
  auto* hand = tree.root()->create_child<XRController3D>("right", "right_hand", "aim");
  XRTracker* t = xr.tracker("right_hand");
  // Without a delay the pulse reaches the tracker at once, before any step.
  hand->trigger_haptic_pulse("haptic", 0.0f, 0.35f, 0.05f);
  ASSERT_EQ(t->haptic_pulses().size(), 1u);
  EXPECT_FLOAT_EQ(t->haptic_pulses()[0].amplitude, 0.35f);
  hand->trigger_haptic_pulse("haptic", 120.0f, 3.0f, 0.15f, 0.1f);  // amplitude beyond 1 is clamped
  // Five steps cover 0.083 s, short of the 0.1 s delay, so the second pulse is still waiting.
  // Three more reach 0.133 s and must have released it.
  for (int i = 0; i < 5; ++i) tree.step(1.0 / 60.0);
  EXPECT_EQ(t->haptic_pulses().size(), 1u);
  for (int i = 0; i < 3; ++i) tree.step(1.0 / 60.0);
  ASSERT_EQ(t->haptic_pulses().size(), 2u);
  EXPECT_FLOAT_EQ(t->haptic_pulses()[1].amplitude, 1.0f);
  EXPECT_FLOAT_EQ(t->haptic_pulses()[1].frequency, 120.0f);
  // A delayed pulse can only start on a step, so its start time may miss 0.1 by up to one tick.
  EXPECT_NEAR(t->haptic_pulses()[1].start_time, 0.1, 1.0 / 60.0 + 1e-9);
}

TEST_F(Xr, ChosenRefreshRateSetsThePhysicsRate) {
  SceneTree tree;
  XRServer xr(&tree);
  xr.set_simulated_refresh_rates({72.0f, 90.0f, 120.0f});
  EXPECT_EQ(xr.refresh_rates(), (std::vector<float>{72.0f, 90.0f, 120.0f}));
  EXPECT_TRUE(xr.set_refresh_rate(90.0f));
  // Choosing a display rate also rewrites the tree's physics rate, so one physics step matches one
  // displayed frame.
  EXPECT_EQ(tree.physics_ticks_per_second(), 90);
  EXPECT_FLOAT_EQ(xr.refresh_rate(), 90.0f);
  // A rate the display does not offer changes nothing.
  EXPECT_FALSE(xr.set_refresh_rate(100.0f));
  EXPECT_FALSE(xr.set_refresh_rate(NAN));
  EXPECT_EQ(tree.physics_ticks_per_second(), 90);
  // One warning for each refused rate. The count is taken before the world scale call below, so
  // nothing that call logs can affect it.
  EXPECT_EQ(warnings.size(), 2u);
  xr.set_world_scale(-1.0f);
  EXPECT_FLOAT_EQ(xr.world_scale(), 1.0f);
}
