// The raft's body in the real physics world with the generated raft model: it floats with its deck
// above the water, accelerates to its top speed, turns by its turning length, runs aground on a
// shoal, bounces off a wall, is sunk by the whirlpool's core and sent home (and rises back when it
// escapes the core first), and sleeps far from the player. Everything is measured in game steps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"
#include "tests/world/raft_world.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class RaftWorld : public test::RaftWorld {};

TEST_F(RaftWorld, FloatsWithTheDeckAboveTheWaterAndRocksOnTheSwell) {
  Raft* r = raft_at(Vec3(-400, 5, -380));
  ASSERT_TRUE(r->is_setup());
  ASSERT_GT(r->deck_box().size.x, 2.0f) << "the generated model holds the deck";
  ASSERT_GT(r->deck_box().size.z, 1.0f);
  steps(60 * 4);
  // The deck's top rides 0.15 m over the water, lifted by the swell (never more than 0.6 m) and
  // the idle bob.
  const float deck_top = r->global_position().y + r->deck_box().end().y;
  EXPECT_NEAR(deck_top, 0.15f + r->_wave_dy, Raft::BOB + 0.03f);
  EXPECT_GT(r->_wave_k, 0.9f) << "open deep water has the swell";
  float lo = 1e9f, hi = -1e9f;
  for (int i = 0; i < 60 * 10; ++i) {
    tree->step(DT);
    lo = std::min(lo, r->_wave_dy), hi = std::max(hi, r->_wave_dy);
  }
  EXPECT_GT(hi - lo, 0.05f) << "it rides up and down the swell";
  EXPECT_LT(hi, 0.7f);
}

TEST_F(RaftWorld, AcceleratesToTopSpeedAndTurnsByItsTurningLength) {
  Raft* r = raft_at(Vec3(-400, 0, -380));
  r->running = true;
  r->tilt = Raft::TILT_MAX;
  float last = 0.0f;
  bool rising = true;
  for (int i = 0; i < 60 * 3; ++i) {
    tree->step(DT);
    rising = rising && r->speed >= last;
    last = r->speed;
  }
  EXPECT_TRUE(rising);
  EXPECT_LT(r->speed, Raft::MAX_SPEED * 0.6f) << "it gathers way at its acceleration";
  steps(60 * 12);
  EXPECT_NEAR(r->speed, Raft::MAX_SPEED, 0.05f);

  // Full steer: the yaw rate settles at speed x sin(steer) / TURN_LENGTH, bow turning towards -z.
  r->steer = Raft::STEER_MAX;
  steps(60 * 15);
  EXPECT_NEAR(r->_yaw_rate, r->speed * std::sin(r->steer) / Raft::TURN_LENGTH, 0.01f);
  EXPECT_GT(r->_yaw_rate, 0.0f);
  // With the engine stopped it slows by its drag.
  r->running = false;
  r->steer = 0.0f;
  const float v0 = r->speed;
  steps(60);
  EXPECT_NEAR(v0 - r->speed, Raft::DRAG, 0.02f);
  // Inside the dead band the lever gives no thrust; full reverse at most 40 % of the top speed.
  r->tilt = 5.0f * Raft::DEG;
  EXPECT_EQ(r->throttle(), 0.0f);
  r->tilt = -Raft::REVERSE_MAX;
  EXPECT_FLOAT_EQ(r->throttle(), -1.0f);
  r->running = true;
  steps(60 * 30);
  EXPECT_LT(r->speed, 0.0f);
  EXPECT_GT(r->speed, -Raft::MAX_SPEED * Raft::REVERSE_SPEED);
}

TEST_F(RaftWorld, GroundsOnAShoalAndBouncesOffAWall) {
  // A beach rising 1 in 12 out of deep water 15 m ahead.
  {
    auto* b = tree->root()->create_child<StaticBody3D>("Beach");
    b->set_collision_layer(1);
    const float a = std::atan(1.0f / 12.0f);
    b->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), a), Vec3(15.0f + 30.0f * std::cos(a), -3.5f + 30.0f * std::sin(a) - 0.5f, 0)));
    b->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(60, 1, 20)));
  }
  Raft* r = raft_at(Vec3(0, 0, 0));
  r->running = true;
  r->tilt = 45.0f * Raft::DEG;
  bool grounded = false;
  for (int i = 0; i < 60 * 60 && !grounded; ++i) {
    tree->step(DT);
    grounded = r->_on_land;
  }
  ASSERT_TRUE(grounded) << "it runs up onto the shoal";
  EXPECT_LT(r->_wave_k, 1.0f) << "no swell over the shallows";
  // Aground, the motor gives no thrust and land friction holds it back far harder than the water's
  // drag.
  const float v0 = r->speed;
  steps(30);
  EXPECT_TRUE(r->_on_land);
  EXPECT_GT(v0 - r->speed, 0.9f * Raft::LAND_FRICTION * 0.5f);

  tree.reset();
  physics.reset();
  SetUp();
  box(Vec3(14, 1.0f, 0), Vec3(4, 3.0f, 20));
  Raft* w = raft_at(Vec3(0, 0, 0));
  w->running = true;
  w->tilt = Raft::TILT_MAX;
  bool blocked = false;
  float before = 0.0f;
  for (int i = 0; i < 60 * 15 && !blocked; ++i) {
    before = w->speed;
    tree->step(DT);
    blocked = w->_blocked;
  }
  ASSERT_TRUE(blocked) << "the bank is a wall";
  EXPECT_NEAR(w->speed, -0.35f * before, 0.05f);
  EXPECT_LT(w->global_position().x + w->deck_box().end().x, 12.5f) << "it made no way into the wall";
}

TEST_F(RaftWorld, WhirlpoolSinksItHomeAndOneThatEscapesRisesBack) {
  const Vec3 c = Sea::VORTEX_CENTRE;
  Raft* r = raft_at(c + Vec3(10, 0, 0));
  r->put_at(c + Vec3(3, 0, 0), 0.0f);
  bool home = false;
  for (int i = 0; i < 60 * 10 && !home; ++i) {
    tree->step(DT);
    home = r->homes > 0;
  }
  ASSERT_TRUE(home) << "the core drags it under and it is sent home";
  EXPECT_NEAR(r->global_position().x, c.x + 10.0f, 0.5f);
  EXPECT_EQ(r->_sunk, 0.0f);

  // Sunk half a metre and then out of the core: it rises back to the swell.
  Raft* s = raft_at(Vec3(-400, 0, -380));
  steps(10);
  s->_sunk = 0.5f;
  steps(60 * 2);
  EXPECT_EQ(s->_sunk, 0.0f);
  EXPECT_GT(s->_wave_k, 0.5f);
}

TEST_F(RaftWorld, SleepsFarFromThePlayerAndWakesNear) {
  Vec3 player(-400, 0, 0);
  Raft* r = raft_at(Vec3(-400, 0, -380));
  r->player_at = [&]() -> std::optional<Vec3> { return player; };
  steps(60 * 10);
  EXPECT_TRUE(r->_parked);
  EXPECT_TRUE(r->_asleep) << "still and 380 m off, it sleeps";
  const float t = r->_time;
  const Vec3 at = r->global_position();
  steps(60);
  EXPECT_EQ(r->global_position(), at) << "asleep it does not even bob";
  player = Vec3(-400, 0, -100);  // 280 m: within the waking distance
  steps(2);
  EXPECT_FALSE(r->_asleep);
  EXPECT_GT(r->_time, t);
  // With the player beside it, it is not even parked.
  player = Vec3(-400, 0, -378);
  steps(60 * 10);
  EXPECT_FALSE(r->_asleep);
  EXPECT_FALSE(r->_parked);
}

}  // namespace
}  // namespace vt
