// Pictures of the fights into <build>/pictures/combat/: the hub's slime field at noon with its
// three zones outlined, a close look at the low zone's slimes, a strong slime splitting into minis,
// and damage numbers with a combo count. Each is checked to show the scene in many colours.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/primitive_meshes.h"
#include "engine/physics/physics_server.h"
#include "engine/render/environment.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/world_environment.h"
#include "enemies/hit_fx.h"
#include "enemies/slime_spawner.h"
#include "tools/shot/shot.h"
#include "world/hub/hub_map.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// Makes the folder if it is not there yet, so a caller can save straight to the returned path.
std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "combat";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

// A flat ring round a zone's ellipse, drawn just above the ground for the overview.
std::unique_ptr<MeshInstance3D> zone_ring(const SlimeSpawner& field, int zone) {
  const SlimeSpawner::Zone& z = SlimeSpawner::ZONES[size_t(zone)];
  MeshArrays a;
  const int n = 96;
  // The loop runs to n inclusive: the last pair, at a full turn, lies on the first and closes the
  // ring without wrapping the indices. That makes 97 pairs, 194 vertices.
  for (int i = 0; i <= n; ++i) {
    const float t = TAU * float(i) / float(n);
    const Vec3 c(z.cx + std::cos(t) * z.rx, 0.0f, z.cz + std::sin(t) * z.rz);
    float y = field.ground_at(Vec3(c.x, 0, c.z));
    // ground_at gives NaN where there is no ground; a fixed height keeps the vertex finite.
    if (std::isnan(y)) y = 1.0f;
    // Dividing by the radii gives the ellipse's outward normal, not the ray from its centre, so
    // the band stays 0.7 wide even where rx and rz differ.
    const Vec3 out = glm::normalize(Vec3(std::cos(t) / z.rx, 0, std::sin(t) / z.rz)) * 0.35f;
    a.positions.push_back(c - out + Vec3(0, y + 0.4f, 0));
    a.positions.push_back(c + out + Vec3(0, y + 0.4f, 0));
    a.normals.push_back(Vec3(0, 1, 0));
    a.normals.push_back(Vec3(0, 1, 0));
    if (i < n) {
      // Segment i joins pair i to pair i + 1: for i = 0 the triangles are 0, 2, 1 and 1, 2, 3; for
      // i = 95 they end at vertex 193, the last one.
      const uint32_t k = uint32_t(2 * i);
      a.indices.insert(a.indices.end(), {k, k + 2, k + 1, k + 1, k + 2, k + 3});
    }
  }
  MeshData d;
  d.name = "zone_ring";
  d.surfaces.push_back(std::move(a));
  auto mi = std::make_unique<MeshInstance3D>("ZoneRing");
  mi->set_mesh(Mesh::create(std::move(d)));
  auto m = StandardMaterial3D::create();
  const Color cols[3] = {Color(1.0f, 0.9f, 0.2f, 1), Color(1.0f, 0.55f, 0.15f, 1), Color(0.95f, 0.2f, 0.2f, 1)};
  m->albedo_color = cols[zone];
  m->unshaded = true;
  m->cull_mode = CullMode::DISABLED;
  mi->set_material_override(m);
  return mi;
}

// The generated hub placed in the picture's world and its slime field built on it, the field's player
// standing at `eye`; none when the hub does not load.
SlimeSpawner* hub_field(Shot& shot, PhysicsServer& physics, const Vec3& eye) {
  auto view = MapView::load();
  if (!view) return nullptr;
  auto* hub = static_cast<MapView*>(shot.add(std::move(view)));
  shot.tree()->step(1.0 / 60.0);
  hub->map->place(&physics);
  auto f = std::make_unique<SlimeSpawner>();
  f->map = hub->map;
  f->space = &physics;
  // The caller's variable is held by reference: changing eye later moves the field's player along
  // with the camera, and the variable has to outlive the field's steps.
  f->rig.body = [&eye] { return eye; };
  auto* field = static_cast<SlimeSpawner*>(shot.add(std::move(f)));
  field->build();
  return field;
}

enum class What { FIELD, LOW_ZONE, SPLIT, NUMBERS };

TEST(CombatPictures, TheSlimeFieldASplitAndDamageNumbers) {
  const struct {
    const char* name;
    What what;
  } shots[] = {{"slime-field-noon", What::FIELD},
               {"slime-field-low-zone", What::LOW_ZONE},
               {"slime-split", What::SPLIT},
               {"damage-numbers-combo", What::NUMBERS}};
  for (const auto& s : shots) {
    SCOPED_TRACE(s.name);
    Shot shot;
    // The skip leaves the whole test, not just this picture.
    if (!shot.begin({960, 600})) GTEST_SKIP() << "no offscreen GL here";
    auto physics = std::make_unique<PhysicsServer>(shot.tree());
    auto* envnode = static_cast<WorldEnvironment*>(
        shot.tree()->root()->find_children([](Node* n) { return dynamic_cast<WorldEnvironment*>(n) != nullptr; }, false)[0]);
    auto env = envnode->environment();
    auto* sun = static_cast<DirectionalLight3D*>(shot.tree()->root()->find_child("Sun", false));
    env->tonemap = Environment::Tonemap::SOFT;
    sun->set_transform(Transform3D(Basis::from_euler_yxz(Vec3(deg_to_rad(-60.0f), deg_to_rad(30.0f), 0)), Vec3(0)));
    Vec3 eye(0.0f);
    SlimeSpawner* field = hub_field(shot, *physics, eye);
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->slimes.size(), 9u);

    Vec3 at;
    float fov = 50.0f;
    // Zone -1 accepts any zone. The index found serves slimes, spots, zone_of and level_of alike;
    // with no match it is 0, which is valid since nine slimes were asserted.
    auto first_of = [&](int zone, int min_level) {
      for (size_t i = 0; i < field->slimes.size(); ++i)
        if ((zone < 0 || field->zone_of[i] == zone) && field->level_of[i] >= min_level) return i;
      return size_t(0);
    };
    if (s.what == What::FIELD) {
      for (int z = 0; z < 3; ++z) shot.add(zone_ring(*field, z));
      eye = Vec3(78, 55, 25), at = Vec3(24, 0, -42), fov = 58;
      for (Slime* sl : field->slimes) sl->far_look();
    } else if (s.what == What::LOW_ZONE) {
      const Vec3 p = field->spots[first_of(0, 1)];
      eye = p + Vec3(-1.1f, 0.6f, -1.3f), at = p + Vec3(0, 0.1f, 0), fov = 50;
    } else if (s.what == What::SPLIT) {
      const size_t i = first_of(-1, 3);
      Slime* sl = field->slimes[i];
      for (int k = 0; k < 20; ++k) shot.tree()->step(1.0 / 60.0);
      const Vec3 p = sl->global_position();
      eye = p + Vec3(-0.8f, 0.5f, -1.0f), at = p + Vec3(0, 0.12f, 0), fov = 50;
      // A hit during the slime's pause would be refused, so the pause is cleared; 1000 is far more
      // than a slime's health, so take_hit reports a kill.
      sl->hit_cd = 0.0;
      ASSERT_TRUE(sl->take_hit(1000, Vec3(0)));
    } else {
      const Vec3 p = field->spots[first_of(1, 2)];
      eye = p + Vec3(-0.8f, 0.45f, -1.0f), at = p + Vec3(0, 0.25f, 0), fov = 50;
      shot.look(eye, at, fov);
      for (int k = 0; k < 5; ++k) shot.tree()->step(1.0 / 60.0);
      Slime* sl = field->slimes[first_of(1, 2)];
      field->fx->seed(4);
      const int amounts[] = {2, 3, 4};
      for (int k = 0; k < 3; ++k) {
        // Each hit comes 8 steps, about 0.13 s, after the last, inside the slime's 0.3 s pause,
        // which would refuse it.
        sl->hit_cd = 0.0;
        sl->take_hit(1, Vec3(0));
        // The figures shown go straight to the effects and are not the 1 point asked of the slime.
        // They stand 0.12 apart along x, and the last, k = 2, is a critical one.
        field->fx->hit(sl->center() + Vec3(0.12f * float(k - 1), 0, 0), amounts[k], k == 2, 0.8f, -1, false);
        for (int j = 0; j < 8; ++j) shot.tree()->step(1.0 / 60.0);
      }
      EXPECT_EQ(field->fx->combo, 3);
      EXPECT_EQ(field->fx->combo_label()->text, "COMBO x3");
    }
    shot.look(eye, at, fov);
    // Short waits catch what soon passes: the split is seen after 9 steps, 0.15 s, and the numbers
    // get 2 steps on top of the 8 that followed the last hit. The calm views get half a second.
    const int settle = s.what == What::SPLIT ? 9 : (s.what == What::NUMBERS ? 2 : 30);
    for (int k = 0; k < settle; ++k) shot.tree()->step(1.0 / 60.0);
    if (s.what == What::SPLIT) {
      int minis = 0;
      for (Slime* m : field->minis) minis += m->alive() ? 1 : 0;
      EXPECT_EQ(minis, 2);
    }
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(s.name));
    EXPECT_GE(Shot::colour_count(img, env->background_color), 8);
    // The nodes go first, since the map and the field were given the physics world; the physics
    // goes before end, since it was built on the shot's tree.
    shot.clear();
    shot.tree()->step(1.0 / 60.0);
    physics.reset();
    shot.end();
  }
}

TEST(CombatPictures, SlimesShowInTheDarkFields) {
  // Midnight on the real day-night clock, a low-zone slime seen from a few steps away as a player
  // walking the field sees it: the slime stands out from the ground it sits on. The same view with
  // the slimes hidden tells which pixels are the slime.
  Shot shot;
  if (!shot.begin({640, 360})) GTEST_SKIP() << "no offscreen GL here";
  // The day-night clock brings its own sky and light in place of the picture's.
  if (Node* sun = shot.tree()->root()->find_child("Sun", false)) shot.tree()->root()->remove_child(sun);
  for (Node* n : shot.tree()->root()->find_children([](Node* n) { return dynamic_cast<WorldEnvironment*>(n) != nullptr; },
                                                    false))
    shot.tree()->root()->remove_child(n);
  auto physics = std::make_unique<PhysicsServer>(shot.tree());
  auto* sky = static_cast<DayNight*>(shot.tree()->root()->add_child(std::make_unique<DayNight>()));
  sky->force(0.0f);
  Vec3 eye(0.0f);
  SlimeSpawner* field = hub_field(shot, *physics, eye);
  ASSERT_NE(field, nullptr);
  ASSERT_FALSE(field->slimes.empty());
  for (int k = 0; k < 10; ++k) shot.tree()->step(1.0 / 60.0);
  for (Slime* sl : field->slimes) sl->set_physics_process(false);  // held still for the two pictures
  Slime* sl = field->slimes[0];
  const Vec3 p = sl->global_position();
  // The root of 4 + 1.21 + 5.76 puts the eye about 3.3 m from the slime. The player moves there
  // too, but the slimes no longer step and cannot answer.
  eye = p + Vec3(-2.0f, 1.1f, -2.4f);
  shot.look(eye, p + Vec3(0, 0.15f, 0), 50.0f);
  for (int k = 0; k < 4; ++k) shot.tree()->step(1.0 / 60.0);
  Image with = shot.render();
  ASSERT_FALSE(with.empty());
  with.save_png(picture("slime-field-midnight"));
  // No step runs between the two renders, so sky and light stay as they were and the slimes alone
  // make the difference.
  for (Slime* s : field->slimes) s->hide();
  Image without = shot.render();
  ASSERT_FALSE(without.empty());
  auto lum = [](const Color& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; };
  double slime = 0.0, ground = 0.0;
  int n = 0;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x) {
      const Color a = with.get_pixel(x, y), b = without.get_pixel(x, y);
      // Pixels that barely change are left out: 0.01 on each channel sums to 0.03 and is skipped,
      // 0.03 on each sums to 0.09 and counts.
      if (std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b) < 0.06f) continue;
      // Both sums take the same pixel, so the slime is weighed against just the ground it covers.
      slime += lum(a);
      ground += lum(b);
      ++n;
    }
  // This has to stop the test: with no changed pixels the divisions below would be by zero.
  ASSERT_GT(n, 200) << "the slime is in the picture";
  slime /= n;
  ground /= n;
  EXPECT_GT(slime, 2.0 * ground) << "slime " << slime << " against ground " << ground;
  shot.clear();
  shot.tree()->step(1.0 / 60.0);
  physics.reset();
  shot.end();
}

}  // namespace
}  // namespace vt
