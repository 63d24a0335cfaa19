// Another player's raft as this peer sees it: the owner's raft sails in the real physics world and
// its states reach a remote copy at the room's rate; the copy follows within what the states allow,
// hides when they stop, snaps on a far jump, and carries the real rig only once the rig came aboard
// by its own move. Hostile states (wrong length, non-finite, out of bounds, faster than a raft
// sails, controls beyond their travel) are refused or clamped. Everything is measured in game steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/player/rig_world.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

constexpr int SEND_EVERY = 6;  // 90 steps a second over 15 states a second
const Vec3 SEA_AT(-400.0f, 0.0f, -380.0f);
const Vec3 PARKED(0.0f, -500.0f, 0.0f);
// The copy shows the owner's raft this far aside, so the two never share one place.
const Vec3 ASIDE(0.0f, 0.0f, 30.0f);

float flat_dist(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

struct RaftNet : test::RigWorld {
  Raft* owner = nullptr;
  Raft* copy = nullptr;
  void SetUp() override {
    RigWorld::SetUp();
    Sea::reset();
    owner = tree.root()->add_child(std::make_unique<Raft>("Owner"));
    owner->setup(SEA_AT, 0.3f);
    auto c = std::make_unique<Raft>("Copy");
    c->remote = true;
    copy = tree.root()->add_child(std::move(c));
    copy->setup(PARKED, 0.0f);
    copy->_show(false);
    // The rig stands far off on a box of its own until a test moves it.
    box(Vec3(-300.0f, -0.5f, -300.0f), Vec3(4.0f, 1.0f, 4.0f));
    add_rig(Vec3(-300.0f, 1.0f, -300.0f), false);
    ObjectRef<MonkePlayer> r(rig);
    copy->player_at = [r]() -> std::optional<Vec3> { return r.valid() ? std::optional<Vec3>(r->global_position()) : std::nullopt; };
    copy->rider.hand_points = [r] { return r->loco.hand_pos; };
    copy->rider.touching = [r] { return r->loco.touching; };
    copy->rider.carry = [r](const Transform3D& d) { r->carry(d); };
  }
  void TearDown() override {
    Sea::reset();
    RigWorld::TearDown();
  }
  // Steps the world n times, handing the owner's state to the copy at the room's rate.
  void sail(int n, int* sent = nullptr) {
    for (int i = 0; i < n; ++i) {
      if (_count++ % SEND_EVERY == 0) {
        copy->apply_net(state());
        if (sent) ++*sent;
      }
      step();
    }
  }
  int _count = 0;
  std::vector<float> state() const {
    std::vector<float> d = owner->net_state();
    d[0] += ASIDE.x, d[1] += ASIDE.y, d[2] += ASIDE.z;
    return d;
  }
  Vec3 seen() const { return owner->global_position() + ASIDE; }
  // A still raft's state at a point, engine off.
  static std::vector<float> still_at(const Vec3& p, float yaw = 0.0f) { return {p.x, p.y, p.z, yaw, 0, 0, 0, 0}; }
};

TEST_F(RaftNet, OnlyAWholeFiniteStateIsTakenAndItsControlsAreHeldToTheirTravel) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Vec3 at = SEA_AT + Vec3(5, 0.1f, 5);
  const Vec3 rest = copy->global_position();
  struct Case {
    const char* what;
    std::vector<float> d;
  };
  const std::vector<Case> refused = {
      {"empty", {}},
      {"seven entries", {at.x, at.y, at.z, 0, 0, 0, 0}},
      {"nine entries", {at.x, at.y, at.z, 0, 0, 0, 0, 0, 0}},
      {"a NaN", {at.x, nan, at.z, 0, 0, 0, 0, 0}},
      {"an infinity", {at.x, at.y, at.z, inf, 0, 0, 0, 0}},
      {"an entry of 200000", {200000.0f, at.y, at.z, 0, 0, 0, 0, 0}},
      {"a negative one beyond bounds", {at.x, at.y, at.z, 0, 0, 0, -100001.0f, 0}},
  };
  for (const Case& c : refused) {
    EXPECT_NE(copy->apply_net(c.d), nullptr) << c.what;
    EXPECT_FALSE(copy->shown()) << c.what << " changes nothing";
    EXPECT_EQ(copy->global_position(), rest) << c.what;
  }
  // The first good state shows the copy exactly at the received pose, with no velocity estimate.
  EXPECT_EQ(copy->apply_net({at.x, at.y, at.z, 0.7f, 0.2f, -0.1f, 48.6f, 1.0f}), nullptr);
  EXPECT_TRUE(copy->shown());
  EXPECT_LT(glm::distance(copy->global_position(), at), 1e-5f);
  EXPECT_FLOAT_EQ(copy->_yaw, 0.7f);
  EXPECT_EQ(copy->_net_vel, Vec3(0.0f));
  EXPECT_FLOAT_EQ(copy->speed, Raft::NET_SPEED_MAX) << "a ludicrous speed field is cut to 32.4 m/s";
  EXPECT_TRUE(copy->running);
  // Controls beyond their travel: clamped, and said.
  struct Travel {
    float tilt, steer, want_tilt, want_steer;
  };
  for (const Travel& t : std::vector<Travel>{{3.0f, 0.0f, Raft::TILT_MAX, 0.0f},
                                             {-3.0f, 0.0f, -Raft::REVERSE_MAX, 0.0f},
                                             {0.0f, 2.0f, 0.0f, Raft::STEER_MAX},
                                             {0.0f, -2.0f, 0.0f, -Raft::STEER_MAX}}) {
    step(6);
    EXPECT_NE(copy->apply_net({at.x, at.y, at.z, 0.7f, t.tilt, t.steer, 0.0f, 1.0f}), nullptr);
    EXPECT_FLOAT_EQ(copy->tilt, t.want_tilt);
    EXPECT_FLOAT_EQ(copy->steer, t.want_steer);
  }
}

TEST_F(RaftNet, TheCopyFollowsTheSailingRaftHidesWhenStatesStopAndSnapsBack) {
  owner->pull_starter();
  owner->tilt = Raft::TILT_MAX;
  owner->steer = 0.25f;
  owner->rider.carry = [](const Transform3D&) {};  // someone rides it: it is not stopped as unmanned
  owner->player_at = [this]() -> std::optional<Vec3> { return owner->global_position() + Vec3(0, 1, 0); };
  sail(90 * 4);
  ASSERT_GT(std::fabs(owner->speed), 3.0f) << "it sails";
  // Between two states the copy runs ahead on its estimate; it stays within what one state's gap
  // and the lead let a raft at its speed cover.
  const float allow = owner->top_speed() * (1.0f / 15.0f + Raft::NET_LEAD) + 0.15f;
  float worst = 0.0f;
  for (int i = 0; i < 90 * 6; ++i) {
    sail(1);
    worst = std::max(worst, flat_dist(copy->global_position(), seen()));
  }
  EXPECT_LT(worst, allow);
  EXPECT_NEAR(std::remainder(copy->_yaw - owner->_yaw, 6.2831853f), 0.0f, 0.1f);
  EXPECT_TRUE(copy->running);
  EXPECT_NE(copy->tilt, 0.0f);

  // Silence for three seconds: the copy vanishes, its engine falls silent, and it rests.
  step(int(Raft::NET_GONE * 90) + 2);
  EXPECT_FALSE(copy->shown());
  EXPECT_FALSE(copy->running);
  EXPECT_TRUE(copy->idle_copy());
  const Vec3 rest = copy->global_position();
  step(30);
  EXPECT_EQ(copy->global_position(), rest) << "an idle copy does nothing";
  // A later state snaps it back, exactly there.
  const Vec3 back = seen();
  copy->apply_net(state());
  EXPECT_TRUE(copy->shown());
  EXPECT_LT(flat_dist(copy->global_position(), back), 1e-4f);
}

TEST_F(RaftNet, ARigThatBoardsIsCarriedAndOneTheCopyCameToIsNot) {
  // The owner's raft lies still; the copy shows it.
  sail(12);
  ASSERT_TRUE(copy->shown());
  const float deck_up = copy->deck_box().end().y + 0.6f;
  // The rig steps aboard by its own move: it is carried while the owner sails.
  rig->teleport(copy->global_position() + Vec3(0, deck_up, 0));
  sail(3);
  ASSERT_TRUE(copy->aboard) << "boarded";
  owner->pull_starter();
  owner->tilt = Raft::TILT_MAX;
  owner->rider.carry = [](const Transform3D&) {};
  owner->player_at = [this]() -> std::optional<Vec3> { return owner->global_position() + Vec3(0, 1, 0); };
  const Vec3 from = rig->global_position();
  sail(90 * 5);
  EXPECT_TRUE(copy->aboard);
  EXPECT_GT(flat_dist(rig->global_position(), from), 8.0f) << "carried along";
  EXPECT_LT(flat_dist(rig->global_position(), copy->global_position()), 1.0f) << "still on the deck";

  // A jump of more than 6 m ends the ride at once.
  const Vec3 far = owner->global_position() + Vec3(20, 0, 0);
  owner->put_at(far, owner->_yaw);
  const Vec3 left_at = rig->global_position();
  sail(SEND_EVERY * 3);
  EXPECT_FALSE(copy->aboard);
  EXPECT_LT(flat_dist(rig->global_position(), left_at), 0.5f) << "nobody rides along a jump";

  // The copy sails slowly under a rig that stands still on a box in the sea: it picks nobody up.
  owner->running = false;
  owner->tilt = 0.0f;
  owner->speed = 0.0f;
  const Vec3 stand = seen() + owner->fwd_dir() * 6.0f;
  box(Vec3(stand.x, -0.3f, stand.z), Vec3(0.6f, 0.2f, 0.6f));
  rig->teleport(Vec3(stand.x, 0.9f, stand.z));
  step(30);
  const Vec3 still = rig->global_position();
  owner->pull_starter();
  owner->tilt = 0.3f;  // slow ahead
  bool under = false;
  for (int i = 0; i < 90 * 8; ++i) {
    sail(1);
    under = under || copy->over_deck(copy->global_transform(), rig->global_position());
  }
  EXPECT_TRUE(under) << "the copy came to the rig";
  EXPECT_FALSE(copy->_boarded);
  EXPECT_LT(flat_dist(rig->global_position(), still), 0.5f) << "the rig stayed where it stood";
}

TEST_F(RaftNet, AStateFasterThanARaftSailsIsHeldBackAndCarriesNoFaster) {
  const Vec3 p0 = SEA_AT + Vec3(0, 0.1f, 0);
  copy->apply_net(still_at(p0));
  step(6);
  const float deck_up = copy->deck_box().end().y + 0.6f;
  rig->teleport(copy->global_position() + Vec3(0, deck_up, 0));
  step(3);
  ASSERT_TRUE(copy->aboard);
  // The liar moves its raft 5.5 m a state at fifteen states a second: 82 m/s, past any raft's top
  // speed yet under the snap distance, so the rider would be dragged along.
  const Vec3 from = rig->global_position();
  int held_back = 0, states = 0;
  for (int i = 0; i < 90 * 3; ++i) {
    if (i % SEND_EVERY == 0) {
      ++states;
      if (copy->apply_net(still_at(p0 + Vec3(5.5f * float(states), 0, 0)))) ++held_back;
    }
    step();
  }
  EXPECT_GT(held_back, 0);
  const float bound = Raft::NET_TOP * (3.0f + Raft::NET_BURST + Raft::NET_LEAD);
  EXPECT_LT(flat_dist(copy->global_position(), p0), bound) << "the copy never moves faster than a raft sails";
  EXPECT_LT(flat_dist(rig->global_position(), from), bound) << "nor carries its rider faster";
  // A far jump now and then places the copy anew, without its rider.
  step(120);
  copy->apply_net(still_at(p0 + Vec3(400, 0, 0)));
  step(3);
  EXPECT_LT(flat_dist(copy->global_position(), p0 + Vec3(400, 0, 0)), 0.1f);
  EXPECT_FALSE(copy->aboard);
}

// A receiver whose frames are starved (its game time clamped to a step a frame while the owner's
// states keep coming at their rate) still follows an honest raft: the allowance grows with the
// process clock too. The same states with neither clock passing are held back.
TEST_F(RaftNet, AStarvedReceiverHoldsNoHonestRaftBack) {
  const Vec3 p0 = SEA_AT + Vec3(0, 0.1f, 0);
  double real = 100.0;
  copy->real_seconds = [&real] { return real; };
  copy->apply_net(still_at(p0));
  step(6);
  // 20 m/s at fifteen states a second, one game step between states on this side.
  struct Case {
    const char* what;
    double real_per_state;
    bool held;
  } cases[] = {{"the process clock passes", 1.0 / 15.0, false}, {"no clock passes", 0.0, true}};
  float x = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    step(200);  // the allowance whole again
    int held_back = 0;
    for (int i = 0; i < 90; ++i) {
      x += 20.0f / 15.0f;
      real += c.real_per_state;
      if (copy->apply_net(still_at(p0 + Vec3(x, 0, 0)))) ++held_back;
      step();
    }
    EXPECT_EQ(held_back > 0, c.held) << held_back << " of 90 held back";
  }
}

TEST_F(RaftNet, ARaftJustSeenMayBeMooredAnewAtOnce) {
  // The owner's start-up places its raft and then moors it: the copy follows without a word.
  const Vec3 p0 = SEA_AT + Vec3(0, 0.1f, 0);
  EXPECT_EQ(copy->apply_net(still_at(p0)), nullptr);
  step(SEND_EVERY);
  EXPECT_EQ(copy->apply_net(still_at(p0 + Vec3(25, 0, 0))), nullptr);
  step(3);
  EXPECT_LT(flat_dist(copy->global_position(), p0 + Vec3(25, 0, 0)), 0.05f);
}

TEST_F(RaftNet, AnotherPlayersRaftAtTheSameMooringIsNoGround) {
  // Every player's raft moors at the same marker: the copy of another's lies still where this one is.
  copy->apply_net(owner->net_state());
  step(12);
  ASSERT_TRUE(copy->shown());
  owner->pull_starter();
  owner->tilt = Raft::TILT_MAX;
  owner->rider.carry = [](const Transform3D&) {};
  owner->player_at = [this]() -> std::optional<Vec3> { return owner->global_position() + Vec3(0, 1, 0); };
  bool grounded = false;
  for (int i = 0; i < 90 * 3; ++i) {
    step();
    grounded = grounded || owner->_air || owner->_on_land || owner->_blocked;
  }
  EXPECT_FALSE(grounded) << "it floats off its mooring";
  EXPECT_GT(owner->speed, 2.0f);
}

TEST_F(RaftNet, TheOwnersHullTravelsToTheCopy) {
  ASSERT_NE(owner->hull, nullptr);
  ASSERT_NE(copy->hull, nullptr);
  EXPECT_TRUE(owner->hull->authority);
  EXPECT_FALSE(copy->hull->authority);
  EXPECT_EQ(copy->hull->strike(1), 0) << "a mirror never decides";
  owner->hull->strike(2);
  owner->hull->strike(4);
  owner->hull->strike(4);
  copy->hull->net_apply(owner->hull->pack());
  EXPECT_EQ(copy->hull->depth, owner->hull->depth);
  EXPECT_EQ(copy->hull->hp(), 46);
  EXPECT_TRUE(copy->hull->spots()[2].crack->visible());
  EXPECT_TRUE(copy->hull->spots()[4].hole->visible());
  EXPECT_FALSE(copy->hull->spots()[0].crack->visible());
}

}  // namespace
}  // namespace vt
