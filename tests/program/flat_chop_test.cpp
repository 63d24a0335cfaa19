// Chopping at the desk: the real main scene, offline and headless, the real rig in flat mode, the
// generated hub with its palms and the real physics. R draws the weapon from the hip, the axe takes
// its place in the hand, and with the left button held mouse strokes swing it through the trunk of
// the palm nearest the spawn until it falls; the logs pop out for the chopper and it counts a
// felling. Every wait is counted in physics frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/args.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "game/core/settings.h"
#include "game/progress/stats.h"
#include "game/core/train.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "tests/program/hub_session.h"
#include "player/monke_player.h"
#include "sword/arrow_pool.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "world/trees/chop_fx.h"
#include "world/trees/chop_tree.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct FlatChop : HubSession {
  ChopTree* nearest_palm(const Vec3& to) {
    ChopTree* best = nullptr;
    for (Node* n : tree.nodes_in_group("chop_trees"))
      if (auto* t = dynamic_cast<ChopTree*>(n); t && !t->broken)
        if (!best || distance_xz(t->global_position(), to) < distance_xz(best->global_position(), to)) best = t;
    return best;
  }
};

}  // namespace

TEST_F(FlatChop, MouseStrokesWithTheAxeFellAPalm) {
  auto* sword = dynamic_cast<MonkeSword*>(main->sword);
  ASSERT_NE(sword, nullptr);
  ASSERT_TRUE(draw_weapon(sword)) << "R draws the weapon from the hip";
  sword->set_tool("axe");  // what the item wheel's tool wedge does
  steps(2);

  // Where the axe's edge passes, in the view's level frame, halfway through a sweep.
  Vec3 mid(0.0f);
  int frame = 0;
  stroke([&] {
    if (++frame == 3) mid = yaw().inverse().xform(sword->axe_edge(1) - p->global_position());
  });

  ChopTree* palm = nearest_palm(main->spawn);
  ASSERT_NE(palm, nullptr);
  int felled = 0, logs = 0;
  palm->felled_by_me.connect(palm, [&](int wood, int) {
    ++felled;
    logs = wood;
  });
  const double wood_skill = Stats::value("woodcutting");
  int strokes = 0;
  for (; strokes < 30 && !palm->broken; ++strokes) {
    // Stand so that the sweep's middle passes through the trunk a metre up.
    const Vec3 c = palm->global_position() + Vec3(0.0f, 1.0f, 0.0f);
    const Vec3 off = yaw().xform(mid);
    Vec3 at = c - off;
    at.y = std::max(palm->global_position().y, c.y - off.y);
    p->teleport(at);
    steps(2);
    stroke();
  }
  ASSERT_TRUE(palm->broken) << "after " << strokes << " strokes, " << palm->hits << " hits";
  EXPECT_EQ(palm->hits, ChopTree::HITS);
  EXPECT_EQ(felled, 1);
  EXPECT_GE(logs, 2);
  EXPECT_EQ(Stats::value("woodcutting"), wood_skill + 1.0);
  // It falls, and the logs pop out and fly to the chopper.
  for (int i = 0; i < 900 && !palm->_logs_out; ++i) steps(1);
  ASSERT_TRUE(palm->_logs_out);
  ASSERT_TRUE(ChopTree::shared.valid());
  EXPECT_EQ(ChopTree::shared->drops_busy(), std::clamp(logs, 1, 8));
  for (const auto& d : ChopTree::shared->drops) {
    if (d.busy) {
      EXPECT_TRUE(d.bag);
    }
  }
  Input::set_mouse_captured(false);
}

// A desk player who stands before a palm and looks at its trunk fells it with the axe's mouse
// strokes, wherever the hand stops against the bark: from touching it (walked into it head-on), from
// half a metre and from a metre away, each palm in a bounded number of strokes.
TEST_F(FlatChop, AxeStrokesAtATrunkInViewFellItFromTouchingToAMetre) {
  auto* sword = dynamic_cast<MonkeSword*>(main->sword);
  ASSERT_NE(sword, nullptr);
  ASSERT_TRUE(draw_weapon(sword));
  sword->set_tool("axe");
  steps(2);
  struct Case {
    const char* what;
    float gap;  // metres between the body and the bark; below zero: walked into it
  };
  for (const Case& c : {Case{"touching", -1.0f}, Case{"half a metre", 0.5f}, Case{"a metre", 1.0f}}) {
    SCOPED_TRACE(c.what);
    ChopTree* palm = nearest_palm(main->spawn);
    ASSERT_NE(palm, nullptr);
    const Vec3 trunk = palm->global_position() + Vec3(0.0f, 1.0f, 0.0f);
    const Vec3 away = main->spawn - palm->global_position();
    if (c.gap < 0.0f) {
      stand_before(trunk, away, 2.5f);
      // Walked up until the body meets the bark (held on, the walk would slide round the trunk).
      const float near = ChopTree::TRUNK_R * palm->_size + p->capsule_radius() + 0.1f;
      hub_key(Key::W, true);
      for (int i = 0; i < 120 && distance_xz(p->global_position(), palm->global_position()) > near; ++i) steps(1);
      hub_key(Key::W, false);
      steps(10);
    } else {
      stand_before(trunk, away, ChopTree::TRUNK_R * palm->_size + p->capsule_radius() + c.gap);
    }
    look_at(trunk);
    int strokes = 0;
    for (; strokes < 12 && !palm->broken; ++strokes) stroke();
    EXPECT_TRUE(palm->broken) << "after " << strokes << " strokes, " << palm->hits << " hits, standing "
                              << distance_xz(p->global_position(), palm->global_position()) << " m from the trunk's middle";
  }
  Input::set_mouse_captured(false);
}

// An arrow shot into a palm's trunk is one hit by the player's own rule with no axe in hand, and
// it is told to the room like a stroke.
TEST_F(FlatChop, AnArrowIntoTheTrunkIsAHitToldToTheRoom) {
  auto* bow = dynamic_cast<MonkeBow*>(main->bow);
  ASSERT_NE(bow, nullptr);
  ASSERT_NE(bow->pool, nullptr);
  ChopTree* palm = nearest_palm(main->spawn);
  ASSERT_NE(palm, nullptr);
  int told = 0;
  palm->chopped.connect(palm, [&](Vec3) { ++told; });
  auto shoot = [&] {
    const Vec3 trunk = palm->global_position() + Vec3(0.0f, 1.0f, 0.0f);
    const Vec3 from = trunk + Vec3(3.0f, 0.2f, 0.4f);
    const Vec3 dir = glm::normalize(trunk - from);
    const int a = bow->pool->take();
    EXPECT_GE(a, 0);
    bow->pool->place(a, from, dir);
    bow->pool->fire(a, dir * 30.0f);
    for (int i = 0; i < 60 && bow->pool->flying_count() > 0; ++i) steps(1);
  };
  shoot();
  EXPECT_EQ(palm->hits, 1) << "the arrow did not chop";
  EXPECT_GT(palm->work, 0);
  EXPECT_EQ(told, 1);
}
