// Pictures of the giant monke in the real hub into <build>/pictures/giant/: standing in the sea off
// the hub, from the shore and from near its knuckles, and mid-slam with its fist raised over a spot
// on the sand, then at the impact with its shock ring and crack. Each must show the giant (more
// than the sky, in many colours).
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/atomic_file.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "startup/steps.h"
#include "tests/support/hub_shot.h"
#include "tests/support/picture_kit.h"
#include "world/giant/giant_monke.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

void giant_pictures() {
  test::HubShot game;
  if (!game.begin(Vec2i(640, 360))) GTEST_SKIP() << "no offscreen renderer here";
  SceneTree& tree = game.tree();
  ASSERT_TRUE(game.load());
  GiantMonke* g = nullptr;
  for (int i = 0; i < 600 && !(g = giant_of(*game.main)); ++i) tree.step(1.0 / 60);
  ASSERT_NE(g, nullptr);
  GiantMonke::my_uid = [] { return std::string("creator-account-0001"); };
  if (auto* sky = dynamic_cast<DayNight*>(game.main->day_night)) sky->force(0.45f);
  ASSERT_TRUE(GiantMonke::request(true));
  for (int i = 0; i < 60 * 5; ++i) tree.step(1.0 / 60);
  ASSERT_TRUE(g->solid);


  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), GiantMonke::FACING);
  const Vec3 spot = GiantMonke::SPOT;
  const Vec3 front = turn.xform(Vec3(0, 0, -1));
  game.family = "giant";
  game.frames = 1;
  game.colours = 6;
  // Its chest, about 8 m above its seat; the views stand on the water's side of the hub, a few
  // metres up, as a player on the beach or swimming out sees it.
  const Vec3 chest(spot.x, g->seat + 8.0f, spot.z);
  const Vec3 side = turn.xform(Vec3(1, 0, 0));
  auto eye_at = [&](float ahead, float across, float up) {
    Vec3 e = spot + front * ahead + side * across;
    e.y = up;
    return e;
  };
  game.snap("giant_standing.png", eye_at(28.0f, -11.0f, 3.0f), chest + Vec3(0, 1.0f, 0), 60.0f);
  game.snap("giant_knuckles.png", g->plants[0] + front * 8.0f + side * 3.0f + Vec3(0.0f, 3.5f, 0.0f) - Vec3(0, g->plants[0].y, 0),
       g->plants[0] + Vec3(0, 2.0f, 0) - Vec3(0, g->plants[0].y, 0), 65.0f);

  // A slam at a spot 7 m in front of it: the fists up at the top of the wind-up, then the impact.
  ASSERT_TRUE(GiantMonke::request_slam(true));
  const GiantMonke::Spots s = g->slam_spots(spot + front * 7.0f);
  g->start_slam(s.at, s.strikes);
  for (int i = 0; i < int(2.0 * 60); ++i) tree.step(1.0 / 60);
  game.snap("giant_slam_windup.png", eye_at(26.0f, -10.0f, 3.0f), chest + Vec3(0, 3.0f, 0), 65.0f);
  for (int i = 0; i < int(0.75 * 60) && g->impacts == 0; ++i) tree.step(1.0 / 60);
  ASSERT_EQ(g->impacts, 1);
  for (int i = 0; i < 8; ++i) tree.step(1.0 / 60);
  game.snap("giant_slam_impact.png", eye_at(20.0f, -8.0f, 4.0f), Vec3(s.at[0].x, 1.0f, s.at[0].z), 65.0f);

}

TEST(GiantPictures, StandingAndMidSlam) {
  const std::string dir = test::HubShot::offline_in_fresh_folder("giant_pic");
  ASSERT_FALSE(dir.empty());
  const std::string creators = (fs::path(dir) / "creators.json").string();
  ASSERT_TRUE(AtomicFile::write(creators, R"({"uids": ["creator-account-0001"]})"));
  GiantMonke::creators_path = creators;
  GiantMonke::forget_creators();
  giant_pictures();
  GiantMonke::my_uid = nullptr;
  GiantMonke::creators_path.clear();
  GiantMonke::forget_creators();
  test::HubShot::leave_fresh_folder(dir);
}

}  // namespace
}  // namespace vt
