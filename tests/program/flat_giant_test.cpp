// The giant monke at the desk, in the real main scene offline and headless with the real rig in
// flat mode on the generated hub: once summoned and risen, a grip key closes the hand on its fur and
// the grip holds the player while the giant sways; a player set on its head stays on it, carried,
// never sinking in. Every wait is counted in physics frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/atomic_file.h"
#include "engine/physics/static_body_3d.h"
#include "startup/steps.h"
#include "player/hand_grip.h"
#include "tests/program/hub_session.h"
#include "world/giant/giant_monke.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct FlatGiant : HubSession {
  GiantMonke* g = nullptr;

  void before_scene() override {
    const std::string list = dir + "/creators.json";
    ASSERT_TRUE(AtomicFile::write(list, R"({"uids": ["creator-account-0001"]})"));
    GiantMonke::creators_path = list;
    GiantMonke::forget_creators();
  }
  void SetUp() override {
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 600 && !(g = giant_of(*main)); ++i) steps(1);
    ASSERT_NE(g, nullptr);
    GiantMonke::my_uid = [] { return std::string("creator-account-0001"); };
    ASSERT_TRUE(GiantMonke::request(true));
    for (int i = 0; i < 400 && !g->solid; ++i) steps(1);
    ASSERT_TRUE(g->solid);
  }
  void TearDown() override {
    GiantMonke::my_uid = nullptr;
    GiantMonke::creators_path.clear();
    GiantMonke::forget_creators();
    HubSession::TearDown();
  }
  float from_axis(int cap, const Vec3& at) const {
    const giant::RideCapsule& c = g->capsules()[size_t(cap)];
    return glm::length(giant::nearest_on_segment(c.a, c.b, at) - at) - c.radius;
  }
};

}  // namespace

TEST_F(FlatGiant, AGripKeyHoldsOnToItsFurWhileItSways) {
  constexpr int FOREARM = 7;  // the right forearm
  const giant::RideCapsule c = g->capsules()[FOREARM];
  const Vec3 mid = (c.a + c.b) * 0.5f;
  // Beside the forearm, an arm's length from its fur, the view on it.
  const Vec3 out = glm::normalize(Vec3(mid.x - GiantMonke::SPOT.x, 0.0f, mid.z - GiantMonke::SPOT.z));
  const Vec3 head = mid + out * (c.radius + 0.45f);
  p->set_physics_process(true);
  p->teleport(head);
  const Vec3 d = mid - head;
  p->look_yaw = std::atan2(-d.x, -d.z);
  p->look_pitch = 0.0f;
  hub_key(Key::F, true);
  bool held = false;
  for (int i = 0; i < 90 && !held; ++i) {
    steps(1);
    held = p->grip_node->active();
  }
  ASSERT_TRUE(held) << "from the fur " << from_axis(FOREARM, p->global_position());
  const auto& bodies = g->bodies();
  CollisionObject3D* grabbed = p->grip_node->held_body(0);
  ASSERT_NE(grabbed, nullptr);
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), grabbed), bodies.end());
  // Held for ten seconds of sway: the hand stays on the fur and the player with it.
  float worst = 0.0f;
  for (int i = 0; i < 600; ++i) {
    steps(1);
    ASSERT_TRUE(p->grip_node->active()) << i;
    worst = std::max(worst, std::fabs(from_axis(FOREARM, p->loco.hand_pos[0])));
  }
  EXPECT_LT(worst, 0.2f);
  hub_key(Key::F, false);
  steps(2);
  EXPECT_FALSE(p->grip_node->active());
}

TEST_F(FlatGiant, APlayerOnItsHeadRidesItAndNeverSinksIn) {
  constexpr int HEAD = 2;
  const giant::RideCapsule c = g->capsules()[HEAD];
  const Vec3 top = (c.a.y > c.b.y ? c.a : c.b) + Vec3(0.0f, c.radius + 0.52f, 0.0f);
  p->set_physics_process(true);
  p->teleport(top);
  float low = 1e9f, high = -1e9f;
  for (int i = 0; i < 600; ++i) {
    steps(1);
    const float gap = from_axis(HEAD, p->global_position() - Vec3(0.0f, 0.5f, 0.0f));
    low = std::min(low, gap);
    high = std::max(high, gap);
  }
  EXPECT_GT(low, -0.1f) << "sank into the head";
  EXPECT_LT(high, 0.4f) << "fell off the head";
}
