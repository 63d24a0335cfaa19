// Which chunks stand round the player: the chunk under a point with stacked chunks, the hold past
// a cell border, chunks wanted and let go by links walked, and the generation that voids the
// queued jobs of a replaced dungeon.
#include <gtest/gtest.h>

#include <algorithm>

#include "world/pyramid/pyramid_stream.h"

using namespace vt;
using namespace vt::pyramid;

namespace {
Vec3 centre_of(const LayoutChunk& c, float up = 1.0f) {
  return {static_cast<float>(c.cell.x) * PyramidLayout::CELL, static_cast<float>(c.y) + up,
          static_cast<float>(c.cell.y) * PyramidLayout::CELL};
}
bool in(const std::vector<int>& l, int i) { return std::find(l.begin(), l.end(), i) != l.end(); }
}  // namespace

TEST(PyramidStream, ChunkUnderAPointTakesTheStoreyBelow) {
  int stacked = 0;
  for (int64_t seed = 0; seed < 200; ++seed) {
    StreamSets s(PyramidLayout::generate(seed), Vec3(5.0f, 300.0f, -2.0f));
    for (const auto& c : s.layout().chunks) {
      EXPECT_EQ(s.chunk_at(centre_of(c) + Vec3(5.0f, 300.0f, -2.0f)), c.i) << seed << " chunk " << c.i;
      for (const auto& o : s.layout().chunks)
        if (o.i != c.i && o.cell == c.cell) ++stacked;
    }
    EXPECT_EQ(s.chunk_at(Vec3(5.0f, 300.0f, -2.0f) + Vec3(0.0f, 0.0f, 40.0f)), -1);  // past the entrance
  }
  EXPECT_GT(stacked, 0);
}

TEST(PyramidStream, WalkingTheMainPathWantsAheadAndLetsGoTwoLinksBehind) {
  for (int64_t seed : {1, 2, 3, 42}) {
    SCOPED_TRACE(seed);
    StreamSets s(PyramidLayout::generate(seed));
    s.start();
    for (int i : s.ahead_of(0)) EXPECT_TRUE(s.goal(i));
    s.step(centre_of(s.layout().chunks[0]));
    for (int k = 1; k < 12; ++k) {
      s.step(centre_of(s.layout().chunks[k]));
      ASSERT_EQ(s.current(), k);
      for (int i : s.ahead_of(k)) EXPECT_TRUE(s.goal(i)) << i;
      for (int i : s.view(k)) EXPECT_TRUE(s.shown(i)) << i;
      for (const auto& c : s.layout().chunks) {
        // A linked chunk stays attached; far ones go.
        if (in(s.reach(k), c.i)) {
          EXPECT_TRUE(s.goal(c.i));
        }
        if (!in(s.ahead_of(k), c.i) && s.hops(c.i) >= 2) {
          EXPECT_FALSE(s.goal(c.i)) << c.i;
        }
      }
    }
    // Everything shown and wanted with the switch off.
    s.step(centre_of(s.layout().chunks[11]), true);
    for (const auto& c : s.layout().chunks) EXPECT_TRUE(s.goal(c.i) && s.shown(c.i));
  }
}

TEST(PyramidStream, CurrentHoldsPastTheBorderThenSwitches) {
  StreamSets s(PyramidLayout::generate(42));
  const auto& a = s.layout().chunks[0];
  const auto& b = s.layout().chunks[1];
  s.step(centre_of(a));
  ASSERT_EQ(s.current(), 0);
  Vec2i dir = b.cell - a.cell;
  Vec3 d(static_cast<float>(dir.x), 0.0f, static_cast<float>(dir.y));
  struct Case {
    float out;
    int current;
  };
  // Metres past the middle of the cell, towards the next one.
  for (Case c : {Case{9.9f, 0}, Case{10.1f, 0}, Case{10.3f, 1}, Case{10.1f, 1}, Case{9.9f, 1}, Case{9.7f, 0}}) {
    s.step(centre_of(a) + d * c.out);
    EXPECT_EQ(s.current(), c.current) << c.out;
  }
}

TEST(PyramidStream, ARebuildVoidsTheJobsOfTheOldSeed) {
  StreamSets s(PyramidLayout::generate(7));
  std::vector<int64_t> built;
  auto job_of = [&](int64_t seed) { return s.guard([&built, seed] { built.push_back(seed); }); };
  auto old_job = job_of(7);
  s.adopt(PyramidLayout::generate(8));
  auto first = job_of(8);
  s.adopt(PyramidLayout::generate(9));
  auto second = job_of(9);
  // They finish in any order: only the newest dungeon's job builds.
  second();
  first();
  old_job();
  EXPECT_EQ(built, std::vector<int64_t>{9});
  EXPECT_EQ(s.gen(), 2);
  EXPECT_EQ(s.layout().seed_, 9);
  EXPECT_EQ(s.current(), 0);
  std::function<void()> orphan;
  {
    StreamSets gone(PyramidLayout::generate(1));
    orphan = gone.guard([&built] { built.push_back(-1); });
  }
  orphan();
  EXPECT_EQ(built.size(), 1u);
}
