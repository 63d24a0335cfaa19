// Two real games, each in its own process with the real main scene headless, lay out the same
// kingdom islands: every island's layout digest (its pieces, boxes, lamps, walkways, palms, crates,
// the wilds' bridge, spawn points and camps, and its heights) and its camps' and spawn points' places
// are the same in both. The two talk through marker files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <cinttypes>

#include "two_players.h"
#include "world/islands/island_build.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* ISLANDS_ROLE = "VT_TWO_ISLANDS_ROLE";

// One line an island: its id, layout digest, and the rounded places of its camps and spawn points.
std::string islands_text(Player& p) {
  std::string out;
  for (Node* n : p.main->kingdoms) {
    auto* k = dynamic_cast<KingdomIsland*>(n);
    if (!k) continue;
    out += strf("%s %016" PRIx64, k->id.c_str(), k->layout_digest);
    for (const OrcCamp& c : k->camps) out += strf(" camp(%.3f,%.3f,%.3f,%d)", c.at.x, c.at.y, c.at.z, int(c.spots.size()));
    for (const Vec3& s : k->wild_spawns) out += strf(" (%.3f,%.3f,%.3f)", s.x, s.y, s.z);
    out += "\n";
  }
  return out;
}

bool built(Player& p) { return p.until([&] { return p.main->world_done && p.main->full_done; }, 240.0); }

}  // namespace

using TwoPlayersIslandsHelper = SecondGame;
using TwoPlayersIslands = FirstGame;

TEST_F(TwoPlayersIslandsHelper, SecondGame) {
  if (!open(ISLANDS_ROLE)) GTEST_SKIP() << "run by TwoPlayersIslands.BothGamesLayOutTheSameTownsWildsAndCamps";
  Player& p = *game;
  ASSERT_TRUE(built(p));
  mark(dir, "b_islands", islands_text(p));
  EXPECT_TRUE(leave_when_done(p, dir));
}

TEST_F(TwoPlayersIslands, BothGamesLayOutTheSameTownsWildsAndCamps) {
  ASSERT_TRUE(open("two-islands", "TwoPlayersIslandsHelper.SecondGame", ISLANDS_ROLE));
  Player& a = *pair->a;
  const fs::path& dir = pair->shared.path;
  ASSERT_TRUE(built(a));
  const std::string mine = islands_text(a);
  ASSERT_EQ(std::count(mine.begin(), mine.end(), '\n'), 19) << mine;
  EXPECT_NE(mine.find("camp("), std::string::npos) << "the shipped wilds hold camps";
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_islands"); }, 240.0)) << pair->child.out();
  EXPECT_EQ(marker_text(dir, "b_islands"), mine) << "the second game laid out other islands";
  EXPECT_EQ(pair->finish(), 0) << pair->child.out();
}
