// The rig on the real physics world, driven by scripted controllers at the XR layer's edge.
#include "tests/player/rig_world.h"

#include "engine/physics/collision_shape_3d.h"
#include "player/carried_ui.h"
#include "player/move_tuning.h"
#include "player/stuck_rescue.h"
#include "engine/xr/xr_origin_3d.h"
#include "engine/input/input.h"
#include "engine/scene3d/label_3d.h"
#include "engine/core/log.h"

using namespace vt;
using namespace vt::test;

namespace {

struct Rig : RigWorld {
  // Stands the VR rig on the floor with both hands resting on it.
  void stand(float floor_top = 0.0f) {
    floor(floor_top);
    add_rig(Vec3(0.0f, floor_top + 0.52f, 0.0f), true);
    both(Vec3(0.0f, -0.49f, -0.3f));
    step(20);
    ASSERT_TRUE(rig->loco.touching[0] && rig->loco.touching[1]);
  }
  // Holds both hands at rel for n steps with a tracker's noise of a twentieth of a millimetre, so
  // every step brings a fresh pose and is solved.
  void hold(const Vec3& rel, int n) {
    for (int i = 0; i < n; ++i) {
      both(rel + Vec3(i % 2 ? 5e-5f : 0.0f, 0.0f, 0.0f));
      step();
    }
  }
};

}  // namespace

TEST_F(Rig, PressingTheHandsDownLiftsTheBodyAndTheHandsStayOnTheFloor) {
  stand();
  // Resting on both hands, the body neither falls nor slides.
  Vec3 held = pos();
  step(30);
  EXPECT_LT(glm::length(pos() - held), 0.005f);
  float y0 = pos().y;
  // 4 mm a step, slower than a push-off: a faster press throws the body off the hands (below).
  for (int i = 1; i <= 50; ++i) {
    both(Vec3(0.0f, -0.49f - 0.004f * float(i), -0.3f));
    step();
  }
  EXPECT_NEAR(pos().y - y0, 0.2f, 0.03f);
  const float r = MonkePlayer::HAND_RADIUS;
  for (int i = 0; i < 2; ++i) {
    // The real hands are 20 cm under the floor; the solver's hands stay on top of it, not in it.
    EXPECT_TRUE(rig->loco.touching[size_t(i)]);
    EXPECT_GE(rig->loco.hand_pos[size_t(i)].y, r * rig->loco.default_precision - 1e-4f);
    EXPECT_LE(rig->loco.hand_pos[size_t(i)].y, r + 1e-3f);
    // A touching hand is shown where the solver holds it, not where the real hand went.
    EXPECT_NEAR(rig->hand_transform(i).origin.y, rig->loco.hand_pos[size_t(i)].y, 1e-5f);
  }
}

TEST_F(Rig, AHandRestsOnTheFloorAndAHandNearItStaysAtItsTarget) {
  struct Case {
    const char* what;
    float clear;  // of the hand's target above the height at which it touches the floor
    bool touch;
  };
  const Case cases[] = {
      {"pressed 1 cm into the floor", -0.01f, true},
      {"held where it touches", 0.0f, true},
      {"held 0.5 cm clear", 0.005f, false},
      {"held 1 cm clear", 0.01f, false},
  };
  const float r = MonkePlayer::HAND_RADIUS;
  floor();
  add_rig(Vec3(0.0f, 0.8f, 0.0f), true);
  rig->gravity_scale = 0.0f;  // the body hangs where it is put unless the hands move it
  const float q = rig->loco.default_precision;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig->teleport(Vec3(0.0f, 0.8f, 0.0f));
    hold(Vec3(0.0f, r + c.clear - 0.8f, -0.3f), 30);
    for (size_t h = 0; h < 2; ++h) {
      EXPECT_EQ(rig->loco.touching[h], c.touch);
      const float y = rig->loco.hand_pos[h].y;
      if (c.touch) {
        // On the floor, not in it.
        EXPECT_GE(y, r * q - 1e-4f);
        EXPECT_LE(y, r + 1e-4f);
      } else {
        EXPECT_NEAR(y, r + c.clear, 1e-4f);
      }
    }
    if (c.touch) { EXPECT_NEAR(pos().y, 0.8f + std::max(0.0f, -c.clear), 1e-3f); }
    else EXPECT_NEAR(pos().y, 0.8f, 1e-4f);
  }
}

TEST_F(Rig, ALiftedHandLeavesTheFloorAtOnce) {
  floor();
  add_rig(Vec3(0.0f, 0.52f, 0.0f), true);
  hold(Vec3(0.0f, -0.49f, -0.3f), 30);
  ASSERT_TRUE(rig->loco.touching[0] && rig->loco.touching[1]);
  const float head0 = pos().y;
  // Lift the real hands at 0.5 m/s: from the first step on, the solver hands follow them.
  for (int i = 1; i <= 10; ++i) {
    both(Vec3(0.0f, -0.49f + 0.5f * float(DT) * float(i), -0.3f));
    step();
    const auto t = rig->hand_targets();
    for (size_t h = 0; h < 2; ++h) {
      EXPECT_FALSE(rig->loco.touching[h]) << "step " << i;
      EXPECT_TRUE(approx_equal(rig->loco.hand_pos[h], t[h], 1e-4f)) << "step " << i;
    }
  }
  // The hands let go, so the body settled onto its own feet; they did not pull it down.
  EXPECT_GT(pos().y, head0 - 0.02f);
}

TEST_F(Rig, AFrozenPoseThenMovementIsNoFall) {
  floor();
  add_rig(Vec3(0.0f, 0.52f, 0.0f), true);
  both(Vec3(0.0f, -0.2f, -0.3f));
  step(30);  // standing on its own feet
  const float r = MonkePlayer::HAND_RADIUS;
  const Vec3 rel(0.0f, 0.1f + r - pos().y, -0.3f);  // the hands 10 cm above the floor
  hold(rel, 10);
  const float y0 = pos().y;
  // Half a second of the very same pose: the rig skips those steps.
  both(rel);
  step(45);
  // Then the hands move on, 1 cm a step.
  for (int i = 1; i <= 5; ++i) {
    both(rel + Vec3(0.0f, 0.0f, -0.01f * float(i)));
    step();
    EXPECT_FALSE(rig->loco.any_touching()) << "step " << i;
    EXPECT_NEAR(pos().y, y0, 1e-3f) << "step " << i;
    EXPECT_NEAR(rig->loco.hand_pos[0].y, 0.1f + r, 1e-3f) << "step " << i;
  }
}

TEST_F(Rig, PullingTheHandsBackPushesTheBodyForward) {
  stand();
  Vec3 p0 = pos();
  for (int i = 1; i <= 15; ++i) {
    both(Vec3(0.0f, -0.49f, -0.3f + 0.02f * float(i)));
    step();
  }
  EXPECT_NEAR(p0.z - pos().z, 0.3f, 0.05f);
  EXPECT_NEAR(pos().x, p0.x, 0.02f);
}

TEST_F(Rig, AFastPushOffThrowsTheBody) {
  stand();
  // Shove both hands down at 4.5 m/s, then lift them off the floor.
  for (int i = 1; i <= 8; ++i) {
    both(Vec3(0.0f, -0.49f - 0.05f * float(i), -0.3f));
    step();
  }
  both(Vec3(0.0f, -0.2f, -0.3f));
  step();
  float released = pos().y;
  EXPECT_GT(rig->velocity.y, 3.0f);
  EXPECT_LE(glm::length(rig->velocity), MoveTuning::JUMP_SPEED + 1e-3f);
  float top = released;
  for (int i = 0; i < 90; ++i) {
    step();
    top = std::max(top, pos().y);
  }
  EXPECT_GT(top - released, 0.4f);
  // Back on the floor afterwards.
  EXPECT_LT(pos().y, released);
}

TEST_F(Rig, HandHitReportsANewContactWithTheTargetSpeed) {
  floor();
  add_rig(Vec3(0.0f, 0.52f, 0.0f), true);
  hands(Vec3(-0.3f, -0.42f, -0.3f), Vec3(0.3f, -0.3f, -0.3f));
  step(20);
  ASSERT_FALSE(rig->loco.any_touching());
  std::vector<std::pair<int, float>> hits;
  rig->hand_hit.connect(rig, [&](int hand, Vec3, float speed) { hits.emplace_back(hand, speed); });
  // The left hand moves 0.1 m down into the floor in one step at 90 steps a second.
  hands(Vec3(-0.3f, -0.52f, -0.3f), Vec3(0.3f, -0.3f, -0.3f));
  step(6);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].first, 0);
  EXPECT_NEAR(hits[0].second, 9.0f, 0.3f);
}

TEST_F(Rig, TurningFollowsTheStickAndKeepsTheHead) {
  struct Case {
    const char* mode;
    std::vector<float> stick;  // right stick x per step
    float degrees;
  };
  const std::vector<Case> cases = {
      {"SNAP", {0.8f, 0.8f, 0.8f}, -52.5f},
      {"SNAP", {0.8f, 0.0f, 0.8f}, -105.0f},
      {"SNAP", {0.5f, 0.5f}, 0.0f},
      {"SNAP", {-0.9f}, 52.5f},
      {"SMOOTH", std::vector<float>(90, 1.0f), -217.5f},
      {"SMOOTH", std::vector<float>(90, 0.25f), 0.0f},
      {"NONE", {1.0f, 1.0f}, 0.0f},
  };
  add_rig(Vec3(0.0f, 5.0f, 0.0f), true);
  rig->gravity_scale = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " x" + std::to_string(c.stick.size()));
    settings->turn_mode = c.mode;
    tracker("right_hand")->set_vector2("primary", Vec2(0.0f));
    step();
    Vec3 head0 = rig->head_transform().origin;
    Vec3 f0 = -rig->head_transform().basis.z();
    float before = std::atan2(-f0.x, -f0.z);
    for (float x : c.stick) {
      tracker("right_hand")->set_vector2("primary", Vec2(x, 0.0f));
      step();
    }
    Vec3 f1 = -rig->head_transform().basis.z();
    float turned = rad_to_deg(std::remainder(std::atan2(-f1.x, -f1.z) - before, 2.0f * PI));
    float want = rad_to_deg(std::remainder(deg_to_rad(c.degrees), 2.0f * PI));
    EXPECT_NEAR(turned, want, 1.5f);
    EXPECT_LT(glm::length(rig->head_transform().origin - head0), 0.02f);
  }
}

TEST_F(Rig, FloorFrictionStopsTheBodyAndIceLetsItSlide) {
  struct Case {
    bool ice;
    float lo, hi;  // seconds to stop from 1 m/s
  };
  StaticBody3D* f = floor(0.0f, 30.0f);
  add_rig(Vec3(0.0f, 0.5f, 0.0f), false);
  rig->flat_local = {Vec3(-0.28f, 1.0f, -0.45f), Vec3(0.28f, 1.0f, -0.45f)};  // hands kept off the floor
  for (const Case& c : {Case{false, 0.1f, 0.3f}, Case{true, 6.0f, 7.5f}}) {
    SCOPED_TRACE(c.ice ? "ice" : "floor");
    f->set_meta("surface", std::string(c.ice ? "ice" : "grass"));
    rig->teleport(Vec3(0.0f, 0.51f, 0.0f));
    step(20);
    rig->velocity = Vec3(0.0f, 0.0f, -1.0f);
    float t = 0.0f;
    while (t < 10.0f && std::fabs(rig->velocity.z) > 1e-4f) {
      step();
      t += float(DT);
    }
    EXPECT_GE(t, c.lo);
    EXPECT_LE(t, c.hi);
  }
}

TEST_F(Rig, OnIceTheHandsPushAtAFifth) {
  StaticBody3D* f = floor();
  add_rig(Vec3(0.0f, 0.52f, 0.0f), true);
  for (bool ice : {false, true}) {
    SCOPED_TRACE(ice ? "ice" : "floor");
    f->set_meta("surface", std::string(ice ? "ice" : "grass"));
    rig->teleport(Vec3(0.0f, 0.52f, 0.0f));
    both(Vec3(0.0f, -0.49f, -0.3f));
    step(20);
    ASSERT_TRUE(rig->loco.any_touching());
    EXPECT_EQ(rig->on_ice(), ice);
    // Pull back by 1 cm in one step (too slowly for a release).
    Vec3 p0 = pos();
    both(Vec3(0.0f, -0.49f, -0.29f));
    step();
    EXPECT_NEAR(p0.z - pos().z, ice ? 0.002f : 0.01f, 0.001f);
  }
}

TEST_F(Rig, KnockBackFliesOverHandStopsForAMoment) {
  stand();
  float y0 = pos().y;
  rig->knock(Vec3(0.0f, 8.0f, 0.0f));
  step(9);
  EXPECT_GT(pos().y, y0 + 0.3f);
  EXPECT_LT(rig->knock_time_left, 0.3f);
}

TEST_F(Rig, BodyScaleClampsLiftsAndRetunesTheSolver) {
  floor();
  add_rig(Vec3(0.0f, 3.0f, 0.0f), false);
  rig->set_body_scale(2.0f);
  EXPECT_NEAR(pos().y, 3.5f, 1e-4f);
  EXPECT_FLOAT_EQ(rig->loco.max_jump_speed, MoveTuning::JUMP_SPEED * 2.0f);
  EXPECT_FLOAT_EQ(rig->loco.velocity_limit, 0.8f);
  EXPECT_FLOAT_EQ(rig->loco.minimum_raycast_distance, MonkePlayer::HAND_RADIUS * 2.0f);
  rig->set_body_scale(1.0f);
  EXPECT_NEAR(pos().y, 3.5f, 1e-4f);  // shrinking does not lower it
  rig->set_body_scale(20.0f);
  EXPECT_FLOAT_EQ(rig->body_scale, 8.0f);
  rig->set_body_scale(std::nanf(""));
  EXPECT_FLOAT_EQ(rig->body_scale, 8.0f);
}

TEST_F(Rig, JumpTuningIsTheSameBeforeAndAfterAScaleChange) {
  add_rig(Vec3(0.0f, 3.0f, 0.0f), false);
  float cap = rig->loco.max_jump_speed, mult = rig->loco.jump_multiplier;
  rig->set_body_scale(1.0f);
  EXPECT_FLOAT_EQ(rig->loco.max_jump_speed, cap);
  EXPECT_FLOAT_EQ(rig->loco.jump_multiplier, mult);
  EXPECT_FLOAT_EQ(cap, MoveTuning::JUMP_SPEED);
  EXPECT_FLOAT_EQ(mult, MoveTuning::JUMP_MULTIPLIER);
}

TEST_F(Rig, FallingOutOfTheWorldReturnsToTheRespawnPoint) {
  floor();
  add_rig(Vec3(5.0f, -31.0f, 0.0f), false);
  rig->respawn_at = Vec3(1.0f, 0.6f, 1.0f);
  rig->velocity = Vec3(0.0f, -20.0f, 0.0f);
  step();
  EXPECT_NEAR(glm::length(pos() - Vec3(1.0f, 0.6f, 1.0f)), 0.0f, 0.05f);
  EXPECT_GT(rig->velocity.y, -1.0f);
  // A broken position or velocity written by some other part returns there too.
  for (bool broken_position : {true, false}) {
    rig->teleport(Vec3(3.0f, 2.0f, 3.0f));
    if (broken_position) rig->set_global_position(Vec3(std::nanf(""), 2.0f, 3.0f));
    else rig->velocity = Vec3(0.0f, INFINITY, 0.0f);
    step();
    EXPECT_NEAR(glm::length(pos() - Vec3(1.0f, 0.6f, 1.0f)), 0.0f, 0.05f) << broken_position;
    EXPECT_TRUE(is_finite(rig->velocity) && is_finite(rig->loco.hand_pos[0]) && is_finite(rig->loco.hand_pos[1]));
  }
}

TEST_F(Rig, FlatModeHandsFollowTheViewAndReach) {
  add_rig(Vec3(0.0f, 10.0f, 0.0f), false);
  settings->arm_length = 1.2;
  rig->look_yaw = deg_to_rad(90.0f);  // facing -x
  auto t = rig->hand_targets();
  Vec3 p = pos();
  EXPECT_TRUE(approx_equal(t[0], p + Vec3(-0.45f, -0.3f, 0.28f) * 1.2f, 1e-4f));
  EXPECT_TRUE(approx_equal(t[1], p + Vec3(-0.45f, -0.3f, -0.28f) * 1.2f, 1e-4f));
  EXPECT_FALSE(rig->grip[0] || rig->grip[1]);
  EXPECT_EQ(rig->curl[0], HandCurl());
  EXPECT_FALSE(rig->talk_held());
  // The flat camera stays level and follows the yaw.
  rig->gravity_scale = 0.0f;
  step();
  Vec3 fwd = -rig->head_transform().basis.z();
  EXPECT_TRUE(approx_equal(fwd, Vec3(-1.0f, 0.0f, 0.0f), 1e-4f));
}

TEST_F(Rig, ANonFiniteViewYawIsRefusedAndTheFlatCameraRecovers) {
  std::vector<std::string> warnings;
  set_log_sink([&](LogLevel level, const std::string& s) {
    if (level == LogLevel::Warn && s.find("yaw") != std::string::npos) warnings.push_back(s);
  });
  set_log_echo(false);
  add_rig(Vec3(0.0f, 10.0f, 0.0f), false);
  rig->gravity_scale = 0.0f;
  rig->look_yaw = deg_to_rad(90.0f);  // facing -x
  step();
  for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    rig->look_yaw = bad;  // a script or a bad saved value
    const auto t = rig->hand_targets();
    EXPECT_TRUE(is_finite(t[0]) && is_finite(t[1]));
    EXPECT_TRUE(rig->hand_transform(0).is_finite());
    step();
    EXPECT_FLOAT_EQ(rig->look_yaw, deg_to_rad(90.0f));  // the old yaw kept
    EXPECT_TRUE(rig->head_transform().is_finite());
    EXPECT_TRUE(approx_equal(-rig->head_transform().basis.z(), Vec3(-1.0f, 0.0f, 0.0f), 1e-4f));
  }
  EXPECT_EQ(warnings.size(), 1u);
  // A good yaw afterwards turns the camera as before, with its scale intact.
  rig->look_yaw = deg_to_rad(180.0f);  // facing +z
  step();
  EXPECT_TRUE(approx_equal(-rig->head_transform().basis.z(), Vec3(0.0f, 0.0f, 1.0f), 1e-4f));
  EXPECT_TRUE(approx_equal(rig->head_transform().basis.get_scale(), Vec3(1.0f), 1e-4f));
  set_log_sink(nullptr);
  set_log_echo(true);
}

TEST_F(Rig, ControllerInputsCurlTheFingers) {
  add_rig(Vec3(0.0f, 10.0f, 0.0f), true);
  XRTracker* l = tracker("left_hand");
  l->set_float("grip", 0.6f);
  l->set_float("trigger", 0.5f);
  l->set_pressed("by_touch", true);
  rig->hand_targets();
  EXPECT_TRUE(rig->grip[0]);
  EXPECT_FALSE(rig->grip[1]);
  EXPECT_NEAR(rig->curl[0][0], std::pow(0.6f, 0.6f), 1e-5f);
  EXPECT_NEAR(rig->curl[0][1], 0.1f + 0.9f * 0.5f, 1e-5f);
  EXPECT_NEAR(rig->curl[0][2], MonkePlayer::TOUCH_CURL, 1e-6f);
  l->set_pressed("primary_click", true);
  rig->hand_targets();
  EXPECT_FLOAT_EQ(rig->curl[0][2], 1.0f);
}

namespace {
struct Menu : Node, CarriedUi {
  Menu() : Node("Menu") {}
  Transform3D moved;
  void carry_follow(const Transform3D& d) override { moved = d * moved; }
};
}  // namespace

TEST_F(Rig, CarryMovesBodyHandsViewAndOpenMenusButNotTheVelocity) {
  add_rig(Vec3(0.0f, 10.0f, 0.0f), true);
  rig->gravity_scale = 0.0f;
  step();
  auto* menu = tree.root()->create_child<Menu>();
  CarriedUi::join(menu);
  rig->velocity = Vec3(0.5f, 0.0f, 0.0f);
  Vec3 p0 = pos(), h0 = rig->loco.hand_pos[0], o0 = rig->xr_origin->global_position();
  rig->carry(Transform3D(Vec3(1.0f, 0.0f, 0.0f)));
  EXPECT_TRUE(approx_equal(pos(), p0 + Vec3(1, 0, 0), 1e-5f));
  EXPECT_TRUE(approx_equal(rig->loco.hand_pos[0], h0 + Vec3(1, 0, 0), 1e-5f));
  EXPECT_TRUE(approx_equal(rig->xr_origin->global_position(), o0 + Vec3(1, 0, 0), 1e-5f));
  EXPECT_TRUE(approx_equal(menu->moved.origin, Vec3(1, 0, 0), 1e-5f));
  EXPECT_TRUE(approx_equal(rig->velocity, Vec3(0.5f, 0.0f, 0.0f), 1e-6f));
}

TEST_F(Rig, StiltsPutTheSolverHandsAtTheTips) {
  floor();
  add_rig(Vec3(0.0f, 1.5f, 0.0f), false);
  rig->set_stilts(true);
  auto t = rig->hand_targets();
  Vec3 plain = pos() + Vec3(-0.28f, -0.3f, -0.45f);
  EXPECT_TRUE(approx_equal(t[0], plain + Vec3(0, 0, -0.9f), 1e-4f));
  EXPECT_TRUE(approx_equal(rig->hand_transform(0).origin, rig->loco.hand_pos[0] + Vec3(0, 0, 0.9f), 1e-4f));
}

TEST_F(Rig, TheHeadsetRateDecidesThePhysicsRate) {
  struct Case {
    std::vector<float> offered;
    bool standalone;
    int want;
  };
  const std::vector<Case> cases = {
      {{72, 90, 120}, false, 120},
      {{72, 90, 120}, true, 90},
      {{80, 100}, true, 80},
      {{100, 80}, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    tree.set_physics_ticks_per_second(60);
    xr.set_simulated_refresh_rates(c.offered);
    MonkePlayer::standalone_headset = c.standalone;
    auto r = std::make_unique<MonkePlayer>();
    MonkePlayer* p = tree.root()->add_child(std::move(r));
    p->make_vr();
    p->pick_refresh_rate();
    EXPECT_EQ(tree.physics_ticks_per_second(), c.want);
    p->queue_free();
    step();
  }
  MonkePlayer::standalone_headset = false;
}

TEST_F(Rig, StaleTrackingSkipsTheSolverUntilANewPoseArrives) {
  stand();
  step(3);  // the poses have not changed for several steps now
  // Something else lifts the solver's hand; a stale step leaves it there, a fresh pose solves again.
  Vec3 lifted = rig->loco.hand_pos[0] + Vec3(0.0f, 0.3f, 0.0f);
  rig->loco.hand_pos[0] = lifted;
  step(2);
  EXPECT_EQ(rig->loco.hand_pos[0], lifted);
  both(Vec3(0.0f, -0.491f, -0.3f));
  step();
  EXPECT_NE(rig->loco.hand_pos[0], lifted);
}

TEST_F(Rig, FacingWaitsForTrackingAndTurnsTheViewAboutTheHead) {
  add_rig(Vec3(0.0f, 10.0f, 0.0f), true);
  rig->gravity_scale = 0.0f;
  step();
  Vec3 head0 = rig->head_transform().origin;
  rig->face_toward(Vec3(3.0f, 5.0f, 0.0f));  // the vertical part is dropped
  step();
  Vec3 fwd = -rig->head_transform().basis.z();
  EXPECT_TRUE(approx_equal(fwd, Vec3(1.0f, 0.0f, 0.0f), 1e-3f));
  EXPECT_LT(glm::length(rig->head_transform().origin - head0), 1e-3f);
  EXPECT_NEAR(rig->look_yaw, std::atan2(-1.0f, 0.0f), 1e-5f);
  rig->face_toward(Vec3(0.0f, 1.0f, 0.0f));  // straight up: ignored
  step();
  EXPECT_TRUE(approx_equal(-rig->head_transform().basis.z(), Vec3(1.0f, 0.0f, 0.0f), 1e-3f));
}

TEST_F(Rig, TheLKeyStepsTheArmLengthAndShowsIt) {
  add_rig(Vec3(0.0f, 10.0f, 0.0f), false);
  rig->gravity_scale = 0.0f;
  auto* label = dynamic_cast<Label3D*>(rig->find_child("ArmLabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->visible());
  InputEvent ev;
  ev.key = Key::L;
  ev.pressed = true;
  Input::dispatch(ev);
  ev.pressed = false;
  Input::dispatch(ev);
  EXPECT_DOUBLE_EQ(settings->arm_length, 1.1);
  EXPECT_EQ(label->text, "ARMS 1.1x");
  step();
  EXPECT_TRUE(label->visible());
  EXPECT_NEAR(label->global_position().y, rig->hand_transform(0).origin.y + 0.12f, 1e-3f);
  // The reach follows at once.
  auto t = rig->hand_targets();
  EXPECT_NEAR(glm::length(t[0] - pos()), 1.1f * glm::length(Vec3(-0.28f, -0.3f, -0.45f)), 1e-4f);
  step(int(1.6 * 90));
  EXPECT_FALSE(label->visible());
  // On a machine so busy that one frame takes two seconds, the sign still outlasts that frame.
  rig->cycle_arm_length();
  tree.step(2.0);
  EXPECT_TRUE(label->visible()) << "a stalled frame does not eat the sign";
  step(int(1.6 * 90));
  EXPECT_FALSE(label->visible());
  // Any sign takes the same place: a hand taken at the desk says so.
  rig->show_sign("HOLDING HANDS");
  step();
  EXPECT_TRUE(label->visible());
  EXPECT_EQ(label->text, "HOLDING HANDS");
  step(int(1.6 * 90));
  // Four more presses wrap back to 1.0.
  for (int i = 0; i < 4; ++i) rig->cycle_arm_length();
  EXPECT_DOUBLE_EQ(settings->arm_length, 1.0);
  // An auto-repeat or a key another handler took does nothing.
  ev.pressed = true;
  ev.echo = true;
  Input::dispatch(ev);
  EXPECT_DOUBLE_EQ(settings->arm_length, 1.0);
  Input::reset();
}

TEST_F(Rig, AHandPushedIntoAWallStopsAtItAndPushesTheBodyBack) {
  settings->arm_length = 1.0;
  floor();
  box(Vec3(0.0f, 1.0f, -0.75f), Vec3(4.0f, 2.0f, 0.5f), 1, "wall");  // its face at z = -0.5
  add_rig(Vec3(0.0f, 0.52f, 0.0f), true);
  both(Vec3(0.0f, -0.2f, -0.3f));  // hands in the air, in front of the chest
  step(20);
  ASSERT_FALSE(rig->loco.any_touching());
  float z0 = pos().z;
  // Push the right hand 0.3 m into the wall, 4 mm a step (slower than a push-off, which would
  // throw the body away from the hand).
  for (int i = 1; i <= 125; ++i) {
    hands(Vec3(-0.3f, -0.2f, -0.3f), Vec3(0.3f, -0.2f, -0.3f - 0.004f * float(i)));
    step();
    EXPECT_GE(rig->loco.hand_pos[1].z, -0.5f + MonkePlayer::HAND_RADIUS * rig->loco.default_precision - 1e-4f)
        << "step " << i;
  }
  EXPECT_TRUE(rig->loco.touching[1]);
  EXPECT_FALSE(rig->loco.touching[0]);
  // The real hand reached 0.8 m ahead; the wall held it at 0.5 m, so the body went back about 0.3 m.
  EXPECT_NEAR(pos().z - z0, 0.3f, 0.06f);
  EXPECT_NEAR(rig->hand_transform(1).origin.z, rig->loco.hand_pos[1].z, 1e-5f);
}

TEST_F(Rig, AfterAKnockTheHandsStopTheBodyAgain) {
  settings->arm_length = 1.0;
  stand();
  float y0 = pos().y;
  rig->knock(Vec3(0.0f, 4.0f, 0.0f));
  step(28);  // the 0.3 s of the knock
  EXPECT_GT(pos().y, y0 + 0.5f);
  ASSERT_LE(rig->knock_time_left, 0.0f);
  // Back down, the hands pressing on the floor hold the body still again: no fall, no slide.
  both(Vec3(0.0f, -0.6f, -0.3f));
  for (int i = 0; i < 180 && !rig->loco.any_touching(); ++i) step();
  ASSERT_TRUE(rig->loco.any_touching());
  step(10);
  Vec3 held = pos();
  step(20);
  EXPECT_LT(glm::length(pos() - held), 0.01f);
  EXPECT_LT(glm::length(rig->velocity), 1e-3f);
}

TEST(MoveTuningTable, OneSetOfReleaseNumbersForTheRigAndTheWristMenu) {
  struct Case {
    const char* what;
    float scale;
    std::optional<MoveTuning::Combination> combination;
    std::map<std::string, MoveTuning::Extra> extras;
    float limit, mult, cap;
  };
  MoveTuning::Combination speed;
  speed.speed = true;
  const Case cases[] = {
      {"plain", 1.0f, std::nullopt, {}, 0.4f, 1.2f, 7.0f},
      {"scaled", 2.0f, std::nullopt, {}, 0.8f, 1.2f, 14.0f},
      {"bad numbers fall back", std::nanf(""), std::nullopt, {}, 0.4f, 1.2f, 7.0f},
      {"a boost on the plain tuning", 1.0f, std::nullopt, {{"boost", {0.15f, 1.5f}}}, 0.4f, 1.35f, 8.5f},
      {"the menu's combination replaces the plain one", 2.0f, MoveTuning::Combination{}, {}, 0.4f, 1.1f, 6.5f},
      {"a boost on the speed toggle", 1.0f, speed, {{"boost", {0.15f, 1.5f}}}, 0.4f, 1.75f, 14.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArmSwingLocomotion loco;
    MoveTuning t;
    t.scale = c.scale;
    t.combination = c.combination;
    t.extras = c.extras;
    t.write(loco, 1.0f);
    EXPECT_FLOAT_EQ(loco.velocity_limit, c.limit);
    EXPECT_FLOAT_EQ(loco.jump_multiplier, c.mult);
    if (std::isinf(c.cap)) { EXPECT_TRUE(std::isinf(loco.max_jump_speed)); }
    else EXPECT_FLOAT_EQ(loco.max_jump_speed, c.cap);
  }
  // The scale also sets the unstick distance.
  ArmSwingLocomotion a;
  MoveTuning t;
  t.scale = 3.0f;
  t.write(a, 1.0f);
  EXPECT_FLOAT_EQ(a.unstick_distance, 3.0f);
}

// A boost that ends takes off only its own part: what the menu combined meanwhile stays.
TEST_F(Rig, ABoostEndingRestoresOnlyWhatItAdded) {
  add_rig(Vec3(0.0f, 3.0f, 0.0f), false);
  rig->tuning.set_extra("boost", {0.15f, 1.5f});
  rig->retune();
  EXPECT_FLOAT_EQ(rig->loco.jump_multiplier, MoveTuning::JUMP_MULTIPLIER + 0.15f);
  MoveTuning::Combination c;
  c.speed = true;
  c.low_grav = true;
  rig->tuning.combination = c;
  rig->retune();
  EXPECT_FLOAT_EQ(rig->loco.jump_multiplier, MoveTuning::SPEED_MULT + 0.15f);
  EXPECT_FLOAT_EQ(rig->loco.max_jump_speed, MoveTuning::SPEED_JUMP + 1.5f);
  rig->tuning.clear_extra("boost");
  rig->retune();
  EXPECT_FLOAT_EQ(rig->loco.jump_multiplier, MoveTuning::SPEED_MULT);
  EXPECT_FLOAT_EQ(rig->loco.max_jump_speed, MoveTuning::SPEED_JUMP);
  EXPECT_FLOAT_EQ(rig->gravity_scale, MoveTuning::LOW_GRAV);
  // A scale change keeps the combination's numbers.
  rig->set_body_scale(1.0f);
  EXPECT_FLOAT_EQ(rig->loco.jump_multiplier, MoveTuning::SPEED_MULT);
}

TEST_F(Rig, AFreshPoseAfterStaleStepsIsSolvedOverTheirSummedTime) {
  settings->arm_length = 1.0;
  stand();
  // Creep the hands back by 0.1 mm a step until the history holds only these slow steps.
  float z = -0.3f;
  for (int i = 0; i < 12; ++i) {
    z += 1e-4f;
    both(Vec3(0.0f, -0.49f, z));
    step();
  }
  ASSERT_LT(glm::length(rig->loco.average_velocity()), 0.02f);
  // The step after a move still sees the view follow the body (its targets move with it), so it is
  // solved; only then do unchanged poses make stale steps.
  step();
  step(2);  // two stale steps
  Vec3 avg0 = rig->loco.average_velocity();
  // The hands come back 3 cm after the two stale steps: the body moved 3 cm forward over three step
  // times, not one.
  both(Vec3(0.0f, -0.49f, z + 0.03f));
  step();
  float v = 0.03f / (3.0f * float(DT));
  // The history's oldest entry (a creep of 0.009 m/s) drops out as the new one comes in.
  EXPECT_NEAR(rig->loco.average_velocity().z - avg0.z, (-v + 0.009f) / 8.0f, 0.003f);
}

// A tracker that reports an absurd pose for a moment (a head or a hand a million kilometres away,
// or not a number) is ignored, not integrated: the body neither moves nor speeds up meanwhile, and
// once good poses return it stands where it stood.
TEST_F(Rig, AbsurdTrackedPosesAreIgnoredAndTheBodyStaysWhereItStood) {
  struct Case {
    const char* what;
    bool head;  // else the right hand
    Vec3 bad;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{"head at 1e30 m", true, Vec3(1e30f, 1e30f, 1e30f)}, Case{"head at 1e9 m", true, Vec3(0, 1e9f, 0)},
                        Case{"head not a number", true, Vec3(nan, 1.6f, 0)},
                        Case{"hand at 1e30 m", false, Vec3(1e30f, 0, 1e30f)}}) {
    SCOPED_TRACE(c.what);
    floor();
    add_rig(Vec3(0.0f, 0.52f, 0.0f), true);
    both(Vec3(0.0f, -0.2f, -0.3f));
    step(45);  // standing on its own feet, hands in the air
    const Vec3 stood = pos();
    float fastest = 0.0f;
    for (int i = 0; i < 20; ++i) {
      if (c.head) head(Transform3D(c.bad));
      else tracker("right_hand")->set_pose("aim", Transform3D(c.bad));
      step();
      fastest = std::max(fastest, glm::length(rig->velocity));
      EXPECT_TRUE(is_finite(pos()));
    }
    head(Transform3D(HEAD_POSE));
    for (int i = 0; i < 90; ++i) {
      both(Vec3(0.0f, -0.2f, -0.3f) + Vec3(i % 2 ? 5e-5f : 0.0f, 0.0f, 0.0f));
      step();
      fastest = std::max(fastest, glm::length(rig->velocity));
    }
    EXPECT_LT(fastest, 0.5f) << "never launched";
    EXPECT_LT(glm::length(pos() - stood), 0.05f) << "a second after good poses returned";
    EXPECT_LT(glm::length(rig->head_transform().origin - pos()), 1e-3f) << "the view sits on the body again";
    rig->queue_free();
    for (size_t i = 0; i < tree.root()->child_count(); ++i) tree.root()->get_child(i)->queue_free();
    step();
  }
}

TEST_F(Rig, TheWalkStepsUpOntoAKneeHighLedgeAndNoHigher) {
  // The desk walk writes the velocity and what it asks each step; a ledge ahead within the walk's
  // step is walked up onto, a higher one stops the body, and a body slid into it unasked stays.
  struct Case {
    float top;
    bool asked, onto;
  };
  floor(0.0f, 30.0f);
  box(Vec3(0.0f, -0.5f, -6.0f), Vec3(2.0f, 1.0f, 10.0f), 1, "ledge");  // moved up to each case's top
  StaticBody3D* ledge = nullptr;
  for (auto& c : tree.root()->children())
    if (c->name() == "ledge") ledge = dynamic_cast<StaticBody3D*>(c.get());
  ASSERT_NE(ledge, nullptr);
  add_rig(Vec3(0.0f, 0.51f, 0.0f), false);
  for (const Case& c : {Case{0.15f, true, true}, Case{0.38f, true, true}, Case{0.55f, true, false},
                        Case{0.38f, false, false}}) {
    SCOPED_TRACE(testing::Message() << "top " << c.top << (c.asked ? " walked" : " slid"));
    ledge->set_position(Vec3(0.0f, c.top - 0.5f, -6.0f));
    rig->teleport(Vec3(0.0f, 0.51f, 0.0f));
    step(30);
    ASSERT_TRUE(rig->on_floor());
    for (int i = 0; i < 120; ++i) {
      rig->velocity.x = 0.0f;
      rig->velocity.z = -3.2f;
      if (c.asked) rig->move_asked = Vec3(0.0f, 0.0f, -1.0f);
      step();
    }
    rig->velocity = Vec3(0.0f);
    step(20);
    if (c.onto) {
      EXPECT_LT(pos().z, -1.5f) << "on the ledge";
      EXPECT_NEAR(pos().y - c.top, 0.5f, 0.03f) << "standing on its top";
    } else {
      EXPECT_GT(pos().z, -1.0f + rig->capsule_radius() - 0.05f) << "before the ledge";
      EXPECT_LT(pos().y, 0.55f);
    }
  }
}
