#pragma once
// Switches of features that are built into the game and switched off, and the rule that hides
// the items of a switched-off feature from crafting, the market and the testing panel.
#include <array>
#include <string>

namespace vt {

class Features {
 public:
  static constexpr bool MINIONS = false;         // the stump's minion workers and their items
  static constexpr bool STUMP_BUILD = false;     // building pieces at the stump base
  static constexpr bool ISLAND_MARKERS = false;  // the markers over islands
  static constexpr std::array<const char*, 6> MINION_ITEMS = {"whip",          "spiked_whip",  "coal_briquette",
                                                              "ember_fuel",    "minion_crate", "minion_vault"};

  // Whether the item belongs to the minions: one of MINION_ITEMS or any "minion_" id.
  static bool minion_item(const std::string& id) {
    if (id.rfind("minion_", 0) == 0) return true;
    for (const char* m : MINION_ITEMS)
      if (id == m) return true;
    return false;
  }
  // Whether the item belongs to a switched-off feature.
  static bool item_off(const std::string& id) { return !MINIONS && minion_item(id); }
};

}  // namespace vt
