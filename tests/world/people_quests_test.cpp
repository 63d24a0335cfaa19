// The forty-nine kingdom quests and every spoken line, read from the islands' real specs: each
// quest's steps against the real item, recipe, ore, furnace, collection, enemy and voyage tables
// (no quest asks for what cannot be had), the lines' form, and the chains as the rules see them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/core/paths.h"
#include "enemies/enemy_table.h"
#include "game/progress/quest_state.h"
#include "game/rules/collections.h"
#include "game/rules/crafting.h"
#include "game/rules/island_quests.h"
#include "game/rules/item_table.h"
#include "game/rules/kingdom_specs.h"
#include "game/rules/stump.h"
#include "game/rules/voyages.h"
#include "world/islands/spec.h"
#include "world/mine/mine_cave.h"

namespace vt {
namespace {

// The words sit at the index of their own value, so `number_word(7)` reads entry 7, "seven". A new
// word can only go at the end, as the next number after twelve.
const std::vector<std::string> NUMBERS{"zero", "one",   "two",    "three",    "four",   "five",
                                       "six",  "seven", "eight",  "nine",     "ten",    "eleven",
                                       "twelve"};

// Zero to twelve come from the table, and forty and sixty are the two larger counts it knows.
// Anything else gives "?", which `has_word` can never match because it strips trailing
// punctuation. A quest with a count of 15 would therefore fail its line checks until "fifteen" is
// added here.
std::string number_word(int64_t n) {
  if (n == 40) return "forty";
  if (n == 60) return "sixty";
  return n >= 0 && n < int64_t(NUMBERS.size()) ? NUMBERS[size_t(n)] : "?";
}

std::string lower(std::string s) {
  // The cast keeps bytes above 127 from reaching `std::tolower` as negative numbers, which is
  // undefined behaviour.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares whole words without regard to case, after cutting trailing marks: "Six," matches "six",
// but "sixty" does not. Only the end of a word is trimmed, so an opening quote or a hyphenated
// "six-pack" stops a match. `word` itself must be in lower case.
bool has_word(const std::string& line, const std::string& word) {
  std::istringstream in(lower(line));
  std::string w;
  while (in >> w) {
    while (!w.empty() && !std::isalpha(static_cast<unsigned char>(w.back()))) w.pop_back();
    if (w == word) return true;
  }
  return false;
}

// Splits on whitespace alone, so "rum-soaked" is one word and a dash with spaces round it counts
// as one too.
int words(const std::string& line) {
  std::istringstream in(line);
  std::string w;
  int n = 0;
  while (in >> w) ++n;
  return n;
}

// One spoken line: five to seven words, at most 46 characters.
void expect_line(const Json& v, const std::string& what) {
  // A failed assertion leaves only this helper, before `get` could throw on a value that is no
  // string. The calling test carries on with its next line.
  ASSERT_TRUE(v.is_string()) << what;
  const std::string s = v.get<std::string>();
  EXPECT_GE(words(s), 5) << what << ": " << s;
  EXPECT_LE(words(s), 7) << what << ": " << s;
  // `size()` counts bytes, so a UTF-8 letter outside ASCII uses up more than one of the 46.
  EXPECT_LE(s.size(), 46u) << what << ": " << s;
}

void expect_pair(const Json& v, const std::string& what) {
  // The shape is settled before either element is read. `&&` stops at the first failure, and the
  // message prints the value that was found.
  ASSERT_TRUE(v.is_array() && v.size() == 2) << what << ": " << v;
  expect_line(v[0], what);
  expect_line(v[1], what);
}

// The kinds of foe the quests may name: the enemy table's, and those still to come with the land
// foes (the dragon of the peaks has no row yet).
bool known_foe(const std::string& kind) {
  for (const FoeKind& k : EnemyTable::KINDS())
    if (k.id == kind) return true;
  return kind == "dragon";
}

// Looks for a bench recipe that makes `what`, passing over rows of another kind and rows that
// unpack something. The word "armour" is no item id here but a category, so one recipe with any
// armour as its output is enough; other names must equal the output's id.
bool craftable(const std::string& what) {
  for (const RecipeRow& r : Crafting::all()) {
    if (r.kind != "craft" || r.unpacks) continue;
    if (what == "armour" ? ItemTable::category_of(r.out) == "armour" : r.out == what) return true;
  }
  return false;
}

TEST(KingdomQuests, EveryQuestAsksForWhatTheGameCanGive) {
  int total = 0;
  std::map<std::string, int> per_island;
  for (const IslandSpec& spec : Kingdoms::specs()) {
    const std::string island = jstr(spec, "id");
    // Both sets start empty for each island, so ids need to be unique only within one. Two islands
    // may both have a quest called "soup", because the island's id goes in front to tell them
    // apart.
    std::set<std::string> npcs, ids;
    for (const Json& n : spec["npcs"]) npcs.insert(jstr(n, "id"));
    for (const Json& q : spec["quests"]) {
      const std::string id = jstr(q, "id"), kind = jstr(q, "kind"), what = jstr(q, "what");
      const std::string at = island + "_" + id;
      ++total;
      ++per_island[island];
      EXPECT_TRUE(ids.insert(id).second) << at << ": the id is used twice on the island";
      EXPECT_TRUE(npcs.count(jstr(q, "giver"))) << at << ": the giver " << jstr(q, "giver") << " is no NPC of the island";
      for (const char* key : {"count", "gold", "xp"}) EXPECT_TRUE(jget(q, key).is_number_integer()) << at << " " << key;
      EXPECT_FALSE(jstr(q, "title").empty()) << at;
      const int64_t count = jint(q, "count", 0);
      EXPECT_GE(count, 1) << at;
      // What `what` means depends on the kind, so each kind has its own table to look in. Brew,
      // bullseye, fish and chop pass on the kind alone, with no check of `what`. A misspelt or new
      // kind falls through to the last branch and fails there.
      if (kind == "craft") EXPECT_TRUE(craftable(what)) << at << ": no bench recipe makes " << what;
      else if (kind == "mine") EXPECT_TRUE(std::any_of(MineCave::ORES().begin(), MineCave::ORES().end(), [&](const OreRow& o) { return what == o.item; })) << at << ": no cave gives " << what;
      else if (kind == "smelt") EXPECT_FALSE(Stump::smelted_from(what).empty()) << at << ": no furnace smelts " << what;
      else if (kind == "collect") EXPECT_TRUE(std::find(Collections::IDS.begin(), Collections::IDS.end(), what) != Collections::IDS.end()) << at << ": " << what << " is no collection";
      else if (kind == "slay") EXPECT_TRUE(known_foe(what)) << at << ": no foe kind " << what;
      else if (kind == "voyage") EXPECT_FALSE(Voyages::find(what).empty()) << at << ": no voyage " << what;
      else EXPECT_TRUE(kind == "brew" || kind == "bullseye" || kind == "fish" || kind == "chop") << at << ": kind " << kind;
      // For these kinds `what` must also be a real item. Armour is left out because it names a
      // category, and slay and voyage because they name foes and voyages.
      if ((kind == "craft" && what != "armour") || kind == "mine" || kind == "smelt" || kind == "collect")
        EXPECT_TRUE(ItemTable::has(what)) << at << ": no item " << what;
      // The item list is optional: a quest without one skips this block. One that is present must
      // map item ids to amounts above zero.
      if (const Json& items = jget(q, "items"); !items.is_null()) {
        ASSERT_TRUE(items.is_object()) << at;
        for (auto it = items.begin(); it != items.end(); ++it) {
          EXPECT_TRUE(ItemTable::has(it.key())) << at << ": no item " << it.key();
          EXPECT_GT(jas_int(it.value(), 0), 0) << at;
        }
      }
      // The lines: the trouble and the order, the reminder, the thanks; the count spelled out.
      ASSERT_TRUE(q["ask"].is_array() && q["ask"].size() == 2) << at;
      expect_line(q["ask"][0], at + " ask");
      expect_line(q["ask"][1], at + " ask");
      expect_line(q["wait"], at + " wait");
      expect_line(q["done"], at + " done");
      // The number must be heard in the second ask line, which gives the order, and again in the
      // reminder. With a count of 6, both need the word "six". A count of one is exempt, since
      // such a line reads naturally without its number.
      if (count > 1) {
        EXPECT_TRUE(has_word(q["ask"][1].get<std::string>(), number_word(count))) << at << ": " << q["ask"][1];
        EXPECT_TRUE(has_word(q["wait"].get<std::string>(), number_word(count))) << at << ": " << q["wait"];
      }
    }
    EXPECT_GE(per_island[island], 2) << island;
    EXPECT_LE(per_island[island], 3) << island;
  }
  // The rules' own entry list is held to the same 49 further down, so adding or removing a quest
  // means changing both numbers.
  EXPECT_EQ(total, 49);
}

TEST(KingdomQuests, EveryNpcSpeaksAnIdlePair) {
  int hand = 0, settled = 0;
  std::set<std::string> settlements;
  for (const IslandSpec& s : Kingdoms::settlements()) settlements.insert(jstr(s, "id"));
  for (const IslandSpec& spec : Kingdoms::specs()) {
    // Membership in the settlement list decides which of the two counters an NPC goes into.
    const bool generated = settlements.count(jstr(spec, "id")) > 0;
    for (const Json& n : spec["npcs"]) {
      expect_pair(jget(n, "idle"), jstr(spec, "id") + " " + jstr(n, "id"));
      ++(generated ? settled : hand);
    }
  }
  EXPECT_EQ(hand, 25);
  // The 36 are twelve settlements with three people each: the giver and the two role NPCs.
  EXPECT_EQ(settled, 36);
  // The settlement tables: a pair for each of the two role NPCs of every settlement.
  EXPECT_EQ(Kingdoms::SETTLE_FOLK().size(), 12u);
  // These tables are checked directly as well as through the specs, so a bad entry is reported
  // under its settlement's key.
  EXPECT_EQ(Kingdoms::SETTLE_QUESTS().size(), 12u);
  for (auto it = Kingdoms::SETTLE_FOLK().begin(); it != Kingdoms::SETTLE_FOLK().end(); ++it) {
    ASSERT_EQ(it.value().size(), 2u) << it.key();
    for (const Json& pair : it.value()) expect_pair(pair, it.key());
  }
}

TEST(KingdomQuests, TheSettlementsGiveTheirQuestsThroughTheirOwnPeople) {
  for (const IslandSpec& s : Kingdoms::settlements()) {
    const std::string id = jstr(s, "id");
    // A set drops repeats, so a size of three proves that the giver and the two roles are
    // different people. If a role had the giver's name, the size would be two.
    std::set<std::string> people{Kingdoms::settle_giver(id)};
    for (const std::string& r : Kingdoms::settle_roles(id)) people.insert(r);
    EXPECT_EQ(people.size(), 3u) << id;
    for (const Json& q : s["quests"]) EXPECT_TRUE(people.count(jstr(q, "giver"))) << id << " " << jstr(q, "id");
  }
}

// Lets a test swap the voyage table for an edited copy in a temporary resource folder. Quest
// state, paths, voyages and the quest source are shared by the whole process, so `TearDown` has to
// put each of them back for the tests that follow.
class KingdomChains : public ::testing::Test {
 protected:
  void SetUp() override {
    QuestState::reset();
    // The process id keeps test processes running at the same time out of each other's folder.
    res = std::filesystem::temp_directory_path() / ("vt_people_res_" + std::to_string(::getpid()));
    std::filesystem::create_directories(res / "data");
  }
  void TearDown() override {
    ::unsetenv("VANTORRA_RES_DIR");
    // The order matters: the variable is cleared and the paths reset before the voyages are read
    // again, or they would come from the temporary folder once more. Likewise the source is taken
    // away before the quests reload.
    Paths::reset();
    Voyages::reload();
    KingdomSpecs::source = nullptr;
    IslandQuests::reload();
    QuestState::reset();
    std::filesystem::remove_all(res);
  }
  // The real voyages, with some closed for now.
  void close(const std::set<std::string>& ids) {
    // Read before the resource folder is switched below, so the edit starts from the real table.
    Json all = json_parse(*Paths::read_text(Paths::res("data/voyages.json")));
    for (Json& v : all)
      if (ids.count(jstr(v, "id"))) v["disabled"] = true;
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before `reload` reads it.
    std::ofstream(res / "data" / "voyages.json") << json_text(all);
    ::setenv("VANTORRA_RES_DIR", res.c_str(), 1);
    Paths::reset();
    Voyages::reload();
  }
  // Gives the island's quest ids in the order of its spec, or an empty list for an unknown island.
  // It asks for the specs afresh on each call, which is how a test sees the effect of `close`.
  static std::vector<std::string> chain(const std::string& island) {
    std::vector<std::string> out;
    for (const IslandSpec& s : Kingdoms::specs())
      if (jstr(s, "id") == island)
        for (const Json& q : s["quests"]) out.push_back(jstr(q, "id"));
    return out;
  }
  std::filesystem::path res;
};

TEST_F(KingdomChains, AClosedVoyageLeavesItsQuestOutAndTheChainCloses) {
  using V = std::vector<std::string>;
  EXPECT_EQ(chain("dune_rest"), (V{"rims", "soup", "sea_route"}));
  // Three voyages are closed at once. Dune_rest then loses "sea_route" and keeps "rims" and "soup"
  // in order, while ashen_ribs still lists "serpent".
  close({"reef_crab", "shark_strait", "kraken_deep"});
  EXPECT_EQ(chain("dune_rest"), (V{"rims", "soup"}));
  EXPECT_EQ(chain("grave_reef"), (V{"reef_supper"}));
  EXPECT_EQ(chain("ashen_ribs"), (V{"rib_thieves", "watch_bow", "serpent"}));
}

TEST_F(KingdomChains, TheRulesReadTheIslandsOwnSpecs) {
  // The source has to be in place before the reload, which is when the quests are read through it.
  Kingdoms::install_source();
  IslandQuests::reload();
  EXPECT_EQ(jstr(IslandQuests::current("port_plantain"), "qid"), "port_plantain_grog");
  EXPECT_EQ(jstr(IslandQuests::current("willowmere"), "qid"), "willowmere_flour_money");
  EXPECT_EQ(IslandQuests::entries().size(), 49u);
  // "snug" counts the first crafted piece of armour, whatever its id.
  QuestState::advance("frostfang_firewood", 3);
  // Stage 3 means paid, so with the firewood there "snug" is next in the chain and can be
  // accepted. Accepting puts it at stage 1; the bow is no armour and leaves it there, and the
  // armour crafted below takes it to 2.
  ASSERT_TRUE(IslandQuests::accept("frostfang_snug"));
  IslandQuests::note("craft", "timber_bow");
  EXPECT_EQ(QuestState::stage("frostfang_snug"), 1);
  std::string armour;
  // Takes the first armour in the item table instead of a fixed id, so the test survives changes
  // to the items.
  for (const ItemRow& r : ItemTable::ITEMS())
    if (ItemTable::category_of(r.id) == "armour") {
      armour = std::string(r.id);
      break;
    }
  ASSERT_FALSE(armour.empty());
  IslandQuests::note("craft", armour);
  EXPECT_EQ(QuestState::stage("frostfang_snug"), 2);
  // Fort Coconut's quartermaster gives two in a row: after "armoury" is paid, "bars" is current.
  QuestState::advance("fort_coconut_armoury", 3);
  EXPECT_EQ(jstr(IslandQuests::current("fort_coconut"), "qid"), "fort_coconut_bars");
  EXPECT_EQ(jstr(IslandQuests::current("fort_coconut"), "giver"), "quartermaster");
}

}  // namespace
}  // namespace vt
