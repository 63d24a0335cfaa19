// The sea ramps: their plan along the five lanes, the trigger zone's bounds, the per-ramp cooldown,
// a raft coming at a ramp the wrong way (asked, refused), and a raft that runs up one in the real
// physics world and flies, faster than its top speed; the clusters bob even where the swell is
// masked away, and only those near the camera are posed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/multimesh.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "world/raft/raft.h"
#include "world/raft/sea_ramps.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

TEST(SeaRampsPlan, FifteenRampsInFiveClustersOnTheLanes) {
  std::vector<SeaRamps::Cluster> clusters;
  const auto ramps = SeaRamps::plan(&clusters);
  ASSERT_EQ(ramps.size(), 15u);
  ASSERT_EQ(clusters.size(), 5u);
  const Vec2 centres[5] = {Vec2(-336, -297.6f), Vec2(-336, 264), Vec2(264, -376), Vec2(393.6f, 211.2f), Vec2(112, 624)};
  for (int c = 0; c < 5; ++c) {
    EXPECT_NEAR(clusters[size_t(c)].centre.x, centres[c].x, 1e-3f) << c;
    EXPECT_NEAR(clusters[size_t(c)].centre.z, centres[c].y, 1e-3f) << c;
    const Vec3 lane = glm::normalize(clusters[size_t(c)].centre);
    for (int j = 0; j < 3; ++j) {
      const auto& r = ramps[size_t(clusters[size_t(c)].ramps[size_t(j)])];
      EXPECT_EQ(r.cluster, c);
      EXPECT_EQ(r.i, j);
      EXPECT_FLOAT_EQ(r.phase, 1.7f * float(c * 3 + j));
      EXPECT_NEAR(glm::length(r.dir), 1.0f, 1e-5f);
      // The third faces back towards the hub; the first two outward.
      EXPECT_EQ(glm::dot(r.dir, lane) > 0.0f, j != 2) << c << "/" << j;
      // The yaw turns the ramp's +x onto its direction.
      const Vec3 x = Basis::from_axis_angle(Vec3(0, 1, 0), r.yaw).xform(Vec3(1, 0, 0));
      EXPECT_NEAR(glm::distance(x, r.dir), 0.0f, 1e-5f);
      EXPECT_FLOAT_EQ(r.pos.y, 0.0f);
    }
  }
}

TEST(SeaRampsPlan, TheTriggerZone) {
  SeaRamps::Ramp r;
  r.dir = Vec3(1, 0, 0);
  struct Case {
    Vec3 rel;
    bool in;
    const char* what;
  };
  const Case cases[] = {
      {Vec3(-2.85f, 0, 0), true, "0.6 m before the low end"},
      {Vec3(-2.95f, 0, 0), false, "further before it"},
      {Vec3(0.15f, 0, 0), true, "just short of 0.2 m past the middle"},
      {Vec3(0.25f, 0, 0), false, "past that"},
      {Vec3(-1.0f, 0, 1.65f), true, "1.7 m to the side is the edge"},
      {Vec3(-1.0f, 0, -1.75f), false, "beyond it on the other side"},
      {Vec3(-1.0f, 5.0f, 0), true, "height does not count"},
  };
  for (const Case& c : cases) EXPECT_EQ(SeaRamps::in_zone(r, c.rel), c.in) << c.what;
  r.dir = Vec3(0, 0, -1);
  EXPECT_TRUE(SeaRamps::in_zone(r, Vec3(0, 0, 2.0f))) << "turned with the ramp";
  EXPECT_FALSE(SeaRamps::in_zone(r, Vec3(2.0f, 0, 0)));
}

class RampSea : public ::testing::Test {
 protected:
  void SetUp() override {
    Sea::reset();
    tree = std::make_unique<SceneTree>();
    physics = std::make_unique<PhysicsServer>(tree.get());
    ramps = tree->root()->add_child(std::make_unique<SeaRamps>());
  }
  void TearDown() override {
    tree.reset();
    physics.reset();
    Sea::reset();
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) tree->step(DT);
  }
  // A running raft at full throttle, d metres before a ramp's centre along `heading_dir`.
  Raft* raft_before(const SeaRamps::Ramp& r, const Vec3& heading_dir, float d) {
    auto* b = tree->root()->add_child(std::make_unique<Raft>());
    const Vec3 at = r.pos - heading_dir * d;
    b->setup(at, std::atan2(-heading_dir.z, heading_dir.x));
    b->running = true;
    b->tilt = Raft::TILT_MAX;
    ramps->raft = ObjectRef<Raft>(b);
    return b;
  }
  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<PhysicsServer> physics;
  SeaRamps* ramps = nullptr;
};

TEST_F(RampSea, BuiltAtOnceWithoutATrain) {
  ASSERT_TRUE(ramps->built);
  for (int c = 0; c < 5; ++c) {
    auto* mmi = dynamic_cast<MultiMeshInstance3D*>(ramps->find_child("RampCluster" + std::to_string(c), false));
    ASSERT_TRUE(mmi) << c;
    EXPECT_EQ(mmi->multimesh()->instance_count(), 3);
    EXPECT_EQ(mmi->multimesh()->mesh(), ramps->clusters[0].mmi->multimesh()->mesh()) << "one shared mesh";
    EXPECT_FLOAT_EQ(mmi->visibility_range_end(), SeaRamps::FADE_END);
  }
  ASSERT_TRUE(ramps->skid_spray() && ramps->kick_splash());
  EXPECT_FALSE(ramps->skid_spray()->emitting);
}

TEST_F(RampSea, ARaftRunsUpARampAndFlies) {
  const SeaRamps::Ramp r = ramps->ramps[0];
  Raft* b = raft_before(r, r.dir, 40.0f);
  steps(60 * 6);  // up to speed
  ASSERT_GT(b->speed, 2.0f);
  float top_before = 0.0f, highest = -1e9f, fastest = 0.0f;
  bool flew = false;
  for (int i = 0; i < 60 * 20 && !flew; ++i) {
    top_before = b->top_speed();
    tree->step(DT);
    if (b->_air && b->_ramp_on) flew = true;
  }
  ASSERT_TRUE(flew) << "kicked into the air at the ramp";
  EXPECT_EQ(ramps->ramps[0].cd, SeaRamps::COOLDOWN) << "the ramp cools down after a kick";
  EXPECT_GT(b->speed, top_before * 1.5f) << "up to 1.8 times faster";
  EXPECT_TRUE(ramps->kick_splash()->emitting) << "the kick splashes";
  const float y0 = b->global_position().y;
  for (int i = 0; i < 60 * 3; ++i) {
    tree->step(DT);
    highest = std::max(highest, b->global_position().y);
    fastest = std::max(fastest, ramps->skid_spray()->emitting ? 1.0f : fastest);
  }
  EXPECT_GT(highest, y0 + 0.3f) << "it flies";
  EXPECT_FALSE(b->_air) << "and lands on the water";
  EXPECT_EQ(fastest, 1.0f) << "spraying behind as it skids";
  // Within the cooldown a raft still in the zone is not asked again.
  const int asked = ramps->asks;
  b->put_at(r.pos - r.dir * 1.0f, r.yaw);
  ramps->ramps[0].cd = SeaRamps::COOLDOWN;
  tree->step(DT);
  EXPECT_EQ(ramps->asks, asked);
}

TEST_F(RampSea, TheWrongWayIsAskedAndRefused) {
  const SeaRamps::Ramp r = ramps->ramps[0];
  // From the high end, against its direction.
  Raft* b = raft_before(r, -r.dir, 30.0f);
  steps(60 * 5);
  ASSERT_GT(b->speed, 2.0f);
  for (int i = 0; i < 60 * 10 && ramps->asks == 0; ++i) tree->step(DT);
  EXPECT_GT(ramps->asks, 0) << "asked in the zone";
  EXPECT_FALSE(b->_ramp_on) << "refused: it faces the wrong way";
  EXPECT_EQ(ramps->ramps[0].cd, 0.0f);
}

TEST_F(RampSea, RampsBobWhereTheSwellIsMaskedAndOnlyNearOnesArePosed) {
  const SeaRamps::Ramp& r = ramps->ramps[0];
  const Vec3 c = ramps->clusters[0].centre;
  // The 5 cm bob and the wobble do not depend on the sea.
  const Transform3D a = SeaRamps::ramp_pose(r, c, 0.0), b = SeaRamps::ramp_pose(r, c, 1.4);
  const float sea_a = Sea::wave(r.pos.x, r.pos.z, 0.0), sea_b = Sea::wave(r.pos.x, r.pos.z, 1.4);
  EXPECT_NE(a.origin.y - sea_a, b.origin.y - sea_b);
  EXPECT_NEAR(a.origin.y - sea_a, 0.05f * std::sin(r.phase) - 0.04f, 1e-5f);
  EXPECT_NE(a.basis, b.basis);
  // No camera: distances from the world's origin, from which every cluster lies beyond 260 m.
  EXPECT_EQ(ramps->pose_near(Vec3(0.0f), 2.0), 0);
  EXPECT_EQ(ramps->pose_near(c + Vec3(100, 0, 0), 2.0), 1);
  EXPECT_EQ(ramps->clusters[0].mmi->multimesh()->instance_transform(0).origin.y, SeaRamps::ramp_pose(r, c, 2.0).origin.y);
}

}  // namespace
}  // namespace vt
