// The island node's build pipeline without the main scene: the worker part makes no node, the far
// proxy stands alone at every distance until the island is built whole, and the near switch's
// distances and hysteresis.
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/args.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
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

// The worker makes the blended ground's bands and the skirt; the build only turns them into meshes:
// every band a mesh drawn in the biome's blend, the skirt under it down to the foot, and the skirt's
// strips in the proxy within its room.
TEST_F(IslandBuild, TheGroundIsBlendedAndSkirtedFromTheWorkersRows) {
  for (const char* id : {"port_plantain", "mill_meadow"}) {
    auto made = std::make_unique<KingdomIsland>();
    KingdomIsland* k = made.get();
    k->begin_far(spec_of(id));
    k->far_thread();
    size_t bands = 0, skirt_verts = k->skirt.arrays.positions.size();
    for (const MeshArrays& b : k->bands) bands += b.indices.empty() ? 0 : 1;
    ASSERT_GT(bands, 0u) << id;
    ASSERT_GT(skirt_verts, 0u) << id << ": no skirt around the island";
    ASSERT_FALSE(k->skirt.loops.empty()) << id;
    run(k->finish_far(nullptr));
    const int base = int(k->stats["proxy_base_verts"]);
    EXPECT_GT(base, 0) << id << ": the proxy has no skirt strips";
    EXPECT_LE(base, 120) << id;
    EXPECT_LE(int(k->stats["proxy_verts"]), KingdomIsland::PROXY_AIM) << id;
    tree.root()->add_child(std::move(made));
    run(k->build_people(nullptr));
    run(k->build_full(nullptr));
    ASSERT_EQ(k->ground_chunks().size(), bands) << id;
    for (MeshInstance3D* g : k->ground_chunks()) {
      auto* m = dynamic_cast<ShaderMaterial*>(g->mesh()->surface_material(0).get());
      ASSERT_NE(m, nullptr) << id << ": " << g->name() << " is not drawn in the ground blend";
      EXPECT_EQ(m->name, "island_ground");
      EXPECT_EQ(g->visibility_parent(), k->proxy);
    }
    ASSERT_NE(k->sea_base(), nullptr) << id;
    EXPECT_EQ(k->sea_base()->name(), "SeaBase");
    EXPECT_EQ(k->sea_base()->visibility_parent(), k->proxy);
    EXPECT_EQ(k->sea_base()->mesh()->surface_material(0), k->ground_mesh()->mesh()->surface_material(0));
    EXPECT_NEAR(k->sea_base()->mesh()->aabb().position.y, float(IslandSkirt::FOOT), 1.0f) << id << ": the skirt stops short";
    EXPECT_TRUE(k->bands.empty()) << "the rows are let go once drawn";
  }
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
