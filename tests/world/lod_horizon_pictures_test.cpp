// Pictures of the hub's horizon with every kingdom island's far proxy, at noon and at dusk, and of
// each island at near detail from its dock, into <build>/pictures/islands/: the real main scene on
// the offscreen renderer.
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

// Each island at near detail from the sea off its first dock, at noon (what a player sailing in sees
// of its ground, its skirt under the shallows and the sea round it), and from the air on that side.
TEST(HorizonPictures, EachIslandFromItsDockAtNearDetail) {
  const std::string folder = test::HubShot::offline_in_fresh_folder("docks");
  ASSERT_FALSE(folder.empty());
  {
    test::HubShot game;
    game.family = "islands";
    game.colours = 6;
    if (!game.begin(Vec2i(800, 450))) GTEST_SKIP() << "no offscreen renderer here";
    ASSERT_TRUE(game.load());
    ASSERT_EQ(game.main->kingdoms.size(), 19u);
    if (auto* sky = dynamic_cast<DayNight*>(game.main->day_night)) sky->force(0.5f);
    for (Node* n : game.main->kingdoms) {
      auto* isl = dynamic_cast<KingdomIsland*>(n);
      ASSERT_NE(isl, nullptr);
      const Json& docks = jget(isl->spec, "docks");
      ASSERT_TRUE(docks.is_array() && !docks.empty()) << isl->id;
      const Json& d = docks[0];
      const double x = d[0].get<double>(), z = d[1].get<double>();
      const double a = d[2].get<double>() * PI / 180.0, ux = std::sin(a), uz = std::cos(a);
      // Out along the dock's line to water deep enough for a raft, then 30 m on, 7 m up, looking
      // back at the island (the rows are wishes until the docks are fitted to the coast).
      double s = 0.0;
      while (s < 300.0 && isl->ground_at(x + ux * s, z + uz * s) > -1.2) s += 1.0;
      s += 30.0;
      const Vec3 eye = isl->to_world(x + ux * s, 7.0, z + uz * s);
      const Vec3 at = isl->to_world(x * 0.4, std::max(isl->ground_at(x * 0.4, z * 0.4), 0.0) + 2.0, z * 0.4);
      game.snap("dock-" + isl->id, eye, at, 65.0f, 5);
      // And from the air on the same side, under the clouds and within the hand-off distance.
      const float r = float(isl->radius);
      const Vec3 o = isl->global_position();
      const Vec3 side = glm::normalize(Vec3(eye.x - o.x, 0.0f, eye.z - o.z));
      game.snap("air-" + isl->id, o + side * (1.5f * r) + Vec3(0, 0.8f * r, 0), o, 70.0f, 4);
    }
  }
  test::HubShot::leave_fresh_folder(folder);
}

}  // namespace
}  // namespace vt
