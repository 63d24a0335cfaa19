// The twelve generated settlements: a base layout per kind, jittered by one seeded generator (the
// engine's own, the same sequence on every peer), props pushed apart, the town drawn, the road
// bent, the whole mirrored for half of them, then people, chests, lanterns, scatters, landmarks
// and each settlement's own shape. Double arithmetic without contraction (see CMakeLists).
#include <cmath>

#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "world/islands/pieces.h"
#include "world/islands/spec.h"

namespace vt {

namespace {

// One row drives one finished spec: seed feeds the generator, kind picks the base layout and the
// two side roles, and m is +1 or -1, a factor on x that mirrors the town when negative. biome is a
// function pointer, so the table copies no biome data and the lookup happens when settlements()
// runs.
struct SettleRow {
  const char* id;
  const char* title;
  double x, z;
  int64_t seed;
  const BiomeSpec& (*biome)();
  const char* kind;
  int m;
  const char* giver;
};

// Built on the first call, then shared by settlements(), settle_giver() and settle_roles(). Row
// order is the order of the specs returned. The id also selects branches in camps_of(),
// landmarks_of() and settle_shape() and keys the folk, idle and quest tables, so a renamed id
// falls back to their empty defaults without an error.
const std::vector<SettleRow>& settle_rows() {
  static const std::vector<SettleRow> rows{
      {"willowmere", "Willowmere", -1080, -1180, 5113, &Kingdoms::TEMPERATE, "village", 1, "miller"},
      {"cliffwatch", "Cliffwatch", 600, 1150, 5227, &Kingdoms::TEMPERATE, "outpost", -1, "warden"},
      {"hollow_grove", "Hollow Grove", -300, -1220, 5339, &Kingdoms::TEMPERATE, "ruins", 1, "hermit"},
      {"rimeholm", "Rimeholm", 680, -120, 6421, &Kingdoms::WINTER, "village", -1, "skater"},
      {"glacier_gate", "Glacier Gate", -80, -860, 6533, &Kingdoms::WINTER, "ruins", 1, "frostmonk"},
      {"snowcap", "Snowcap Camp", -860, 40, 6647, &Kingdoms::WINTER, "camp", -1, "trapper"},
      {"oasis_well", "Oasis Well", 1250, -380, 7759, &Kingdoms::DESERT, "village", 1, "waterkeeper"},
      {"dune_rest", "Dune Rest", 760, -1200, 7861, &Kingdoms::DESERT, "camp", -1, "caravaneer"},
      {"scorpion_ruins", "Scorpion Ruins", 870, -700, 7973, &Kingdoms::DESERT, "ruins", 1, "tombwatcher"},
      {"marrow_isle", "Marrow Isle", -1200, 1050, 8087, &Kingdoms::BONES, "ruins", 1, "bonepicker"},
      {"grave_reef", "Grave Reef", -700, 1120, 8191, &Kingdoms::BONES, "camp", -1, "diver"},
      {"ashen_ribs", "Ashen Ribs", -1250, -60, 8293, &Kingdoms::BONES, "outpost", -1, "boneguard"}};
  return rows;
}

// A piece is a positional array: name, x, z, yaw, then optionally a size multiplier and a lift.
// Later code indexes these slots by number, so their order must not change. This overload takes
// only a C string, which is why names built with + c are written as raw arrays in base_layout().
Json p(const char* name, double x, double z, double yaw) { return Json::array({name, x, z, yaw}); }
Json p(const std::string& name, double x, double z, double yaw, double mult, double lift = 0.0) {
  return Json::array({name, x, z, yaw, mult, lift});
}

// Positions are written unmirrored and before jitter. Any kind other than village, outpost or
// ruins gets the camp layout. The suffix c matters only to a village and big only to a camp.
// Changing the number or order of pieces also changes which random draws each piece receives in
// settlements().
Json base_layout(const std::string& kind, const std::string& c, const std::string& big) {
  if (kind == "village")
    return Json::array({p("building_well_blue", 0, -1, 0), p("building_tavern_blue", -10, 5, 90),
                        Json::array({"building_home_A_" + c, 10, 6, -90}),
                        Json::array({"building_home_B_" + c, -10, -6, 90}), p("market_stall_awning", 9.5, -5, -90),
                        p("building_home_A_blue", 0, -11, 0), p("barrel", -5.6, 8.6, 0), p("sack", -13.6, 10, 40),
                        p("sack", 7.4, -2.6, 0), p("bucket_water", 1.6, -2.4, 0), p("wheelbarrow", 6.5, -8.5, 60)});
  if (kind == "outpost")
    return Json::array({p("building_tower_A_blue", 0, -9, 0), p("building_barracks_blue", -10, 2, 90),
                        p("building_tower_catapult_blue", 11, -6, -30), p("tent", 9.5, 5, 30, 1.5),
                        p("weaponrack", -4, 8, 90), p("target", 7, 10.5, 180), p("bucket_arrows", 4.4, 8.8, 0),
                        p("barrel", -7, 9.2, 0), p("barrel", 2, -3.4, 15), p("pallet", -2.5, -3.6, 0)});
  if (kind == "ruins")
    return Json::array({p("building_destroyed", -10, -5, 30), p("building_destroyed", 9, -7, 200),
                        p("building_stage_C", 0, -6, 0, 0.7),
                        Json::array({"building_scaffolding", 13, 2, 60, 1, 0, "weathered"}),
                        p("resource_stone", -7, 4, 0), p("resource_stone", -4.6, 6.4, 80), p("sack", 4.6, 7.8, 0),
                        p("wheelbarrow", -2.2, 3.4, 100), p("tent", -13, 4.5, -30, 1.5)});
  return Json::array({p("tent", -8, 4, 30, 1.7), p("tent", 8, 5, -40, 1.7), p("tent", 0, -8, 0, 1.6),
                      Json::array({big, -9, -6, 20}), p("resource_lumber", 7, -5, 40), p("barrel", 3, 6, 0),
                      p("barrel", 3.8, 6.8, 0), p("bucket_water", -2.6, 6.6, 0), p("sack", 5, -1, 0),
                      p("resource_lumber", 0, 1.5, 90, 0.8)});
}

struct Role {
  const char* id;
  double x, z;
};
// Coordinates are unmirrored; settlements() multiplies x by the row's m. The first role stands in
// the town and the second down the road at z 22 to 26. An unlisted kind gets the camp pair,
// matching the fallback in base_layout().
std::pair<Role, Role> roles_of(const std::string& kind) {
  if (kind == "village") return {{"gatekeeper", -4, 2}, {"netmender", 4.6, 25}};
  if (kind == "outpost") return {{"sentry", -5, 5}, {"dockhand", -4.6, 26}};
  if (kind == "ruins") return {{"watchman", -3, -1}, {"scrounger", 4.6, 22}};
  return {{"ranger", 4, 2}, {"cook", -4.6, 24}};
}

// The result ends up under the spec's "wilds" key with its coordinates as written, since no mirror
// factor is applied.
Json camps_of(const std::string& id) {
  if (id == "cliffwatch") return Json::array({Json::array({16, 10, 0, 4, 2})});
  if (id == "oasis_well") return Json::array({Json::array({-16, -8, 30, 5, 3})});
  return Json::array();
}

// These join the town after jitter and _apart(), so they keep their exact z, yaw and size. Most
// sit on one of the two hills that settlements() lays near x -22 and x 21, and their x takes the
// same side factor as those hills. Move a hill and its landmark together.
Json landmarks_of(const std::string& id) {
  if (id == "willowmere") return Json::array({p("building_windmill_blue", -22, -20, 30, 1)});
  if (id == "cliffwatch") return Json::array({p("building_tower_B_blue", 21, -18, 0, 0.9)});
  if (id == "hollow_grove") return Json::array({p("building_destroyed", -23, -21, 40, 0.9, -0.45)});
  if (id == "rimeholm") return Json::array({p("building_tower_A_blue", -22, -20, 0, 0.9)});
  if (id == "glacier_gate") return Json::array({p("wall_straight_gate", 0, -30, 0, 1)});
  if (id == "scorpion_ruins") return Json::array({p("building_destroyed", 23, -20, 120, 0.85, -0.45)});
  if (id == "ashen_ribs") return Json::array({p("building_tower_base_blue", -22, -20, 0, 0.9)});
  return Json::array();
}

// Stores red, green and blue only; alpha is dropped.
Json hsv(double h, double s, double v) {
  Color c = Color::from_hsv(float(h), float(s), float(v));
  return Json::array({c.r, c.g, c.b});
}

// Describes a random spread as data: the candidate pieces, how many, and a centre with a radius.
// Nothing is placed here and no random number is drawn.
Json scatter(const std::vector<std::string>& pieces, int n, double x, double z, double r) {
  Json a = Json::array();
  for (const auto& s : pieces) a.push_back(s);
  return Json{{"pieces", a}, {"n", n}, {"x", x}, {"z", z}, {"r", r}};
}

// Adds to the plain scatter a list of ground kinds and a size range, 0.8 to 2.2.
Json rock_scatter(int n, double x, double z, double r) {
  Json s = scatter(Kingdoms::ROCKS(), n, x, z, r);
  s["kinds"] = Json::array({"grass", "sand", "rock"});
  s["mult"] = Json::array({0.8, 2.2});
  return s;
}

Json a_cape(double bx, double bz, double tx, double tz, double w, double low = 3.0, double hills = 1.5, double rough = 0.5) {
  return Kingdoms::cape({bx, bz}, {tx, tz}, w, low, hills, rough);
}
Json a_ridge(double bx, double bz, double tx, double tz, double w, double h, double fall = 1.0, double dome = 2.0,
           double corner = 3.0) {
  return Kingdoms::ridge({bx, bz}, {tx, tz}, w, h, fall, dome, corner);
}
Json pts(std::initializer_list<std::pair<double, double>> l) {
  Json a = Json::array();
  for (auto [x, z] : l) a.push_back(Json::array({x, z}));
  return a;
}
Json wilds(double x, double z, double r) { return Json{{"x", x}, {"z", z}, {"r", r}}; }

}  // namespace

// Returns only additions to the common base: settlements() appends each list to its own and treats
// "wilds" separately. Coordinates go in as written, with no mirror factor, so a row with m = -1
// still gets its shape on the side given here. A key that settlements() does not name in its merge
// loop would be dropped.
IslandSpec Kingdoms::settle_shape(const std::string& id) {
  using A = Json;
  if (id == "willowmere")
    return {{"lobes", A::array({a_cape(-36, 4, -72, 12, 24, 3, 2.5, 0.6), a_cape(6, -36, 36, -74, 32, 3, 2, 0.5)})},
            {"lands", A::array({a_ridge(-44, -6, -58, -22, 12, 9, 1.1, 4, 6)})},
            {"coves", A::array({A::array({20, -36, 13, 2})})},
            {"inlets", A::array({A::array({22, -44, 30, -72, 6, 2})})},
            {"paths", A::array({A::array({pts({{4, -12}, {12, -24}, {15, -27}}), 3, "path"})})},
            {"wilds", wilds(70, -14, 44)}};
  // The parts depend on each other: the ramp runs from (4, -14) to (7, -50), where the ridge
  // begins, and its end value 14 equals the ridge's height. The watchtower at z -76 lies on the
  // ridge line from -50 to -82. Shift one and the others must follow.
  if (id == "cliffwatch")
    return {{"lobes", A::array({a_cape(8, -30, 8, -96, 30, 4, 2, 0.6)})},
            {"lands", A::array({a_ridge(8, -50, 8, -82, 18, 14, 2.4, 1.5, 3)})},
            {"ramps", A::array({A::array({4, -14, 5.5, 7, -50, 14, 4.5, "dirt"})})},
            {"pieces", A::array({p("watchtower", 8, -76, 180)})},
            {"wilds", wilds(70, -10, 44)}};
  // Three ridges close the left, far and right sides around the cove at (0, -34), leaving the side
  // towards the town open for the path. settlements() adds a dense tree scatter centred at (0,
  // -26) for this id, which belongs to the same hollow.
  if (id == "hollow_grove")
    return {{"lobes", A::array({a_cape(0, -18, 0, -84, 72, 3, 1, 0.5)})},
            {"lands", A::array({a_ridge(-24, -26, -34, -50, 14, 9, 1.1, 5, 6), a_ridge(-14, -62, 14, -62, 14, 10, 1.1, 6, 6),
                                a_ridge(24, -26, 34, -50, 14, 9, 1.1, 5, 6)})},
            {"coves", A::array({A::array({0, -34, 7, 0.8})})},
            {"paths", A::array({A::array({pts({{0, -10}, {-3, -20}, {-6, -27}}), 2.5, "dirt"})})},
            {"wilds", wilds(66, 4, 40)}};
  if (id == "rimeholm")
    return {{"lobes", A::array({a_cape(-24, -24, -38, -72, 24, 3, 1.5, 0.5), a_cape(24, -24, 38, -72, 24, 3, 1.5, 0.5)})},
            {"coves", A::array({A::array({0, -44, 18, 1.6})})},
            {"inlets", A::array({A::array({0, -44, -6, -90, 5, 1.6})})},
            {"wilds", wilds(42, -78, 34)}};
  if (id == "glacier_gate")
    return {{"lobes", A::array({a_cape(-20, -26, -26, -96, 20, 3, 1.5, 0.5), a_cape(20, -26, 26, -96, 20, 3, 1.5, 0.5)})},
            {"lands", A::array({a_ridge(-22, -40, -26, -86, 10, 8, 1.2, 2.5, 4), a_ridge(22, -40, 26, -86, 10, 8, 1.2, 2.5, 4)})},
            {"inlets", A::array({A::array({0, -44, 0, -100, 8, 2.5})})},
            {"paths", A::array({A::array({pts({{0, -10}, {0, -26}}), 3, "path"})})},
            {"wilds", wilds(-66, -6, 40)}};
  // wilds() fills only x, z and r, so extra keys are set on a local copy before it goes into the
  // result.
  if (id == "snowcap") {
    Json w = wilds(-64, 0, 40);
    w["hills"] = 4.5;
    return {{"lobes", A::array({a_cape(-6, -22, -12, -88, 64, 4, 1, 0.5), a_cape(30, 24, 54, 54, 12, 2, 0.5, 0.3)})},
            {"lands", A::array({A::array({-12, -50, 16, 14, 0, 9, 0.75, 10, false, 15})})},
            {"paths", A::array({A::array({pts({{-2, -10}, {-8, -24}, {-12, -40}}), 2.5, "dirt"})})},
            {"wilds", w}};
  }
  // The third cape joins the far ends of the first two at z -72, so together they ring the cove at
  // (0, -44).
  if (id == "oasis_well")
    return {{"lobes", A::array({a_cape(-26, -18, -34, -76, 26, 3, 2, 0.6), a_cape(26, -18, 34, -76, 26, 3, 2, 0.6),
                                a_cape(-30, -72, 30, -72, 18, 2.5, 1, 0.4)})},
            {"lands", A::array({a_ridge(-28, -28, -34, -66, 10, 7, 0.8, 3, 4), a_ridge(28, -28, 34, -66, 10, 7, 0.8, 3, 4)})},
            {"coves", A::array({A::array({0, -44, 15, 1.5})})},
            {"paths", A::array({A::array({pts({{2, -12}, {2, -26}}), 3, "path"})})},
            {"wilds", wilds(-66, 2, 44)}};
  if (id == "dune_rest") {
    Json w = wilds(-64, -4, 40);
    w["hills"] = 4.5;
    return {{"lobes", A::array({a_cape(0, -18, 0, -86, 92, 3, 1, 0.5), a_cape(-30, -60, -74, -88, 16, 2.5, 1, 0.4),
                                a_cape(-8, -80, -42, -114, 14, 2.5, 1, 0.4), a_cape(22, -74, -2, -110, 11, 2.5, 1, 0.4)})},
            {"lands", A::array({a_ridge(-36, -36, 16, -28, 9, 6, 0.9, 3, 4), a_ridge(-22, -54, 34, -46, 9, 7, 0.9, 3, 4),
                                a_ridge(-28, -70, 16, -64, 8, 5, 0.9, 2, 4)})},
            {"wilds", w}};
  }
  // The last three capes form a chain in which each starts before the previous one ends: the first
  // reaches z -72 and the next begins at -64. That overlap keeps the land continuous when one
  // segment is moved a little. The tall piece of land at (44, -82) stands by the chain's tip.
  if (id == "scorpion_ruins")
    return {{"lobes", A::array({a_cape(-30, 16, -48, 52, 15, 2.5, 1, 0.4), a_cape(30, 16, 48, 52, 15, 2.5, 1, 0.4),
                                a_cape(0, -30, 0, -72, 19, 3, 1, 0.4), a_cape(-2, -64, 24, -94, 15, 3, 1, 0.4),
                                a_cape(18, -92, 44, -86, 13, 3, 1, 0.4)})},
            {"lands", A::array({A::array({44, -82, 3, 3, 0, 12, 4, 1.5, false, 1, true}),
                                a_ridge(0, -34, 2, -70, 8, 6, 0.9, 2, 4), a_ridge(4, -70, 22, -90, 7, 5, 0.9, 1.5, 4)})},
            {"wilds", wilds(66, -2, 40)}};
  // A narrow cape along z -2 links the town to a pair of knobs beyond x 100, with a matching pair
  // behind the town. The wilds lie at (112, 0), so the path added by settlements() runs through
  // (14, 0), (61.6, 0) and (95.2, 0), along that cape.
  if (id == "marrow_isle")
    return {{"lobes", A::array({a_cape(30, -2, 106, -2, 19, 2.5, 0.6, 0.4), a_cape(100, -6, 130, -22, 24, 3, 1.5, 0.5),
                                a_cape(100, 6, 130, 22, 24, 3, 1.5, 0.5), a_cape(-26, -14, -48, -38, 28, 3, 1, 0.5),
                                a_cape(-26, 10, -48, 32, 28, 3, 1, 0.5)})},
            {"lands", A::array({A::array({122, -18, 8, 7, 20, 8, 1.2, 5, false, 4}),
                                A::array({122, 18, 8, 7, -20, 8, 1.2, 5, false, 4}),
                                a_ridge(40, -2, 96, -2, 6, 3.5, 0.7, 1, 3)})},
            {"wilds", wilds(112, 0, 34)}};
  // The two lobes are raw entries placed on their own instead of capes running out from the town,
  // and "bridge" is set to false for the wilds. The four low ridges, 1.3 high, are spread around
  // the cove at (52, 2).
  if (id == "grave_reef") {
    Json w = wilds(86, 2, 30);
    w["bridge"] = false;
    w["hills"] = 2.5;
    return {{"lobes", A::array({A::array({56, -36, 14, 10, 20, 2, 0.8, 0.4}), A::array({60, 38, 12, 9, -20, 2, 0.8, 0.4})})},
            {"lands", A::array({A::array({58, -38, 3.5, 3.5, 0, 11, 4, 1.5, false, 1, true}),
                                A::array({62, 40, 3, 3, 0, 8, 4, 1.5, false, 1, true}),
                                a_ridge(34, -14, 52, -30, 5, 1.3, 0.35, 0, 2), a_ridge(34, 14, 54, 32, 5, 1.3, 0.35, 0, 2),
                                a_ridge(66, -28, 80, -10, 5, 1.3, 0.35, 0, 2), a_ridge(68, 32, 80, 14, 5, 1.3, 0.35, 0, 2)})},
            {"coves", A::array({A::array({52, 2, 13, 2})})},
            {"wilds", w}};
  }
  // One spine runs from z -20 to -100 with three mirrored pairs of ribs starting at x -4 and 4,
  // inside the spine's width. The spine and the first two pairs also carry ridges.
  if (id == "ashen_ribs")
    return {{"lobes", A::array({a_cape(0, -20, 0, -100, 18, 3, 0.8, 0.4), a_cape(-4, -34, -44, -24, 13, 3, 0.6, 0.3),
                                a_cape(4, -34, 44, -24, 13, 3, 0.6, 0.3), a_cape(-4, -56, -50, -50, 13, 3, 0.6, 0.3),
                                a_cape(4, -56, 50, -50, 13, 3, 0.6, 0.3), a_cape(-4, -78, -42, -76, 12, 3, 0.6, 0.3),
                                a_cape(4, -78, 42, -76, 12, 3, 0.6, 0.3)})},
            {"lands", A::array({a_ridge(0, -30, 0, -92, 8, 7, 1.2, 2, 3), a_ridge(-10, -33, -38, -26, 5, 4.5, 0.9, 1),
                                a_ridge(10, -33, 38, -26, 5, 4.5, 0.9, 1), a_ridge(-10, -55, -44, -50, 5, 4.5, 0.9, 1),
                                a_ridge(10, -55, 44, -50, 5, 4.5, 0.9, 1)})},
            {"wilds", wilds(0, -114, 36)}};
  // An unknown id yields an empty object, so each contains() test in settlements() fails and the
  // base shape stands alone.
  return Json::object();
}

// Spreads props that stand too close, in one forward pass: the earlier piece stays and the later
// one moves, so list order decides who gives way. Buildings and pieces that are not props neither
// move nor push. Input that is not an array is left alone.
void Kingdoms::_apart(Json& pieces) {
  if (!pieces.is_array()) return;
  auto building = [](const Json& pc) { return pc[0].get<std::string>().rfind("building_", 0) == 0; };
  // Treats a prop as a circle: the diagonal of its box, scaled by the piece's own scale and the
  // optional slot 4, times 0.42. A box of 1 by 1 at scale 1 has a diagonal of 1.414 and gives
  // 0.594, so two of them need 1.288 between centres with the 0.1 gap.
  auto rad = [](const Json& pc) {
    std::string name = pc[0].get<std::string>();
    AABB bb = IslandPieces::aabb(name);
    double sx = bb.size.x, sz = bb.size.z;
    double mult = pc.size() > 4 ? jas_num(pc[4], 1.0) : 1.0;
    return std::sqrt(sx * sx + sz * sz) * IslandPieces::scale_of(name) * mult * 0.42;
  };
  for (size_t i = 0; i < pieces.size(); ++i) {
    Json& pi = pieces[i];
    if (building(pi) || !IslandPieces::is_prop(pi[0].get<std::string>())) continue;
    // Stopping at i means each prop is measured against earlier ones that already have their final
    // positions.
    for (size_t k = 0; k < i; ++k) {
      const Json& pk = pieces[k];
      if (building(pk) || !IslandPieces::is_prop(pk[0].get<std::string>())) continue;
      double dx = jas_num(pi[1]) - jas_num(pk[1]), dz = jas_num(pi[2]) - jas_num(pk[2]);
      double need = rad(pi) + rad(pk) + 0.1;
      double len = std::sqrt(dx * dx + dz * dz);
      if (len >= need) continue;
      // Nearly coincident props have no usable direction, and dividing by a length of zero would
      // give NaN, so they part along +x. The fixed choice draws no random number and comes out the
      // same on every peer.
      double ux = 1.0, uz = 0.0;
      if (len > 0.01) {
        ux = dx / len;
        uz = dz / len;
      }
      // Placed from the earlier prop's centre, at exactly the needed distance along the line
      // between the two.
      pi[1] = jas_num(pk[1]) + ux * need;
      pi[2] = jas_num(pk[2]) + uz * need;
    }
  }
}

// Linear search of the table; an unknown id gives an empty string.
std::string Kingdoms::settle_giver(const std::string& id) {
  for (const auto& row : settle_rows())
    if (id == row.id) return row.giver;
  return "";
}

// Returned in the order settlements() adds these two to "npcs", after the giver. An unknown id
// gives an empty vector, so check the size before indexing.
std::vector<std::string> Kingdoms::settle_roles(const std::string& id) {
  for (const auto& row : settle_rows())
    if (id == row.id) {
      auto [r0, r1] = roles_of(row.kind);
      return {r0.id, r1.id};
    }
  return {};
}

// Builds all specs afresh on each call. Each row has its own generator, so adding or reordering
// rows leaves the other settlements unchanged. Within a row the draw order is fixed: three per
// piece, then the main land's two extents and turn, the hill side, and the road bend. A draw
// inserted earlier shifts all later ones.
std::vector<IslandSpec> Kingdoms::settlements() {
  std::vector<IslandSpec> out;
  for (const auto& row : settle_rows()) {
    const std::string id = row.id, kind = row.kind;
    const BiomeSpec& biome = row.biome();
    // Biomes are recognised by comparing contents, not by the table's pointer. In the choices
    // below winter is tested before desert, and anything else gets red homes.
    const bool desert = biome == DESERT(), bones = biome == BONES(), winter = biome == WINTER();
    const std::string c = winter ? "blue" : desert ? "yellow" : "red";
    const std::string big = winter ? "building_lumbermill_blue"
                            : desert ? "building_well_blue"
                            : bones  ? "building_destroyed"
                                     : "building_grain";
    const double f = double(row.m);
    Json pieces = base_layout(kind, c, big);

    Rng rng(uint64_t(row.seed * 7 + 3));
    // Dividing by 2^32 maps a 32-bit unsigned draw to 0 up to but not including 1, so the result
    // starts at a and stays below b.
    auto uniform = [&](double a, double b) { return a + (b - a) * (double(rng.randi()) / 4294967296.0); };
    auto building = [](const Json& pc) { return pc[0].get<std::string>().rfind("building_", 0) == 0; };
    // Buildings shift by up to 1 on each axis and turn by up to 8 degrees; everything else shifts
    // by up to 2 and turns by up to 24. The three statements draw in the order x, z, yaw, and
    // swapping them would alter the towns.
    for (auto& pc : pieces) {
      double j = building(pc) ? 1.0 : 2.0;
      pc[1] = jas_num(pc[1]) + uniform(-j, j);
      pc[2] = jas_num(pc[2]) + uniform(-j, j);
      pc[3] = jas_num(pc[3]) + uniform(-8.0, 8.0) * (building(pc) ? 1.0 : 3.0);
    }
    // Runs after the jitter, which can bring props together, and before mirroring, which keeps
    // distances as they are.
    _apart(pieces);
    double hx = uniform(15, 19), hz = uniform(12.5, 15), turn = uniform(-6, 6);
    double u = uniform(0, 1);
    // For about 40 percent of seeds the hills swap sides independently of the town; ruins keep
    // theirs. u is drawn for ruins too, so the bend that follows uses the same draw for each kind.
    // With f = -1 and hs = -1, hf is 1: a mirrored town with its hills on the side written.
    double hs = (u < 0.4 && kind != "ruins") ? -1.0 : 1.0;
    double hf = f * hs;
    double rx = uniform(-4, 4);
    // Bends x with distance from the town: no shift up to z 12, the full rx from z 40. With rx =
    // 4, road(3, 30) gives 3 + 4 * 18/28, about 5.57. The limits 12 and 40 are the z values of the
    // ramp's two ends below, so change them together.
    auto road = [&](double x, double z) { return x + rx * std::clamp((z - 12.0) / 28.0, 0.0, 1.0); };
    // These two come after _apart(), so they are neither jittered nor pushed and use no draws.
    pieces.push_back(p("pallet", road(3, 30), 30, 90));
    pieces.push_back(p("barrel", road(-3, 28), 28, 0));
    for (auto& pc : pieces) {
      pc[1] = jas_num(pc[1]) * f;
      // Reflecting x reverses the sense of rotation, so yaw changes sign: a house at x 10 facing
      // -90 becomes one at x -10 facing 90.
      if (row.m < 0) pc[3] = -jas_num(pc[3]);
    }
    for (auto lm : landmarks_of(id)) {
      // The gate follows the town's own side, while other landmarks follow the hills through hf.
      bool gate = lm[0].get<std::string>() == "wall_straight_gate";
      lm[1] = jas_num(lm[1]) * (gate ? f : hf);
      pieces.push_back(lm);
    }

    // Variation for people comes from remainders of the seed rather than the generator, so
    // changing it cannot disturb the layout. Seed 5113 gives s5 = 3, s7 = 3, s3 = 1 and s4 = 1, so
    // that giver's voice is 0.8 + 0.3 = 1.1.
    const int s5 = int(row.seed % 5), s7 = int(row.seed % 7), s3 = int(row.seed % 3), s4 = int(row.seed % 4);
    auto [r0, r1] = roles_of(kind);
    const Json& folk = jget(SETTLE_FOLK(), id);
    // A missing or short list yields an empty idle array, so "idle" does not depend on complete
    // folk data.
    auto folk_pair = [&](size_t r) { return folk.is_array() && r < folk.size() ? folk[r] : Json::array(); };
    const Json& giver_idle = jget(SETTLE_GIVER_IDLE(), id);
    Json npcs = Json::array();
    npcs.push_back({{"id", row.giver}, {"x", 3 * f}, {"z", 11}, {"face", 0}, {"size", 1.0},
                    {"voice", 0.8 + 0.1 * s5}, {"fur", Json::array({0.45 + 0.05 * s7, 0.4, 0.3})},
                    {"idle", giver_idle.is_array() ? giver_idle : Json::array()}});
    npcs.push_back({{"id", r0.id}, {"x", r0.x * f}, {"z", r0.z}, {"face", 90 * f}, {"size", 1.1 + 0.03 * s3},
                    {"voice", 0.55 + 0.05 * s4}, {"fur", hsv(0.06 + 0.02 * s5, 0.3 + 0.05 * s3, 0.35 + 0.05 * s4)},
                    {"idle", folk_pair(0)}});
    // The ranges keep the two roles distinct: this one has size 0.85 to 0.93 and voice 1.15 to
    // 1.35, against 1.1 to 1.16 and 0.55 to 0.7 for the first.
    npcs.push_back({{"id", r1.id}, {"x", r1.x * f}, {"z", r1.z}, {"face", 0}, {"size", 0.85 + 0.04 * s3},
                    {"voice", 1.15 + 0.05 * s5}, {"fur", hsv(0.08 + 0.015 * s7, 0.45 + 0.05 * s3, 0.5 + 0.06 * s4)},
                    {"idle", folk_pair(1)}});

    IslandSpec s;
    s["id"] = id;
    s["title"] = row.title;
    s["pos"] = Json::array({row.x, 0.0, row.z});
    s["seed"] = row.seed;
    s["radius"] = 50.0;
    s["low"] = 2.8;
    s["rough"] = (desert || bones) ? 0.9 : 0.6;
    s["palms"] = desert ? 10 : (winter || bones) ? 0 : 6;
    s["coast"] = Json::array({0.12, 0.08, 0.05});
    // Parked here for now: the shape's wilds replace this object further down, after the camps
    // have been copied across.
    s["wilds"] = Json{{"camps", camps_of(id)}};
    // The drawn main land comes first, then the two hills, which use hf, then three small pieces
    // at (-22 * f, 2), (22 * f, -2) and (0, -18). Chests below start at those same three points,
    // so move each pair together.
    s["lands"] = Json::array({Json::array({0.0, 0.0, hx, hz, turn, 5.5, 1.3, 6, true, 0}),
                              Json::array({-22 * hf, -20, 9, 8, 15 * hs, 10, 1.3, 6, false, 8}),
                              Json::array({21 * hf, -18, 8, 9, -10 * hs, 8, 1.2, 5, false, 5}),
                              Json::array({-22 * f, 2, 3.5, 3.5, 0, 5.5, 1.3, 1.5, true, 0}),
                              Json::array({22 * f, -2, 3.5, 3.5, 0, 5.5, 1.3, 1.5, true, 0}),
                              Json::array({0, -18, 3.5, 3.5, 0, 5.5, 1.3, 1.5, true, 0})});
    s["ramps"] = Json::array({Json::array({rx, 40, 1.7, 0, 12, 5.5, 6})});
    s["docks"] = Json::array({Json::array({rx, 36, 0, 18})});
    s["pieces"] = pieces;
    s["tents"] = kind == "camp" ? "aframe" : "";
    // The first three follow the bend through road() without f, just as the ramp and dock use rx
    // without f. The next three mirror with the town, and the last three are fixed.
    s["lanterns"] = Json::array({Json::array({road(-3, 32), 32, 90}), Json::array({road(3, 24), 24, -90}),
                                 Json::array({road(-3, 16), 16, 90}), Json::array({5 * f, 11, -60}),
                                 Json::array({-12 * f, 10, 0}), Json::array({12 * f, 10, 180}),
                                 Json::array({-6, -10, 30}), Json::array({7, -11, -150}), Json::array({0, 4, 0})});
    s["chests"] = Json::array({Json::array({-22 * f, 2, -18 * f, 2}), Json::array({22 * f, -2, 18 * f, -2}),
                               Json::array({-13 * f, 9, -10 * f, 7}), Json::array({0, -18, 0, -14}),
                               Json::array({-30 * f, 8, -26 * f, 6})});
    // The zeros only satisfy scatter(): the keys are erased at once, so this entry carries no
    // centre or radius and is marked "wet" instead.
    Json wet = scatter(ROCKS(), 8, 0, 0, 0);
    wet.erase("x");
    wet.erase("z");
    wet.erase("r");
    wet["mult"] = Json::array({1.0, 2.2});
    wet["wet"] = true;
    Json sc = Json::array({rock_scatter(5, -22 * hf, -22, 11), rock_scatter(4, 21 * hf, -20, 10), wet});
    // Only temperate and winter towns get these trees. The first two groups use hf to stay behind
    // the hills when those swap sides.
    if (!desert && !bones) {
      sc.push_back(scatter(TREES(), 5, -22 * hf, -27, 10));
      sc.push_back(scatter(TREES(), 4, 21 * hf, -25, 9));
      sc.push_back(scatter(TREES(), 3, -31 * hf, 6, 7));
    }
    if (id == "hollow_grove") sc.push_back(scatter(TREES(), 14, 0, -26, 16));
    if (id == "oasis_well") s["palms"] = 18;
    // The "ribs" key exists only for this biome; readers of other specs will not find it.
    if (bones) {
      Json ribs = Json::array({Json::array({24 * f, 22, 60, 9, 4})});
      if (id == "grave_reef" || id == "marrow_isle") ribs.push_back(Json::array({-20 * f, 26, -25 * f, 11, 5}));
      s["ribs"] = ribs;
      sc.push_back(scatter({"tree_single_B"}, 3, -26 * f, 14, 8));
    }
    s["scatter"] = sc;
    s["npcs"] = npcs;
    // A deep copy: the spec's owner may change its quests without touching the table.
    const Json& quests = jget(SETTLE_QUESTS(), id);
    s["quests"] = quests.is_array() ? quests : Json::array();
    // An empty biome leaves the key out altogether, so its absence is a valid state.
    if (!biome.empty()) s["biome"] = biome;

    Json shape = settle_shape(id);
    // Shape entries are appended after the base entries and do not replace them: cliffwatch ends
    // with seven lands, six from the base and its ridge. Pieces added here have skipped jitter,
    // spreading and mirroring. A list that neither side supplies stays absent from the spec.
    for (const char* key : {"lobes", "inlets", "coves", "lands", "ramps", "paths", "pieces"}) {
      if (!shape.contains(key)) continue;
      if (!s.contains(key)) s[key] = Json::array();
      for (const auto& r : shape[key]) s[key].push_back(r);
    }
    Json w = shape.contains("wilds") ? shape["wilds"] : Json::object();
    // Must come before the assignment below, which overwrites the only other holder of the camps.
    w["camps"] = s["wilds"]["camps"];
    s["wilds"] = w;
    double wx = jnum(w, "x"), wz = jnum(w, "z");
    double wl = std::sqrt(wx * wx + wz * wz);
    // Unit direction from the town's centre to the wilds; a zero length would otherwise divide by
    // zero.
    double dx = wl > 0 ? wx / wl : 0, dz = wl > 0 ? wz / wl : 0;
    // The path starts 14 out from the centre and stops at 85 percent of the way. For ashen_ribs,
    // with wilds at (0, -114), the points are (0, -14), (0, -62.7) and (0, -96.9). When the shape
    // gave no paths, the null value becomes an array on the first push_back.
    s["paths"].push_back(Json::array({pts({{dx * 14, dz * 14}, {wx * 0.55, wz * 0.55}, {wx * 0.85, wz * 0.85}}), 3,
                                      biome == TEMPERATE() ? "dirt" : "path"}));
    // Added after the mirror pass, so x and yaw carry f themselves.
    s["pieces"].push_back(p("signpost", -3.6 * f, 14, 20 * f));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vt
