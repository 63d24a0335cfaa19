/*
 * Holds the item catalogue as three static tables (rows, bonus numbers, hand-written texts) and
 * answers questions about an item from its string id. The first lookup by id builds a shared index
 * over all three tables; nothing changes afterwards, so no start-up call is needed and the
 * references handed out stay valid. An unknown id gets a neutral answer, such as -1, an empty row
 * or an empty bonus, instead of an error. The fullest path is details(), which joins the written
 * text, stat rows generated from the bonus numbers, a set line worked out from the armour id and
 * GearStats, and market prices asked of ItemHooks. Held-gear questions also go out to ItemHooks,
 * whose fallback comes back here for the item's category.
 */
#include "game/rules/item_table.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "game/rules/gear_stats.h"
#include "game/rules/item_hooks.h"

namespace vt {

namespace {

// Item rows in table order.
const std::vector<ItemRow>& rows_data() {
  // Each row is filled by position, so a value in the wrong place still compiles when the types
  // agree. Text columns that other code compares must be spelled exactly: the category drives
  // best() and the gear kind, and an armour row's slot must equal the end of its id ("bark_helmet"
  // with "helmet"), or set_info() finds no set. The scale column is filled only for dragon gear,
  // an empty rarity reads as "common", and the last flag is true only on the treasure rows. Row
  // order matters too: position() reports it and best() breaks ties by it.
  static const std::vector<ItemRow> rows = {
    {"sword", "Wooden Sword", "weapon", 10.0, Color(0.62f, 0.45f, 0.25f), "", "", 0, "", false},
    {"steel_sword", "Steel Sword", "weapon", 12.0, Color(0.75f, 0.8f, 0.9f), "", "", 0, "", false},
    {"bow", "Driftwood Bow", "ranged", 8.0, Color(0.6f, 0.38f, 0.2f), "", "", 0, "", false},
    {"old_mans_longbow", "Old Man's Longbow", "ranged", 9.0, Color(0.45f, 0.25f, 0.12f), "", "", 0, "", false},
    {"axe", "Boarding Axe", "tool", 5.0, Color(0.7f, 0.5f, 0.3f), "", "", 0, "", false},
    {"orange", "Orange", "food", 2.0, Color(1.0f, 0.55f, 0.1f), "", "", 0, "", false},
    {"green", "Lime", "food", 3.0, Color(0.45f, 0.85f, 0.2f), "", "", 0, "", false},
    {"banana", "Banana", "food", 3.0, Color(1.0f, 0.85f, 0.2f), "", "", 0, "", false},
    {"fish_sardine", "Sardine", "fish", 1.0, Color(0.6f, 0.7f, 0.8f), "", "", 0, "", false},
    {"fish_snapper", "Red Snapper", "fish", 2.0, Color(0.9f, 0.35f, 0.25f), "", "", 0, "", false},
    {"fish_golden", "Golden Fish", "fish", 5.0, Color(1.0f, 0.8f, 0.2f), "", "", 0, "", false},
    {"gold", "Gold", "money", 0.0, Color(1.0f, 0.8f, 0.2f), "", "", 0, "", false},
    {"raft", "Raft", "boat", 0.0, Color(0.58f, 0.38f, 0.2f), "", "", 0, "", false},
    {"wood", "Wood", "material", 0.0, Color(0.6f, 0.4f, 0.2f), "", "", 0, "", false},
    {"iron", "Iron Ingot", "material", 0.0, Color(0.62f, 0.62f, 0.66f), "", "", 0, "", false},
    {"gold_ingot", "Gold Ingot", "material", 0.0, Color(1.0f, 0.78f, 0.2f), "", "", 0, "", false},
    {"empty_jar", "Empty Jar", "material", 0.0, Color(0.8f, 0.95f, 0.85f), "", "", 0, "", false},
    {"firefly_jar", "Jar of Fireflies", "material", 0.0, Color(1.0f, 0.88f, 0.2f), "", "", 0, "", false},
    {"coconut", "Coconut", "material", 0.0, Color(0.45f, 0.3f, 0.15f), "", "", 0, "", false},
    {"bone_fragment", "Bone Fragment", "material", 0.0, Color(0.9f, 0.88f, 0.8f), "", "", 0, "", false},
    {"ruby_scale_1", "Ruby Dragon Scale I", "material", 0.0, Color(0.55f, 0.06f, 0.1f), "", "ruby", 1, "", false},
    {"ruby1_helmet", "Ruby Scale Helmet I", "armour", 2.0, Color(0.55f, 0.06f, 0.1f), "helmet", "ruby", 1, "", false},
    {"ruby1_chest", "Ruby Scale Chestplate I", "armour", 4.0, Color(0.55f, 0.06f, 0.1f), "chest", "ruby", 1, "", false},
    {"ruby1_gloves", "Ruby Scale Gauntlets I", "armour", 1.5, Color(0.55f, 0.06f, 0.1f), "gloves", "ruby", 1, "", false},
    {"ruby_scale_2", "Ruby Dragon Scale II", "material", 0.0, Color(0.69f, 0.07f, 0.12f), "", "ruby", 2, "", false},
    {"ruby2_helmet", "Ruby Scale Helmet II", "armour", 4.0, Color(0.69f, 0.07f, 0.12f), "helmet", "ruby", 2, "", false},
    {"ruby2_chest", "Ruby Scale Chestplate II", "armour", 8.0, Color(0.69f, 0.07f, 0.12f), "chest", "ruby", 2, "", false},
    {"ruby2_gloves", "Ruby Scale Gauntlets II", "armour", 3.0, Color(0.69f, 0.07f, 0.12f), "gloves", "ruby", 2, "", false},
    {"ruby_scale_3", "Ruby Dragon Scale III", "material", 0.0, Color(0.7f, 0.09f, 0.15f), "", "ruby", 3, "", false},
    {"ruby3_helmet", "Ruby Scale Helmet III", "armour", 6.0, Color(0.7f, 0.09f, 0.15f), "helmet", "ruby", 3, "", false},
    {"ruby3_chest", "Ruby Scale Chestplate III", "armour", 12.0, Color(0.7f, 0.09f, 0.15f), "chest", "ruby", 3, "", false},
    {"ruby3_gloves", "Ruby Scale Gauntlets III", "armour", 4.5, Color(0.7f, 0.09f, 0.15f), "gloves", "ruby", 3, "", false},
    {"emerald_scale_1", "Emerald Dragon Scale I", "material", 0.0, Color(0.06f, 0.45f, 0.2f), "", "emerald", 1, "", false},
    {"emerald1_helmet", "Emerald Scale Helmet I", "armour", 2.0, Color(0.06f, 0.45f, 0.2f), "helmet", "emerald", 1, "", false},
    {"emerald1_chest", "Emerald Scale Chestplate I", "armour", 4.0, Color(0.06f, 0.45f, 0.2f), "chest", "emerald", 1, "", false},
    {"emerald1_gloves", "Emerald Scale Gauntlets I", "armour", 1.5, Color(0.06f, 0.45f, 0.2f), "gloves", "emerald", 1, "", false},
    {"emerald_scale_2", "Emerald Dragon Scale II", "material", 0.0, Color(0.07f, 0.56f, 0.25f), "", "emerald", 2, "", false},
    {"emerald2_helmet", "Emerald Scale Helmet II", "armour", 4.0, Color(0.07f, 0.56f, 0.25f), "helmet", "emerald", 2, "", false},
    {"emerald2_chest", "Emerald Scale Chestplate II", "armour", 8.0, Color(0.07f, 0.56f, 0.25f), "chest", "emerald", 2, "", false},
    {"emerald2_gloves", "Emerald Scale Gauntlets II", "armour", 3.0, Color(0.07f, 0.56f, 0.25f), "gloves", "emerald", 2, "", false},
    {"emerald_scale_3", "Emerald Dragon Scale III", "material", 0.0, Color(0.09f, 0.68f, 0.3f), "", "emerald", 3, "", false},
    {"emerald3_helmet", "Emerald Scale Helmet III", "armour", 6.0, Color(0.09f, 0.68f, 0.3f), "helmet", "emerald", 3, "", false},
    {"emerald3_chest", "Emerald Scale Chestplate III", "armour", 12.0, Color(0.09f, 0.68f, 0.3f), "chest", "emerald", 3, "", false},
    {"emerald3_gloves", "Emerald Scale Gauntlets III", "armour", 4.5, Color(0.09f, 0.68f, 0.3f), "gloves", "emerald", 3, "", false},
    {"onyx_scale_1", "Onyx Dragon Scale I", "material", 0.0, Color(0.12f, 0.1f, 0.14f), "", "onyx", 1, "", false},
    {"onyx1_helmet", "Onyx Scale Helmet I", "armour", 2.0, Color(0.12f, 0.1f, 0.14f), "helmet", "onyx", 1, "", false},
    {"onyx1_chest", "Onyx Scale Chestplate I", "armour", 4.0, Color(0.12f, 0.1f, 0.14f), "chest", "onyx", 1, "", false},
    {"onyx1_gloves", "Onyx Scale Gauntlets I", "armour", 1.5, Color(0.12f, 0.1f, 0.14f), "gloves", "onyx", 1, "", false},
    {"onyx_scale_2", "Onyx Dragon Scale II", "material", 0.0, Color(0.15f, 0.12f, 0.18f), "", "onyx", 2, "", false},
    {"onyx2_helmet", "Onyx Scale Helmet II", "armour", 4.0, Color(0.15f, 0.12f, 0.18f), "helmet", "onyx", 2, "", false},
    {"onyx2_chest", "Onyx Scale Chestplate II", "armour", 8.0, Color(0.15f, 0.12f, 0.18f), "chest", "onyx", 2, "", false},
    {"onyx2_gloves", "Onyx Scale Gauntlets II", "armour", 3.0, Color(0.15f, 0.12f, 0.18f), "gloves", "onyx", 2, "", false},
    {"onyx_scale_3", "Onyx Dragon Scale III", "material", 0.0, Color(0.18f, 0.15f, 0.21f), "", "onyx", 3, "", false},
    {"onyx3_helmet", "Onyx Scale Helmet III", "armour", 6.0, Color(0.18f, 0.15f, 0.21f), "helmet", "onyx", 3, "", false},
    {"onyx3_chest", "Onyx Scale Chestplate III", "armour", 12.0, Color(0.18f, 0.15f, 0.21f), "chest", "onyx", 3, "", false},
    {"onyx3_gloves", "Onyx Scale Gauntlets III", "armour", 4.5, Color(0.18f, 0.15f, 0.21f), "gloves", "onyx", 3, "", false},
    {"compacted_bone", "Compacted Bone Shard", "material", 0.0, Color(1.0f, 0.97f, 0.85f), "", "", 0, "", false},
    {"goblin_sword_broken", "Broken Goblin Sword", "material", 0.0, Color(0.45f, 0.42f, 0.35f), "", "", 0, "", false},
    {"enchanted_broken_sword", "Enchanted Broken Sword", "material", 0.0, Color(0.7f, 0.4f, 1.0f), "", "", 0, "", false},
    {"serpent_scale", "Serpent Scale", "material", 0.0, Color(0.15f, 0.6f, 0.55f), "", "", 0, "", false},
    {"bone_helmet", "Bone Helmet", "armour", 2.0, Color(0.9f, 0.88f, 0.8f), "helmet", "", 0, "", false},
    {"bone_chest", "Bone Chestplate", "armour", 2.0, Color(0.9f, 0.88f, 0.8f), "chest", "", 0, "", false},
    {"bone_belt", "Bone Girdle", "armour", 2.0, Color(0.9f, 0.88f, 0.8f), "belt", "", 0, "", false},
    {"cbone_helmet", "Compacted Bone Helmet", "armour", 4.0, Color(1.0f, 0.97f, 0.85f), "helmet", "", 0, "", false},
    {"cbone_chest", "Compacted Bone Chestplate", "armour", 4.0, Color(1.0f, 0.97f, 0.85f), "chest", "", 0, "", false},
    {"cbone_belt", "Compacted Bone Girdle", "armour", 4.0, Color(1.0f, 0.97f, 0.85f), "belt", "", 0, "", false},
    {"serpent_helmet", "Serpent Helmet", "armour", 7.0, Color(0.15f, 0.6f, 0.55f), "helmet", "", 0, "", false},
    {"serpent_chest", "Serpent Chestplate", "armour", 7.0, Color(0.15f, 0.6f, 0.55f), "chest", "", 0, "", false},
    {"serpent_belt", "Serpent Scale Sash", "armour", 7.0, Color(0.15f, 0.6f, 0.55f), "belt", "", 0, "", false},
    {"bone_sword", "Bone Sword", "weapon", 11.0, Color(0.9f, 0.88f, 0.8f), "", "", 0, "", false},
    {"bone_bow", "Bone Bow", "ranged", 9.0, Color(0.9f, 0.88f, 0.8f), "", "", 0, "", false},
    {"cbone_sword", "Compacted Bone Sword", "weapon", 14.0, Color(1.0f, 0.97f, 0.85f), "", "", 0, "", false},
    {"cbone_pickaxe", "Compacted Bone Pickaxe", "tool", 6.0, Color(1.0f, 0.97f, 0.85f), "", "", 0, "", false},
    {"cbone_axe", "Compacted Bone Axe", "tool", 7.0, Color(1.0f, 0.97f, 0.85f), "", "", 0, "", false},
    {"serpent_bow", "Sea-Serpent Bow", "ranged", 18.0, Color(0.15f, 0.6f, 0.55f), "", "", 0, "", false},
    {"serpent_sword", "Sea-Serpent Sword", "weapon", 20.0, Color(0.15f, 0.6f, 0.55f), "", "", 0, "", false},
    {"crab_claw", "Crab Claw", "material", 0.0, Color(0.85f, 0.3f, 0.2f), "", "", 0, "", false},
    {"shark_tooth", "Shark Tooth", "material", 0.0, Color(0.92f, 0.9f, 0.82f), "", "", 0, "", false},
    {"kraken_ink", "Kraken Ink", "material", 0.0, Color(0.25f, 0.1f, 0.3f), "", "", 0, "", false},
    {"water_gem", "Water Gem", "material", 0.0, Color(0.3f, 0.85f, 1.0f), "", "", 0, "", false},
    {"lunge_sword", "Lunge Sword", "weapon", 16.0, Color(0.7f, 0.85f, 0.95f), "", "", 0, "", false},
    {"triple_bow", "Triple-Shot Bow", "ranged", 15.0, Color(0.35f, 0.55f, 0.4f), "", "", 0, "", false},
    {"krakens_eye", "Kraken's Eye", "ranged", 26.0, Color(0.45f, 0.2f, 0.7f), "", "", 0, "", false},
    {"sea_scroll", "Sea Scroll", "gear", 0.0, Color(0.9f, 0.85f, 0.6f), "", "", 0, "", false},
    {"helm_fragment", "Helm Fragment", "material", 0.0, Color(0.7f, 0.72f, 0.78f), "", "", 0, "", false},
    {"plate_fragment", "Plate Fragment", "material", 0.0, Color(0.62f, 0.66f, 0.74f), "", "", 0, "", false},
    {"greave_fragment", "Greave Fragment", "material", 0.0, Color(0.66f, 0.62f, 0.58f), "", "", 0, "", false},
    {"skeleton_bow", "Skeleton Bow", "ranged", 12.0, Color(0.9f, 0.88f, 0.8f), "", "", 0, "", false},
    {"lucky_doubloon", "Lucky Doubloon", "treasure", 3.0, Color(1.0f, 0.8f, 0.2f), "", "", 0, "rare", true},
    {"golden_banana", "Golden Banana", "treasure", 4.0, Color(1.0f, 0.86f, 0.3f), "", "", 0, "rare", true},
    {"black_pearl", "Black Pearl", "treasure", 5.0, Color(0.35f, 0.25f, 0.5f), "", "", 0, "very rare", true},
    {"cursed_skull", "Cursed Skull", "treasure", 6.0, Color(0.7f, 0.95f, 0.6f), "", "", 0, "very rare", true},
    {"captains_compass", "Captain's Compass", "treasure", 7.0, Color(0.85f, 0.6f, 0.25f), "", "", 0, "legendary", true},
    {"potion_giant", "Giant Potion", "potion", 0.0, Color(0.25f, 0.9f, 0.3f), "", "", 0, "", false},
    {"potion_small", "Small Potion", "potion", 0.0, Color(0.25f, 0.5f, 1.0f), "", "", 0, "", false},
    {"bottle_empty", "Empty Bottle", "potion", 0.0, Color(0.82f, 0.92f, 1.0f), "", "", 0, "", false},
    {"potion_speed", "Speed Potion", "potion", 0.0, Color(1.0f, 0.85f, 0.2f), "", "", 0, "", false},
    {"potion_lowgrav", "Feather Potion", "potion", 0.0, Color(0.6f, 0.4f, 0.95f), "", "", 0, "", false},
    {"hand_stilts", "Hand Stilts", "gear", 0.0, Color(0.62f, 0.43f, 0.24f), "", "", 0, "", false},
    {"rope_gloves", "Rope Gloves", "armour", 3.0, Color(0.75f, 0.6f, 0.35f), "gloves", "", 0, "", false},
    {"serpent_gloves", "Serpent Gloves", "armour", 8.0, Color(0.15f, 0.6f, 0.55f), "gloves", "", 0, "", false},
    {"whip", "Bosun's Whip", "tool", 4.0, Color(0.5f, 0.32f, 0.18f), "", "", 0, "", false},
    {"raft_supercharger", "Raft Supercharger", "material", 0.0, Color(1.0f, 0.6f, 0.2f), "", "", 0, "", false},
    {"raft_turbo", "Raft Turbo", "material", 0.0, Color(0.3f, 0.85f, 1.0f), "", "", 0, "", false},
    {"spiked_whip", "Spiked Whip", "tool", 6.0, Color(0.7f, 0.4f, 1.0f), "", "", 0, "", false},
    {"slime_ball", "Slime Ball", "material", 0.0, Color(0.4f, 0.9f, 0.4f), "", "", 0, "", false},
    {"iron_ore", "Iron Ore", "material", 0.0, Color(0.5f, 0.42f, 0.38f), "", "", 0, "", false},
    {"charcoal", "Charcoal", "material", 0.0, Color(0.15f, 0.14f, 0.13f), "", "", 0, "", false},
    {"coal", "Coal", "material", 0.0, Color(0.1f, 0.1f, 0.11f), "", "", 0, "", false},
    {"gold_ore", "Gold Ore", "material", 0.0, Color(1.0f, 0.82f, 0.25f), "", "", 0, "", false},
    {"diamond", "Diamond", "material", 0.0, Color(0.55f, 0.95f, 1.0f), "", "", 0, "", false},
    {"amethyst", "Geode Amethyst", "material", 0.0, Color(0.78f, 0.45f, 1.0f), "", "", 0, "", false},
    {"enchanted_wood", "Heartwood", "material", 0.0, Color(0.54f, 0.35f, 0.17f), "", "", 0, "", false},
    {"enchanted_wood_block", "Ancient Heartwood Log", "material", 0.0, Color(0.54f, 0.35f, 0.17f), "", "", 0, "", false},
    {"enchanted_iron", "Tempered Iron", "material", 0.0, Color(0.72f, 0.75f, 0.8f), "", "", 0, "", false},
    {"enchanted_iron_block", "Tempered Iron Block", "material", 0.0, Color(0.72f, 0.75f, 0.8f), "", "", 0, "", false},
    {"enchanted_coal", "Ember Coal", "material", 0.0, Color(0.23f, 0.14f, 0.13f), "", "", 0, "", false},
    {"enchanted_coal_block", "Ember Core", "material", 0.0, Color(0.23f, 0.14f, 0.13f), "", "", 0, "", false},
    {"enchanted_gold_ore", "Gilded Nugget", "material", 0.0, Color(1.0f, 0.82f, 0.25f), "", "", 0, "", false},
    {"enchanted_gold_ore_block", "Gilded Bar Stack", "material", 0.0, Color(1.0f, 0.82f, 0.25f), "", "", 0, "", false},
    {"enchanted_banana", "Golden Bunch", "material", 0.0, Color(1.0f, 0.89f, 0.29f), "", "", 0, "", false},
    {"enchanted_banana_block", "Banana Hoard", "material", 0.0, Color(1.0f, 0.89f, 0.29f), "", "", 0, "", false},
    {"enchanted_coconut", "Hardshell Coconut", "material", 0.0, Color(0.42f, 0.27f, 0.14f), "", "", 0, "", false},
    {"enchanted_coconut_block", "Coconut Vault", "material", 0.0, Color(0.42f, 0.27f, 0.14f), "", "", 0, "", false},
    {"enchanted_slime_ball", "Gloop Core", "material", 0.0, Color(0.36f, 0.94f, 0.42f), "", "", 0, "", false},
    {"enchanted_slime_ball_block", "Gloop Block", "material", 0.0, Color(0.36f, 0.94f, 0.42f), "", "", 0, "", false},
    {"compacted_bone_block", "Ossified Block", "material", 0.0, Color(1.0f, 0.96f, 0.84f), "", "", 0, "", false},
    {"enchanted_broken_sword_block", "Goblin Scrap Heap", "material", 0.0, Color(0.54f, 0.36f, 1.0f), "", "", 0, "", false},
    {"enchanted_shark_tooth", "Razor Fang", "material", 0.0, Color(0.91f, 0.96f, 1.0f), "", "", 0, "", false},
    {"enchanted_shark_tooth_block", "Razor Fang Cluster", "material", 0.0, Color(0.91f, 0.96f, 1.0f), "", "", 0, "", false},
    {"enchanted_kraken_ink", "Abyssal Ink", "material", 0.0, Color(0.29f, 0.1f, 0.35f), "", "", 0, "", false},
    {"enchanted_kraken_ink_block", "Abyssal Ink Well", "material", 0.0, Color(0.29f, 0.1f, 0.35f), "", "", 0, "", false},
    {"enchanted_crab_claw", "Pincer Plate", "material", 0.0, Color(0.88f, 0.29f, 0.19f), "", "", 0, "", false},
    {"enchanted_crab_claw_block", "Pincer Fortress", "material", 0.0, Color(0.88f, 0.29f, 0.19f), "", "", 0, "", false},
    {"enchanted_serpent_scale", "Tidebound Scale", "material", 0.0, Color(0.16f, 0.85f, 0.75f), "", "", 0, "", false},
    {"enchanted_serpent_scale_block", "Tidebound Plate", "material", 0.0, Color(0.16f, 0.85f, 0.75f), "", "", 0, "", false},
    {"enchanted_firefly_jar", "Lantern Essence", "material", 0.0, Color(1.0f, 0.88f, 0.4f), "", "", 0, "", false},
    {"enchanted_firefly_jar_block", "Starlight Core", "material", 0.0, Color(1.0f, 0.88f, 0.4f), "", "", 0, "", false},
    {"timber_sword", "Timber Blade", "weapon", 10.5, Color(0.63f, 0.44f, 0.23f), "", "", 0, "", false},
    {"iron_sword", "Iron Longsword", "weapon", 13.0, Color(0.78f, 0.8f, 0.83f), "", "", 0, "", false},
    {"gilded_sword", "Gilded Sabre", "weapon", 17.0, Color(1.0f, 0.82f, 0.25f), "", "", 0, "", false},
    {"leviathan_fang", "Leviathan Fang", "weapon", 24.0, Color(0.1f, 0.82f, 0.88f), "", "", 0, "", false},
    {"ruby_blade", "Ruby Emberbrand", "weapon", 18.0, Color(0.95f, 0.2f, 0.18f), "", "", 0, "rare", false},
    {"emerald_blade", "Emerald Thornleaf", "weapon", 19.0, Color(0.2f, 0.85f, 0.4f), "", "", 0, "rare", false},
    {"sapphire_cutlass", "Sapphire Tidecutter", "weapon", 21.0, Color(0.2f, 0.5f, 1.0f), "", "", 0, "very rare", false},
    {"amethyst_fang", "Amethyst Krakenfang", "weapon", 22.5, Color(0.7f, 0.35f, 1.0f), "", "", 0, "very rare", false},
    {"sunstone_blade", "Sunstone Dawnbreaker", "weapon", 25.0, Color(1.0f, 0.65f, 0.15f), "", "", 0, "legendary", false},
    {"timber_bow", "Timber Bow", "ranged", 8.5, Color(0.63f, 0.44f, 0.23f), "", "", 0, "", false},
    {"iron_bow", "Iron Recurve", "ranged", 10.0, Color(0.78f, 0.8f, 0.83f), "", "", 0, "", false},
    {"gilded_bow", "Gilded Longbow", "ranged", 13.0, Color(1.0f, 0.82f, 0.25f), "", "", 0, "", false},
    {"timber_axe", "Timber Hatchet", "tool", 5.5, Color(0.63f, 0.44f, 0.23f), "", "", 0, "", false},
    {"iron_axe", "Iron Felling Axe", "tool", 6.5, Color(0.78f, 0.8f, 0.83f), "", "", 0, "", false},
    {"bone_axe", "Bone Cleaver", "tool", 6.2, Color(0.92f, 0.86f, 0.72f), "", "", 0, "", false},
    {"gilded_axe", "Gilded Axe", "tool", 7.5, Color(1.0f, 0.82f, 0.25f), "", "", 0, "", false},
    {"serpent_axe", "Tidecleaver", "tool", 9.0, Color(0.16f, 0.85f, 0.75f), "", "", 0, "", false},
    {"timber_pickaxe", "Timber Pick", "tool", 5.2, Color(0.63f, 0.44f, 0.23f), "", "", 0, "", false},
    {"iron_pickaxe", "Iron Pickaxe", "tool", 6.4, Color(0.78f, 0.8f, 0.83f), "", "", 0, "", false},
    {"bone_pickaxe", "Bone Pick", "tool", 6.1, Color(0.92f, 0.86f, 0.72f), "", "", 0, "", false},
    {"gilded_pickaxe", "Prospector's Pick", "tool", 7.4, Color(1.0f, 0.82f, 0.25f), "", "", 0, "", false},
    {"serpent_pickaxe", "Tidebreaker Pick", "tool", 8.8, Color(0.16f, 0.85f, 0.75f), "", "", 0, "", false},
    {"diamond_pickaxe", "Diamond Pickaxe", "tool", 9.6, Color(0.55f, 0.95f, 1.0f), "", "", 0, "", false},
    {"excavator", "The Excavator", "tool", 11.0, Color(0.78f, 0.45f, 1.0f), "", "", 0, "", false},
    {"bark_helmet", "Barkskin Helmet", "armour", 1.5, Color(0.54f, 0.35f, 0.17f), "helmet", "", 0, "", false},
    {"bark_chest", "Barkskin Chestplate", "armour", 2.5, Color(0.54f, 0.35f, 0.17f), "chest", "", 0, "", false},
    {"bark_belt", "Barkskin Sash", "armour", 2.5, Color(0.54f, 0.35f, 0.17f), "belt", "", 0, "", false},
    {"bark_gloves", "Barkskin Gauntlets", "armour", 1.5, Color(0.54f, 0.35f, 0.17f), "gloves", "", 0, "", false},
    {"iron_helmet", "Ironclad Helmet", "armour", 3.5, Color(0.62f, 0.65f, 0.7f), "helmet", "", 0, "", false},
    {"iron_chest", "Ironclad Chestplate", "armour", 6.5, Color(0.62f, 0.65f, 0.7f), "chest", "", 0, "", false},
    {"iron_belt", "Iron Buckle Belt", "armour", 5.5, Color(0.62f, 0.65f, 0.7f), "belt", "", 0, "", false},
    {"iron_gloves", "Ironclad Gauntlets", "armour", 2.5, Color(0.62f, 0.65f, 0.7f), "gloves", "", 0, "", false},
    {"gilded_helmet", "Gilded Helmet", "armour", 4.5, Color(1.0f, 0.82f, 0.25f), "helmet", "", 0, "", false},
    {"gilded_chest", "Gilded Chestplate", "armour", 8.5, Color(1.0f, 0.82f, 0.25f), "chest", "", 0, "", false},
    {"gilded_belt", "Gilded Corsair Sash", "armour", 6.5, Color(1.0f, 0.82f, 0.25f), "belt", "", 0, "", false},
    {"gilded_gloves", "Gilded Gauntlets", "armour", 3.5, Color(1.0f, 0.82f, 0.25f), "gloves", "", 0, "", false},
    {"bone_gloves", "Bone Gauntlets", "armour", 2.0, Color(0.92f, 0.86f, 0.72f), "gloves", "", 0, "", false},
    {"cbone_gloves", "Compacted Bone Gauntlets", "armour", 4.0, Color(1.0f, 0.96f, 0.84f), "gloves", "", 0, "", false},
    {"peel_charm", "Lucky Peel Charm", "accessory", 1.0, Color(1.0f, 0.89f, 0.29f), "", "", 0, "", false},
    {"shell_ward", "Shell Ward", "accessory", 1.0, Color(0.42f, 0.27f, 0.14f), "", "", 0, "", false},
    {"gloop_charm", "Gloop Charm", "accessory", 1.0, Color(0.36f, 0.94f, 0.42f), "", "", 0, "", false},
    {"ember_ring", "Ember Ring", "accessory", 1.0, Color(1.0f, 0.48f, 0.16f), "", "", 0, "", false},
    {"fang_necklace", "Fang Necklace", "accessory", 1.0, Color(0.86f, 0.8f, 0.62f), "", "", 0, "", false},
    {"glowbug_locket", "Glowbug Locket", "accessory", 1.0, Color(1.0f, 0.88f, 0.4f), "", "", 0, "", false},
    {"inkheart_amulet", "Inkheart Amulet", "accessory", 1.0, Color(0.29f, 0.1f, 0.35f), "", "", 0, "", false},
    {"tidecaller_relic", "Tidecaller Relic", "accessory", 1.0, Color(0.16f, 0.85f, 0.75f), "", "", 0, "", false},
    {"tidecaller_conch", "Tidecaller Conch", "accessory", 1.0, Color(0.2f, 0.75f, 0.95f), "", "", 0, "rare", false},
    {"coal_briquette", "Coal Briquette", "gear", 0.0, Color(0.23f, 0.14f, 0.13f), "", "", 0, "", false},
    {"ember_fuel", "Ember Fuel Cell", "gear", 0.0, Color(1.0f, 0.48f, 0.16f), "", "", 0, "", false},
    {"minion_crate", "Minion Storage Crate", "gear", 0.0, Color(0.54f, 0.35f, 0.17f), "", "", 0, "", false},
    {"minion_vault", "Minion Storage Vault", "gear", 0.0, Color(0.58f, 0.62f, 0.68f), "", "", 0, "", false},
    {"slime_extract", "Slime Extract", "material", 0.0, Color(0.36f, 0.94f, 0.42f), "", "", 0, "", false},
    {"bone_meal", "Bone Meal", "material", 0.0, Color(0.88f, 0.82f, 0.64f), "", "", 0, "", false},
    {"banana_syrup", "Banana Syrup", "material", 0.0, Color(1.0f, 0.82f, 0.25f), "", "", 0, "", false},
    {"firefly_dust", "Firefly Dust", "material", 0.0, Color(1.0f, 0.88f, 0.4f), "", "", 0, "", false},
    {"ink_reagent", "Ink Reagent", "material", 0.0, Color(0.29f, 0.1f, 0.35f), "", "", 0, "", false},
    {"scale_powder", "Scale Powder", "material", 0.0, Color(0.16f, 0.85f, 0.75f), "", "", 0, "", false},
  };
  // The vector is handed out by reference and never changes once built, which is what lets info()
  // return a reference to a row and the index keep plain row numbers.
  return rows;
}

// Bonus numbers; an id without a row has no bonuses.
const std::vector<std::pair<std::string, ItemBonus>>& bonus_data() {
  // Numbers are kept as doubles in two scales: plain amounts such as damage 9.0, and fractions for
  // percentages such as speed 0.1, which is shown as 10%. The keys are free text matched exactly,
  // so a misspelt key reads as 0 without any error. A key missing from BONUS_ROWS, such as
  // "smash", "minion_speed" or "minion_storage", makes no stat row of its own; what the player
  // reads about it must be in the hand-written details.
  static const std::vector<std::pair<std::string, ItemBonus>> rows = {
    {"sword", {{{"damage", 9.0}}}},
    {"steel_sword", {{{"damage", 12.0}}}},
    {"bow", {{{"damage", 6.0}, {"range", 39.0}}}},
    {"old_mans_longbow", {{{"damage", 8.0}, {"range", 50.0}}}},
    {"axe", {{{"damage", 2.0}, {"chop", 1.0}, {"smash", 1.5}}}},
    {"ruby1_helmet", {{{"defence", 4.0}}}},
    {"ruby1_chest", {{{"defence", 8.0}}}},
    {"ruby1_gloves", {{{"defence", 3.0}}}},
    {"ruby2_helmet", {{{"defence", 8.0}}}},
    {"ruby2_chest", {{{"defence", 16.0}}}},
    {"ruby2_gloves", {{{"defence", 6.0}}}},
    {"ruby3_helmet", {{{"defence", 12.0}}}},
    {"ruby3_chest", {{{"defence", 24.0}}}},
    {"ruby3_gloves", {{{"defence", 9.0}}}},
    {"emerald1_helmet", {{{"defence", 4.0}}}},
    {"emerald1_chest", {{{"defence", 8.0}}}},
    {"emerald1_gloves", {{{"defence", 3.0}}}},
    {"emerald2_helmet", {{{"defence", 8.0}}}},
    {"emerald2_chest", {{{"defence", 16.0}}}},
    {"emerald2_gloves", {{{"defence", 6.0}}}},
    {"emerald3_helmet", {{{"defence", 12.0}}}},
    {"emerald3_chest", {{{"defence", 24.0}}}},
    {"emerald3_gloves", {{{"defence", 9.0}}}},
    {"onyx1_helmet", {{{"defence", 4.0}}}},
    {"onyx1_chest", {{{"defence", 8.0}}}},
    {"onyx1_gloves", {{{"defence", 3.0}}}},
    {"onyx2_helmet", {{{"defence", 8.0}}}},
    {"onyx2_chest", {{{"defence", 16.0}}}},
    {"onyx2_gloves", {{{"defence", 6.0}}}},
    {"onyx3_helmet", {{{"defence", 12.0}}}},
    {"onyx3_chest", {{{"defence", 24.0}}}},
    {"onyx3_gloves", {{{"defence", 9.0}}}},
    {"bone_helmet", {{{"defence", 2.0}}}},
    {"bone_chest", {{{"defence", 4.0}}}},
    {"bone_belt", {{{"defence", 3.0}}}},
    {"cbone_helmet", {{{"defence", 5.0}}}},
    {"cbone_chest", {{{"defence", 9.0}}}},
    {"cbone_belt", {{{"defence", 7.0}}}},
    {"serpent_helmet", {{{"defence", 10.0}}}},
    {"serpent_chest", {{{"defence", 18.0}}}},
    {"serpent_belt", {{{"defence", 14.0}}}},
    {"bone_sword", {{{"damage", 11.0}}}},
    {"bone_bow", {{{"damage", 8.0}, {"range", 42.0}}}},
    {"cbone_sword", {{{"damage", 22.0}}}},
    {"cbone_pickaxe", {{{"damage", 4.0}, {"mine", 3.0}, {"ore", 1.0}}}},
    {"cbone_axe", {{{"damage", 5.0}, {"chop", 3.0}, {"smash", 2.6}, {"fortune", 2.0}}}},
    {"serpent_bow", {{{"damage", 22.0}, {"range", 60.0}}}},
    {"serpent_sword", {{{"damage", 28.0}}}},
    {"krakens_eye", {{{"damage", 20.0}, {"range", 60.0}}}},
    {"rope_gloves", {{{"speed", 0.1}}}},
    {"serpent_gloves", {{{"defence", 4.0}, {"speed", 0.25}}}},
    {"timber_sword", {{{"damage", 10.0}}}},
    {"iron_sword", {{{"damage", 14.0}}}},
    {"gilded_sword", {{{"damage", 18.0}}}},
    {"leviathan_fang", {{{"damage", 38.0}}}},
    {"ruby_blade", {{{"damage", 24.0}}}},
    {"emerald_blade", {{{"damage", 28.0}}}},
    {"sapphire_cutlass", {{{"damage", 32.0}}}},
    {"amethyst_fang", {{{"damage", 36.0}}}},
    {"sunstone_blade", {{{"damage", 40.0}}}},
    {"timber_bow", {{{"damage", 7.0}, {"range", 41.0}}}},
    {"iron_bow", {{{"damage", 10.0}, {"range", 47.0}}}},
    {"gilded_bow", {{{"damage", 14.0}, {"range", 54.0}}}},
    {"timber_axe", {{{"damage", 2.0}, {"chop", 1.0}, {"smash", 1.6}, {"fortune", 1.0}}}},
    {"iron_axe", {{{"damage", 3.0}, {"chop", 2.0}, {"smash", 2.0}, {"fortune", 1.0}}}},
    {"bone_axe", {{{"damage", 4.0}, {"chop", 2.0}, {"smash", 2.0}}}},
    {"gilded_axe", {{{"damage", 4.0}, {"chop", 2.0}, {"smash", 2.4}, {"fortune", 3.0}}}},
    {"serpent_axe", {{{"damage", 8.0}, {"chop", 5.0}, {"smash", 3.2}, {"fortune", 4.0}}}},
    {"timber_pickaxe", {{{"damage", 1.0}, {"mine", 1.0}}}},
    {"iron_pickaxe", {{{"damage", 3.0}, {"mine", 2.0}}}},
    {"bone_pickaxe", {{{"damage", 3.0}, {"mine", 2.0}}}},
    {"gilded_pickaxe", {{{"damage", 4.0}, {"mine", 3.0}, {"ore", 2.0}}}},
    {"serpent_pickaxe", {{{"damage", 7.0}, {"mine", 4.0}, {"ore", 3.0}}}},
    {"diamond_pickaxe", {{{"damage", 8.0}, {"mine", 5.0}, {"ore", 3.0}}}},
    {"excavator", {{{"damage", 9.0}, {"mine", 7.0}, {"ore", 4.0}}}},
    {"bark_helmet", {{{"defence", 1.0}}}},
    {"bark_chest", {{{"defence", 2.0}}}},
    {"bark_belt", {{{"defence", 2.0}}}},
    {"bark_gloves", {{{"defence", 1.0}}}},
    {"iron_helmet", {{{"defence", 3.0}}}},
    {"iron_chest", {{{"defence", 6.0}}}},
    {"iron_belt", {{{"defence", 5.0}}}},
    {"iron_gloves", {{{"defence", 2.0}}}},
    {"gilded_helmet", {{{"defence", 4.0}}}},
    {"gilded_chest", {{{"defence", 8.0}}}},
    {"gilded_belt", {{{"defence", 6.0}}}},
    {"gilded_gloves", {{{"defence", 3.0}}}},
    {"bone_gloves", {{{"defence", 1.0}}}},
    {"cbone_gloves", {{{"defence", 3.0}}}},
    {"peel_charm", {{{"speed", 0.05}}}},
    {"shell_ward", {{{"defence", 4.0}}}},
    {"gloop_charm", {{{"speed", 0.08}}}},
    {"ember_ring", {{{"damage_pct", 0.1}}}},
    {"fang_necklace", {{{"damage_pct", 0.15}}}},
    {"glowbug_locket", {{{"fortune", 1.0}, {"ore", 1.0}}}},
    {"inkheart_amulet", {{{"defence", 10.0}}}},
    {"tidecaller_relic", {{{"speed", 0.1}, {"damage_pct", 0.1}, {"defence", 5.0}}}},
    {"tidecaller_conch", {{{"speed", 0.08}, {"defence", 8.0}}}},
    {"coal_briquette", {{{"minion_speed", 0.2}}}},
    {"ember_fuel", {{{"minion_speed", 0.45}}}},
    {"minion_crate", {{{"minion_storage", 32.0}}}},
    {"minion_vault", {{{"minion_storage", 96.0}}}},
  };
  // BONUS() passes on this same vector, in table order, while bonus() answers from the copies held
  // in the index.
  return rows;
}

// Descriptions and hand-written stat rows.
const std::vector<std::pair<std::string, ItemDetails>>& DETAILS() {
  // Each entry is the description followed by label and value pairs, and both are shown as typed.
  // Numbers inside these texts are not derived from the bonus table: peel_charm says "+5% speed"
  // here and holds speed 0.05 there, so a balance change has to be made in both places. A row
  // whose label appears in BONUS_LABELS is shown only while the item has no generated rows at all.
  static const std::vector<std::pair<std::string, ItemDetails>> rows = {
    {"sword", {"The wooden sword you pulled from the stone on the sky island. Light and quick in the paw.", {{"Swing", "fast"}, {"Bonus", "+Strength XP"}}}},
    {"steel_sword", {"Real steel, found in a town chest. Heavier hits than wood.", {{"Swing", "fast"}, {"Bonus", "+Strength XP"}}}},
    {"bow", {"A bow of sea-bleached driftwood. Pull the string back and let fly.", {{"Bonus", "+Archery XP"}}}},
    {"old_mans_longbow", {"The old man's good longbow, lent to a monke he trusts. It flies true.", {{"Bonus", "+Archery XP"}}}},
    {"axe", {"A boarding axe. It chops palms down for wood.", {{"Palm", "falls in 5 swings"}, {"Bonus", "+Woodcutting XP"}}}},
    {"orange", {"A juicy orange off a hub tree. Eat it to heal a little.", {{"Heal", "+1"}}}},
    {"green", {"A sour little lime. Keeps the scurvy away and heals a little.", {{"Heal", "+1"}}}},
    {"banana", {"A ripe banana, every monke's favourite snack.", {{"Heal", "+1"}}}},
    {"fish_sardine", {"A small silver sardine from the shallows.", {{"Catch", "common"}, {"Use", "craft / trade"}}}},
    {"fish_snapper", {"A red snapper with a fierce glare.", {{"Catch", "common"}, {"Use", "craft / trade"}}}},
    {"fish_golden", {"A gleaming golden fish. Few sailors ever land one.", {{"Catch", "rare"}, {"Use", "craft / trade"}}}},
    {"gold", {"Gold coins, spent at the market.", {}}},
    {"raft", {"Your trusty motor raft. Tap it to drop it in the water near you.", {{"Speed", "7.5 m/s"}, {"Seats", "1 monke"}, {"Bonus", "+Sailing XP"}}}},
    {"wood", {"Logs from a felled palm.", {{"Use", "trade / build"}}}},
    {"iron", {"A bar of smelted iron, ready for the forge.", {{"Use", "pirate ship / forging"}}}},
    {"gold_ingot", {"A bar of smelted gold. It shines in any light.", {{"Use", "sell at the market"}}}},
    {"empty_jar", {"An empty glass jar. Twist the lid open, wave it through fireflies, then twist it shut.", {}}},
    {"firefly_jar", {"A jar buzzing with fireflies. It glows softly at night.", {}}},
    {"coconut", {"Coconuts fall when a palm comes down. Hard shell, sweet milk.", {{"Use", "trade"}}}},
    {"bone_fragment", {"A splinter of old bone. Fragments are crafted into gear or compacted.", {}}},
    {"ruby_scale_1", {"A level I ruby scale from a dragon. Craft Ruby scale armour.", {{"Set", "Ruby scale"}, {"Health", "+2 HP / lvl"}, {"Level", "I"}}}},
    {"ruby1_helmet", {"Tap to wear. Helmet + chestplate + gauntlets of Ruby scale: health set bonus (lowest piece's level).", {}}},
    {"ruby1_chest", {"Tap to wear. Helmet + chestplate + gauntlets of Ruby scale: health set bonus (lowest piece's level).", {}}},
    {"ruby1_gloves", {"Tap to wear. Helmet + chestplate + gauntlets of Ruby scale: health set bonus (lowest piece's level).", {}}},
    {"ruby_scale_2", {"A level II ruby scale from a dragon. Craft Ruby scale armour.", {{"Set", "Ruby scale"}, {"Health", "+2 HP / lvl"}, {"Level", "II"}}}},
    {"ruby2_helmet", {"Tap to wear. Helmet + chestplate + gauntlets of Ruby scale: health set bonus (lowest piece's level).", {}}},
    {"ruby2_chest", {"Tap to wear. Helmet + chestplate + gauntlets of Ruby scale: health set bonus (lowest piece's level).", {}}},
    {"ruby2_gloves", {"Tap to wear. Helmet + chestplate + gauntlets of Ruby scale: health set bonus (lowest piece's level).", {}}},
    {"ruby_scale_3", {"A level III ruby scale from a dragon. Craft Ruby scale armour.", {{"Set", "Ruby scale"}, {"Health", "+2 HP / lvl"}, {"Level", "III"}}}},
    {"ruby3_helmet", {"Tap to wear. Helmet + chestplate + gauntlets of Ruby scale: health set bonus (lowest piece's level).", {}}},
    {"ruby3_chest", {"Tap to wear. Helmet + chestplate + gauntlets of Ruby scale: health set bonus (lowest piece's level).", {}}},
    {"ruby3_gloves", {"Tap to wear. Helmet + chestplate + gauntlets of Ruby scale: health set bonus (lowest piece's level).", {}}},
    {"emerald_scale_1", {"A level I emerald scale from a dragon. Craft Emerald scale armour.", {{"Set", "Emerald scale"}, {"Speed", "+8% Speed / lvl"}, {"Level", "I"}}}},
    {"emerald1_helmet", {"Tap to wear. Helmet + chestplate + gauntlets of Emerald scale: speed set bonus (lowest piece's level).", {}}},
    {"emerald1_chest", {"Tap to wear. Helmet + chestplate + gauntlets of Emerald scale: speed set bonus (lowest piece's level).", {}}},
    {"emerald1_gloves", {"Tap to wear. Helmet + chestplate + gauntlets of Emerald scale: speed set bonus (lowest piece's level).", {}}},
    {"emerald_scale_2", {"A level II emerald scale from a dragon. Craft Emerald scale armour.", {{"Set", "Emerald scale"}, {"Speed", "+8% Speed / lvl"}, {"Level", "II"}}}},
    {"emerald2_helmet", {"Tap to wear. Helmet + chestplate + gauntlets of Emerald scale: speed set bonus (lowest piece's level).", {}}},
    {"emerald2_chest", {"Tap to wear. Helmet + chestplate + gauntlets of Emerald scale: speed set bonus (lowest piece's level).", {}}},
    {"emerald2_gloves", {"Tap to wear. Helmet + chestplate + gauntlets of Emerald scale: speed set bonus (lowest piece's level).", {}}},
    {"emerald_scale_3", {"A level III emerald scale from a dragon. Craft Emerald scale armour.", {{"Set", "Emerald scale"}, {"Speed", "+8% Speed / lvl"}, {"Level", "III"}}}},
    {"emerald3_helmet", {"Tap to wear. Helmet + chestplate + gauntlets of Emerald scale: speed set bonus (lowest piece's level).", {}}},
    {"emerald3_chest", {"Tap to wear. Helmet + chestplate + gauntlets of Emerald scale: speed set bonus (lowest piece's level).", {}}},
    {"emerald3_gloves", {"Tap to wear. Helmet + chestplate + gauntlets of Emerald scale: speed set bonus (lowest piece's level).", {}}},
    {"onyx_scale_1", {"A level I onyx scale from a dragon. Craft Onyx scale armour.", {{"Set", "Onyx scale"}, {"Strength", "+10% Damage / lvl"}, {"Level", "I"}}}},
    {"onyx1_helmet", {"Tap to wear. Helmet + chestplate + gauntlets of Onyx scale: strength set bonus (lowest piece's level).", {}}},
    {"onyx1_chest", {"Tap to wear. Helmet + chestplate + gauntlets of Onyx scale: strength set bonus (lowest piece's level).", {}}},
    {"onyx1_gloves", {"Tap to wear. Helmet + chestplate + gauntlets of Onyx scale: strength set bonus (lowest piece's level).", {}}},
    {"onyx_scale_2", {"A level II onyx scale from a dragon. Craft Onyx scale armour.", {{"Set", "Onyx scale"}, {"Strength", "+10% Damage / lvl"}, {"Level", "II"}}}},
    {"onyx2_helmet", {"Tap to wear. Helmet + chestplate + gauntlets of Onyx scale: strength set bonus (lowest piece's level).", {}}},
    {"onyx2_chest", {"Tap to wear. Helmet + chestplate + gauntlets of Onyx scale: strength set bonus (lowest piece's level).", {}}},
    {"onyx2_gloves", {"Tap to wear. Helmet + chestplate + gauntlets of Onyx scale: strength set bonus (lowest piece's level).", {}}},
    {"onyx_scale_3", {"A level III onyx scale from a dragon. Craft Onyx scale armour.", {{"Set", "Onyx scale"}, {"Strength", "+10% Damage / lvl"}, {"Level", "III"}}}},
    {"onyx3_helmet", {"Tap to wear. Helmet + chestplate + gauntlets of Onyx scale: strength set bonus (lowest piece's level).", {}}},
    {"onyx3_chest", {"Tap to wear. Helmet + chestplate + gauntlets of Onyx scale: strength set bonus (lowest piece's level).", {}}},
    {"onyx3_gloves", {"Tap to wear. Helmet + chestplate + gauntlets of Onyx scale: strength set bonus (lowest piece's level).", {}}},
    {"compacted_bone", {"A compacted shard: 160 bone fragments pressed hard, for better gear.", {}}},
    {"goblin_sword_broken", {"A snapped goblin blade. Scrap iron for the furnace.", {}}},
    {"enchanted_broken_sword", {"Eight broken blades humming with magic.", {}}},
    {"serpent_scale", {"A scale shed by the sea serpent, tough as a hull plank.", {}}},
    {"bone_helmet", {"Tap to wear. A skull cap of old bones. Wear all 4 Bone pieces for the set bonus.", {}}},
    {"bone_chest", {"Tap to wear. Ribs of bone strapped over your chest. Wear all 4 Bone pieces for the set bonus.", {}}},
    {"bone_belt", {"Tap to wear. A girdle of knotted bones. Wear all 4 Bone pieces for the set bonus.", {}}},
    {"cbone_helmet", {"Tap to wear. A helm of compacted bone. Wear all 4 Compacted Bone pieces for the set bonus.", {}}},
    {"cbone_chest", {"Tap to wear. A chestplate of compacted bone. Wear all 4 Compacted Bone pieces for the set bonus.", {}}},
    {"cbone_belt", {"Tap to wear. A girdle of compacted bone. Wear all 4 Compacted Bone pieces for the set bonus.", {}}},
    {"serpent_helmet", {"Tap to wear. A helm of sea-serpent scale. Wear all 4 Serpent pieces for the set bonus.", {}}},
    {"serpent_chest", {"Tap to wear. A chestplate of sea-serpent scale. Wear all 4 Serpent pieces for the set bonus.", {}}},
    {"serpent_belt", {"Tap to wear. A sash of sea-serpent scale. Wear all 4 Serpent pieces for the set bonus.", {}}},
    {"bone_sword", {"A blade carved from old bones. Better than wood, arr.", {}}},
    {"bone_bow", {"A bow strung between two old bones.", {}}},
    {"cbone_sword", {"A blade of compacted bone, hard as stone.", {}}},
    {"cbone_pickaxe", {"A pick of compacted bone that bites deep into rock.", {}}},
    {"cbone_axe", {"An axe of compacted bone. Palms fall fast before it.", {{"Palm", "3 swings"}}}},
    {"serpent_bow", {"A bow of serpent scale, strong and springy.", {}}},
    {"serpent_sword", {"Forged from sea-serpent scales. The tide itself follows its edge.", {}}},
    {"crab_claw", {"A big crab's claw. The trader likes crab claws.", {}}},
    {"shark_tooth", {"A shark's tooth, still sharp enough to bite.", {{"Use", "lunge sword"}}}},
    {"kraken_ink", {"A pouch of the kraken's ink, black as a moonless sea.", {{"Use", "triple-shot bow"}}}},
    {"water_gem", {"A gem that ripples like the tide. It comes off the Water Monke.", {{"Drop", "Tide Trench"}, {"Use", "craft / trade"}}}},
    {"lunge_sword", {"Jab to lunge forward the way you face.", {{"Jab", "boosts you forward"}}}},
    {"triple_bow", {"It looses three arrows, stacked one above the other.", {{"Arrows", "3 per shot"}}}},
    {"krakens_eye", {"The old man's bow reborn in kraken ink: three arrows that hunt.", {{"Arrows", "3 per shot, homing"}}}},
    {"sea_scroll", {"Proof that you slew the Sea Serpent.", {{"From", "the sea serpent"}}}},
    {"helm_fragment", {"A very rare piece of an old helm. Forge it with iron into the Ironclad Helmet.", {{"Use", "craft / trade"}}}},
    {"plate_fragment", {"A very rare piece of old plate armour. Forge it with iron into the Ironclad Chestplate.", {{"Use", "craft / trade"}}}},
    {"greave_fragment", {"A very rare piece of an old greave. Forge it with iron into the Iron Buckle Belt.", {{"Use", "craft / trade"}}}},
    {"skeleton_bow", {"A skeleton's bow. Its arrows bend toward the nearest enemy.", {{"Arrows", "home in"}}}},
    {"lucky_doubloon", {"A lucky doubloon. It crafts the Lucky Peel Charm.", {{"Find", "rare"}, {"Use", "craft / trade"}}}},
    {"golden_banana", {"A banana of solid gold. It crafts the Golden Bunch.", {{"Find", "rare"}, {"Use", "craft / trade"}}}},
    {"black_pearl", {"A black pearl from the deep. It crafts the Inkheart Amulet.", {{"Find", "very rare"}, {"Use", "craft / trade"}}}},
    {"cursed_skull", {"A skull that whispers at night. It crafts the Compacted Bone Helmet.", {{"Find", "very rare"}, {"Use", "craft / trade"}}}},
    {"captains_compass", {"An old captain's compass. It crafts the Tidecaller Relic.", {{"Find", "legendary"}, {"Use", "craft / trade"}}}},
    {"potion_giant", {"Pull the cork and drink: you grow into a giant monke.", {{"Size", "x2"}, {"Bonus", "1.5x damage, faster, no speed cap"}, {"Lasts", "2 minutes"}}}},
    {"potion_small", {"Pull the cork and drink: you shrink to a tiny monke.", {{"Size", "x0.5"}, {"Bonus", "no speed cap"}, {"Lasts", "2 minutes"}}}},
    {"bottle_empty", {"An empty bottle. Dip it in the cauldron, or bottle a tonic at the crafting table.", {{"Use", "brew / craft"}}}},
    {"potion_speed", {"Drink it, or throw it: everyone in the splash gets the speed.", {{"Speed", "+35%"}, {"Lasts", "90 s"}}}},
    {"potion_lowgrav", {"Drink it, or throw it: everyone in the splash floats like a feather.", {{"Gravity", "low"}, {"Damage", "x1.5"}, {"Lasts", "75 s"}}}},
    {"hand_stilts", {"Long poles for your hands. Reach further, but no sword or bow while worn.", {{"Reach", "+0.9 m poles"}, {"Hands", "no sword / bow"}}}},
    {"rope_gloves", {"Tap to wear. Rough rope wraps that speed your swing.", {{"Slot", "gloves"}}}},
    {"serpent_gloves", {"Tap to wear. Scaled gloves that make you quick. Wear all 4 Serpent pieces for the set bonus.", {{"Slot", "gloves"}}}},
    {"whip", {"Free with your first minion. It collects minion items and gives a 30 s speed boost. It cannot be traded.", {{"Boost", "30 s"}}}},
    {"raft_supercharger", {"Kept in your bag: with the raft's engine running, pull the starter cord again for a 4 s speed burst with big splashes. 14 s cooldown.", {{"Boost", "+60% 4 s"}, {"Cooldown", "14 s"}}}},
    {"raft_turbo", {"Kept in your bag: a higher top speed and a harder pull, always on. It stacks with the supercharger.", {{"Top speed", "+35%"}, {"Pull", "+60%"}}}},
    {"spiked_whip", {"Crafted from an enchanted broken sword. It collects minion items and gives a 2 min boost.", {{"Boost", "2 min"}}}},
    {"slime_ball", {"A wobbly ball of slime. Sticky, but useful.", {}}},
    {"iron_ore", {"A lump of iron ore. Iron ore is smelted in a furnace into iron.", {}}},
    {"charcoal", {"Black charcoal from burnt wood.", {}}},
    {"coal", {"A chunk of coal dug from the mine.", {}}},
    {"gold_ore", {"Rock veined with gold. Smelt it into a gold ingot.", {}}},
    {"diamond", {"A rough diamond from deep in the mine.", {}}},
    {"amethyst", {"A purple amethyst cracked out of a geode.", {}}},
    {"enchanted_wood", {"64 wood pressed into one glowing piece.", {{"Made from", "64 wood"}}}},
    {"enchanted_wood_block", {"32 enchanted wood bound into a block. Top-tier material.", {{"Made from", "32 enchanted wood"}}}},
    {"enchanted_iron", {"64 iron pressed into one glowing piece.", {{"Made from", "64 iron"}}}},
    {"enchanted_iron_block", {"32 enchanted iron bound into a block. Top-tier material.", {{"Made from", "32 enchanted iron"}}}},
    {"enchanted_coal", {"64 coal pressed into one glowing piece.", {{"Made from", "64 coal"}}}},
    {"enchanted_coal_block", {"32 enchanted coal bound into a block. Top-tier material.", {{"Made from", "32 enchanted coal"}}}},
    {"enchanted_gold_ore", {"64 smelted gold ingots pressed into one glowing piece.", {{"Made from", "64 smelted gold ingots"}}}},
    {"enchanted_gold_ore_block", {"32 enchanted gold ore bound into a block. Top-tier material.", {{"Made from", "32 enchanted gold ore"}}}},
    {"enchanted_banana", {"64 bananas pressed into one glowing piece.", {{"Made from", "64 bananas"}}}},
    {"enchanted_banana_block", {"32 enchanted banana bound into a block. Top-tier material.", {{"Made from", "32 enchanted banana"}}}},
    {"enchanted_coconut", {"64 coconuts pressed into one glowing piece.", {{"Made from", "64 coconuts"}}}},
    {"enchanted_coconut_block", {"32 enchanted coconut bound into a block. Top-tier material.", {{"Made from", "32 enchanted coconut"}}}},
    {"enchanted_slime_ball", {"64 slime balls pressed into one glowing piece.", {{"Made from", "64 slime balls"}}}},
    {"enchanted_slime_ball_block", {"32 enchanted slime ball bound into a block. Top-tier material.", {{"Made from", "32 enchanted slime ball"}}}},
    {"compacted_bone_block", {"16 compacted bone bound into a block. Top-tier material.", {{"Made from", "16 compacted bone"}}}},
    {"enchanted_broken_sword_block", {"8 enchanted broken sword bound into a block. Top-tier material.", {{"Made from", "8 enchanted broken sword"}}}},
    {"enchanted_shark_tooth", {"16 shark teeth pressed into one glowing piece.", {{"Made from", "16 shark teeth"}}}},
    {"enchanted_shark_tooth_block", {"8 enchanted shark tooth bound into a block. Top-tier material.", {{"Made from", "8 enchanted shark tooth"}}}},
    {"enchanted_kraken_ink", {"16 kraken ink pressed into one glowing piece.", {{"Made from", "16 kraken ink"}}}},
    {"enchanted_kraken_ink_block", {"8 enchanted kraken ink bound into a block. Top-tier material.", {{"Made from", "8 enchanted kraken ink"}}}},
    {"enchanted_crab_claw", {"16 crab claws pressed into one glowing piece.", {{"Made from", "16 crab claws"}}}},
    {"enchanted_crab_claw_block", {"8 enchanted crab claw bound into a block. Top-tier material.", {{"Made from", "8 enchanted crab claw"}}}},
    {"enchanted_serpent_scale", {"16 serpent scales pressed into one glowing piece.", {{"Made from", "16 serpent scales"}}}},
    {"enchanted_serpent_scale_block", {"8 enchanted serpent scale bound into a block. Top-tier material.", {{"Made from", "8 enchanted serpent scale"}}}},
    {"enchanted_firefly_jar", {"16 firefly jars pressed into one glowing piece.", {{"Made from", "16 firefly jars"}}}},
    {"enchanted_firefly_jar_block", {"8 enchanted firefly jar bound into a block. Top-tier material.", {{"Made from", "8 enchanted firefly jar"}}}},
    {"timber_sword", {"A sturdy blade of seasoned timber.", {}}},
    {"iron_sword", {"An iron longsword with a good reach.", {}}},
    {"gilded_sword", {"A gilded sabre fit for a pirate captain.", {}}},
    {"leviathan_fang", {"The serpent's tooth on a tempered hilt, the end of the sword line.", {}}},
    {"ruby_blade", {"A blade set with a ruby that burns with an ember trail.", {{"Swing", "ember trail"}, {"Gem", "ruby"}}}},
    {"emerald_blade", {"A blade set with an emerald. Leaves swirl where it swings.", {{"Swing", "leaf flurry"}, {"Gem", "emerald"}}}},
    {"sapphire_cutlass", {"A sapphire cutlass that throws sea spray with every cut.", {{"Swing", "sea spray"}, {"Gem", "sapphire"}}}},
    {"amethyst_fang", {"A crystal fang of amethyst, said to wound the kraken itself.", {{"Swing", "crystal shards"}, {"Gem", "amethyst"}}}},
    {"sunstone_blade", {"A blade of sunstone that blazes like the dawn.", {{"Swing", "sunfire"}, {"Gem", "sunstone"}}}},
    {"timber_bow", {"A simple bow of seasoned timber.", {}}},
    {"iron_bow", {"An iron recurve with a heavy draw.", {}}},
    {"gilded_bow", {"A gilded longbow that gleams as it flies.", {}}},
    {"timber_axe", {"A timber hatchet. Each palm gives a little extra wood.", {{"Palm", "5 swings"}, {"Wood", "+1 per palm"}}}},
    {"iron_axe", {"An iron felling axe for tougher trees.", {{"Palm", "4 swings"}}}},
    {"bone_axe", {"A heavy cleaver of bone.", {{"Palm", "4 swings"}}}},
    {"gilded_axe", {"A gilded axe that finds extra wood in every palm.", {{"Palm", "4 swings"}, {"Wood", "+3 per palm"}}}},
    {"serpent_axe", {"The Tidecleaver: palms fall like waves before it.", {{"Palm", "3 swings"}, {"Wood", "+4 per palm"}}}},
    {"timber_pickaxe", {"A simple timber pick for soft ore.", {}}},
    {"iron_pickaxe", {"An iron pickaxe for iron and gold.", {}}},
    {"bone_pickaxe", {"A pick made of bone.", {}}},
    {"gilded_pickaxe", {"The prospector's pick: every vein gives a little more.", {}}},
    {"serpent_pickaxe", {"A pick of serpent scale that breaks the hardest rock.", {}}},
    {"diamond_pickaxe", {"A diamond-tipped pickaxe. Nothing stands in its way.", {}}},
    {"excavator", {"The Excavator: the finest pick a monke ever swung.", {}}},
    {"bark_helmet", {"Tap to wear. Wear all 4 Barkskin pieces for the set bonus.", {}}},
    {"bark_chest", {"Tap to wear. Wear all 4 Barkskin pieces for the set bonus.", {}}},
    {"bark_belt", {"Tap to wear. A sash of woven bark. Wear all 4 Barkskin pieces for the set bonus.", {}}},
    {"bark_gloves", {"Tap to wear. Wear all 4 Barkskin pieces for the set bonus.", {}}},
    {"iron_helmet", {"Tap to wear. Wear all 4 Ironclad pieces for the set bonus.", {}}},
    {"iron_chest", {"Tap to wear. Wear all 4 Ironclad pieces for the set bonus.", {}}},
    {"iron_belt", {"Tap to wear. A belt forged with a greave fragment. Wear all 4 Ironclad pieces for the set bonus.", {}}},
    {"iron_gloves", {"Tap to wear. Wear all 4 Ironclad pieces for the set bonus.", {}}},
    {"gilded_helmet", {"Tap to wear. Wear all 4 Gilded pieces for the set bonus.", {}}},
    {"gilded_chest", {"Tap to wear. Wear all 4 Gilded pieces for the set bonus.", {}}},
    {"gilded_belt", {"Tap to wear. A corsair's sash with golden threads. Wear all 4 Gilded pieces for the set bonus.", {}}},
    {"gilded_gloves", {"Tap to wear. Wear all 4 Gilded pieces for the set bonus.", {}}},
    {"bone_gloves", {"Tap to wear. Completes the Bone set.", {}}},
    {"cbone_gloves", {"Tap to wear. Completes the Compacted Bone set.", {}}},
    {"peel_charm", {"Keep it in your bag: +5% speed.", {{"Passive", "+5% speed"}}}},
    {"shell_ward", {"Keep it in your bag: +4 defence.", {{"Passive", "+4 defence"}}}},
    {"gloop_charm", {"Keep it in your bag: +8% speed.", {{"Passive", "+8% speed"}}}},
    {"ember_ring", {"Keep it in your bag: +10% melee damage.", {{"Passive", "+10% melee damage"}}}},
    {"fang_necklace", {"Keep it in your bag: +15% melee damage.", {{"Passive", "+15% melee damage"}}}},
    {"glowbug_locket", {"Keep it in your bag: +1 wood and +1 ore per gather.", {{"Passive", "+1 wood and +1 ore per gather"}}}},
    {"inkheart_amulet", {"Keep it in your bag: +10 defence.", {{"Passive", "+10 defence"}}}},
    {"tidecaller_relic", {"Keep it in your bag: +10% speed, +10% damage, +5 defence.", {{"Passive", "+10% speed, +10% damage, +5 defence"}}}},
    {"tidecaller_conch", {"The Water Monke's conch, still humming with the tide. Keep it in your bag: +8% speed, +8 defence.", {{"Passive", "+8% speed, +8 defence"}, {"Drop", "rare, Tide Trench"}}}},
    {"coal_briquette", {"Minion fuel: +20% minion speed while in your bag.", {{"Effect", "+20% minion speed while in your bag."}}}},
    {"ember_fuel", {"Minion fuel: +45% minion speed while in your bag.", {{"Effect", "+45% minion speed while in your bag."}}}},
    {"minion_crate", {"Upgrade: minions hold +32 items.", {{"Effect", "minions hold +32 items."}}}},
    {"minion_vault", {"Upgrade: minions hold +96 items.", {{"Effect", "minions hold +96 items."}}}},
    {"slime_extract", {"Slime boiled down to a glowing drop.", {{"Use", "potion ingredient"}}}},
    {"bone_meal", {"Bone ground to a fine powder.", {{"Use", "potion ingredient"}}}},
    {"banana_syrup", {"Sweet syrup pressed from bananas.", {{"Use", "potion ingredient"}}}},
    {"firefly_dust", {"The glittering dust of a hundred fireflies.", {{"Use", "potion ingredient"}}}},
    {"ink_reagent", {"Kraken ink thinned for brewing.", {{"Use", "potion ingredient"}}}},
    {"scale_powder", {"Serpent scale ground to a shimmering powder.", {{"Use", "potion ingredient"}}}},
  };
  return rows;
}

// Lookup maps over the three tables, filled once by the constructor. They turn a search through
// the whole table into one hash lookup for each question.
struct Index {
  // Row number in rows_data() for each id, counted from 0: "sword" is 0, "steel_sword" 1 and "bow"
  // 2.
  std::unordered_map<std::string, int> pos;
  // Holds its own copies of the bonuses. bonus() returns references into this map, so it must not
  // be changed after construction.
  std::unordered_map<std::string, ItemBonus> bonus;
  // Only the hand-written part of an item's details; generated, set and market rows are added on
  // every details() call and never stored here.
  std::unordered_map<std::string, ItemDetails> details;
  // Must not call anything that goes through index(), such as ItemTable::info(): the static object
  // would then be entered again while still being built, which is undefined behaviour. The three
  // table functions it uses depend on nothing but themselves.
  Index() {
    // Counts by number because the row number is the value stored. emplace leaves an existing key
    // alone, so if an id were ever listed twice the first row would answer lookups, while ITEMS()
    // and best() would still walk over both.
    for (size_t i = 0; i < rows_data().size(); ++i) pos.emplace(rows_data()[i].id, static_cast<int>(i));
    // As with the rows, a repeated id keeps its first entry; the bonuses of two entries are not
    // merged.
    for (const auto& [id, b] : bonus_data()) bonus.emplace(id, b);
    // Ids are not checked against the item rows. A text stored under an id without a row is still
    // found by raw_details(), though info() for that id gives the empty row.
    for (const auto& [id, d] : DETAILS()) details.emplace(id, d);
  }
};

// Single way in to the maps. The lookups below go through it instead of keeping an index of their
// own, so the maps are built once whichever question is asked first.
const Index& index() {
  // A function-local static is built on the first call, and C++ lets just one thread build it
  // while others wait. The first lookup therefore pays for building all three tables and all three
  // maps; later ones only read.
  static const Index idx;
  return idx;
}

// Stands in for a missing row so that info() can return a reference without a null case. It has to
// live as long as the program, since callers may hold on to that reference.
const ItemRow EMPTY_ROW{};
// Holds no keys, so get() gives 0.0 and has() gives false for whatever is asked of an item without
// bonuses.
const ItemBonus EMPTY_BONUS{};
// Lets details() and compose_rows() treat an item without written text like any other: nothing in
// it means nothing is added.
const ItemDetails EMPTY_DETAILS{};

// Recipe for turning one bonus number into one shown stat row; compose_rows() walks an array of
// these, so the array order is the order on screen.
struct BonusRowFormat {
  // Must match a key of bonus_data() letter for letter. A key that no item has just never makes a
  // row.
  const char* key;
  // Two recipes may share a label: "damage" and "damage_pct" are both shown as "Damage", and an
  // item holding both keys would get two rows.
  const char* label;
  // Must take exactly one %lld, because compose_rows() passes one long long. A literal percent
  // sign is written as %%.
  const char* format;
  // Applied before rounding: 1 for plain amounts, 100 for numbers stored as fractions, so speed
  // 0.25 becomes 25.
  double factor;
};

// Generated stat rows, in the order they are shown.
const BonusRowFormat BONUS_ROWS[] = {
    {"damage", "Damage", "+%lld", 1},      {"damage_pct", "Damage", "+%lld%%", 100},
    {"range", "Range", "+%lld", 1},        {"chop", "Chop power", "+%lld", 1},
    {"mine", "Mine power", "+%lld", 1},    {"ore", "Ore", "+%lld chunks", 1},
    {"fortune", "Fortune", "+%lld", 1},    {"defence", "Defence", "+%lld", 1},
    {"speed", "Speed", "+%lld%%", 100},
};

// Hand-written labels that the generated rows stand in for (lower case).
const char* const BONUS_LABELS[] = {"damage", "range", "chop", "chop power", "mine", "mine power",
                                       "ore", "fortune", "defence", "speed", "draw power", "arrow"};

// Shown names for armour families, where a family is the armour id without its slot ending. The
// whole word is compared, so "bone" and "cbone" do not get in each other's way.
const std::pair<const char*, const char*> SET_NAMES[] = {
    {"bark", "Barkskin"}, {"iron", "Ironclad"}, {"gilded", "Gilded"},
    {"bone", "Bone"},     {"cbone", "Compacted Bone"}, {"serpent", "Serpent"}};

// Short words for the set line, keyed by bonus key. Note that "fortune" is shown as "wood".
// Whether the number before the word is a percentage is decided in set_info(), so a new percentage
// key has to be added there as well as here.
const std::pair<const char*, const char*> SET_WORDS[] = {
    {"damage_pct", "dmg"}, {"defence", "def"}, {"speed", "speed"}, {"chop", "chop"},
    {"fortune", "wood"},   {"mine", "mine"},   {"ore", "ore"}};

// One line of the player's stat sheet: which bonus key to add up over the worn gear, how to label
// it, and what the player has without any gear.
struct PlayerStatDef {
  // Summed through bonus_of(), so it must be a key that holds plain amounts; fractions would be
  // cut to 0.
  const char* key;
  const char* label;
  // Reported beside the gear sum and not added into it, so the reader of the row does the
  // addition.
  int64_t base;
};
// The order here is the order of the rows that player_stats() returns. Percentage bonuses have no
// line: an ember_ring with damage_pct 0.1 leaves the "Damage" line as it was.
const PlayerStatDef PLAYER_STATS[] = {
    {"damage", "Damage", 1}, {"chop", "Chop", 0}, {"range", "Range", 1}, {"defence", "Defence", 0}};

// Tells whether an armour id ends in its slot. With "rope_gloves" (11 characters) and "_gloves"
// (7), the last 7 characters start at 4 and match.
bool ends_with(std::string_view s, std::string_view suffix) {
  // The length test has to come first. Sizes are unsigned, so for "axe" and "_helmet" the
  // subtraction 3 - 7 would wrap to a huge number and substr would throw; && stops before that.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Value stored under a key. A missing key and a stored 0 both give 0.0, which suits sums; where
// the difference matters, ask has().
double ItemBonus::get(std::string_view key) const {
  // A plain walk is enough because the lists are tiny, at most four pairs in the table above. If a
  // key were listed twice, the first pair would win and the two would not be added.
  for (const auto& [k, v] : values)
    if (k == key) return v;
  // Zero as the neutral answer lets callers add up or test bonuses without first checking that the
  // item has the key.
  return 0.0;
}

// True once the key is listed, even with the value 0, which get() cannot tell from a missing key.
bool ItemBonus::has(std::string_view key) const {
  for (const auto& [k, v] : values)
    if (k == key) return true;
  return false;
}

// Indexed by rarity_rank(), so the colours must stand in the same order as the names in RARITIES,
// and RARITIES must not grow beyond the four colours here without adding one.
const std::array<Color, 4> ItemTable::RARITY_COLORS = {
    Color(0.96f, 0.92f, 0.8f), Color(0.35f, 0.7f, 1.0f), Color(0.78f, 0.45f, 1.0f), Color(1.0f, 0.6f, 0.12f)};

// The whole table in display order, for callers that want to walk over every item. For a single
// id, info() is the quicker way because it uses the index.
const std::vector<ItemRow>& ItemTable::ITEMS() { return rows_data(); }

// Row number of an id, or -1 when the id has no row. The other row lookups rest on this one, so
// has(), info() and everything above them agree on which ids exist.
int ItemTable::position(std::string_view id) {
  const auto& p = index().pos;
  // The map is keyed by std::string and its default hash does not accept a string_view, so a
  // temporary string is built for the search. It is gone after this line; only the iterator is
  // used from here on.
  auto it = p.find(std::string(id));
  // -1 cannot clash with a real row, as rows count from 0. Test for it before using the number as
  // an index.
  return it == p.end() ? -1 : it->second;
}

// Must compare with >= and not >, since row 0 ("sword") is a real item.
bool ItemTable::has(std::string_view id) { return position(id) >= 0; }

// Never fails: an unknown id gets the shared empty row, so callers can read its fields at once and
// test valid() when they need to know whether the item exists. The reference stays good for the
// rest of the program.
const ItemRow& ItemTable::info(std::string_view id) {
  int p = position(id);
  // Both sides of the choice are const objects that outlive the call, so this yields a reference
  // to one of them and copies no row.
  return p < 0 ? EMPTY_ROW : rows_data()[p];
}

// ItemHooks::gear_kind_of() calls this when no gear model slot is filled, so it must not itself
// ask ItemHooks about the gear kind; the two would then call each other without end.
std::string ItemTable::category_of(std::string_view id) { return info(id).category; }

// Shown name of an item, which can be quite unlike its id: "green" gives "Lime" and "gold_ore"
// gives "Gold Ore".
std::string ItemTable::name_of(std::string_view id) {
  const ItemRow& r = info(id);
  // An id without a valid row is shown as the id itself, so a label built from it is not blank and
  // the unknown id can be read on screen.
  return r.valid() ? r.name : std::string(id);
}

// Rarity name of an item. Rows leave the column empty for ordinary items, and that is turned into
// "common" here, so callers should ask this function and not read the field: "sword" gives
// "common", "black_pearl" gives "very rare".
std::string ItemTable::rarity(std::string_view id) {
  const ItemRow& r = info(id);
  return r.rarity.empty() ? "common" : r.rarity;
}

// Place of the item's rarity in RARITIES, for comparing and for choosing a colour. It goes through
// rarity(), so an empty column is already "common" when the search begins.
int ItemTable::rarity_rank(std::string_view id) {
  std::string r = rarity(id);
  for (size_t i = 0; i < RARITIES.size(); ++i)
    if (RARITIES[i] == r) return static_cast<int>(i);
  // A rarity name that is not in the list ranks as 0. A misspelt rarity in the table therefore
  // shows the first colour and does not index past the colours.
  return 0;
}

// The index is not checked here; it relies on rarity_rank() answering either 0 or a place in
// RARITIES, and on the two lists having the same length.
Color ItemTable::rarity_color(std::string_view id) { return RARITY_COLORS[rarity_rank(id)]; }

// Reduces a piece of held gear to one of three basic kinds, or "" for things that are none of
// them. The kind comes from ItemHooks, so a filled gear_kind slot can change the answer. With the
// slot empty, "cbone_pickaxe" has category "tool", which gives kind "axe" and so "axe", while
// "orange" ends as "".
std::string ItemTable::base_of(std::string_view id) {
  std::string kind = ItemHooks::gear_kind_of(std::string(id));
  if (id == "sword" || kind == "sword") return "sword";
  // The id test is needed for the starter bow: the category fallback in ItemHooks gives "" for the
  // id "bow", so going by kind alone it would count as no bow at all. The tests on "sword" and
  // "axe" likewise hold whatever the slot answers.
  if (id == "bow" || kind == "bow") return "bow";
  // Whips have a gear kind of their own but count as axes here, in line with their "tool"
  // category: "spiked_whip" has kind "whip" and gives "axe".
  if (id == "axe" || kind == "axe" || kind == "whip") return "axe";
  return "";
}

// Picks the held item with the highest score in one category, or "" when nothing of that category
// is held. It walks the table and not the bag, so ids in the bag that have no row are passed over,
// and the result does not depend on the order in which the bag lists its items.
std::string ItemTable::best(const ItemCounts& counts, std::string_view category) {
  std::string pick;
  // Starts below every real score so that items scored 0.0 can still be chosen. Starting at 0
  // would make best() return "" for categories such as "material", where every score is 0.0.
  double top = -std::numeric_limits<double>::infinity();
  for (const ItemRow& r : rows_data()) {
    if (r.category != category) continue;
    auto it = counts.find(r.id);
    // An id may remain in the counts with 0 left, so being listed is not enough; zero and negative
    // counts both mean the item is not held.
    if (it == counts.end() || it->second <= 0) continue;
    // Strictly greater, so on equal scores the item earlier in the table stays. Holding both
    // old_mans_longbow and bone_bow, each scored 9.0, picks old_mans_longbow because its row comes
    // first. With >= the later row would win.
    if (r.score > top) {
      // The score and the id have to move together; later rows are measured against the score of
      // the item now chosen.
      top = r.score;
      pick = r.id;
    }
  }
  return pick;
}

// Looks the id up in the LOCKED list. It does not check that the item exists, so an unknown id is
// simply not locked.
bool ItemTable::is_locked(std::string_view id) {
  for (auto l : LOCKED)
    if (l == id) return true;
  return false;
}

// Fixed list of ids kept out of trade, separate from ItemHooks::is_tradeable(), which asks the
// market. Neither function consults the other, and details() goes by the market's answer alone
// when it adds the price row.
bool ItemTable::is_untradable(std::string_view id) {
  for (auto l : UNTRADABLE)
    if (l == id) return true;
  return false;
}

// Takes a category and not an item id; pass category_of(id) when starting from an item. An exact
// match is needed, so "weapons" would not match "weapon".
bool ItemTable::is_wheel_category(std::string_view category) {
  for (auto c : CATEGORIES)
    if (c == category) return true;
  return false;
}

// Finds a dragon scale by its type word, as held in a row's scale column ("ruby"), without the
// level digit that the ids carry. The result is null for a type not in the list, so test the
// pointer before using it.
const DragonScale* ItemTable::dragon_scale(std::string_view type) {
  // The loop variable must stay a reference: its address is returned, and with a copy that address
  // would point at a local that is gone after the return.
  for (const auto& d : DRAGON_SCALES)
    if (d.type == type) return &d;
  return nullptr;
}

// All bonuses of one item, read from the index. Items without an entry, such as "wood", share one
// empty bonus, so there is no null case to handle.
const ItemBonus& ItemTable::bonus(std::string_view id) {
  const auto& b = index().bonus;
  auto it = b.find(std::string(id));
  // Both sides are const objects of the same type, so the expression is a reference to one of
  // them. Writing a fresh ItemBonus{} in place of the named constant would return a reference to a
  // temporary.
  return it == b.end() ? EMPTY_BONUS : it->second;
}

// Single bonus of an item; an unknown id and a missing key both come out as 0.0. Percentages come
// back as the stored fraction, so "fang_necklace" with "damage_pct" gives 0.15, not 15.
double ItemTable::bonus_of(std::string_view id, std::string_view key) { return bonus(id).get(key); }

// Every bonus entry in table order, for callers that go through them all. Items without bonuses do
// not appear, so this list is shorter than ITEMS() and its positions do not line up with
// position().
const std::vector<std::pair<std::string, ItemBonus>>& ItemTable::BONUS() { return bonus_data(); }

// The written text alone, just as typed in the table. For what a player should see use details(),
// which adds the generated rows; compose_rows() reads this version so that it does not feed on its
// own output.
const ItemDetails& ItemTable::raw_details(std::string_view id) {
  const auto& d = index().details;
  auto it = d.find(std::string(id));
  return it == d.end() ? EMPTY_DETAILS : it->second;
}

// Shown name of an armour family: "cbone" gives "Compacted Bone". A family without an entry is
// shown by its raw name, so a new set still gets a readable line before it has a name here.
std::string ItemTable::set_name(std::string_view family) {
  for (const auto& [f, n] : SET_NAMES)
    if (family == f) return n;
  return std::string(family);
}

// Short word for a bonus key in the set line: "defence" gives "def". A key without an entry is
// shown unchanged.
std::string ItemTable::set_word(std::string_view key) {
  for (const auto& [k, w] : SET_WORDS)
    if (key == k) return w;
  return std::string(key);
}

// Builds the stat rows shown for an item: first the rows made from its bonus numbers, then the
// hand-written rows that do not repeat them. For "cbone_axe" that gives Damage +5, Chop power +3
// and Fortune +2, followed by the written "Palm" row; its "smash" number has no recipe and is left
// out.
std::vector<StatRow> ItemTable::compose_rows(std::string_view id) {
  const ItemBonus& b = bonus(id);
  const auto& hand = raw_details(id).stats;
  std::vector<StatRow> made;
  // Walks the recipes and not the item's own bonuses, so the rows stand in the same order for
  // every item however its table entry is written. "glowbug_locket" lists fortune before ore, but
  // "Ore" is shown first.
  for (const auto& g : BONUS_ROWS) {
    double v = b.get(g.key);
    // Also skips keys the item does not have, since get() gives 0.0 for them. A bonus deliberately
    // stored as 0 makes no row either.
    if (v == 0.0) continue;
    // Rounds instead of cutting, because a fraction times 100 can land just under the whole
    // number: 0.29 * 100 is slightly less than 29 as a double, and a plain cast would show 28. The
    // cast to long long is needed as well, since the format expects exactly that type.
    made.emplace_back(g.label, strf(g.format, static_cast<long long>(round_half_away(v * g.factor))));
  }
  // With no generated row there is nothing to replace, so the written rows pass unfiltered. The
  // raft depends on this: it has no bonus numbers, and its written "Speed" of "7.5 m/s" would be
  // dropped by the label check below.
  if (made.empty()) return hand;
  // Once even one row was generated, the label check applies to every written row and not just to
  // labels that were generated. A weapon with only a damage number would lose a written "Range"
  // row too.
  for (const auto& row : hand) {
    // BONUS_LABELS is in lower case while written labels start with a capital, so the label is
    // lowered for the comparison only; the row itself is added with its original spelling.
    std::string l = text_lower(row.first);
    bool replaced = false;
    // Whole labels are compared, not parts of them. "krakens_eye" keeps its written "Arrows" row
    // because "arrows" is not the listed word "arrow".
    for (const char* r : BONUS_LABELS)
      if (l == r) replaced = true;
    // Kept rows go after the generated ones and stay in the order in which they were written.
    if (!replaced) made.push_back(row);
  }
  return made;
}

// Works out the set line of an armour piece. The result is either empty or exactly two strings,
// label and text, and details() relies on that when it reads both after testing only for empty.
// Families known to GearStats are tried first, then dragon scales.
std::vector<std::string> ItemTable::set_info(std::string_view id) {
  const ItemRow& r = info(id);
  // Leaves early for everything that is not worn armour. Dragon scales themselves are "material",
  // so they come back empty here and keep the "Set" row written in their details.
  if (r.category != "armour") return {};
  std::string family(id);
  // The underscore belongs to the ending, so that what remains is the bare family: "bark_helmet"
  // minus "_helmet" is "bark", not "bark_".
  std::string suffix = "_" + r.slot;
  // Ids that do not follow the family_slot pattern have no family to look up. The test also
  // protects the next line, where taking the ending off a shorter id would wrap the unsigned size.
  if (!ends_with(family, suffix)) return {};
  // For dragon armour the level stays in the family: "ruby2_chest" becomes "ruby2". That is why
  // the dragon case further down searches by the row's scale column, "ruby", and not by this name.
  family.resize(family.size() - suffix.size());
  // The pointer is null when GearStats has no set of that name, and control then falls through to
  // the dragon scales. A family found here never reaches the dragon case, even if its row has a
  // scale.
  if (const ItemBonus* set = GearStats::set_bonus(family)) {
    // Collects the bonuses as one comma-separated text in the order the set lists them. A set with
    // defence 3 and speed 0.05 would read "+3 def, +5% speed".
    std::string parts;
    // Unlike compose_rows(), this shows every key the set has, including zeros and keys without a
    // recipe; set_word() passes unknown keys through.
    for (const auto& [k, v] : set->values) {
      std::string part;
      if (k == "damage_pct" || k == "speed")
        part = strf("+%lld%% ", static_cast<long long>(round_half_away(v * 100.0)));
      else
        part = strf("+%lld ", static_cast<long long>(round_half_away(v)));
      // The number text ends in a space, so the word can be added straight after it.
      part += set_word(k);
      // Adding the comma before every part but the first leaves none hanging at the end.
      if (!parts.empty()) parts += ", ";
      parts += part;
    }
    // The piece count is fixed text and is not read from GearStats, so a change to how many pieces
    // a set needs must be made here as well as in the descriptions.
    return {"Set", set_name(family) + " 4pc: " + parts};
  }
  // Reached by armour without a GearStats set. It looks up the scale column, and a piece whose
  // scale is not among DRAGON_SCALES falls through to the empty result.
  if (const DragonScale* d = dragon_scale(r.scale)) {
    std::string per;
    // Health is a plain amount for each level, while the other kinds are fractions and need the
    // factor 100: a speed gain of 0.08 reads "+8% Speed". Any key other than "hp" and "speed" is
    // labelled "Damage", so a new kind of scale needs its own case.
    if (d->key == "hp")
      per = strf("+%lld HP", static_cast<long long>(round_half_away(d->per_level)));
    else
      per = strf("+%lld%% %s", static_cast<long long>(round_half_away(d->per_level * 100.0)),
                 d->key == "speed" ? "Speed" : "Damage");
    // A copy is needed because the first letter is changed for display; the shared scale entry
    // must keep its lower-case type, which dragon_scale() compares against.
    std::string type(d->type);
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // step through unsigned char. "onyx" becomes "Onyx".
    type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
    // States the gain for one level, not the total for the level worn. As above, the number of
    // pieces is fixed text and must be kept in step with the descriptions of the dragon armour.
    return {"Set", type + " scale 3pc: " + per + " / lvl"};
  }
  // No set is an ordinary outcome, not an error; details() then leaves the item's rows as they
  // are.
  return {};
}

// Everything the item panel needs, put together anew on each call so that market prices are
// current; a caller that keeps the result keeps old prices. The order of steps fixes the order of
// rows: generated, written, set, market. "ember_ring" without a market gives Damage +10% and its
// written "Passive" row.
ItemDetails ItemTable::details(std::string_view id) {
  // A separate copy, so the changes below do not touch the shared text in the index.
  ItemDetails out;
  out.desc = raw_details(id).desc;
  out.stats = compose_rows(id);
  std::vector<std::string> set = set_info(id);
  // Written "Set" rows are removed only when a computed one replaces them. That keeps the row on
  // "ruby_scale_1", which has a written "Set" but is not armour.
  if (!set.empty()) {
    // Removal has to come before the next line, or the row just added would be erased with the old
    // ones. All rows labelled "Set" go, so that exactly one remains.
    std::erase_if(out.stats, [](const StatRow& r) { return r.first == "Set"; });
    out.stats.emplace_back(set[0], set[1]);
  }
  std::string sid(id);
  // With no market installed this is false and the item has no price row at all, which is
  // different from the "No orders" shown for a traded item without orders.
  if (ItemHooks::is_tradeable(sid)) {
    // Asked for only after the trade check, so the order book is not searched for items the market
    // does not handle.
    MarketPrices p = ItemHooks::prices(sid);
    // One side of the book can be empty while has_orders is true, and its price is then shown as
    // 0: with a best ask of 5 and no buyers the row reads "buy 0 / sell 5". Here "buy" is the best
    // bid and "sell" the best ask.
    out.stats.emplace_back("Bazaar", p.has_orders ? strf("buy %lld / sell %lld", static_cast<long long>(p.best_bid),
                                                         static_cast<long long>(p.best_ask))
                                                  : std::string("No orders"));
  }
  return out;
}

// Adds up the bonuses of the given gear for each line of the stat sheet. Wearing "cbone_axe" and
// "iron_helmet" gives Damage 1 with sum 5, Chop 0 with 3, Range 1 with 0 and Defence 0 with 3. The
// caller decides what counts as equipped: nothing here checks slots, and an id passed twice is
// counted twice.
std::vector<PlayerStatRow> ItemTable::player_stats(const std::vector<std::string>& equipped) {
  std::vector<PlayerStatRow> out;
  for (const auto& s : PLAYER_STATS) {
    // Starts again for every stat and leaves out the base, so an empty gear list still gives all
    // the lines, each with a sum of 0.
    int64_t sum = 0;
    // Each number is cut to a whole before adding, not the total afterwards, so two pieces of 1.5
    // would give 2 and not 3. Unknown ids and missing keys add 0.
    for (const auto& id : equipped) sum += static_cast<int64_t>(std::trunc(bonus_of(id, s.key)));
    // Base and gear sum stay in separate fields, which lets the display show what the gear
    // contributes.
    out.push_back({s.label, s.base, sum});
  }
  return out;
}

}  // namespace vt
