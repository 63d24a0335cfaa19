// The layout stage of the kingdom islands with the real kits: all nineteen laid out (every piece
// they name is in a kit, every dock starts at its shore, the same rows on any thread), the dock
// fitter, walls and fences, walk lines and dry runs, the settling of edited pieces, the scatter and
// the lamp tests on small fixtures, and a spec row of the wrong shape.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/core/log.h"
#include "tests/world/islands_support.h"
#include "world/islands/layout.h"
#include "world/islands/pieces.h"
#include "world/islands/terrain_edit.h"
#include "world/kit/custom_kit.h"
#include "world/kit/custom_paths.h"
#include "world/kit/hex_kit.h"
#include "world/kit/tree_pack.h"

namespace vt {
namespace {

using island_test::Lines;

class Layout : public ::testing::Test {
 protected:
  // The specs as the game makes them: their docks fitted to the ground.
  static void SetUpTestSuite() { island_test::warm(); }
  static void TearDownTestSuite() { island_test::forget(); }
};

// A fixture island whose ground is a height function on a 0.5 m grid (an edited island, so its
// ground is the grid's mesh).
struct Fixture : island_test::GridIsland {
  explicit Fixture(const std::function<double(double, double)>& h, Json extra = Json::object(), double half = 60.0)
      : GridIsland(spec_of(extra), h, -half, -half, half, half) {}
  static IslandSpec spec_of(const Json& extra) {
    IslandSpec s = Json{{"id", "test_isle"}, {"title", "Test Isle"}, {"seed", 7}, {"radius", 40.0}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
  }
};

size_t count_of(const IslandPlacement& p, const std::string& piece) {
  size_t n = 0;
  for (const auto& r : p.placed) n += r.piece == piece;
  return n;
}

// --- all nineteen ----------------------------------------------------------------------------------

struct Laid {
  std::string id;
  uint64_t digest;
  size_t placed, docks, signs, lamps, walkways, walls;
  std::vector<Json> dock_rows;
  double deck;
  std::vector<double> root_ground, end_ground;
};

Laid lay_out(IslandSpec spec) {
  IslandHeightfield::add_pads(spec);
  IslandGround g = IslandGround::from(spec);
  IslandHeightfield hf = IslandHeightfield::layout(spec);
  hf.fill(g);
  IslandLayout lay(spec, g, std::move(hf));
  lay.after_heights();
  lay.run();
  Laid out{jstr(spec, "id"), lay.digest(), lay.pl.placed.size(), spec["docks"].size(), lay.signs.size(), lay.lamps.size(),
           lay.walkways.size(), count_of(lay.pl, "wall_straight") + count_of(lay.pl, "wall_straight_gate"), {},
           IslandLayout::deck_y(spec), {}, {}};
  for (const Json& d : spec["docks"]) {
    out.dock_rows.push_back(d);
    const double yaw = jas_num(d[2]) * 3.14159265358979323846 / 180.0, len = jas_num(d[3]);
    out.root_ground.push_back(lay.ground_at(jas_num(d[0]), jas_num(d[1])));
    out.end_ground.push_back(lay.ground_at(jas_num(d[0]) + std::sin(yaw) * (len - 0.5), jas_num(d[1]) + std::cos(yaw) * (len - 0.5)));
  }
  return out;
}

TEST_F(Layout, AllNineteenStandOnTheirShoresWithEveryPieceInAKit) {
  Lines log;
  std::vector<Laid> all;
  for (const IslandSpec& s : Kingdoms::specs()) all.push_back(lay_out(s));
  ASSERT_EQ(all.size(), 19u);
  for (const Laid& l : all) {
    SCOPED_TRACE(l.id);
    EXPECT_GT(l.placed, 10u) << "a town of a few pieces";
    EXPECT_GE(l.docks, 1u);
    EXPECT_EQ(l.signs, l.docks) << "every dock has its sign";
    EXPECT_GT(l.lamps, 0u);
    for (size_t k = 0; k < l.docks; ++k) {
      // No dock starts out in open water: its root stands at the shore.
      EXPECT_GE(l.root_ground[k], -0.6 - 1e-6) << json_text(l.dock_rows[k]);
      EXPECT_LE(l.root_ground[k], l.deck) << json_text(l.dock_rows[k]);
      EXPECT_LE(jas_num(l.dock_rows[k][3]), 60.0 + 18.0);
    }
  }
  for (const auto& line : log.lines) {
    EXPECT_EQ(line.find(IslandPlacement::NO_PIECE), std::string::npos) << line;
    EXPECT_EQ(line.find("worker thread"), std::string::npos) << line << ": a kit read cold from the worker";
  }
  EXPECT_FALSE(log.any("wrong shape")) << "the shipped specs are whole";
}

// Every peer lays out the same islands, whatever thread runs them: the digest of all nineteen
// layouts is the one this test keeps.
TEST_F(Layout, TheDigestIsKeptAndTheSameOnAnyThread) {
  const std::vector<IslandSpec> specs = Kingdoms::specs();
  std::vector<uint64_t> here, there(specs.size());
  for (const IslandSpec& s : specs) here.push_back(lay_out(s).digest);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < specs.size(); ++i) threads.emplace_back([&, i] { there[i] = lay_out(specs[i]).digest; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(here, there);
  uint64_t d = 1469598103934665603ull;
  for (uint64_t x : here) d = (d ^ x) * 1099511628211ull;
  EXPECT_EQ(d, 0xc561597fc9eeb5d1ull) << std::hex << d;
}

// --- docks -----------------------------------------------------------------------------------------

TEST_F(Layout, DocksAreFittedToTheWaterline) {
  // A beach falling 0.1 m a metre towards +z, crossing 0 at z = 20.
  auto beach = [](double, double z) { return 2.0 - 0.1 * z; };
  struct Case {
    const char* what;
    Json row;
    double deck;
    bool fits;
    double root_z_min, root_z_max, len_max;
  } cases[] = {
      {"already fitting", Json::array({0.0, 22.0, 0.0, 20.0}), 0.7, true, 22.0, 22.0, 20.0},
      {"authored inland", Json::array({0.0, -10.0, 0.0, 18.0}), 0.7, false, 13.0, 30.0, 60.0},
      {"ending in the shallows", Json::array({0.0, 22.0, 0.0, 4.0}), 0.7, false, 13.0, 22.0, 60.0},
      {"on an ice deck", Json::array({0.0, -10.0, 0.0, 18.0}), 1.0, false, 10.0, 30.0, 60.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IslandLayout::dock_fits(c.row, beach, c.deck), c.fits);
    const Json f = IslandLayout::fit_dock(c.row, beach, c.deck);
    ASSERT_TRUE(f.is_array());
    if (c.fits) {
      EXPECT_EQ(f, c.row);
      continue;
    }
    EXPECT_GE(jas_num(f[1]), c.root_z_min);
    EXPECT_LE(jas_num(f[1]), c.root_z_max);
    EXPECT_LE(jas_num(f[3]), c.len_max);
    EXPECT_EQ(f[2], c.row[2]) << "the yaw never changes";
    EXPECT_LT(beach(0, jas_num(f[1])), c.deck - 0.3 + 1e-9);
  }
  EXPECT_DOUBLE_EQ(IslandLayout::deck_y(Json{{"ice", 30}}), 1.0);
  EXPECT_DOUBLE_EQ(IslandLayout::deck_y(Json::object()), 0.7);
  // A line that meets water only in a pond with land beyond it: no point has open water 4 m out,
  // so the dock starts where the line leaves the land nearest its asked root, not far out at sea.
  auto pond = [](double, double z) { return std::fabs(z - 30.0) < 1.5 ? -0.5 : 3.0; };
  const Json p = IslandLayout::fit_dock(Json::array({0.0, 20.0, 0.0, 6.0}), pond, 0.7);
  ASSERT_TRUE(p.is_array());
  EXPECT_NEAR(jas_num(p[1]), 28.75, 1e-9);
  // All land along the line: the dock is left out.
  EXPECT_TRUE(IslandLayout::fit_dock(Json::array({0.0, 0.0, 0.0, 6.0}), [](double, double) { return 3.0; }, 0.7).is_null());
}

TEST_F(Layout, DockPilesSignAndRibCage) {
  Fixture f([](double, double z) { return 1.0 - 0.2 * z; });
  f.lay->dock(0, 5, 0, 4);
  size_t piles = 0;
  std::vector<float> at;
  for (const auto& b : f.lay->boxes)
    if (std::fabs(b.size.x - 0.26f) < 1e-4f) {
      ++piles;
      at.push_back(b.xf.origin.z - 5.0f);
    }
  EXPECT_EQ(piles, 4u) << "two pairs on a dock of length 4";
  EXPECT_NEAR(*std::min_element(at.begin(), at.end()), 0.4f, 1e-4f);
  EXPECT_NEAR(*std::max_element(at.begin(), at.end()), 3.8f, 1e-4f);
  ASSERT_EQ(f.lay->signs.size(), 1u);
  EXPECT_EQ(f.lay->signs[0].title, "Test Isle");
  EXPECT_NEAR(f.lay->signs[0].text.origin.x, 2.6f, 1e-4f) << "beside the right edge";
  EXPECT_NEAR(f.lay->signs[0].text.origin.z, 3.5f + float(IslandLayout::SIGN_TEXT_Z), 1e-4f);
  Fixture r([](double, double) { return 1.0; });
  r.lay->ribcage(3, 4, 0, 9, 1);
  ASSERT_FALSE(r.lay->boxes.empty());
  const auto& spine = r.lay->boxes[0];
  EXPECT_EQ(spine.surface, "bone");
  EXPECT_NEAR(spine.xf.origin.x, 3.0f, 1e-4f);
  EXPECT_NEAR(spine.xf.origin.z, 4.0f, 1e-4f);
  EXPECT_NEAR(spine.size.x, float(1.6 * 0.07 * 9), 1e-4f) << "grow 1 for a single pair";
  EXPECT_EQ(r.lay->boxes.size(), 13u) << "a spine and six ribs a side";
}

// --- walls and fences ------------------------------------------------------------------------------

TEST_F(Layout, WallRunsGatesTowersAndFooting) {
  struct Case {
    double len;
    bool gate;
    size_t straight, gates;
  } cases[] = {{30.0, false, 2, 0}, {30.0, true, 2, 1}};
  for (const Case& c : cases) {
    Fixture f([](double, double) { return 2.0; });
    f.lay->wall({Vec2(-c.len / 2, 0), Vec2(c.len / 2, 0)}, false, c.gate ? std::vector<int>{0} : std::vector<int>{},
                "building_tower_base_blue");
    EXPECT_EQ(count_of(f.lay->pl, "wall_straight"), c.straight) << c.gate;
    EXPECT_EQ(count_of(f.lay->pl, "wall_straight_gate"), c.gates) << c.gate;
    EXPECT_EQ(count_of(f.lay->pl, "building_tower_base_blue"), 2u) << "a tower on both ends of an open wall";
    EXPECT_EQ(f.lay->lamps.size(), c.gates) << "the gate's lantern";
  }
  // A cliff under the middle of an edge: after the finest split the piece over it is raised by the
  // excess and footings fill below it, none below the fitted base.
  Fixture cliff([](double x, double) { return std::fabs(x) < 3.0 ? 12.0 : 1.0; });
  cliff.lay->wall({Vec2(-7, 0), Vec2(7, 0)}, false, {}, "");
  EXPECT_GT(count_of(cliff.lay->pl, "wall_straight"), 4u);
  const double wh = IslandPieces::aabb("wall_straight").size.y * IslandLayout::SCALE;
  IslandLayout::RunFit fit{0.0, 0.0, wh};
  EXPECT_DOUBLE_EQ(IslandLayout::run_tall(fit, wh), 1.75);
}

TEST_F(Layout, FencesFitLeaveGatesOpenAndKeepOutOfHouses) {
  {
    Fixture f([](double, double) { return 2.0; });
    f.lay->fence({Vec2(0, 0), Vec2(1, 0)}, false);
    ASSERT_EQ(count_of(f.lay->pl, "fence_wood_straight"), 1u) << "a 1 m edge still gets one piece";
    Fixture g([](double, double) { return 2.0; });
    g.lay->fence({Vec2(0, 0), Vec2(1, 0)}, false, "fence_wood_straight", {0});
    EXPECT_EQ(count_of(g.lay->pl, "fence_wood_straight"), 0u) << "its single segment is the opening";
  }
  {
    // A fence through a house loses the pieces over its footprint.
    Fixture f([](double, double) { return 2.0; });
    f.lay->pl.put("building_home_A_blue", 0, 0);
    const size_t before = f.lay->pl.placed.size();
    f.lay->fence({Vec2(-20, 0), Vec2(20, 0)}, false);
    Fixture bare([](double, double) { return 2.0; });
    bare.lay->fence({Vec2(-20, 0), Vec2(20, 0)}, false);
    EXPECT_LT(f.lay->pl.placed.size() - before, bare.lay->pl.placed.size());
    for (size_t i = before; i < f.lay->pl.placed.size(); ++i) {
      const Vec3 c = f.lay->pl.placed[i].xf.xform(IslandPieces::aabb("fence_wood_straight").center());
      EXPECT_FALSE(f.lay->pl.in_building(c.x, c.z));
    }
  }
  {
    // On flat ground a stone fence stays where its fit puts it.
    Fixture f([](double, double) { return 2.0; });
    f.lay->fence({Vec2(0, 0), Vec2(2.76, 0)}, false, "fence_stone_straight");
    if (HexKit::has("fence_stone_straight")) {
      ASSERT_EQ(f.lay->pl.placed.size(), 1u);
      EXPECT_NEAR(f.lay->pl.placed[0].xf.origin.y, 2.0f - 0.08f, 1e-4f);
    }
  }
  // The overlap of two unit squares offset by half a side.
  const std::vector<Vec2> a{Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)}, b{Vec2(0.5f, 0), Vec2(0.5f, 1), Vec2(1.5f, 1), Vec2(1.5f, 0)};
  EXPECT_NEAR(IslandLayout::shared_area(a, b), 0.5, 1e-6);
}

// --- walkways --------------------------------------------------------------------------------------

TEST_F(Layout, WalkLinesSnapToRoadsAndDryRunsKeepTheirLength) {
  const Json base{{"id", "w"},
                  {"ramps", Json::array({Json::array({0, 0, 1, 0, -30, 4, 6})})},
                  {"paths", Json::array({Json::array({Json::array({Json::array({4 + 2.35 + 4, -10}), Json::array({30, -10})}), 3.0})})}};
  struct Case {
    double gap;  // from the road's kerb-less edge
    bool extended;
  } cases[] = {{4.0, true}, {0.2, false}};
  for (const Case& c : cases) {
    Json s = base;
    s["paths"][0][0][0] = Json::array({c.gap, -10.0});
    const auto lines = IslandLayout::walk_lines(IslandGround::from(s), Json::array(), false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].pts.size(), c.extended ? 3u : 2u) << c.gap;
    if (c.extended) {
      EXPECT_NEAR(lines[1].pts[0].x, 0.0f, 1e-4f);
      EXPECT_TRUE(lines[1].joined[0]);
      EXPECT_GT(lines[1].meet[0], 0.0);
    }
  }
  EXPECT_TRUE(IslandLayout::walk_lines(IslandGround::from(base), Json::array(), true).empty()) << "edited: none";
  // A dry run shorter than 4 m is not drawn; one interrupted by a bank is cut there.
  Fixture f([](double x, double) { return x > 10.0 && x < 13.0 ? 0.0 : 2.0; });
  const auto runs = f.lay->_dry_runs({Vec2(0, 0), Vec2(30, 0)}, 1.5);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_LT(runs[0].back().x, 10.5f);
  EXPECT_GT(runs[1].front().x, 12.5f);
  EXPECT_TRUE(f.lay->_dry_runs({Vec2(0, 0), Vec2(3, 0)}, 1.5).empty());
  // A side bank of more than 0.12 m interrupts the walkway.
  Fixture bank([](double x, double z) { return x > 5 && x < 25 ? 2.0 + 0.2 * z : 2.0; });
  const auto cut = bank.lay->_dry_runs({Vec2(0, 0), Vec2(30, 0)}, 1.5);
  for (const auto& r : cut)
    for (const Vec2& p : r) EXPECT_FALSE(p.x > 6.5f && p.x < 23.5f) << p.x;
}

TEST_F(Layout, WalkClearPushesOutOfEveryWalkwayInThreePasses) {
  Fixture f([](double, double) { return 2.0; }, Json{{"ramps", Json::array({Json::array({0, 0, 1, 0, -30, 4, 6})})}});
  f.lay->edit = nullptr;  // walk lines on a generated island
  const double hw = CustomPaths::half_w(3.3f);
  const Vec2 p = f.lay->walk_clear(hw + 0.4, -10, 0.6);
  EXPECT_NEAR(p.x, hw + 0.6, 1e-4) << "a barrel 0.4 m inside is pushed out to 0.6 m outside";
  const Vec2 q = f.lay->walk_clear(hw + 1.0, -10, 0.6);
  EXPECT_NEAR(q.x, hw + 1.0, 1e-6) << "clear already";
}

// --- settling edited pieces ------------------------------------------------------------------------

TEST_F(Layout, EditedHousesPadsLiftAndPropsPushedOut) {
  const std::string house = "building_home_A_blue";
  const Transform3D at(Basis::from_scale(Vec3(6.6f)), Vec3(0, 2.0f, 0));
  struct Case {
    const char* what;
    std::function<double(double, double)> ground;
    bool pad;
  } cases[] = {{"gentle", [](double x, double) { return 2.0 + 0.02 * x; }, false},
               {"steep", [](double x, double) { return 2.0 + 0.4 * x; }, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.ground);
    f.lay->_edit_pads({{house, at}});
    EXPECT_EQ(f.lay->padded.count(0), c.pad ? 1u : 0u);
    const auto out = f.lay->_settle_edit({{house, at}});
    const double lift = f.lay->_flush_lift(house, out[0].second);
    EXPECT_LE(lift, 0.06);
    if (c.pad) {
      EXPECT_GE(out[0].second.origin.y, float(f.lay->padded[0] - 0.06 - 1e-4));
      EXPECT_LE(out[0].second.origin.y, float(f.lay->padded[0] - 0.06 + 0.06 + 1e-4));
    } else {
      EXPECT_NEAR(out[0].second.origin.y, 2.0f, 0.07f) << "kept the editor's height, plus at most the flush lift";
    }
  }
  // A barrel left in a house's core is pushed out along the house's own axes; a rock and a fence
  // keep their transforms.
  Fixture f([](double, double) { return 2.0; });
  const Transform3D barrel(Basis::from_scale(Vec3(3.2f)), Vec3(0.5f, 2.0f, 0.5f));
  const Transform3D rock(Basis::from_scale(Vec3(4.0f)), Vec3(1.0f, 5.0f, 1.0f));
  const auto out = f.lay->_settle_edit({{house, at}, {"barrel", barrel}, {"rock_single_A", rock}});
  const auto hb = IslandPieces::aabb(house);
  const Vec3 local = out[0].second.xform_inv(out[1].second.origin);
  const bool outside_x = std::fabs(local.x - hb.center().x) >= 0.4f * hb.size.x;
  const bool outside_z = std::fabs(local.z - hb.center().z) >= 0.4f * hb.size.z;
  EXPECT_TRUE(outside_x || outside_z);
  EXPECT_EQ(out[2].second, rock);
  EXPECT_TRUE(IslandLayout::_edit_house("building_tavern_blue"));
  for (const char* p : {"building_destroyed", "building_grain", "building_stage_C", "building_bridge_A", "wall_straight"})
    EXPECT_FALSE(IslandLayout::_edit_house(p)) << p;
}

// --- scatter, lamps, bad rows ----------------------------------------------------------------------

TEST_F(Layout, ScatterStopsAfterItsTriesAndWetStaysInTheShallows) {
  Fixture high([](double, double) { return 3.0; });
  high.lay->scatter({"barrel"}, 5, 0, 0, 20, {"grass"}, Vec2(1, 1), true);
  EXPECT_EQ(high.lay->pl.placed.size(), 0u) << "no wet ground: sixty tries and none placed";
  Fixture wet([](double x, double) { return x < 0 ? 0.5 : 1.5; });
  wet.lay->scatter({"barrel"}, 5, 0, 0, 20, {"grass"}, Vec2(1, 1), true);
  for (const auto& p : wet.lay->pl.placed) EXPECT_LT(p.xf.origin.x, 0.5f);
}

TEST_F(Layout, LampsKeepOffDocksBoxesAndTheSea) {
  Fixture f([](double, double z) { return 2.0 - 0.1 * z; });
  f.lay->pl.docks = Json::array({Json::array({0, 8, 0, 10})});
  EXPECT_EQ(f.lay->lamp_blocked(0, 30, 0).substr(0, 10), "in the sea");
  EXPECT_EQ(f.lay->lamp_blocked(4.0, 4.0, 0), "");
  EXPECT_EQ(f.lay->lamp_blocked(0.5, 9.0, 0), "at a dock");
  EXPECT_EQ(f.lay->lamp_blocked(2.3, 9.0, 0), "at a dock") << "within 1 m of the strip";
  f.lay->boxes.push_back({Transform3D(Basis(), Vec3(4.0f, 4.0f, 4.0f)), Vec3(1.0f), "wood"});
  EXPECT_EQ(f.lay->lamp_blocked(4.0, 4.0, 0), "under a deck / bridge");
  EXPECT_TRUE(IslandLayout::seg_hits_box(Vec3(0, -1, 0), Vec3(0, 1, 0), Transform3D(), Vec3(0.1f)));
  EXPECT_FALSE(IslandLayout::seg_hits_box(Vec3(1, -1, 0), Vec3(1, 1, 0), Transform3D(), Vec3(0.1f)));
}

TEST_F(Layout, ARowOfTheWrongShapeIsLeftOutWithOneLine) {
  Lines log;
  Fixture f([](double, double z) { return 2.0 - 0.1 * z; },
            Json{{"docks", Json::array({Json::array({0, 22, 0, 20}), Json::array({"x", 1})})},
                 {"pieces", Json::array({Json::array({"barrel", 1, 2}), Json::array({3, "barrel"})})},
                 {"walls", Json::array({Json{{"pts", "nope"}}})}});
  f.lay->run();
  EXPECT_EQ(f.spec["docks"].size(), 1u);
  EXPECT_EQ(count_of(f.lay->pl, "barrel"), 1u);
  size_t bad = 0;
  for (const auto& l : log.lines) bad += l.find("test_isle") != std::string::npos && l.find("wrong shape") != std::string::npos;
  EXPECT_EQ(bad, 3u);
}

}  // namespace
}  // namespace vt
