// The kingdom islands' specs: all nineteen in their fixed order, transformed (spread, grown, shrunk,
// desert wilds, wilds defaults), new dictionaries on every call; the biomes and clusters; the
// settlement generator's people and road; and the transforms' edge cases on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/core/paths.h"
#include "game/rules/voyages.h"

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
