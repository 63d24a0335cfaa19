// The hub's mine as a player meets it, drawn offscreen from the real main scene into
// <build>/pictures/mine/: the gate in its mound with the miner and the sign at noon; inside, a tunnel
// stretch with its timber frames, lanterns and rails, a chamber with its ore veins, a vein struck
// (its flash and rock bits, then the bits on the floor), and a geode up close, a pick's ghost by a
// vein too hard for it and a broken vein's ore on the floor. Each picture must show the scene in several colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/assets/image.h"
#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "game/rules/gear_stats.h"
#include "game/save/save_game.h"
#include "startup/steps.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tools/shot/shot.h"
#include "world/mine/mine_cave.h"
#include "world/sky/day_night.h"
#include "tests/support/picture_kit.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(MinePictures, GateTunnelVeinsAndGeode) {
  const std::string tmpl = test::HubShot::offline_in_fresh_folder("minepics");
  ASSERT_FALSE(tmpl.empty());
  {
    test::HubShot game;
    if (!game.begin(Vec2i(960, 540))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    ASSERT_TRUE(game.load());
    MainScene* main = game.main;
    MineCave* mine = hub_mine(*main);
    ASSERT_NE(mine, nullptr);
    auto* sky = dynamic_cast<DayNight*>(main->day_night);
    ASSERT_NE(sky, nullptr);
    sky->force(0.45f);
    game.family = "mine";
    // The player stands aside, so the gate is seen whole.
    main->player->teleport(main->spawn);
    for (int i = 0; i < 30; ++i) tree.step(1.0 / 60);
    const Transform3D g = mine->gate->global_transform();
    const Vec3 f = g.basis.z(), r = g.basis.x();
    game.snap("gate-and-miner", g.origin + f * 13.0f + r * 4.0f + Vec3(0, 6.0f, 0), g.origin + Vec3(0, 1.5f, 0) + r * 0.8f, 55.0f);
    game.snap("gate-from-above", g.origin + f * 22.0f + Vec3(0, 30.0f, 0), g.origin - f * 4.0f, 60.0f);
    game.snap("gate-sign", g.origin + f * 6.0f + r * 4.5f + Vec3(0, 2.0f, 0), g.origin + r * 3.6f + f * 1.6f + Vec3(0, 1.8f, 0), 45.0f);

    // Inside: the tunnel is built and shown as on entry.
    mine->enter();
    for (int i = 0; i < 30; ++i) tree.step(1.0 / 60);
    auto along = [&](float s, float x, float y) { return mine->point(s, x, y); };
    game.snap("tunnel-entry", along(3.0f, 0.4f, 1.5f), along(12.0f, 0.0f, 1.6f), 65.0f);
    const float mid0 = 10.0f + MineCave::LVL_ARC * 0.5f;
    game.snap("tunnel-room", along(mid0 - 14.0f, -0.8f, 1.7f), along(mid0, 0.5f, 1.2f), 70.0f);
    // A vein up close.
    for (auto& [key, v] : mine->ores)
      if (v.kind == "iron_ore" && v.room == 0) {
        const float s = mine->path_s(v.pos);
        game.snap("vein-iron", mine->point(s - 2.0f, 0.0f, 1.5f), v.pos, 50.0f);
        // Struck: the rock flashes (drawn within its 0.09 s: the picture itself takes two frames)
        // and bits fly out of it, then lie on the floor shrinking away.
        GearStats::held = "timber_pickaxe";
        mine->hit_ore(&v);
        game.snap("vein-strike", mine->point(s - 2.0f, 0.0f, 1.5f), v.pos, 50.0f, 0);
        for (int i = 0; i < 24; ++i) tree.step(1.0 / 60);
        game.snap("vein-bits", mine->point(s - 1.6f, 0.0f, 1.2f), Vec3(v.pos.x, v.floor + 0.2f, v.pos.z), 50.0f);
        break;
      }
    for (auto& [key, v] : mine->ores)
      if (v.kind == "gold_ore") {
        const float s = mine->path_s(v.pos);
        game.snap("vein-gold", mine->point(s - 2.0f, 0.0f, 1.5f), v.pos, 50.0f);
        // A timber pick on gold: blocked, and the ghost of the pick it wants shows.
        GearStats::held = "timber_pickaxe";
        mine->hit_ore(&v);
        for (int i = 0; i < 6; ++i) tree.step(1.0 / 60);
        game.snap("needs-pick", mine->point(s - 2.0f, 0.0f, 1.5f), v.pos, 50.0f);
        break;
      }
    // An iron vein broken: its ore pops out onto the floor.
    for (auto& [key, v] : mine->ores)
      if (v.kind == "iron_ore" && v.room == 0) {
        GearStats::held = "diamond_pickaxe";
        while (!v.broken) mine->hit_ore(&v);
        for (int i = 0; i < 24; ++i) tree.step(1.0 / 60);
        const float s = mine->path_s(v.pos);
        game.snap("ore-chunks", mine->point(s - 2.2f, 0.0f, 1.3f), Vec3(v.pos.x, v.floor + 0.3f, v.pos.z), 50.0f);
        break;
      }
    GearStats::reset();
    // The geode, made present whatever this hour rolled.
    for (auto& [key, v] : mine->ores)
      if (v.kind == "geode") {
        v.absent = false;
        v.node->show();
        const float s = mine->path_s(v.pos);
        const Vec3 eye = mine->point(s - 1.2f, -0.2f, 1.4f);
        game.snap("geode", eye, v.pos, 45.0f);
        break;
      }
    mine->leave();
  }
  test::HubShot::leave_fresh_folder(tmpl);
}

}  // namespace
}  // namespace vt
