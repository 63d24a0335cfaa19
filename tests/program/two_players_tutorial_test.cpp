// A new player on the sky island and a returning one at the hub, in one room on the real relay at
// 127.0.0.1 with the real local backend: two processes (this test and a copy of this program as the
// new player), each with the real main scene headless. The new player joins second, so it mirrors
// the other's hub slimes; its big slime is its own all the same: both peers share the same list of
// hub foes (the big slime in neither), the big slime runs and chases on its own peer while the room
// mirrors, and the new player's kill of it is paid there at once with nothing sent to the host.
// The two talk through marker files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <cstdio>

#include "enemies/combat.h"
#include "enemies/slime.h"
#include "enemies/slime_spawner.h"
#include "game/rules/player_health.h"
#include "net/foes/enemy_net.h"
#include "two_players.h"
#include "world/tutorial/tutorial_island.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* TUT_ROLE = "VT_TWO_TUTORIAL_ROLE";

SlimeSpawner* field_of(Player& p) {
  Combat* c = Combat::of(p.main);
  return c ? c->spawner : nullptr;
}
EnemyNet* sync_of(Player& p) { return dynamic_cast<EnemyNet*>(p.main->get_node("EnemyNet")); }
TutorialIsland* island_of(Player& p) { return dynamic_cast<TutorialIsland*>(p.main->get_node("TutorialIsland")); }

void settle(Player& p, const std::string& me, const fs::path& dir) {
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub() && field_of(p) && sync_of(p); }, 120.0));
  PlayerHealth::god = true;
  ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr; }, 120.0));
  EnemyNet* s = sync_of(p);
  ASSERT_TRUE(p.play_until([&] { return !s->capable.empty() && (s->is_host() || s->mirroring()); }, 60.0));
  mark(dir, me + "_shared", strf("%d", int(EnemyNet::foes_of(*field_of(p)).size())));
  mark(dir, me + (s->is_host() ? "_host" : "_mirror"));
}

}  // namespace

// The new player: run by the first as a child process, in a folder without a save.
using TwoPlayersTutorialHelper = SecondGame;
using TwoPlayersTutorial = FirstGame;

TEST_F(TwoPlayersTutorialHelper, NewPlayer) {
  if (!open(TUT_ROLE, true)) GTEST_SKIP() << "run by TwoPlayersTutorial.TheBigSlimeIsTheNewPlayersOwn";
  Player& p = *game;
  settle(p, "b", dir);
  if (HasFatalFailure()) return;
  TutorialIsland* t = island_of(p);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->state, "stone");
  SlimeSpawner& f = *field_of(p);
  EnemyNet& sync = *sync_of(p);
  Slime* big = t->slime;
  ASSERT_NE(big, nullptr);
  const std::vector<HitTarget*> shared = EnemyNet::foes_of(f);
  EXPECT_EQ(std::find(shared.begin(), shared.end(), big), shared.end()) << "the big slime is in no shared list";
  const auto targets = f.targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), big), targets.end()) << "but it is hit like the field's";

  // The sword out, the player by the slime: while the room's foes are mirrored it hops and chases.
  t->pull_out(1);
  const Vec3 by = t->to_world(Vec3(TutorialIsland::SLIME_X + 2.5f, 1.0f, 0.0f));
  p.main->player->set_physics_process(false);
  p.hold_at(by);
  const int hops = big->hops;
  ASSERT_TRUE(p.play_until([&] { return big->hops > hops + 1; }, 20.0, [&] { p.hold_at(by); }));
  EXPECT_FALSE(big->net_mirror);
  EXPECT_TRUE(big->chasing());

  // Struck to death here: paid at once, nothing forwarded.
  int kills = 0;
  f.killed.connect([&](Vec3, int, int) { ++kills; });
  const uint64_t sent = sync.stats.hits_sent;
  ASSERT_TRUE(p.play_until([&] { return !big->alive(); }, 30.0, [&] {
    p.hold_at(by);
    if (big->alive() && big->hit_cd <= 0.0) f.strike(*big, 4, Vec3(9.0f, 0, 0), 1, false);
  }));
  p.play_until([] { return false; }, 1.0);
  mark(dir, "b_result", strf("%d %d %d", kills, int(sync.stats.hits_sent - sent), sync.mirroring() ? 1 : 0));
  EXPECT_TRUE(leave_when_done(p, dir));
}

TEST_F(TwoPlayersTutorial, TheBigSlimeIsTheNewPlayersOwn) {
  ASSERT_TRUE(start("two-tutorial", "TwoPlayersTutorialHelper.NewPlayer", TUT_ROLE));
  pair->launch.first_run = true;
  Player& a = *pair->a;
  const fs::path& dir = pair->shared.path;
  ASSERT_TRUE(a.until([&] { return a.main->world_done && a.hub(); }, 120.0));
  ASSERT_NE(island_of(a), nullptr);
  EXPECT_EQ(island_of(a)->state, "off") << "the first player has finished the run";
  pair->launch_second();
  settle(a, "a", dir);
  ASSERT_FALSE(HasFatalFailure()) << pair->child.out();
  a.main->player->set_physics_process(false);
  a.hold_at(a.main->spawn + Vec3(0, 1.5f, 0));
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_shared"); }, 120.0)) << pair->child.out();
  EXPECT_EQ(marker_text(dir, "a_shared"), marker_text(dir, "b_shared")) << "both name the same hub foes";
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_result"); }, 120.0, [&] { a.hold_at(a.main->spawn + Vec3(0, 1.5f, 0)); }))
      << pair->child.out();
  int kills = -1, forwarded = -1, mirrored = -1;
  ASSERT_EQ(std::sscanf(marker_text(dir, "b_result").c_str(), "%d %d %d", &kills, &forwarded, &mirrored), 3);
  EXPECT_EQ(kills, 1) << "the new player's kill is paid once, there";
  EXPECT_EQ(forwarded, 0) << "no hit on it goes to the host";
  EXPECT_EQ(mirrored, 1) << "the new player mirrored the room's foes meanwhile";
  EXPECT_EQ(sync_of(a)->stats.hits_applied, 0u);
  EXPECT_EQ(pair->finish(), 0) << pair->child.out();
}
