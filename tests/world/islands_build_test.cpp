// The island node's build pipeline without the main scene: the worker part makes no node, the far
// proxy stands alone at every distance until the island is built whole, and the near switch's
// distances and hysteresis.
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/args.h"
#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/perf_ab.h"
#include "world/islands/island_build.h"
#include "world/lod/island_lod.h"

namespace vt {
namespace {

class IslandBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    Args::set({});
    PerfAB::reset();
    IslandLod::reset();
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
  }
  void TearDown() override {
    Args::set({});
    PerfAB::reset();
    IslandLod::reset();
  }
  static IslandSpec spec_of(const std::string& id) {
    for (const IslandSpec& s : Kingdoms::specs())
      if (s["id"] == id) return s;
    return Json::object();
  }
  // Runs a task to its end without a slice (straight through).
  static void run(Task t) { EXPECT_TRUE(t.done()); }
  SceneTree tree;
};

TEST_F(IslandBuild, TheWorkerPartMakesNoNode) {
  auto k = std::make_unique<KingdomIsland>();
  k->begin_far(spec_of("port_plantain"));
  const size_t before = k->child_count();
  std::thread worker([&] { k->far_thread(); });
  worker.join();
  EXPECT_EQ(k->child_count(), before) << "the worker added nodes to the island";
  EXPECT_EQ(k->town()->parent(), nullptr);
  EXPECT_EQ(k->full()->parent(), nullptr);
  EXPECT_GT(k->reach, 30.0);
  EXPECT_EQ(k->rows.nx % 2, 1);
  EXPECT_EQ(k->rows.hs.size(), size_t(k->rows.nx) * size_t(k->rows.nz));
}

TEST_F(IslandBuild, TheProxyStandsAloneUntilTheIslandIsWhole) {
  auto made = std::make_unique<KingdomIsland>();
  KingdomIsland* k = made.get();
  k->begin_far(spec_of("mill_meadow"));
  k->far_thread();
  run(k->finish_far(nullptr));
  ASSERT_NE(k->proxy, nullptr);
  EXPECT_EQ(k->proxy->name(), "Proxy");
  EXPECT_FLOAT_EQ(k->proxy->visibility_range_end(), KingdomIsland::LOD_VIEW);
  EXPECT_LE(int(k->stats["proxy_verts"]), KingdomIsland::PROXY_AIM) << "about the proxy's aim";
  tree.root()->add_child(std::move(made));
  EXPECT_EQ(k->proxy->visibility_range_begin(), 0.0f) << "shown at every distance while building";
  run(k->build_people(nullptr));
  run(k->build_full(nullptr));
  EXPECT_TRUE(k->built);
  EXPECT_FLOAT_EQ(k->proxy->visibility_range_begin(), IslandLod::dist());
  ASSERT_NE(k->ground_mesh(), nullptr);
  EXPECT_EQ(k->ground_mesh()->visibility_parent(), k->proxy);
  EXPECT_EQ(k->town()->parent(), k);
}

TEST_F(IslandBuild, NearSwitchKeepsItsHysteresisAndIceReachesFarther) {
  KingdomIsland k;
  k.begin_far(spec_of("mill_meadow"));
  struct Step {
    double d;
    const char* state;
  } walk[] = {{300, "far"}, {199, "near"}, {280, "near"}, {281, "hidden"}, {200, "hidden"}, {150, "near"}};
  for (const Step& s : walk) {
    k.switch_near(s.d);
    EXPECT_EQ(k.state, s.state) << s.d;
  }
  // The same island with an ice sheet of 100 m switches 60 m farther out.
  KingdomIsland plain, icy;
  IslandSpec a = spec_of("mill_meadow"), b = a;
  b["ice"] = 100.0;
  plain.begin_far(a);
  icy.begin_far(b);
  const Vec3 p = plain.global_position() + Vec3(500, 0, 0);
  EXPECT_NEAR(plain.near_distance(p) - icy.near_distance(p), 60.0, 1e-6);
  // With the "near" switch off every island is near.
  Args::set({"--ab-off=near"});
  PerfAB::reset();
  EXPECT_EQ(plain.near_distance(p), -1.0);
}

}  // namespace
}  // namespace vt
