// The sky island's build on its own: the generated model has ground under every point the layout
// samples, a wall across the path and a stream that drops off the edge; damaged or odd models are
// one error line and no island (so the first run starts at the hub); a player who finished the run
// or watches a replay gets the scenery only. Real model files in a temp folder, the real physics.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/assets/gltf_writer.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/core/args.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/math/geometry.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/progress/quest_state.h"
#include "sword/monke_sword.h"
#include "tests/support/error_lines.h"
#include "world/stump/stump_site.h"
#include "world/tutorial/tutorial_island.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

const char* GENERATED = "res://art/tutorial/newtut.glb";

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/vt_tut_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A model with the given meshes under its root; each a flat square at a height, or a box.
struct Part {
  std::string name;
  float y = -1.5f;       // model height of the square
  bool mesh = true;
  bool under = false;    // hung under another node rather than the root
};

MeshArrays square(float y) {
  MeshArrays a;
  a.name = "square";
  for (const Vec3& p : {Vec3(-3, y, -2), Vec3(3, y, -2), Vec3(3, y, 2), Vec3(-3, y, -2), Vec3(3, y, 2), Vec3(-3, y, 2)}) {
    a.positions.push_back(p);
    a.normals.push_back(Vec3(0, 1, 0));
  }
  return a;
}

std::string write_model(const fs::path& file, const std::vector<Part>& parts) {
  SceneDesc sc;
  sc.name = "island";
  int holder = -1;
  for (const Part& p : parts) {
    int parent = -1;
    if (p.under) {
      if (holder < 0) holder = sc.add_node("Holder");
      parent = holder;
    }
    const int n = sc.add_node(p.name, Transform3D(), parent);
    if (!p.mesh) continue;
    MeshData d;
    d.name = p.name;
    d.add_surface(square(p.y));
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(d));
  }
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(GltfWriter::write(sc, file.string()));
  return file.string();
}

struct Island : ::testing::Test {
  SceneTree tree;
  PhysicsServer physics{&tree};
  TempDir dir;

  void SetUp() override {
    Args::set({});
    QuestState::reset();
  }
  void TearDown() override {
    Args::set({});
    QuestState::reset();
  }
  TutorialIsland* make() {
    auto t = std::make_unique<TutorialIsland>();
    return tree.root()->add_child(std::move(t));
  }
};

TEST_F(Island, GeneratedModelCarriesTheWholeLayout) {
  TutorialIsland::Model m;
  ASSERT_EQ(TutorialIsland::read_model(GENERATED, m), "");
  TutorialIsland* t = make();
  t->_tris = m.terrain;
  // Ground under every point the build samples along the path, below the probe's 3 m.
  for (float x : {TutorialIsland::SPAWN_XZ.x, TutorialIsland::STONE_XZ.x, 1.6f, -2.6f, -8.0f, TutorialIsland::SLIME_X, -13.4f}) {
    const float g = t->_ground_y(x, 0.0f);
    EXPECT_FALSE(std::isnan(g)) << "no ground at x " << x;
    EXPECT_LT(std::fabs(g), 0.5f) << "the path is level at x " << x;
  }
  EXPECT_TRUE(std::isnan(t->_ground_y(40.0f, 0.0f))) << "off the island there is nothing";
  // The wall crosses the path between the stone and the big slime.
  AABB wb;
  Vec3 lo = m.wall[0], hi = m.wall[0];
  for (const Vec3& p : m.wall) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  EXPECT_GT(lo.x, TutorialIsland::SLIME_X);
  EXPECT_LT(hi.x, TutorialIsland::STONE_XZ.x);
  EXPECT_LT(lo.z, -2.0f);
  EXPECT_GT(hi.z, 2.0f);
  EXPECT_GT(hi.y, 1.5f) << "it bars the way before it rises";
  // Risen it stands on the ground as a gate: its foot reaches the floor, and a body walking down the
  // path goes through it, where before the rise the same walk meets it.
  const float floor = t->_ground_y((lo.x + hi.x) * 0.5f, 0.0f);
  EXPECT_LE(lo.y + TutorialIsland::WALL_LIFT, floor) << "the risen wall stands on the ground";
  auto meets = [&](float lift) {
    int hits = 0;
    for (float y : {0.15f, 0.6f, 1.1f, 1.6f})
      for (float z : {-0.45f, 0.0f, 0.45f}) {
        const Vec3 from(hi.x + 1.0f, floor + y, z);
        for (size_t i = 0; i + 2 < m.wall.size(); i += 3) {
          const Vec3 up(0.0f, lift, 0.0f);
          auto d = ray_triangle(from, Vec3(-1, 0, 0), m.wall[i] + up, m.wall[i + 1] + up, m.wall[i + 2] + up);
          if (d && *d < hi.x - lo.x + 2.0f) {
            ++hits;
            break;
          }
        }
      }
    return hits;
  };
  EXPECT_EQ(meets(0.0f), 12) << "before the rise the wall bars the path";
  EXPECT_EQ(meets(TutorialIsland::WALL_LIFT), 0) << "risen, its doorway opens on the path";
  // The stream runs toward -x and drops over the edge near the fall's point to about 22 m down.
  float water_lo = 0.0f, low_x = 0.0f;
  for (const Vec3& p : m.water)
    if (p.y < water_lo) {
      water_lo = p.y;
      low_x = p.x;
    }
  EXPECT_NEAR(water_lo, TutorialIsland::FALL_TOP_Y, 1.0f);
  EXPECT_NEAR(low_x, TutorialIsland::FALL_X, 1.5f);
  const AABB ub = TutorialIsland::under_box(m.terrain);
  EXPECT_GT(ub.size.x, 1.0f);
  EXPECT_GT(ub.size.z, 1.0f);
  EXPECT_NEAR(ub.position.y + ub.size.y, -0.15f, 1e-3f) << "solid up to just under the floor";
}

TEST_F(Island, OddModelsAreOneLineAndNoIsland) {
  struct Case {
    const char* what;
    std::vector<Part> parts;
    bool garbage;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"missing", {}, false, "is missing"},
      {"not a model", {}, true, "cannot be read"},
      {"no wall", {{"Terrain"}, {"wATER"}}, false, "no mesh \"Wall\""},
      {"water without a mesh", {{"Terrain"}, {"Wall"}, {"wATER", 0.0f, false}}, false, "no mesh \"wATER\""},
      {"terrain one level down", {{"Terrain", -1.5f, true, true}, {"Wall"}, {"wATER"}}, false, "no mesh \"Terrain\""},
      {"no vertex under the floor", {{"Terrain", 0.5f}, {"Wall"}, {"wATER"}}, false, "no solid underside"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const fs::path file = dir.path / ("m" + std::to_string(i++)) / "newtut.glb";
    if (c.garbage) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "glTF? not really";
    } else if (!c.parts.empty()) {
      write_model(file, c.parts);
    }
    TutorialIsland::Model m;
    const std::string why = TutorialIsland::read_model(file.string(), m);
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;

    // Through the build of a first run: one line, the hub's spawn, no island, the sword at the hip.
    TutorialIsland* t = make();
    t->model = file.string();
    auto sword = std::make_unique<MonkeSword>();
    MonkeSword* s = tree.root()->add_child(std::move(sword));
    s->set_owned(false);
    t->sword = s;
    vt::test::ErrorLines errors;
    const Vec3 start = t->build(nullptr, &physics, nullptr);
    EXPECT_EQ(errors.with("TutorialIsland"), 1) << c.what;
    EXPECT_EQ(errors.with("the first run starts at the hub"), 1) << c.what;
    EXPECT_EQ(start, Vec3(0.0f)) << c.what;
    EXPECT_EQ(t->state, "off") << c.what;
    EXPECT_EQ(t->get_node("SkyIsland"), nullptr) << c.what;
    EXPECT_TRUE(s->owned) << c.what;
    EXPECT_NE(t->get_node("GiantWaterfall"), nullptr) << c.what << ": the scenery stands anyway";
    tree.root()->remove_child(t);
    tree.root()->remove_child(s);
  }
}

TEST_F(Island, UnderBoxNeedsVerticesUnderTheFloor) {
  // A square wholly above the floor level gives a box of no size; one below gives 90 % of it.
  struct Case {
    float y;
    bool solid;
  };
  for (const Case& c : {Case{0.5f, false}, Case{0.0f, false}, Case{-2.0f, true}}) {
    MeshArrays a = square(c.y);
    const AABB b = TutorialIsland::under_box(a.positions);
    if (!c.solid) {
      EXPECT_EQ(b.size.x, 0.0f) << c.y;
      continue;
    }
    EXPECT_NEAR(b.size.x, 5.4f, 1e-4f);
    EXPECT_NEAR(b.size.z, 3.6f, 1e-4f);
    EXPECT_NEAR(b.size.y, 1.85f, 1e-4f);
    EXPECT_NEAR(b.position.y, -2.0f, 1e-4f);
  }
}

// How far the bark of a stump standing at `at` reaches out from its axis: the farthest point of the
// real site's collision faces, as placed in the world.
float bark_reach(SceneTree& tree, const Vec3& at) {
  StumpSite* site = StumpSite::add_to(tree.root(), at, nullptr, nullptr, nullptr);
  site->rebuild();  // placed: its walkable body is made
  float reach = 0.0f;
  std::vector<Node*> todo{site};
  while (!todo.empty()) {
    Node* n = todo.back();
    todo.pop_back();
    for (const auto& c : n->children()) todo.push_back(c.get());
    auto* cs = dynamic_cast<CollisionShape3D*>(n);
    if (!cs || !cs->shape()) continue;
    const Transform3D x = cs->global_transform();
    for (const Vec3& p : cs->shape()->faces()) {
      const Vec3 w = x.xform(p);
      reach = std::max(reach, std::hypot(w.x - at.x, w.z - at.z));
    }
  }
  EXPECT_GT(reach, 1.0f) << "the stump's faces were found";
  tree.root()->remove_child(site);
  return reach;
}

TEST_F(Island, WhoGetsTheIsland) {
  // A finished run and a script get the scenery only; a replay gets the island as a run left it.
  struct Case {
    const char* what;
    bool done;
    bool script;
    bool replay;
    bool pc;
  };
  for (const Case& c : {Case{"finished", true, false, false, true}, Case{"script", false, true, false, false},
                        Case{"replay", false, false, true, true}, Case{"first run", false, false, false, false}}) {
    QuestState::reset();
    QuestState::set_flag(TutorialIsland::ID, TutorialIsland::FLAG, c.done);
    Args::set(c.script ? std::vector<std::string>{"--script=run.txt"} : std::vector<std::string>{});
    TutorialIsland* t = make();
    if (c.replay) t->replay = [] { return true; };
    Node3D* pc = nullptr;
    if (c.pc) {
      pc = tree.root()->add_child(std::make_unique<Node3D>("Computer"));
      pc->set_position(Vec3(3, 1, -3));
    }
    const Vec3 start = t->build(nullptr, &physics, pc);
    const bool island = !c.done && !c.script;
    EXPECT_EQ(t->get_node("SkyIsland") != nullptr, island) << c.what;
    EXPECT_EQ(t->state, island && !c.replay ? "stone" : "off") << c.what;
    EXPECT_EQ(t->get_node("SkyWaterfall") != nullptr, c.pc) << c.what;
    EXPECT_NE(t->get_node("GiantWaterfall"), nullptr) << c.what;
    // The stump, the landing beside it and the fall's foot behind it, the island 500 m above that.
    EXPECT_NEAR(glm::length(t->stump_at - TutorialIsland::STUMP_FROM_SPAWN), 0.0f, 1e-4f) << c.what;
    EXPECT_NEAR(glm::distance(t->stump_top, t->stump_at), bark_reach(tree, t->stump_at) + TutorialIsland::LANDING_PAST, 0.05f)
        << c.what << ": the landing lies just past the stump's bark";
    EXPECT_NEAR(glm::distance(t->land, t->stump_at), TutorialIsland::FALL_BEHIND, 1e-3f);
    EXPECT_NEAR(t->origin().y, t->land.y + 500.0f, 1e-3f);
    if (t->state == "stone") {
      EXPECT_NEAR(glm::distance(start, t->to_world(t->spawn_at)), 0.0f, 1e-3f);
      ASSERT_NE(t->get_node("TutorialSea"), nullptr);
      EXPECT_TRUE(t->sea->visible());
    } else {
      EXPECT_EQ(start, Vec3(0.0f)) << c.what;
    }
    if (c.replay) {
      EXPECT_FALSE(t->sea->visible());
      EXPECT_NEAR(t->wall->position().y, t->_wall_y0 + TutorialIsland::WALL_LIFT, 1e-4f);
      EXPECT_EQ(t->_wall_body->collision_layer(), 1u) << "a finished run's wall still collides";
    }
    tree.root()->remove_child(t);
    if (pc) tree.root()->remove_child(pc);
  }
}

}  // namespace
