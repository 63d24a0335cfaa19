// The village's long house and the town chest inside it, drawn offscreen from the real main scene
// into <build>/pictures/loot/: the house seen from the square at noon, and the chest on its floor
// seen from the doorway, locked and then with its lid thrown open.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/camera3d.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tests/support/picture_kit.h"
#include "world/loot/chest.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(TownChestPictures, TheLongHouseAndItsChest) {
  const std::string tmpl = test::HubShot::offline_in_fresh_folder("townchest");
  ASSERT_FALSE(tmpl.empty());
  {
    test::HubShot game;
    if (!game.begin(Vec2i(960, 540))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    ASSERT_TRUE(game.load());
    MainScene* main = game.main;
    auto* sky = dynamic_cast<DayNight*>(main->day_night);
    ASSERT_NE(sky, nullptr);
    sky->force(0.45f);
    auto* house = dynamic_cast<Node3D*>(main->view->get_node("Village/LongHouse"));
    auto* chest = dynamic_cast<Chest*>(main->town_chest);
    ASSERT_TRUE(house && chest);
    // The chest's seating runs on the work train.
    for (int i = 0; i < 600 && Train::main && Train::main->busy(); ++i) tree.step(1.0 / 60);
    // The player stands aside, by the spawn.
    main->player->teleport(main->spawn);
    game.family = "loot";
    game.colours = 6;
    const Transform3D h = house->global_transform();
    const Vec3 out = h.basis.z(), c = chest->global_position();
    game.snap("long-house.png", c + out * 14.0f + h.basis.x() * 5.0f + Vec3(0, 3.5f, 0), c + Vec3(0, 1.5f, 0), 60.0f);
    // In the doorway at a monke's eye height, looking in at the chest.
    const Vec3 door = c + out * 2.6f + h.basis.x() * 1.3f + Vec3(0, 1.1f, 0);
    game.snap("town-chest.png", door, c + Vec3(0, 0.4f, 0), 65.0f);
    chest->break_lock();
    for (int i = 0; i < 60; ++i) tree.step(1.0 / 60);
    game.snap("town-chest-open.png", door, c + Vec3(0, 0.4f, 0), 65.0f);
  }
  test::HubShot::leave_fresh_folder(tmpl);
}

}  // namespace
}  // namespace vt
