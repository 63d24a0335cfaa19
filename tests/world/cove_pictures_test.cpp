// Pictures of the hub's near neighbours in the real hub into <build>/pictures/cove/: Cliff Cove from
// the hub's side, the rope bridge with a player standing on it, Timmy on his terrace, Mom on her
// sandbar, and a sandbar with its palms at dusk. Each must show the scene (more than the sky).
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

  // From the hub's side of the water, the dock's way, a few metres up.
  game.snap("cove_from_hub.png", w(Vec3(6.0f, 5.0f, 95.0f)), w(Vec3(-6.0f, 7.0f, 0.0f)), 60.0f, 8);

  // The player on the bridge, seen from the beach below its side.
  p->teleport(w(TimmyIsland::BRIDGE_A + Vec3(0.0f, 1.0f, -2.0f)));
  for (int i = 0; i < 30; ++i) tree.step(1.0 / 60);
  ASSERT_NE(cove->bridge, nullptr);
  p->teleport(w(cove->bridge->deck(0.45f) + Vec3(0.0f, 1.2f, 0.0f)));
  for (int i = 0; i < 60 * 3; ++i) tree.step(1.0 / 60);
  EXPECT_TRUE(cove->bridge->on_bridge);
  const Vec3 mid = cove->bridge->deck(0.5f);
  game.snap("bridge_with_player.png", w(mid + Vec3(14.0f, 2.0f, 3.0f)), w(mid + Vec3(0.0f, 0.5f, 0.0f)), 60.0f, 6);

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
