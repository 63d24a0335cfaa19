// Pictures of the hub's grass at the arrival point by day, and of its fireflies, motes and the head
// light by night, into <build>/pictures/nature/; each is checked to show the island in many colours
// and the grass to be drawn. Night uses a fixed moonlit light, as the hub's own pictures do.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/math/rng.h"
#include "engine/physics/physics_server.h"
#include "engine/render/environment.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "engine/scene3d/world_environment.h"
#include "tools/shot/shot.h"
#include "world/hub/hub_map.h"
#include "world/nature/ambient.h"
#include "world/nature/grass_field.h"
#include "world/nature/hub_nature.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "nature";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

struct View {
  const char* name;
  Vec3 eye, at;  // relative to the spawn
  bool night;
  bool dense = false;
};

TEST(NaturePictures, GrassByDayAndFirefliesByNight) {
  const View views[] = {
      {"spawn-noon", Vec3(0, 1.6f, 0), Vec3(-6, 0.6f, -20), false},
      {"meadow-noon", Vec3(6, 6, 10), Vec3(-10, 0, -14), false},
      {"meadow-dense-noon", Vec3(6, 6, 10), Vec3(-10, 0, -14), false, true},
      {"spawn-night", Vec3(0, 1.6f, 0), Vec3(-6, 0.8f, -20), true},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    Shot shot;
    if (!shot.begin({640, 400})) GTEST_SKIP() << "no offscreen GL here";
    auto physics = std::make_unique<PhysicsServer>(shot.tree());
    auto* envnode = static_cast<WorldEnvironment*>(shot.tree()->root()->find_children(
        [](Node* n) { return dynamic_cast<WorldEnvironment*>(n) != nullptr; }, false)[0]);
    auto env = envnode->environment();
    auto* sun = static_cast<DirectionalLight3D*>(shot.tree()->root()->find_child("Sun", false));
    env->fog_enabled = true;
    env->fog_density = 0.0015f;
    if (v.night) {
      env->background_color = Color(0.05f, 0.07f, 0.16f, 1);
      env->ambient_color = Color(0.3f, 0.38f, 0.62f, 1);
      env->ambient_energy = 0.35f;
      env->fog_light_color = Color(0.06f, 0.08f, 0.18f, 1);
      sun->color = Color(0.62f, 0.7f, 0.9f, 1);
      sun->energy = 0.25f;
    } else {
      env->fog_light_color = Color(0.72f, 0.84f, 0.93f, 1);
      sun->set_transform(Transform3D(Basis::from_euler_yxz(Vec3(deg_to_rad(-55.0f), deg_to_rad(25.0f), 0)), Vec3(0)));
    }
    auto view = MapView::load();
    ASSERT_TRUE(view);
    auto* hub = static_cast<MapView*>(shot.add(std::move(view)));
    ASSERT_TRUE(hub->map);
    hub->map->place(physics.get());
    const Vec3 s = hub->map->spawn - Vec3(0, HubMap::SPAWN_LIFT, 0);
    auto* eye = shot.tree()->root()->create_child<Node3D>("Eye");
    eye->set_position(s + v.eye);
    auto* grass = shot.tree()->root()->create_child<GrassField>();
    grass->target = eye;
    grass->high = v.dense;
    grow_hub_grass(grass, hub);
    ASSERT_TRUE(grass->ring());
    if (v.night) {
      // The clock at midnight, reached by the motes in their own steps. It stays out of the tree:
      // the picture keeps its fixed moonlit light rather than the sky's own.
      auto sky = std::make_unique<DayNight>();
      sky->time = 0.0f;
      std::vector<Vec3> points;
      Rng rng(5);
      for (int i = 0; i < 120; ++i)
        points.push_back(s + Vec3(rng.randf_range(-14, 14), rng.randf_range(0.4f, 2.6f), rng.randf_range(-22, 4)));
      auto* motes = shot.tree()->root()->create_child<Motes>();
      motes->day_night = sky.get();
      motes->build(points);
      FireflyField* field = FireflyField::install(shot.tree()->root(), hub->map, eye);
      field->add_swarm(s + Vec3(-2.5f, 1.1f, -6));
      field->add_swarm(s + Vec3(3, 1.3f, -10));
      auto* orb = shot.tree()->root()->create_child<LightOrb>();
      orb->head = eye;
      for (int i = 0; i < 12; ++i) shot.tree()->step(0.5);
      EXPECT_FLOAT_EQ(motes->night(), 1.0f);
      motes->day_night = nullptr;
      sky.reset();
    }
    shot.look(s + v.eye, s + v.at, 60);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(v.name));
    Color bg = env->background_color;
    EXPECT_GT(Shot::coverage(img, bg), 0.4f);
    EXPECT_GE(Shot::colour_count(img, bg), v.night ? 6 : 12);
    // The ring shows clumps round the eye.
    const int w = grass->ring_width();
    EXPECT_GT(int(grass->ring_clumps().size()), w * w / 4);
    shot.tree()->root()->find_child("Subjects", false)->get_child(0)->queue_free();
    shot.tree()->step(1.0 / 60.0);
    physics.reset();
    shot.end();
  }
}

}  // namespace
}  // namespace vt
