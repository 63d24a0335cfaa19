// The drone's portrait frame as a stream shows it: the real main scene offline at the spawn at
// noon, the drone switched on, its picture read back into <build>/pictures/mod/drone_portrait.png.
// It must be the portrait size, show the world in many colours and the player's twin from behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/assets/image.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/scene3d/sub_viewport.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "mod/stream_drone.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tools/shot/shot.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(DronePictures, ThePortraitFrameShowsThePlayerFromBehind) {
  const std::string tmpl = test::HubShot::offline_in_fresh_folder("dronepic");
  ASSERT_FALSE(tmpl.empty());
  {
    test::HubShot game;
    if (!game.begin(Vec2i(480, 270))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    Shot& shot = game.shot;
    MainScene* main = game.main;
    ASSERT_TRUE(game.load());
    auto* drone = dynamic_cast<StreamDrone*>(main->drone);
    ASSERT_NE(drone, nullptr) << "every game has a drone";
    ASSERT_TRUE(drone->built()) << "built behind the loading screen";
    // The player drops in from the sky: the picture is of the player standing at the spawn.
    for (int i = 0; i < 1200 && !main->player->on_floor(); ++i) tree.step(1.0 / 60);
    ASSERT_TRUE(main->player->on_floor());
    drone->set_on(true);
    main->player->look_yaw = 0.2f;
    auto* sky = dynamic_cast<DayNight*>(main->day_night);
    ASSERT_NE(sky, nullptr);
    sky->force(0.5f);
    for (int i = 0; i < 90; ++i) tree.step(1.0 / 60);  // the camera settles behind the player
    EXPECT_GT(drone->renders, 60);
    // The twin stands where the player's body is, on its own layer; the own body left the picture.
    ASSERT_NE(drone->twin(), nullptr);
    EXPECT_TRUE(drone->twin()->visible());
    const float behind = glm::length(drone->cam_pos() - main->player->head_transform().origin);
    EXPECT_NEAR(behind, std::hypot(StreamDrone::BACK, StreamDrone::UP), 0.5f);
    shot.render();
    Image img = drone->view()->image();
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.width(), StreamDrone::VIEW_SIZE.x);
    EXPECT_EQ(img.height(), StreamDrone::VIEW_SIZE.y);
    EXPECT_GT(Shot::colour_count(img, Color(0, 0, 0)), 6);
    fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "mod";
    fs::create_directories(dir);
    img.save_png((dir / "drone_portrait.png").string());
  }
  Args::set({});
  unsetenv("VANTORRA_USER_DIR");
  Paths::reset();
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

}  // namespace
}  // namespace vt
