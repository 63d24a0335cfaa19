/*
 * Pins the item table to expected data written out by hand: the ids in order, the bonus numbers,
 * and the rows a player sees for an item. The first tests compare the whole table with IDS and
 * BONUS_EXPECT, and the later ones check what is derived from it: lookups, base types, the best
 * item of a category, composed details and summed player stats. There is no fixture here.
 * ItemHooks is shared static state, so the one test that installs hooks clears them at both ends.
 */
#include "game/rules/item_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "game/rules/gear_stats.h"
#include "game/rules/item_hooks.h"

using namespace vt;

namespace {

// Every id in table order: guards the transcription of the table.
const char* const IDS[] = {
    "sword", "steel_sword", "bow", "old_mans_longbow", "axe", "orange",
    "green", "banana", "fish_sardine", "fish_snapper", "fish_golden", "gold",
    "raft", "wood", "iron", "gold_ingot", "empty_jar", "firefly_jar",
    "coconut", "bone_fragment", "ruby_scale_1", "ruby1_helmet", "ruby1_chest", "ruby1_gloves",
    "ruby_scale_2", "ruby2_helmet", "ruby2_chest", "ruby2_gloves", "ruby_scale_3", "ruby3_helmet",
    "ruby3_chest", "ruby3_gloves", "emerald_scale_1", "emerald1_helmet", "emerald1_chest", "emerald1_gloves",
    "emerald_scale_2", "emerald2_helmet", "emerald2_chest", "emerald2_gloves", "emerald_scale_3", "emerald3_helmet",
    "emerald3_chest", "emerald3_gloves", "onyx_scale_1", "onyx1_helmet", "onyx1_chest", "onyx1_gloves",
    "onyx_scale_2", "onyx2_helmet", "onyx2_chest", "onyx2_gloves", "onyx_scale_3", "onyx3_helmet",
    "onyx3_chest", "onyx3_gloves", "compacted_bone", "goblin_sword_broken", "enchanted_broken_sword", "serpent_scale",
    "bone_helmet", "bone_chest", "bone_belt", "cbone_helmet", "cbone_chest", "cbone_belt",
    "serpent_helmet", "serpent_chest", "serpent_belt", "bone_sword", "bone_bow", "cbone_sword",
    "cbone_pickaxe", "cbone_axe", "serpent_bow", "serpent_sword", "crab_claw", "shark_tooth",
    "kraken_ink", "water_gem", "lunge_sword", "triple_bow", "krakens_eye", "sea_scroll",
    "helm_fragment", "plate_fragment", "greave_fragment", "skeleton_bow", "lucky_doubloon", "golden_banana",
    "black_pearl", "cursed_skull", "captains_compass", "potion_giant", "potion_small", "bottle_empty",
    "potion_speed", "potion_lowgrav", "hand_stilts", "rope_gloves", "serpent_gloves", "whip",
    "raft_supercharger", "raft_turbo", "spiked_whip", "slime_ball", "iron_ore", "charcoal",
    "coal", "gold_ore", "diamond", "amethyst", "enchanted_wood", "enchanted_wood_block",
    "enchanted_iron", "enchanted_iron_block", "enchanted_coal", "enchanted_coal_block", "enchanted_gold_ore", "enchanted_gold_ore_block",
    "enchanted_banana", "enchanted_banana_block", "enchanted_coconut", "enchanted_coconut_block", "enchanted_slime_ball", "enchanted_slime_ball_block",
    "compacted_bone_block", "enchanted_broken_sword_block", "enchanted_shark_tooth", "enchanted_shark_tooth_block", "enchanted_kraken_ink", "enchanted_kraken_ink_block",
    "enchanted_crab_claw", "enchanted_crab_claw_block", "enchanted_serpent_scale", "enchanted_serpent_scale_block", "enchanted_firefly_jar", "enchanted_firefly_jar_block",
    "timber_sword", "iron_sword", "gilded_sword", "leviathan_fang", "ruby_blade", "emerald_blade",
    "sapphire_cutlass", "amethyst_fang", "sunstone_blade", "timber_bow", "iron_bow", "gilded_bow",
    "timber_axe", "iron_axe", "bone_axe", "gilded_axe", "serpent_axe", "timber_pickaxe",
    "iron_pickaxe", "bone_pickaxe", "gilded_pickaxe", "serpent_pickaxe", "diamond_pickaxe", "excavator",
    "bark_helmet", "bark_chest", "bark_belt", "bark_gloves", "iron_helmet", "iron_chest",
    "iron_belt", "iron_gloves", "gilded_helmet", "gilded_chest", "gilded_belt", "gilded_gloves",
    "bone_gloves", "cbone_gloves", "peel_charm", "shell_ward", "gloop_charm", "ember_ring",
    "fang_necklace", "glowbug_locket", "inkheart_amulet", "tidecaller_relic", "tidecaller_conch", "coal_briquette",
    "ember_fuel", "minion_crate", "minion_vault", "slime_extract", "bone_meal", "banana_syrup",
    "firefly_dust", "ink_reagent", "scale_powder",
};

// Every bonus row with its numbers.
const std::vector<std::pair<std::string, std::map<std::string, double>>> BONUS_EXPECT = {
    {"sword", {{"damage", 9}}},
    {"steel_sword", {{"damage", 12}}},
    {"bow", {{"damage", 6}, {"range", 39}}},
    {"old_mans_longbow", {{"damage", 8}, {"range", 50}}},
    {"axe", {{"damage", 2.0}, {"chop", 1.0}, {"smash", 1.5}}},
    {"ruby1_helmet", {{"defence", 4}}},
    {"ruby1_chest", {{"defence", 8}}},
    {"ruby1_gloves", {{"defence", 3}}},
    {"ruby2_helmet", {{"defence", 8}}},
    {"ruby2_chest", {{"defence", 16}}},
    {"ruby2_gloves", {{"defence", 6}}},
    {"ruby3_helmet", {{"defence", 12}}},
    {"ruby3_chest", {{"defence", 24}}},
    {"ruby3_gloves", {{"defence", 9}}},
    {"emerald1_helmet", {{"defence", 4}}},
    {"emerald1_chest", {{"defence", 8}}},
    {"emerald1_gloves", {{"defence", 3}}},
    {"emerald2_helmet", {{"defence", 8}}},
    {"emerald2_chest", {{"defence", 16}}},
    {"emerald2_gloves", {{"defence", 6}}},
    {"emerald3_helmet", {{"defence", 12}}},
    {"emerald3_chest", {{"defence", 24}}},
    {"emerald3_gloves", {{"defence", 9}}},
    {"onyx1_helmet", {{"defence", 4}}},
    {"onyx1_chest", {{"defence", 8}}},
    {"onyx1_gloves", {{"defence", 3}}},
    {"onyx2_helmet", {{"defence", 8}}},
    {"onyx2_chest", {{"defence", 16}}},
    {"onyx2_gloves", {{"defence", 6}}},
    {"onyx3_helmet", {{"defence", 12}}},
    {"onyx3_chest", {{"defence", 24}}},
    {"onyx3_gloves", {{"defence", 9}}},
    {"bone_helmet", {{"defence", 2}}},
    {"bone_chest", {{"defence", 4}}},
    {"bone_belt", {{"defence", 3}}},
    {"cbone_helmet", {{"defence", 5}}},
    {"cbone_chest", {{"defence", 9}}},
    {"cbone_belt", {{"defence", 7}}},
    {"serpent_helmet", {{"defence", 10}}},
    {"serpent_chest", {{"defence", 18}}},
    {"serpent_belt", {{"defence", 14}}},
    {"bone_sword", {{"damage", 11}}},
    {"bone_bow", {{"damage", 8}, {"range", 42}}},
    {"cbone_sword", {{"damage", 22}}},
    {"cbone_pickaxe", {{"damage", 4.0}, {"mine", 3.0}, {"ore", 1.0}}},
    {"cbone_axe", {{"damage", 5.0}, {"chop", 3.0}, {"smash", 2.6}, {"fortune", 2.0}}},
    {"serpent_bow", {{"damage", 22}, {"range", 60}}},
    {"serpent_sword", {{"damage", 28}}},
    {"krakens_eye", {{"damage", 20}, {"range", 60}}},
    {"rope_gloves", {{"speed", 0.1}}},
    {"serpent_gloves", {{"defence", 4}, {"speed", 0.25}}},
    {"timber_sword", {{"damage", 10}}},
    {"iron_sword", {{"damage", 14}}},
    {"gilded_sword", {{"damage", 18}}},
    {"leviathan_fang", {{"damage", 38}}},
    {"ruby_blade", {{"damage", 24}}},
    {"emerald_blade", {{"damage", 28}}},
    {"sapphire_cutlass", {{"damage", 32}}},
    {"amethyst_fang", {{"damage", 36}}},
    {"sunstone_blade", {{"damage", 40}}},
    {"timber_bow", {{"damage", 7}, {"range", 41}}},
    {"iron_bow", {{"damage", 10}, {"range", 47}}},
    {"gilded_bow", {{"damage", 14}, {"range", 54}}},
    {"timber_axe", {{"damage", 2.0}, {"chop", 1.0}, {"smash", 1.6}, {"fortune", 1.0}}},
    {"iron_axe", {{"damage", 3.0}, {"chop", 2.0}, {"smash", 2.0}, {"fortune", 1.0}}},
    {"bone_axe", {{"damage", 4.0}, {"chop", 2.0}, {"smash", 2.0}}},
    {"gilded_axe", {{"damage", 4.0}, {"chop", 2.0}, {"smash", 2.4}, {"fortune", 3.0}}},
    {"serpent_axe", {{"damage", 8.0}, {"chop", 5.0}, {"smash", 3.2}, {"fortune", 4.0}}},
    {"timber_pickaxe", {{"damage", 1.0}, {"mine", 1.0}}},
    {"iron_pickaxe", {{"damage", 3.0}, {"mine", 2.0}}},
    {"bone_pickaxe", {{"damage", 3.0}, {"mine", 2.0}}},
    {"gilded_pickaxe", {{"damage", 4.0}, {"mine", 3.0}, {"ore", 2.0}}},
    {"serpent_pickaxe", {{"damage", 7.0}, {"mine", 4.0}, {"ore", 3.0}}},
    {"diamond_pickaxe", {{"damage", 8.0}, {"mine", 5.0}, {"ore", 3.0}}},
    {"excavator", {{"damage", 9.0}, {"mine", 7.0}, {"ore", 4.0}}},
    {"bark_helmet", {{"defence", 1}}},
    {"bark_chest", {{"defence", 2}}},
    {"bark_belt", {{"defence", 2}}},
    {"bark_gloves", {{"defence", 1}}},
    {"iron_helmet", {{"defence", 3}}},
    {"iron_chest", {{"defence", 6}}},
    {"iron_belt", {{"defence", 5}}},
    {"iron_gloves", {{"defence", 2}}},
    {"gilded_helmet", {{"defence", 4}}},
    {"gilded_chest", {{"defence", 8}}},
    {"gilded_belt", {{"defence", 6}}},
    {"gilded_gloves", {{"defence", 3}}},
    {"bone_gloves", {{"defence", 1}}},
    {"cbone_gloves", {{"defence", 3}}},
    {"peel_charm", {{"speed", 0.05}}},
    {"shell_ward", {{"defence", 4.0}}},
    {"gloop_charm", {{"speed", 0.08}}},
    {"ember_ring", {{"damage_pct", 0.1}}},
    {"fang_necklace", {{"damage_pct", 0.15}}},
    {"glowbug_locket", {{"fortune", 1.0}, {"ore", 1.0}}},
    {"inkheart_amulet", {{"defence", 10.0}}},
    {"tidecaller_relic", {{"speed", 0.1}, {"damage_pct", 0.1}, {"defence", 5.0}}},
    {"tidecaller_conch", {{"speed", 0.08}, {"defence", 8.0}}},
    {"coal_briquette", {{"minion_speed", 0.2}}},
    {"ember_fuel", {{"minion_speed", 0.45}}},
    {"minion_crate", {{"minion_storage", 32.0}}},
    {"minion_vault", {{"minion_storage", 96.0}}},
};

// Gives nested braces a definite element type, so that {"Damage", "+6"} is read as one StatRow
// inside the case tables. rows({}) yields an empty vector, the expectation for items without stat
// rows.
std::vector<StatRow> rows(std::initializer_list<StatRow> r) { return r; }

}  // namespace

TEST(ItemTable, EveryIdInTableOrderAndCategoryCounts) {
  // Both sizes are asserted, not just expected, because the loop below indexes the table and IDS
  // up to 194 and would run past the end of a shorter one.
  ASSERT_EQ(ItemTable::ITEMS().size(), 195u);
  ASSERT_EQ(std::size(IDS), 195u);
  std::map<std::string, int> per_cat;
  for (size_t i = 0; i < 195; ++i) {
    const ItemRow& r = ItemTable::ITEMS()[i];
    // The message counts from 1 while position() counts from 0, so a failure at "position 21"
    // concerns index 20. Inserting or moving a row shifts every later index, and IDS has to change
    // with it.
    EXPECT_EQ(r.id, IDS[i]) << "position " << i + 1;
    EXPECT_EQ(ItemTable::position(IDS[i]), static_cast<int>(i));
    EXPECT_FALSE(r.name.empty()) << r.id;
    per_cat[r.category]++;
    // The slot of an armour row must agree with the end of its id, as in iron_helmet with slot
    // "helmet". A row of another category must leave its slot empty.
    if (r.category == "armour") {
      EXPECT_TRUE(r.id.ends_with("_" + r.slot)) << r.id;
    } else {
      EXPECT_TRUE(r.slot.empty()) << r.id;
    }
    // Materials carry no score, so best() can choose between them only by table order; the coal
    // and wood case further down relies on this.
    if (r.category == "material") { EXPECT_EQ(r.score, 0.0) << r.id; }
    EXPECT_FALSE(ItemTable::raw_details(r.id).desc.empty()) << r.id;
  }
  // The counts add up to 195, one category per row. Whole maps are compared, so a misspelt
  // category fails as an extra key even if the other counts still match. Armour is 27 dragon
  // pieces, 9 of bone, compacted bone and serpent, 12 of bark, iron and gilded, and 4 further
  // gloves: 52. A new item needs its category raised here.
  const std::map<std::string, int> want = {
      {"weapon", 15}, {"ranged", 10}, {"tool", 17},  {"boat", 1},      {"food", 3},     {"potion", 5}, {"fish", 3},
      {"armour", 52}, {"accessory", 9}, {"gear", 6}, {"treasure", 5}, {"material", 68}, {"money", 1}};
  EXPECT_EQ(per_cat, want);
  int rare = 0, special = 0;
  for (const auto& r : ItemTable::ITEMS()) {
    // Counts the rows that state a rarity of their own; an empty field adds nothing.
    rare += r.rarity.empty() ? 0 : 1;
    special += r.special ? 1 : 0;
    if (r.special) { EXPECT_EQ(r.category, "treasure"); }
  }
  EXPECT_EQ(rare, 11);
  // Each special row was found to be a treasure, and there are 5 treasures, so 5 specials means
  // that every treasure is special.
  EXPECT_EQ(special, 5);
}

TEST(ItemTable, BonusRowsAreExactlyTheTable) {
  // With equal sizes and each expected id checked below, a bonus row added to the table but not to
  // BONUS_EXPECT shows up here.
  ASSERT_EQ(ItemTable::BONUS().size(), BONUS_EXPECT.size());
  EXPECT_EQ(BONUS_EXPECT.size(), 102u);
  for (const auto& [id, want] : BONUS_EXPECT) {
    const ItemBonus& b = ItemTable::bonus(id);
    // The number of stats is compared as well as their values, because the inner loop visits only
    // the expected keys and would pass over an extra stat.
    EXPECT_EQ(b.values.size(), want.size()) << id;
    for (const auto& [k, v] : want) EXPECT_DOUBLE_EQ(b.get(k), v) << id << " " << k;
  }
  // Armour has to give something when worn. Speed is enough: rope_gloves has no defence at all.
  for (const auto& r : ItemTable::ITEMS())
    if (r.category == "armour") { EXPECT_FALSE(ItemTable::bonus(r.id).empty()) << r.id; }
}

TEST(ItemTable, DragonRowsFollowTheScheme) {
  const char* types[] = {"ruby", "emerald", "onyx"};
  const char* caps[] = {"Ruby", "Emerald", "Onyx"};
  const char* roman[] = {"I", "II", "III"};
  for (int t = 0; t < 3; ++t)
    for (int l = 1; l <= 3; ++l) {
      // Each colour takes 12 rows and each level 4, in the order scale, helmet, chest, gloves,
      // starting after the 20 rows at the head of the table. Emerald level 2 gives 20 + 12 + 4 =
      // 36, the index of emerald_scale_2; the last block, onyx level 3, starts at 52 and ends at
      // 55. A row inserted before the dragon items moves the 20.
      int base = 20 + 12 * t + 4 * (l - 1);  // 0-based
      // This local name hides the rows() helper for the rest of the loop body.
      const auto& rows = ItemTable::ITEMS();
      std::string T = types[t], L = std::to_string(l);
      EXPECT_EQ(rows[base].id, T + "_scale_" + L);
      EXPECT_EQ(rows[base].name, std::string(caps[t]) + " Dragon Scale " + roman[l - 1]);
      EXPECT_EQ(rows[base + 1].id, T + L + "_helmet");
      // Scores grow in step with the level: 2 per level for a helmet, 4 for a chest and 1.5 for
      // gloves. That is half the defence listed in BONUS_EXPECT, so emerald2_chest scores 8 with
      // 16 defence.
      EXPECT_DOUBLE_EQ(rows[base + 1].score, 2.0 * l);
      EXPECT_EQ(rows[base + 2].name, std::string(caps[t]) + " Scale Chestplate " + roman[l - 1]);
      EXPECT_DOUBLE_EQ(rows[base + 3].score, 1.5 * l);
      // The scale item and the three pieces made in its colour and level share the scale type, the
      // level and the colour value.
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(rows[base + k].scale, T);
        EXPECT_EQ(rows[base + k].lvl, l);
        EXPECT_EQ(rows[base + k].color, rows[base].color);
      }
    }
  EXPECT_EQ(ItemTable::info("emerald2_chest").name, "Emerald Scale Chestplate II");
  EXPECT_DOUBLE_EQ(ItemTable::info("emerald2_chest").score, 8.0);
  EXPECT_DOUBLE_EQ(ItemTable::info("onyx3_gloves").score, 4.5);
}

TEST(ItemTable, LookupsOfUnknownAndKnownIds) {
  // An unknown id is an ordinary input to these lookups. It gives an invalid row or an empty text,
  // the lowest rarity with its colour, and the id itself as the name, so callers get a usable
  // value without checking first.
  EXPECT_FALSE(ItemTable::info("nope").valid());
  EXPECT_EQ(ItemTable::category_of("nope"), "");
  EXPECT_EQ(ItemTable::base_of("nope"), "");
  EXPECT_EQ(ItemTable::rarity("nope"), "common");
  EXPECT_EQ(ItemTable::rarity_rank("nope"), 0);
  EXPECT_EQ(ItemTable::rarity_color("nope"), Color(0.96f, 0.92f, 0.8f));
  EXPECT_EQ(ItemTable::name_of("nope"), "nope");
  EXPECT_EQ(ItemTable::rarity("lucky_doubloon"), "rare");
  EXPECT_EQ(ItemTable::rarity_rank("sunstone_blade"), 3);
  EXPECT_EQ(ItemTable::rarity("diamond"), "common");
  EXPECT_EQ(ItemTable::info("iron").name, "Iron Ingot");
  EXPECT_EQ(ItemTable::info("enchanted_gold_ore_block").name, "Gilded Bar Stack");
  struct Case { const char* id; const char* base; };
  // Only the first element names Case; that fixes the type of the list, and the bare braces after
  // it follow. The pairs show that the base is not read from the id: whip and excavator both count
  // as "axe", and krakens_eye as "bow".
  for (Case c : {Case{"excavator", "axe"}, {"whip", "axe"}, {"krakens_eye", "bow"}, {"bow", "bow"},
                 {"hand_stilts", ""}, {"sunstone_blade", "sword"}, {"raft", ""}})
    EXPECT_EQ(ItemTable::base_of(c.id), c.base) << c.id;
  // The three totals equal the weapon, ranged and tool counts in the category test, so a new item
  // of one of those kinds changes a number in both places.
  int swords = 0, bows = 0, axes = 0;
  for (const auto& r : ItemTable::ITEMS()) {
    std::string b = ItemTable::base_of(r.id);
    swords += b == "sword";
    bows += b == "bow";
    axes += b == "axe";
  }
  EXPECT_EQ(swords, 15);
  EXPECT_EQ(bows, 10);
  EXPECT_EQ(axes, 17);
}

TEST(ItemTable, BestPicksHighestScoreFirstInTableOnTies) {
  struct Case { ItemCounts counts; const char* cat; const char* want; };
  // Beyond the plain choices, these cases fix the edges. Counts of 0 and -2 mean the item is not
  // held, so the result is empty. Holding only wood gives no weapon. An unknown id is passed over
  // even with a count of 9. Coal and wood tie at score 0, and wood wins because it stands at index
  // 13 and coal at 108.
  const Case cases[] = {
      {{{"old_mans_longbow", 1}, {"bone_bow", 1}}, "ranged", "old_mans_longbow"},
      {{{"spiked_whip", 1}, {"cbone_pickaxe", 1}}, "tool", "cbone_pickaxe"},
      {{{"raft", 1}}, "boat", "raft"},
      {{{"gold", 40}}, "money", "gold"},
      {{{"sword", 0}, {"steel_sword", -2}}, "weapon", ""},
      {{{"wood", 5}}, "weapon", ""},
      {{{"coal", 1}, {"wood", 3}}, "material", "wood"},
      {{{"sword", 1}, {"steel_sword", 1}, {"nope", 9}}, "weapon", "steel_sword"},
  };
  for (const auto& c : cases) EXPECT_EQ(ItemTable::best(c.counts, c.cat), c.want) << c.cat;
}

TEST(ItemTable, DetailsComposeGeneratedHandWrittenSetAndMarketRows) {
  // Starts without hooks, since a market hook left installed would add a Bazaar row to traded
  // items and break the exact comparisons below.
  ItemHooks::clear();
  struct Case { const char* id; std::vector<StatRow> want; };
  // Rows from the bonus numbers come first and the set row last. Fractions are shown as
  // percentages: a speed of 0.25 becomes "+25%" and a damage_pct of 0.1 becomes "+10%". Ore is
  // listed ahead of Fortune for the locket although its bonus names fortune first, so the order
  // belongs to the display. For dragon armour the set text is given per level and does not change
  // with the piece's own level.
  const Case cases[] = {
      {"bow", rows({{"Damage", "+6"}, {"Range", "+39"}, {"Bonus", "+Archery XP"}})},
      {"axe", rows({{"Damage", "+2"}, {"Chop power", "+1"}, {"Palm", "falls in 5 swings"}, {"Bonus", "+Woodcutting XP"}})},
      {"ruby2_chest", rows({{"Defence", "+16"}, {"Set", "Ruby scale 3pc: +2 HP / lvl"}})},
      {"serpent_gloves", rows({{"Defence", "+4"}, {"Speed", "+25%"}, {"Slot", "gloves"},
                               {"Set", "Serpent 4pc: +40% dmg, +20 def, +15% speed"}})},
      {"glowbug_locket", rows({{"Ore", "+1 chunks"}, {"Fortune", "+1"}, {"Passive", "+1 wood and +1 ore per gather"}})},
      {"coal_briquette", rows({{"Effect", "+20% minion speed while in your bag."}})},
      {"ember_ring", rows({{"Damage", "+10%"}, {"Passive", "+10% melee damage"}})},
      {"gold", rows({})},
      {"nope", rows({})},
      {"bark_helmet", rows({{"Defence", "+1"}, {"Set", "Barkskin 4pc: +1 chop, +1 wood"}})},
      {"iron_belt", rows({{"Defence", "+5"}, {"Set", "Ironclad 4pc: +10 def"}})},
      {"gilded_gloves", rows({{"Defence", "+3"}, {"Set", "Gilded 4pc: +1 mine, +2 ore"}})},
      {"bone_chest", rows({{"Defence", "+4"}, {"Set", "Bone 4pc: +15% dmg"}})},
      {"cbone_helmet", rows({{"Defence", "+5"}, {"Set", "Compacted Bone 4pc: +25% dmg, +8 def"}})},
      {"emerald1_gloves", rows({{"Defence", "+3"}, {"Set", "Emerald scale 3pc: +8% Speed / lvl"}})},
      {"onyx3_helmet", rows({{"Defence", "+12"}, {"Set", "Onyx scale 3pc: +10% Damage / lvl"}})},
  };
  // Compares whole vectors, so the order of the rows and the exact wording count, not only their
  // presence.
  for (const auto& c : cases) EXPECT_EQ(ItemTable::details(c.id).stats, c.want) << c.id;
  EXPECT_TRUE(ItemTable::details("nope").desc.empty());
  EXPECT_FALSE(ItemTable::details("gold").desc.empty());
  // Neither belongs to a set: a dragon scale is a material that is not worn, and rope_gloves are
  // armour outside the sets.
  EXPECT_TRUE(ItemTable::set_info("ruby_scale_1").empty());
  EXPECT_TRUE(ItemTable::set_info("rope_gloves").empty());
  // The dragon scale keeps its own "Set" row.
  EXPECT_EQ(ItemTable::details("ruby_scale_1").stats.at(0).first, "Set");

  // The market's prices join as the last row of traded items.
  ItemHooks::tradeable = [](const std::string& id) { return id != "bow"; };
  // Only wood has prices. A buy price of 0 is still printed beside the sell price, while a default
  // MarketPrices, as ruby2_chest gets, reads "No orders". The bow is not tradeable and so gets no
  // Bazaar row at all.
  ItemHooks::market_prices = [](const std::string& id) {
    if (id == "wood") return MarketPrices{true, 0, 7};
    return MarketPrices{};
  };
  EXPECT_EQ(ItemTable::details("wood").stats.back(), StatRow("Bazaar", "buy 0 / sell 7"));
  EXPECT_EQ(ItemTable::details("ruby2_chest").stats.back(), StatRow("Bazaar", "No orders"));
  EXPECT_NE(ItemTable::details("bow").stats.back().first, "Bazaar");
  // The hooks are static and would otherwise stay installed for whatever test runs next in this
  // process.
  ItemHooks::clear();
}

TEST(ItemTable, PlayerStatsSumWholeBonuses) {
  // Wearing nothing still yields all four rows in fixed order, which is what lets the checks below
  // address them by index.
  auto empty = ItemTable::player_stats({});
  ASSERT_EQ(empty.size(), 4u);
  EXPECT_EQ(empty[0].label, "Damage");
  EXPECT_EQ(empty[0].base, 1);
  EXPECT_EQ(empty[1].label, "Chop");
  EXPECT_EQ(empty[2].label, "Range");
  EXPECT_EQ(empty[3].label, "Defence");
  for (const auto& r : empty) EXPECT_EQ(r.bonus, 0);
  // Defence is 1 from the bark helmet plus 4 from the serpent gloves, so 5; damage 6 and range 39
  // come from the bow alone. The gloves' speed has no row among the four, and the unknown id and
  // the wood add nothing.
  auto s = ItemTable::player_stats({"bow", "bark_helmet", "serpent_gloves", "nope", "wood"});
  EXPECT_EQ(s[0].bonus, 6);
  EXPECT_EQ(s[1].bonus, 0);
  EXPECT_EQ(s[2].bonus, 39);
  EXPECT_EQ(s[3].bonus, 5);
}
