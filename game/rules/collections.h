#pragma once
// Collections count, per gathered resource, how many the player has ever gathered and turn it into
// a level from 0 to 10; they also keep the recipe unlock flags and how often each recipe was
// crafted, test a recipe's lock and list what each collection level gives. Saved as "collections".
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"
#include "game/rules/item_table.h"

namespace vt {

struct RecipeRow;

// The save key "collections": {"counts", "flags", "crafted"}.
using CollectionsSave = Json;

struct CollectionReward {
  int lvl = 0;
  std::string text;
  bool valid() const { return lvl > 0; }
};

class Collections {
 public:
  static constexpr std::array<int64_t, 10> TIERS = {250, 5000, 10000, 17500, 25000, 40000, 60000, 85000, 120000, 175000};
  static constexpr double FAST_RATE = 600.0;
  static constexpr int MINION_LEVEL = 5;
  static constexpr std::array<const char*, 21> IDS = {
      "wood", "coconut", "banana", "orange", "green", "slime_ball", "iron_ore", "coal", "gold_ore", "diamond", "amethyst",
      "bone_fragment", "goblin_sword_broken", "serpent_scale", "crab_claw", "shark_tooth", "kraken_ink", "fish_sardine",
      "fish_snapper", "fish_golden", "firefly_jar"};

  // Items per hour of gathering per tracked item.
  static constexpr std::array<std::pair<const char*, double>, 21> RATE = {{
      {"wood", 600},         {"bone_fragment", 600}, {"coconut", 300},      {"banana", 300},
      {"iron_ore", 300},     {"coal", 300},          {"orange", 150},       {"green", 150},
      {"slime_ball", 150},   {"gold_ore", 150},      {"fish_sardine", 120}, {"goblin_sword_broken", 60},
      {"fish_snapper", 60},  {"crab_claw", 60},      {"firefly_jar", 60},   {"diamond", 30},
      {"amethyst", 30},      {"shark_tooth", 30},    {"serpent_scale", 30}, {"kraken_ink", 12},
      {"fish_golden", 12}}};
  // The rate of an item (600 for an item not listed).
  static double rate(const std::string& id);

  static inline ItemCounts counts;
  static inline std::map<std::string, bool> flags;
  static inline std::map<std::string, int64_t> crafted;
  // Installed by the recipe unlocks: (collection id, new level).
  static inline std::function<void(const std::string&, int)> on_level;

  static bool tracked(const std::string& id);
  static int64_t count(const std::string& id);
  static int64_t tier(const std::string& id, int i);
  static int level(const std::string& id);
  static int level_for(int64_t n, const std::string& id);
  static int64_t next_goal(const std::string& id);
  static int gain(const std::string& id, int64_t n);
  static void grant(const std::string& flag);
  static bool has_flag(const std::string& flag);
  static bool recipe_unlocked(const RecipeRow& row);
  static bool lock_open(const Json& lock);
  // A level or stage number from a data file, as a whole number clamped to a sane range; def for
  // anything that is not a finite number.
  static int lock_level(const Json& v, int def);
  static std::string requirement(const RecipeRow& row);
  static bool minion_unlocked(const std::string& kind);
  static std::vector<CollectionReward> rewards(const std::string& id);
  static CollectionReward next_reward(const std::string& id);
  static void note_crafted(const std::string& recipe_id);
  static int64_t times_crafted(const std::string& recipe_id);

  static CollectionsSave to_save();
  static void load_save(const Json& value);
  static void reset();
};

}  // namespace vt
