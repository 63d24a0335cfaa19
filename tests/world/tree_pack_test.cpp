// The tree pack from the generated OBJ trees: the analysis of every model, picking, trunk
// colliders, and merging rows into one node, at once and sliced over frames on the work train.
#include <gtest/gtest.h>

#include <set>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/shader_material.h"
#include "game/core/slice.h"
#include "game/core/train.h"
#include "world/kit/tree_pack.h"

namespace vt {
namespace {

// Checks tree models from loading through to merged, drawable nodes. Loading turns an OBJ file
// into a record of surfaces, trunk size, shade and wind weights, and the later tests take their
// expected numbers from that record. Style and position choose a model, a seed chooses its tint,
// and rows of model, transform and seed are merged into meshes by texture. The same merge is run
// at once and as a sliced job, and both must give the same vertices in the same order.
TEST(TreePack, EveryModelIsAnalysed) {
  std::set<std::string> models;
  for (const auto& s : TreePack::STYLES) models.insert(s.models.begin(), s.models.end());
  EXPECT_EQ(models.size(), 6u);
  for (const std::string& name : models) {
    SCOPED_TRACE(name);
    const TreePack::Model& m = TreePack::_load(name);
    ASSERT_TRUE(m.found);
    // rfind with position 0 matches only at the start of the name, so it serves as a prefix test.
    // The prefix decides which textures are expected and whether a model has leaves.
    const bool dead = name.rfind("Dead", 0) == 0, pine = name.rfind("Pine", 0) == 0;
    EXPECT_GT(m.height, 3.5f);
    EXPECT_LT(m.height, 10.0f);
    // The trunk is kept between 30% and 55% of the model's height, so a 6 m tree has a trunk of
    // 1.8 to 3.3 m. The small slack absorbs float rounding.
    EXPECT_GE(m.trunk_height, 0.3f * m.height - 1e-4f);
    EXPECT_LE(m.trunk_height, 0.55f * m.height + 1e-4f);
    EXPECT_GT(m.trunk_radius, 0.1f);
    EXPECT_LT(m.trunk_radius, 0.8f);
    int foliage = 0;
    float lowest = 1e9f;
    for (const auto& s : m.surfaces) {
      foliage += s.foliage;
      EXPECT_EQ(s.texture, s.foliage ? (pine ? "Pine_Leaves.png" : "Tree_Leaves.png") : (dead ? "Bark_Dead.png" : "Tree_Bark.jpg"));
      ASSERT_EQ(s.shade.size(), s.positions.size());
      ASSERT_EQ(s.uvs.size(), s.positions.size());
      for (size_t v = 0; v < s.positions.size(); ++v) {
        lowest = std::min(lowest, s.positions[v].y);
        float up = std::clamp(s.positions[v].y / m.height, 0.0f, 1.0f);
        // Leaves sway by the square of their height fraction: 0.25 halfway up and 1 at the top.
        // Bark has weight 0 at any height, so trunks stand still.
        EXPECT_NEAR(s.wind[v], s.foliage ? up * up : 0.0f, 1e-5f);
        // The bounds multiply the extremes of the separate shade factors. Leaves may run from
        // about 0.42 to 1.22, bark from about 0.47 to 1.07.
        EXPECT_GE(s.shade[v], (s.foliage ? 0.58f * 0.78f : 0.5f) * 0.93f - 1e-4f);
        EXPECT_LE(s.shade[v], (s.foliage ? 1.08f * 1.06f : 1.0f) * 1.07f + 1e-4f);
      }
    }
    EXPECT_EQ(foliage, dead ? 0 : 1) << "living trees have their leaves, dead ones stand bare";
    EXPECT_NEAR(lowest, 0.0f, 1e-3f) << "standing on y = 0";
  }
  // A model outside the pack: an empty record and one error line naming its file.
  std::vector<std::string> errors;
  set_log_sink([&errors](LogLevel l, const std::string& m) {
    if (l == LogLevel::Error) errors.push_back(m);
  });
  EXPECT_FALSE(TreePack::_load("Oak_2").found);
  // Even a model that was not found gives a full trunk of 48 corners. This call comes after the
  // failed load, and the two together may log only one error.
  EXPECT_TRUE(TreePack::trunk_faces("Oak_2", Transform3D()).size() == 48u);
  // The sink holds a reference to the local errors list, so it is removed before the next ASSERT,
  // which could leave the test early.
  set_log_sink(nullptr);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("art/trees_pack/Oak_2.obj"), std::string::npos);
}

TEST(TreePack, PickAndHue) {
  const std::tuple<const char*, Vec3, const char*> cases[] = {
      {"temperate", Vec3(0, 0, 0), "Tree_1"},   {"temperate", Vec3(0.2f, 0, 0), "Tree_9"},
      {"temperate", Vec3(0, 0, -0.2f), "Tree_9"}, {"winter", Vec3(0.2f, 0, 0), "Pine_4"},
      {"bones", Vec3(0, 0, 0.4f), "DeadTree_7"},
  };
  // The choice depends on position as well as style: in temperate, a step of 0.2 along x or -0.2
  // along z already changes Tree_1 to Tree_9.
  for (const auto& [style, at, want] : cases) EXPECT_EQ(TreePack::pick(style, at), want) << style;
  EXPECT_TRUE(TreePack::has_style("desert"));
  EXPECT_FALSE(TreePack::has_style("jungle"));
  // The tint must depend on the seed alone, so a tree rebuilt from the same row keeps its colour,
  // while neighbouring seeds still differ.
  EXPECT_EQ(TreePack::hue(42), TreePack::hue(42));
  EXPECT_NE(TreePack::hue(42), TreePack::hue(43));
  for (int64_t seed = 0; seed < 50; ++seed) {
    Color h = TreePack::hue(seed);
    EXPECT_LE(std::fabs(h.r - 1.0f), 0.07f);
    EXPECT_LE(std::fabs(h.g - 1.0f), 0.05f);
    EXPECT_LE(std::fabs(h.b - 1.0f), 0.07f);
  }
}

TEST(TreePack, TrunkCollider) {
  const TreePack::Model& m = TreePack::_load("Tree_1");
  Transform3D xf(Basis::from_scale(Vec3(2.0f)), Vec3(10, 1, 5));
  std::vector<Vec3> f = TreePack::trunk_faces("Tree_1", xf);
  ASSERT_EQ(f.size(), 48u);
  // Undoing the scale of 2 and the offset brings each corner back to model space. Every corner
  // must then lie on the bottom ring or on the top ring, which is narrowed to 0.8 of the radius. A
  // corner on the trunk's axis would fail the radius check.
  for (const Vec3& p : f) {
    Vec3 local = (p - Vec3(10, 1, 5)) / 2.0f;
    float r = std::sqrt(local.x * local.x + local.z * local.z);
    bool top = local.y > 1e-3f;
    EXPECT_NEAR(local.y, top ? m.trunk_height : 0.0f, 1e-4f);
    EXPECT_NEAR(r, top ? 0.8f * m.trunk_radius : m.trunk_radius, 1e-4f);
  }
}

ShaderValue param(const std::shared_ptr<Material>& m, const char* name) {
  auto sm = std::dynamic_pointer_cast<ShaderMaterial>(m);
  // A null material, or one that is not a shader material, gives a default value instead of a null
  // dereference.
  return sm ? sm->get_param(name) : ShaderValue();
}

TEST(TreePack, MergesRowsAndSplitsBigSurfaces) {
  EXPECT_TRUE(TreePack::build_now({}, "winter").empty());
  // Winter pines: frost 0.45 on the needles, 0.4 of it on the bark.
  auto winter = TreePack::build_now({{"Pine_3", Transform3D(), 1}, {"Pine_4", Transform3D(Vec3(4, 0, 0)), 2}}, "winter");
  ASSERT_EQ(winter.size(), 1u);
  EXPECT_EQ(winter[0]->name(), "PackTrees");
  EXPECT_EQ(winter[0]->layer_mask(), 1u | 16u);
  EXPECT_EQ(winter[0]->cast_shadow(), ShadowCasting::OFF);
  auto mesh = winter[0]->mesh();
  // Two different pine models still make just two surfaces, because they share one needle texture
  // and one bark texture.
  ASSERT_EQ(mesh->surface_count(), 2);
  // The warm-up made the very materials the build uses.
  TreePack::warm();
  const TreePack::Style* w = TreePack::style("winter");
  for (int s = 0; s < 2; ++s) {
    bool leaves = mesh->surface_name(s).find("Leaves") != std::string::npos;
    EXPECT_NEAR(std::get<float>(param(mesh->surface_material(s), "frost")), leaves ? 0.45f : 0.18f, 1e-6f);
    // This compares pointers, not settings: asking again with the same texture, tint and frost
    // must return the shared material already on the mesh.
    EXPECT_EQ(mesh->surface_material(s), TreePack::material(leaves ? "Pine_Leaves.png" : "Tree_Bark.jpg", leaves,
                                                            leaves ? w->leaf : w->bark, leaves ? 0.45f : 0.18f));
  }
  EXPECT_FLOAT_EQ(std::get<float>(param(TreePack::material("Pine_Leaves.png", true, w->leaf, 0.45f), "sway")), TreePack::SWAY);
  // Enough broadleaf trees to pass the limit: the leaves split into parts, none over the limit, and
  // every part holds whole model surfaces.
  const TreePack::Model& m = TreePack::_load("Tree_1");
  size_t leaf_verts = 0, bark_verts = 0;
  // The conditional picks which variable is assigned. A later surface of the same kind would
  // overwrite the earlier one, so the sums below rely on one leaf and one bark surface.
  for (const auto& s : m.surfaces) (s.foliage ? leaf_verts : bark_verts) = s.positions.size();
  // Two trees more than fit in one part. If the limit held 10 whole crowns, n would be 12, and the
  // leaves would split into 10 and 2.
  const int n = int(TreePack::SPLIT_VERTS / leaf_verts) + 2;
  std::vector<TreePack::Row> rows;
  for (int i = 0; i < n; ++i) rows.push_back({"Tree_1", Transform3D(Vec3(float(i) * 6.0f, 0, 0)), i});
  auto forest = TreePack::build_now(rows, "temperate");
  ASSERT_EQ(forest.size(), 1u);
  mesh = forest[0]->mesh();
  std::vector<size_t> leaf_parts;
  size_t verts = 0;
  for (int s = 0; s < mesh->surface_count(); ++s) {
    size_t v = mesh->surface_arrays(s).positions.size();
    verts += v;
    EXPECT_LE(v, TreePack::SPLIT_VERTS);
    if (mesh->surface_name(s).find("Leaves") != std::string::npos) {
      leaf_parts.push_back(v);
      // A remainder would mean that one tree's crown had been cut between two parts.
      EXPECT_EQ(v % leaf_verts, 0u);
    }
  }
  ASSERT_EQ(leaf_parts.size(), 2u);
  EXPECT_EQ(leaf_parts[0] / leaf_verts, TreePack::SPLIT_VERTS / leaf_verts) << "the first part is filled up to the limit";
  EXPECT_EQ(verts, size_t(n) * (leaf_verts + bark_verts));
  // Each tree's colours: its hue times the vertex's shade, and the wind weight in alpha.
  const Color c = mesh->surface_arrays(0).colors[0];
  // Dividing red by green cancels the vertex's unknown shade and leaves the ratio of the tint. Row
  // 0 has seed 0, hence hue(0).
  EXPECT_NEAR(c.r / c.g, TreePack::hue(0).r / TreePack::hue(0).g, 1e-4f);
}

// With a slice the merge runs on the work train over several frames and assembles off the main
// thread; the result matches the one made at once.
TEST(TreePack, SlicedBuildOnTheWorkTrain) {
  SceneTree tree;
  Train* train = Train::install(tree);
  train->loading = false;
  std::vector<TreePack::Row> rows;
  for (int i = 0; i < 40; ++i) rows.push_back({TreePack::pick("temperate", Vec3(float(i), 0, 0)), Transform3D(Vec3(float(i) * 5, 0, 0)), i});
  std::vector<std::unique_ptr<MeshInstance3D>> out;
  // The coroutine uses rows and out by reference, so both must stay alive until the slice is done.
  SlicePtr sl = Slice::run([&](Slice* s) -> Task { co_await TreePack::build(rows, "temperate", s, &out); }, std::nullopt, 0.0,
                           "trees");
  ASSERT_TRUE(sl);
  // The frame limit turns a job that never finishes into a failed check instead of an endless
  // loop.
  int frames = 0;
  while (!sl->done && frames < 5000) tree.step(1.0 / 60.0), ++frames;
  ASSERT_TRUE(sl->done);
  ASSERT_EQ(out.size(), 1u);
  auto now = TreePack::build_now(rows, "temperate");
  ASSERT_EQ(now.size(), 1u);
  // The surface counts are compared first, because the loop below indexes both meshes. Positions
  // are then compared exactly, so slicing may not change the order in which rows are merged.
  ASSERT_EQ(out[0]->mesh()->surface_count(), now[0]->mesh()->surface_count());
  for (int s = 0; s < now[0]->mesh()->surface_count(); ++s)
    EXPECT_EQ(out[0]->mesh()->surface_arrays(s).positions, now[0]->mesh()->surface_arrays(s).positions);
  EXPECT_TRUE(sl->by_stage.count("kit trees verts") || sl->stage == "kit trees add");
}

}  // namespace
}  // namespace vt
