// Two players and the spawn chest, end to end: two processes (this test and a copy of this program
// as the second player), each with the real main scene headless, in one room on the real relay at
// 127.0.0.1 with the real local backend. Both fit the chest to the same spot. The first opens it:
// the second sees its lid fly open and coins fly to the opener, is paid nothing and can still open
// it for itself, which pays it once and shows on the first. Hostile "chest" and "vase" messages
// (no chest there, a sender out of reach, a repeat, bad fields, no such vase) change nothing and pay
// nothing. The two talk through marker files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/paths.h"
#include "game/rules/inventory.h"
#include "startup/steps.h"
#include "net/game_server.h"
#include "two_players.h"
#include "ui/menu/monke_ui.h"
#include "world/loot/chest.h"
#include "world/loot/vase.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* CHEST_ROLE = "VT_TWO_CHEST_ROLE";

Chest* chest_of(Player& p) { return dynamic_cast<Chest*>(p.main->chest); }
int64_t gold_of(Player& p) { return p.main->interface_root()->inventory->count(Inventory::COIN); }

// Where a player stands: a metre before the chest, to one side.
Vec3 by_chest(Player& p, float side) {
  Chest* c = chest_of(p);
  const Vec3 f = c->front();
  const Vec3 s = glm::normalize(glm::cross(Vec3(0, 1, 0), f));
  return c->global_position() + f * 1.0f + s * side + Vec3(0, 1.0f, 0);
}

// A point 12 m from the chest on the side away from the first vase: out of reach of both.
Vec3 far_point(Player& p) {
  Chest* c = chest_of(p);
  const Vec3 v = hub_vases(*p.main).front()->global_position();
  Vec3 away = c->global_position() - v;
  away.y = 0.0f;
  away = glm::length(away) > 0.1f ? glm::normalize(away) : Vec3(1, 0, 0);
  return c->global_position() + away * 12.0f + Vec3(0, 1.0f, 0);
}

// Walks the held rig to a point at a plausible pace, so the other's puppet follows and is trusted.
void walk(Player& p, const Vec3& to, double secs) {
  const Vec3 from = p.main->player->global_position() + Vec3(0, 0.0f, 0);
  const int n = int(secs * 60.0);
  int k = 0;
  p.play_until([] { return false; }, secs, [&] {
    const float f = std::min(1.0f, float(++k) / float(n));
    p.hold_at(from + (to - from) * f);
  });
  p.hold_at(to);
}

void settle(Player& p, const std::string& me, const fs::path& dir) {
  ASSERT_TRUE(p.until([&] {
    return p.main->world_done && p.hub() && chest_of(p) && chest_of(p)->is_built() && !hub_vases(*p.main).empty() &&
           !(Train::main && Train::main->busy());
  }, 120.0));
  p.main->player->set_physics_process(false);
  const Vec3 at = by_chest(p, me == "a" ? 0.5f : -0.5f);
  p.hold_at(at);
  const Vec3 c = chest_of(p)->global_position();
  mark(dir, me + "_chest", strf("%.3f %.3f %.3f", c.x, c.y, c.z));
  ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr; }, 120.0));
  double t = 0.0;
  p.play_until([] { return false; }, 2.5, [&] {
    t += 1.0 / 60.0;
    p.hold_at(at + Vec3(0.1f * float(std::sin(t * 3.0)), 0.0f, 0.0f));
  });
  mark(dir, me + "_ready");
}

// The first player: opens the chest, watches the second's opening, then walks far away.
void opener(Player& p, const fs::path& dir) {
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_ready"); }, 90.0));
  Chest* c = chest_of(p);
  const int64_t before = gold_of(p);
  const int64_t paid = c->break_lock();
  ASSERT_GT(paid, 0);
  EXPECT_EQ(gold_of(p), before + paid);
  mark(dir, "a_opened");
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_opened"); }, 90.0));
  EXPECT_TRUE(p.play_until([&] { return c->showing_remote() || c->coins_flying() > 0; }, 20.0))
      << "the second player's opening shows here";
  EXPECT_EQ(gold_of(p), before + paid) << "and pays this player nothing";
  mark(dir, "a_saw_b");
  walk(p, far_point(p), 4.0);
  p.play_until([] { return false; }, 1.0);
  mark(dir, "a_far");
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_done"); }, 120.0));
  EXPECT_EQ(gold_of(p), before + paid) << "the hostile messages paid nothing";
}

// The second player: sees the first's opening, is paid nothing, opens its own; hostile messages
// from the first's peer change nothing.
void watcher(Player& p, const fs::path& dir) {
  Chest* c = chest_of(p);
  MonkeNet* hub = p.hub();
  const int a_peer = p.other()->peer;
  const int64_t before = gold_of(p);
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "a_opened"); }, 90.0));
  ASSERT_TRUE(p.play_until([&] { return c->showing_remote(); }, 30.0)) << "the first player's opening shows here";
  EXPECT_FALSE(c->opened) << "it is still this player's to open";
  ASSERT_TRUE(p.play_until([&] { return c->lid_angle() < -1.0f; }, 2.0)) << "its lid flies open";
  const Vec3 at = c->global_position();
  const Json here = Json::array({at.x, at.y, at.z});
  // A repeat while the coins still fly is refused.
  hub->_on_packet(a_peer, Json{{"t", "chest"}, {"p", here}, {"n", 8}});
  ASSERT_TRUE(p.play_until([&] { return !c->showing_remote() && c->coins_flying() == 0; }, 10.0));
  EXPECT_EQ(gold_of(p), before);
  // Where no chest stands, or with fields that are not a place and a count, nothing shows.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Json& m : {Json{{"t", "chest"}, {"p", Json::array({at.x + 1.5, at.y, at.z})}, {"n", 8}},
                        Json{{"t", "chest"}, {"p", here}, {"n", "lots"}}, Json{{"t", "chest"}, {"p", Json::array({nan, at.y, at.z})}, {"n", 8}},
                        Json{{"t", "chest"}, {"p", "here"}, {"n", 8}}, Json{{"t", "chest"}, {"n", 8}}}) {
    hub->_on_packet(a_peer, m);
    p.play_until([] { return false; }, 0.1);
    EXPECT_FALSE(c->showing_remote()) << m.dump();
  }
  EXPECT_FALSE(c->opened);
  EXPECT_EQ(gold_of(p), before);
  // This player's own opening pays it once.
  const int64_t paid = c->break_lock();
  ASSERT_GT(paid, 0);
  EXPECT_EQ(gold_of(p), before + paid);
  EXPECT_EQ(c->break_lock(), 0);
  mark(dir, "b_opened");
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "a_far"); }, 90.0));
  p.play_until([] { return false; }, 1.0);
  // From far away: a chest and a vase out of the sender's reach, and a vase that is not there.
  c->respawn();
  Vase* v = hub_vases(*p.main).front();
  hub->_on_packet(a_peer, Json{{"t", "chest"}, {"p", here}, {"n", 8}});
  hub->_on_packet(a_peer, Json{{"t", "vase"}, {"i", 0}});
  hub->_on_packet(a_peer, Json{{"t", "vase"}, {"i", 99}});
  hub->_on_packet(a_peer, Json{{"t", "vase"}, {"i", -1}});
  p.play_until([] { return false; }, 0.2);
  EXPECT_FALSE(c->showing_remote()) << "out of the sender's reach";
  EXPECT_FALSE(v->broken) << "out of the sender's reach";
  for (Vase* x : hub_vases(*p.main)) EXPECT_FALSE(x->broken);
  EXPECT_EQ(gold_of(p), before + paid);
  mark(dir, "b_done");
}

}  // namespace

using TwoPlayersChestHelper = SecondGame;
using TwoPlayersChest = FirstGame;

TEST_F(TwoPlayersChestHelper, SecondPlayer) {
  if (!open(CHEST_ROLE)) GTEST_SKIP() << "run by TwoPlayersChest.OpenedByOneShownToTheOtherPaysEachOnce";
  Player& p = *game;
  settle(p, "b", dir);
  if (HasFatalFailure()) return;
  watcher(p, dir);
  EXPECT_TRUE(leave_when_done(p, dir));
}

TEST_F(TwoPlayersChest, OpenedByOneShownToTheOtherPaysEachOnce) {
  ASSERT_TRUE(open("two-chest", "TwoPlayersChestHelper.SecondPlayer", CHEST_ROLE));
  Player& a = *pair->a;
  const vt::testing::TempDir& shared = pair->shared;
  vt::testing::Child& child = pair->child;
  settle(a, "a", shared.path);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  // The same chest at the same spot.
  ASSERT_TRUE(a.play_until([&] { return marked(shared.path, "b_chest"); }, 120.0)) << child.out();
  EXPECT_EQ(marker_text(shared.path, "a_chest"), marker_text(shared.path, "b_chest"));
  opener(a, shared.path);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  EXPECT_EQ(pair->finish(), 0) << child.out();
}
