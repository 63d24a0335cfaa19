/*
 * Exercises the island quest chains, the quest book built on them and the check of saved records,
 * using a small made-up kingdom instead of the real one. The fixture feeds JSON to
 * KingdomSpecs::source, IslandQuests turns it into entries, and QuestBook presents those entries
 * as rows. Progress lives in the shared static QuestState, so the tests move a quest along by
 * accept, note and pay and read its stage back: 0 not taken, 1 counting, 2 ready to be paid, 3
 * paid.
 */
#include "game/rules/island_quests.h"

#include <limits>

#include "game/rules/inventory.h"
#include "game/rules/kingdom_specs.h"
#include "game/rules/quest_book.h"
#include "game/rules/tutorial_quests.h"
#include "progress_fixture.h"

using namespace vt;
using vt::testing::ProgressTest;

namespace {

class IslandQuestsTest : public ProgressTest {
 protected:
  // The source is swapped before the two reloads, so that both stores drop what they held and read
  // this kingdom. An entry's qid is the island id, an underscore and the quest id: "port" and
  // "grog" give "port_grog".
  void SetUp() override {
    ProgressTest::SetUp();
    KingdomSpecs::source = [] {
      return json_parse(R"([
        {"id": "port", "title": "Port Plantain", "pos": [0, 0, 500], "quests": [
          {"id": "grog", "giver": "barkeep", "kind": "craft", "what": "armour", "count": 3},
          {"id": "fishy", "giver": "harbourmaster", "kind": "fish", "count": 3, "gold": 10, "xp": 5,
           "items": {"iron": 100}},
          {"id": "slimy", "giver": "guard", "kind": "slay", "what": "goblin", "count": 3, "title": "Goblin Trouble"}]},
        {"id": "fort", "title": "Fort", "pos": [500, 0, 0], "quests": [
          {"id": "bow", "giver": "smith", "kind": "craft", "what": "timber_bow", "count": 2}]}
      ])");
    };
    IslandQuests::reload();
    QuestBook::reload();
  }
  // The source and both stores are put back before the base class tears down, because they are
  // static and would carry this kingdom into the next test.
  void TearDown() override {
    KingdomSpecs::source = nullptr;
    IslandQuests::reload();
    QuestBook::reload();
    ProgressTest::TearDown();
  }
};

}  // namespace

TEST_F(IslandQuestsTest, ChainsMatchingAndCounting) {
  ASSERT_EQ(IslandQuests::entries().size(), 4u);
  // Each quest points at the one before it on the same island. The first quest of another island
  // has no such lock, which is why fort_bow can be accepted below while port_grog is still open.
  EXPECT_EQ(IslandQuests::entry("port_fishy")["prev"], "port_grog");
  EXPECT_EQ(IslandQuests::current("port")["qid"], "port_grog");

  // A wanted name matches itself or a longer id that goes on with an underscore, so timber_bow
  // takes timber_bow_x but not timber_bowl. "armour" matches by category: a helmet counts, the
  // iron ingot does not. An empty want accepts the fish offered here.
  struct M {
    const char *kind, *want, *what;
    bool hit;
  } cases[] = {{"craft", "armour", "iron_helmet", true}, {"craft", "armour", "iron", false},
               {"craft", "timber_bow", "timber_bow", true}, {"craft", "timber_bow", "timber_bow_x", true},
               {"craft", "timber_bow", "timber_bowl", false}, {"mine", "iron", "iron_ore", true},
               {"slay", "skeleton", "skeleton_archer", true}, {"fish", "", "fish_snapper", true}};
  for (auto c : cases) EXPECT_EQ(IslandQuests::matches(c.kind, c.want, c.what), c.hit) << c.want << " " << c.what;

  IslandQuests::note("craft", "iron_helmet");  // not taken yet: not counted
  EXPECT_EQ(IslandQuests::count("port_grog"), 0);
  EXPECT_FALSE(IslandQuests::accept("port_fishy"));  // locked behind grog
  EXPECT_TRUE(IslandQuests::accept("port_grog"));
  EXPECT_TRUE(IslandQuests::accept("fort_bow"));
  int v = IslandQuests::version;
  IslandQuests::note("craft", "iron_helmet", 2);
  EXPECT_EQ(IslandQuests::count("port_grog"), 2);
  EXPECT_EQ(IslandQuests::count("fort_bow"), 0);
  // 2 + 5 would be 7, but the count stops at the quest's 3, and reaching it moves the stage to 2.
  IslandQuests::note("craft", "bone_chest", 5);
  EXPECT_EQ(IslandQuests::count("port_grog"), 3);
  EXPECT_EQ(QuestState::stage("port_grog"), 2);
  EXPECT_GT(IslandQuests::version, v);
  IslandQuests::note("craft", "bone_chest", 1);  // stage 2: no longer counted
  EXPECT_EQ(IslandQuests::count("port_grog"), 3);
  IslandQuests::note("craft", "iron_helmet", 0);
  IslandQuests::note("craft", "iron_helmet", -4);
  EXPECT_EQ(IslandQuests::count("port_grog"), 3);
}

// A reward that does not fit the bag is not lost: the quest stays payable until there is room.
TEST_F(IslandQuestsTest, PayOnlyWhenTheRewardFits) {
  Inventory bag;
  // Moves grog straight to its paid stage, which unlocks fishy without playing grog through.
  QuestState::advance("port_grog", 3);
  ASSERT_TRUE(IslandQuests::accept("port_fishy"));
  IslandQuests::note("fish", "fish_snapper", 3);
  ASSERT_EQ(QuestState::stage("port_fishy"), 2);

  // Without a bag nothing is paid out, not even the XP, and the quest stays at stage 2.
  EXPECT_FALSE(IslandQuests::pay("port_fishy", nullptr));
  EXPECT_EQ(QuestState::stage("port_fishy"), 2);
  EXPECT_EQ(PlayerXp::total, 0);

  // Wood stacks fill the bag except for its last slot, so the only place left for iron is the
  // part-filled stack set next.
  for (int i = 0; i < Inventory::SLOTS - 1; ++i) bag.slots[i] = ItemStack{"wood", 64};
  bag.slots[49] = ItemStack{"iron", 30};  // room for 34 iron, 100 needed
  // The slots were written directly, so the bag is recounted before pay looks at it.
  bag.recount();
  EXPECT_FALSE(IslandQuests::pay("port_fishy", &bag));
  EXPECT_EQ(QuestState::stage("port_fishy"), 2);
  EXPECT_EQ(bag.purse, 0);
  EXPECT_TRUE(warned_about("port_fishy"));

  // Two slots have to be emptied: one gives 34 + 64 = 98 places, still short of 100, while two
  // give 162. The bag then ends with 30 + 100 = 130 iron.
  bag.slots[0] = ItemStack();
  bag.slots[1] = ItemStack();
  bag.recount();
  EXPECT_TRUE(IslandQuests::pay("port_fishy", &bag));
  EXPECT_EQ(QuestState::stage("port_fishy"), 3);
  EXPECT_EQ(bag.count("iron"), 130);
  EXPECT_EQ(bag.purse, 10);
  EXPECT_EQ(PlayerXp::total, 5);
  EXPECT_FALSE(IslandQuests::pay("port_fishy", &bag));  // only once
  EXPECT_EQ(bag.purse, 10);
}

TEST_F(IslandQuestsTest, BookRowsTabsAndProgress) {
  // The rows are fetched once, yet tab_of and progress follow the quest as it moves on. They stand
  // in island order: three for port, then fort_bow.
  const Json& rows = QuestBook::all();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["title"], "Barkeep's Grog");
  // The grog row in the fixture names neither gold nor xp, so these are the defaults. Its title is
  // also made up, from the giver and the id, whereas the goblin row brings its own.
  EXPECT_EQ(rows[0]["reward"], "50 gold  20 xp");
  EXPECT_EQ(rows[0]["island"], "Port Plantain");
  EXPECT_EQ(rows[2]["title"], "Goblin Trouble");
  EXPECT_EQ(rows[2]["target"], "Goblins slain");
  EXPECT_EQ(rows[1]["target"], "fish caught");
  EXPECT_EQ(rows[0]["target"], "craft armour");
  EXPECT_EQ(IslandQuests::title_case("sea_serpent"), "Sea Serpent");

  EXPECT_EQ(QuestBook::tab_of(rows[0]), QuestBook::NEW);
  EXPECT_EQ(QuestBook::tab_of(rows[1]), QuestBook::LOCKED);
  QuestBook::accept("port_grog");
  EXPECT_EQ(QuestBook::tracked(), "port_grog");
  EXPECT_EQ(QuestBook::tab_of(rows[0]), QuestBook::TODO);
  QuestBook::track("fort_bow");
  QuestBook::accept("port_grog");  // already taken: only tracked again
  EXPECT_EQ(QuestBook::tracked(), "port_grog");
  IslandQuests::note("craft", "iron_helmet", 3);
  EXPECT_EQ(QuestBook::progress(rows[0]), "3/3 craft armour - back to Barkeep");
  Inventory bag;
  ASSERT_TRUE(IslandQuests::pay("port_grog", &bag));
  EXPECT_EQ(QuestBook::tab_of(rows[0]), QuestBook::DONE);
  // Paying grog is what turns the next quest in the chain from LOCKED to NEW.
  EXPECT_EQ(QuestBook::tab_of(rows[1]), QuestBook::NEW);
  QuestBook::accept("port_fishy");
  IslandQuests::note("fish", "fish_sardine", 2);
  EXPECT_EQ(QuestBook::progress(rows[1]), "2/3 fish caught");
}

// A saved count far outside its range (an edited save) counts on from within the quest's range.
TEST_F(IslandQuestsTest, OutOfRangeSavedCountsCountOnFromTheRange) {
  ASSERT_TRUE(IslandQuests::accept("fort_bow"));
  // The lowest int64 plus one, added to the highest int64, is exactly 0. A plain sum would
  // therefore leave the count at 0; bringing the saved value up to 0 first and capping the result
  // at the goal gives 2.
  QuestState::set_flag("fort_bow", "n", std::numeric_limits<int64_t>::min() + 1);
  IslandQuests::note("craft", "timber_bow", std::numeric_limits<int64_t>::max());
  EXPECT_EQ(IslandQuests::count("fort_bow"), 2);
  EXPECT_EQ(QuestState::stage("fort_bow"), 2);
  // From -50 a plain sum would give -49 after one helmet. The book shows 0/3 instead, and the
  // helmet brings the count to 1.
  QuestState::set_flag("port_grog", "n", -50);
  QuestState::advance("port_grog", 1);
  for (const auto& row : QuestBook::all())
    if (row["qid"] == "port_grog") { EXPECT_EQ(QuestBook::progress(row), "0/3 craft armour"); }
  IslandQuests::note("craft", "iron_helmet", 1);
  EXPECT_EQ(IslandQuests::count("port_grog"), 1);
  EXPECT_EQ(QuestState::stage("port_grog"), 1);
}

// Saved island quest records of the wrong shape are kept aside whole with one line each and their
// quests start fresh; one naming a quest no island has now is one line and stays unread (a closed
// voyage's quest finds it again); sound ones and other stores' stay.
TEST_F(IslandQuestsTest, DamagedSavedRecordsAreKeptAsideAndStartFresh) {
  std::vector<std::string> said;
  set_log_sink([&](LogLevel, const std::string& s) { said.push_back(s); });
  QuestState::load_json(json_parse(R"({
    "port_grog": {"stage": 7, "flags": {}},
    "port_fishy": {"stage": 1, "flags": {"n": "lots"}},
    "port_ghost": {"stage": 1, "flags": {"n": 2}},
    "fort_bow": {"stage": 1, "flags": {"n": 1}},
    "miner": {"stage": 2, "flags": {}}})"));
  const std::vector<std::string> aside = IslandQuests::check_saved();
  // The sink holds a reference to the local vector, so it is removed as soon as the call under
  // test is over.
  set_log_sink(nullptr);
  // Three different reasons, reported in sorted order: a count that is text, a quest that no
  // island has, and a stage of 7.
  EXPECT_EQ(aside, (std::vector<std::string>{"port_fishy", "port_ghost", "port_grog"}));
  EXPECT_EQ(said.size(), 3u);
  auto& recs = QuestState::records();
  for (const std::string qid : {"port_fishy", "port_grog"}) {
    EXPECT_EQ(recs.count(qid), 0u) << qid << " starts fresh";
    EXPECT_EQ(recs.count(IslandQuests::ASIDE + qid), 1u) << qid << " is kept";
  }
  EXPECT_EQ(recs["port_ghost"].stage, 1) << "left unread where it was";
  EXPECT_EQ(recs[std::string(IslandQuests::ASIDE) + "port_grog"].stage, 7);
  EXPECT_EQ(QuestState::stage("port_grog"), 0);
  EXPECT_TRUE(IslandQuests::accept("port_grog")) << "the fresh quest is taken again";
  EXPECT_EQ(QuestState::stage("fort_bow"), 1);
  EXPECT_EQ(IslandQuests::count("fort_bow"), 1);
  EXPECT_EQ(QuestState::stage("miner"), 2);
  // port_ghost is reported again because its record was not moved, while the two records set aside
  // no longer appear under their own ids.
  EXPECT_EQ(IslandQuests::check_saved(), std::vector<std::string>{"port_ghost"}) << "once aside, nothing more to do";
}

// A quest row of the wrong shape is left out of its island's chain with one line naming the
// island; the chain closes over it and no other island's quests change.
TEST_F(IslandQuestsTest, AQuestRowOfTheWrongShapeIsLeftOutWithOneLine) {
  KingdomSpecs::source = [] {
    return json_parse(R"([
      {"id": "port", "title": "Port", "pos": [0, 0, 500], "quests": [
        {"id": "a", "giver": "barkeep", "kind": "fish", "count": 1},
        [1, 2, 3],
        {"id": "b", "kind": "fish", "count": 1},
        {"giver": "barkeep", "kind": "fish"},
        {"id": "c", "giver": "guard", "kind": "chop", "count": 2}]},
      {"id": "fort", "title": "Fort", "pos": [500, 0, 0], "quests": [
        {"id": "bow", "giver": "smith", "kind": "craft", "what": "timber_bow", "count": 2}]}
    ])");
  };
  // The sink is installed only after the reload and still receives the three lines, so the rows
  // are checked when entries() is first read, not during reload().
  IslandQuests::reload();
  std::vector<std::string> said;
  set_log_sink([&](LogLevel, const std::string& s) { said.push_back(s); });
  std::vector<std::string> qids;
  for (const auto& e : IslandQuests::entries()) qids.push_back(e["qid"]);
  set_log_sink(nullptr);
  // Dropped are the array, the row without a giver and the row without an id. Row "c" names no
  // "what" and is still valid.
  EXPECT_EQ(qids, (std::vector<std::string>{"port_a", "port_c", "fort_bow"}));
  ASSERT_EQ(said.size(), 3u);
  for (const std::string& s : said) EXPECT_NE(s.find("port"), std::string::npos) << s;
  EXPECT_EQ(jstr(IslandQuests::entry("port_c"), "prev"), "port_a") << "the chain closes over the gap";
}
