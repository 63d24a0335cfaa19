#pragma once
// The player's combat and tool numbers, derived from the held item, the bow in use, the worn
// armour (four-piece sets and three-piece dragon sets) and the accessories carried in the bag.
// Its owners copy their state in (the bag through sync, the sword and bow through held/bow).
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"
#include "game/rules/item_table.h"

namespace vt {

struct DragonSet {
  std::string type;  // empty: no set
  int level = 0;
  bool valid() const { return !type.empty(); }
};

class GearStats {
 public:
  static constexpr std::array<std::string_view, 4> PIECES = {"helmet", "chest", "belt", "gloves"};
  // The four-piece set bonuses, by family.
  static const std::vector<std::pair<std::string, ItemBonus>>& SETS();
  static const ItemBonus* set_bonus(std::string_view family);

  static inline std::string held = "sword";
  static inline std::string bow = "bow";
  static inline std::map<std::string, std::string> worn;
  static inline ItemCounts bag;

  static void sync(const std::map<std::string, std::string>& armour, const ItemCounts& counts);
  // Back to the state of a fresh process.
  static void reset();

  static std::string full_set();
  static DragonSet dragon_set();
  static double dragon_bonus(std::string_view key);
  static double extra(std::string_view key);
  static int64_t melee_base(int64_t fallback);
  static int64_t arrow_base(int64_t fallback);
  static int64_t defence();
  static int64_t reduce(int64_t amount);
  static double speed();
  static int64_t chop_power();
  // The most chop power a player holding that item can have, whatever it wears and carries: the
  // item's own "chop" with the most any armour set, dragon set and every accessory together add.
  // What another player's chop may claim is bounded by it.
  static int64_t best_chop_power(const std::string& held_id);
  static int64_t axe_tier();
  static int64_t wood_bonus();
  static int64_t mine_power();
  static int64_t pick_tier();
  static int64_t ore_bonus();
  static double smash_radius();
};

}  // namespace vt
