// The pyramid's seeded layout: the same dungeon for a seed on every build (digests kept below),
// any seed a valid layout, the path and its stacking, loops, wings, the key, room shapes, sockets,
// tiers, foe slots and hallway routes, and every hallway walkable from door to door on its grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <set>

#include "engine/core/log.h"
#include "world/pyramid/pyramid_layout.h"

using namespace vt;
using namespace vt::pyramid;

namespace {

// The order matters: the kept digests below are matched to these seeds by index, so a seed added
// or moved here needs its digest at the same place. The values cover zero, both signs and the
// limits of the 64-bit range.
const int64_t EDGE_SEEDS[] = {0, 1, -1, 42, 7, 123456789, std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min(), std::numeric_limits<int32_t>::max()};

// The nine edge seeds come first, then 298 spread ones in steps of 7919, from -984162 (k = 2) to
// 1367781 (k = 299), so seeds of both signs are covered. The list is fixed, so a failure repeats.
std::vector<int64_t> many_seeds() {
  std::vector<int64_t> s(std::begin(EDGE_SEEDS), std::end(EDGE_SEEDS));
  for (int64_t k = 2; k < 300; ++k) s.push_back(k * 7919 - 1000000);
  return s;
}

// Only rooms without a puzzle socket may take a loop. On the main path those are chunks 0, 3 and
// 11, since 6 holds the beam and 9 the blocks.
bool is_candidate(const LayoutChunk& c) { return !c.hallway() && c.socket_kind.empty(); }

}  // namespace

TEST(PyramidLayout, SameSeedSameLayoutAndKeptDigests) {
  // One digest per seed of EDGE_SEEDS, in order, kept from the build that first made them.
  const uint64_t kept[] = {
      0x250b5eff64abc52aull, 0x4fabe6ee7a98bc51ull, 0x3a249f562ef5b8c7ull,
      0xe3b1e4c57dbe5fbaull, 0xc677f35fd545033cull, 0x1824196a4f04782cull,
      0xb7c2591dc1b4d41eull, 0x6dc1ae1d0917bb27ull, 0xd8f469ed89a9bd64ull,
  };
  // The loop indexes both arrays with one k, so a seed without a digest must stop the build.
  static_assert(std::size(kept) == std::size(EDGE_SEEDS));
  for (size_t k = 0; k < std::size(kept); ++k) {
    PyramidLayout a = PyramidLayout::generate(EDGE_SEEDS[k]);
    PyramidLayout b = PyramidLayout::generate(EDGE_SEEDS[k]);
    // Two runs in one process catch state carried over from one generation to the next; the kept
    // value catches a change in the generator itself.
    EXPECT_EQ(a.digest(), b.digest()) << EDGE_SEEDS[k];
    EXPECT_EQ(a.digest(), kept[k]) << "seed " << EDGE_SEEDS[k] << " gives 0x" << std::hex << a.digest() << "ull";
  }
  EXPECT_NE(PyramidLayout::generate(1).digest(), PyramidLayout::generate(2).digest());
}

TEST(PyramidLayout, EverySeedGivesAValidPath) {
  for (int64_t seed : many_seeds()) {
    SCOPED_TRACE(seed);
    PyramidLayout L = PyramidLayout::generate(seed);
    ASSERT_TRUE(L.valid);
    // Twelve path chunks, plus at most two loop hallways and two wings of two chunks each, make
    // 18. These are ASSERTs because the lines below index up to chunk 11.
    ASSERT_GE(L.chunks.size(), 12u);
    ASSERT_LE(L.chunks.size(), 18u);
    EXPECT_EQ(L.exit_i, 11);
    EXPECT_EQ(L.chunks[0].kind, "hall");
    EXPECT_EQ(L.chunks[11].kind, "vault");
    EXPECT_EQ(L.chunks[0].link(2), -1);
    EXPECT_EQ(L.chunks[0].from, -1);
    const char* kinds[12] = {"hall",    "hallway", "hallway", "chamber", "hallway", "hallway",
                             "chamber", "hallway", "hallway", "chamber", "hallway", "vault"};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(L.chunks[i].kind, kinds[i]) << i;
    EXPECT_EQ(L.chunks[3].socket_kind, "");
    EXPECT_EQ(L.chunks[6].socket_kind, "beam");
    EXPECT_EQ(L.chunks[9].socket_kind, "blocks");
    for (const auto& c : L.chunks) {
      EXPECT_LE(c.cell.y, 0) << c.i;
      // A path may dip one storey of 3.6 m below zero but no further; the 1e-9 absorbs rounding
      // from summed rises.
      EXPECT_GE(c.y, -3.6 - 1e-9) << c.i;
      // Links are mutual and join neighbouring cells.
      for (auto [d, o] : c.links) {
        // The hall's entrance has a link that leads to no chunk (-1), which must not be used as an
        // index.
        if (o < 0) continue;
        EXPECT_EQ(L.chunks[o].link(opposite(d)), c.i);
        EXPECT_EQ(L.chunks[o].cell, c.cell + step_of(d));
      }
      // No chunk reaches in through the hall's sealed entrance.
      if (c.i != 0) { EXPECT_FALSE(c.cell == Vec2i(0, 1)); }
    }
    // Never three path steps in one line.
    for (int k = 3; k < 12; ++k) {
      // The last three steps come from four chunks in a row. Cells (0,0), (0,-1), (0,-2), (0,-3)
      // would fail; a turn at any of the three steps passes.
      Vec2i a = L.chunks[k].cell - L.chunks[k - 1].cell, b = L.chunks[k - 1].cell - L.chunks[k - 2].cell,
            c = L.chunks[k - 2].cell - L.chunks[k - 3].cell;
      EXPECT_FALSE(a == b && b == c) << k;
    }
    // Path hallways climb by one storey or none; the next floor follows.
    for (int k = 1; k < 12; ++k) {
      const auto& c = L.chunks[k];
      EXPECT_NEAR(L.chunks[k].y, L.chunks[k - 1].y + L.chunks[k - 1].rise, 1e-9);
      // The rise is signed: a hallway at 0 with rise -3.6 goes down, and the chunk after it stands
      // at -3.6.
      EXPECT_TRUE(std::abs(c.rise) < 1e-9 || std::abs(std::abs(c.rise) - 3.6) < 1e-9);
      if (!c.hallway()) { EXPECT_EQ(c.rise, 0.0); }
    }
    // Chunks sharing a cell keep 0.3 m between their spans.
    for (const auto& a : L.chunks)
      for (const auto& b : L.chunks) {
        if (a.i >= b.i || a.cell != b.cell) continue;
        // A room takes its 14 m height plus 0.6 m at both ends; a hallway reaches from 1.8 m under
        // its lower end to 5.8 m over its higher one. A flat hallway at -3.6 spans -5.4 to 2.2, so
        // it fits under a room at 3.6 (from 3.0) but not under one at 0 (from -0.6).
        auto span = [](const LayoutChunk& c) {
          if (!c.hallway()) return std::pair<double, double>{c.y - 0.6, c.y + 14.6};
          return std::pair<double, double>{std::min(c.y, c.y + c.rise) - 1.8, std::max(c.y, c.y + c.rise) + 5.8};
        };
        auto [al, ah] = span(a);
        auto [bl, bh] = span(b);
        // Chunk order says nothing about height, so either of the two may be the upper one.
        EXPECT_TRUE(ah <= bl - 0.3 + 1e-9 || al >= bh + 0.3 - 1e-9) << a.i << " and " << b.i;
      }
    // Loops and wings: indices from 12 up, loop hallways before wing pairs, joining candidate rooms.
    int wings = 0, loop_links = 0;
    for (size_t i = 12; i < L.chunks.size(); ++i) {
      const auto& c = L.chunks[i];
      // The far side marks the end of a hallway that lies at its raised floor; chunks off the main
      // path are level and have none.
      EXPECT_EQ(c.far, -1);
      EXPECT_EQ(c.rise, 0.0);
      if (c.wing) {
        ++wings;
        continue;
      }
      // The running count doubles as an order check: once a wing chunk has been seen, a later loop
      // hallway finds it above zero and fails.
      EXPECT_EQ(wings, 0) << "a loop hallway after a wing";
      EXPECT_EQ(c.kind, "hallway");
      for (auto [d, o] : c.links) {
        EXPECT_TRUE(is_candidate(L.chunks[o])) << o;
        EXPECT_NEAR(L.chunks[o].y, c.y, 1e-9);
      }
      ++loop_links;
    }
    // A wing is a hallway and a room, so the chunk count is even and half of it is the number of
    // wings.
    EXPECT_EQ(wings % 2, 0);
    EXPECT_LE(wings / 2, 2);
    for (const auto& c : L.chunks)
      if (c.wing && !c.hallway()) {
        // A chunk's from is a side, not an index, so link() turns it into the chunk behind. Two
        // such steps lead from the wing room through its hallway to the room it branches off: the
        // hall or the plain chamber.
        int hall = c.link(c.from);
        int root = L.chunks[hall].link(L.chunks[hall].from);
        EXPECT_TRUE(root == 0 || root == 3) << root;
      }
    // Direct loop doors: path rooms linked to rooms beyond their path neighbours.
    int doors = 0;
    // Each door is met from both of its rooms, hence the halving below: a door between 0 and 3
    // counts once at each. Links to a path neighbour differ by 1 and are skipped, and loop
    // hallways have indices from 12 up.
    for (int a : {0, 3, 11})
      for (auto [d, o] : L.chunks[a].links)
        if (o >= 0 && o < 12 && std::abs(o - a) != 1) ++doors;
    // Loop hallways and direct doors share one allowance of two loops.
    EXPECT_LE(loop_links + doors / 2, 2);
  }
}

TEST(PyramidLayout, KeyLiesInTheFirstWingRoomElseThePlainChamber) {
  int with_key = 0, in_wing = 0;
  for (int64_t seed : many_seeds()) {
    SCOPED_TRACE(seed);
    PyramidLayout L = PyramidLayout::generate(seed);
    // Chunk 9, the blocks chamber, is the one that can be locked; its onward side leads to hallway
    // 10 and so to the vault. A key exists only when that side has a lift.
    const auto& lock = L.chunks[9];
    int onward = -1;
    for (auto [d, o] : lock.links)
      if (o == 10) onward = d;
    bool gated = std::find(lock.slots.lifts.begin(), lock.slots.lifts.end(), onward) != lock.slots.lifts.end();
    if (!gated) {
      EXPECT_TRUE(L.key.empty());
      continue;
    }
    ASSERT_FALSE(L.key.empty());
    ++with_key;
    EXPECT_EQ(L.key.door, 9);
    EXPECT_EQ(L.key.side, onward);
    EXPECT_EQ(lock.slots.lock, onward);
    int first_wing_room = -1;
    // Chunks are in index order, so the first match is the wing room with the lowest index.
    for (const auto& c : L.chunks)
      if (c.wing && !c.hallway()) {
        first_wing_room = c.i;
        break;
      }
    EXPECT_EQ(L.key.at, first_wing_room >= 0 ? first_wing_room : 3);
    if (first_wing_room >= 0) ++in_wing;
    EXPECT_TRUE(L.chunks[L.key.at].slots.key.has_value());
  }
  // Without these two counts the test would pass even if no seed ever made a key, or none ever put
  // it in a wing.
  EXPECT_GT(with_key, 0);
  EXPECT_GT(in_wing, 0);
}

TEST(PyramidLayout, SocketsCarryTheirSeedSizeAndCells) {
  for (int64_t seed : {int64_t{0}, int64_t{-5}, int64_t{99}, std::numeric_limits<int64_t>::max()}) {
    PyramidLayout L = PyramidLayout::generate(seed);
    for (const auto& c : L.chunks) {
      ASSERT_EQ(c.slots.socket.has_value(), !c.socket_kind.empty()) << c.i;
      if (!c.slots.socket) continue;
      const SocketSpec& s = *c.slots.socket;
      EXPECT_EQ(s.kind, c.socket_kind);
      EXPECT_EQ(s.seed, seed);
      EXPECT_EQ(s.size, Vec3(16.0f, 14.0f, 16.0f));
      EXPECT_EQ(s.area.x1 - s.area.x0, 7.0f);
      // The second task spot is the socket's own place, and the socket keeps that same spot as its
      // fallback.
      EXPECT_EQ(s.fallback, c.slots.tasks[1]);
      EXPECT_EQ(c.slots.task_kinds[1], "socket");
      EXPECT_TRUE(c.slots.pillars.empty());
      EXPECT_TRUE(s.plates.empty());
      if (s.kind == "beam") {
        EXPECT_EQ(s.mirrors.size(), 16u);
        EXPECT_TRUE(s.blocks.empty());
        EXPECT_NEAR(s.receiver.origin.y, 4.7f, 1e-5f);
      } else {
        ASSERT_EQ(s.blocks.size(), 4u);
        for (size_t a = 0; a < 4; ++a) {
          EXPECT_FALSE(s.blocks[a] == Vec2i(0, 0));
          for (size_t b = a + 1; b < 4; ++b) {
            Vec2i dd = s.blocks[a] - s.blocks[b];
            // Squared distance stays in whole numbers: at least 4 means two cells apart. An offset
            // of (1,1) gives 2 and fails, while (2,0) gives 4 and passes.
            EXPECT_GE(dd.x * dd.x + dd.y * dd.y, 4);
          }
        }
      }
    }
  }
  // A record made without a room keeps the puzzles' defaults.
  SocketSpec bare;
  EXPECT_EQ(bare.seed, 0);
  EXPECT_EQ(bare.size, Vec3(16.0f, 8.0f, 16.0f));
}

TEST(PyramidLayout, RoomShapes) {
  for (int64_t seed : many_seeds()) {
    SCOPED_TRACE(seed);
    PyramidLayout L = PyramidLayout::generate(seed);
    for (const auto& c : L.chunks) {
      if (c.hallway()) continue;
      const Slots& sl = c.slots;
      EXPECT_EQ(c.size.y, 14.0f);
      if (c.kind == "hall") {
        EXPECT_EQ(c.size, Vec3(14.0f, 14.0f, 14.0f));
        ASSERT_TRUE(sl.keeper.has_value());
        EXPECT_NEAR(sl.keeper->x, -3.2f, 1e-5f);
        EXPECT_NEAR(sl.keeper->z, 5.9f, 1e-5f);
        // Side 2 is the hall's entrance, which gets no lift.
        EXPECT_EQ(std::count(sl.lifts.begin(), sl.lifts.end(), 2), 0);
        EXPECT_EQ(sl.lifts.size(), c.links.size() - 1);  // every link but the entrance
      }
      if (!c.socket_kind.empty() || c.kind == "vault") { EXPECT_EQ(c.size.x, 16.0f); }
      EXPECT_EQ(sl.tasks.size(), 2u);
      EXPECT_EQ(sl.pillars.size(), c.socket_kind.empty() ? 2u : 0u);
      EXPECT_EQ(sl.lights.size(), 4u);
      EXPECT_GE(sl.vases.size(), 2u);
      EXPECT_LE(sl.vases.size(), 3u);
      EXPECT_NE(sl.task_kinds[0], sl.task_kinds[1]);
      // The side a room is entered from has no lift, so the way back stays open.
      EXPECT_EQ(std::count(sl.lifts.begin(), sl.lifts.end(), c.from), 0);
      int closed = 0;
      for (int d = 0; d < 4; ++d) closed += !c.has_link(d);
      if (closed == 0) {
        // With all four walls linked there is no wall left for a hidden spot, so it is -1. The
        // chest side falls back to 0, which is also a real side, so 0 alone does not tell that the
        // walls are full.
        EXPECT_EQ(sl.hidden, -1);
        EXPECT_EQ(sl.chest_side, 0);
      } else {
        EXPECT_FALSE(c.has_link(sl.hidden));
        EXPECT_FALSE(c.has_link(sl.chest_side));
      }
      if (c.kind == "vault") {
        // Three closed walls mean the vault's only link is the one it was entered by. Then it gets
        // a way out on a wall of its own, added last to the lifts; a vault with a loop door has
        // none.
        if (closed == 3) {
          EXPECT_GE(sl.way_out, 0);
          EXPECT_EQ(sl.lifts.back(), sl.way_out);
          EXPECT_NE(sl.way_out, sl.hidden);
          EXPECT_NE(sl.way_out, sl.chest_side);
        } else {
          EXPECT_EQ(sl.way_out, -1);
        }
      } else {
        EXPECT_EQ(sl.way_out, -1);
      }
      // Everything stays inside the room.
      for (Vec3 p : sl.vases) {
        EXPECT_LE(std::abs(p.x), c.size.x / 2.0f);
        EXPECT_LE(std::abs(p.z), c.size.z / 2.0f);
      }
      EXPECT_LE(std::abs(sl.chest.x), c.size.x / 2.0f);
      EXPECT_LE(std::abs(sl.chest.z), c.size.z / 2.0f);
    }
  }
}

TEST(PyramidLayout, FoeSlotsKeepClearAndCountByCrew) {
  int exhausted = 0;
  for (int64_t seed : many_seeds()) {
    SCOPED_TRACE(seed);
    PyramidLayout L = PyramidLayout::generate(seed);
    for (const auto& c : L.chunks) {
      const auto& foes = c.slots.foes;
      if (c.depth == 0 || c.hallway()) {
        EXPECT_TRUE(foes.empty());
        continue;
      }
      int n = L.solo_foes(c);
      // The division drops the remainder: depth 2 gives 3, depth 3 gives 4 and depth 9 gives 6,
      // where the clamp holds it for deeper rooms.
      EXPECT_EQ(n, c.kind == "vault" ? 7 : std::clamp(3 + c.depth / 3, 3, 6));
      // Six slots are added for larger crews, up to 12: a room with 3 solo foes may hold 9, while
      // the vault's 7 + 6 is cut to 12. This is an upper bound only, as the clearances below can
      // leave fewer.
      int total = std::min(n + 6, 12);
      EXPECT_LE(static_cast<int>(foes.size()), total);
      if (static_cast<int>(foes.size()) < total) ++exhausted;
      int last_crew = 1;
      for (const auto& f : foes) {
        // Slots are sorted by the crew size they need.
        EXPECT_GE(f.crew, last_crew);
        last_crew = f.crew;
        EXPECT_GE(f.level, 1);
        EXPECT_LE(f.level, 3);
        // The middle 8 x 8 m of a socket room is kept for the puzzle.
        if (c.slots.socket) { EXPECT_FALSE(std::abs(f.at.x) < 4.0f && std::abs(f.at.z) < 4.0f); }
        // Heights are flattened to zero, so a foe on a ledge must keep the same distance across
        // the floor plan as one below it.
        auto far_from = [&](Vec3 p, float r) { return glm::distance(Vec3(f.at.x, 0, f.at.z), Vec3(p.x, 0, p.z)) > r; };
        for (Vec3 t : c.slots.tasks) EXPECT_TRUE(far_from(t, 2.0f));
        for (Vec3 t : c.slots.pillars) EXPECT_TRUE(far_from(t, 2.0f));
        EXPECT_TRUE(far_from(c.slots.chest, 2.0f));
        for (const auto& b : c.slots.tiers->stair) EXPECT_TRUE(far_from(b.at, 2.0f));
        for (auto [d, o] : c.links)
          EXPECT_TRUE(far_from(normal_of(d) * c.half_depth(d), d == c.from ? 8.2f : 6.8f));
        for (const auto& g : foes)
          if (&g != &f) { EXPECT_TRUE(far_from(g.at, 1.4f)); }
      }
      for (int crew = 1; crew <= 4; ++crew) {
        int want = 0;
        // The count is cumulative: slots with crews 1, 1, 1, 2 give three foes for a crew of one
        // and four for a crew of two.
        for (const auto& f : foes) want += f.crew <= crew;
        EXPECT_EQ(L.foes_for(c, crew), want);
      }
    }
  }
  (void)exhausted;
}

TEST(PyramidLayout, TiersOfEveryRoom) {
  for (int64_t seed : many_seeds()) {
    SCOPED_TRACE(seed);
    PyramidLayout L = PyramidLayout::generate(seed);
    for (const auto& c : L.chunks) {
      if (c.hallway()) {
        EXPECT_FALSE(c.slots.tiers.has_value());
        EXPECT_TRUE(PyramidLayout::clear_of_stair(c, Vec3(0.0f), 0.35f));
        continue;
      }
      ASSERT_TRUE(c.slots.tiers.has_value());
      const TiersPlan& t = *c.slots.tiers;
      ASSERT_EQ(t.t1.size(), 8u);
      for (int d = 0; d < 4; ++d) {
        // Each wall has two pieces, at 2d and 2d + 1, separated by the gap; a piece may shrink to
        // nothing but never turn inside out.
        const auto& a = t.t1[2 * d];
        const auto& b = t.t1[2 * d + 1];
        EXPECT_EQ(a.side, d);
        EXPECT_NEAR(b.from - a.to, tiers::GAP, 1e-4f);  // one gap per wall
        EXPECT_GE(a.to, a.from);
        EXPECT_GE(b.to, b.from);
      }
      // Socket rooms have no pillars, so pillars[0] may only be read in the other rooms.
      EXPECT_EQ(t.beam_x, c.slots.socket ? 0.0f : c.slots.pillars[0].x);
      ASSERT_EQ(t.ledges.size(), 3u);
      EXPECT_NEAR(t.ledges[2].to - t.ledges[2].from, 3.4f, 1e-4f);
      EXPECT_TRUE(t.secret_side == 1 || t.secret_side == 3);
      // A room may go without a stair; its corner then stays (0,0).
      if (t.stair.empty()) {
        EXPECT_EQ(t.stair_corner, Vec2i(0, 0));
        continue;
      }
      ASSERT_EQ(t.stair.size(), 2u);
      EXPECT_EQ(t.stair[0].height, 3.3f);
      EXPECT_EQ(t.stair[1].height, 1.6f);
      for (const auto& b : t.stair) {
        // A radius of zero still counts as blocked at the block's centre, and the general walkable
        // test must agree with the stair test.
        EXPECT_FALSE(PyramidLayout::clear_of_stair(c, b.at, 0.0f));
        EXPECT_FALSE(L.walkable(c.i, b.at, 0.35f));
        for (auto [d, o] : c.links)
          EXPECT_GE(glm::distance(b.at, normal_of(d) * (c.half_depth(d) - 0.5f)), 2.6f + 0.91f - 1e-4f);
      }
    }
  }
}

TEST(PyramidLayout, HallwayRoutes) {
  int sloped_seen = 0, flat_seen = 0;
  for (int64_t seed : many_seeds()) {
    SCOPED_TRACE(seed);
    PyramidLayout L = PyramidLayout::generate(seed);
    for (const auto& c : L.chunks) {
      if (!c.hallway()) continue;
      const Slots& sl = c.slots;
      int n = static_cast<int>(sl.route.size());
      ASSERT_GE(n, 5);
      // An odd number of points gives an even number of stretches between them, each with one
      // entry in feats.
      EXPECT_EQ(n % 2, 1);
      EXPECT_EQ(sl.levels.size(), sl.route.size());
      EXPECT_EQ(sl.feats.size(), sl.route.size() - 1);
      EXPECT_EQ(c.links.size(), 2u);
      EXPECT_TRUE(sl.foes.empty());
      EXPECT_LE(sl.nooks.size(), 3u);
      for (size_t k = 0; k < sl.nooks.size(); ++k)
        if (sl.nooks[k].kind == "cranny") { EXPECT_EQ(k, 0u); }
      EXPECT_LE(sl.windows.size(), 2u);
      EXPECT_LE(sl.lights.size(), 3u);
      // Points follow each other by one grid step along one axis, with no diagonals and no
      // repeats.
      for (int t = 0; t + 1 < n; ++t) EXPECT_EQ(std::abs(sl.route[t + 1].x - sl.route[t].x) + std::abs(sl.route[t + 1].y - sl.route[t].y), 1);
      int steps = static_cast<int>(std::count(sl.feats.begin(), sl.feats.end(), "steps"));
      bool sloped = std::abs(c.rise) > 0.01;
      if (sloped) {
        ++sloped_seen;
        EXPECT_EQ(steps, 4);
        // Four of the stretches are steps. A five-point route has only four, so its ends must be
        // steps; level ends are asked only of routes longer than seven points.
        if (n > 7) {
          EXPECT_NE(sl.feats.front(), "steps");
          EXPECT_NE(sl.feats.back(), "steps");
        }
        // Levels are relative to the chunk's floor and run in route order. With rise 3.6, a route
        // entered at the raised end goes from 3.6 to 0, any other from 0 to 3.6.
        float y0 = c.far == c.from ? static_cast<float>(c.rise) : 0.0f;
        EXPECT_NEAR(sl.levels.front(), y0, 1e-5f);
        EXPECT_NEAR(sl.levels.back(), static_cast<float>(c.rise) - y0, 1e-5f);
      } else {
        ++flat_seen;
        EXPECT_EQ(sl.levels.front(), 0.0f);
        EXPECT_EQ(sl.levels.back(), 0.0f);
        if (n == 5) { EXPECT_EQ(std::count(sl.feats.begin(), sl.feats.end(), "gap"), 0); }
      }
      // The grid holds the doorway strips at the cell edge at their floors.
      const HallGrid& g = L.grids.at(c.i);
      for (auto [d, o] : c.links) {
        float fy = d == c.far ? static_cast<float>(c.rise) : 0.0f;
        // 9.75 m is the centre of the outermost tile. The grid has 40 x 40 tiles of 0.5 m from -10
        // to 10: x = 9.75 gives tile 39, z = 0 gives 20, and the key is 39 * 40 + 20 = 1580.
        Vec3 edge = normal_of(d) * 9.75f;
        int tx = static_cast<int>(std::floor((edge.x + 10.0f) / 0.5f)), tz = static_cast<int>(std::floor((edge.z + 10.0f) / 0.5f));
        tx = std::clamp(tx, 0, 39);
        tz = std::clamp(tz, 0, 39);
        auto it = g.open.find(tx * 40 + tz);
        ASSERT_NE(it, g.open.end()) << "side " << d;
        EXPECT_NEAR(it->second.first, fy, 1e-5f);
        EXPECT_NEAR(it->second.second, fy + 3.6f, 1e-5f);
      }
    }
  }
  EXPECT_GT(sloped_seen, 0);
  EXPECT_GT(flat_seen, 0);
}

// A walker on the hall grid: a tile leads to a neighbour when the step up is no more than a
// ledge's climb and the headroom over the higher floor is at least a crawl; a gap is a drop and a
// climb out. Every hallway of every seed leads from one doorway to the other.
TEST(PyramidLayout, EveryHallwayWalksFromDoorToDoor) {
  for (int64_t seed : many_seeds()) {
    SCOPED_TRACE(seed);
    PyramidLayout L = PyramidLayout::generate(seed);
    for (const auto& c : L.chunks) {
      if (!c.hallway()) continue;
      const HallGrid& g = L.grids.at(c.i);
      auto tile_of = [](Vec3 p) {
        int tx = std::clamp(static_cast<int>(std::floor((p.x + 10.0f) / 0.5f)), 0, 39);
        int tz = std::clamp(static_cast<int>(std::floor((p.z + 10.0f) / 0.5f)), 0, 39);
        return tx * 40 + tz;
      };
      int a = tile_of(normal_of(c.links[0].first) * 9.75f), b = tile_of(normal_of(c.links[1].first) * 9.75f);
      // Tiles are marked when queued, not when taken out, so none enters the queue twice.
      std::set<int> seen{a};
      std::queue<int> q;
      q.push(a);
      while (!q.empty()) {
        int t = q.front();
        q.pop();
        auto [f0, c0] = g.open.at(t);
        int tx = t / 40, tz = t % 40;
        const int dx[4] = {1, -1, 0, 0}, dz[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
          int nx = tx + dx[k], nz = tz + dz[k];
          // This must come before the key is made: tile (3, 40) would give 160, the key of (4, 0),
          // and the walker would jump across the grid.
          if (nx < 0 || nx > 39 || nz < 0 || nz > 39) continue;
          int u = nx * 40 + nz;
          auto it = g.open.find(u);
          if (it == g.open.end() || seen.count(u)) continue;
          auto [f1, c1] = it->second;
          // Only climbing is limited; a drop of any depth passes.
          if (f1 - f0 > 1.2f + 1e-4f) continue;
          // Headroom is measured in the opening between the two tiles, from the higher floor to
          // the lower ceiling: floors 0 and 0.9 under ceilings 3.6 and 1.8 leave 0.9 m, which is
          // refused.
          if (std::min(c0, c1) - std::max(f0, f1) < 1.0f - 1e-4f) continue;
          seen.insert(u);
          q.push(u);
        }
      }
      EXPECT_TRUE(seen.count(b)) << "hallway " << c.i;
    }
  }
}

TEST(PyramidLayout, TooFewChunksGiveOneLineAndTheDefault) {
  std::vector<std::string> lines;
  set_log_echo(false);
  // The sink holds a reference to the local list, so it has to be taken off before the test
  // returns. The checks are EXPECTs, which let a failing run go on to that point.
  set_log_sink([&](LogLevel level, const std::string& msg) {
    if (level != LogLevel::Info) lines.push_back(msg);
  });
  // Each count below two is replaced by the default with a single logged line, and the digest must
  // equal that of a plain call with the same seed.
  for (int count : {1, 0, -3, std::numeric_limits<int>::min()}) {
    lines.clear();
    PyramidLayout L = PyramidLayout::generate(5, count);
    EXPECT_TRUE(L.valid) << count;
    EXPECT_EQ(L.exit_i, PyramidLayout::CHUNKS - 1) << count;
    EXPECT_EQ(L.digest(), PyramidLayout::generate(5).digest()) << count;
    EXPECT_EQ(lines.size(), 1u) << count;
  }
  // The smallest dungeon: a hall and a vault, no chambers, no key.
  lines.clear();
  // Two is the smallest count accepted as it stands, so nothing may be logged. There is no chunk 9
  // to lock, hence no key.
  PyramidLayout two = PyramidLayout::generate(5, 2);
  EXPECT_TRUE(two.valid);
  EXPECT_EQ(two.chunks[1].kind, "vault");
  EXPECT_TRUE(two.key.empty());
  EXPECT_TRUE(lines.empty());
  set_log_sink(nullptr);
  set_log_echo(true);
}
