// Kit pieces put down on an island's ground with the real building kit: moving props off steep or
// busy ground, seating and the flatter spot, pieces snapped onto a dock's deck, what never tilts,
// the cauldron's house, pieces that place nothing, and the standing height on and off a dock.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "world/islands/placement.h"
#include "world/kit/hex_kit.h"

namespace vt {
namespace {

constexpr double DEG = 3.14159265358979323846 / 180.0;

class Placement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { HexKit::warm(); }
  // A ground of height y0 rising by the slope (degrees) towards +x, or flat.
  static IslandPlacement on(double y0, double slope_deg = 0.0) {
    IslandPlacement p;
    p.island = "test_isle";
    const double k = std::tan(slope_deg * DEG);
    p.q.ground_at = [y0, k](double x, double) { return y0 + k * x; };
    p.q.mesh_y = p.q.ground_at;
    return p;
  }
  static double tilt_deg(const Transform3D& xf) {
    const Vec3 up = glm::normalize(xf.basis.xform(Vec3(0, 1, 0)));
    return std::acos(std::clamp(double(up.y), -1.0, 1.0)) / DEG;
  }
};

TEST_F(Placement, APropOnASteepSlopeMovesToTheFirstGentleFreeSpot) {
  // Steep (30 degrees) for x < 3, gentle (10 degrees) beyond: the first ring candidate, in ring and
  // angle order, on gentle ground and clear of busy circles takes the prop.
  IslandPlacement p = on(2.0);
  p.q.ground_at = [](double x, double) { return x < 3.0 ? 2.0 + std::tan(30 * DEG) * x : 2.0 + std::tan(30 * DEG) * 3.0 + std::tan(10 * DEG) * (x - 3.0); };
  p.q.mesh_y = p.q.ground_at;
  const Vec2 spot = p.prop_spot(0.0, 0.0);
  EXPECT_GE(spot.x, 2.9f) << "on the gentle side";
  EXPECT_TRUE(p.spot_ok(spot.x, spot.y));
  // Busy circles over every gentle candidate: the first gentle one is used once ring 6 is done.
  IslandPlacement busy = p;
  busy.busy.push_back({Vec2(8, 0), 20.0});
  const Vec2 forced = busy.prop_spot(0.0, 0.0);
  EXPECT_TRUE(busy.spot_ok(forced.x, forced.y));
  EXPECT_FALSE(busy.is_free(forced.x, forced.y, 0.4));
  EXPECT_EQ(forced, spot) << "the first candidate that passed the slope test";
  // Nothing passes anywhere: the asked spot stays.
  IslandPlacement steep = on(2.0, 40.0);
  EXPECT_EQ(steep.prop_spot(1.0, 2.0), Vec2(1.0f, 2.0f));
}

TEST_F(Placement, SeatingSinksTheDeepestFootAndLooksForAFlatterSpot) {
  // On flat ground a barrel stands 0.02 m sunk, untilted.
  IslandPlacement flat = on(2.0);
  const Transform3D b = flat.put("barrel", 0.0, 0.0);
  EXPECT_NEAR(tilt_deg(b), 0.0, 1e-3);
  EXPECT_NEAR(flat.seat_bury, IslandPlacement::SEAT_SINK, 1e-4);
  // A bump under one side buries a foot; the flatter search finds level ground a ring out.
  IslandPlacement bump = on(2.0);
  bump.q.ground_at = [](double x, double z) { return 2.0 + (std::hypot(x - 0.3, z - 0.3) < 0.5 ? 0.4 : 0.0); };
  bump.q.mesh_y = bump.q.ground_at;
  const Transform3D t = bump.put("barrel", 0.0, 0.0);
  EXPECT_LE(bump.seat_bury, IslandPlacement::SEAT_BURY) << "moved to where no foot is buried deep";
  EXPECT_GT(std::hypot(t.origin.x, t.origin.z), 0.5f);
}

TEST_F(Placement, PiecesOnADockStandOnItsDeckInsideItsEdges) {
  IslandPlacement p = on(0.3);  // low ground under the dock
  p.docks = Json::array({Json::array({0.0, 0.0, 0.0, 12.0})});  // along +z from the root
  p.deck = 0.7;
  // support_y: the deck over low ground, the ground itself where it stands high.
  EXPECT_DOUBLE_EQ(p.support_y(0.5, 4.0), 0.7);
  EXPECT_DOUBLE_EQ(p.support_y(0.5, 4.0, 0.9), 0.9);
  EXPECT_DOUBLE_EQ(p.support_y(3.0, 4.0), 0.3) << "beside the dock";
  // A barrel asked for at the dock's side is pulled in to keep 0.06 m from the edge, untilted.
  const Transform3D b = p.put("barrel", 1.55, 6.0, 0.0);
  EXPECT_NEAR(tilt_deg(b), 0.0, 1e-3);
  const AABB box = HexKit::aabb("barrel");
  const Vec3 s = b.basis.get_scale();
  const float half = 0.5f * box.size.x * s.x;
  EXPECT_LE(b.origin.x + box.center().x * s.x + half, 1.6f - 0.06f + 1e-3f);
  EXPECT_NEAR(b.origin.y + std::max(box.position.y, 0.0f) * s.y, 0.7f - 0.02f, 1e-3f) << "at deck height less 0.02 m";
  // Near the end it stays 0.06 m inside too.
  const Transform3D e = p.put("barrel", 0.0, 11.99, 0.0);
  EXPECT_LE(e.origin.z + (box.center().z + 0.5f * box.size.z) * s.z, 12.0f - 0.06f + 1e-3f);
  // A piece wider than the deck is centred across it.
  const std::vector<Vec3> wide{Vec3(-3, 0, -0.5f), Vec3(3, 0, -0.5f), Vec3(3, 0, 0.5f), Vec3(-3, 0, 0.5f)};
  EXPECT_NEAR(p.on_deck(Vec3(1.0f, 0.7f, 5.0f), Basis(), wide).x, 0.0f, 1e-4f);
}

TEST_F(Placement, UprightPiecesStayUprightAndOthersTiltAtMostTwelveDegrees) {
  struct Case {
    const char* piece;
    bool upright;
  } cases[] = {{"target", true}, {"tent", true}, {"weaponrack", true}, {"barrel", false}, {"sack", false}};
  for (const Case& c : cases) {
    IslandPlacement p = on(5.0, 20.0);
    p.q.slope = [](double, double, double) { return 0.0; };  // let it stand where asked
    const Transform3D t = p.put(c.piece, 10.0, 0.0);
    if (c.upright) {
      EXPECT_NEAR(tilt_deg(t), 0.0, 1e-3) << c.piece;
    } else {
      EXPECT_GT(tilt_deg(t), 5.0) << c.piece;
      EXPECT_LE(tilt_deg(t), IslandPlacement::MAX_TILT_DEG + 1e-3) << c.piece;
    }
  }
}

TEST_F(Placement, OnlyTheFirstBlueHomeSetsTheCauldron) {
  IslandPlacement p = on(2.0);
  p.cauldron = true;
  p.put("building_home_A_blue", 0.0, 0.0, 90.0);
  ASSERT_TRUE(p.cauldron_at);
  const Vec3 first = *p.cauldron_at;
  EXPECT_NEAR(p.cauldron_yaw, 90.0, 1e-3);
  p.put("building_home_A_blue", 40.0, 0.0, 0.0);
  EXPECT_EQ(*p.cauldron_at, first);
  EXPECT_EQ(p.builds.size(), 2u);
  EXPECT_TRUE(p.in_building(0.0, 0.0));
  IslandPlacement none = on(2.0);
  none.put("building_home_A_blue", 0.0, 0.0);
  EXPECT_FALSE(none.cauldron_at) << "an island without a cauldron";
}

TEST_F(Placement, CratesStandAsCratesAndAPieceWithBreakablePartsStandsWithThem) {
  IslandPlacement p = on(2.0);
  p.put("crate_A_big", 3.0, 4.0, 30.0);
  ASSERT_EQ(p.crates.size(), 1u);
  EXPECT_EQ(p.crates[0].piece, "crate_A_big");
  EXPECT_FALSE(p.crates[0].parts);
  EXPECT_NEAR(p.crates[0].xf.origin.x, 3.0, 0.7);
  // The ruin's rubble breaks: the ruin stands, merged with the town, and its parts are crates.
  ASSERT_FALSE(HexKit::breakables("building_destroyed").empty());
  p.put("building_destroyed", -20.0, 0.0);
  ASSERT_EQ(p.placed.size(), 1u);
  EXPECT_EQ(p.placed[0].piece, "building_destroyed");
  ASSERT_EQ(p.crates.size(), 2u);
  EXPECT_TRUE(p.crates[1].parts);
  EXPECT_EQ(p.crates[1].xf.origin, p.placed[0].xf.origin);
}

TEST_F(Placement, CratesFlagsAndUnknownPiecesPlaceNothingButReserveGround) {
  std::vector<std::string> errors;
  set_log_sink([&](LogLevel l, const std::string& s) {
    if (l == LogLevel::Error) errors.push_back(s);
  });
  set_log_echo(false);
  for (const char* piece : {"crate_A_big", "flag_red", "banner_blue", "no_such_piece"}) {
    IslandPlacement p = on(2.0);
    p.put(piece, 3.0, 4.0);
    EXPECT_TRUE(p.placed.empty()) << piece;
    ASSERT_EQ(p.busy.size(), 1u) << piece;
    EXPECT_FALSE(p.is_free(3.0, 4.0, 0.1)) << piece;
  }
  set_log_sink(nullptr);
  set_log_echo(true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("KingdomIsland: no kit piece no_such_piece"), std::string::npos);
  // A tent gets the canvas tint rule.
  IslandPlacement p = on(2.0);
  p.put("tent", 0.0, 0.0);
  ASSERT_EQ(p.placed.size(), 1u);
  ASSERT_TRUE(p.tints.count(0));
  EXPECT_EQ(p.tints[0]["wood"].first, "canvas");
}

}  // namespace
}  // namespace vt
