/*
 * Checks how recipes are loaded, matched, laid out and crafted, and how collections, flags, quests
 * and the player level open them. Most tests pass a small table through load, put items in the
 * bag's grid and look at what crafting takes and returns; others read the shipped recipe file or
 * write a damaged one into the test's data folder. The tables and the progress are static state
 * shared by Crafting, Collections and RecipeUnlocks, so a reset has to come before a changed file
 * is read. Hooks supply the player level and the minion switch, and a recording presenter catches
 * the unlock announcements.
 */
#include "game/rules/crafting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/core/log.h"

#include "game/rules/collections.h"
#include "game/rules/recipe_unlocks.h"
#include "game/rules/reward_presenter.h"
#include "item_test_env.h"

// Tables here list the leading fields of aggregates and leave the rest to the members' defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace vt;

namespace {

// Gives each test its own empty bag on top of the shared item environment, with helpers to load a
// table and lay out the grid.
class Craft : public test::ItemEnv {
 protected:
  Inventory bag;
  // Wraps both arguments in the outer object that load_json takes, so a test writes only the
  // recipe list and, if it needs them, the quests. The text must be valid JSON, as Json::parse
  // throws on anything else.
  void load(const char* recipes, const char* quests = "{}") {
    Crafting::load_json(Json::parse(std::string(R"({"recipes": )") + recipes + R"(, "quests": )" + quests + "}"));
  }
  // Empties the whole grid before filling the named cells, so nothing from an earlier step can
  // spoil a match. The bag's slots are left alone.
  void grid(std::initializer_list<std::pair<int, ItemStack>> cells) {
    for (auto& c : bag.grid) c.clear();
    for (auto& [i, s] : cells) bag.grid[i] = s;
  }
};

// Records the unlock announcements and ignores the other effects. It reports being in a scene and
// able to drop, so that neither answer holds an announcement back.
struct Presenter : RewardPresenter {
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> subtitles;
  Inventory* inventory() override { return nullptr; }
  bool in_scene() const override { return true; }
  bool can_drop() const override { return true; }
  void special_drop(const std::string&, const Vec3&, Inventory*) override {}
  void fly(const std::string&, int64_t, const Vec3&) override {}
  void unlock(const std::vector<std::string>& ids, const std::string& title, const std::string& sub) override {
    EXPECT_EQ(title, "RECIPE UNLOCKED");
    batches.push_back(ids);
    subtitles.push_back(sub);
  }
};

// The count applies to each cell of the pattern, so the four A cells at 2 wood each need 8 in all.
const char* SQUARE = R"([{"id": "sq", "out": "bone_sword", "shape": ["AA", "AA"], "key": {"A": "wood"}, "count": 2}])";

}  // namespace

TEST_F(Craft, ShapedPatternMatchesAnywhereButExactly) {
  load(SQUARE);
  const RecipeRow& r = Crafting::recipes().at(0);
  EXPECT_EQ(Crafting::shape_needs(r), (ItemCounts{{"wood", 8}}));
  // These are the cells where the top left of a 2 by 2 square fits in the 3 by 3 grid, numbered
  // row by row. The inner loop uses the same numbers as offsets: corner 4 fills cells 4, 5, 7 and
  // 8.
  for (int corner : {0, 1, 3, 4}) {
    std::vector<ItemStack> g(9);
    for (int d : {0, 1, 3, 4}) g[corner + d] = {"wood", 2};
    EXPECT_FALSE(Crafting::place(r, g).empty()) << corner;
    // A fifth item anywhere else breaks the match.
    for (int extra = 0; extra < 9; ++extra) {
      if (!g[extra].empty()) continue;
      auto g2 = g;
      g2[extra] = {"coal", 1};
      EXPECT_TRUE(Crafting::place(r, g2).empty()) << corner << " " << extra;
    }
  }
  std::vector<ItemStack> short_cell(9);
  for (int d : {0, 1, 3, 4}) short_cell[d] = {"wood", 2};
  // Each cell must meet the count by itself, so three cells of 2 and one of 1 fail.
  short_cell[4] = {"wood", 1};
  EXPECT_TRUE(Crafting::place(r, short_cell).empty());

  // A mirrored shape does not match.
  load(R"([{"id": "l", "out": "bone_sword", "shape": ["A.", "AA"], "key": {"A": "wood"}}])");
  // The pattern covers cells 0, 3 and 4. Its mirror image covers 1, 3 and 4, and moving that one
  // stack from cell 1 to cell 0 makes it match.
  std::vector<ItemStack> mirror(9);
  mirror[1] = mirror[3] = mirror[4] = {"wood", 1};
  EXPECT_TRUE(Crafting::place(Crafting::recipes()[0], mirror).empty());
  mirror[1].clear();
  mirror[0] = {"wood", 1};
  EXPECT_FALSE(Crafting::place(Crafting::recipes()[0], mirror).empty());
}

TEST_F(Craft, CraftingTakesWhatTheRecipeNeeds) {
  // The first recipe has a shape and takes 2 from its cell; the second has no shape and takes 3
  // wood from wherever it lies, giving 2 gloves.
  load(R"([{"id": "sq", "out": "bone_sword", "shape": ["A"], "key": {"A": "wood"}, "count": 2},
           {"id": "mix", "out": "rope_gloves", "n": 2, "needs": {"wood": 3}}])");
  grid({{4, {"wood", 5}}});
  ItemStack got = Crafting::craft_out(bag, "sq");
  EXPECT_EQ(got, (ItemStack{"bone_sword", 1}));
  // Only the count is taken, 5 less 2, and the rest of the stack stays in its cell.
  EXPECT_EQ(bag.grid[4].count, 3);
  EXPECT_EQ(Collections::times_crafted("sq"), 1);

  // The wood is split over two cells with a coal beside it. The single-cell shape fails on the
  // extra items, while the shapeless recipe adds up the wood and ignores the coal.
  grid({{0, {"wood", 2}}, {4, {"wood", 2}}, {7, {"coal", 1}}});
  auto m = Crafting::matches(bag);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]->id, "mix");
  EXPECT_EQ(Crafting::craft_out(bag, "mix"), (ItemStack{"rope_gloves", 2}));
  // The 3 wood are taken in cell order: both from cell 0, then one from cell 4.
  EXPECT_TRUE(bag.grid[0].empty());
  EXPECT_EQ(bag.grid[4].count, 1);
  EXPECT_EQ(bag.grid[7], (ItemStack{"coal", 1}));
  // One wood is left where 3 are needed, so the result is an empty stack.
  EXPECT_TRUE(Crafting::craft_out(bag, "mix").empty());
  EXPECT_TRUE(Crafting::craft_out(bag, "nope").empty());
}

TEST_F(Craft, OnceOnlyLockedStatusesAndPagerOrder) {
  // Recipes a to d need the same coal, so only the once mark and the lock can tell their statuses
  // apart. Recipe e needs iron, which the bag lacks.
  load(R"([{"id": "a", "out": "wood", "needs": {"coal": 1}, "once": true},
           {"id": "b", "out": "wood", "needs": {"coal": 1}},
           {"id": "c", "out": "wood", "needs": {"coal": 1}, "lock": {"flag": "x"}},
           {"id": "d", "out": "wood", "needs": {"coal": 1}},
           {"id": "e", "out": "wood", "needs": {"iron": 1}}])");
  bag.add("coal", 1);
  grid({{0, {"coal", 1}}});
  EXPECT_FALSE(Crafting::craft_out(bag, "a").empty());
  // Recipe e is not a once-only one, yet it reads as made below, because it was crafted before and
  // its iron is missing now.
  Collections::note_crafted("e");
  ItemCounts have{{"coal", 1}};
  std::vector<std::string> st;
  for (const auto& r : Crafting::recipes()) st.push_back(Crafting::status(r, have));
  EXPECT_EQ(st, (std::vector<std::string>{"made", "ready", "locked", "ready", "made"}));
  // A once-only recipe that has been made is refused even though the bag still holds a coal for
  // it. The same goes for crafting from a filled grid just below.
  EXPECT_FALSE(Crafting::autofill(bag, "a"));
  grid({{0, {"coal", 1}}});
  EXPECT_TRUE(Crafting::craft_out(bag, "a").empty());
  EXPECT_TRUE(Crafting::craft_out(bag, "c").empty());
  std::vector<const RecipeRow*> rows;
  // Stores pointers into the loaded table, so the table must not be loaded again while rows is in
  // use.
  for (const auto& r : Crafting::recipes()) rows.push_back(&r);
  std::vector<std::string> order;
  for (auto* r : Crafting::sort_for_pager(rows, have)) order.push_back(r->id);
  // Ready recipes come first, then locked, then made ones. Equal statuses keep their table order,
  // so b stays before d and a before e.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "c", "a", "e"}));
}

TEST_F(Craft, AutofillLaysThePatternWhereItsStringsPutIt) {
  // Here count is an object with a number for each letter. A gets 3 per cell, and B, which is not
  // listed, falls back to 1.
  load(R"([{"id": "col", "out": "bone_sword", "shape": [".A.", ".A.", ".B."], "key": {"A": "wood", "B": "coal"}, "count": {"A": 3}},
           {"id": "mix", "out": "rope_gloves", "needs": {"coal": 2, "wood": 1}}])");
  bag.add("wood", 10);
  bag.add("coal", 4);
  grid({{8, {"iron", 5}}});
  ASSERT_TRUE(Crafting::autofill(bag, "col"));
  EXPECT_EQ(bag.grid[1], (ItemStack{"wood", 3}));
  EXPECT_EQ(bag.grid[4], (ItemStack{"wood", 3}));
  EXPECT_EQ(bag.grid[7], (ItemStack{"coal", 1}));
  // The iron that lay in the grid goes back to the bag and is not lost, as the count of 5 below
  // shows.
  EXPECT_TRUE(bag.grid[8].empty());
  EXPECT_EQ(bag.count("iron"), 5);
  // The bag's count leaves out the grid: two cells of 3 took 6 of the 10 wood.
  EXPECT_EQ(bag.count("wood"), 4);
  ASSERT_TRUE(Crafting::autofill(bag, "mix"));
  // Without a shape, the ingredients are laid out from cell 0 on, one stack for each.
  EXPECT_EQ(bag.grid[0], (ItemStack{"coal", 2}));
  EXPECT_EQ(bag.grid[1], (ItemStack{"wood", 1}));
  // The pattern laid before was returned first: 4 plus 6 makes 10 again, and this recipe takes 1.
  EXPECT_EQ(bag.count("wood"), 9);
  EXPECT_FALSE(Crafting::autofill(bag, "nope"));
  for (auto& c : bag.grid) c.clear();
  // With the grid emptied and the coal taken out, the wood alone is not enough, so the pattern
  // cannot be laid.
  bag.take("coal", bag.count("coal"));
  EXPECT_FALSE(Crafting::autofill(bag, "col"));
}

TEST_F(Craft, BadRowsAreSkippedOneByOne) {
  std::vector<std::string> warnings;
  // The sink holds a reference to the local warnings list, so it has to be removed before the test
  // ends.
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l == LogLevel::Warn) warnings.push_back(m);
  });
  set_log_echo(false);
  // Two of the seven rows are whole. The other five each earn one warning: an unknown output, a
  // row that is not an object, a negative need, a missing id and a key letter that names an
  // unknown item.
  load(R"([{"id": "ok", "out": "wood", "needs": {"coal": 1}},
           {"id": "badout", "out": "nope", "needs": {"coal": 1}},
           "text",
           {"id": "badneed", "out": "wood", "needs": {"coal": -1}},
           {"out": "wood", "needs": {"coal": 1}},
           {"id": "badkey", "out": "wood", "shape": ["A"], "key": {"A": "nope"}},
           {"id": "ok2", "out": "coal", "shape": ["A"], "key": {"A": "wood"}}])");
  // The log is restored before the first ASSERT, which would leave the test at once and skip it.
  set_log_sink(nullptr);
  set_log_echo(true);
  ASSERT_EQ(Crafting::recipes().size(), 2u);
  EXPECT_EQ(Crafting::recipes()[1].id, "ok2");
  EXPECT_EQ(warnings.size(), 5u);
  // Loading something that is no object empties the table; the two good rows from before are not
  // kept.
  Crafting::load_json(Json("not an object"));
  EXPECT_TRUE(Crafting::recipes().empty());
}

// A damaged or wrongly shaped recipe file gives no recipes, and one line names it.
TEST_F(Craft, ADamagedRecipeFileSaysSoInOneLine) {
  // The first text is cut short and the second is a list at the top level, and both get the same
  // message. In the last two the object is fine but its recipes value is not a list.
  const struct {
    const char* text;
    const char* said;
  } cases[] = {
      {"{\"recipes\": [", "is not a JSON object"},
      {"[{\"id\": \"ok\"}]", "is not a JSON object"},
      {"{\"recipes\": 5}", "holds no list \"recipes\""},
      {"{\"recipes\": {\"ok\": {}}}", "holds no list \"recipes\""},
  };
  const std::string file = (root / "res" / "data" / "recipes.json").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // recipes are read.
    std::ofstream(file) << c.text;
    // Drops the loaded table, so that the next call to recipes() reads the file again.
    Crafting::reset();
    std::vector<std::string> warnings;
    set_log_sink([&](LogLevel l, const std::string& m) {
      // Counts everything above plain information, so an error line beside the warning would fail
      // the test as well.
      if (l != LogLevel::Info) warnings.push_back(m);
    });
    set_log_echo(false);
    EXPECT_TRUE(Crafting::recipes().empty());
    set_log_sink(nullptr);
    set_log_echo(true);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("data/recipes.json"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(c.said), std::string::npos) << warnings[0];
  }
}

TEST_F(Craft, MinionOutputsHiddenWhileSwitchedOff) {
  load(R"([{"id": "m", "out": "minion_crate", "needs": {"wood": 1}}, {"id": "h", "out": "wood", "needs": {"coal": 1}, "hidden": true}])");
  EXPECT_TRUE(Crafting::recipes().empty());
  // Looking up by id still finds rows that the list leaves out.
  EXPECT_NE(Crafting::find("m"), nullptr);
  EXPECT_NE(Crafting::find("h"), nullptr);
  // The hook is asked again on each listing, so the switch takes effect without loading the table
  // a second time.
  ItemHooks::minions_on = [] { return true; };
  ASSERT_EQ(Crafting::recipes().size(), 1u);
  // Only the minion row comes back; a row marked hidden stays out of the list whatever the switch
  // says.
  EXPECT_EQ(Crafting::recipes()[0].id, "m");
}

TEST_F(Craft, SideRollsLeaveTheCallersGenerator) {
  for (uint64_t s = 1; s < 50; ++s) {
    Rng a(s), b(s);
    EXPECT_EQ(Crafting::rare_armour(a, 30.0), Crafting::rare_armour(b, 30.0));
    // The roll depends on the generator's state but must not advance it. If it drew from the
    // caller's generator, the state would differ from that of a fresh one with the same seed, and
    // later rolls would shift.
    EXPECT_EQ(a.state(), Rng(s).state());
  }
  Rng big(7);
  // The chance is a percentage, and at 100 three pieces drop.
  EXPECT_EQ(Crafting::rare_armour(big, 100.0).size(), 3u);
  Rng g(3);
  for (int i = 0; i < 100; ++i) {
    // Both ends of the range, 2 and 6, are allowed.
    int64_t n = Crafting::bonewreck_drop(g);
    EXPECT_GE(n, 2);
    EXPECT_LE(n, 6);
  }
  EXPECT_EQ(Crafting::group(RecipeRow{.id = "x", .out = "iron_axe"}), "tools");
  // A kind given in the row wins over the group worked out from the output: the same axe is under
  // tools without one.
  EXPECT_EQ(Crafting::group(RecipeRow{.id = "x", .out = "iron_axe", .kind = "compact"}), "compact");
  EXPECT_EQ(Crafting::group(RecipeRow{.id = "x", .out = "bow"}), "weapons");
  EXPECT_EQ(Crafting::group(RecipeRow{.id = "x", .out = "gold_ingot"}), "other");
}

TEST_F(Craft, ShippedRecipesAllParseAndNameRealItems) {
  std::vector<std::string> warnings;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l != LogLevel::Info) warnings.push_back(m);
  });
  set_log_echo(false);
  // The sink is set before this call, because warnings about rows are given while the file is
  // being loaded.
  const auto& all = Crafting::all();
  set_log_sink(nullptr);
  set_log_echo(true);
  // The streamed part runs only when the check fails, which means the list is not empty, so
  // front() has an element to return.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_GT(all.size(), 100u);
  EXPECT_FALSE(RecipeUnlocks::quests().empty());
}

TEST_F(Craft, CollectionLevelsTiersAndRewards) {
  // Tiers count from 0 while levels count from 1: reaching tier 0, here 63 oranges, gives level 1,
  // and 62 still give level 0.
  EXPECT_EQ(Collections::tier("orange", 0), 63);
  EXPECT_EQ(Collections::tier("diamond", 0), 13);
  EXPECT_EQ(Collections::tier("kraken_ink", 9), 3500);
  EXPECT_EQ(Collections::tier("fish_sardine", 7), 17000);
  EXPECT_EQ(Collections::level_for(62, "orange"), 0);
  EXPECT_EQ(Collections::level_for(63, "orange"), 1);
  EXPECT_EQ(Collections::level_for(250, "wood"), 1);
  EXPECT_EQ(Collections::level_for(4999, "wood"), 1);
  Collections::counts["wood"] = 175000;
  EXPECT_EQ(Collections::level("wood"), 10);
  // At the top level there is no further goal, and 0 stands for that.
  EXPECT_EQ(Collections::next_goal("wood"), 0);
  // The result is the level reached, so 0 means that no level was gained.
  EXPECT_EQ(Collections::gain("emerald_blade", 5), 0);
  EXPECT_EQ(Collections::gain("wood", -5), 0);
  EXPECT_FALSE(Collections::tracked("gold"));

  // Two recipes share level 2 and become a single reward with their names joined. The third row
  // unpacks something and is left out of the rewards.
  load(R"([{"id": "a", "out": "iron_axe", "needs": {"wood": 1}, "lock": {"col": "wood", "lvl": 2}},
           {"id": "b", "out": "iron_sword", "needs": {"wood": 1}, "lock": {"col": "wood", "lvl": 2}},
           {"id": "u", "out": "wood", "needs": {"coal": 1}, "lock": {"col": "wood"}, "unpacks": true}])");
  auto rw = Collections::rewards("wood");
  ASSERT_EQ(rw.size(), 1u);
  EXPECT_EQ(rw[0].lvl, 2);
  EXPECT_EQ(rw[0].text, "Iron Felling Axe recipe, Iron Longsword recipe");
  // At level 10 the only reward, at level 2, has been passed, so the result is invalid. With the
  // count back at 0 it is the next one again.
  EXPECT_FALSE(Collections::next_reward("wood").valid());
  Collections::counts["wood"] = 0;
  EXPECT_EQ(Collections::next_reward("wood").lvl, 2);
}

TEST_F(Craft, LevelUpsAndGrantsAnnounceFreshRecipes) {
  // The rows cover each way to open a recipe. Recipe w3 has two ways, player level 5 or wood level
  // 3; f1 and f2 share a flag and an output; fu unpacks, so it opens without an announcement.
  load(R"([{"id": "w1", "out": "iron_axe", "needs": {"wood": 1}, "lock": {"col": "wood", "lvl": 1}},
           {"id": "w2", "out": "iron_sword", "needs": {"wood": 1}, "lock": {"col": "wood", "lvl": 2}},
           {"id": "w3", "out": "iron_bow", "needs": {"wood": 1}, "lock": {"plvl": 5, "col": "wood", "lvl": 3}},
           {"id": "f1", "out": "gilded_axe", "needs": {"wood": 1}, "lock": {"flag": "boss:serpent"}},
           {"id": "f2", "out": "gilded_axe", "needs": {"coal": 1}, "lock": {"flag": "boss:serpent"}},
           {"id": "fu", "out": "wood", "needs": {"coal": 9}, "lock": {"flag": "boss:serpent"}, "unpacks": 1},
           {"id": "q", "out": "gilded_bow", "needs": {"wood": 1}, "lock": {"quest": "timmy"}}])",
       R"({"timmy": {"done": 2}, "old_man": {"name": "The Old Man"}})");
  Presenter fx;
  RewardPresenter::main = &fx;
  int64_t level = 5;
  // The hook reads the local level by reference at each call.
  ItemHooks::player_level = [&] { return level; };
  // Watching has to start before the gains below, as it links level-ups and quest stages to the
  // announcements.
  RecipeUnlocks::watch();
  // No wood has been collected yet, so the player level alone opens this one.
  EXPECT_TRUE(Collections::recipe_unlocked(*Crafting::find("w3")));
  // 5,000 wood at once: one level-up call with level 2; the level-1 recipe is not announced.
  EXPECT_EQ(Collections::gain("wood", 5000), 2);
  ASSERT_EQ(fx.batches.size(), 1u);
  EXPECT_EQ(fx.batches[0], (std::vector<std::string>{"iron_sword"}));
  EXPECT_EQ(fx.subtitles[0], "Wood Collection Lv 2");
  // Reaching level 3 announces nothing for the recipe already open through the player level.
  Collections::gain("wood", 5000);
  EXPECT_EQ(fx.batches.size(), 1u);

  auto opened = RecipeUnlocks::grant("boss:serpent", "Sea Serpent");
  // The result lists recipe ids, while the announcement lists outputs without repeats: two recipes
  // opened, but gilded_axe is shown once.
  EXPECT_EQ(opened, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(fx.batches.back(), (std::vector<std::string>{"gilded_axe"}));
  // A flag that is already held opens nothing new, so a second grant returns an empty list.
  EXPECT_TRUE(RecipeUnlocks::grant("boss:serpent", "again").empty());
  EXPECT_TRUE(Collections::recipe_unlocked(*Crafting::find("fu")));

  QuestState::advance("timmy", 1);
  // The quest counts as done from stage 2 on, so stage 1 sets no flag.
  EXPECT_FALSE(Collections::has_flag("quest:timmy"));
  QuestState::advance("timmy", 2);
  EXPECT_TRUE(Collections::has_flag("quest:timmy"));
  EXPECT_EQ(fx.subtitles.back(), "Quest: Timmy");

  // A plain flag has no source text of its own, so the player sees only that the recipe is locked.
  EXPECT_EQ(RecipeUnlocks::sources(*Crafting::find("f1")), (std::vector<std::string>{"Locked"}));
  EXPECT_EQ(RecipeUnlocks::sources(*Crafting::find("w3")), (std::vector<std::string>{"Wood Collection Lv 3", "Player Lv 5"}));
  EXPECT_EQ(Collections::requirement(*Crafting::find("w3")), "Wood Collection Lv 3 or Player Lv 5");
  EXPECT_EQ(RecipeUnlocks::quest_name("old_man"), "The Old Man");
  // A quest without a name in the table gets one from its id, with spaces for underscores and a
  // capital on each word.
  EXPECT_EQ(RecipeUnlocks::quest_name("far_away_isle"), "Far Away Isle");
  // The presenter is a local object, so the static pointer to it must be cleared before the test
  // returns.
  RewardPresenter::main = nullptr;
}

TEST_F(Craft, CollectionsSaveKeepsOnlyValidEntries) {
  Collections::gain("wood", 300);
  Collections::grant("boss:serpent");
  Collections::note_crafted("r1");
  Json s = Collections::to_save();
  // Clearing everything first proves that the values checked next come from the saved object.
  Collections::reset();
  Collections::load_save(s);
  EXPECT_EQ(Collections::count("wood"), 300);
  EXPECT_TRUE(Collections::has_flag("boss:serpent"));
  EXPECT_EQ(Collections::times_crafted("r1"), 1);
  // Numbers written as text are dropped, not parsed. A negative count becomes 0 and 7.9 is cut to
  // 7. A flag of 1 counts as set, and a crafted entry of 0 is left out.
  Collections::load_save(Json::parse(R"({"counts": {"wood": "12", "coal": -3, "iron_ore": 7.9},
      "flags": {"a": true, "b": false, "c": 1}, "crafted": {"x": 0, "y": 2, "z": "3"}})"));
  EXPECT_EQ(Collections::counts, (ItemCounts{{"coal", 0}, {"iron_ore", 7}}));
  EXPECT_TRUE(Collections::has_flag("a"));
  EXPECT_FALSE(Collections::has_flag("b"));
  EXPECT_TRUE(Collections::has_flag("c"));
  EXPECT_EQ(Collections::crafted, (std::map<std::string, int64_t>{{"y", 2}}));
  // A value that is no object clears the progress already held.
  Collections::load_save(Json::array());
  EXPECT_TRUE(Collections::counts.empty());
}

TEST_F(Craft, GarbledRecipeFileGivesNoRecipes) {
  std::vector<std::string> warnings;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l != LogLevel::Info) warnings.push_back(m);
  });
  set_log_echo(false);
  write_res("data/recipes.json", "{\"recipes\": [{\"id\": ");
  Crafting::reset();
  EXPECT_TRUE(Crafting::recipes().empty());
  // The quests come from the same file. Three queries follow the reset and yet one warning is
  // expected, so a failed load must be remembered and not tried again on each call.
  EXPECT_TRUE(RecipeUnlocks::quests().empty());
  EXPECT_TRUE(Crafting::matches(bag).empty());
  set_log_sink(nullptr);
  set_log_echo(true);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("recipes.json"), std::string::npos);
}

// Every shipped recipe, once open, can be laid out from a bag holding exactly its ingredients,
// matches, and crafts: the ingredients are used up and the output comes back.
TEST_F(Craft, EveryShippedRecipeCraftsFromExactlyItsNeeds) {
  // The level and the counts are set high enough to open the locks that ask for them; flags and
  // quests are granted row by row in the loop.
  ItemHooks::player_level = [] { return int64_t(99); };
  for (const char* id : Collections::IDS) Collections::counts[id] = 10'000'000;
  size_t crafted = 0;
  for (const RecipeRow& r : Crafting::recipes()) {
    SCOPED_TRACE(r.id);
    // Open it by whatever its lock asks for.
    const Json& lock = r.lock;
    if (lock.is_object()) {
      if (lock.contains("flag") && lock["flag"].is_string()) Collections::grant(lock["flag"].get<std::string>());
      // A finished quest is kept as a flag with the prefix quest:, so granting that flag opens the
      // lock without playing the stages.
      if (lock.contains("quest") && lock["quest"].is_string()) Collections::grant("quest:" + lock["quest"].get<std::string>());
    }
    ASSERT_TRUE(Crafting::unlocked(r));
    Inventory b;
    // The result of add is how many items fitted, so a bag too small for a recipe fails here and
    // not later as a puzzling mismatch.
    for (const auto& [id, n] : r.needs) ASSERT_EQ(b.add(id, n), n) << "the bag cannot hold the needs of " << id;
    ASSERT_EQ(Crafting::status(r, Crafting::have_counts(b)), Crafting::spent(r) ? "made" : "ready");
    ASSERT_TRUE(Crafting::autofill(b, r.id));
    // The bag held exactly the needs, so anything left in a slot means the layout used too little.
    for (const auto& s : b.slots) EXPECT_TRUE(s.empty()) << "left in the bag: " << s.id;
    auto m = Crafting::matches(b);
    // Other recipes may match the same cells, so the test looks for this row among the matches and
    // does not ask for a single one. The addresses can be compared because both point into the
    // loaded table.
    EXPECT_NE(std::find(m.begin(), m.end(), &r), m.end());
    ItemStack out = Crafting::craft_out(b, r.id);
    EXPECT_EQ(out, (ItemStack{r.out, r.n}));
    for (const auto& c : b.grid) EXPECT_TRUE(c.empty()) << "left in the grid: " << c.id;
    ++crafted;
  }
  // An ASSERT inside the loop would end the test early; reaching this line with equal numbers
  // shows that no row was passed over.
  EXPECT_EQ(crafted, Crafting::recipes().size());
  EXPECT_GT(crafted, 100u);
}

// Levels and stages past any whole number the game counts in keep a lock shut rather than
// wrapping around and opening it.
TEST_F(Craft, OutOfRangeLockNumbersKeepTheLockShut) {
  // A level of 3e9 does not fit in 32 bits. Wrapped around it would be -1294967296, which level 10
  // would meet, and the lock would open.
  load(R"([{"id": "far", "out": "iron_axe", "needs": {"wood": 1}, "lock": {"col": "wood", "lvl": 3e9}},
           {"id": "low", "out": "iron_axe", "needs": {"wood": 1}, "lock": {"col": "wood", "lvl": -3e9}},
           {"id": "old", "out": "iron_axe", "needs": {"wood": 1}, "lock": {"plvl": 1e300}},
           {"id": "q", "out": "iron_axe", "needs": {"wood": 1}, "lock": {"quest": "grog"}}])",
       R"({"grog": {"done": 5e9}})");
  Collections::counts["wood"] = 175000;  // level 10
  ItemHooks::player_level = [] { return int64_t(99); };
  EXPECT_FALSE(Crafting::unlocked(*Crafting::find("far")));
  // A level far below zero is met by any count, so this lock is open.
  EXPECT_TRUE(Crafting::unlocked(*Crafting::find("low")));
  EXPECT_FALSE(Crafting::unlocked(*Crafting::find("old")));
  // The level is held at a ceiling of 1,000,000,000, and the text shows that ceiling, not the
  // number in the file.
  EXPECT_EQ(Collections::requirement(*Crafting::find("far")), "Wood Collection Lv 1000000000");
  QuestState::advance("grog", 1000000);
  // The stage was reached before watching began, so this call must weigh stages already held:
  // 1,000,000 is still short of 5e9 and sets no flag.
  RecipeUnlocks::watch();
  EXPECT_FALSE(Collections::has_flag("quest:grog"));
  EXPECT_FALSE(Crafting::unlocked(*Crafting::find("q")));
}

namespace {

// Collects a pointer to every value in the tree, each parent before its children. The document
// itself is therefore entry 0, which the caller relies on to leave it out.
void pointers_of(const Json& v, const Json::json_pointer& at, std::vector<Json::json_pointer>& out) {
  out.push_back(at);
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it) pointers_of(it.value(), at / it.key(), out);
  else if (v.is_array())
    for (size_t i = 0; i < v.size(); ++i) pointers_of(v[i], at / i, out);
}

}  // namespace

// The shipped recipe file mangled at random places still loads row by row, and every rule runs
// over what survived without harm.
TEST_F(Craft, MangledRecipeFilesLoadWhatIsWhole) {
  auto text = Paths::read_text(Paths::res(Crafting::PATH));
  ASSERT_TRUE(text);
  const Json shipped = json_parse(*text);
  // Replacements of many types: null, negative and huge numbers, unknown and real item names,
  // empty containers, a list of strings that could pass for a shape, and an object.
  const Json values[] = {Json(nullptr), Json(-1), Json(3e9), Json(-1e300), Json("x"), Json("wood"), Json::array(),
                         Json::object(), Json::array({"ab", "ba"}), Json{{"a", "iron"}}, Json(true)};
  // Spoiled rows each log a warning, so the echo is off for the forty rounds.
  set_log_echo(false);
  // The fixed seed makes the same damage in each run, so a failing round can be repeated by its
  // number.
  Rng rng(5);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Json bad = shipped;
    for (int c = 0; c < 6; ++c) {
      // The pointers are gathered again for each change, because the one before may have replaced
      // a whole branch and left old pointers leading nowhere.
      std::vector<Json::json_pointer> ptrs;
      pointers_of(bad, Json::json_pointer(), ptrs);
      // The range includes both ends, hence the size less 1, and it starts at 1 so that the whole
      // document is never replaced.
      bad[ptrs[static_cast<size_t>(rng.randi_range(1, static_cast<int64_t>(ptrs.size()) - 1))]] =
          values[rng.randi_range(0, static_cast<int64_t>(std::size(values)) - 1)];
    }
    // Crafting in the round before left counts behind, which would change statuses and spend
    // once-only recipes.
    Collections::reset();
    ASSERT_NO_THROW(Crafting::load_json(bad));
    // Six changes spoil at most six rows; a list that is no longer a list gives none.
    if (bad["recipes"].is_array())
      EXPECT_GE(Crafting::all().size() + 6, bad["recipes"].size());
    else
      EXPECT_TRUE(Crafting::all().empty());
    Inventory b;
    // A stock of common ingredients lets some recipes be laid out and crafted, so the calls below
    // go past their first refusal.
    for (const char* id : {"wood", "iron", "coal", "bone_fragment", "shark_tooth"}) b.add(id, 64);
    b.grid[4] = {"wood", 8};
    std::vector<const RecipeRow*> rows;
    // These pointers stay good for the round, as the table is loaded again only at the start of
    // the next one.
    for (const auto& r : Crafting::recipes()) rows.push_back(&r);
    ASSERT_NO_THROW(Crafting::sort_for_pager(rows, Crafting::have_counts(b)));
    ASSERT_NO_THROW(Crafting::matches(b));
    for (const auto* r : rows) {
      ASSERT_NO_THROW(Collections::requirement(*r));
      ASSERT_NO_THROW(Crafting::autofill(b, r->id));
      ASSERT_NO_THROW(Crafting::craft_out(b, r->id));
    }
    ASSERT_NO_THROW(Collections::rewards("wood"));
    ASSERT_NO_THROW(RecipeUnlocks::quest_name("tutorial"));
  }
  set_log_echo(true);
}
