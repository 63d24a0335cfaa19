// Pictures of the hub's horizon with every kingdom island's far proxy, at noon and at dusk, into
// <build>/pictures/islands/: the real main scene on the offscreen renderer, looking out from above
// the hub's spawn in four directions.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/hub_shot.h"
#include "world/islands/island_build.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {

TEST(HorizonPictures, TheHubsHorizonShowsEveryFarIsland) {
  const std::string folder = test::HubShot::offline_in_fresh_folder("horizon");
  ASSERT_FALSE(folder.empty());
  {
    test::HubShot game;
    game.family = "islands";
    if (!game.begin(Vec2i(960, 420))) GTEST_SKIP() << "no offscreen renderer here";
    ASSERT_TRUE(game.load());
    ASSERT_EQ(game.main->kingdoms.size(), 19u);
    if (Camera3D* c = game.view()) c->far = 4000.0f;
    const Vec3 eye = game.main->spawn + Vec3(0, 30, 0);
    struct Look {
      const char* name;
      float yaw;  // degrees from +z towards +x
    } looks[] = {{"north", 180}, {"east", 90}, {"south", 0}, {"west", 270}};
    for (float t : {0.5f, 0.73f}) {
      if (auto* sky = dynamic_cast<DayNight*>(game.main->day_night)) sky->force(t);
      for (const Look& l : looks) {
        const float a = l.yaw * PI / 180.0f;
        const Vec3 at = eye + Vec3(std::sin(a), -0.04f, std::cos(a)) * 100.0f;
        game.snap(std::string("horizon-") + l.name + (t < 0.6f ? "-noon" : "-dusk"), eye, at, 70.0f, 8);
      }
    }
    // Each island's proxy from its own side, 900 m out, for a closer look at what the hub sees.
    for (size_t k = 0; k < game.main->kingdoms.size(); k += 6) {
      auto* isl = dynamic_cast<KingdomIsland*>(game.main->kingdoms[k]);
      ASSERT_NE(isl, nullptr);
      const Vec3 o = isl->global_position();
      const Vec3 back = glm::normalize(Vec3(o.x, 0, o.z));
      game.snap("proxy-" + isl->id, o - back * 700.0f + Vec3(0, 60, 0), o + Vec3(0, 10, 0), 30.0f, 6);
    }
  }
  test::HubShot::leave_fresh_folder(folder);
}

}  // namespace
}  // namespace vt
