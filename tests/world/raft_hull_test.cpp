// The raft's hull damage on the generated raft in the real world: strikes that crack, hole and swamp
// it, what that does to the raft's speed and sink, knocks by a hand moving in game steps that nail a
// plank over a spot, the packed state and a mirror's view of it, and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 90.0;

struct Hull : ::testing::Test {
  SceneTree tree;
  PhysicsServer physics{&tree};
  Raft* raft = nullptr;
  HullDamage* hull = nullptr;
  Vec3 hand[2] = {Vec3(1e3f), Vec3(1e3f)};
  void SetUp() override {
    Sea::reset();
    tree.set_physics_ticks_per_second(90);
    raft = make(false);
    hull = raft->hull;
  }
  void TearDown() override { Sea::reset(); }
  Raft* make(bool remote) {
    auto r = std::make_unique<Raft>(remote ? "Copy" : "Raft");
    r->remote = remote;
    Raft* raw = tree.root()->add_child(std::move(r));
    raw->player_at = [raw]() -> std::optional<Vec3> { return raw->global_position() + Vec3(0, 1.5f, 0); };
    raw->hands.grip_at = [this](int i) { return hand[i]; };
    raw->setup(Vec3(-400, 0, -380), 0.4f);
    return raw;
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  // One knock of the right hand on spot i: the hand comes in slowly from half a metre out, then
  // makes one step at the given speed to 5 cm off the spot, and draws back slowly.
  void knock_at(int i, float speed) {
    const Vec3 at = hull->spot_world(i), out = hull->spot_out(i);
    const float d = 0.05f + speed * float(DT);
    for (float x = 0.5f; x > d; x -= 0.4f * float(DT)) {
      hand[1] = at + out * x;
      step();
    }
    hand[1] = at + out * d;
    step();
    hand[1] = at + out * 0.05f;
    step();
  }
  bool leaking(int i) const { return hull->spots()[size_t(i)].leak->emitting; }
  Vec3 splash_at() const { return dynamic_cast<Node3D*>(hull->find_child("Splash", false))->global_position(); }
};

TEST_F(Hull, StrikesCrackHoleAndSwampIt) {
  ASSERT_TRUE(hull->built());
  EXPECT_EQ(hull->name(), "Hull");
  EXPECT_TRUE(hull->authority);
  // The six spots: three each side, aft to fore, facing out.
  for (int i = 0; i < HullDamage::SPOTS; ++i) {
    const Vec3 l = raft->global_transform().affine_inverse().xform(hull->spot_world(i));
    EXPECT_EQ(l.z > 0.0f, i < 3) << i;
    const Vec3 out = raft->global_transform().basis.inverse().xform(hull->spot_out(i));
    EXPECT_GT(out.z * (i < 3 ? 1.0f : -1.0f), 0.99f) << i;
    if (i % 3) {
      EXPECT_GT(l.x, raft->global_transform().affine_inverse().xform(hull->spot_world(i - 1)).x) << i;
    }
  }
  struct Case {
    const char* what;
    std::vector<int> strikes;
    int hp, state;
    float speed;
    std::vector<int> cracks, holes, leaks;
  };
  const std::vector<Case> cases = {
      {"one strike cracks", {4}, 82, 1, 1.0f, {4}, {}, {}},
      {"two on spot 0 hole it", {0, 0}, 64, 1, 1.0f, {0}, {0}, {0}},
      {"a third on spot 0 deepens spot 1", {0, 0, 0}, 46, 2, HullDamage::SLOW_HOLED, {0, 1}, {0}, {0, 1}},
      {"three on different spots hole the hull", {0, 2, 5}, 46, 2, HullDamage::SLOW_HOLED, {0, 2, 5}, {}, {0, 2, 5}},
      {"six levels swamp it", {0, 0, 1, 1, 2, 2}, 0, 3, HullDamage::SLOW_SWAMPED, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    hull->reset();
    for (int s : c.strikes) EXPECT_GT(hull->strike(s), 0) << c.what;
    EXPECT_EQ(hull->hp(), c.hp) << c.what;
    EXPECT_EQ(hull->state(), c.state) << c.what;
    EXPECT_FLOAT_EQ(hull->speed_mult(), c.speed) << c.what;
    const float u = 1.0f - float(c.hp) / 100.0f;
    EXPECT_NEAR(hull->sink(), 0.22f * u * u, 1e-6f) << c.what;
    EXPECT_FLOAT_EQ(raft->top_speed(), Raft::MAX_SPEED * c.speed) << c.what << ": the raft slows";
    EXPECT_FLOAT_EQ(raft->hull_sink, hull->sink()) << c.what << ": and sits lower";
    for (int i = 0; i < HullDamage::SPOTS; ++i) {
      auto has = [&](const std::vector<int>& v) { return std::find(v.begin(), v.end(), i) != v.end(); };
      EXPECT_EQ(hull->spots()[size_t(i)].crack->visible(), has(c.cracks)) << c.what << " spot " << i;
      EXPECT_EQ(hull->spots()[size_t(i)].hole->visible(), has(c.holes)) << c.what << " spot " << i;
      EXPECT_EQ(leaking(i), has(c.leaks)) << c.what << " spot " << i;
    }
  }
  // The third strike's effect stays where it struck.
  hull->reset();
  hull->strike(0);
  hull->strike(0);
  hull->strike(0);
  EXPECT_LT(glm::distance(splash_at(), hull->spot_world(0) - Vec3(0, 0.25f, 0)), 1e-4f);
  // Every spot a hole: no more damage, still an effect.
  for (int i = 0; i < HullDamage::SPOTS; ++i) hull->depth[size_t(i)] = 2;
  EXPECT_EQ(hull->strike(3), 0);
  EXPECT_EQ(hull->hp(), 0);
  // Refusals.
  hull->reset();
  EXPECT_EQ(hull->strike(-1), 0);
  EXPECT_EQ(hull->strike(6), 0);
  EXPECT_FALSE(hull->knock(7));
  EXPECT_FALSE(hull->knock(2)) << "an undamaged spot takes no knock";
  EXPECT_EQ(hull->hp(), 100);
}

TEST_F(Hull, AttackersGoForTheNearestIntactSpotThenCracksAndHolesLast) {
  // A little chance picks among spots at much the same distance; damage always weighs more.
  const Vec3 beside = hull->spot_world(4) + hull->spot_out(4) * 0.3f;
  int nearest = 0;
  for (int k = 0; k < 60; ++k) nearest += hull->target_spot(beside) == 4;
  EXPECT_GT(nearest, 20) << "mostly the nearest spot";
  hull->strike(4);
  for (int k = 0; k < 60; ++k) ASSERT_NE(hull->target_spot(beside), 4) << "an intact spot before a crack";
  for (int i = 0; i < HullDamage::SPOTS; ++i) hull->depth[size_t(i)] = i == 1 ? 1 : 2;
  for (int k = 0; k < 60; ++k) ASSERT_EQ(hull->target_spot(beside), 1) << "a crack before a hole";
}

TEST_F(Hull, ThreeFastKnocksNailAPlankOverIt) {
  int patched = -1, pid = -1;
  hull->patched.connect([&](int s, int p) { patched = s, pid = p; });
  HullDamage::local_id = 7;
  hull->strike(1);
  hull->strike(1);
  ASSERT_EQ(hull->depth[1], 2);
  step(30);
  // A hand at 1.0 m/s is no knock.
  knock_at(1, 1.0f);
  EXPECT_EQ(hull->knocks[1], 0);
  // Two fast knocks: counted, the plank hangs loose and closes in.
  knock_at(1, 2.0f);
  EXPECT_EQ(hull->knocks[1], 1);
  const float loose = hull->spots()[1].plank->position().z;
  hand[1] += hull->spot_out(1) * float(2.0 * DT);  // fast again within the hand's 0.2 s: ignored
  step();
  EXPECT_EQ(hull->knocks[1], 1);
  step(int(HullDamage::KNOCK_CD / DT) + 1);
  knock_at(1, 2.0f);
  EXPECT_EQ(hull->knocks[1], 2);
  EXPECT_TRUE(hull->spots()[1].plank->visible());
  EXPECT_LT(hull->spots()[1].plank->position().z, loose);
  EXPECT_EQ(hull->depth[1], 2) << "two knocks leave it damaged";
  step(int(HullDamage::KNOCK_CD / DT) + 1);
  knock_at(1, 2.0f);
  EXPECT_EQ(hull->depth[1], 0);
  EXPECT_EQ(hull->patched_on[1], 1);
  EXPECT_EQ(hull->hp(), 100);
  EXPECT_EQ(patched, 1);
  EXPECT_EQ(pid, 7);
  EXPECT_FALSE(hull->spots()[1].hole->visible());
  EXPECT_TRUE(hull->spots()[1].plank->visible()) << "the patch shows";
  HullDamage::local_id = 1;
}

TEST_F(Hull, ThePackAndAMirror) {
  hull->strike(1);
  hull->strike(1);
  hull->strike(3);
  EXPECT_EQ(hull->pack(), 72);
  hull->strike(0);
  for (int k = 0; k < 3; ++k) hull->knock(0);
  EXPECT_EQ(hull->pack(), 72 | (1 << 12));

  Raft* copy = make(true);
  HullDamage* mirror = copy->hull;
  EXPECT_FALSE(mirror->authority);
  // Two spots holed at once: one hit effect, at the higher-numbered spot.
  mirror->net_apply((2 << 2) | (2 << 8));
  EXPECT_EQ(mirror->hp(), 100 - 4 * 18);
  EXPECT_LT(glm::distance(dynamic_cast<Node3D*>(mirror->find_child("Splash", false))->global_position(),
                          mirror->spot_world(4) - Vec3(0, 0.25f, 0)),
            1e-4f);
  // A depth of 3 is taken as 2; bits beyond 18 are masked.
  mirror->net_apply((int64_t(1) << 30) | 3);
  EXPECT_EQ(mirror->depth[0], 2);
  EXPECT_EQ(mirror->depth[2], 0);
  // A knock on the mirror plays and says so, and changes nothing.
  int said = -1;
  mirror->knocked.connect([&](int s) { said = s; });
  EXPECT_FALSE(mirror->knock(0));
  EXPECT_EQ(said, 0);
  EXPECT_EQ(mirror->depth[0], 2);
  EXPECT_EQ(mirror->knocks[0], 0);
  EXPECT_EQ(mirror->strike(1), 0) << "a mirror never decides";
}

}  // namespace
}  // namespace vt
