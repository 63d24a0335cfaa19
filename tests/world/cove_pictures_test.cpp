// Pictures of the hub's near neighbours in the real hub into <build>/pictures/cove/: Cliff Cove from
// the hub's beach and from its sea stack, the rope bridge swaying under a player who dropped onto
// it, Timmy on his terrace, Mom on her sandbar, and a sandbar with its palms at dusk. Each must show
// the scene (more than the sky).
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "engine/core/args.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "game/progress/quest_state.h"
#include "game/save/save_game.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "world/islands/near/cove_terrain.h"
#include "world/islands/near/rope_bridge.h"
#include "world/islands/near/sandbars.h"
#include "world/islands/near/timmy.h"
#include "world/sky/day_night.h"
#include "world/town/npc.h"

namespace vt {
namespace {

// The hub's dry ground nearest the cove along the line between them, at the water's edge.
Vec3 cove_shore_of_hub(test::HubShot& game) {
  const Vec3 to = safe_normalize(Vec3(TimmyIsland::POS.x, 0, TimmyIsland::POS.z), Vec3(1, 0, 0));
  Vec3 best(0.0f);
  for (float r = 0.0f; r < TimmyIsland::POS.x; r += 2.0f) {
    const Vec3 at = to * r;
    const std::optional<float> y = game.main->ground_at(at + Vec3(0, 50, 0));
    if (!y || *y < 0.3f) break;  // the first water out from the hub's middle
    best = Vec3(at.x, *y, at.z);
  }
  return best;
}

TEST(CovePictures, TheCoveItsBridgeItsPeopleAndASandbar) {
  const std::string dir = test::HubShot::offline_in_fresh_folder("cove_pic");
  ASSERT_FALSE(dir.empty());
  test::HubShot game;
  if (!game.begin(Vec2i(640, 360))) GTEST_SKIP() << "no offscreen renderer here";
  SceneTree& tree = game.tree();
  ASSERT_TRUE(game.load());
  for (int i = 0; i < 3000 && Train::main && Train::main->busy(); ++i) tree.step(1.0 / 60);
  auto* sky = dynamic_cast<DayNight*>(game.main->day_night);
  if (sky) sky->force(0.45f);
  auto* cove = dynamic_cast<TimmyIsland*>(game.main->find_child("CliffCove", false));
  auto* people = dynamic_cast<TimmyQuest*>(game.main->find_child("CovePeople", false));
  auto* bars = dynamic_cast<IslandStreamer*>(game.main->islands);
  ASSERT_NE(cove, nullptr);
  ASSERT_NE(people, nullptr);
  ASSERT_NE(bars, nullptr);
  ASSERT_FALSE(bars->sandbars().empty());
  game.family = "cove";
  game.frames = 4;
  game.colours = 5;
  auto w = [](const Vec3& c) { return TimmyIsland::to_world(c); };
  MonkePlayer* p = game.main->player;

  // From the hub's beach across the water, where the player stands at the water's edge looking out.
  const Vec3 hub_beach = cove_shore_of_hub(game);
  game.snap("cove_from_hub.png", hub_beach + Vec3(0, 1.7f, 0), w(Vec3(-4.0f, 6.0f, 0.0f)), 13.0f, 8);

  // The player near, so the grass and bridge run; from the sea stack's top over the bridge to the
  // terraces, the knoll and the houses.
  p->teleport(w(TimmyIsland::BRIDGE_A + Vec3(0.0f, 1.0f, -2.0f)));
  for (int i = 0; i < 30; ++i) tree.step(1.0 / 60);
  ASSERT_EQ(cove->state, "near");
  game.snap("cove_from_dock.png", w(Vec3(0.0f, 3.2f, 38.0f)), w(Vec3(0.0f, 6.0f, 0.0f)), 65.0f, 8);
  game.snap("cove_from_stack.png", w(Vec3(-15.5f, TimmyIsland::STACK + 1.7f, 6.0f)), w(Vec3(-2.0f, 9.0f, -8.0f)), 70.0f, 8);

  // The player dropped onto the bridge's middle, seen from beside it while the deck still swings.
  ASSERT_NE(cove->bridge, nullptr);
  p->teleport(w(cove->bridge->deck(0.45f) + Vec3(0.0f, 1.2f, 0.0f)));
  for (int i = 0; i < 60 * 3; ++i) tree.step(1.0 / 60);
  EXPECT_TRUE(cove->bridge->on_bridge);
  p->teleport(w(cove->bridge->deck(0.5f) + Vec3(0.0f, 2.6f, 0.0f)));
  float swing = 0.0f;
  for (int i = 0; i < 50; ++i) {
    tree.step(1.0 / 60);
    swing = std::max(swing, std::abs(cove->bridge->q[0] - RopeBridge::WEIGHT));
  }
  EXPECT_GT(swing, 0.02f) << "the landing set it swinging";
  const Vec3 mid = cove->bridge->deck(0.5f);
  game.snap("bridge_with_player.png", w(mid + Vec3(-19.0f, 2.5f, 1.0f)), w(mid + Vec3(0.0f, 0.2f, 0.0f)), 45.0f, 1);

  // Timmy on the lower terrace.
  const Vec3 t = people->timmy->ground;
  const Vec3 tz = TimmyIsland::frame().basis.xform(Vec3(0, 0, 1));
  game.snap("timmy.png", t + tz * 3.0f + Vec3(0, 1.2f, 0), t + Vec3(0, 0.4f, 0), 55.0f, 6);

  // Mom on her sandbar, from the side toward the cove.
  const Vec3 m = people->mom->ground;
  const Vec3 mz = safe_normalize(Vec3(TimmyIsland::POS.x - m.x, 0, TimmyIsland::POS.z - m.z), Vec3(1, 0, 0));
  p->teleport(m + mz * 30.0f + Vec3(0, 2, 0));
  for (int i = 0; i < 20; ++i) tree.step(1.0 / 60);
  game.snap("mom_on_her_sandbar.png", m + mz * 5.0f + Vec3(0, 1.6f, 0), m + Vec3(0, 0.5f, 0), 55.0f, 6);

  // The nearest sandbar with its palms at dusk.
  SandbarEntry* b = bars->sandbars().front();
  if (sky) sky->force(0.74f);
  const Vec3 bo = safe_normalize(Vec3(b->pos.x, 0, b->pos.z), Vec3(1, 0, 0));
  p->teleport(b->pos + bo * 20.0f + Vec3(0, 2, 0));
  for (int i = 0; i < 20; ++i) tree.step(1.0 / 60);
  game.snap("sandbar_at_dusk.png", b->pos - bo * (b->radius * 2.2f) + Vec3(0, 4.0f, 0), b->pos + Vec3(0, 2.0f, 0), 60.0f, 6);
  test::HubShot::leave_fresh_folder(dir);
}

}  // namespace
}  // namespace vt
