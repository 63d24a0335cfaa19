// What goes wrong on the raft, in the real physics world with the generated raft model: a hard
// landing sprays, shakes and rolls it and a harder one throws the rider off (the skipper's raft only
// sprays and shakes); an overturned raft slides itself back to water upright; placing finds deep
// water from anywhere above land, never under or inside it; fades go out and in and jump between;
// the supercharger's boost and its cooldown, the turbo and ludicrous speed; a ramp's kick and skid;
// the deck's standing spots. Everything is measured in game steps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/kinematic_body_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"
#include "tests/world/raft_world.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;
const Vec3 OPEN_SEA(-400, 0, -380);

class RaftTrouble : public test::RaftWorld {
 protected:
  // A rider standing on the deck (or where `rider_off` puts them), carried as the raft says.
  void ride(Raft* r) {
    r->player_at = [this, r]() -> std::optional<Vec3> {
      return r->global_position() + Vec3(0, r->deck_box().end().y + 0.6f, 0) + rider_off;
    };
    r->rider.carry = [this](const Transform3D&) { ++carried; };
  }
  // Drops the raft onto the water so it lands at `impact` m/s in the next step.
  void drop(Raft* r, float impact) {
    r->_air = true;
    r->_vy = -(impact - float(Raft::G * DT));
    r->set_global_position(r->global_position() + Vec3(0, 0.02f, 0));
  }
  // Where the column under a point first meets ground other than the raft (or nothing above -40 m).
  float ground_under(Raft* r, const Vec3& p) {
    const std::vector<BodyId> own{BodyId(r->_wood->body_id()), BodyId(r->_metal->body_id())};
    RayQuery q;
    q.from = Vec3(p.x, 100.0f, p.z);
    q.to = Vec3(p.x, -40.0f, p.z);
    q.mask = 1;
    q.exclude = std::span<const BodyId>(own.data(), own.size());
    RayResult hit;
    return PhysicsServer::get()->ray(q, hit) && hit.hit ? hit.point.y : -40.0f;
  }
  Vec3 rider_off{0.0f};
  int carried = 0;
};

TEST_F(RaftTrouble, AHardLandingSpraysRollsAndAHarderOneThrowsTheRiderOff) {
  struct Case {
    float impact;
    bool piloted, rolls_hard, thrown;
  };
  for (const Case c : {Case{2.0f, false, false, false}, Case{5.0f, false, true, false}, Case{6.0f, false, true, true},
                       Case{6.0f, true, false, false}}) {
    SCOPED_TRACE(testing::Message() << "impact " << c.impact << (c.piloted ? " piloted" : ""));
    Raft* r = raft_at(OPEN_SEA);
    ride(r);
    r->piloted = c.piloted;
    std::vector<std::pair<Vec3, float>> heard;
    r->crashed.connect([&](Vec3 at, float h) { heard.push_back({at, h}); });
    steps(20);
    ASSERT_TRUE(r->aboard);
    const int crashes = r->crashes;
    drop(r, c.impact);
    steps(1);
    if (c.impact < Raft::IMPACT_FX) {
      EXPECT_EQ(r->crashes, crashes) << "a soft landing is no crash";
      EXPECT_TRUE(heard.empty());
      EXPECT_EQ(r->_shake, 0.0f);
      r->queue_free();
      steps(1);
      continue;
    }
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(heard[0].second, c.impact, 0.01f);
    EXPECT_LT(glm::distance(heard[0].first, r->global_position()), 1.0f) << "heard where it hit";
    auto* spray = dynamic_cast<CPUParticles3D*>(r->find_child("CrashSpray", true));
    ASSERT_NE(spray, nullptr);
    EXPECT_GT(spray->alive_count() + (spray->emitting ? 1 : 0), 0) << "the spray bursts";
    EXPECT_GT(r->_shake, 0.0f);
    EXPECT_LE(r->_shake, 0.07f);
    if (c.rolls_hard)
      EXPECT_GT(std::fabs(r->_roll_v), c.impact * 1.0f) << "a crash past the flip strength rolls it hard";
    else
      EXPECT_LT(std::fabs(r->_roll_v), 0.5f) << "the skipper's raft does not tumble";
    steps(int(0.6 / DT));
    EXPECT_EQ(r->aboard, !c.thrown) << "at 0.6 s";
    const int before = carried;
    steps(int(0.2 / DT));
    if (c.thrown) {
      EXPECT_EQ(carried, before) << "a thrown rider is not carried";
    }
    steps(int(0.6 / DT));
    EXPECT_TRUE(r->aboard) << "back aboard once the throw is over";
    r->queue_free();
    steps(1);
  }
}

TEST_F(RaftTrouble, AnOverturnedRaftSlidesBackToWaterUpright) {
  Raft* r = raft_at(OPEN_SEA);
  steps(10);
  r->_roll = 3.0f;  // over on its back, afloat
  steps(int(3.5 / DT));
  EXPECT_TRUE(r->upside_down()) << "the spring does not right it";
  EXPECT_FALSE(r->recovering());
  steps(int(0.6 / DT));
  ASSERT_TRUE(r->recovering()) << "after four seconds it recovers itself";
  const Vec3 from = r->global_position();
  float top = -1e9f;
  for (int i = 0; i < int(1.7 / DT); ++i) {
    tree->step(DT);
    top = std::max(top, r->global_position().y);
  }
  EXPECT_FALSE(r->recovering());
  EXPECT_FALSE(r->upside_down());
  EXPECT_GT(top, from.y + 0.4f) << "in an arc";
  EXPECT_FALSE(r->_on_land);
  EXPECT_FALSE(r->_air);
  EXPECT_GT(glm::distance(r->global_position(), from), 2.0f) << "to water found behind it";
}

TEST_F(RaftTrouble, PlacingFromAnyHeightOverLandFindsTheSeaNeverTheLand) {
  // An island 60 m across whose top stands 1 m over the sea, a rock tower on it, and the sea round.
  box(Vec3(0, -2.0f, 0), Vec3(60, 6, 60));
  box(Vec3(20, 15.0f, 0), Vec3(4, 30, 4));
  for (float h : {0.5f, 1.5f, 3.0f, 6.5f, 10.0f, 20.0f, 31.0f, 45.0f}) {
    SCOPED_TRACE(testing::Message() << "asked from " << h << " m");
    Raft* r = raft_at(OPEN_SEA);
    steps(2);
    ASSERT_TRUE(r->place_near(Vec3(25, h, 0), Vec3(1, 0, 0)));
    const Vec3 at = r->global_position();
    for (const Vec3& d : {Vec3(0), Vec3(1.2f, 0, 1.2f), Vec3(-1.2f, 0, -1.2f)})
      EXPECT_LT(ground_under(r, at + d), -Raft::DEEP_CLEAR) << "afloat over open water, not on or in the island";
    EXPECT_GT(at.x, 30.0f);
    EXPECT_NEAR(at.y, r->_float_y(), 0.01f);
    EXPECT_NEAR(r->fwd_dir().x, 1.0f, 0.05f) << "the bow points away from where it was asked";
    steps(30);
    EXPECT_FALSE(r->_on_land);
    r->queue_free();
    steps(1);
  }
  // A reef 0.5 m under the water is not deep; 1 m under it is.
  box(Vec3(0, -0.5f - 2.0f, 200), Vec3(300, 4, 40));
  box(Vec3(0, -1.0f - 2.0f, 260), Vec3(300, 4, 40));
  Raft* r = raft_at(OPEN_SEA);
  steps(2);
  EXPECT_FALSE(r->deep_at(Vec3(0, 0, 200), 0.0f));
  EXPECT_TRUE(r->deep_at(Vec3(0, 0, 260), 0.0f));
  EXPECT_FALSE(r->deep_at(Vec3(0, 0, 200), 30.0f)) << "asked from high over it, the reef is still there";

  // No water anywhere near: false, and the raft stays where and as it was.
  box(Vec3(0, -2.0f, -800), Vec3(400, 6, 400));
  const Transform3D was = r->global_transform();
  r->tilt = 0.5f;
  EXPECT_FALSE(r->place_near(Vec3(0, 2, -800), Vec3(0, 0, -1)));
  EXPECT_EQ(r->global_transform().origin, was.origin);
  EXPECT_EQ(r->tilt, 0.5f);
  // Asked with no facing at all, it looks along -z.
  EXPECT_TRUE(r->place_near(Vec3(0, 0, 100), Vec3(0, 1, 0)));
  EXPECT_NEAR(r->global_position().z, 100.0f - 2.5f, 0.01f);
}

TEST_F(RaftTrouble, FadesGoOutAndInAndJumpBetween) {
  std::vector<std::pair<int, float>> looks;
  Raft* r = raft_at(OPEN_SEA);
  r->fade_look = [&](int phase, float t) { looks.push_back({phase, t}); };
  const Transform3D home = r->_home;
  steps(5);
  r->put_at(OPEN_SEA + Vec3(30, 0, 0), 1.0f);
  r->running = true;
  r->return_home();
  EXPECT_FALSE(r->running) << "the motor stops";
  EXPECT_TRUE(r->fading());
  steps(int(2.9 / DT));
  EXPECT_EQ(r->fade_phase(), 1);
  EXPECT_GT(glm::distance(r->global_position(), home.origin), 20.0f) << "still where it was while fading out";
  steps(int(0.2 / DT));
  EXPECT_EQ(r->fade_phase(), 2);
  EXPECT_LT(glm::distance(r->global_position(), home.origin), 0.01f) << "jumped home";
  EXPECT_EQ(r->homes, 1);
  steps(int(1.6 / DT));
  EXPECT_FALSE(r->fading());
  ASSERT_FALSE(looks.empty());
  EXPECT_EQ(looks.back().first, 0) << "the look is cleared";

  // A hidden raft faded somewhere is only seen fading in there.
  r->_show(false);
  const Transform3D dest(Basis::from_axis_angle(Vec3(0, 1, 0), 0.4f), OPEN_SEA + Vec3(-30, r->_float_y(), 0));
  r->fade_to(dest);
  EXPECT_TRUE(r->shown());
  steps(1);
  EXPECT_EQ(r->fade_phase(), 2);
  EXPECT_LT(glm::distance(r->global_position(), dest.origin), 0.01f);
  EXPECT_NEAR(r->_yaw, 0.4f, 1e-4f);
  // fade_finish completes one at once, from either half.
  r->fade_finish();
  EXPECT_FALSE(r->fading());
  r->fade_to(Transform3D(Basis(), OPEN_SEA));
  steps(3);
  r->fade_finish();
  EXPECT_FALSE(r->fading());
  EXPECT_LT(glm::distance(r->global_position(), OPEN_SEA), 0.01f);
  // Placing cuts a running fade off.
  r->return_home();
  steps(2);
  ASSERT_TRUE(r->place_near(OPEN_SEA + Vec3(0, 1, 50), Vec3(0, 0, 1)));
  EXPECT_FALSE(r->fading());
  EXPECT_EQ(looks.back().first, 0);
}

TEST_F(RaftTrouble, BoostsTurboAndLudicrousSpeed) {
  Raft* r = raft_at(OPEN_SEA);
  ride(r);
  r->running = true;
  r->tilt = Raft::TILT_MAX;
  EXPECT_FALSE(r->boost()) << "no supercharger fitted";
  r->set_supercharger(true);
  r->running = false;
  EXPECT_FALSE(r->boost()) << "the motor must run";
  r->running = true;
  steps(int(14.0 / DT));
  const float cruise = r->speed;
  EXPECT_NEAR(cruise, Raft::MAX_SPEED, 0.1f);
  ASSERT_TRUE(r->boost());
  EXPECT_NEAR(r->top_speed(), Raft::MAX_SPEED * Raft::BOOST_MULT, 1e-4f);
  steps(int(3.9 / DT));
  EXPECT_GT(r->speed, cruise * 1.3f) << "it surges while the boost lasts";
  auto* spray = dynamic_cast<CPUParticles3D*>(r->find_child("BoostSpray", true));
  ASSERT_NE(spray, nullptr);
  EXPECT_TRUE(spray->emitting);
  steps(int(0.2 / DT));
  EXPECT_NEAR(r->top_speed(), Raft::MAX_SPEED, 1e-4f) << "four seconds of boost";
  EXPECT_FALSE(spray->emitting);
  steps(int(13.7 / DT));
  EXPECT_FALSE(r->boost()) << "refused within 18 s of the last start";
  steps(int(0.3 / DT));
  EXPECT_TRUE(r->boost());

  r->boost_t = 0.0f;
  r->set_turbo(true);
  EXPECT_NEAR(r->top_speed(), Raft::MAX_SPEED * Raft::TURBO_MULT, 1e-4f);
  EXPECT_NEAR(r->accel_mult(), Raft::TURBO_ACCEL, 1e-4f);
  r->set_ludicrous(true);
  EXPECT_NEAR(r->top_speed(), Raft::MAX_SPEED * Raft::TURBO_MULT * Raft::LUDICROUS_MULT, 1e-4f);
  steps(int(20.0 / DT));
  EXPECT_GT(r->speed, Raft::MAX_SPEED * 3.0f) << "ludicrous";
}

TEST_F(RaftTrouble, ARampKicksAFastRaftUpAndItSkidsAfterwards) {
  Raft* r = raft_at(OPEN_SEA);
  ride(r);
  r->running = true;
  r->tilt = 30.0f * Raft::DEG;
  steps(int(20.0 / DT));
  ASSERT_GT(r->speed, 1.0f);
  r->speed = 1.9f;
  EXPECT_FALSE(r->ramp_boost(r->fwd_dir(), 1.5f, 2.0f)) << "too slow";
  r->speed = 4.0f;
  const Vec3 off70 = Basis::from_axis_angle(Vec3(0, 1, 0), 70.0f * Raft::DEG).xform(r->fwd_dir());
  EXPECT_FALSE(r->ramp_boost(off70, 1.5f, 2.0f)) << "the bow 70 degrees off the ramp";
  EXPECT_FALSE(r->_air);
  ASSERT_TRUE(r->ramp_boost(r->fwd_dir(), 1.5f, 2.0f));
  EXPECT_TRUE(r->_air);
  EXPECT_NEAR(r->speed, Raft::MAX_SPEED * 1.5f, 1e-3f) << "at least its top speed, with the kick's factor";
  const int crashes = r->crashes;
  bool skidded = false;
  for (int i = 0; i < int(2.5 / DT); ++i) {
    tree->step(DT);
    skidded = skidded || r->skidding() > 0.08f;
  }
  EXPECT_TRUE(skidded) << "it skids once down";
  EXPECT_EQ(r->crashes, crashes) << "the landing is forgiven";
  EXPECT_EQ(r->skidding(), 0.0f);
  EXPECT_NEAR(r->top_speed(), Raft::MAX_SPEED, 1e-4f) << "the kick's factor has faded";
}

TEST_F(RaftTrouble, TheDeckHasNineStandingSpotsAndHoldsWhatIsOnIt) {
  Raft* r = raft_at(OPEN_SEA, 0.8f);
  const AABB d = r->deck_box();
  const Vec3 c = d.position + d.size * 0.5f;
  EXPECT_NEAR(r->deck_spot(0).x, c.x, 1e-5f);
  EXPECT_NEAR(r->deck_spot(0).z, c.z, 1e-5f);
  EXPECT_NEAR(r->deck_spot(0).y, d.end().y + 0.55f, 1e-5f);
  EXPECT_NEAR(r->deck_spot(1).x, c.x + 0.3f * d.size.x, 1e-5f);
  EXPECT_EQ(r->deck_spot(9), r->deck_spot(0));
  EXPECT_EQ(r->deck_spot(-1), r->deck_spot(8));
  for (int i = 0; i < 9; ++i) {
    const Vec3 s = r->global_transform().xform(r->deck_spot(i));
    EXPECT_TRUE(r->holds_point(s)) << i;
  }
  EXPECT_FALSE(r->holds_point(r->global_position() + Vec3(0, 0, 5)));
  EXPECT_FALSE(r->holds_point(r->global_position() + Vec3(0, 6, 0)));
}

}  // namespace
}  // namespace vt
