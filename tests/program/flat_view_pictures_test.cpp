// What a player at the desk sees once the start-up is over: the real main scene, offline, drawn
// offscreen from the rig's flat camera at the spawn, at noon and at night, and at noon with the
// carried menu opened by Tab, into <build>/pictures/startup/; then the grown hub from its four
// viewpoints at noon and at night into <build>/pictures/hub/living-*. Each picture must show the
// world in several colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/assets/image.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/camera3d.h"
#include "engine/input/input.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "net/gate.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tools/shot/shot.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(FlatViewPictures, TheSpawnIsPicturedAtNoonAndAtNight) {
  const std::string tmpl = test::HubShot::offline_in_fresh_folder("flatview");
  ASSERT_FALSE(tmpl.empty());
  {
    test::HubShot game;
    if (!game.begin(Vec2i(960, 540))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    Shot& shot = game.shot;
    MainScene* main = game.main;
    ASSERT_TRUE(game.load());
    for (int i = 0; i < 90; ++i) tree.step(1.0 / 60);  // landed and standing
    main->player->look_yaw = 0.2f;  // toward the village and the mountain
    auto* sky = dynamic_cast<DayNight*>(main->day_night);
    ASSERT_NE(sky, nullptr);
    fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "startup";
    fs::create_directories(dir);
    for (auto [name, t] : {std::pair<const char*, float>{"spawn_noon", 0.5f}, {"spawn_night", 0.02f}}) {
      SCOPED_TRACE(name);
      sky->force(t);
      for (int i = 0; i < 4; ++i) tree.step(1.0 / 60);
      Image img = shot.render();
      ASSERT_FALSE(img.empty());
      img.save_png((dir / (std::string(name) + ".png")).string());
      EXPECT_GT(Shot::colour_count(img, Color(0, 0, 0)), 6);
    }
    // The living hub from its four viewpoints, as the game grows it: palms, grass, lanterns,
    // torches, the desk and the fireflies at night.
    struct View {
      const char* name;
      Vec3 eye, at;
      float fov;
    };
    const View views[] = {
        {"spawn", Vec3(47, 3.9f, 61), Vec3(30, 9, -10), 60},
        {"village", Vec3(86, 16, 38), Vec3(58, 2, 6), 55},
        {"lake-waterfall", Vec3(12, 30, -112), Vec3(-12, 10, -58), 50},
        {"sea", Vec3(95, 20, -190), Vec3(-8, 8, -30), 45},
    };
    auto* cam = tree.root()->add_child(std::make_unique<Camera3D>("HubView"));
    fs::path hub = fs::path(VT_BUILD_DIR) / "pictures" / "hub";
    fs::create_directories(hub);
    for (auto [when, t] : {std::pair<const char*, float>{"noon", 0.5f}, {"night", 0.02f}}) {
      sky->force(t);
      for (const View& v : views) {
        std::string name = std::string("living-") + v.name + "-" + when;
        SCOPED_TRACE(name);
        cam->set_position(v.eye);
        cam->look_at(v.at);
        cam->fov = v.fov;
        cam->make_current();
        for (int i = 0; i < 4; ++i) tree.step(1.0 / 60);
        Image img = shot.render();
        ASSERT_FALSE(img.empty());
        img.save_png((hub / (name + ".png")).string());
        EXPECT_GT(Shot::colour_count(img, Color(0, 0, 0)), 6);
      }
    }
    // Back to the player's own eyes for the menu.
    if (main->player->flat_cam) main->player->flat_cam->make_current();

    MonkeUi* ui = main->interface_root();
    ASSERT_NE(ui, nullptr);
    sky->force(0.5f);
    InputEvent tab;
    tab.type = InputEvent::Type::KEY;
    tab.key = Key::TAB;
    tab.pressed = true;
    Input::dispatch(tab);
    for (int i = 0; i < 30; ++i) tree.step(1.0 / 60);
    ASSERT_TRUE(ui->menu && ui->menu->open);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png((dir / "flat-menu.png").string());
    EXPECT_GT(Shot::colour_count(img, Color(0, 0, 0)), 6);
    tab.pressed = false;
    Input::dispatch(tab);
    for (int i = 0; i < 30; ++i) tree.step(1.0 / 60);

    // L steps the arm length: its label shows above the left hand.
    InputEvent l;
    l.type = InputEvent::Type::KEY;
    l.key = Key::L;
    l.pressed = true;
    Input::dispatch(l);
    l.pressed = false;
    l.handled = false;
    Input::dispatch(l);
    for (int i = 0; i < 6; ++i) tree.step(1.0 / 60);
    Image arms = shot.render();
    ASSERT_FALSE(arms.empty());
    arms.save_png((dir / "flat-arms.png").string());
  }
  set_log_echo(true);
  Args::set({});
  fs::remove_all(tmpl);
  unsetenv("VANTORRA_USER_DIR");
  Paths::reset();
}


// The gate's box as the player sees it from inside: its state on the wall ahead and, while there is
// no connection, the golden retry button below with the reason.
TEST(FlatViewPictures, TheGateBoxIsPicturedFromInside) {
  char tmpl[] = "/tmp/vt_gateview_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("VANTORRA_USER_DIR", tmpl, 1);
  Paths::reset();
  set_log_echo(false);
  {
    Shot shot;
    if (!shot.begin(Vec2i(960, 540))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = *shot.tree();
    auto g = std::make_unique<Lockout>();
    g->backend_wait = 0.1;
    g->retry_pause = 0.05;
    Lockout* gate = tree.root()->add_child(std::move(g));
    for (int i = 0; i < 200 && gate->state != Lockout::State::OFFLINE; ++i) tree.step(1.0 / 30);
    ASSERT_EQ(gate->state, Lockout::State::OFFLINE);
    EXPECT_EQ(gate->reason, "no backend");
    // Looking ahead and a little down, toward the button.
    auto* cam = tree.current_camera();
    ASSERT_NE(cam, nullptr);
    cam->set_rotation_euler(Vec3(-0.35f, 0.0f, 0.0f));
    fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "startup";
    fs::create_directories(dir);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png((dir / "gate_offline.png").string());
    EXPECT_GT(Shot::colour_count(img, Color(0.5f, 0.03f, 0.03f)), 3) << "text and button on the red box";
  }
  set_log_echo(true);
  fs::remove_all(tmpl);
  unsetenv("VANTORRA_USER_DIR");
  Paths::reset();
}

}  // namespace
}  // namespace vt
