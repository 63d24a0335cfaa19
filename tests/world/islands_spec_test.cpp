// The kingdom islands' specs: all nineteen in their fixed order, transformed (spread, grown, shrunk,
// desert wilds, wilds defaults), new dictionaries on every call; the biomes and clusters; the
// settlement generator's people and road; and the transforms' edge cases on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/core/paths.h"
#include "game/rules/voyages.h"

#include "world/islands/pieces.h"
#include "world/islands/spec.h"
#include "world/kit/custom_kit.h"
#include "world/kit/hex_kit.h"

namespace vt {
namespace {

class IslandSpecs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HexKit::warm();
    CustomKit::material();
  }
};

const Json* npc(const IslandSpec& s, const std::string& id) {
  for (const auto& n : s["npcs"])
    if (jstr(n, "id") == id) return &n;
  return nullptr;
}

TEST_F(IslandSpecs, NineteenInTheFixedOrderEachCallNew) {
  auto a = Kingdoms::specs();
  ASSERT_EQ(a.size(), 19u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(jstr(a[i], "id"), Kingdoms::ids()[i]);
  auto b = Kingdoms::specs();
  EXPECT_EQ(a, b);
  a[0]["lands"][0][0] = 999.0;
  EXPECT_NE(a[0], b[0]);
  EXPECT_EQ(b, Kingdoms::specs());
  for (const auto& s : a) {
    SCOPED_TRACE(jstr(s, "id"));
    ASSERT_TRUE(s["wilds"].is_object());
    for (const char* k : {"sx", "sz", "low", "rough", "hills", "trees", "n_trees", "n_rocks"})
      EXPECT_TRUE(s["wilds"].contains(k)) << k;
    EXPECT_FALSE(jstr(s, "title").empty());
  }
}

// Workers may build the specs at once (each builds its own); they all get the same nineteen.
TEST_F(IslandSpecs, BuiltOnSeveralThreadsAlike) {
  auto one = Kingdoms::specs();
  std::vector<std::vector<IslandSpec>> got(4);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) ts.emplace_back([&got, t] { got[size_t(t)] = Kingdoms::specs(); });
  for (auto& t : ts) t.join();
  for (const auto& g : got) EXPECT_EQ(g, one);
}

TEST_F(IslandSpecs, GrowthShrinkAndSpreadAsAuthoredNumbersSay) {
  auto all = Kingdoms::specs();
  auto by = [&](const std::string& id) -> const IslandSpec& {
    for (const auto& s : all)
      if (jstr(s, "id") == id) return s;
    static IslandSpec none;
    return none;
  };
  struct Case {
    const char* id;
    double radius, ice, px, pz;
  } cases[] = {
      {"port_plantain", 66 * 1.42, -1, -700 * 1.6, -620 * 1.6},
      {"mill_meadow", 86.336, -1, 140 * 1.6, 780 * 1.6},
      {"fort_coconut", 94.572, -1, 820 * 1.6, 440 * 1.6},
      {"icebound", 65.32, 163.3, 330 * 1.6, -470 * 1.6},
      {"willowmere", 71.0, -1, -1080 * 1.6, -1180 * 1.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto& s = by(c.id);
    EXPECT_NEAR(jnum(s, "radius"), c.radius, 1e-9);
    if (c.ice > 0) {
      EXPECT_NEAR(jnum(s, "ice"), c.ice, 1e-9);
    }
    EXPECT_NEAR(jas_num(s["pos"][0]), c.px, 1e-9);
    EXPECT_NEAR(jas_num(s["pos"][2]), c.pz, 1e-9);
  }
  EXPECT_FALSE(by("port_plantain").contains("biome"));
  EXPECT_TRUE(jbool(by("port_plantain"), "cauldron"));
  for (const auto& s : all)
    if (jstr(s, "id") != "port_plantain") {
      EXPECT_FALSE(s.contains("cauldron")) << jstr(s, "id");
    }
  // Sunstone's steps share their centre (points inside half the radius stay put when grown).
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(jas_num(by("sunstone")["lands"][i][0]), 0.0);
    EXPECT_DOUBLE_EQ(jas_num(by("sunstone")["lands"][i][1]), -14.0);
  }
  EXPECT_EQ(by("bonewreck")["wilds"]["bridge"], false);
}

TEST_F(IslandSpecs, DesertWildsReplaceTheOtherDefaultsDoNot) {
  for (const auto& s : Kingdoms::specs()) {
    SCOPED_TRACE(jstr(s, "id"));
    const Json& w = s["wilds"];
    if (jget(s, "biome") == Kingdoms::DESERT()) {
      EXPECT_EQ(w["trees"], Json::array({"trees_B_small"}));
      EXPECT_EQ(jint(w, "n_trees"), 12);
      EXPECT_EQ(jint(w, "spires"), 8);
      EXPECT_TRUE(jbool(w, "ruin"));
    } else {
      EXPECT_FALSE(w.contains("spires"));
    }
  }
  auto all = Kingdoms::specs();
  EXPECT_EQ(jint(all[2]["wilds"], "n_trees"), 18);                                // fort_coconut's own
  EXPECT_EQ(all[6]["wilds"]["trees"], Json::array({"tree_single_B"}));            // bonewreck's own
  // A record built afresh with the desert's keys and values counts as the desert.
  Json fresh = json_parse(json_text(Kingdoms::DESERT()));
  EXPECT_EQ(fresh, Kingdoms::DESERT());
}

TEST_F(IslandSpecs, ClustersHoldEveryIslandOnce) {
  struct Case {
    const char* id;
    const char* cluster;
  } cases[] = {{"port_plantain", "temperate"}, {"ashen_ribs", "bones"}, {"snowcap", "winter"},
               {"oasis_well", "desert"},       {"", "temperate"},         {"atlantis", "temperate"}};
  for (const auto& c : cases) EXPECT_EQ(Kingdoms::cluster_of(c.id), c.cluster) << c.id;
  size_t n = 0;
  for (const auto& c : Kingdoms::CLUSTERS()) n += c.ids.size();
  EXPECT_EQ(n, 19u);
  for (const auto& id : Kingdoms::ids()) {
    int seen = 0;
    for (const auto& c : Kingdoms::CLUSTERS())
      for (const auto& i : c.ids) seen += i == id;
    EXPECT_EQ(seen, 1) << id;
  }
  // Each cluster's biome agrees with its islands' records.
  const std::map<std::string, const BiomeSpec*> rec{{"winter", &Kingdoms::WINTER()},
                                                    {"desert", &Kingdoms::DESERT()},
                                                    {"bones", &Kingdoms::BONES()}};
  for (const auto& s : Kingdoms::specs()) {
    auto it = rec.find(Kingdoms::cluster_of(jstr(s, "id")));
    if (it != rec.end()) {
      EXPECT_EQ(jget(s, "biome"), *it->second) << jstr(s, "id");
    }
  }
}

TEST_F(IslandSpecs, SettlementsPeopleAndMirror) {
  auto a = Kingdoms::settlements();
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(a, Kingdoms::settlements());
  const IslandSpec& w = a[0];  // willowmere, seed 5113
  const Json* miller = npc(w, "miller");
  ASSERT_TRUE(miller);
  EXPECT_NEAR(jnum(*miller, "voice"), 1.1, 1e-12);
  EXPECT_NEAR(jas_num((*miller)["fur"][0]), 0.6, 1e-12);
  const Json* gk = npc(w, "gatekeeper");
  ASSERT_TRUE(gk);
  EXPECT_EQ(jnum(*gk, "x"), -4.0);
  EXPECT_EQ(jnum(*gk, "z"), 2.0);
  EXPECT_EQ(jnum(*gk, "face"), 90.0);
  EXPECT_NEAR(jnum(*gk, "size"), 1.13, 1e-12);
  EXPECT_NEAR(jnum(*gk, "voice"), 0.6, 1e-12);
  const Json* nm = npc(w, "netmender");
  ASSERT_TRUE(nm);
  EXPECT_NEAR(jnum(*nm, "size"), 0.89, 1e-12);
  EXPECT_NEAR(jnum(*nm, "voice"), 1.3, 1e-12);
  const IslandSpec& c = a[1];  // cliffwatch, mirrored
  const Json* sentry = npc(c, "sentry");
  ASSERT_TRUE(sentry);
  EXPECT_EQ(jnum(*sentry, "x"), 5.0);
  EXPECT_EQ(jnum(*sentry, "face"), -90.0);
  const Json* dh = npc(c, "dockhand");
  ASSERT_TRUE(dh);
  EXPECT_EQ(jnum(*dh, "x"), 4.6);
  // The shape's watchtower stays unmirrored at the back.
  bool tower = false;
  for (const auto& pc : c["pieces"])
    if (pc[0] == "watchtower") tower = jas_num(pc[1]) == 8.0 && jas_num(pc[2]) == -76.0;
  EXPECT_TRUE(tower);
  // The road offset moves the ramp's dock end and the dock alike.
  for (const auto& s : a) EXPECT_EQ(s["ramps"][0][0], s["docks"][0][0]) << jstr(s, "id");
  // Hollow Grove asks for 26 town trees; desert and bones settlements ask for none.
  for (const auto& s : a) {
    int trees = 0;
    for (const auto& sc : s["scatter"])
      if (sc["pieces"] == Json::array({"tree_single_B", "tree_single_B", "trees_B_small"})) trees += jint(sc, "n");
    bool dry = jget(s, "biome") == Kingdoms::DESERT() || jget(s, "biome") == Kingdoms::BONES();
    if (jstr(s, "id") == "hollow_grove") {
      EXPECT_EQ(trees, 26);
    } else if (dry) {
      EXPECT_EQ(trees, 0) << jstr(s, "id");
    }
  }
}

// The generator's smaller rules: props on one spot are pushed exactly their need apart along +x,
// ruins never flip their hills, the road's pallet and barrel are mirrored with the rest, an id
// without a shape has none, and only the listed settlements get camps and landmarks.
TEST_F(IslandSpecs, SettlementsApartHillsShapesCampsAndLandmarks) {
  Json two = Json::array({Json::array({"barrel", 3.0, 4.0, 0.0}), Json::array({"barrel", 3.0, 4.0, 0.0}),
                          Json::array({"building_well_blue", 3.0, 4.0, 0.0})});
  Kingdoms::_apart(two);
  const AABB bb = IslandPieces::aabb("barrel");
  const double rad = std::sqrt(double(bb.size.x) * bb.size.x + double(bb.size.z) * bb.size.z) * IslandPieces::scale_of("barrel") * 0.42;
  EXPECT_NEAR(jas_num(two[1][1]), 3.0 + 2 * rad + 0.1, 1e-12);
  EXPECT_EQ(jas_num(two[1][2]), 4.0);
  EXPECT_EQ(jas_num(two[2][1]), 3.0) << "a building stays";

  auto a = Kingdoms::settlements();
  auto b = Kingdoms::settlements();
  a[0]["title"] = "changed";
  EXPECT_EQ(jstr(b[0], "title"), "Willowmere") << "each call's dictionaries are its own";
  for (const auto& s : b) {
    SCOPED_TRACE(jstr(s, "id"));
    const double f = jstr(s, "id") == "cliffwatch" || jnum(s["npcs"][0], "x") < 0 ? -1.0 : 1.0;
    // The first hill sits at -22 hf: for ruins hf is always f.
    if (jstr(s, "id") == "hollow_grove" || jstr(s, "id") == "glacier_gate" || jstr(s, "id") == "scorpion_ruins" ||
        jstr(s, "id") == "marrow_isle")
      EXPECT_DOUBLE_EQ(jas_num(s["lands"][1][0]), -22.0 * f);
    // The pallet of the road is mirrored with the layout: on the dock's side of the road.
    for (const auto& pc : s["pieces"])
      if (pc[0] == "pallet" && jas_num(pc[2]) == 30.0) EXPECT_GT(jas_num(pc[1]) * f, 0.0);
  }
  EXPECT_EQ(Kingdoms::settle_shape("nowhere"), Json::object());
  for (const auto& s : b) {
    const Json& camps = jget(s["wilds"], "camps");
    const std::string id = jstr(s, "id");
    if (id == "cliffwatch") EXPECT_EQ(camps, Json::array({Json::array({16, 10, 0, 4, 2})}));
    else if (id == "oasis_well") EXPECT_EQ(camps.size(), 1u);
    else EXPECT_TRUE(camps.is_null() || camps.empty()) << id;
    bool mill = false;
    for (const auto& pc : s["pieces"]) mill = mill || pc[0] == "building_windmill_blue";
    EXPECT_EQ(mill, id == "willowmere") << id;
  }
}

// Growth keeps points within half the radius and moves those beyond 1.05 times it out by g.
TEST_F(IslandSpecs, GrowAndShrinkOnAFixture) {
  IslandSpec s = {{"id", "t"},
                  {"radius", 40.0},
                  {"lands", Json::array({Json::array({5, 5, 4, 4, 0, 6, 1, 2}), Json::array({60, 0, 4, 4, 0, 6, 1, 2})})},
                  {"lobes", Json::array({Json::array({60, 0, 10, 20, 0, 3, 1.5, 0.5})})},
                  {"wilds", {{"x", 0}, {"z", -80}, {"r", 30}, {"camps", Json::array({Json::array({10, 4, 0, 3})})}}}};
  IslandSpec g = s;
  Kingdoms::grow(g, 2.0);
  EXPECT_DOUBLE_EQ(jnum(g, "radius"), 80.0);
  EXPECT_DOUBLE_EQ(jas_num(g["lands"][0][0]), 5.0);
  EXPECT_DOUBLE_EQ(jas_num(g["lands"][0][2]), 4.0);
  EXPECT_DOUBLE_EQ(jas_num(g["lands"][1][0]), 120.0);
  EXPECT_DOUBLE_EQ(jas_num(g["lands"][1][2]), 8.0);
  EXPECT_DOUBLE_EQ(jas_num(g["lobes"][0][5]), 4.0);
  EXPECT_DOUBLE_EQ(jas_num(g["lobes"][0][6]), 2.7);
  EXPECT_DOUBLE_EQ(jnum(g["wilds"], "z"), -160.0);
  EXPECT_DOUBLE_EQ(jnum(g["wilds"], "hills"), 7.0 * 1.6);
  EXPECT_DOUBLE_EQ(jas_num(g["wilds"]["camps"][0][0]), 20.0);
  IslandSpec k = s;
  Kingdoms::shrink(k, 0.5);
  EXPECT_DOUBLE_EQ(jnum(k, "radius"), 20.0);
  EXPECT_DOUBLE_EQ(jas_num(k["lands"][1][0]), 30.0);
  EXPECT_DOUBLE_EQ(jas_num(k["lands"][1][5]), 6.0);  // heights stay
  EXPECT_EQ(k["wilds"], s["wilds"]);                 // the wilds stay
}

// People and quests of a closed voyage are left out of every spec; one naming a voyage the table
// lacks stays.
TEST_F(IslandSpecs, ClosedVoyagesLeaveTheirPeopleOut) {
  namespace fs = std::filesystem;
  auto count = [](const IslandSpec& s) { return s["npcs"].size(); };
  auto open = Kingdoms::specs();
  EXPECT_EQ(count(open[0]), 5u);  // port_plantain with its serpent skipper
  EXPECT_EQ(count(open[2]), 4u);  // fort_coconut with its kraken skipper
  EXPECT_EQ(count(open[5]), 4u);  // sunstone with its trench skipper
  fs::path dir = fs::temp_directory_path() / ("vt_islands_voyages_" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  Json table = json_parse(*Paths::read_text(Paths::res("data/voyages.json")));
  Json& list = table.is_array() ? table : table["voyages"];
  for (auto& v : list)
    if (jstr(v, "id") == "sea_serpent" || jstr(v, "id") == "kraken_deep" || jstr(v, "id") == "tide_trench")
      v["disabled"] = true;
  std::ofstream(dir / "data" / "voyages.json") << json_text(table);
  ::setenv("VANTORRA_RES_DIR", dir.c_str(), 1);
  Paths::reset();
  Voyages::reload();
  auto closed = Kingdoms::specs();
  ::unsetenv("VANTORRA_RES_DIR");
  Paths::reset();
  Voyages::reload();
  fs::remove_all(dir);
  EXPECT_EQ(count(closed[0]), 4u);
  EXPECT_EQ(count(closed[2]), 3u);
  EXPECT_EQ(count(closed[5]), 3u);
  // A voyage the table lacks: the person stays.
  EXPECT_EQ(Voyages::gate("no_such_voyage"), "Unknown voyage");
}

// Rows follow a dock the fitter moved: a ramp starting near the old root starts 14 m inland of the
// new one (its far end stays), and pieces near it move with it; a dock moved by under 1 m moves
// nothing else.
TEST_F(IslandSpecs, RowsFollowAMovedDock) {
  auto plain = Kingdoms::specs();
  struct Case {
    double dz;
    bool follows;
  } cases[] = {{-10.0, true}, {0.6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dz);
    Kingdoms::fit_dock = [dz = c.dz](const IslandSpec& s, const Json& dock) {
      Json d = dock;
      if (jstr(s, "id") == "port_plantain") d[1] = jas_num(d[1]) + dz;
      return d;
    };
    Kingdoms::forget_docks();
    auto moved = Kingdoms::specs();
    Kingdoms::fit_dock = nullptr;
    Kingdoms::forget_docks();
    const Json& before = plain[0];
    const Json& after = moved[0];
    EXPECT_DOUBLE_EQ(jas_num(after["docks"][0][1]), jas_num(before["docks"][0][1]) + c.dz);
    const Json& r0 = before["ramps"][0];
    const Json& r1 = after["ramps"][0];
    // The harbour ramp starts at the dock's root and runs inland (its yaw 0: inland is -z).
    if (c.follows) {
      EXPECT_NEAR(jas_num(r1[1]), jas_num(r0[1]) + c.dz - Kingdoms::LANDING, 1e-9);
    } else {
      EXPECT_EQ(r1[1], r0[1]);
    }
    EXPECT_EQ(r1[3], r0[3]);  // the far end stays
    EXPECT_EQ(r1[4], r0[4]);
    EXPECT_EQ(after["lands"], before["lands"]);
    EXPECT_EQ(moved[1], plain[1]);  // other islands untouched
  }
  EXPECT_EQ(Kingdoms::specs(), plain);
}

TEST(IslandBuilders, CapeAndRidge) {
  Json c = Kingdoms::cape({0, 0}, {0, 40}, 10);
  EXPECT_EQ(c, Json::array({0.0, 20.0, 5.0, 22.5, 0.0, 3.0, 1.5, 0.5}));
  Json r = Kingdoms::ridge({0, 0}, {30, 0}, 8, 6);
  EXPECT_DOUBLE_EQ(jas_num(r[4]), 90.0);
  EXPECT_DOUBLE_EQ(jas_num(r[3]), 15.0);
  EXPECT_EQ(r[8], false);
  EXPECT_DOUBLE_EQ(jas_num(r[9]), 2.0);
  EXPECT_EQ(Kingdoms::node_name("port_plantain"), "PortPlantain");
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// The seven hand-laid islands as authored, against their tables' own figures where a slip would
// not show in play: a dropped or doubled row, a ramp's kind or pin, a wall's gates and tower, a
// fence left open or closed, a voyage id, and each person's idle pair in the lines' form.
TEST_F(IslandSpecs, HandLaidRowsAsTheirTablesCountAndMarkThem) {
  struct Case {
    const char* id;
    IslandSpec (*make)();
    // lands, lobes, ramps, coves, docks, paths, walls, fences, pieces, lanterns, chests, scatter
    std::array<size_t, 12> rows;
    size_t npcs;
  } cases[] = {
      {"port_plantain", Kingdoms::port_plantain, {10, 0, 4, 2, 1, 0, 1, 2, 43, 15, 5, 6}, 5},
      {"mill_meadow", Kingdoms::mill_meadow, {9, 3, 4, 1, 1, 5, 0, 4, 30, 10, 4, 6}, 3},
      {"fort_coconut", Kingdoms::fort_coconut, {11, 4, 3, 1, 1, 5, 1, 0, 35, 10, 5, 6}, 4},
      {"frostfang", Kingdoms::frostfang, {9, 3, 2, 0, 1, 3, 0, 1, 19, 10, 5, 6}, 3},
      {"icebound", Kingdoms::icebound, {11, 5, 1, 0, 1, 5, 0, 0, 18, 9, 4, 5}, 3},
      {"sunstone", Kingdoms::sunstone, {14, 6, 2, 1, 1, 3, 0, 2, 24, 11, 5, 5}, 4},
      {"bonewreck", Kingdoms::bonewreck, {8, 2, 1, 10, 1, 2, 0, 0, 17, 10, 5, 7}, 3},
  };
  const char* keys[] = {"lands", "lobes", "ramps", "coves", "docks", "paths", "walls", "fences", "pieces", "lanterns", "chests", "scatter"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const IslandSpec s = c.make();
    EXPECT_EQ(jstr(s, "id"), c.id);
    for (size_t k = 0; k < 12; ++k) {
      const Json& rows = jget(s, keys[k]);
      EXPECT_EQ(rows.is_array() ? rows.size() : 0u, c.rows[k]) << keys[k];
    }
    ASSERT_EQ(s["npcs"].size(), c.npcs);
    for (const Json& n : s["npcs"]) {
      SCOPED_TRACE(jstr(n, "id"));
      const Json& idle = jget(n, "idle");
      ASSERT_TRUE(idle.is_array());
      ASSERT_EQ(idle.size(), 2u) << "an idle pair";
      for (const Json& line : idle) {
        const std::string t = line.get<std::string>();
        const size_t words = size_t(std::count(t.begin(), t.end(), ' ')) + 1;
        EXPECT_GE(words, 5u) << t;
        EXPECT_LE(words, 7u) << t;
        EXPECT_LE(t.size(), 46u) << t;
      }
    }
  }
  // The voyage people, by their voyage ids.
  EXPECT_EQ(jstr(*npc(Kingdoms::port_plantain(), "serpent_skipper"), "voyage"), "sea_serpent");
  EXPECT_EQ(jstr(*npc(Kingdoms::fort_coconut(), "kraken_skipper"), "voyage"), "kraken_deep");
  EXPECT_EQ(jstr(*npc(Kingdoms::sunstone(), "trench_skipper"), "voyage"), "tide_trench");
  int voyagers = 0;
  for (IslandSpec (*make)() : {Kingdoms::port_plantain, Kingdoms::mill_meadow, Kingdoms::fort_coconut, Kingdoms::frostfang,
                               Kingdoms::icebound, Kingdoms::sunstone, Kingdoms::bonewreck}) {
    const IslandSpec s = make();
    for (const Json& n : s["npcs"]) voyagers += n.contains("voyage") ? 1 : 0;
  }
  EXPECT_EQ(voyagers, 3);
  // Ramps: the pinned walkway up Sunstone's steps, the sand and dirt ramps; a ramp without kind is a path.
  const IslandSpec sun = Kingdoms::sunstone();
  EXPECT_EQ(sun["ramps"][1], Json::parse(R"([0, 6, 6, 0, -11.5, 21, 4.5, "path", true])"));
  EXPECT_EQ(Kingdoms::port_plantain()["ramps"][2][7], "sand");
  EXPECT_EQ(Kingdoms::port_plantain()["ramps"][0].size(), 7u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(Kingdoms::mill_meadow()["ramps"][i][7], "dirt");
  // Walls: Port Plantain's gates toward the dock and the castle with the default tower; the fort's
  // one gate and its tower bases.
  const Json pw = Kingdoms::port_plantain()["walls"][0];
  EXPECT_EQ(pw["gates"], Json::parse("[0, 2]"));
  EXPECT_FALSE(pw.contains("tower"));
  const Json fw = Kingdoms::fort_coconut()["walls"][0];
  EXPECT_EQ(fw["gates"], Json::parse("[0]"));
  EXPECT_EQ(jstr(fw, "tower"), "building_tower_base_blue");
  // Fences: the open stone runs and the closed yards.
  auto open_stone = [](const IslandSpec& s) {
    int n = 0;
    for (const Json& f : s["fences"]) n += (jget(f, "closed") == false && jstr(f, "piece") == "fence_stone_straight") ? 1 : 0;
    return n;
  };
  EXPECT_EQ(open_stone(Kingdoms::mill_meadow()), 1);
  EXPECT_EQ(open_stone(Kingdoms::frostfang()), 1);
  EXPECT_EQ(open_stone(Kingdoms::sunstone()), 2);
  EXPECT_EQ(open_stone(Kingdoms::port_plantain()), 0);
  EXPECT_EQ(Kingdoms::frostfang()["fences"][0]["gates"], Json::parse("[1]"));
  EXPECT_FALSE(Kingdoms::sunstone()["fences"][0].contains("gates"));
  // The cauldron's house: Port Plantain's first blue home, on the hill at +x.
  const IslandSpec port = Kingdoms::port_plantain();
  const Json& pieces = port["pieces"];
  const Json* first = nullptr;
  for (const Json& p : pieces)
    if (!first && p[0] == "building_home_A_blue") first = &p;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, Json::parse(R"(["building_home_A_blue", 42, -14, -100])"));
}

// Each call builds its own: changing one (as the transforms and the builder do) leaves the next.
TEST_F(IslandSpecs, EachHandLaidCallIsNewAndEqual) {
  for (IslandSpec (*make)() : {Kingdoms::port_plantain, Kingdoms::mill_meadow, Kingdoms::fort_coconut, Kingdoms::frostfang,
                               Kingdoms::icebound, Kingdoms::sunstone, Kingdoms::bonewreck}) {
    IslandSpec a = make();
    const IslandSpec b = make();
    SCOPED_TRACE(jstr(a, "id"));
    EXPECT_EQ(a, b);
    Kingdoms::grow(a, 2.0);
    a["pieces"][0][1] = 999;
    EXPECT_NE(a, b);
    EXPECT_EQ(make(), b);
  }
}

// Every kit piece an island names (its pieces, scatter, fences, wall towers, wild trees) is a piece of
// a kit: the hex kit or the custom kit.
TEST_F(IslandSpecs, EveryNamedKitPieceIsInAKit) {
  for (const IslandSpec& s : Kingdoms::specs()) {
    SCOPED_TRACE(jstr(s, "id"));
    std::vector<std::string> names;
    for (const Json& p : jget(s, "pieces"))
      if (p.is_array() && !p.empty() && p[0].is_string()) names.push_back(p[0].get<std::string>());
    for (const Json& sc : jget(s, "scatter"))
      for (const Json& p : jget(sc, "pieces")) names.push_back(p.get<std::string>());
    for (const char* k : {"fences", "walls"})
      for (const Json& f : jget(s, k))
        for (const char* field : {"piece", "tower"})
          if (!jstr(f, field).empty()) names.push_back(jstr(f, field));
    for (const Json& t : jget(jget(s, "wilds"), "trees")) names.push_back(t.get<std::string>());
    EXPECT_FALSE(names.empty());
    for (const std::string& n : names) EXPECT_TRUE(HexKit::has(n) || CustomKit::has(n)) << n;
  }
}

}  // namespace
}  // namespace vt
