// Pictures of the generated hub island from four viewpoints (the arrival meadow, the village, the
// lake and its waterfall, and from the sea), at noon and at night, into <build>/pictures/hub/; each
// is checked to show the island in many colours. Night uses a fixed moonlit light here: the day
// and night cycle is not part of the island.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/physics/physics_server.h"
#include "engine/render/environment.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "engine/scene3d/world_environment.h"
#include "tools/shot/shot.h"
#include "world/hub/hub_map.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "hub";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

struct View {
  const char* name;
  Vec3 eye, at;
  float fov;
};

TEST(HubPictures, TheIslandIsPicturedFromItsViewpoints) {
  const View views[] = {
      {"spawn", Vec3(47, 3.9f, 61), Vec3(30, 9, -10), 60},
      {"stones", Vec3(-40, 36, 18), Vec3(-66, 25, -8), 50},
      {"village", Vec3(86, 16, 38), Vec3(58, 2, 6), 55},
      {"lake-waterfall", Vec3(12, 30, -112), Vec3(-12, 10, -58), 50},
      {"sea", Vec3(95, 20, -190), Vec3(-8, 8, -30), 45},
      {"lake-ramp", Vec3(42, 18, -64), Vec3(6, 7, -40), 55},
      {"on-the-ramp", Vec3(13.5f, 10.2f, -48), Vec3(3, 12.5f, -35), 70},  // a monke's eyes, climbing
      {"jetty", Vec3(76, 7, 30), Vec3(96, 0, 15), 55},
  };
  for (bool night : {false, true})
    for (const View& v : views) {
      std::string name = std::string(v.name) + (night ? "-night" : "-noon");
      SCOPED_TRACE(name);
      Shot shot;
      if (!shot.begin({640, 400})) GTEST_SKIP() << "no offscreen GL here";
      auto physics = std::make_unique<PhysicsServer>(shot.tree());  // the island's bodies are real
      auto* envnode = static_cast<WorldEnvironment*>(
          shot.tree()->root()->find_children([](Node* n) { return dynamic_cast<WorldEnvironment*>(n) != nullptr; }, false)[0]);
      auto env = envnode->environment();
      auto* sun = static_cast<DirectionalLight3D*>(shot.tree()->root()->find_child("Sun", false));
      env->fog_enabled = true;
      env->fog_density = 0.0015f;
      if (night) {
        env->background_color = Color(0.05f, 0.07f, 0.16f, 1);
        env->ambient_color = Color(0.3f, 0.38f, 0.62f, 1);
        env->ambient_energy = 0.35f;
        env->fog_light_color = Color(0.06f, 0.08f, 0.18f, 1);
        sun->color = Color(0.62f, 0.7f, 0.9f, 1);  // the moon
        sun->energy = 0.25f;
      } else {
        env->fog_light_color = Color(0.72f, 0.84f, 0.93f, 1);
        // The midday sun stands high in the south-east.
        sun->set_transform(Transform3D(Basis::from_euler_yxz(Vec3(deg_to_rad(-55.0f), deg_to_rad(25.0f), 0)), Vec3(0)));
      }
      auto view = MapView::load();
      ASSERT_TRUE(view);
      auto* hub = static_cast<MapView*>(shot.add(std::move(view)));
      ASSERT_TRUE(hub->map);
      if (night)
        for (const Vec3& p : hub->map->light_spots) {
          auto* l = shot.tree()->root()->create_child<OmniLight3D>("TorchLight");
          l->set_position(p + Vec3(0, 1.6f, 0));
          l->color = Color(1.0f, 0.7f, 0.37f, 1);
          l->range = 8.0f;
          l->energy = 2.0f;
        }
      shot.look(v.eye, v.at, v.fov);
      Image img = shot.render();
      ASSERT_FALSE(img.empty());
      img.save_png(picture(name));
      Color bg = env->background_color;
      EXPECT_GT(Shot::coverage(img, bg), 0.25f);
      EXPECT_GE(Shot::colour_count(img, bg), night ? 6 : 12);
      shot.tree()->root()->find_child("Subjects", false)->get_child(0)->queue_free();
      shot.tree()->step(1.0 / 60.0);
      physics.reset();
      shot.end();
    }
}

}  // namespace
}  // namespace vt
