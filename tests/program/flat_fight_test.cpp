// A fight at the desk: the real main scene, offline and headless, the real rig in flat mode, the
// generated hub with its slime field and the real physics. R draws the sword from the hip; with the
// left button held, mouse strokes swing it through a slime of the field until it dies. Every wait
// is counted in physics frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/args.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "enemies/slime.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "tests/program/hub_session.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct FlatFight : HubSession {
  Slime* nearest_slime(const Vec3& to) {
    Slime* best = nullptr;
    for (Node* n : tree.nodes_in_group("enemy"))
      if (auto* s = dynamic_cast<Slime*>(n); s && s->alive() && s->kind() == std::string("slime"))
        if (!best || glm::length(s->foe_position() - to) < glm::length(best->foe_position() - to)) best = s;
    return best;
  }
};

}  // namespace

TEST_F(FlatFight, AMouseStrokeWithTheSwordKillsASlime) {
  auto* sword = dynamic_cast<MonkeSword*>(main->sword);
  ASSERT_NE(sword, nullptr);
  ASSERT_TRUE(draw_weapon(sword)) << "R draws the sword from the hip";

  // Where the blade's middle passes, in the view's level frame, halfway through a sweep.
  Vec3 mid(0.0f);
  float fastest = 0.0f;
  int frame = 0;
  stroke([&] {
    if (++frame == 3) mid = yaw().inverse().xform(sword->global_transform().xform(Vec3(0, 0.22f, 0)) - p->global_position());
    fastest = std::max(fastest, sword->speed);
  });
  EXPECT_GT(fastest, 4.0f) << "a fast stroke is a fast blade";

  Slime* slime = nearest_slime(main->spawn);
  ASSERT_NE(slime, nullptr);
  int strokes = 0;
  for (; strokes < 40 && slime->alive(); ++strokes) {
    // Stand so that the sweep passes through the slime's middle.
    const Vec3 c = slime->center();
    const Vec3 off = yaw().xform(mid);
    Vec3 at = c - off;
    at.y = std::max(p->global_position().y, c.y - off.y);
    p->teleport(at);
    steps(2);
    stroke();
  }
  EXPECT_FALSE(slime->alive()) << "after " << strokes << " strokes";
  EXPECT_EQ(sword->holder, 1);
  Input::set_mouse_captured(false);
}
