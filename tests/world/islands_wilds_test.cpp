// The wilds and their orc camps with the real kits: all nineteen islands' bridges, spawn points and
// camps as the land foes will read them; the bridge's ends, the gate and the deck; the spawn
// points' two passes; the landmarks' searches; the palisades' stakes; and the camps' site search,
// tents, openings and spots, on small fixtures.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "world/islands/layout.h"
#include "world/islands/pieces.h"
#include "world/islands/terrain_edit.h"
#include "world/islands/wilds.h"
#include "world/kit/custom_kit.h"
#include "world/kit/custom_paths.h"
#include "world/kit/hex_kit.h"
#include "world/kit/tree_pack.h"

namespace vt {
namespace {

constexpr double PI_D = 3.14159265358979323846;

// The sink lambda holds this object's address, so a Lines must stay where it was built while it
// listens. The destructor unhooks the sink before the vector goes. With two alive at once, the
// first one destroyed would unhook the other as well, so keep one at a time.
struct Lines {
  std::vector<std::string> lines;
  Lines() {
    set_log_sink([this](LogLevel, const std::string& m) { lines.push_back(m); });
  }
  ~Lines() { set_log_sink(nullptr); }
  // Counts log lines that contain the text, not occurrences: a line holding it twice still adds
  // one.
  size_t count(const std::string& part) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

// The kits are loaded once for the whole suite because the tests place real pieces. Kingdoms' dock
// hook and fitted docks are shared state, so the teardown clears them; otherwise they would carry
// over into suites that run later in the same process.
class Wilds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HexKit::warm();
    CustomKit::material();
    CustomPaths::warm();
    TreePack::warm();
    IslandLayout::fit_docks_in_specs();
  }
  static void TearDownTestSuite() {
    Kingdoms::fit_dock = nullptr;
    Kingdoms::forget_docks();
  }
};

// An island of radius 40 with its wilds centred 100 m out along +x (radius 40), whose ground is a
// height function on a 0.5 m grid (an edited island's mesh, so the heights are exactly the
// function's); the spec's own analytic ground decides the bridge and the wilds' outline.
struct Fixture {
  IslandSpec spec;
  IslandGround ground;
  // The layout gets this member's address and reads it later, so a test may switch edited off
  // after construction to let OrcCamps::build go ahead. A Fixture must therefore not be moved or
  // copied about.
  IslandEdit edit;
  // Declared last so that it is destroyed first, while the edit it points to still exists.
  std::unique_ptr<IslandLayout> lay;
  // Keys in wilds replace or join the default x, z and r one by one. Keys in extra are applied
  // afterwards at the top level, so a "wilds" key there would replace the merged object whole.
  explicit Fixture(const std::function<double(double, double)>& h, Json wilds = Json::object(), Json extra = Json::object()) {
    spec = Json{{"id", "wild_isle"}, {"seed", 11}, {"radius", 40.0}};
    Json w = Json{{"x", 100.0}, {"z", 0.0}, {"r", 40.0}};
    for (auto& [k, v] : wilds.items()) w[k] = v;
    spec["wilds"] = w;
    for (auto& [k, v] : extra.items()) spec[k] = v;
    // Built after both merges, so that the analytic ground sees the overridden wilds and not the
    // defaults.
    ground = IslandGround::from(spec);
    IslandHeightfield hf;
    hf.cell = 0.5;
    hf.x0 = -60;
    hf.z0 = -70;
    // 220 / 0.5 + 1 = 441 columns span x from -60 to 160, and 281 rows span z from -70 to 70. That
    // covers the island (to 40 m out) and the default wilds (x from 60 to 140) with at least 20 m
    // to spare. A fixture that moves its wilds further out needs a larger grid.
    hf.nx = int(220 / hf.cell) + 1;
    hf.nz = int(140 / hf.cell) + 1;
    hf.hs.resize(size_t(hf.nx) * size_t(hf.nz));
    for (int j = 0; j < hf.nz; ++j)
      for (int i = 0; i < hf.nx; ++i) hf.hs[size_t(j) * size_t(hf.nx) + size_t(i)] = float(h(hf.x_of(i), hf.z_of(j)));
    edit.edited = true;
    lay = std::make_unique<IslandLayout>(spec, ground, std::move(hf), &edit);
  }
};

// Distance on the ground plane, with height left out, since the spacing rule between spawn points
// is a horizontal one.
double flat_xz(const Vec3& a, const Vec3& b) { return std::hypot(double(a.x - b.x), double(a.z - b.z)); }

// --- all nineteen ----------------------------------------------------------------------------------

TEST_F(Wilds, EveryIslandsWildsHoldSpawnPointsAndCampsTheFoesCanRead) {
  Lines log;
  size_t islands_with_camps = 0, bridges = 0;
  // Taken by value, so whatever is written to the spec for one island stays out of the shared
  // list.
  for (IslandSpec spec : Kingdoms::specs()) {
    const std::string id = jstr(spec, "id");
    SCOPED_TRACE(id);
    IslandHeightfield::add_pads(spec);
    IslandGround g = IslandGround::from(spec);
    IslandHeightfield hf = IslandHeightfield::layout(spec);
    // The heights must be filled before the next line, because the heightfield is moved into the
    // layout there and hf is spent afterwards.
    hf.fill(g);
    IslandLayout lay(spec, g, std::move(hf));
    lay.after_heights();
    lay.run();
    ASSERT_TRUE(g.wilds.has);
    EXPECT_GE(lay.wild_spawns.size(), 3u);
    EXPECT_LE(lay.wild_spawns.size(), size_t(IslandWilds::MAX_SPAWNS));
    for (size_t i = 0; i < lay.wild_spawns.size(); ++i) {
      const Vec3& p = lay.wild_spawns[i];
      EXPECT_TRUE(IslandTerrain::in_wilds(g, p.x, p.z));
      // 1.55 m is the floor of the looser second pass, so the check holds whichever pass gave the
      // point.
      EXPECT_GE(p.y, 1.55f);
      // Comparing each point with those before it covers every pair once.
      for (size_t j = 0; j < i; ++j) EXPECT_GE(flat_xz(p, lay.wild_spawns[j]), IslandWilds::SPAWN_GAP);
    }
    // An empty bridge is a valid result, as wilds may join their island by land or ask for none;
    // the deck's height is checked where there is one.
    if (!lay.bridge.empty()) {
      ++bridges;
      for (const Vec3& p : lay.bridge) EXPECT_GE(p.y, float(IslandWilds::DECK_MIN));
    }
    const Json& rows = jget(jget(spec, "wilds"), "camps");
    // An island without a "camps" array counts as asking for none.
    const size_t asked = rows.is_array() ? rows.size() : 0;
    EXPECT_EQ(lay.camps.size() + log.count("no flat dry ground for a camp near") - 0, asked + 0)
        << "every camp row is built or named";
    if (!lay.camps.empty()) ++islands_with_camps;
    const Vec2 gate = IslandWilds::wild_gate(spec, g);
    for (const OrcCamp& c : lay.camps) {
      EXPECT_EQ(c.at, c.fire);
      EXPECT_GE(c.spots.size(), 3u) << "the orc spawner stands at least three orcs";
      // The thousandth of a metre allows for float rounding in a site that lies right on the
      // limit.
      EXPECT_GE(glm::length(Vec2(c.at.x, c.at.z) - gate), OrcCamps::R + OrcCamps::FROM_BRIDGE - 1e-3);
      EXPECT_TRUE(IslandTerrain::in_wilds(g, c.at.x, c.at.z));
      EXPECT_GE(c.at.y, float(OrcCamps::DRY));
    }
    EXPECT_EQ(lay.fire_pools.size(), lay.camps.size());
    EXPECT_EQ(lay.logs.positions.empty(), lay.camps.empty()) << "the palisades ring the camps";
  }
  // The camp and bridge checks above pass without testing anything on an island that has neither,
  // so these totals prove that enough islands were really covered.
  EXPECT_GE(islands_with_camps, 6u);
  EXPECT_GE(bridges, 1u);
  EXPECT_EQ(log.count("wrong shape"), 0u);
  EXPECT_LE(log.count("no flat dry ground"), 3u) << "the shipped camps find their ground";
}

// --- the bridge ------------------------------------------------------------------------------------

TEST_F(Wilds, TheBridgeGoesOverWaterOnlyAndTheGateFallsBackAlongTheLine) {
  // By default the island reaches x = 40 and the wilds start at 100 - 40 = 60, which leaves a
  // strait of about 20 m to bridge. The last row puts the wilds' centre at 60, so they start at 20
  // and overlap the island, and no bridge is due.
  struct Case {
    const char* what;
    Json wilds;
    bool bridge;
  } cases[] = {
      {"the line from the centre over the strait", Json::object(), true},
      {"no bridge asked", Json{{"bridge", false}}, false},
      {"a line of its own", Json{{"bridge", Json::array({30.0, 10.0, 75.0, 10.0})}}, true},
      {"land that meets the island above the sea", Json{{"x", 60.0}, {"r", 40.0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f([](double, double) { return 2.5; }, c.wilds);
    const auto ends = IslandWilds::bridge_ends(f.spec, f.ground);
    EXPECT_EQ(ends.has_value(), c.bridge);
    const Vec2 gate = IslandWilds::wild_gate(f.spec, f.ground);
    if (ends) {
      EXPECT_EQ(gate, (*ends)[1]) << "the gate is the bridge's far end";
      // The bridge starts on the island's side of the water and ends past it.
      const Vec2 a = (*ends)[0], b = (*ends)[1];
      // Looks 2% of the way along instead of at the very end, so a bridge that began out in deep
      // water would fail. The y of a Vec2 is world z here.
      EXPECT_GE(IslandTerrain::ground_y(f.ground, a.x + (b.x - a.x) * 0.02, a.y + (b.y - a.y) * 0.02), -0.5);
      bool wet = false;
      // Samples 21 points from end to end; one below 1.4 m is enough to show that the bridge
      // crosses something wet.
      for (int i = 0; i <= 20; ++i) wet = wet || IslandTerrain::ground_y(f.ground, a.x + (b.x - a.x) * i / 20.0, a.y + (b.y - a.y) * i / 20.0) < 1.4;
      EXPECT_TRUE(wet);
      continue;
    }
    // Without a bridge the gate is the first wilds point on the line from the centre.
    EXPECT_TRUE(IslandTerrain::in_wilds(f.ground, gate.x, gate.y));
    // Steps back a hundredth of the way from the island's centre to the wilds' centre: 1 m for
    // wilds at x = 100, 0.6 m at x = 60. That point must still be outside, which shows the gate is
    // the first wilds point and not merely one of them.
    const Vec2 w = IslandWilds::centre(f.ground), before = gate - w * 0.01f;
    EXPECT_FALSE(IslandTerrain::in_wilds(f.ground, before.x, before.y));
    // This check is chosen by the case's label, so rewording the label in the table would skip it
    // without any failure.
    if (std::string(c.what).find("above the sea") != std::string::npos) {
      double low = 99.0;
      for (int i = 0; i <= 100; ++i) low = std::min(low, IslandTerrain::ground_y(f.ground, w.x * i / 100.0, w.y * i / 100.0));
      EXPECT_GE(low, 0.0) << "the fixture's land masses meet above the sea";
    }
  }
}

TEST_F(Wilds, TheDeckArchesOverDeepWaterNeverLowerThanItsLeastHeight) {
  // A trench 6 m deep between two shores at 1.5 m.
  Fixture f([](double x, double) { return x > 10.0 && x < 50.0 ? -6.0 : 1.5; });
  // Remembers how many boxes the layout already holds, so that the tally below takes in just those
  // the bridge adds.
  const size_t boxes = f.lay->boxes.size();
  IslandWilds::wild_bridge(*f.lay, Vec2(5, 0), Vec2(55, 0));
  ASSERT_FALSE(f.lay->bridge.empty());
  const int segs = int(f.lay->bridge.size()) - 1;
  // The ends are 50 m apart and 50 / 3 = 16.7, which makes 17 segments and so 18 deck points.
  EXPECT_EQ(segs, 17) << "one segment each 3 m";
  for (const Vec3& p : f.lay->bridge) EXPECT_GE(p.y, float(IslandWilds::DECK_MIN));
  // 1.62 m is the 1.5 m shore plus 0.12 m.
  EXPECT_NEAR(f.lay->bridge.front().y, 1.62, 1e-4) << "the ends rest on the shore";
  EXPECT_GT(f.lay->bridge[size_t(segs / 2)].y, 3.0f) << "the arch rises in the middle";
  // Solid: a walking box and two rails a segment, and two posts a step on either side.
  size_t posts = 0, decks = 0, rails = 0;
  for (size_t k = boxes; k < f.lay->boxes.size(); ++k) {
    // A box's x size tells what it is: 4 m for the deck, 0.14 m for a rail, 0.32 m for a post. If
    // one of these widths changes in the bridge's code, its boxes drop out of the tally and the
    // counts below fail.
    const Vec3 s = f.lay->boxes[k].size;
    if (std::fabs(s.x - 4.0f) < 1e-4f) ++decks;
    else if (std::fabs(s.x - 0.14f) < 1e-4f) ++rails;
    else if (std::fabs(s.x - 0.32f) < 1e-4f) ++posts;
    EXPECT_EQ(f.lay->boxes[k].surface, "wood");
  }
  EXPECT_EQ(decks, size_t(segs));
  EXPECT_EQ(rails, size_t(2 * segs));
  // Posts stand at the deck points, not the segments, so 17 segments give 2 * 18 = 36 of them.
  EXPECT_EQ(posts, size_t(2 * (segs + 1)));
  EXPECT_FALSE(f.lay->wood.positions.empty()) << "planks, stringers, caps and ropes are drawn";
  EXPECT_FALSE(f.lay->pl.is_free(30, 0, 0.1)) << "the bridge keeps its ground";
}

// --- spawn points and landmarks --------------------------------------------------------------------

TEST_F(Wilds, SpawnPointsKeepApartAndTheRelaxedPassRunsOnlyWhenTheFirstFindsTooFew) {
  struct Case {
    const char* what;
    double height;
    size_t least, most;
  } cases[] = {
      {"high flat wilds fill all fourteen", 2.5, 14, 14},
      {"wilds between 1.55 and 1.8 m are found only by the second pass", 1.7, 1, 14},
      {"wilds under 1.55 m hold none", 1.5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double h = c.height;
    Fixture f([h](double, double) { return h; });
    IslandWilds::spawn_points(*f.lay);
    const auto& s = f.lay->wild_spawns;
    EXPECT_GE(s.size(), c.least);
    EXPECT_LE(s.size(), c.most);
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_TRUE(IslandTerrain::in_wilds(f.ground, s[i].x, s[i].z));
      EXPECT_FLOAT_EQ(s[i].y, float(h));
      for (size_t j = 0; j < i; ++j) EXPECT_GE(flat_xz(s[i], s[j]), IslandWilds::SPAWN_GAP);
    }
  }
  // Ten points or more from the first pass: the second never adds one below 1.8 m.
  Fixture split([](double x, double) { return x < 75.0 ? 2.5 : 1.7; });
  IslandWilds::spawn_points(*split.lay);
  size_t low = 0;
  // Height tells the passes apart: the first wants 1.8 m, so a point at 1.7 m can come from the
  // second pass alone.
  for (const Vec3& p : split.lay->wild_spawns) low += p.y < 1.8f;
  // Either outcome is valid, depending on how many points the strip took. Ten or more there must
  // leave the low ground empty; fewer must have brought the second pass in.
  if (split.lay->wild_spawns.size() - low >= 10) EXPECT_EQ(low, 0u);
  else EXPECT_GT(low, 0u);
}

TEST_F(Wilds, AFailedSpireOrPalmSearchEndsItsListAndAFailedRuinIsLeftOut) {
  auto count = [](const IslandLayout& l, const char* prefix) {
    size_t n = 0;
    // rfind with position 0 tests the start of the name alone, so this matches a prefix and not a
    // text further in.
    for (const PlacedPiece& p : l.pl.placed) n += p.piece.rfind(prefix, 0) == 0;
    return n;
  };
  // At 1.9 m no spire may stand (2.0 m up) but palms may (1.5 to 4.5 m); the ruin wants level ground.
  const auto low = [](double, double) { return 1.9; };
  Fixture one(low, Json{{"spires", 1}, {"palms", 3}});
  // The same island as the one before except for the number of spires asked, so any difference
  // between the palms of the two comes from the spire search.
  Fixture five(low, Json{{"spires", 5}, {"palms", 3}});
  IslandWilds::landmarks(*one.lay);
  IslandWilds::landmarks(*five.lay);
  EXPECT_EQ(count(*one.lay, "rock_single"), 0u);
  ASSERT_EQ(one.lay->palms.size(), 3u);
  EXPECT_EQ(one.lay->palms, five.lay->palms) << "the first failed spire ends the spires: no draws wasted on more";
  // A ruin wants 4 degrees at most: on a 5.7 degree slope it is left out and the spires (12) still
  // stand. Its rubble breaks: each ruin is a crate spot as well.
  struct Case {
    const char* what;
    double slope;
    size_t ruins;
  } cases[] = {{"a slope too steep for the ruin", 0.1, 0}, {"level ground", 0.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double k = c.slope;
    Fixture f([k](double x, double) { return 2.5 + k * x; }, Json{{"ruin", true}});
    IslandWilds::landmarks(*f.lay);
    EXPECT_EQ(f.lay->pl.busy.size(), c.ruins);
    EXPECT_EQ(count(*f.lay, "building_destroyed"), c.ruins);
    EXPECT_EQ(f.lay->pl.crates.size(), c.ruins);
    // The spires get a fixture of their own, which keeps the busy circles and crate spots counted
    // above to an island asked for a ruin alone.
    Fixture g([k](double x, double) { return 2.5 + k * x; }, Json{{"ruin", true}, {"spires", 2}});
    IslandWilds::landmarks(*g.lay);
    EXPECT_EQ(count(*g.lay, "rock_single"), 2u);
  }
}

// --- palisades -------------------------------------------------------------------------------------

TEST_F(Wilds, RunsFromTheSamePointGetTheSameStakes) {
  struct Case {
    const char* what;
    Vec2 a, b;
    bool same;
  } cases[] = {
      {"the same start to a centimetre", Vec2(60.001f, 3.002f), Vec2(66.0f, 3.0f), true},
      {"a start two centimetres off", Vec2(60.02f, 3.0f), Vec2(66.0f, 3.0f), false},
  };
  const auto ground = [](double x, double) { return 2.0 + 0.05 * x; };
  Fixture ref(ground);
  IslandWilds::stake_run(*ref.lay, Vec2(60.003f, 3.001f), Vec2(66.0f, 3.0f));
  // 6.0 / 0.29 = 20.7, so 20 stakes. Each has 5 sides of 3 triangles, or 45 vertices, which makes
  // 900 in all.
  const int stakes = int(std::floor(6.0 / 0.29));
  EXPECT_EQ(ref.lay->logs.positions.size(), size_t(stakes) * 5 * 3 * 3) << "five sides of two faces and a point";
  ASSERT_EQ(ref.lay->boxes.size(), 1u) << "one collision box for the run";
  const IslandLayout::CollisionBox& box = ref.lay->boxes[0];
  EXPECT_NEAR(box.size.z, 6.0, 0.01);
  // The ground climbs 0.05 * 6 = 0.3 m along the run, and the one box must cover the stakes at
  // both ends: 0.3 + 2.2 = 2.5 m high.
  EXPECT_NEAR(box.size.y, 0.05 * 6.0 + 2.2, 0.05);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(ground);
    IslandWilds::stake_run(*f.lay, c.a, c.b);
    // Asserted, not just expected, because the loop below indexes both colour lists with the same
    // k.
    ASSERT_EQ(f.lay->logs.positions.size(), ref.lay->logs.positions.size());
    bool same = true;
    // The stakes' shades stand in for their random draws. Starts at 60.003 and 60.001 both round
    // to 60.00 and must give the same shades, while 60.02 must not.
    for (size_t k = 0; k < ref.lay->logs.colors.size(); ++k)
      same = same && f.lay->logs.colors[k].r == ref.lay->logs.colors[k].r;
    EXPECT_EQ(same, c.same);
  }
}

// --- camps -----------------------------------------------------------------------------------------

TEST_F(Wilds, AnEditedIslandOrOneWithoutWildsHasNoCamps) {
  const Json camps = Json::array({Json::array({0.0, 0.0, 0.0, 4.0})});
  Fixture edited([](double, double) { return 2.5; }, Json{{"camps", camps}});
  EXPECT_EQ(OrcCamps::build(*edited.lay), 0);
  EXPECT_TRUE(edited.lay->camps.empty());
  Fixture none([](double, double) { return 2.5; }, Json{{"camps", camps}});
  none.lay->spec.erase("wilds");
  // With the edited flag off, the missing wilds are the one reason left for building nothing. They
  // are erased from the layout's own spec, the one handed to build.
  none.edit.edited = false;
  EXPECT_EQ(OrcCamps::build(*none.lay), 0);
}

TEST_F(Wilds, TheSiteSearchTakesAGoodWantedPointAndNeverAForbiddenOne) {
  const Vec2 wanted(100.0f, 10.0f);
  // A camp's radius is 7.5 m, the 8.5 m below less a 1 m margin. On the first row's slope the
  // ground therefore rises 0.05 * 15 = 0.75 m from edge to edge, under the 0.9 m limit.
  struct Case {
    const char* what;
    std::function<double(double, double)> ground;
    std::optional<BusyCircle> busy;
    Vec2 wanted;
    bool at_wanted;
  } cases[] = {
      {"a gentle slope under 0.9 m is taken at once", [](double x, double) { return 2.5 + 0.05 * (x - 100.0); }, std::nullopt,
       wanted, true},
      {"ground under 1.8 m is never chosen", [](double x, double z) { return std::hypot(x - 100.0, z - 10.0) < 9.0 ? 1.7 : 2.5; },
       std::nullopt, wanted, false},
      {"nothing busy within 8.5 m", [](double, double) { return 2.5; }, BusyCircle{wanted, 0.1}, wanted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.ground);
    if (c.busy) f.lay->pl.busy.push_back(*c.busy);
    const Vec2 gate = IslandWilds::wild_gate(f.spec, f.ground);
    const std::optional<Vec2> s = OrcCamps::site(*f.lay, c.wanted);
    ASSERT_TRUE(s.has_value());
    // An exact comparison on purpose: a good wanted point must come back unchanged, not as some
    // candidate close by.
    EXPECT_EQ(*s == c.wanted, c.at_wanted);
    EXPECT_LE(OrcCamps::rise_at(*f.lay, *s, gate), OrcCamps::MAX_RISE);
    EXPECT_TRUE(f.lay->pl.is_free(s->x, s->y, OrcCamps::R + 1.0));
    EXPECT_GE(f.lay->ground_at(s->x, s->y), OrcCamps::DRY);
    // The same rule is tested on two rings, at half and full radius, with a point every 30
    // degrees. Dry ground at the centre alone would let a camp hang over the shore.
    for (double r : {OrcCamps::R / 2, OrcCamps::R})
      for (int i = 0; i < 12; ++i) {
        const double a = 2 * PI_D * i / 12.0;
        EXPECT_GE(f.lay->ground_at(s->x + std::cos(a) * r, s->y + std::sin(a) * r), OrcCamps::DRY);
      }
  }
  // A wanted point by the bridge's end: the site keeps 23.5 m from it.
  Fixture f([](double, double) { return 2.5; });
  const Vec2 gate = IslandWilds::wild_gate(f.spec, f.ground);
  // The wanted point is 6 m from the gate, far inside the 23.5 m limit, so the search has to move
  // away from it.
  const std::optional<Vec2> s = OrcCamps::site(*f.lay, gate + Vec2(6.0f, 0.0f));
  ASSERT_TRUE(s.has_value());
  EXPECT_GE(glm::length(*s - gate), OrcCamps::R + OrcCamps::FROM_BRIDGE);
  // 20 m is still short of 23.5 m, and rise_at reports such a point with the NONE value even
  // though the ground there is level.
  EXPECT_EQ(OrcCamps::rise_at(*f.lay, gate + Vec2(20.0f, 0.0f), gate), OrcCamps::NONE);
  // No dry ground near: no site.
  Fixture wet([](double, double) { return 1.0; });
  EXPECT_FALSE(OrcCamps::site(*wet.lay, wanted).has_value());
  // A row asked far out at sea (the island's own ground, not edited): named and skipped.
  Fixture sea([](double, double) { return 2.5; }, Json{{"camps", Json::array({Json::array({300.0, 0.0, 0.0, 4.0})})}});
  sea.edit.edited = false;
  Lines log;
  EXPECT_EQ(OrcCamps::build(*sea.lay), 0);
  EXPECT_EQ(log.count("OrcCamps: no flat dry ground for a camp near [300.0,0.0,0.0,4.0] on wild_isle"), 1u);
}

TEST_F(Wilds, ACampsTentsSpotsAndOpeningsFollowItsOrcsAndTheBridge) {
  // One tent for two orcs, rounded up: 3 orcs need 2 tents and 5 need 3.
  struct Case {
    int orcs;
    size_t tents;
  } cases[] = {{3, 2}, {4, 2}, {5, 3}, {6, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orcs);
    Fixture f([](double, double) { return 2.5; });
    const Vec2 at(105.0f, 5.0f);
    const Vec2 gate = IslandWilds::wild_gate(f.spec, f.ground);
    // Places the camp directly, without the site search or build's refusal of edited islands, so
    // the centre, turn and number of orcs are exactly those given.
    OrcCamps::_place(*f.lay, at, 0.3, c.orcs, 2);
    ASSERT_EQ(f.lay->camps.size(), 1u);
    const OrcCamp& camp = f.lay->camps[0];
    EXPECT_EQ(camp.at, camp.fire);
    EXPECT_EQ(camp.at, Vec3(at.x, 2.5f, at.y));
    EXPECT_EQ(camp.level, 2);
    EXPECT_DOUBLE_EQ(camp.r, OrcCamps::R);
    // Canvas: each tent's two sides outside and in, its back, its front and door.
    EXPECT_EQ(f.lay->canvas.positions.size(), c.tents * (8 + 2 + 5) * 3);
    // The spots: evenly round the fire, the first half a step from the bridge's side.
    ASSERT_EQ(camp.spots.size(), size_t(c.orcs));
    // The bearing from the fire to the gate, from which the spots and the openings are both
    // measured. With 4 orcs the spots lie 45, 135, 225 and 315 degrees from it, so nobody stands
    // in the line to the bridge.
    const double to_bridge = std::atan2(double(gate.y - at.y), double(gate.x - at.x));
    for (int i = 0; i < c.orcs; ++i) {
      const Vec3 s = camp.spots[size_t(i)];
      EXPECT_NEAR(std::hypot(s.x - at.x, s.z - at.y), OrcCamps::SPOT_R, 1e-4);
      const double a = std::atan2(double(s.z - at.y), double(s.x - at.x));
      // remainder brings the difference into -pi to pi, so two bearings a full turn apart count as
      // equal. A plain subtraction would fail wherever atan2 wraps.
      EXPECT_NEAR(std::remainder(a - (to_bridge + 2 * PI_D * (i + 0.5) / c.orcs), 2 * PI_D), 0.0, 1e-4);
    }
    // The palisade: eight runs of stakes, their boxes missing towards the bridge and opposite.
    size_t runs = 0;
    bool bridge_open = true, far_open = true;
    const Vec3 toward(float(std::cos(to_bridge)), 0, float(std::sin(to_bridge)));
    for (const IslandLayout::CollisionBox& b : f.lay->boxes) {
      // Palisade boxes are known by their 0.3 m thickness; the camp's other boxes are skipped.
      if (std::fabs(b.size.x - 0.3f) > 1e-4f) continue;
      ++runs;
      const Vec3 d = b.xf.origin - Vec3(at.x, b.xf.origin.y, at.y);
      // The cosine of the angle between the box and the bridge's direction. Beyond 0.99 a box lies
      // within about 8 degrees of it and would block the opening; below -0.99 it blocks the
      // opposite one.
      const double along = glm::dot(glm::normalize(d), toward);
      bridge_open = bridge_open && along < 0.99;
      far_open = far_open && along > -0.99;
    }
    EXPECT_EQ(runs, size_t(OrcCamps::POSTS - 2));
    EXPECT_TRUE(bridge_open);
    EXPECT_TRUE(far_open);
    EXPECT_FALSE(f.lay->pl.is_free(at.x, at.y + float(OrcCamps::R), 1.0)) << "the camp keeps its ground";
    ASSERT_EQ(f.lay->fire_pools.size(), 1u);
    // The pool's centre is 1 m above the 2.5 m ground.
    EXPECT_EQ(f.lay->fire_pools[0].centre, Vec3(at.x, 3.5f, at.y));
  }
}

TEST_F(Wilds, ACampRowOfTheWrongShapeIsLeftOutWithOneLine) {
  Lines log;
  Fixture f([](double, double) { return 2.5; },
            Json{{"camps", Json::array({Json::array({"x", 1}), Json::array({15.0, 5.0, 0.0, 4.0})})}});
  f.edit.edited = false;
  // The good row comes after the bad one, so a result of 1 also shows that a bad row does not stop
  // the rest.
  EXPECT_EQ(OrcCamps::build(*f.lay), 1);
  EXPECT_EQ(log.count("a wilds' \"camps\" row of the wrong shape is left out: [\"x\",1]"), 1u);
}

// --- signposts -------------------------------------------------------------------------------------

TEST_F(Wilds, ASignpostsArmsNameWhereTheyPointOnBothFaces) {
  Fixture f([](double, double) { return 2.5; });
  // Written to the layout's own spec, and before the words are made, so that the lower arm has a
  // dock to name.
  f.lay->spec["docks"] = Json::array({Json::array({0.0, 30.0, 0.0, 10.0})});
  f.lay->pl.put("signpost", 0.0, 0.0, 0.0);
  ASSERT_EQ(f.lay->pl.customs.size(), 1u);
  f.lay->_signpost_words();
  // The upper arm turns 20 degrees from +x, towards the wilds; the lower one 160, and of what is
  // left the dock lies nearest its way.
  ASSERT_EQ(f.lay->post_words.size(), 4u);
  // Two entries for each arm, one a face, with the upper arm's pair first.
  const char* want[] = {"Wilds", "Wilds", "Dock", "Dock"};
  const double arm_y[] = {IslandLayout::ARM_HIGH, IslandLayout::ARM_HIGH, IslandLayout::ARM_LOW, IslandLayout::ARM_LOW};
  const Vec3 post = f.lay->pl.customs[0].xf.origin;
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const IslandLayout::Sign& s = f.lay->post_words[k];
    EXPECT_EQ(s.title, want[k]);
    EXPECT_NEAR(s.text.origin.y - post.y, arm_y[k], 1e-4);
    // Turning an arm about the post keeps its words at the same distance, so this holds for any
    // angle of the arm.
    EXPECT_NEAR(std::hypot(s.text.origin.x - post.x, s.text.origin.z - post.z), std::hypot(IslandLayout::ARM_TEXT_X, IslandLayout::ARM_TEXT_Z), 1e-3);
    // Each face's words look out of the board, front and back.
    const Vec3 out = s.text.basis.xform(Vec3(0, 0, 1));
    const Vec3 along = glm::normalize(s.text.basis.xform(Vec3(1, 0, 0)));
    EXPECT_NEAR(glm::dot(out, Vec3(0, 1, 0)), 0.0, 1e-5);
    // The absolute value is needed because the words on the two faces read in opposite directions
    // along the same arm. The 0.01 leaves room for the text's small offset from the arm's middle
    // line.
    EXPECT_NEAR(std::fabs(glm::dot(along, glm::normalize(Vec3(s.text.origin.x - post.x, 0, s.text.origin.z - post.z)))), 1.0, 0.01);
  }
  // The two faces of one arm must look opposite ways, so the dot product of their outward
  // directions is close to -1.
  EXPECT_LT(glm::dot(f.lay->post_words[0].text.basis.xform(Vec3(0, 0, 1)), f.lay->post_words[1].text.basis.xform(Vec3(0, 0, 1))), -0.99f);
}

}  // namespace
}  // namespace vt
