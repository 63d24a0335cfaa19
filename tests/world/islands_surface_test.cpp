// The kingdom islands' surfaces and colliders: triangle kinds and blend weights as tables, the
// ground's bands, collider faces by surface (snow on a snowy island, none under deep blocks), the
// ice sheet; and the real physics world: rays fall onto Port Plantain's ground where the drawn
// mesh is, and a walker goes ashore from the dock's root and up the harbour ramp without being
// pinned or dropping through.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/physics/character_body_3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "world/islands/collider.h"
#include "world/islands/heightfield.h"
#include "world/islands/spec.h"
#include "world/islands/surface.h"
#include "world/kit/custom_kit.h"
#include "world/nature/grass_field.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/kit/hex_kit.h"
#include "player/spawn_guard.h"

#include <map>

namespace vt {
namespace {

using S = IslandSurface;

TEST(IslandSurfaceKinds, TrianglesTakeTheHighestRankSandBeatsGrass) {
  struct Case {
    int a, b, c, kind;
  } cases[] = {
      {S::GRASS, S::GRASS, S::SAND, S::SAND}, {S::GRASS, S::ROCK, S::SAND, S::ROCK},
      {S::DIRT, S::PATH, S::GRASS, S::PATH},  {S::SAND, S::SAND, S::SAND, S::SAND},
      {S::DIRT, S::GRASS, S::SAND, S::DIRT},  {S::GRASS, S::GRASS, S::GRASS, S::GRASS},
  };
  for (const auto& c : cases) EXPECT_EQ(S::triangle_kind(c.a, c.b, c.c), c.kind) << c.a << c.b << c.c;
}

// A small grid with hand-set heights and kinds.
IslandHeightfield grid(int n, float h) {
  IslandHeightfield f;
  f.cell = 2.0;
  f.x0 = 0;
  f.z0 = 0;
  f.nx = f.nz = n;
  f.hs.assign(size_t(n) * n, h);
  return f;
}

TEST(IslandSurfaceBlend, WeightsSumToOneAndVoteByBlock) {
  IslandHeightfield f = grid(5, 3.0f);
  S::Kinds k;
  k.kinds.assign(25, S::DIRT);
  k.normals.assign(25, Vec3(0, 1, 0));
  k.kinds[12] = S::ROCK;  // the centre
  auto w = S::weights(f, k);
  for (const auto& c : w) EXPECT_NEAR(c.r + c.g + c.b + c.a, 1.0f, 1e-6f);
  EXPECT_EQ(w[0], Color(1, 0, 0, 0));                 // a block wholly of dirt: all sand channel
  EXPECT_NEAR(w[12].b, 0.2f, 1e-6f);                  // the centre counts twice
  EXPECT_NEAR(w[6].b, 0.1f, 1e-6f);                   // a neighbour once
}

TEST(IslandSurfaceBands, A105GridIsTwoBands) {
  IslandHeightfield f = grid(105, 2.0f);
  S::Kinds k;
  k.kinds.assign(f.hs.size(), S::GRASS);
  k.normals.assign(f.hs.size(), Vec3(0, 1, 0));
  auto b = S::bands(f, k, S::weights(f, k));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].indices.size(), size_t(57) * 104 * 6);
  EXPECT_EQ(b[1].indices.size(), size_t(47) * 104 * 6);
  EXPECT_EQ(b[0].positions.size(), size_t(58) * 105);
}

TEST(IslandSurfaceFaces, SnowFlatBlocksAndDeepWater) {
  IslandHeightfield f = grid(7, 2.0f);
  // One column of blocks deep under water, one just under -1.5 m, the rest flat land.
  for (int j = 0; j < 7; ++j) {
    f.hs[size_t(j) * 7 + 0] = f.hs[size_t(j) * 7 + 1] = f.hs[size_t(j) * 7 + 2] = -2.0f;
  }
  S::Kinds k;
  k.kinds.assign(f.hs.size(), S::GRASS);
  k.normals.assign(f.hs.size(), Vec3(0, 1, 0));
  auto gen = S::ground_faces(f, k, false, true);
  EXPECT_TRUE(gen.count("snow"));
  EXPECT_FALSE(gen.count("grass"));
  // Generated: the low column of blocks has no colliders; the column beside it (half low) is
  // four squares a block, the flat land two triangles a block.
  EXPECT_EQ(gen["snow"].size(), size_t(3 * 8 + 3 * 2) * 3);
  // An edited island keeps them down to -8.99 m: the low column, flat, adds two a block.
  auto edited = S::ground_faces(f, k, true, false);
  EXPECT_EQ(edited["grass"].size(), size_t(3 * 8 + 3 * 2 + 3 * 2) * 3);
  // Nothing at all under deep water.
  IslandHeightfield deep = grid(5, -9.5f);
  S::Kinds dk;
  dk.kinds.assign(deep.hs.size(), S::SAND);
  dk.normals.assign(deep.hs.size(), Vec3(0, 1, 0));
  EXPECT_TRUE(S::ground_faces(deep, dk, true, false).empty());
  EXPECT_TRUE(S::bands(deep, dk, S::weights(deep, dk)).empty());
}

TEST(IslandIce, OutlineMeshAndBody) {
  auto pts = IslandColliders::ice_outline(100.0);
  ASSERT_EQ(pts.size(), 40u);
  for (const auto& p : pts) EXPECT_FLOAT_EQ(p.y, 0.8f);
  auto m = IslandColliders::ice_mesh(100.0);
  EXPECT_EQ(m.indices.size(), size_t(40) * 3 * 2 * 3);
  EXPECT_EQ(IslandColliders::ice_faces(100.0).size(), size_t(40) * 9);
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* root = tree.root()->create_child<Node3D>("Island");
  EXPECT_EQ(IslandColliders::add_ice(root, 0.0), nullptr);
  auto* ice = IslandColliders::add_ice(root, 100.0);
  ASSERT_TRUE(ice);
  physics.step(1.0f / 60.0f);
  RayQuery q;
  q.from = Vec3(30, 10, 10);
  q.to = Vec3(30, -10, 10);
  RayResult r;
  ASSERT_TRUE(physics.ray(q, r));
  EXPECT_NEAR(r.point.y, 0.8f, 1e-3f);
  EXPECT_EQ(r.collider->get_meta<std::string>("surface"), "ice");
  EXPECT_EQ(IslandColliders::add_ice_mesh(root, 0.0, nullptr), nullptr);
  auto* town = root->create_child<Node3D>("Town");  // the sheet is drawn under the town, the body under the island
  auto* sheet = IslandColliders::add_ice_mesh(town, 100.0, S::ground_materials()["sand"]);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->name(), "Ice");
  EXPECT_EQ(sheet->cast_shadow(), ShadowCasting::OFF);
}

TEST(IslandSurfaceChunks, ATriangleBelongsToItsCentroidsChunk) {
  std::map<std::string, std::vector<Vec3>> faces;
  faces["sand"] = {Vec3(20, 0, 1), Vec3(30, 0, 1), Vec3(30, 0, 2)};  // centroid x 26.7: chunk 1
  auto chunks = IslandColliders::ground_chunks(faces);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].i, 1);
  EXPECT_EQ(chunks[0].j, 0);
  EXPECT_FLOAT_EQ(chunks[0].faces[0].x + chunks[0].centre().x, 20.0f);
}

TEST(IslandBlend, WashAndOverridesFollowTheBiome) {
  auto mats = S::ground_materials();
  struct Case {
    const char* name;
    const BiomeSpec* bio;
    Vec4 wash;
    bool over;
  } cases[] = {
      {"none", nullptr, Vec4(0, 0, 0, 0), false},
      {"temperate", &Kingdoms::TEMPERATE(), Vec4(0, 0, 0, 0), false},
      {"winter", &Kingdoms::WINTER(), Vec4(1, 1, 0.45f, 1), true},
      {"desert", &Kingdoms::DESERT(), Vec4(1, 1, 1, 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = std::dynamic_pointer_cast<ShaderMaterial>(S::blend_of(mats, c.bio ? *c.bio : BiomeSpec()));
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<Vec4>(m->get_param("wash")), c.wash);
    EXPECT_EQ(m->params().count("over_sand") == 1, c.over);
    Vec2 grain = std::get<Vec2>(m->get_param("grain"));
    EXPECT_EQ(grain, c.bio == &Kingdoms::WINTER() ? Vec2(0.78f, 0.34f) : Vec2(0.72f, 0.7f));
  }
  // A layer whose source is a plain material makes the whole ground plain.
  auto plain = std::make_shared<StandardMaterial3D>();
  S::Materials odd = mats;
  odd["rock"] = plain;
  EXPECT_EQ(S::blend_of(odd, BiomeSpec()), std::shared_ptr<Material>(plain));
}

TEST(IslandMotesSpots, LanternsThenDryGroundOrSnowfall) {
  std::vector<Vec3> lights{{0, 3, 0}, {10, 3, 5}, {-8, 3, -4}};
  auto ground = [](double x, double z) { return std::hypot(x, z) < 40 ? 4.0 : -5.0; };
  Rng a(77), b(77);
  auto motes = IslandMotes::spots(a, lights, 60, ground, false);
  ASSERT_EQ(motes.size(), lights.size() + 40);
  for (size_t i = 0; i < lights.size(); ++i) EXPECT_LE(glm::length(motes[i] - lights[i]), 2.2f);
  for (size_t i = lights.size(); i < motes.size(); ++i) {
    EXPECT_LT(std::hypot(motes[i].x, motes[i].z), 40.0f);  // over dry ground only
    EXPECT_GE(motes[i].y, 4.5f);
    EXPECT_LE(motes[i].y, 5.6f);
  }
  EXPECT_EQ(IslandMotes::spots(b, lights, 60, ground, false), motes);  // the same draws, the same motes
  Rng c(5);
  auto snow = IslandMotes::spots(c, lights, 60, ground, true);
  ASSERT_EQ(snow.size(), 150u);  // snowflakes, none by the lanterns
  for (const auto& p : snow) EXPECT_GE(p.y, 3.0f);
}

class IslandGroundBodies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HexKit::warm();
    CustomKit::material();
  }
};

TEST_F(IslandGroundBodies, RaysLandOnTheMeshAndAWalkerGoesAshore) {
  IslandSpec spec = Kingdoms::specs()[0];  // port_plantain
  IslandHeightfield::add_pads(spec);
  IslandGround g = IslandGround::from(spec);
  IslandHeightfield hf = IslandHeightfield::layout(spec);
  hf.fill(g);
  auto kinds = S::kinds(hf, g);
  auto faces = S::ground_faces(hf, kinds, false, false);
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* island = tree.root()->create_child<Node3D>("PortPlantain");
  auto bodies = IslandColliders::add_ground(island, IslandColliders::ground_chunks(faces));
  ASSERT_FALSE(bodies.empty());
  physics.step(1.0f / 60.0f);
  // Rays straight down meet the collider where the drawn mesh is, on land and in the shallows.
  int hits = 0;
  for (double x = -80; x <= 80; x += 7.3)
    for (double z = -80; z <= 80; z += 7.9) {
      double y = hf.mesh_y(x, z);
      if (y < -1.4) continue;
      RayQuery q;
      q.from = Vec3(float(x), 80.0f, float(z));
      q.to = Vec3(float(x), -40.0f, float(z));
      RayResult r;
      ASSERT_TRUE(physics.ray(q, r)) << x << "," << z;
      EXPECT_NEAR(r.point.y, y, 0.03) << x << "," << z;
      ASSERT_TRUE(r.collider);
      EXPECT_TRUE(r.collider->has_meta("surface"));
      ++hits;
    }
  EXPECT_GT(hits, 100);
  // The dock's root (a fitted dock lies ashore); walk inland up the harbour ramp towards the town.
  const Json& dock = spec["docks"][0];
  double dx = jas_num(dock[0]), dz = jas_num(dock[1]);
  auto* walker = tree.root()->create_child<CharacterBody3D>("Walker");
  walker->create_child<CollisionShape3D>("Shape", Shape3D::capsule(0.3f, 1.6f));
  walker->set_position(Vec3(float(dx), float(hf.mesh_y(dx, dz) + 1.0), float(dz - 2.0)));
  physics.step(1.0f / 60.0f);
  const float dt = 1.0f / 60.0f;
  Vec3 start = walker->position();
  for (int f = 0; f < 60 * 12; ++f) {
    walker->velocity = Vec3(0.0f, walker->is_on_floor() ? -0.5f : walker->velocity.y - 9.8f * dt, -3.0f);
    walker->move_and_slide(dt);
    physics.step(dt);
    Vec3 p = walker->position();
    ASSERT_GT(p.y, hf.mesh_y(p.x, p.z) + 0.5) << "through the ground at frame " << f;
    ASSERT_LT(p.y, hf.mesh_y(p.x, p.z) + 1.6) << "off the ground at frame " << f;
  }
  Vec3 end = walker->position();
  EXPECT_GT(start.z - end.z, 25.0) << "pinned";  // most of 36 m in 12 s of walking
  EXPECT_GT(end.y - start.y, 3.0);               // up the ramp
}

// The kit's faces make 48 m chunk bodies outside the ground group, and the boxes one body per
// surface ("Docks" for wood, "Bones" for bone); a ray meets each where its faces or box stand.
TEST_F(IslandGroundBodies, KitChunksAndBoxesMakeTheirBodies) {
  const Vec3 a(50, 2, 50), b(54, 2, 50), c(50, 2, 54);  // a level triangle in chunk [1, 1]
  std::map<std::pair<std::pair<int, int>, std::string>, std::vector<Vec3>> faces{
      {{{1, 1}, "roof"}, {a, b, c}}, {{{0, 0}, "empty"}, {}}};
  auto kit = IslandColliders::kit_chunks(faces);
  ASSERT_EQ(kit.size(), 1u) << "an empty list makes no body";
  std::vector<IslandColliders::Box> boxes{
      {Transform3D(Basis(), Vec3(0, 0.5f, 0)), Vec3(3, 1, 3), "wood"},
      {Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 0.5f), Vec3(10, 0.5f, 0)), Vec3(2, 1, 2), "wood"},
      {Transform3D(Basis(), Vec3(20, 0.5f, 0)), Vec3(2, 1, 2), "bone"},
      {Transform3D(Basis(), Vec3(30, 0.5f, 0)), Vec3(2, 1, 2), "stone"}};
  auto groups = IslandColliders::box_bodies(boxes);
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* island = tree.root()->create_child<Node3D>("Island");
  auto kb = IslandColliders::add_ground(island, kit);
  ASSERT_EQ(kb.size(), 1u);
  EXPECT_EQ(kb[0]->name(), "Kit_1_1_roof");
  EXPECT_EQ(kb[0]->position(), Vec3(72, 0, 72));
  EXPECT_FALSE(kb[0]->is_in_group(SpawnGuard::GROUND));
  std::map<std::string, StaticBody3D*> made;
  for (const auto& g : groups) made[g.name] = IslandColliders::add_boxes(island, g);
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made["Docks"]->child_count(), 2u);
  EXPECT_EQ(made["Bones"]->get_meta_string("surface"), "bone");
  EXPECT_EQ(made["Stone"]->get_meta_string("surface"), "stone");
  physics.step(1.0f / 60.0f);
  struct Probe {
    Vec3 at;
    const Node* body;
    float top;
  } probes[] = {{Vec3(51, 0, 51), kb[0], 2.0f}, {Vec3(0, 0, 0), made["Docks"], 1.0f},
                {Vec3(10, 0, 0), made["Docks"], 1.0f}, {Vec3(20, 0, 0), made["Bones"], 1.0f},
                {Vec3(30, 0, 0), made["Stone"], 1.0f}};
  for (const Probe& pr : probes) {
    RayQuery q;
    q.from = pr.at + Vec3(0, 20, 0);
    q.to = pr.at - Vec3(0, 20, 0);
    RayResult r;
    ASSERT_TRUE(physics.ray(q, r) && r.hit) << pr.at.x;
    EXPECT_EQ(r.collider, pr.body) << pr.at.x;
    EXPECT_NEAR(r.point.y, pr.top, 1e-3) << pr.at.x;
  }
}

// The mask node carries one surface per kind with that kind's ground material, and the grass field
// grows grass on the grass surface of a temperate island's mask.
TEST_F(IslandGroundBodies, TheMaskFeedsTheGrassField) {
  IslandSpec spec = Kingdoms::specs()[1];  // mill_meadow
  IslandHeightfield::add_pads(spec);
  IslandGround g = IslandGround::from(spec);
  IslandHeightfield hf = IslandHeightfield::layout(spec);
  hf.fill(g);
  auto kinds = S::kinds(hf, g);
  auto mask = S::mask(hf, kinds);
  auto mats = S::ground_materials();
  SceneTree tree;
  auto* island = tree.root()->create_child<Node3D>("MillMeadow");
  MeshInstance3D* node = S::add_mask(island, mask, mats);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->name(), "GroundKinds");
  EXPECT_FALSE(node->visible());
  auto arrays = node->get_meta<std::vector<MeshArrays>>("arrays");
  size_t with = 0;
  for (const auto& m : mask) with += !m.indices.empty();
  ASSERT_EQ(arrays.size(), with);
  ASSERT_EQ(node->mesh()->surface_count(), int(with));
  EXPECT_EQ(node->mesh()->surface_material(0), mats["sand"]);
  auto* grass = tree.root()->create_child<GrassField>("Grass");
  grass->build({node}, {}, S::grass_kinds(mats));
  EXPECT_GT(grass->grass_nodes(), 1000);
  // The same mask read as all sand grows nothing.
  auto* bare = tree.root()->create_child<GrassField>("Bare");
  bare->build({node}, {}, [](const Material*) { return std::string("sand"); });
  EXPECT_EQ(bare->grass_nodes(), 0);
}

}  // namespace
}  // namespace vt
