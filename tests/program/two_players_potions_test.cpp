// Two players and a potion bottle, end to end: two processes (this test and a copy of this program
// as the second player), each with the real main scene headless and its potion pool, in one room
// on the real relay at 127.0.0.1 with the real local backend. The first lets a bottle go in the
// second's gripping hand: it arrives there. Then the first tips a bottle at the second, who holds
// no hand of the feeder's and refuses: the bottle comes back to the feeder's hand, and the second
// drank nothing. The two talk through marker files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "game/rules/potions.h"
#include "startup/steps.h"
#include "net/game_server.h"
#include "two_players.h"
#include "world/town/potion.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* POTION_ROLE = "VT_TWO_POTION_ROLE";

Vec3 spot(MainScene& m, const std::string& me) { return m.spawn + Vec3(me == "a" ? 0.0f : 0.7f, 1.4f, 0.0f); }

bool holds(PotionSpawner& s, int hand, const std::string& kind) {
  auto in = s.in_hand(hand);
  return std::find(in.begin(), in.end(), kind) != in.end();
}

void settle(Player& p, const std::string& me, const fs::path& dir) {
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub() && potion_spawner(*p.main); }, 120.0));
  p.main->player->set_physics_process(false);
  p.hold_at(spot(*p.main, me));
  ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr; }, 120.0));
  // Sways a little, so the other's puppet of this player has moved plausibly and is trusted for reach.
  double t = 0.0;
  p.play_until([] { return false; }, 2.5, [&] {
    t += 1.0 / 60.0;
    p.hold_at(spot(*p.main, me) + Vec3(0.0f, 0.0f, 0.1f * float(std::sin(t * 3.0))));
  });
  p.hold_at(spot(*p.main, me));
  mark(dir, me + "_ready");
}

// The second player: its right hand closed and open for a bottle.
void taker(Player& p, const fs::path& dir) {
  MonkePlayer* rig = p.main->player;
  PotionSpawner& s = *potion_spawner(*p.main);
  auto grip = [&] {
    rig->grip[1] = true;
    rig->curl[1].v = {1.0f, 1.0f, 1.0f};
  };
  ASSERT_TRUE(p.play_until([&] { return holds(s, 1, Potions::SPEED); }, 60.0, grip)) << "the bottle never arrived";
  mark(dir, "b_got");
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "a_back"); }, 60.0));
  mark(dir, "b_drank", Potions::mine.has("speed") ? "speed" : "none");
}

// The first player: hands a bottle over, then feeds one that is refused.
void giver(Player& p, const fs::path& dir) {
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_ready"); }, 90.0));
  MonkePlayer* rig = p.main->player;
  PotionSpawner& s = *potion_spawner(*p.main);
  MonkeNet* hub = p.hub();
  ASSERT_TRUE(p.play_until([&] { return p.other() && p.other()->grip_of(1) > 0.5f; }, 30.0)) << "the other's hand never closed";
  const int peer = hub->remotes.begin()->first;
  Potion* b = s.give(Potions::SPEED, 1);
  ASSERT_NE(b, nullptr);
  rig->grip[1] = true;
  ASSERT_TRUE(b->hold(1));
  p.play_until([] { return false; }, 0.2);
  // The hand goes to the other's closed hand and opens there.
  rig->loco.hand_pos[1] = p.other()->hands[1];
  p.play_until([] { return false; }, 0.1, [&] { rig->loco.hand_pos[1] = p.other()->hands[1]; });
  rig->grip[1] = false;
  ASSERT_TRUE(p.play_until([&] { return !b->active; }, 2.0)) << "the bottle was not let go";
  EXPECT_FALSE(hub->potions_out().empty()) << "nothing waits for the other's answer";
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_got"); }, 60.0));
  ASSERT_TRUE(p.play_until([&] { return hub->potions_out().empty(); }, 10.0)) << "the gift was never answered";
  EXPECT_FALSE(holds(s, 1, Potions::SPEED)) << "a bottle handed over came back";

  // Fed to the other, who refuses it: the bottle is back in this hand, and nothing is lost.
  p.hold_at(spot(*p.main, "a"));
  p.play_until([] { return false; }, 0.6);
  Potion* fed = s.give(Potions::SPEED, 1);
  ASSERT_NE(fed, nullptr);
  ASSERT_TRUE(fed->hold(1));
  rig->grip[1] = true;
  fed->pop_cork();
  fed->feed_friend(peer);
  EXPECT_FALSE(fed->active);
  ASSERT_TRUE(p.play_until([&] { return holds(s, 1, Potions::SPEED); }, MonkeNet::GIVE_WAIT + 5.0)) << "the refused bottle is lost";
  EXPECT_TRUE(hub->potions_out().empty());
  mark(dir, "a_back");
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_drank"); }, 60.0));
  EXPECT_EQ(marker_text(dir, "b_drank"), "none") << "the refused feed was drunk";
}

}  // namespace

using TwoPlayersPotionsHelper = SecondGame;
using TwoPlayersPotions = FirstGame;

TEST_F(TwoPlayersPotionsHelper, SecondPlayer) {
  if (!open(POTION_ROLE)) GTEST_SKIP() << "run by TwoPlayersPotions.HandedOverAndARefusedFeedComesBack";
  Player& p = *game;
  settle(p, "b", dir);
  if (HasFatalFailure()) return;
  taker(p, dir);
  EXPECT_TRUE(leave_when_done(p, dir));
}

TEST_F(TwoPlayersPotions, HandedOverAndARefusedFeedComesBack) {
  ASSERT_TRUE(open("two-potions", "TwoPlayersPotionsHelper.SecondPlayer", POTION_ROLE));
  Player& a = *pair->a;
  const vt::testing::TempDir& shared = pair->shared;
  vt::testing::Child& child = pair->child;
  settle(a, "a", shared.path);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  giver(a, shared.path);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  EXPECT_EQ(pair->finish(), 0) << child.out();
}
