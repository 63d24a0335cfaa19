// The ground blend map's bake (which kind lies on top, steep faces, gap filling, the cache) and the
// blob shadow draping itself over the real physics world's ground.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "world/hub/ground_blend_map.h"
#include "world/hub/ground_shadow.h"
#include "world/hub/hub_map.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

MeshArrays quad(float x0, float z0, float x1, float z1, float y) {
  MeshArrays a;
  a.positions = {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}};
  a.indices = {0, 1, 2, 0, 2, 3};
  return a;
}

// The slot that wins the weight texel over world point (x, z).
int winner(const GroundBlendMap& g, float x, float z) {
  const Image& w = g.weights();
  Vec4 r = g.map_rect();
  int i = int((x - r.x) / r.z * float(w.width())), j = int((z - r.y) / r.w * float(w.height()));
  Color c = w.get_pixel(i, j);
  float ch[4] = {c.r, c.g, c.b, c.a};
  int best = -1;
  for (int k = 0; k < 4; ++k)
    if (ch[k] > 0.5f) best = k;
  return best;
}

GroundBlendMap blank(float ppm = 4.0f, const std::string& cache = "") { return GroundBlendMap({nullptr, nullptr, nullptr, nullptr}, false, ppm, cache); }

TEST(GroundBlend, TheHighestKindWinsAndEqualHeightsKeepTheEarlierSlot) {
  struct Case {
    float grass_y;
    int wins;
  };
  for (Case c : {Case{0.01f, 1}, Case{0.0f, 0}, Case{-0.01f, 0}}) {
    GroundBlendMap g = blank();
    g.add(0, quad(0, 0, 8, 8, 0.0f));
    g.add(1, quad(0, 0, 8, 8, c.grass_y));
    g.bake();
    EXPECT_EQ(winner(g, 4.5f, 4.5f), c.wins) << c.grass_y;
  }
}

TEST(GroundBlend, CliffsAddNothingAndGapsTakeTheKindOnTheirLeft) {
  GroundBlendMap g = blank();
  g.add(0, quad(0, 0, 4, 8, 0.0f));    // a sand beach on the left
  g.add(2, quad(12, 0, 16, 8, 0.0f));  // a rock shore on the right
  MeshArrays wall;                     // a vertical cliff face over the gap
  wall.positions = {{8, -5, 0}, {8, 5, 0}, {8, 5, 8}, {8, -5, 8}};
  wall.indices = {0, 1, 2, 0, 2, 3};
  g.add(2, wall, Transform3D(Vec3(0.3f, 0, 0)));
  g.bake();
  ASSERT_FALSE(g.weights().empty());
  EXPECT_EQ(winner(g, 2, 4), 0);
  EXPECT_EQ(winner(g, 8.3f, 4), 0);   // the cliff and the gap under it: sand from the left
  EXPECT_EQ(winner(g, 10, 4), 0);
  EXPECT_EQ(winner(g, 14, 4), 2);
  EXPECT_EQ(winner(g, -3, 4), 0);     // before the row's first ground: that ground's kind
  Vec4 r = g.map_rect();
  EXPECT_FLOAT_EQ(r.x, -4.0f);
  EXPECT_FLOAT_EQ(r.y, -4.0f);
  EXPECT_EQ(int(r.z * 4.0f) % 4, 0);  // whole multiples of 4 pixels
  for (const auto& m : g.mats) EXPECT_EQ(std::get<Vec4>(m->get_param("map_rect")), r);
  EXPECT_TRUE(g.triangles(0).empty());  // dropped once baked
}

TEST(GroundBlend, MaterialsCopyTheirSourcesAndDifferOnlyInTheirOwnSlot) {
  HubMap map;
  GroundBlendMap g({map._ground(*HubMap::surface_row("sand")), map._ground(*HubMap::surface_row("grass")),
                    map._ground(*HubMap::surface_row("rock")), nullptr});
  Vec4 near = std::get<Vec4>(g.mats[0]->get_param("near_scale"));
  EXPECT_NEAR(near.x, 0.229f * 6 / 7, 1e-5f);
  EXPECT_NEAR(near.z, 0.286f * 6 / 7, 1e-5f);
  EXPECT_FLOAT_EQ(near.w, 0.25f);  // no source: the default scale and a white tint
  EXPECT_EQ(std::get<Color>(g.mats[2]->get_param("tint_path")), Color(1, 1, 1, 1));
  EXPECT_EQ(std::get<Color>(g.mats[2]->get_param("tint_sand")), Color(1.0f, 0.85f, 0.52f, 1));
  EXPECT_EQ(std::get<Vec4>(g.mats[0]->get_param("far_scale")), near / 4.0f);
  for (int i = 0; i < 4; ++i) {
    Vec4 own = std::get<Vec4>(g.mats[size_t(i)]->get_param("own"));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(own[k], k == i ? 1.0f : 0.0f);
  }
  g.bake();  // no triangles: no weights
  EXPECT_TRUE(g.weights().empty());
}

TEST(GroundBlend, ACacheWhenPresentReplacesTheBake) {
  fs::path dir = fs::temp_directory_path() / ("vt_blend_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string cache = (dir / "hub_blend").string();
  Image img(8, 4, Image::Format::RGBA8);
  img.fill(Color(0, 1, 0, 0));
  ASSERT_TRUE(img.save_png(cache + ".png"));
  std::ofstream(cache + ".json") << R"({"map_rect": [-10, -20, 16, 8]})";
  GroundBlendMap g = blank(2.0f, cache);
  EXPECT_TRUE(g.from_cache());
  g.add(0, quad(0, 0, 8, 8, 0));
  EXPECT_TRUE(g.triangles(0).empty());
  g.bake();
  EXPECT_EQ(g.map_rect(), Vec4(-10, -20, 16, 8));
  EXPECT_EQ(std::get<Vec4>(g.mats[3]->get_param("map_rect")), Vec4(-10, -20, 16, 8));
  // A cache that is not a picture is ignored and the map is baked.
  std::ofstream(cache + ".png", std::ios::trunc) << "not a picture";
  GroundBlendMap h = blank(2.0f, cache);
  EXPECT_FALSE(h.from_cache());
  h.add(0, quad(0, 0, 8, 8, 0));
  h.bake();
  EXPECT_FLOAT_EQ(h.map_rect().x, -4.0f);
  fs::remove_all(dir);
}

class Shadow : public ::testing::Test {
 protected:
  SceneTree tree;
  PhysicsServer physics{&tree};
  void SetUp() override {
    // Low ground everywhere and a rock step on the +x side.
    auto* ground = tree.root()->create_child<StaticBody3D>("Ground");
    ground->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::box(Vec3(40, 1, 40))))->set_position(Vec3(0, -0.5f, 0));
    auto* step = tree.root()->create_child<StaticBody3D>("Step");
    step->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::box(Vec3(4, 0.5f, 8))))->set_position(Vec3(2.5f, 0.25f, 0));
  }
  // A palm: its trunk collider and its shadow plane, a little above the ground.
  Node3D* tree_at(Vec3 at, GroundShadow** shadow, const std::shared_ptr<Mesh>& mesh) {
    auto* root = tree.root()->create_child<Node3D>("Palm");
    root->set_position(at);
    auto* trunk = root->create_child<StaticBody3D>("Trunk");
    trunk->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::box(Vec3(0.6f, 6, 0.6f))))->set_position(Vec3(0, 3, 0));
    *shadow = root->add_child(std::make_unique<GroundShadow>());
    (*shadow)->set_position(Vec3(0, 0.6f, 0));
    (*shadow)->set_mesh(mesh);
    return root;
  }
};

TEST_F(Shadow, DrapesOverStepsLookingThroughItsOwnTree) {
  auto mat = StandardMaterial3D::create();
  GroundShadow* s = nullptr;
  tree_at(Vec3(0, 0, 0), &s, GroundShadow::plane(Vec2(4, 4), 8, mat));
  EXPECT_FALSE(s->draped());
  tree.step(1.0 / 60.0);
  tree.step(1.0 / 60.0);
  ASSERT_TRUE(s->draped());
  EXPECT_FALSE(GroundShadow::is_plane(s->mesh().get()));
  EXPECT_EQ(s->mesh()->surface_material(0), mat);
  const MeshArrays& a = s->mesh()->surface_arrays(0);
  int up = 0, down = 0;
  for (const Vec3& v : a.positions) {
    Vec3 w = s->global_transform().xform(v);
    float ground = w.x > 0.5f + 1e-3f ? 0.5f : 0.0f;
    if (std::fabs(w.x - 0.5f) < 1e-3f) continue;  // on the step's edge either answer is right
    EXPECT_NEAR(w.y, ground + GroundShadow::LIFT, 1e-3f) << w.x << " " << w.z;
    (ground > 0 ? up : down)++;
  }
  EXPECT_GT(up, 10);
  EXPECT_GT(down, 10);
  s->drape();  // once only
  EXPECT_TRUE(s->draped());
}

TEST_F(Shadow, PastAShoreItLiesOnTheSeaBedAndPastADryDropItStaysFlat) {
  // The ground ends at x = 20 and z = 20; beyond x = 20 a sea bed lies 6 m under the sea's level,
  // beyond z = 20 nothing.
  auto* bed = tree.root()->create_child<StaticBody3D>("SeaBed");
  bed->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::box(Vec3(20, 1, 40))))->set_position(Vec3(30, -6.5f, 0));
  const struct {
    const char* what;
    Vec3 at;
    bool over_sea;  // the part past the edge lies over the sea bed (else over nothing)
  } cases[] = {{"a palm by the shore", {18, 0, 0}, true}, {"a palm by a drop", {-12, 0, 18}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GroundShadow* s = nullptr;
    tree_at(c.at, &s, GroundShadow::plane(Vec2(8, 8), 8, StandardMaterial3D::create()));
    tree.step(1.0 / 60.0);
    tree.step(1.0 / 60.0);
    ASSERT_TRUE(s->draped());
    int past = 0, on = 0;
    for (const Vec3& v : s->mesh()->surface_arrays(0).positions) {
      const Vec3 w = s->global_transform().xform(v);
      const float edge = c.over_sea ? w.x : w.z;
      if (std::fabs(edge - 20.0f) < 1e-3f) continue;  // on the edge either answer is right
      if (edge > 20.0f) {
        EXPECT_NEAR(w.y, c.over_sea ? -6.0f + GroundShadow::LIFT : 0.6f, 1e-3f) << w.x << " " << w.z;
        ++past;
      } else {
        EXPECT_NEAR(w.y, GroundShadow::LIFT, 1e-3f) << w.x << " " << w.z;
        ++on;
      }
    }
    EXPECT_GT(past, 10);
    EXPECT_GT(on, 10);
  }
}

TEST_F(Shadow, HiddenByTheSwitchButStillShapedAndOtherMeshesLeftAlone) {
  setenv("NO_TREE_SHADOW", "1", 1);
  GroundShadow* hidden = nullptr;
  tree_at(Vec3(-6, 0, 0), &hidden, GroundShadow::plane(Vec2(2, 2), 4, nullptr));
  unsetenv("NO_TREE_SHADOW");
  MeshData box;
  box.add_surface(PrimitiveMeshes::box());
  GroundShadow* other = nullptr;
  tree_at(Vec3(-12, 0, 0), &other, Mesh::create(std::move(box)));
  auto before = other->mesh();
  tree.step(1.0 / 60.0);
  tree.step(1.0 / 60.0);
  EXPECT_FALSE(hidden->visible());
  EXPECT_TRUE(hidden->draped());
  EXPECT_NEAR(hidden->global_transform().xform(hidden->mesh()->surface_arrays(0).positions[0]).y, GroundShadow::LIFT, 1e-3f);
  EXPECT_FALSE(other->draped());
  EXPECT_EQ(other->mesh(), before);
}

}  // namespace
}  // namespace vt
