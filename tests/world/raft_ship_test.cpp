// The raft's pirate-ship form, present and switched off: the generated ship model is fitted round the
// raft with its deck, masts, sail and wheel found in it, and after the prebuild the raft looks,
// collides and moves exactly as before. Switched on (as only the picture test does), the ship's
// deck is the deck, the form never docks when asked not to, it jumps off a rising swell with its
// cooldown, and its wheel is grabbed by the rim, coasts when let go and steers nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/kinematic_body_3d.h"
#include "engine/physics/physics_server.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"
#include "world/raft/ship_wheel.h"
#include "world/sea/sea.h"
#include "tests/world/raft_world.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class ShipForm : public test::RaftWorld {
 protected:
  Raft* raft_at(const Vec3& at, bool prebuild) {
    Raft* r = test::RaftWorld::raft_at(at, 0.3f);
    if (prebuild) r->prebuild_ship();
    return r;
  }
};

TEST_F(ShipForm, PrebuiltHiddenAndSwitchedOffTheRaftIsAsBefore) {
  Raft* plain = raft_at(Vec3(-400, 0, -380), false);
  Raft* r = raft_at(Vec3(-400, 0, -300), true);
  ASSERT_TRUE(r->_ship_vis) << "the ship's model loaded";
  EXPECT_EQ(r->_ship_vis->name(), "PirateShip");
  EXPECT_FALSE(r->_ship_vis->visible());
  ASSERT_TRUE(r->_ship_cs && r->_ship_slab && r->_sail_body && r->_deck_cs);
  EXPECT_TRUE(r->_ship_cs->disabled());
  EXPECT_TRUE(r->_ship_slab->disabled());
  EXPECT_FALSE(r->_deck_cs->disabled()) << "the raft's own deck still collides";
  EXPECT_TRUE(dynamic_cast<Node3D*>(r->_model->find_child("Raft", true))->visible()) << "the planks show";
  EXPECT_EQ(r->deck_box().position, plain->deck_box().position);
  // The ship's deck, found in the model: wider and longer than the raft's, above it, with the masts
  // standing on it and the wheel aft of them.
  const AABB deck = r->_ship_deck;
  ASSERT_GT(deck.size.x, r->_deck.size.x + 1.0f);
  ASSERT_GT(deck.size.z, r->_deck.size.z);
  EXPECT_GT(deck.end().y, r->_deck.end().y);
  EXPECT_FALSE(r->_masts.empty());
  ASSERT_TRUE(r->wheel);
  float aft = 1e9f;
  for (const Vec2& m : r->_masts) aft = std::min(aft, m.x);
  EXPECT_LT(r->wheel->position().x, aft);
  EXPECT_GE(r->wheel->position().x, deck.position.x + 0.45f - 1e-4f);
  EXPECT_NEAR(r->wheel->position().y, deck.end().y, 1e-4f);
  // Both run the same course: full throttle and a turn for ten seconds.
  for (Raft* b : {plain, r}) {
    b->running = true;
    b->tilt = Raft::TILT_MAX;
    b->steer = 0.4f;
  }
  steps(600);
  const Vec3 a = plain->global_position() - Vec3(-400, 0, -380), b = r->global_position() - Vec3(-400, 0, -300);
  EXPECT_NEAR(glm::distance(Vec3(a.x, 0, a.z), Vec3(b.x, 0, b.z)), 0.0f, 0.05f) << "it moves exactly as before";
  EXPECT_NEAR(plain->speed, r->speed, 1e-3f);
}

TEST_F(ShipForm, SwitchedOnTheShipsDeckIsTheDeckAndItKeepsItsPlace) {
  Raft* r = raft_at(Vec3(-400, 0, -380), true);
  const Vec3 before = r->global_position();
  r->set_ship(true, false);
  EXPECT_EQ(r->global_position(), before) << "set_ship without docking never moves it";
  EXPECT_TRUE(r->_ship_vis->visible());
  EXPECT_FALSE(r->_ship_cs->disabled());
  EXPECT_TRUE(r->_deck_cs->disabled());
  EXPECT_FALSE(dynamic_cast<Node3D*>(r->_model->find_child("Raft", true))->visible());
  EXPECT_EQ(r->deck_box().position, r->_ship_deck.position);
  EXPECT_GT(r->ship_foot(), 4.0f);
  // A ship model without a flat deck would leave the deck empty: the raft's deck serves.
  const AABB found = r->_ship_deck;
  r->_ship_deck = AABB();
  EXPECT_EQ(r->deck_box().position, r->_deck.position);
  r->_ship_deck = found;
  // The open sea here is deep and wide: it berths where it is.
  auto berth = r->ship_berth(before);
  ASSERT_TRUE(berth);
  EXPECT_EQ(*berth, before);
  r->set_ship(false);
  EXPECT_FALSE(r->_ship_vis->visible());
  EXPECT_TRUE(r->_ship_cs->disabled());
  EXPECT_FALSE(r->_deck_cs->disabled());
}

// Switched on, the ship's deck and hull are what riding, held points, deck spots and the hull
// damage read: a rider on the ship's wide deck beyond the raft's planks is aboard and carried, a hand
// on the ship's side holds, no deck spot stands in a mast, and the six damage spots sit out on the
// ship's sides. Switched off again, everything reads the raft's own.
TEST_F(ShipForm, TheShipsDeckAndHullAreWhatRidingAndTheHullRead) {
  Raft* r = raft_at(Vec3(-400, 0, -380), true);
  ASSERT_TRUE(r->hull);
  const AABB raft_deck = r->_deck, raft_solid = r->_solid;
  const AABB sd = r->_ship_deck, ss = r->_ship_solid;
  ASSERT_GT(sd.size.x, 0.0f);
  // Points in the raft's frame: on the ship's deck near its stern, off the raft's planks; against the
  // ship's side at mid-height, outside the raft's hull.
  const Vec3 aft_deck(sd.position.x + 0.3f, sd.end().y + 0.9f, sd.position.z + sd.size.z * 0.5f);
  const Vec3 side(ss.position.x + ss.size.x * 0.5f, ss.position.y + ss.size.y * 0.4f, ss.end().z - 0.05f);
  ASSERT_FALSE(raft_deck.grow(0.35f).has_point(Vec3(aft_deck.x, raft_deck.position.y, aft_deck.z)))
      << "raft deck " << raft_deck.position.x << ".." << raft_deck.end().x << " z " << raft_deck.position.z << ".." << raft_deck.end().z
      << "; ship deck " << sd.position.x << ".." << sd.end().x << " z " << sd.position.z << ".." << sd.end().z << " y " << sd.end().y
      << "; solid " << ss.position.x << ".." << ss.end().x << " z " << ss.position.z << ".." << ss.end().z;
  ASSERT_FALSE(raft_solid.grow(0.3f).has_point(side));
  std::optional<Vec3> body;
  int carried = 0;
  r->player_at = [&] { return body; };
  r->rider.carry = [&](const Transform3D&) { ++carried; };
  struct Case {
    bool ship;
    const char* what;
  };
  for (const Case& c : {Case{true, "the ship"}, Case{false, "the raft again"}}) {
    SCOPED_TRACE(c.what);
    r->set_ship(c.ship, false);
    const Transform3D xf = r->global_transform();
    EXPECT_EQ(r->over_deck(xf, xf.xform(aft_deck)), c.ship);
    EXPECT_EQ(r->holds_point(xf.xform(side)), c.ship);
    body = xf.xform(aft_deck);
    r->aboard = false;
    r->_ride_t = 0.0f;
    carried = 0;
    steps(3);
    EXPECT_EQ(r->aboard, c.ship) << "a rider on the ship's afterdeck";
    EXPECT_EQ(carried > 0, c.ship);
    body.reset();
    steps(30);
    // The deck spots stand clear of the masts.
    for (int i = 0; i < 9; ++i) {
      const Vec3 sp = r->deck_spot(i);
      EXPECT_TRUE(r->deck_box().grow(0.01f).has_point(Vec3(sp.x, r->deck_box().position.y + 0.01f, sp.z))) << i;
      if (c.ship)
        for (const Vec2& m : r->_masts) EXPECT_GE(glm::length(Vec2(sp.x, sp.z) - m), 0.5f) << "spot " << i;
    }
    // The damage spots: on the ship's sides along its deck, or on the raft's edges.
    const AABB along = c.ship ? sd : raft_deck;
    for (int i = 0; i < HullDamage::SPOTS; ++i) {
      // Where the spot sits in the raft's frame, before the model's rocking on the swell.
      const Vec3 q = r->hull->spots()[size_t(i)].node->position() * Raft::MODEL_SCALE;
      EXPECT_GT(q.x, along.position.x) << i;
      EXPECT_LT(q.x, along.end().x) << i;
      const float half = std::fabs(q.z - (raft_deck.position.z + raft_deck.size.z * 0.5f));
      if (c.ship) {
        EXPECT_GT(half, raft_deck.size.z * 0.5f + 0.3f) << "spot " << i << " is out on the ship's side";
        EXPECT_LT(half, ss.size.z * 0.5f + 0.1f) << "spot " << i << " is on the hull, not beyond it";
        EXPECT_NEAR(q.y, sd.end().y - 0.12f, 1e-3f) << i;
      } else {
        EXPECT_NEAR(half, raft_deck.size.z * 0.5f + 0.03f, 1e-3f) << i;
      }
    }
  }
}

TEST_F(ShipForm, JumpsOffARisingSwellOncePerCooldown) {
  Raft* r = raft_at(Vec3(-400, 0, -380), true);
  struct Case {
    bool ship;
    float speed_share, rise;
    bool jumps;
    const char* what;
  };
  const Case cases[] = {
      {true, 1.0f, 1.2f, true, "at full speed on a fast-rising swell"},
      {true, 0.5f, 1.2f, false, "too slow"},
      {true, 1.0f, 0.4f, false, "the swell rises too slowly"},
      {false, 1.0f, 1.2f, false, "the raft's own form never jumps"},
  };
  for (const Case& c : cases) {
    r->ship = c.ship;
    r->_air = r->_on_land = false;
    r->_wave_k = 1.0f;
    r->_jump_cd = 0.0f;
    r->speed = r->top_speed() * c.speed_share;
    r->_last_lift = 0.0f;
    r->_wave_dy = c.rise * float(DT);
    r->_vy = 0.0f;
    r->_pitch_v = 0.0f;
    r->_swell_jump_for_test(float(DT));
    EXPECT_EQ(r->_air, c.jumps) << c.what;
    if (c.jumps) {
      EXPECT_FLOAT_EQ(r->_vy, Raft::JUMP_VY);
      EXPECT_FLOAT_EQ(r->_jump_cd, Raft::JUMP_CD);
      // Down again within the cooldown, the next rise does not lift it.
      r->_air = false;
      r->_last_lift = 0.0f;
      r->_wave_dy = 2.0f * float(DT);
      r->_swell_jump_for_test(float(DT));
      EXPECT_FALSE(r->_air) << "not again within 1.5 s";
    }
  }
}

TEST_F(ShipForm, TheWheelSpinsByHandAndSteersNothing) {
  Raft* r = raft_at(Vec3(-400, 0, -380), true);
  r->set_ship(true, false);
  ShipWheel* w = r->wheel;
  ASSERT_TRUE(w);
  steps(1);
  const Transform3D hub = w->hub_xf();
  const Basis b = hub.basis.orthonormalized();
  auto rim = [&](float radius, float angle) { return hub.origin + b.xform(Vec3(0, std::cos(angle), std::sin(angle)) * radius); };
  EXPECT_TRUE(w->can_grab(rim(0.2f, 0.3f))) << "0.2 m from the axle";
  EXPECT_FALSE(w->can_grab(rim(0.5f, 0.3f))) << "0.5 m is beyond the handles";
  EXPECT_FALSE(w->can_grab(rim(0.3f, 0.3f) + b.xform(Vec3(0.2f, 0, 0)))) << "too far along the axle";
  // A hand turns it a quarter round; the raft's heading does not follow.
  const float yaw = r->_yaw;
  ASSERT_TRUE(w->grab(rim(0.3f, 0.0f), 1));
  for (int k = 1; k <= 10; ++k) w->drag(rim(0.3f, 0.157f * float(k)), float(DT));
  EXPECT_NEAR(w->spin, 1.57f, 0.01f);
  w->let_go();
  EXPECT_EQ(w->hand, -1);
  // Let go at 5 rad/s, it coasts for about 2 s.
  w->vel = 5.0f;
  int coasting = 0;
  while (w->vel != 0.0f && coasting < 600) {
    tree->step(DT);
    ++coasting;
  }
  EXPECT_NEAR(float(coasting) * float(DT), 2.0f, 0.1f);
  EXPECT_NEAR(r->_yaw, yaw, 1e-4f) << "spinning the wheel leaves the heading alone";
  // With the skipper steering, the resting wheel eases to his steering.
  r->piloted = true;
  r->steer = 0.2f;
  steps(120);
  EXPECT_NEAR(std::remainder(w->spin + 0.2f * ShipWheel::FOLLOW, 6.2831853f), 0.0f, 0.01f);
}

}  // namespace
}  // namespace vt
