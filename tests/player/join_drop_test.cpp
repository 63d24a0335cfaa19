// The join drop on the real rig and physics world.
#include "player/join_drop.h"

#include "engine/core/camera3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/spawn_guard.h"
#include "tests/player/rig_world.h"

using namespace vt;
using namespace vt::test;

namespace {
using S = JoinDrop::State;
constexpr float STAND = 0.55f;

struct Drop : RigWorld {
  JoinDrop* drop = nullptr;
  void make(const Vec3& spawn, bool with_floor = true) {
    if (with_floor) floor();
    add_rig(spawn, false);
    drop = tree.root()->create_child<JoinDrop>();
    drop->setup(rig, rig->flat_cam, spawn);
  }
  // Steps until the state changes or the seconds run out; the seconds it took.
  float until_not(S s, float seconds) {
    float t = 0.0f;
    while (drop->state == s && t < seconds) {
      step();
      t += float(DT);
    }
    return t;
  }
};
}  // namespace

TEST_F(Drop, WithoutAGateTheDropStartsTwelveSecondsAfterTheRigIsSwitchedOn) {
  make(Vec3(0, STAND, 0));
  rig->set_process_mode(ProcessMode::Disabled);
  step(5 * 90);
  EXPECT_EQ(drop->state, S::WAIT);
  rig->set_process_mode(ProcessMode::Inherit);
  float t = until_not(S::WAIT, 20.0f);
  EXPECT_NEAR(t, JoinDrop::GATE_TIMEOUT, 0.05f);
  EXPECT_EQ(drop->state, S::DROP);
  EXPECT_NEAR(pos().y, STAND + JoinDrop::DROP_HEIGHT, 0.5f);
  EXPECT_TRUE(drop->black());
}

TEST_F(Drop, AGateOpenedDuringAHoldWaitsForIt) {
  make(Vec3(0, STAND, 0));
  rig->teleport_safe(Vec3(50.0f, 10.0f, 0.0f));  // no floor there: held
  ASSERT_TRUE(rig->guard->holding);
  drop->open_gate();
  step(5);
  EXPECT_EQ(drop->state, S::WAIT);
  rig->guard->cancel();
  step();
  EXPECT_EQ(drop->state, S::DROP);
  Vec3 at = pos();
  drop->open_gate();  // a second opening changes nothing
  EXPECT_EQ(pos(), at);
}

TEST_F(Drop, ARoofLowersTheDrop) {
  make(Vec3(0, STAND, 0));
  EXPECT_FLOAT_EQ(drop->drop_height(), JoinDrop::DROP_HEIGHT);
  box(Vec3(0.0f, STAND + 5.25f, 0.0f), Vec3(4.0f, 0.5f, 4.0f));  // underside 5 m above the spawn
  EXPECT_NEAR(drop->drop_height(), 4.4f, 1e-3f);
}

TEST_F(Drop, AHardLandingBouncesOnceAndThenTheBlackFades) {
  struct Case {
    float height;  // of the drop
    bool bounce;
  };
  for (const Case& c : {Case{5.1f, true}, Case{0.2f, false}}) {
    SCOPED_TRACE(c.height);
    if (drop) {
      drop->queue_free();
      rig->queue_free();
      step();
    }
    make(Vec3(0, STAND, 0), !drop);
    box(Vec3(0.0f, STAND + c.height + 0.6f + 0.25f, 0.0f), Vec3(2.0f, 0.5f, 2.0f), 1, "roof");
    drop->open_gate();
    ASSERT_EQ(drop->state, S::DROP);
    float rose = 0.0f;
    while (drop->state == S::DROP && rose < 10.0f) {
      step();
      rose += float(DT);
      if (drop->bounced) { EXPECT_LE(rig->velocity.y, JoinDrop::BOUNCE_SPEED + 1e-4f); }
    }
    EXPECT_EQ(drop->state, S::FADE);
    EXPECT_EQ(drop->bounced, c.bounce);
    EXPECT_NEAR(pos().y, STAND, 0.06f);
    EXPECT_TRUE(drop->black());
    step(45);
    EXPECT_TRUE(drop->black());
    step(50);
    EXPECT_EQ(drop->state, S::DONE);
    EXPECT_FALSE(drop->black());
    EXPECT_FALSE(drop->square()->visible());
  }
}

TEST_F(Drop, FallingIntoWaterFadesAfterEightSeconds) {
  make(Vec3(0.0f, 0.5f, 0.0f), false);  // over the open sea
  drop->open_gate();
  float t = until_not(S::DROP, 20.0f);
  EXPECT_NEAR(t, JoinDrop::DROP_TIMEOUT, 0.05f);
  EXPECT_TRUE(rig->swim.in_water);
}

TEST_F(Drop, SkipEndsAtOnce) {
  make(Vec3(0, STAND, 0));
  ASSERT_TRUE(drop->square()->visible());
  drop->skip();
  EXPECT_EQ(drop->state, S::DONE);
  EXPECT_FALSE(drop->black());
  EXPECT_FALSE(drop->square()->visible());
  drop->open_gate();
  EXPECT_EQ(drop->state, S::DONE);
}

TEST_F(Drop, ABrokenSpawnPointStillEndsInTheWorld) {
  make(Vec3(0, STAND, 0));
  drop->spawn = Vec3(std::nanf(""), 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(drop->drop_height(), JoinDrop::DROP_HEIGHT);
  drop->open_gate();  // the teleport refuses the point: the player stays where it stands
  EXPECT_EQ(drop->state, S::DROP);
  EXPECT_TRUE(is_finite(pos()));
  until_not(S::DROP, 10.0f);
  EXPECT_NE(drop->state, S::DROP);
  EXPECT_TRUE(approx_equal(pos(), Vec3(0, STAND, 0), 0.05f));
}

TEST(JoinDropSpots, ArrivalsFillTheSpawnThenRingsASpacingApart) {
  const Vec3 spawn(4.0f, STAND, -2.0f);
  const float d = JoinDrop::SPACING;
  struct Case {
    const char* what;
    std::vector<Vec3> heads;
    Vec3 want;
  };
  const float c60 = 0.5f, s60 = 0.8660254f;
  const Case cases[] = {
      {"nobody here", {}, spawn},
      {"someone far away", {spawn + Vec3(5, 1.2f, 0)}, spawn},
      {"someone on the spawn, heights ignored", {spawn + Vec3(0.1f, 1.2f, 0)}, spawn + Vec3(0, 0, d)},
      {"the spawn and the first spot taken",
       {spawn + Vec3(0, 1.2f, 0), spawn + Vec3(0, 1.2f, d)},
       spawn + Vec3(s60 * d, 0, c60 * d)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(approx_equal(JoinDrop::free_spot(spawn, c.heads), c.want, 1e-4f));
  }
  // A full room arriving one after another: no two heads within a spacing across.
  std::vector<Vec3> heads;
  for (int i = 0; i < 16; ++i) {
    Vec3 p = JoinDrop::free_spot(spawn, heads);
    for (const Vec3& h : heads) EXPECT_GE(glm::length(Vec2(p.x - h.x, p.z - h.z)), d - 1e-4f) << i;
    heads.push_back(p + Vec3(0, 1.2f, 0));
  }
}

TEST_F(Drop, AnArrivalComesDownApartAndMovesOnWhileBlackWhenSomeoneTurnsUpClose) {
  const Vec3 spawn(0, STAND, 0);
  make(spawn);
  std::vector<Vec3> heads{spawn + Vec3(0.05f, 1.0f, 0.0f)};  // someone stands on the spawn
  drop->present = [&] { return heads; };
  auto across = [](const Vec3& a, const Vec3& b) { return glm::length(Vec2(a.x - b.x, a.z - b.z)); };
  drop->open_gate();
  ASSERT_EQ(drop->state, S::DROP);
  EXPECT_GE(across(drop->landing(), heads[0]), JoinDrop::SPACING - 1e-4f);
  // Mid-fall another arrival's head shows where this one comes down: the fall goes on elsewhere.
  step(30);
  ASSERT_EQ(drop->state, S::DROP);
  heads.push_back(drop->landing() + Vec3(0, 1.0f, 0));
  until_not(S::DROP, 10.0f);
  ASSERT_EQ(drop->state, S::FADE);
  for (const Vec3& h : heads) EXPECT_GE(across(pos(), h), JoinDrop::SPACING - 0.05f);
  EXPECT_NEAR(pos().y, STAND, 0.06f);
  // Landed and fading in: one more turns up close; this one is set down on the next free spot.
  heads.push_back(pos() + Vec3(0.1f, 1.0f, 0));
  step(2);
  for (const Vec3& h : heads) EXPECT_GE(across(pos(), h), JoinDrop::SPACING - 0.05f);
  step(30);
  EXPECT_NEAR(pos().y, STAND, 0.06f);
  // Once in, this player never makes way.
  until_not(S::FADE, 5.0f);
  ASSERT_EQ(drop->state, S::DONE);
  Vec3 at = pos();
  heads.push_back(at + Vec3(0, 1.0f, 0));
  step(10);
  EXPECT_LT(across(pos(), at), 0.02f);
}

// Back in a room where the player stands (after being idle), someone who was there first stands on
// him: he steps aside to the first free spot round himself, not back to the spawn; nobody close, he
// stays; and once the watch is over he makes way for nobody.
TEST_F(Drop, EnteringARoomAgainOnSomeoneStepsAsideRoundWhereThePlayerStands) {
  const Vec3 spawn(0, STAND, 0);
  make(spawn);
  drop->skip();
  ASSERT_EQ(drop->state, S::DONE);
  auto across = [](const Vec3& a, const Vec3& b) { return glm::length(Vec2(a.x - b.x, a.z - b.z)); };
  rig->teleport(Vec3(4.0f, STAND, 3.0f));
  step(30);
  const Vec3 at = pos();
  std::vector<Vec3> heads;
  drop->present = [&] { return heads; };
  // Nobody close: the player stays.
  heads.push_back(at + Vec3(3.0f, 1.0f, 0.0f));
  drop->entered_again();
  step(10);
  EXPECT_LT(across(pos(), at), 0.02f);
  // The first state of one who stood here all along arrives a moment after the entry.
  step(30);
  heads.push_back(at + Vec3(0.05f, 1.0f, 0.0f));
  step(2);
  for (const Vec3& h : heads) EXPECT_GE(across(pos(), h), JoinDrop::SPACING - 0.05f);
  EXPECT_LT(across(pos(), at), 2.0f * JoinDrop::SPACING) << "round where the player stood";
  EXPECT_GT(across(pos(), spawn), 2.0f * JoinDrop::SPACING) << "not back at the spawn";
  step(30);
  EXPECT_NEAR(pos().y, STAND, 0.06f);
  // The watch over, this player makes way for nobody.
  step(int(JoinDrop::AGAIN_WATCH / float(DT)));
  const Vec3 now = pos();
  heads.push_back(now + Vec3(0.0f, 1.0f, 0.0f));
  step(10);
  EXPECT_LT(across(pos(), now), 0.02f);
}
