// Light pools, lanterns and torches: the pool discs and how they hug the ground, the lanterns'
// build variants and hopping lights, the door spots of the generated hub and of small test houses,
// and the placed torch scene.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "world/hub/hub_map.h"
#include "world/kit/kit_builder.h"
#include "world/lights/hub_lights.h"
#include "world/lights/hub_torches.h"
#include "world/lights/lanterns.h"
#include "world/lights/light_pools.h"

namespace vt {
namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
PoolGround flat(float y) {
  return [y](float, float, float) { return y; };
}

TEST(LightPools, DiscsFollowTheGroundButNeverClimb) {
  // A step 0.5 m high from x > 1.2: the ring points beyond it keep their inner neighbour's height.
  PoolGround step = [](float x, float z, float) { return x > 1.2f ? 0.5f : 0.0f; };
  LightPools::Accum acc = LightPools::start();
  LightPools::add(acc, {{Vec3(0, 2, 0), 3.0f, 0.6f, Color(1, 0.5f, 0.5f, 1)}}, step);
  ASSERT_EQ(acc.positions.size(), 65u);
  EXPECT_EQ(acc.indices.size(), 112u * 3u);
  EXPECT_FLOAT_EQ(acc.positions[0].y, LightPools::LIFT);
  EXPECT_FLOAT_EQ(glm::length(acc.uvs[0]), 0.0f);
  for (size_t i = 1 + 3 * 16; i < 65; ++i) EXPECT_NEAR(glm::length(acc.uvs[i]), 1.0f, 1e-5f);
  for (size_t i = 0; i < 65; ++i) {
    EXPECT_FLOAT_EQ(acc.positions[i].y, LightPools::LIFT) << i;  // the step is never climbed
    EXPECT_FLOAT_EQ(acc.colors[i].a, 0.6f);
  }
  // A gentle rise is followed.
  LightPools::Accum slope = LightPools::start();
  LightPools::add(slope, {{Vec3(0, 2, 0), 3.0f}}, [](float x, float, float) { return 0.1f * x; });
  EXPECT_NEAR(slope.positions[1 + 3 * 16].y, 0.3f + LightPools::LIFT, 1e-4f);  // sector 0, rim, x = 3

  // A pool without ground is left out; only skipped pools make no node.
  LightPools::Accum none = LightPools::start();
  LightPools::add(none, {{Vec3(0, 2, 0), 3.0f}}, [](float, float, float) { return NaN; });
  EXPECT_TRUE(none.positions.empty());
  EXPECT_EQ(LightPools::finish(none), nullptr);
  auto node = LightPools::build({{Vec3(0, 2, 0), 3.0f}, {Vec3(9, 2, 0), 3.6f}}, flat(0));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->name(), "LightPools");
  EXPECT_EQ(node->mesh()->surface_arrays(0).vertex_count(), 130u);
  EXPECT_EQ(node->visibility_range_end(), LightPools::VIEW);
  EXPECT_EQ(node->cast_shadow(), ShadowCasting::OFF);
}

TEST(Lanterns, TheLanternMeshHangsFromItsMountAndGlowsWhereThePaintSays) {
  EXPECT_EQ(Lanterns::paint("Lantern_GlowyBit").a, 0.0f);
  EXPECT_EQ(Lanterns::paint("Cable").r, 0.05f);
  EXPECT_EQ(Lanterns::paint("whatever").r, 0.16f);
  auto mesh = Lanterns::_lantern_mesh();
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->surface_count(), 1);
  const MeshArrays& a = mesh->surface_arrays(0);
  int glow = 0, solid = 0;
  for (const Color& c : a.colors) (c.a == 0.0f ? glow : solid) += 1;
  EXPECT_GT(glow, 0);
  EXPECT_GT(solid, 0);
  // The mount is the origin: the model hangs below it, the glass 3.5 units down.
  AABB box = a.aabb();
  EXPECT_NEAR(box.position.y + box.size.y, 0.0f, 0.05f);
  EXPECT_LT(box.position.y, -4.5f);
}

TEST(Lanterns, BuildsOnlyWhatWasRecorded) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  struct Case {
    const char* what;
    int posts, hanging, extra;
    bool solid, ground;
    bool lamps_node, body, pools;
    int lights;
  };
  const Case cases[] = {
      {"posts, not solid", 2, 0, 0, false, true, true, false, true, 2},
      {"nothing", 0, 0, 0, true, true, false, false, false, 0},
      {"extra pools only", 0, 0, 2, true, true, false, false, true, 0},
      {"hanging, no ground", 0, 3, 0, true, false, true, true, false, 3},
      {"six lamps", 3, 3, 0, true, true, true, true, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* l = tree.root()->create_child<Lanterns>();
    l->solid = c.solid;
    if (c.ground) l->pool_ground = flat(0.0f);
    for (int i = 0; i < c.posts; ++i) l->add_post(Vec3(float(i) * 4, 0, 0));
    for (int i = 0; i < c.hanging; ++i) l->add_hanging(Vec3(float(i) * 4, 3, 6));
    for (int i = 0; i < c.extra; ++i) l->extra_pools.push_back({Vec3(float(i) * 5, 1, -5), 2.0f, 0.5f});
    l->build();
    EXPECT_TRUE(l->_mat);
    EXPECT_EQ(l->find_child("Lanterns", false) != nullptr, c.lamps_node);
    EXPECT_EQ(l->find_child("Posts", false) != nullptr, c.posts > 0);
    EXPECT_EQ(l->body != nullptr, c.body);
    EXPECT_EQ(l->pools != nullptr, c.pools);
    EXPECT_EQ(int(l->lights.size()), c.lights);
    if (c.body) {
      EXPECT_EQ(l->body->child_count(), size_t(c.posts * 3 + c.hanging));
    }
    if (c.pools) {
      EXPECT_EQ(l->pools->mesh()->surface_arrays(0).vertex_count(), size_t(65 * (c.posts + c.hanging + c.extra)));
    }
    for (OmniLight3D* light : l->lights) {
      EXPECT_FALSE(light->visible());
      EXPECT_FALSE(light->shadow_enabled);
      EXPECT_EQ(light->range, Lanterns::RANGE);
    }
    l->queue_free();
    tree.step(1.0 / 60.0);
  }
  // A post lamp's pool is smaller than a hanging lamp's.
  auto* l = tree.root()->create_child<Lanterns>();
  l->pool_ground = flat(0.0f);
  l->add_post(Vec3(0, 0, 0));
  l->add_hanging(Vec3(10, 3, 0));
  l->build();
  const auto& p = l->pools->mesh()->surface_arrays(0).positions;
  EXPECT_NEAR(glm::distance(Vec2(p[64].x, p[64].z), Vec2(l->spots[0].x, l->spots[0].z)), Lanterns::POOL_R, 1e-3f);
  EXPECT_NEAR(glm::distance(Vec2(p[129].x, p[129].z), Vec2(l->spots[1].x, l->spots[1].z)), Lanterns::GATE_POOL_R, 1e-3f);
}

TEST(Lanterns, LightsFadeOutBeforeTheyHopToANearerLamp) {
  SceneTree tree;
  auto* l = tree.root()->create_child<Lanterns>();
  l->pool = 4;
  // Five lamps along x, glass points at x = 0, 4, 8, 12, 16.
  for (int i = 0; i < 5; ++i) l->add_hanging(Vec3(float(i) * 4, 2.35f, 0));
  l->build();
  ASSERT_EQ(l->lights.size(), 4u);
  Vec3 cam(0, 2, 0);
  for (int f = 0; f < 60; ++f) l->_update(1.0 / 60.0, cam);
  std::vector<int> lit(l->serves);
  std::sort(lit.begin(), lit.end());
  EXPECT_EQ(lit, (std::vector<int>{0, 1, 2, 3}));
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(l->levels[i], 1.0f);
  EXPECT_FLOAT_EQ(l->lights[0]->energy, Lanterns::ENERGY * Lanterns::DAY);  // by day: 2.1
  const int hops = l->stats["hops"];
  // Walk to the far end: lamp 4 becomes nearer than lamp 0, whose light first fades out in place.
  cam = Vec3(16, 2, 0);
  size_t leaving = size_t(std::find(l->serves.begin(), l->serves.end(), 0) - l->serves.begin());
  Vec3 was = l->lights[leaving]->position();
  double t = 0.0;
  float before = l->levels[leaving];
  while (l->serves[leaving] == 0 && t < 2.0) {
    before = l->levels[leaving];
    l->_update(1.0 / 60.0, cam);
    t += 1.0 / 60.0;
    if (l->serves[leaving] == 0) {
      EXPECT_EQ(l->lights[leaving]->position(), was);
      EXPECT_GE(before - l->levels[leaving], -1e-6f);
      EXPECT_LE(before - l->levels[leaving], 3.0f / 60.0f + 1e-5f);
    }
  }
  EXPECT_EQ(l->serves[leaving], 4);
  EXPECT_LE(before, 0.0101f);  // hopped only once dark
  EXPECT_GE(t, 1.0 / 3.0 - 0.02);
  EXPECT_EQ(l->stats["hops"], hops + 1);
  EXPECT_EQ(l->lights[leaving]->position(), l->spots[4]);
  for (int f = 0; f < 60; ++f) l->_update(1.0 / 60.0, cam);
  EXPECT_FLOAT_EQ(l->levels[leaving], 1.0f);

  // A lamp 23 m away gets a light at half level; none beyond 26 m.
  auto* far = tree.root()->create_child<Lanterns>();
  far->add_hanging(Vec3(0, 0.35f, 0));
  far->add_hanging(Vec3(-10, 0.35f, 0));
  far->build();
  for (int f = 0; f < 60; ++f) far->_update(1.0 / 60.0, Vec3(23, 0, 0));
  EXPECT_EQ(far->serves[0], 0);
  EXPECT_NEAR(far->levels[0], 0.5f, 1e-4f);
  EXPECT_EQ(far->serves[1], -1);

  // No lights: the update does nothing at all, not even the night level.
  auto* dark = tree.root()->create_child<Lanterns>();
  dark->pool = 0;
  dark->add_hanging(Vec3(0, 3, 0));
  dark->build();
  EXPECT_TRUE(dark->lights.empty());
  dark->night_level = 0.5f;
  for (int f = 0; f < 60; ++f) dark->_update(1.0 / 60.0, Vec3(0));
  EXPECT_EQ(dark->night_level, 0.5f);
}

// A test house: walls given as quads in each wall's frame (x from x0 to x1, y from 0 to 1.4 kit
// units, at z 0), placed at transforms under the house's "Body".
struct Wall {
  Transform3D at;
  int shape;  // walls with the same number share a shape
  float x0 = -0.75f, x1 = 0.75f;
};
Node3D* add_house(Node3D* village, const std::string& name, const Transform3D& at, const std::vector<Wall>& walls) {
  auto* house = village->create_child<Node3D>(name);
  house->set_transform(at);
  auto* body = house->create_child<StaticBody3D>("Body");
  std::map<int, std::shared_ptr<Shape3D>> shapes;
  const float u = KitBuilder::SCALE;
  for (const Wall& w : walls) {
    auto& s = shapes[w.shape];
    if (!s) {
      Vec3 a(w.x0 * u, 0, 0), b(w.x1 * u, 0, 0), c(w.x1 * u, 1.4f * u, 0), d(w.x0 * u, 1.4f * u, 0);
      s = Shape3D::triangle_mesh({a, b, c, a, c, d}, true);
    }
    body->create_child<CollisionShape3D>("Shape", s)->set_transform(w.at);
  }
  return house;
}

TEST(HubTorches, DoorSpotsComeFromTheFirstUnsharedGroundWall) {
  Node3D view("View");
  auto* village = view.create_child<Node3D>("Village");
  const float u = KitBuilder::SCALE;
  Basis back = Basis::from_axis_angle(Vec3(0, 1, 0), PI);
  // House A: a door wall facing +z (unique), two shared side walls: two torches.
  add_house(village, "A", Transform3D(Basis(), Vec3(0, 0, 0)),
            {{Transform3D(Basis(), Vec3(0, 0, 1)), 1}, {Transform3D(back, Vec3(0, 0, -1)), 2}, {Transform3D(back, Vec3(0, 0, -1)), 2}});
  // House B: every wall shares its shape: no torches.
  add_house(village, "B", Transform3D(Basis(), Vec3(20, 0, 0)),
            {{Transform3D(Basis(), Vec3(0, 0, 1)), 1}, {Transform3D(back, Vec3(0, 0, -1)), 1}});
  // House C: two unique walls, the first one's left half missing: one torch, on the first wall.
  add_house(village, "C", Transform3D(Basis(), Vec3(40, 0, 0)),
            {{Transform3D(Basis(), Vec3(0, 0, 1)), 1, 0.0f, 0.75f}, {Transform3D(back, Vec3(0, 0, -1)), 2}});
  // A wall off the ground is no wall of the ground floor; a node without "Body" is skipped.
  add_house(village, "D", Transform3D(Basis(), Vec3(60, 0, 0)), {{Transform3D(Basis(), Vec3(0, 1.4f * u, 1)), 1}});
  village->create_child<Node3D>("Well");
  auto spots = HubTorches::door_spots(&view);
  ASSERT_EQ(spots.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(spots[size_t(i)].origin.z, 1.0f, 1e-4f);
    EXPECT_NEAR(std::abs(spots[size_t(i)].origin.x), HubTorches::SIDE * u, 1e-4f);
    EXPECT_NEAR(spots[size_t(i)].origin.y, HubTorches::HEIGHT * u, 1e-4f);
    EXPECT_NEAR(glm::distance(spots[size_t(i)].basis.z(), Vec3(0, 0, -1)), 0.0f, 1e-4f);  // -z out of the wall
    EXPECT_NEAR(glm::distance(spots[size_t(i)].basis.y(), Vec3(0, 1, 0)), 0.0f, 1e-4f);
  }
  EXPECT_NEAR(spots[2].origin.x, 40.0f + HubTorches::SIDE * u, 1e-4f);
  EXPECT_NEAR(spots[2].origin.z, 1.0f, 1e-4f);
  Node3D empty("Empty");
  EXPECT_TRUE(HubTorches::door_spots(&empty).empty());
  EXPECT_EQ(HubTorches::build(&empty), nullptr);
}

TEST(HubTorches, TheHubVillageDoorsGetTorchesColliderAndPools) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto loaded = MapView::load();
  ASSERT_TRUE(loaded);
  MapView* view = tree.root()->add_child(std::move(loaded));
  tree.step(1.0 / 60.0);
  auto spots = HubTorches::door_spots(view);
  // Every house of the village has a door with a torch on each side.
  Node* village = view->find_child("Village", false);
  ASSERT_TRUE(village);
  size_t houses = 0;
  for (const auto& c : village->children()) houses += c->find_child("Body", false) ? 1 : 0;
  ASSERT_GT(houses, 0u);
  EXPECT_EQ(spots.size(), houses * 2);
  HubLights lights = install_hub_lights(view);
  ASSERT_TRUE(lights.door_torches);
  auto* torches = dynamic_cast<MultiMeshInstance3D*>(lights.door_torches->find_child("Torches", false));
  auto* flames = dynamic_cast<MultiMeshInstance3D*>(lights.door_torches->find_child("Flames", false));
  auto* body = dynamic_cast<StaticBody3D*>(lights.door_torches->find_child("TorchBodies", false));
  ASSERT_TRUE(torches && flames && body);
  EXPECT_EQ(torches->multimesh()->instance_count(), int(spots.size()));
  EXPECT_EQ(flames->multimesh()->instance_count(), int(spots.size()));
  EXPECT_EQ(torches->visibility_range_end(), HubTorches::VIEW);
  EXPECT_EQ(body->get_meta_string("surface"), "wood");
  ASSERT_EQ(body->child_count(), spots.size());
  auto* stick = dynamic_cast<CollisionShape3D*>(body->get_child(0));
  EXPECT_NEAR(stick->shape()->radius(), 0.06f, 1e-5f);
  EXPECT_NEAR(stick->shape()->height(), 0.69f, 1e-5f);
  // The flames stand at the flame bases, above and out from the wall.
  const HubTorches::Recipe& r = HubTorches::recipe();
  ASSERT_TRUE(r.mesh);
  EXPECT_EQ(r.mesh->surface_count(), 2);
  for (size_t i = 0; i < spots.size(); ++i) {
    Vec3 base = flames->multimesh()->instance_transform(int(i)).origin;
    EXPECT_NEAR(glm::distance(base, spots[i].xform((r.fire - r.mount) * HubTorches::SCALE)), 0.0f, 1e-4f);
    EXPECT_GT(base.y, spots[i].origin.y);
    EXPECT_GT(glm::dot(base - spots[i].origin, -spots[i].basis.z()), 0.0f);
  }
  // Pools lie on the ground in front of the doors.
  auto* pools = dynamic_cast<MeshInstance3D*>(lights.door_torches->find_child("LightPools", false));
  ASSERT_TRUE(pools);
  EXPECT_EQ(pools->mesh()->surface_arrays(0).vertex_count(), 65u * spots.size());
  // The placed torches stand dressed, each with a real, fading light; the lanterns stand on posts.
  EXPECT_GT(lights.placed_torches, 0);
  ASSERT_TRUE(lights.lanterns);
  EXPECT_GT(lights.lanterns->spots.size(), 4u);
  EXPECT_EQ(lights.lanterns->lights.size(), 4u);
  EXPECT_TRUE(lights.lanterns->pools);
}

TEST(Torch, APlacedTorchFadesItsLightAndStopsDrawingFarAway) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto torch = Torch::load();
  ASSERT_TRUE(torch);
  Torch* t = tree.root()->add_child(std::move(torch));
  tree.step(1.0 / 60.0);
  ASSERT_TRUE(t->prepared);
  auto* light = dynamic_cast<OmniLight3D*>(t->find_child("Light", false));
  ASSERT_TRUE(light);
  EXPECT_FALSE(light->shadow_enabled);
  EXPECT_TRUE(light->distance_fade_enabled);
  EXPECT_FLOAT_EQ(light->distance_fade_begin + light->distance_fade_length, 30.0f);
  auto* model = dynamic_cast<Node3D*>(t->find_child("Model", false));
  ASSERT_TRUE(model);
  // The mount point sits at the torch's origin.
  auto* mount = dynamic_cast<Node3D*>(model->find_child("MountPoint", true));
  EXPECT_NEAR(glm::length(mount->global_position() - t->global_position()), 0.0f, 1e-4f);
  auto* flame = dynamic_cast<MeshInstance3D*>(model->find_child("Flame", false));
  ASSERT_TRUE(flame);
  EXPECT_EQ(flame->visibility_range_end(), Torch::VIEW);
  auto* cube = dynamic_cast<MeshInstance3D*>(model->find_child("Cube", true));
  EXPECT_EQ(cube->visibility_range_end(), HubTorches::VIEW);
  auto ember = std::dynamic_pointer_cast<ShaderMaterial>(cube->surface_override_material(0));
  ASSERT_TRUE(ember);
  EXPECT_FLOAT_EQ(std::get<float>(ember->get_param("seed")), t->seed);
  auto* body = dynamic_cast<StaticBody3D*>(t->find_child("Body", false));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->get_meta_string("surface"), "wood");
  EXPECT_EQ(body->child_count(), 1u);
}

}  // namespace
}  // namespace vt
