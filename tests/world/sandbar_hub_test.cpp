// The sandbars in the real main scene (offline, headless, flat mode, real physics): they stand where
// the seed puts them, solid sand under a dropped ray, their palms keyed for the room; and a walk
// out toward a bar marks it near and back marks it hidden. Every wait is counted in game steps.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/static_body_3d.h"
#include "net/replication/monke_net.h"
#include "tests/program/hub_session.h"
#include "world/islands/near/sandbars.h"
#include "world/trees/chop_tree.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct SandbarHub : HubSession {
  IslandStreamer* streamer() const { return dynamic_cast<IslandStreamer*>(main->islands); }
  void settle() {
    for (int i = 0; i < 3000 && Train::main && Train::main->busy(); ++i) steps(1);
    steps(2);
  }
};

}  // namespace

TEST_F(SandbarHub, TheBarsStandWhereTheSeedPutsThemWithKeyedPalms) {
  IslandStreamer* s = streamer();
  ASSERT_NE(s, nullptr) << "the start-up made the streamer";
  settle();
  ASSERT_TRUE(s->built()) << tail();
  const auto spots = IslandStreamer::sandbar_spots();
  ASSERT_FALSE(spots.empty());
  const auto bars = s->sandbars();
  ASSERT_EQ(bars.size(), spots.size());
  auto* net = dynamic_cast<MonkeNet*>(main->net);
  ASSERT_NE(net, nullptr);
  for (size_t i = 0; i < bars.size(); ++i) {
    SandbarEntry& b = *bars[i];
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.name, spots[i].name);
    EXPECT_EQ(b.pos, spots[i].pos);
    EXPECT_EQ(b.seed, spots[i].seed);
    ASSERT_NE(b.full, nullptr);
    EXPECT_LE(glm::length(b.full->global_position() - b.pos), 1e-3f);
    RayQuery q;
    q.from = b.pos + Vec3(0.5f, 30.0f, -0.4f);
    q.to = b.pos + Vec3(0.5f, -30.0f, -0.4f);
    RayResult hit;
    ASSERT_TRUE(PhysicsServer::get()->ray(q, hit));
    EXPECT_EQ(hit.collider, b.body) << "the first thing under the crest is the bar's sand";
    EXPECT_NEAR(hit.point.y, IslandStreamer::sand_y(b, 0.5f, -0.4f), 0.05f);
    for (size_t n = 0; n < b.palm_nodes.size(); ++n) {
      const std::string key = IslandStreamer::palm_key(b.name, int(n));
      EXPECT_EQ(net->keyed.count(key), 1u) << key << " is known to the room";
    }
  }
}

TEST_F(SandbarHub, ThePlayersDistanceMarksABarNearAndHidden) {
  IslandStreamer* s = streamer();
  ASSERT_NE(s, nullptr);
  SandbarEntry& b = *s->sandbars().at(0);
  const float reach = b.radius * IslandStreamer::SKIRT;
  const Vec3 out = safe_normalize(Vec3(b.pos.x, 0, b.pos.z), Vec3(1, 0, 0));
  p->set_physics_process(false);
  p->teleport(b.pos - out * (reach + 100.0f) + Vec3(0, 5, 0));
  steps(2);
  EXPECT_EQ(b.state, "near");
  p->teleport(b.pos + out * (reach + 400.0f) + Vec3(0, 5, 0));
  steps(2);
  EXPECT_EQ(b.state, "hidden");
}
