#pragma once
// The game-wide item vocabulary: every item id with its name, category, score and colour, the
// bonus numbers of gear, the texts of the bag's info panel, and the lookups every system uses.
// The table is constant; only the two bow flags follow the bag.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/math/color.h"

namespace vt {

// Item id -> whole count (a bag's totals, a recipe's needs, a loot roll).
using ItemCounts = std::map<std::string, int64_t>;

struct ItemRow {
  std::string id;
  std::string name;
  std::string category;
  double score = 0.0;
  Color color;
  std::string slot;    // armour only
  std::string scale;   // dragon-scale items only
  int lvl = 0;         // dragon-scale items only (1 to 3)
  std::string rarity;  // empty: "common"
  bool special = false;
  bool valid() const { return !id.empty(); }
};

// One item's bonus numbers, in a fixed key order; a missing key counts as 0.
struct ItemBonus {
  std::vector<std::pair<std::string, double>> values;
  double get(std::string_view key) const;
  bool has(std::string_view key) const;
  bool empty() const { return values.empty(); }
};

using StatRow = std::pair<std::string, std::string>;  // label, value

struct ItemDetails {
  std::string desc;
  std::vector<StatRow> stats;
};

// One row of the gear summary.
struct PlayerStatRow {
  std::string label;
  int64_t base = 0;
  int64_t bonus = 0;
};

struct DragonScale {
  std::string_view type;
  std::string_view key;
  double per_level;
};

class ItemTable {
 public:
  static constexpr int COUNT = 195;
  // The rows in table order.
  static const std::vector<ItemRow>& ITEMS();
  // Whether the table has the id: how loaders and receivers tell a valid id.
  static bool has(std::string_view id);
  // 0-based table position, or -1.
  static int position(std::string_view id);

  static constexpr std::array<std::string_view, 4> CATEGORIES = {"weapon", "boat", "tool", "ranged"};
  static constexpr std::array<std::string_view, 13> BAG_ORDER = {
      "weapon", "ranged", "food", "potion", "tool", "boat", "fish",
      "cosmetic", "armour", "accessory", "gear", "treasure", "material"};
  static constexpr std::array<std::string_view, 1> LOCKED = {"sea_scroll"};
  static constexpr std::array<std::string_view, 2> UNTRADABLE = {"whip", "raft"};
  static constexpr std::array<std::string_view, 4> RARITIES = {"common", "rare", "very rare", "legendary"};
  static const std::array<Color, 4> RARITY_COLORS;
  static constexpr std::array<DragonScale, 3> DRAGON_SCALES = {{
      {"ruby", "hp", 2.0}, {"emerald", "speed", 0.08}, {"onyx", "damage_pct", 0.1}}};
  static constexpr std::array<std::string_view, 3> DRAGON_PIECES = {"helmet", "chest", "gloves"};

  // Set by the bag after every recount: whether it holds that bow.
  static inline bool triple_bow = false;
  static inline bool skeleton_bow = false;

  // The row, or an empty row for an id the table lacks.
  static const ItemRow& info(std::string_view id);
  static std::string category_of(std::string_view id);
  // Shown name; the id itself when the table lacks it.
  static std::string name_of(std::string_view id);
  static std::string rarity(std::string_view id);
  static int rarity_rank(std::string_view id);
  static Color rarity_color(std::string_view id);
  // "sword", "bow", "axe" or "".
  static std::string base_of(std::string_view id);
  // The owned item of the category with the highest score (first in table order on ties).
  static std::string best(const ItemCounts& counts, std::string_view category);
  static bool is_locked(std::string_view id);
  static bool is_untradable(std::string_view id);
  static bool is_wheel_category(std::string_view category);
  static const DragonScale* dragon_scale(std::string_view type);

  // Bonus numbers: the row of an id (empty when it has none), one value, every row.
  static const ItemBonus& bonus(std::string_view id);
  static double bonus_of(std::string_view id, std::string_view key);
  static const std::vector<std::pair<std::string, ItemBonus>>& BONUS();

  // The description and stat rows of the bag's info panel.
  static ItemDetails details(std::string_view id);
  // Generated bonus rows followed by the hand-written rows they do not replace.
  static std::vector<StatRow> compose_rows(std::string_view id);
  // ["Set", text] for armour with a set, else empty.
  static std::vector<std::string> set_info(std::string_view id);
  static std::vector<PlayerStatRow> player_stats(const std::vector<std::string>& equipped);
  // The raw hand-written entry (empty when the id has none).
  static const ItemDetails& raw_details(std::string_view id);

  // Names and words of the four-piece sets.
  static std::string set_name(std::string_view family);
  static std::string set_word(std::string_view key);
};

}  // namespace vt
