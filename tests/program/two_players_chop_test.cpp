// Two players at one palm, end to end: two processes (this test and a copy of this program as the
// second player), each with the real main scene headless and the hub's palms, in one room on the
// real relay at 127.0.0.1 with the real local backend. Both plant the same palms in the same
// order; the first player chops the palm nearest the spawn down, and it falls for the second too,
// as a felling from afar (no logs for the watcher, no skill); a late chop at the felled palm counts
// for nothing. The two talk through marker files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "engine/core/paths.h"
#include "game/progress/stats.h"
#include "game/save/save_game.h"
#include "net/game_server.h"
#include "two_players.h"
#include "world/trees/chop_tree.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* CHOP_ROLE = "VT_TWO_CHOP_ROLE";

std::vector<ChopTree*> hub_palms(Player& p) {
  std::vector<ChopTree*> out;
  for (Node* n : p.tree.nodes_in_group("chop_trees"))
    if (auto* t = dynamic_cast<ChopTree*>(n); t && t->net_key.empty()) out.push_back(t);
  return out;
}

// The palms as one line: where each stands and how big, in planting order.
std::string layout(Player& p) {
  std::ostringstream o;
  for (ChopTree* t : hub_palms(p)) {
    const Vec3 a = t->global_position();
    o << strf("%.2f %.2f %.2f %.2f;", a.x, a.y, a.z, t->_size);
  }
  return o.str();
}

// The palm nearest the spawn, by its index in planting order.
size_t target_of(Player& p) {
  auto palms = hub_palms(p);
  size_t best = 0;
  float best_d = 1e9f;
  for (size_t i = 0; i < palms.size(); ++i) {
    const float d = distance_xz(palms[i]->global_position(), p.main->spawn);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

Vec3 stand_by(Player& p, float side) {
  ChopTree* t = hub_palms(p)[target_of(p)];
  return t->global_position() + Vec3(1.6f * side, 1.6f, 0.8f);
}

void settle(Player& p, const std::string& me, const fs::path& dir, float side) {
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub() && !hub_palms(p).empty(); }, 120.0));
  p.main->player->set_physics_process(false);
  p.hold_at(stand_by(p, side));
  mark(dir, me + "_palms", layout(p));
  ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr; }, 120.0));
  // Sways a little, so the other's puppet of this player has moved plausibly and is trusted for reach.
  double t = 0.0;
  p.play_until([] { return false; }, 2.5, [&] {
    t += 1.0 / 60.0;
    p.hold_at(stand_by(p, side) + Vec3(0.0f, 0.0f, 0.1f * float(std::sin(t * 3.0))));
  });
  mark(dir, me + "_ready");
}

// The watcher: the palm falls here as a felling from afar, and the logs are not this player's.
void watch(Player& p, const fs::path& dir) {
  ChopTree* palm = hub_palms(p)[target_of(p)];
  int mine = 0;
  palm->felled_by_me.connect(palm, [&](int, int) { ++mine; });
  const double wood_before = Stats::value("woodcutting");
  // Says each hit it saw, so the chopper swings again only once the last one is in (the room takes
  // one chop per player in a quarter second of the receiver's own time).
  // It says so half a second of its own time after the hit, since either game may run slower.
  int seen = 0;
  double since = -1.0;
  ASSERT_TRUE(p.play_until([&] { return palm->broken; }, 90.0, [&] {
    if (palm->hits != seen) {
      seen = palm->hits;
      since = 0.0;
    }
    if (since >= 0.0 && (since += 1.0 / 60.0) >= 0.5) {
      mark(dir, "b_hits", strf("%d", seen));
      since = -1.0;
    }
  }));
  EXPECT_TRUE(palm->_remote_fell);
  ASSERT_TRUE(p.play_until([&] { return palm->_fall == 2; }, 30.0));
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(Stats::value("woodcutting"), wood_before);
  mark(dir, "b_saw_fell", strf("%d %d", palm->hits, palm->work));
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "done"); }, 60.0));
}

// The chopper: five hits of the plain axe, each once the watcher has seen the one before.
void chop(Player& p, const fs::path& dir) {
  ChopTree* palm = hub_palms(p)[target_of(p)];
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_ready"); }, 90.0));
  int felled = 0;
  palm->felled_by_me.connect(palm, [&](int, int) { ++felled; });
  const double wood_before = Stats::value("woodcutting");
  for (int i = 0; i < ChopTree::HITS && !palm->broken; ++i) {
    palm->hit(Vec3(2.0f, 0.0f, 1.0f));
    if (palm->broken) break;
    const std::string want = strf("%d", i + 1);
    ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_hits") && marker_text(dir, "b_hits") == want; }, 30.0)) << i;
  }
  ASSERT_TRUE(palm->broken);
  EXPECT_EQ(felled, 1);
  EXPECT_EQ(Stats::value("woodcutting"), wood_before + 1.0);
  // A late chop at the felled palm counts for nothing here and is not sent on.
  const int hits = palm->hits;
  palm->hit(Vec3(2.0f, 0.0f, 1.0f));
  EXPECT_EQ(palm->hits, hits);
  mark(dir, "a_felled", strf("%d %d", palm->hits, palm->work));
}

}  // namespace

// The second player: run by the first as a child process.
using TwoPlayersChopHelper = SecondGame;
using TwoPlayersChop = FirstGame;

TEST_F(TwoPlayersChopHelper, SecondPlayer) {
  if (!open(CHOP_ROLE)) GTEST_SKIP() << "run by TwoPlayersChop.APalmFelledByOneFallsForBoth";
  Player& p = *game;
  settle(p, "b", dir, -1.0f);
  if (HasFatalFailure()) return;
  watch(p, dir);
  Net::main->leave_world();
  p.until([] { return false; }, 0.3);
}

TEST_F(TwoPlayersChop, APalmFelledByOneFallsForBoth) {
  ASSERT_TRUE(open("two-chop", "TwoPlayersChopHelper.SecondPlayer", CHOP_ROLE));
  Player& a = *pair->a;
  const vt::testing::TempDir& shared = pair->shared;
  vt::testing::Child& child = pair->child;
  settle(a, "a", shared.path, 1.0f);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  // The same palms in the same order on both.
  ASSERT_TRUE(a.play_until([&] { return marked(shared.path, "b_palms"); }, 120.0)) << child.out();
  EXPECT_EQ(marker_text(shared.path, "a_palms"), marker_text(shared.path, "b_palms"));

  chop(a, shared.path);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  ASSERT_TRUE(a.play_until([&] { return marked(shared.path, "b_saw_fell"); }, 90.0)) << child.out();
  EXPECT_EQ(pair->finish(), 0) << child.out();
}
