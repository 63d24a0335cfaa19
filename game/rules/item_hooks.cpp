#include "game/rules/item_hooks.h"

#include "game/core/features.h"
#include "game/rules/item_table.h"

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

bool ItemHooks::item_off(const std::string& id) { return !minions() && Features::minion_item(id); }

void ItemHooks::note_deed(const std::string& deed, const std::string& what, int64_t n) {
  if (note) note(deed, what, n);
}

void ItemHooks::give_xp(int64_t amount) {
  if (amount > 0 && add_player_xp) add_player_xp(amount);
}

bool ItemHooks::minions() { return minions_on ? minions_on() : Features::MINIONS; }

bool ItemHooks::stump_build() { return stump_build_on ? stump_build_on() : Features::STUMP_BUILD; }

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
