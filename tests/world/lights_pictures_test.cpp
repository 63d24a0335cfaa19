// Pictures of the hub's lights into <build>/pictures/lights/: the village at night with its
// lanterns, pools and torches, a lantern and a door torch close up at night, and the village by
// day. Each is checked to show the scene in many colours, and the night ones to hold warm light.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/physics/physics_server.h"
#include "engine/render/environment.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/world_environment.h"
#include "tools/shot/shot.h"
#include "world/hub/hub_map.h"
#include "world/lights/hub_lights.h"
#include "world/lights/hub_torches.h"
#include "world/lights/lanterns.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "lights";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

// Share of pixels that are warm and bright: lamp glass, flames and pools.
float warm_share(const Image& img) {
  int warm = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      Color c = img.get_pixel(x, y);
      if (c.r > 0.55f && c.r > c.b * 1.6f && c.g > c.b) ++warm;
    }
  return float(warm) / float(img.width() * img.height());
}

enum class Where { VILLAGE, LANTERN, TORCH };

TEST(LightsPictures, TheVillageLanternsAndTorches) {
  const struct {
    const char* name;
    Where where;
    bool night;
  } shots[] = {{"village-night", Where::VILLAGE, true}, {"lantern-night", Where::LANTERN, true},
               {"torch-night", Where::TORCH, true}, {"village-noon", Where::VILLAGE, false}};
  for (const auto& s : shots) {
    SCOPED_TRACE(s.name);
    Shot shot;
    if (!shot.begin({800, 500})) GTEST_SKIP() << "no offscreen GL here";
    auto physics = std::make_unique<PhysicsServer>(shot.tree());
    auto* envnode = static_cast<WorldEnvironment*>(
        shot.tree()->root()->find_children([](Node* n) { return dynamic_cast<WorldEnvironment*>(n) != nullptr; }, false)[0]);
    auto env = envnode->environment();
    auto* sun = static_cast<DirectionalLight3D*>(shot.tree()->root()->find_child("Sun", false));
    env->fog_enabled = true;
    env->fog_density = 0.0015f;
    env->tonemap = Environment::Tonemap::SOFT;  // as the day-night clock draws the world
    DayNight clock;
    clock.force(s.night ? 0.0f : 0.5f);
    if (s.night) {
      env->background_color = Color(0.05f, 0.07f, 0.16f, 1);
      env->ambient_color = Color(0.3f, 0.38f, 0.62f, 1);
      env->ambient_energy = 0.3f;
      env->fog_light_color = Color(0.06f, 0.08f, 0.18f, 1);
      sun->color = Color(0.62f, 0.7f, 0.9f, 1);  // the moon
      sun->energy = 0.2f;
    } else {
      env->fog_light_color = Color(0.72f, 0.84f, 0.93f, 1);
      sun->set_transform(Transform3D(Basis::from_euler_yxz(Vec3(deg_to_rad(-55.0f), deg_to_rad(25.0f), 0)), Vec3(0)));
    }
    auto view = MapView::load();
    ASSERT_TRUE(view);
    auto* hub = static_cast<MapView*>(shot.add(std::move(view)));
    shot.tree()->step(1.0 / 60.0);
    HubLights lights = install_hub_lights(hub, &clock);
    ASSERT_TRUE(lights.lanterns && lights.door_torches);
    Vec3 eye, at;
    float fov = 55;
    if (s.where == Where::VILLAGE) {
      eye = Vec3(73, 7.5f, 28), at = Vec3(57, 2.5f, 9);
    } else if (s.where == Where::LANTERN) {
      Vec3 g = lights.lanterns->spots[0];
      Transform3D post = lights.lanterns->posts[0];
      eye = post.origin + post.basis.xform(Vec3(1.4f, 1.9f, 2.6f)), at = g + Vec3(0, -0.5f, 0), fov = 45;
    } else {
      auto spots = HubTorches::door_spots(hub);
      ASSERT_FALSE(spots.empty());
      const Transform3D& t = spots[0];
      eye = t.origin - t.basis.z() * 2.2f + t.basis.x() * 0.9f + Vec3(0, 0.3f, 0), at = t.origin + Vec3(0, -0.2f, 0), fov = 50;
    }
    shot.look(eye, at, fov);
    // Let the lanterns' lights find the camera and fade in, and their glass warm to the night.
    for (int f = 0; f < 150; ++f) shot.tree()->step(1.0 / 60.0);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(s.name));
    Color bg = env->background_color;
    EXPECT_GT(Shot::coverage(img, bg), 0.3f);
    EXPECT_GE(Shot::colour_count(img, bg), 8);
    if (s.night) {
      EXPECT_GT(warm_share(img), 0.002f);
    }
    shot.tree()->root()->find_child("Subjects", false)->get_child(0)->queue_free();
    shot.tree()->step(1.0 / 60.0);
    physics.reset();
    shot.end();
  }
}

}  // namespace
}  // namespace vt
