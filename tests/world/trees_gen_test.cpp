// The tree and palm generators, the data table, the far groups, collision and the palm batch, on
// the real renderer data, physics shapes and work train (headless), with the shipped table and
// with tables written into a temporary resource folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "game/core/train.h"
#include "world/trees/palm_gen.h"
#include "world/trees/tree_gen.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// A resource folder of its own that holds only data/trees.json (or nothing), searched first.
class TableDir {
 public:
  // A null text leaves the data folder empty. The process id and the counter keep folders apart
  // between test processes and between instances within one process.
  explicit TableDir(const char* text) {
    dir = fs::temp_directory_path() / ("vt_trees_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir / "data");
    if (text) std::ofstream(dir / "data" / "trees.json") << text;
    setenv("VANTORRA_RES_DIR", dir.c_str(), 1);
    // Reset comes after the variable is set, so that paths and tables are looked up afresh in the
    // new folder.
    reset();
  }
  ~TableDir() {
    // The variable and the caches are cleared before the folder goes, so nothing looked up later
    // still points into it.
    unsetenv("VANTORRA_RES_DIR");
    reset();
    fs::remove_all(dir);
  }
  // Paths, parsed tables and grown trees are each remembered separately, so all three are dropped
  // together. Tests on the shipped table call this first, so as not to inherit trees from an
  // earlier one.
  static void reset() {
    Paths::reset();
    GameData::_forget();
    TreeGen::_forget();
  }
  fs::path dir;
  static inline int counter = 0;
};

// Collects log lines for as long as it lives. The sink captures this, so the object must stay
// where it was made; the destructor restores the normal log.
struct LogLines {
  LogLines() {
    set_log_echo(false);
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
  }
  ~LogLines() {
    set_log_sink(nullptr);
    set_log_echo(true);
  }
  // Counts the lines that contain the text, so a line holding it twice still counts once.
  int count(const std::string& part) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines;
};

int frond_count(const TreeRecord& r) {
  // Each near frond has six segments of two halves, six corners each.
  return int(r.mesh->surface_arrays(1).vertex_count() / 72);
}

TEST(TreeGen, SameVariantAndSizeShareOneTreeAndEachCallGetsItsOwnShadow) {
  TableDir::reset();
  // Seeds wrap into the five variants, negative ones too: -1 becomes 4 and 8 becomes 3. The key
  // rounds size to one decimal, so 0.11 is stored as 0.1.
  EXPECT_EQ(TreeGen::variant(-1), 4);
  EXPECT_EQ(TreeGen::key("palm", 3, 1.2f), "palm|3|1.2");
  EXPECT_EQ(TreeGen::key("palm", 8, 0.11f), "palm|3|0.1");
  // 2, 7 and -3 all wrap to variant 2, so the three calls must share one mesh.
  TreeRecord a = TreeGen::generate("palm", 2), b = TreeGen::generate("palm", 7), c = TreeGen::generate("palm", -3);
  EXPECT_EQ(a.mesh, b.mesh);
  EXPECT_EQ(a.mesh, c.mesh);
  EXPECT_EQ(a.far_mesh, c.far_mesh);
  ASSERT_TRUE(a.shadow && b.shadow);
  EXPECT_NE(a.shadow.get(), b.shadow.get());
  EXPECT_TRUE(GroundShadow::is_plane(a.shadow->mesh().get()));
  EXPECT_FLOAT_EQ(a.shadow->visibility_range_end(), TreeGen::SHADOW_END);
  // 0.96 and 1.04 both round to size 1.0 and therefore share a tree.
  EXPECT_EQ(TreeGen::generate("palm", 1, 0.96f).mesh, TreeGen::generate("palm", 1, 1.04f).mesh);
  // A record's lists are its own.
  a.spheres.clear();
  EXPECT_FALSE(TreeGen::generate("palm", 2).spheres.empty());
  // Same seed, same mesh data, also when built afresh.
  MeshData first = a.mesh->data();
  TreeGen::_forget();
  // After the cache is dropped this is a new build, so the comparison is of vertex data, not of
  // pointers.
  EXPECT_TRUE(TreeGen::generate("palm", 2).mesh->data() == first);
}

TEST(PalmGen, TheFiveVariantsAreDifferentHealthyPalmsOfTheirProfiles) {
  TableDir::reset();
  std::set<int> fronds_seen;
  for (int v = 0; v < TreeGen::VARIANTS; ++v)
    for (int64_t seed : {int64_t(v), int64_t(v + 5), int64_t(v + 50)}) {
      SCOPED_TRACE(strf("variant %d seed %lld", v, (long long)seed));
      Json st = TreeGen::style_of("palm", v);
      TreeRecord r = TreeGen::generate("palm", seed);
      auto lod = PalmGen::palm_info(r.mesh.get());
      ASSERT_TRUE(lod);
      const Vec2 h = TreeGen::range(st, "height", Vec2(0));
      EXPECT_GE(h.x, 5.0f);
      EXPECT_LE(h.y, 14.5f);
      // The trunk's top stands at its drawn height (the lean and bow move it sideways only a little).
      float top = lod->spine[2].y;
      EXPECT_GE(top, h.x * 0.85f);
      EXPECT_LE(top, h.y + 0.1f);
      // The record's height includes the crown: with the trunk's top at 8 m and fronds of 3 m it
      // is 8.9 m.
      EXPECT_NEAR(r.height, top + 0.3f * lod->frond_len, 1e-4f);
      const Vec2 fr = TreeGen::range(st, "fronds", Vec2(0));
      int n = frond_count(r);
      EXPECT_GE(n, int(fr.x));
      EXPECT_LE(n, int(fr.y));
      fronds_seen.insert(n);
      // The far palm: at most six fronds of two segments, five-sided three-segment trunk.
      EXPECT_EQ(int(r.far_mesh->surface_arrays(1).vertex_count()), std::min(n, 6) * 2 * 2 * 6);
      EXPECT_EQ(r.mesh->surface_material(0), PalmGen::material("bark"));
      EXPECT_EQ(r.mesh->surface_material(1), PalmGen::material("frond"));
      EXPECT_EQ(r.far_mesh->surface_material(1), PalmGen::material("frond_far"));
      // The trunk reaches 1.2 m into the ground and its first capsule starts there.
      ASSERT_FALSE(r.capsules.empty());
      EXPECT_NEAR(r.capsules[0].a.y, -1.2f, 1e-4f);
      int rings = int(jint(st, "rings"));
      // One capsule spans two trunk segments, rounded up: 7 rings give 4 capsules, and so do 8.
      EXPECT_EQ(int(r.capsules.size()), (rings + 1) / 2);
      // One sphere for each frond and one more, and three shade entries for each frond: 10 fronds
      // give 11 spheres and 30 entries.
      EXPECT_EQ(int(r.spheres.size()), n + 1);
      EXPECT_EQ(int(r.shade.size()), 3 * n);
      EXPECT_LE(int(r.coconuts.size()), int(jint(st, "nuts", 2)));
      EXPECT_GE(r.coconuts.size(), 1u);
      for (const auto& a : r.mesh->data().surfaces) {
        EXPECT_EQ(a.uv2s.size(), a.positions.size());
        for (const Vec2& f : a.uv2s) EXPECT_TRUE(f.x >= 0.0f && f.x <= 1.0f + 1e-5f);
      }
    }
  EXPECT_GE(fronds_seen.size(), 4u);  // the variants differ in their crowns
}

TEST(PalmGen, CoconutsFollowTheirLimitAndTheCandidates) {
  const Json base = TreeGen::default_palm();
  // The nut setting is an upper limit, not an exact number: a limit of 4 may give 2, 3 or 4 nuts.
  const std::map<int, std::set<int>> allowed = {{1, {1}}, {2, {1, 2}}, {3, {2, 3}}, {4, {2, 3, 4}}};
  for (const auto& [nuts, counts] : allowed) {
    std::set<int> seen;
    for (uint64_t seed = 0; seed < 40; ++seed) {
      Json st = base;
      st["nuts"] = nuts;
      // Building directly from a style and a fresh generator goes round the five shared variants,
      // so forty seeds can give forty different palms.
      Rng rng(seed);
      TreeRecord r = PalmGen::build(st, rng, 1.0f);
      int c = int(r.coconuts.size());
      EXPECT_TRUE(counts.count(c)) << nuts << " nuts gave " << c;
      seen.insert(c);
      if (nuts == 1) {
        auto lod = PalmGen::palm_info(r.mesh.get());
        Vec3 d = r.coconuts[0].centre - lod->spine[2];
        // A single nut hangs in the direction given by frond_seed. The remainder brings that angle
        // into the range of atan2: 5.0 becomes about -1.283.
        EXPECT_NEAR(std::atan2(d.z, d.x), std::remainder(lod->frond_seed, TAU), 1e-3f);
      }
    }
    // Equality asks for more than staying within the limit: each allowed count must also turn up
    // at least once in the forty seeds.
    EXPECT_EQ(seen, counts) << nuts;
  }
}

TEST(TreeGen, BroadleafStylesGrowTrunksBranchesAndLeafClumps) {
  TableDir dir(R"({"_note": "dropped", "styles": {"_kept": {}, "oak": {"bark": "#6b4a30", "leaves": ["#3f8a3a", "#4c9a40"],
    "height": [7, 9], "radius": 0.3, "levels": 3, "bend": 0.3, "splits": [2, 3], "spread": [25, 45],
    "clumps": [2, 3], "clump": [0.9, 1.3]}}})");
  const Json& t = GameData::table("trees");
  // Only the underscore key at the top level is dropped from the table; the one nested inside
  // styles stays.
  EXPECT_FALSE(t.contains("_note"));
  EXPECT_TRUE(t["styles"].contains("_kept"));
  TreeRecord a = TreeGen::generate("oak", 3);
  ASSERT_EQ(a.mesh->surface_count(), 3);
  EXPECT_EQ(a.far_mesh->surface_count(), 1);
  EXPECT_TRUE(a.coconuts.empty());
  EXPECT_TRUE(a.shade.empty());
  EXPECT_FALSE(PalmGen::palm_info(a.mesh.get()));
  EXPECT_GT(a.height, 5.0f);
  EXPECT_FALSE(a.spheres.empty());
  // Thin branches do not get equally thin capsules: the radius has a floor of 0.7 times
  // MIN_GRAB_RADIUS.
  for (const TreeCapsule& c : a.capsules) EXPECT_GE(c.radius, TreeGen::MIN_GRAB_RADIUS * 0.7f - 1e-6f);
  const MeshArrays& cards = a.mesh->surface_arrays(2);
  // A leaf card is two triangles with six corners of their own, and its first and last corners are
  // the same point.
  EXPECT_EQ(cards.vertex_count() % 6, 0u);
  ASSERT_EQ(cards.tangents.size(), cards.vertex_count());
  for (size_t i = 0; i < cards.vertex_count(); i += 6) EXPECT_EQ(cards.positions[i], cards.positions[i + 5]);
  EXPECT_EQ(a.mesh->surface_material(2), TreeGen::card_material());
  TreeGen::_forget();
  // 8 wraps to variant 3 just as seed 3 does, so the rebuilt oak must repeat the first one
  // exactly.
  EXPECT_TRUE(TreeGen::generate("oak", 8).mesh->data() == a.mesh->data());
  // An icosahedron has 20 faces of three unshared corners, which makes 60. One subdivision cuts
  // each face into four, which makes 240.
  EXPECT_EQ(TreeGen::_icosphere(0).size(), 60u);
  EXPECT_EQ(TreeGen::_icosphere(1).size(), 240u);
  Image leaf = TreeGen::_fallback_leaf();
  EXPECT_EQ(leaf.width(), 128);
  int opaque = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) opaque += leaf.get_pixel(x, y).a > 0.5f;
  EXPECT_GT(opaque, 2000);
  // The leaf must be a cut-out with less than half of its 16384 pixels opaque, not a filled
  // square.
  EXPECT_LT(opaque, 128 * 128 / 2);
}

TEST(TreeGen, AMissingTableOrStyleGrowsDefaultPalmsAndSaysSoOnce) {
  struct Case {
    const char* table;
    const char* style;
    const char* said;
  };
  // The tables fail at different depths: text that does not parse, a style that is not there, a
  // root that is no object, and styles that is no object. Each must end in a default palm.
  const Case cases[] = {
      {"{\"styles\": {\"palm\"", "palm", "GameData: could not parse"},
      {R"({"styles": {}})", "palm", "is not in data/trees.json"},
      {R"({"styles": {"palm": {"palm": true}}})", "willow", "\"willow\" is not in"},
      {R"([{"palm": true}])", "palm", "data/trees.json is not a JSON object"},
      {R"({"styles": [1, 2]})", "palm", "data/trees.json holds no table \"styles\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    TableDir dir(c.table);
    // Declared after the table folder and so destroyed before it: the log is back to normal when
    // the folder is cleaned up.
    LogLines log;
    // The second call asks for another variant and size, so it cannot be answered with the first
    // tree. It meets the same problem again and must not report it again.
    TreeRecord a = TreeGen::generate(c.style, 0), b = TreeGen::generate(c.style, 6, 1.3f);
    ASSERT_TRUE(a.mesh && b.mesh);
    EXPECT_TRUE(PalmGen::palm_info(a.mesh.get()));
    EXPECT_GE(frond_count(a), 8);
    EXPECT_EQ(log.count(c.said), 1);
    EXPECT_EQ(log.lines.size(), 1u);  // one line for the one problem
  }
}

TEST(TreeGen, FarGroupsDrawEveryVisibleTreeOfAKindInOneInstancedNode) {
  TableDir::reset();
  SceneTree tree;
  Train* train = Train::install(tree);
  ASSERT_TRUE(train);
  TreeRecord r = TreeGen::generate("palm", 4);
  auto* holder = tree.root()->create_child<Node3D>("Holder");
  std::vector<TreeMesh*> nodes;
  for (int i = 0; i < 50; ++i) {
    auto n = TreeGen::mesh_instance(r);
    n->set_position(Vec3(float(i) * 3, 0, 0));
    nodes.push_back(holder->add_child(std::move(n)));
  }
  EXPECT_EQ(nodes[0]->visibility_range_end(), TreeGen::NEAR_AT);
  EXPECT_EQ(nodes[0]->layer_mask(), TreeGen::DYNAMIC_LAYER);
  // Adding fifty nodes only queues work; the instanced node is made when the tree steps.
  EXPECT_TRUE(train->busy("build"));  // the coalesced "far trees" job
  // Gives the instance count, or -1 when the mesh has no group and -2 when the group has no
  // drawing node yet. The codes keep an empty group apart from a forgotten one.
  auto instances = [&]() -> int {
    auto& groups = TreeGen::_far_groups();
    auto it = groups.find(r.far_mesh.get());
    if (it == groups.end()) return -1;
    auto* mmi = it->second.mmi.get();
    return mmi ? mmi->multimesh()->instance_count() : -2;
  };
  tree.step(1.0 / 60.0);
  EXPECT_EQ(instances(), 50);
  EXPECT_FALSE(train->busy("build"));
  // One tree is hidden and a different one is freed, so both ways of leaving the group are covered
  // and 48 remain.
  nodes[3]->hide();
  holder->get_child(4)->queue_free();
  // The count may take some frames to catch up. The loop stops as soon as it is right, and the
  // check after it fails if ten frames were not enough.
  for (int i = 0; i < 10 && instances() != 48; ++i) tree.step(1.0 / 60.0);
  EXPECT_EQ(instances(), 48);
  holder->hide();
  for (int i = 0; i < 10 && instances() != 0; ++i) tree.step(1.0 / 60.0);
  // Hiding the parent hides all its trees, yet the group itself stays with 0 instances, ready for
  // show() to refill it.
  EXPECT_EQ(instances(), 0);
  holder->show();
  for (int i = 0; i < 10 && instances() != 48; ++i) tree.step(1.0 / 60.0);
  EXPECT_EQ(instances(), 48);
  holder->queue_free();
  for (int i = 0; i < 10 && instances() != -1; ++i) tree.step(1.0 / 60.0);
  EXPECT_EQ(instances(), -1);  // the group is forgotten with its last node
}

TEST(TreeGen, CollisionIsCapsulesThenSpheresAndSkipsShortCapsules) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  TreeRecord r;
  // The middle capsule's ends are just 0.04 m apart, so it is left out. The third one slants,
  // which tests the rotation.
  r.capsules = {{Vec3(0), Vec3(0, 3, 0), 0.3f}, {Vec3(0, 3, 0), Vec3(0, 3.04f, 0), 0.2f}, {Vec3(0, 3, 0), Vec3(2, 4, 0), 0.2f}};
  r.spheres = {{Vec3(1, 4, 0), 0.8f}};
  auto* body = tree.root()->create_child<StaticBody3D>("Body");
  auto shapes = TreeGen::add_collision(body, r);
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0]->shape()->kind(), Shape3D::Kind::Capsule);
  // The shape's height includes its round ends: 3 m between the end points plus twice the radius
  // of 0.3 makes 3.6. Its centre is halfway between the end points, at 1.5.
  EXPECT_NEAR(shapes[0]->shape()->height(), 3.0f + 0.6f, 1e-5f);
  EXPECT_NEAR(shapes[0]->position().y, 1.5f, 1e-5f);
  Vec3 axis = shapes[1]->transform().basis.xform(Vec3(0, 1, 0));
  // A capsule shape stands along its own y axis, which must be turned to run from (0, 3, 0) to (2,
  // 4, 0).
  EXPECT_NEAR(glm::dot(axis, glm::normalize(Vec3(2, 1, 0))), 1.0f, 1e-5f);
  EXPECT_EQ(shapes[2]->shape()->kind(), Shape3D::Kind::Sphere);
  r.spheres.clear();
  EXPECT_EQ(TreeGen::add_collision(body, r).size(), 2u);
}

TEST(PalmBatch, StandingPalmsOfACellDrawAsOneMergedMesh) {
  TableDir::reset();
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* root = tree.root()->create_child<Node3D>("Map");
  // Cells are 14 m wide and found by rounding down, so x = -0.1 belongs to cell -1 and not 0. The
  // second palm at x = -9 shares that cell, and x = 14 is the first value of cell 1.
  auto* a = root->add_child(std::make_unique<PalmTree>(Transform3D(Vec3(-0.1f, 0, 3)), 1.0f, 1));
  auto* b = root->add_child(std::make_unique<PalmTree>(Transform3D(Vec3(-9.0f, 0, 8)), 1.2f, 2));
  auto* c = root->add_child(std::make_unique<PalmTree>(Transform3D(Vec3(14.0f, 0, 3)), 1.0f, 3));
  auto* batch = root->add_child(std::make_unique<PalmBatch>());
  batch->add_trees({a, b, c});
  EXPECT_EQ(a->batch_key, Vec2i(-1, 0));
  EXPECT_EQ(c->batch_key, Vec2i(1, 0));
  EXPECT_EQ(a->batch, batch);
  ASSERT_EQ(batch->cells().size(), 2u);
  // The reference is read again after each rebuild below, so a rebuild has to change this entry in
  // place and keep it even when nothing is left to draw.
  const auto& cell = batch->cells().at({-1, 0});
  ASSERT_EQ(cell.trees.size(), 2u);
  // The palm's own mesh keeps its vertices for merging but is on no layer; otherwise the palm
  // would be drawn twice.
  EXPECT_EQ(a->stand_mesh->layer_mask(), 0u);
  EXPECT_NEAR(cell.mi->visibility_range_end(), 69.94f, 1e-3f);
  const auto& merged = cell.mi->mesh();
  ASSERT_EQ(merged->surface_count(), 2);
  EXPECT_EQ(merged->surface_arrays(0).vertex_count(),
            a->stand_mesh->mesh()->surface_arrays(0).vertex_count() + b->stand_mesh->mesh()->surface_arrays(0).vertex_count());
  EXPECT_EQ(merged->surface_material(1), PalmGen::material("frond"));
  // Cell space: a's base lies at its place less the cell's centre.
  const Vec3 centre(-7, 0, 7);
  EXPECT_NEAR(glm::distance(merged->surface_arrays(0).positions[0] + centre,
                            a->global_transform().xform(a->stand_mesh->mesh()->surface_arrays(0).positions[0])), 0.0f, 1e-4f);
  a->cut_in = true;
  b->broken = true;
  // Either flag alone takes a palm out of the merged mesh. The flags are set by hand here, so the
  // cell is rebuilt explicitly, and with both palms out its mesh has no surfaces.
  batch->rebuild(a->batch_key);
  EXPECT_EQ(cell.mi->mesh()->surface_count(), 0);
  b->broken = false;
  batch->rebuild(a->batch_key);
  EXPECT_EQ(cell.mi->mesh()->surface_arrays(0).vertex_count(), b->stand_mesh->mesh()->surface_arrays(0).vertex_count());
  // The palm's body is its trunk only.
  int spheres = 0, capsules = 0;
  for (Node* n : a->find_children([](Node* n) { return dynamic_cast<CollisionShape3D*>(n) != nullptr; })) {
    auto k = static_cast<CollisionShape3D*>(n)->shape()->kind();
    spheres += k == Shape3D::Kind::Sphere, capsules += k == Shape3D::Kind::Capsule;
  }
  // The generated record does hold spheres for the crown, but a standing palm leaves them out of
  // its body.
  EXPECT_EQ(spheres, 0);
  EXPECT_GT(capsules, 2);
}

}  // namespace
}  // namespace vt
