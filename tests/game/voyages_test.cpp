/*
 * Checks which voyages are open, why the others wait, and the ship's sale. Most tests write a
 * small voyages.json into a temporary resource folder, reload the table and query the static
 * Voyages functions, with progress held in QuestState. Time comes from a replaceable clock that
 * the tests move by hand. The last test leaves the fixture aside and reads the shipped table
 * instead.
 */
#include "game/rules/voyages.h"

#include <cmath>
#include <set>

#include "game/rules/inventory.h"
#include "progress_fixture.h"

using namespace vt;
using vt::testing::ProgressTest;

namespace {

class VoyagesTest : public ProgressTest {
 protected:
  void SetUp() override {
    // Runs first, because it sets up dir, from which the resource folder is built.
    ProgressTest::SetUp();
    res = dir / "res";
    std::filesystem::create_directories(res / "data");
    ::setenv("VANTORRA_RES_DIR", res.c_str(), 1);
    Paths::reset();
    // Reads the member at each call, so adding to now moves time at once. It holds this fixture's
    // address and must be taken out in TearDown.
    Voyages::clock = [this] { return now; };
  }
  void TearDown() override {
    ::unsetenv("VANTORRA_RES_DIR");
    Paths::reset();
    Voyages::clock = nullptr;
    // Comes after the path is restored, so the test's table does not stay loaded.
    Voyages::reload();
    ProgressTest::TearDown();
  }
  void data(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // reload reads it.
    std::ofstream(res / "data" / "voyages.json") << text;
    Voyages::reload();
  }
  std::filesystem::path res;
  double now = 1.0e9;
};

}  // namespace

TEST_F(VoyagesTest, GatesFollowTheLine) {
  data(R"([{"id": "a", "name": "A", "cooldown": 600}, {"id": "b", "name": "B", "disabled": true},
           {"id": "c", "name": "C", "needs_ship": true}, {"id": "d", "name": "D"},
           {"id": "side", "name": "Side", "requires": ["a"], "needs_ship": true}])");
  // Five entries less the disabled one.
  EXPECT_EQ(Voyages::list().size(), 4u);
  EXPECT_EQ(Voyages::gate("zzz"), "Unknown voyage");
  EXPECT_EQ(Voyages::gate("b"), "Closed fer now");
  EXPECT_EQ(Voyages::gate("a"), "");
  // The line runs in table order: D waits for the first unfinished voyage before it. B is disabled
  // and does not hold it up.
  EXPECT_EQ(Voyages::gate("d"), "Finish A first");
  EXPECT_EQ(Voyages::gate("side"), "Finish A first");
  EXPECT_EQ(Voyages::next_goal(), "Voyage: A (captain's desk at the dock)");

  Voyages::mark_done("a");
  Voyages::start_cooldown("a");
  EXPECT_EQ(Voyages::gate("a"), "Ready in 10:00");
  now += 355;
  // 600 - 355 = 245 seconds, shown as 4:05.
  EXPECT_EQ(Voyages::gate("a"), "Ready in 4:05");
  now += 245;
  EXPECT_EQ(Voyages::gate("a"), "");
  // A cooldown end far in the future (an edited save, a clock set back) waits one cooldown at most.
  QuestState::set_flag(Voyages::Q, "cd_a", 1e300);
  EXPECT_EQ(Voyages::cooldown_left("a"), 600);
  QuestState::set_flag(Voyages::Q, "cd_a", 0.0);
  EXPECT_EQ(Voyages::gate("side"), "");  // opens without the ship, while C still waits
  EXPECT_EQ(Voyages::gate("c"), "Needs the pirate ship");
  EXPECT_EQ(Voyages::gate("d"), "Finish C first");
  EXPECT_EQ(Voyages::next_goal(), "Buy the pirate ship from the old man (1200 gold + 40 wood + 10 iron)");
  Voyages::mark_done("c");
  Voyages::mark_done("d");
  // The side voyage is still undone here; the next goal looks only at those without their own
  // requirements.
  EXPECT_EQ(Voyages::next_goal(), "Every voyage done!");
}

// The gate's fields say why a voyage waits, whatever its text reads: a voyage named like a gate
// text, or one whose requirement the table lacks, is still named by its id.
TEST_F(VoyagesTest, TheGateIsDecidedByItsFields) {
  data(R"([{"id": "a", "name": "Closed fer now", "cooldown": 60}, {"id": "b", "disabled": true},
           {"id": "c", "name": "Finish Line first"}, {"id": "d", "name": "D", "requires": ["ghost"]},
           {"id": "e", "name": "E", "needs_ship": true}])");
  using K = Voyages::Gate::Kind;
  struct Case {
    const char* id;
    K kind;
    // Id of the voyage that must be done first, empty for the other kinds. It is kept even if the
    // table lacks that id, as with ghost, and the text then shows the id for want of a name.
    const char* after;
    const char* text;
  } cases[] = {{"zzz", K::UNKNOWN, "", "Unknown voyage"}, {"b", K::CLOSED, "", "Closed fer now"},
               {"a", K::OPEN, "", ""},                    {"c", K::AFTER, "a", "Finish Closed fer now first"},
               {"d", K::AFTER, "ghost", "Finish ghost first"}, {"e", K::AFTER, "a", "Finish Closed fer now first"}};
  for (const Case& c : cases) {
    const Voyages::Gate g = Voyages::gate_of(c.id);
    EXPECT_EQ(g.kind, c.kind) << c.id;
    EXPECT_EQ(g.after, c.after) << c.id;
    EXPECT_EQ(g.text(), c.text) << c.id;
    EXPECT_EQ(Voyages::gate(c.id), c.text) << c.id;
  }
  Voyages::mark_done("a");
  Voyages::start_cooldown("a");
  const Voyages::Gate wait = Voyages::gate_of("a");
  EXPECT_EQ(wait.kind, K::COOLDOWN);
  // Seconds left, a number callers can use without parsing the text.
  EXPECT_EQ(wait.left, 60);
  EXPECT_EQ(Voyages::gate_of("c").kind, K::OPEN);
  Voyages::mark_done("c");
  // D is still undone but has its own requirement, so it is not part of the line and does not hold
  // E up.
  EXPECT_EQ(Voyages::gate_of("e").kind, K::NEEDS_SHIP);
  EXPECT_EQ(Voyages::gate("e"), "Needs the pirate ship");
}

// The chart's status comes from the gate record: names of several words, or names that read like
// another gate's text, come through whole.
TEST_F(VoyagesTest, TheChartStatusReadsTheGateRecordNotItsText) {
  data(R"([{"id": "crab", "name": "The Reef Crab", "cooldown": 600}, {"id": "deep", "name": "Finish Line first"},
           {"id": "after_crab", "name": "X", "requires": ["crab"]}, {"id": "after_deep", "name": "Y", "requires": ["deep"]},
           {"id": "shut", "name": "Z", "disabled": true}])");
  struct Case {
    const char* id;
    const char* status;
  } before[] = {{"crab", "READY"},
                {"after_crab", "AFTER THE REEF CRAB"},
                {"after_deep", "AFTER FINISH LINE FIRST"},
                {"shut", "CLOSED FER NOW"},
                {"nowhere", "UNKNOWN VOYAGE"}};
  for (const Case& c : before) EXPECT_EQ(Voyages::chart_status(c.id), c.status) << c.id;
  Voyages::mark_done("crab");
  Voyages::start_cooldown("crab");
  EXPECT_EQ(Voyages::chart_status("crab"), "BACK IN 10 MIN");
  // Leaves 61 seconds, which is one full minute and a started second one: 2 MIN.
  now += 600 - 61;
  EXPECT_EQ(Voyages::chart_status("crab"), "BACK IN 2 MIN") << "a started minute counts whole";
  now += 61;
  // A voyage done before reads differently from one that was not sailed yet, which shows READY.
  EXPECT_EQ(Voyages::chart_status("crab"), "SAIL AGAIN!");
}

TEST_F(VoyagesTest, ShipSale) {
  data("[]");
  Inventory bag;
  EXPECT_FALSE(Voyages::can_buy_ship(nullptr));
  // One gold short of the price of 1200; the refused sale must leave the purse as it was.
  bag.add("gold", 1199);
  bag.add("wood", 40);
  bag.add("iron", 10);
  EXPECT_FALSE(Voyages::buy_ship(&bag));
  EXPECT_EQ(bag.purse, 1199);
  bag.add("gold", 1);
  EXPECT_TRUE(Voyages::buy_ship(&bag));
  EXPECT_TRUE(Voyages::has_ship());
  EXPECT_EQ(bag.purse, 0);
  EXPECT_EQ(bag.count("wood"), 0);
  // The ship can be bought once, and the bag is empty by now as well.
  EXPECT_FALSE(Voyages::can_buy_ship(&bag));
}

TEST_F(VoyagesTest, BadFilesGiveNoVoyages) {
  // An empty file, an object where a list is expected, and a list cut off before its closing
  // bracket.
  for (const char* text : {"", "{\"id\": 1}", "[{\"name\": \"no id\"}"}) {
    data(text);
    EXPECT_TRUE(Voyages::all().empty()) << text;
    EXPECT_EQ(Voyages::gate("a"), "Unknown voyage");
    EXPECT_EQ(Voyages::next_goal(), "Every voyage done!");
  }
}

TEST(VoyagesData, ShippedFileReads) {
  // Drops any table loaded earlier in the process.
  Voyages::reload();
  // Ids the kingdom people and quests name, with the boss each fights.
  const std::pair<const char*, const char*> wanted[] = {{"reef_crab", "giant_crab"},   {"shark_strait", "great_shark"},
                                                        {"kraken_deep", "kraken"},     {"sea_serpent", "sea_serpent"},
                                                        {"tide_trench", "water_monke"}};
  for (const auto& [id, monster] : wanted) {
    Json v = Voyages::find(id);
    // Stops here on a missing id, since the checks below would only read an empty record.
    ASSERT_FALSE(v.empty()) << id;
    EXPECT_EQ(jstr(v, "monster"), monster) << id;
    EXPECT_FALSE(Voyages::closed(v)) << id;
  }
  std::set<std::string> ids;
  for (const auto& v : Voyages::all()) {
    // insert reports false in second when the id is already there.
    EXPECT_TRUE(ids.insert(jstr(v, "id")).second) << "repeated id " << jstr(v, "id");
    EXPECT_FALSE(jstr(v, "name").empty()) << jstr(v, "id");
    const Json& giver = jget(v, "giver");
    // Both island and npc must be filled in; one empty field is enough to fail.
    EXPECT_FALSE(jstr(giver, "island").empty() || jstr(giver, "npc").empty()) << jstr(v, "id");
    const Json& area = jget(v, "area");
    // An assert and not an expect, because the next check indexes both numbers.
    ASSERT_TRUE(area.is_array() && area.size() == 2) << jstr(v, "id");
    EXPECT_LT(std::hypot(area[0].get<double>(), area[1].get<double>()), 4000.0) << jstr(v, "id");
  }
  // Side voyages name only voyages of the file, and so open once those are done.
  for (const auto& v : Voyages::all())
    for (const auto& r : jget(v, "requires")) EXPECT_TRUE(ids.count(r.get<std::string>())) << jstr(v, "id");
  Voyages::reload();
}
