#include "game/rules/item_hooks.h"

#include "game/core/features.h"
#include "game/rules/island_quests.h"
#include "game/rules/item_table.h"
#include "game/progress/player_xp.h"
#include "game/save/save_game.h"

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
  if (!minions_on) return Features::item_off(id);
  if (minions()) return false;
  for (const char* m : Features::MINION_ITEMS)
    if (id == m) return true;
  return id.rfind("minion_", 0) == 0;
}

void ItemHooks::note_deed(const std::string& deed, const std::string& what, int64_t n) {
  if (note)
    note(deed, what, n);
  else
    IslandQuests::note(deed, what, n);
}

int64_t ItemHooks::level() { return player_level ? player_level() : PlayerXp::level; }

int64_t ItemHooks::bonus(const std::string& key) { return player_bonus ? player_bonus(key) : PlayerXp::bonus(key); }

void ItemHooks::give_xp(int64_t amount) {
  if (amount <= 0) return;
  if (add_player_xp)
    add_player_xp(amount);
  else
    PlayerXp::add(amount);
}

bool ItemHooks::minions() { return minions_on ? minions_on() : Features::MINIONS; }

bool ItemHooks::stump_build() { return stump_build_on ? stump_build_on() : Features::STUMP_BUILD; }

Inventory* ItemHooks::bag_of_save() { return save_bag ? save_bag() : SaveGame::bag_alive(); }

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
