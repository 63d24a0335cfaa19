// Safe teleports, holds, landing watches, the under-ground and fall checks and the stuck rescue on
// real geometry.
#include "player/spawn_guard.h"

#include "engine/physics/rigid_body_3d.h"
#include "player/stuck_rescue.h"
#include "tests/player/rig_world.h"

using namespace vt;
using namespace vt::test;

namespace {

constexpr float STAND = 0.55f;  // head above the floor when standing at scale 1

struct Guard : RigWorld {
  // A one-sided terrain sheet facing up at height y, in group "ground".
  StaticBody3D* terrain(float y, float half = 20.0f) {
    Vec3 a(-half, y, -half), b(-half, y, half), c(half, y, -half), d(half, y, half);
    auto t = std::make_unique<StaticBody3D>("terrain");
    t->create_child<CollisionShape3D>("mesh", Shape3D::triangle_mesh({a, b, c, c, b, d}));
    t->add_to_group(SpawnGuard::GROUND);
    return tree.root()->add_child(std::move(t));
  }
  SpawnGuard* guard() { return rig->guard; }
};

}  // namespace

TEST_F(Guard, ASafeTeleportStandsThePlayerOnTheRightFloor) {
  floor();
  box(Vec3(6.0f, 2.5f, 0.0f), Vec3(2.0f, 5.0f, 2.0f));    // a wall block, top at 5
  box(Vec3(-6.0f, 3.0f, 0.0f), Vec3(2.0f, 0.2f, 2.0f));   // a balcony, top at 3.1
  add_rig(Vec3(0.0f, 1.0f, 0.0f), false);
  step();
  struct Case {
    Vec3 to, want;
  };
  const std::vector<Case> cases = {
      {Vec3(0, 3, 0), Vec3(0, STAND, 0)},                 // above a flat floor
      {Vec3(-6, 3.5f, 0), Vec3(-6, 3.1f + STAND, 0)},     // the balcony, nearest in height
      {Vec3(-6, 0.8f, 0), Vec3(-6, STAND, 0)},            // the ground under it
      {Vec3(6, 2.0f, 0), Vec3(6, 5.0f + STAND, 0)},       // inside the block: its top is the nearest floor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.x + c.to.y);
    rig->velocity = Vec3(1, 2, 3);
    rig->teleport_safe(c.to);
    EXPECT_FALSE(guard()->holding);
    EXPECT_TRUE(approx_equal(pos(), c.want, 0.02f)) << pos().x << " " << pos().y << " " << pos().z;
    EXPECT_EQ(rig->velocity, Vec3(0.0f));
  }
}

TEST_F(Guard, TeleportInsideLooksOnlyDownAndHoldsUntilAFloorExists) {
  floor();
  box(Vec3(0.0f, 3.25f, 0.0f), Vec3(6.0f, 0.5f, 6.0f));  // the room's ceiling
  add_rig(Vec3(10.0f, 1.0f, 0.0f), false);
  step();
  rig->teleport_inside(Vec3(0.0f, 0.15f, 0.0f));
  EXPECT_TRUE(approx_equal(pos(), Vec3(0, STAND, 0), 0.02f));

  // Nothing from 1.8 m above to 3 m below: held, frozen, until a floor turns up.
  rig->teleport_inside(Vec3(30.0f, 20.0f, 0.0f));
  EXPECT_TRUE(guard()->holding);
  EXPECT_FALSE(rig->is_physics_processing());
  step(30);
  EXPECT_TRUE(approx_equal(pos(), Vec3(30, 20, 0), 1e-4f));
  box(Vec3(30.0f, 19.0f, 0.0f), Vec3(2.0f, 1.0f, 2.0f));  // top at 19.5
  step(2);
  EXPECT_TRUE(guard()->holding);  // two steps with a floor are not enough
  step();
  EXPECT_FALSE(guard()->holding);
  EXPECT_TRUE(rig->is_physics_processing());
  EXPECT_TRUE(approx_equal(pos(), Vec3(30, 19.5f + STAND, 0), 0.02f));
}

TEST_F(Guard, AHoldEndsWhenAPlatformMovesThePlayerOrFallsBackAfterTwelveSeconds) {
  box(Vec3(60.0f, -0.5f, 0.0f), Vec3(4.0f, 1.0f, 4.0f));  // land far away, top at 0
  add_rig(Vec3(0.0f, 20.0f, 0.0f), false);
  step();
  rig->teleport_safe(Vec3(0.0f, 20.0f, 0.0f));
  ASSERT_TRUE(guard()->holding);
  rig->carry(Transform3D(Vec3(1.5f, 0.0f, 0.0f)));
  step();
  EXPECT_FALSE(guard()->holding);
  EXPECT_NEAR(pos().x, 1.5f, 1e-3f);

  rig->respawn_at = Vec3(60.0f, 1.0f, 0.0f);
  rig->teleport_safe(Vec3(0.0f, 20.0f, 0.0f));
  ASSERT_TRUE(guard()->holding);
  step(int(11.5 * 90));
  EXPECT_TRUE(guard()->holding);
  step(60);
  EXPECT_FALSE(guard()->holding);
  // Set down there (and settled onto the floor by the steps since).
  EXPECT_TRUE(approx_equal(pos(), Vec3(60, STAND, 0), 0.06f)) << pos().x << " " << pos().y << " " << pos().z;
}

TEST_F(Guard, ALandingThatSinksIsPutBackForTwoSeconds) {
  floor();
  add_rig(Vec3(0.0f, 1.0f, 0.0f), false);
  rig->teleport_safe(Vec3(0.0f, 1.0f, 0.0f));
  ASSERT_TRUE(guard()->watching());
  // The body drops 0.35 m through the floor (as through a floor that loads late).
  rig->set_global_position(Vec3(0.0f, STAND - 0.35f, 0.0f));
  step();
  EXPECT_NEAR(pos().y, STAND, 0.02f);
  // Walking a metre away ends the watch.
  rig->set_global_position(Vec3(1.2f, STAND, 0.0f));
  step();
  EXPECT_FALSE(guard()->watching());
}

TEST_F(Guard, APlayerInsideAHillIsLiftedOntoItButACaveIsLeftAlone) {
  struct Case {
    bool cave_floor;
    bool lifted;
  };
  terrain(5.0f);
  StaticBody3D* cave = nullptr;
  add_rig(Vec3(0.0f, 2.0f, 0.0f), false);
  rig->gravity_scale = 0.0f;
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.cave_floor);
    if (c.cave_floor) cave = box(Vec3(0.0f, 1.0f, 0.0f), Vec3(6.0f, 0.2f, 6.0f));  // a floor at 1.1
    rig->teleport(Vec3(0.0f, c.cave_floor ? 1.1f + STAND : 2.0f, 0.0f));
    step(int(0.45 * 90));
    EXPECT_LT(pos().y, 5.0f);  // not before 0.6 s
    step(int(0.45 * 90));
    EXPECT_EQ(pos().y > 5.0f, c.lifted) << pos().y;
    if (c.lifted) { EXPECT_NEAR(pos().y, 5.0f + STAND, 0.02f); }
  }
  (void)cave;
}

TEST_F(Guard, FarBelowTheWorldThePlayerIsRescuedWithinAFifthOfASecond) {
  floor();
  add_rig(Vec3(3.0f, -29.0f, 0.0f), false);
  rig->gravity_scale = 0.0f;
  rig->respawn_at = Vec3(0.0f, 2.0f, 0.0f);
  step(int(0.2 * 90) + 1);
  EXPECT_TRUE(approx_equal(pos(), Vec3(0, STAND, 0), 0.02f));
}

TEST_F(Guard, ABodyWedgedInStaticGeometryMovesToTheNearestFreeFloor) {
  floor();
  box(Vec3(0.0f, 0.5f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), 1, "rock");  // top at 1
  add_rig(Vec3(5.0f, 0.6f, 0.0f), false);
  step();
  // Wedged so that its own moves cannot free it: its step is off, the rescue's is not.
  rig->set_physics_process(false);
  rig->set_global_position(Vec3(0.3f, 0.6f, 0.0f));  // the body centre inside the rock
  step(int(1.9 * 90));
  EXPECT_NEAR(pos().x, 0.3f, 1e-3f);
  step(int(0.2 * 90));
  // The nearest standable floor is the rock's own top, straight above.
  EXPECT_TRUE(approx_equal(pos(), Vec3(0.3f, 1.0f + STAND, 0.0f), 0.02f)) << pos().x << " " << pos().y;
  EXPECT_FALSE(rig->stuck->overlapping(rig->stuck->body_centre(pos())));
}

TEST_F(Guard, ABodyInsideAMovingRigidBodyIsLeftAlone) {
  floor();
  add_rig(Vec3(0.0f, 0.6f, 0.0f), false);
  auto b = std::make_unique<RigidBody3D>("crate");
  b->set_position(Vec3(0.0f, 0.4f, 0.0f));
  b->create_child<CollisionShape3D>("box", Shape3D::box(Vec3(0.6f)));
  RigidBody3D* crate = tree.root()->add_child(std::move(b));
  EXPECT_FALSE(rig->stuck->overlapping(rig->stuck->body_centre(pos())));
  step(3 * 90);
  EXPECT_LT(rig->stuck->stuck_time(), 0.05f);
  (void)crate;
}

TEST_F(Guard, UnderARoofThatFacesDownNothingHappens) {
  // A solid block of "ground" overhead: its underside faces down, so it is a roof, not the inside
  // of a hill.
  StaticBody3D* roof = box(Vec3(0.0f, 5.5f, 0.0f), Vec3(6.0f, 1.0f, 6.0f));
  roof->add_to_group(SpawnGuard::GROUND);
  add_rig(Vec3(0.0f, 2.0f, 0.0f), false);
  rig->gravity_scale = 0.0f;
  EXPECT_FALSE(guard()->under_ground(pos()).has_value());
  step(90);
  EXPECT_TRUE(approx_equal(pos(), Vec3(0.0f, 2.0f, 0.0f), 1e-3f));
}

TEST_F(Guard, AHoldSearchesSidewaysOnceAfterHalfASecond) {
  add_rig(Vec3(0.0f, 20.0f, 0.0f), false);
  step();
  struct Case {
    float appears_after;  // seconds into the hold when a floor 4.5 m to the side appears
    bool found;
  };
  for (const Case& c : {Case{0.1f, true}, Case{0.8f, false}}) {
    SCOPED_TRACE(c.appears_after);
    rig->teleport_safe(Vec3(0.0f, 20.0f, 0.0f));
    ASSERT_TRUE(guard()->holding);
    step(int(c.appears_after * 90));
    StaticBody3D* ledge = box(Vec3(5.5f, 19.5f, 0.0f), Vec3(2.0f, 1.0f, 2.0f));  // top at 20, from x = 4.5
    step(int((0.5f - c.appears_after) * 90) - 1);
    EXPECT_TRUE(guard()->holding);  // never before 0.5 s
    step(6);
    EXPECT_EQ(!guard()->holding, c.found);
    if (c.found) {
      // The first column of the ring at 5 m that meets it.
      EXPECT_TRUE(approx_equal(pos(), Vec3(5.0f, 20.0f + STAND, 0.0f), 0.02f)) << pos().x << " " << pos().y;
    } else {
      // The one search found nothing, and the hold point's own column stays empty.
      step(90);
      EXPECT_TRUE(guard()->holding);
      EXPECT_TRUE(approx_equal(pos(), Vec3(0.0f, 20.0f, 0.0f), 1e-3f));
      guard()->cancel();
    }
    ledge->queue_free();
    step();
  }
}

TEST_F(Guard, NonFinitePointsFindNothingAndHoldNothing) {
  floor();
  add_rig(Vec3(0.0f, 1.0f, 0.0f), false);
  step();
  const Vec3 bad(std::nanf(""), 1.0f, 0.0f), far(0.0f, INFINITY, 0.0f);
  for (const Vec3& p : {bad, far}) {
    EXPECT_FALSE(rig->stuck->land(p).has_value());
    EXPECT_FALSE(rig->stuck->find_safe(p).has_value());
    EXPECT_FALSE(rig->stuck->overlapping(p));
    EXPECT_FALSE(guard()->floor_under(p, 1.0f).has_value());
    EXPECT_FALSE(guard()->under_ground(p).has_value());
    guard()->hold(p);
    EXPECT_FALSE(guard()->holding);
    rig->teleport_safe(p);
    rig->teleport_inside(p);
    EXPECT_FALSE(guard()->holding);
    EXPECT_TRUE(is_finite(pos()));
  }
  EXPECT_FALSE(guard()->floor_under(Vec3(0.0f), std::nanf("")).has_value());
  step(3);
  EXPECT_TRUE(is_finite(pos()));
}

// Asked to move, a body that stays put for two seconds is caught: boxed in on every side it moves to
// the nearest free floor a body width away; against a wall with a way out it stays where the keys can
// take it; and standing still, asking nothing, it is never moved.
TEST_F(Guard, ABodyAskedToMoveThatStaysPutForTwoSecondsIsFreed) {
  struct Case {
    const char* what;
    bool walls_all_round;
    bool asked;
    bool moved;
  };
  for (const Case& c : {Case{"boxed in, asked", true, true, true}, Case{"head-on at a wall, asked", false, true, false},
                        Case{"boxed in, not asked", true, false, false}}) {
    SCOPED_TRACE(c.what);
    // Walls 0.05 m from the capsule, 3 m high: the body fits between them without touching.
    const float in = MonkePlayer::CAPSULE_RADIUS + 0.05f;
    std::vector<StaticBody3D*> made{floor()};
    made.push_back(box(Vec3(0.0f, 1.5f, -in - 0.1f), Vec3(1.0f, 3.0f, 0.2f)));
    if (c.walls_all_round) {
      made.push_back(box(Vec3(0.0f, 1.5f, in + 0.1f), Vec3(1.0f, 3.0f, 0.2f)));
      made.push_back(box(Vec3(-in - 0.1f, 1.5f, 0.0f), Vec3(0.2f, 3.0f, 1.0f)));
      made.push_back(box(Vec3(in + 0.1f, 1.5f, 0.0f), Vec3(0.2f, 3.0f, 1.0f)));
    }
    add_rig(Vec3(0.0f, STAND, 0.0f), false);
    step(10);
    const Vec3 start = pos();
    ASSERT_FALSE(rig->stuck->overlapping(rig->stuck->body_centre(start)));
    // The way ahead (-z) is walled; the walk asks for it every step.
    auto walk = [&](int n) {
      for (int i = 0; i < n; ++i) {
        if (c.asked) {
          rig->move_asked = Vec3(0, 0, -1);
          rig->velocity.x = 0.0f;
          rig->velocity.z = -3.2f;
        }
        step();
      }
    };
    walk(int(1.9 * 90));
    EXPECT_LT(glm::length(pos() - start), 0.1f) << "not before two seconds";
    walk(int(0.3 * 90));
    const Vec3 now = pos();
    if (c.moved) {
      EXPECT_GT(glm::length(Vec3(now.x, 0, now.z)), 0.5f) << "out of the box";
      EXPECT_NEAR(now.y, STAND, 0.05f) << "on the floor outside";
      EXPECT_FALSE(rig->stuck->overlapping(rig->stuck->body_centre(now)));
    } else {
      EXPECT_LT(glm::length(now - start), 0.1f) << "left where it stood";
    }
    EXPECT_EQ(rig->move_asked, Vec3(0.0f)) << "the ask is read once";
    for (StaticBody3D* b : made) b->queue_free();
    rig->queue_free();
    step();
  }
}
