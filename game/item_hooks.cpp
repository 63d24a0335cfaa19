#include "game/item_hooks.h"

#include "game/item_table.h"

namespace vt {

std::string ItemHooks::gear_kind_of(const std::string& id) {
  if (gear_kind) return gear_kind(id);
  // The gear models give every weapon a sword, every bow but the starter its own bow model, every
  // axe and pick an axe, and the two whips a whip.
  if (id == "whip" || id == "spiked_whip") return "whip";
  std::string cat = ItemTable::category_of(id);
  if (cat == "weapon") return "sword";
  if (cat == "ranged") return id == "bow" ? "" : "bow";
  if (cat == "tool") return "axe";
  return "";
}

bool ItemHooks::item_off(const std::string& id) {
  if (minions()) return false;
  static const char* const MINION_ITEMS[] = {"whip", "spiked_whip", "coal_briquette", "ember_fuel", "minion_crate",
                                             "minion_vault"};
  for (const char* m : MINION_ITEMS)
    if (id == m) return true;
  return id.rfind("minion_", 0) == 0;
}

void ItemHooks::clear() {
  gear_kind = nullptr;
  tradeable = nullptr;
  market_prices = nullptr;
  note = nullptr;
  player_level = nullptr;
  player_bonus = nullptr;
  add_player_xp = nullptr;
  minions_on = nullptr;
  stump_build_on = nullptr;
  save_bag = nullptr;
}

}  // namespace vt
