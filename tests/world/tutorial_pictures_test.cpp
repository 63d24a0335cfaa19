// Pictures of the first run, into <build>/pictures/tutorial/: the island from the stone down the
// path to the wall and the edge, the sword in the stone with the guide orb over it, the big slime
// fight past the raised wall, the risen wall standing as a gate, the fall toward the stump with the hub back below, and the giant
// waterfall behind the stump seen from the hub afterwards. The real main scene of a new player,
// offline, drawn offscreen. Each must show its subject.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/assets/image.h"
#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "enemies/slime.h"
#include "game/progress/quest_state.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tools/shot/shot.h"
#include "world/sky/day_night.h"
#include "world/tutorial/tutorial_island.h"
#include "tests/support/picture_kit.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(TutorialPictures, TheFirstRunFromTheStoneToTheStump) {
  const std::string tmpl = test::HubShot::offline_in_fresh_folder("tut_pics");
  ASSERT_FALSE(tmpl.empty());
  {
    test::HubShot game;
    game.first_run = true;
    if (!game.begin(Vec2i(640, 360))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    MainScene* main = game.main;
    ASSERT_TRUE(game.load());
    for (int i = 0; i < 30; ++i) tree.step(1.0 / 60);
    auto* t = dynamic_cast<TutorialIsland*>(main->get_node("TutorialIsland"));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->state, "stone");
    if (auto* sky = dynamic_cast<DayNight*>(main->day_night)) sky->force(0.42f);
    MonkePlayer* p = main->player;
    game.family = "tutorial";
    auto W = [&](float x, float y, float z) { return t->to_world(Vec3(x, y, z)); };
    const Vec3 s = t->stone;
    // Where a new player stands: behind the stone, looking down the path to the wall and the edge.
    game.snap("island-from-stone", W(s.x + 1.6f, s.y + 1.3f, 0.4f), W(-6.0f, 0.4f, 0.0f), 70.0f);
    // The sword in the stone, the guide orb over its hilt.
    game.snap("sword-in-stone", W(s.x - 1.1f, s.y + 1.0f, 0.9f), t->hilt() + Vec3(0, 0.2f, 0), 50.0f);

    // The sword out, the wall up, the big slime awake and fighting the player past the wall.
    t->pull_out(1);
    p->teleport(W(TutorialIsland::SLIME_X + 2.2f, 1.0f, 0.3f));
    p->face_toward(W(TutorialIsland::SLIME_X, 0.0f, 0.0f) - p->global_position());
    for (int i = 0; i < 90; ++i) tree.step(1.0 / 60);
    ASSERT_NE(t->slime, nullptr);
    EXPECT_TRUE(t->slime->alive());
    const Vec3 sl = t->slime->global_position();
    game.snap("big-slime-fight", p->global_position() + Vec3(-0.6f, 1.0f, 2.4f), (sl + p->global_position()) * 0.5f + Vec3(0, 0.3f, 0),
         60.0f);
    // The risen wall from the stone: a gate standing on the ground, the path through it.
    game.snap("wall-risen", W(s.x + 1.2f, s.y + 1.4f, 1.2f), W(t->_wall_x, 1.2f, 0.0f), 70.0f);

    // Off the edge: the world comes back below while the player drops toward the stump.
    // (The long drop itself is skipped: each drawn frame costs here.)
    p->teleport(W(TutorialIsland::FALL_X - 1.5f, 0.5f, 0.0f));
    for (int i = 0; i < 600 && t->state != "falling"; ++i) tree.step(1.0 / 60);
    ASSERT_EQ(t->state, "falling");
    p->teleport(Vec3(t->land.x, t->stump_top.y + 160.0f, t->land.z));
    for (int i = 0; i < 200 && t->_back_at < t->_back.size(); ++i) {
      const Vec3 hold = p->global_position();
      tree.step(1.0 / 60);
      p->teleport(hold);  // held in the air while the world comes back, one object a step
    }
    // Over the player's shoulder, off to the side of the column of water, down at the stump.
    const Vec3 at = p->global_position();
    Vec3 side = glm::cross(t->land - t->stump_at, Vec3(0, 1, 0));
    side = glm::normalize(Vec3(side.x, 0.0f, side.z));
    game.snap("fall-toward-stump", at + Vec3(0, 4.0f, 0) + side * 14.0f, t->stump_at, 70.0f);

    // Landed: the column of water behind the stump seen from the hub's spawn.
    p->teleport(t->stump_top + Vec3(0.0f, 2.0f, 0.0f));
    for (int i = 0; i < 600 && t->state != "off"; ++i) tree.step(1.0 / 60);
    EXPECT_EQ(t->state, "off");
    game.snap("waterfall-from-hub", main->spawn + Vec3(0, 2.0f, 0), t->land + Vec3(0, 120.0f, 0), 75.0f);
  }
  Args::set({});
  set_log_echo(true);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

}  // namespace
}  // namespace vt
