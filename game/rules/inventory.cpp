/*
 * Keeps the slots, purse, grid and armour in step with the counts derived from them. A change
 * edits the slots first; recount() then moves stray coins into the purse, rebuilds the counts and
 * hands armour and counts to GearStats, and the signal goes out last so that listeners see a
 * settled bag. put() does only the first step, so its callers must recount. Loading passes through
 * the static read_save(), which checks the record before load_save() overwrites the bag.
 */
#include "game/rules/inventory.h"

#include <algorithm>

#include "engine/core/log.h"
#include "game/rules/collections.h"
#include "game/rules/gear_stats.h"
#include "game/progress/quest_state.h"

namespace vt {

namespace {

// One saved slot or cell, checked against the table; empty (with a warning) when invalid.
ItemStack read_stack(const Json& e, int64_t cap, const char* where, int index, int64_t* gold) {
  // An empty object is how to_json() writes an empty slot, so it loads without a warning.
  if (e.is_object() && e.empty()) return {};
  if (!e.is_object()) {
    log_warn(strf("Inventory: dropped %s entry %d: not an object", where, index));
    return {};
  }
  const Json& idv = jget(e, "id");
  std::string id = idv.is_string() ? idv.get<std::string>() : "";
  std::optional<int64_t> n = json_whole(jget(e, "count"), JsonReals::clamp);
  // Coins leave the slot and join the caller's running total. Both the entry and the total are
  // held to the purse cap, so their sum stays far below overflow. The grid passes no total, so
  // coins in a cell fall through to the check below and are dropped.
  if (gold && id == Inventory::COIN) {
    *gold = std::min(Inventory::PURSE_CAP, *gold + std::min(Inventory::PURSE_CAP, std::max<int64_t>(0, n.value_or(0))));
    return {};
  }
  if (id.empty() || !ItemTable::has(id) || id == Inventory::COIN) {
    log_warn(strf("Inventory: dropped %s entry %d: unknown item \"%s\"", where, index, id.c_str()));
    return {};
  }
  if (!n || *n <= 0) {
    log_warn(strf("Inventory: dropped %s entry %d (\"%s\"): bad count", where, index, id.c_str()));
    return {};
  }
  if (*n > cap) log_warn(strf("Inventory: %s entry %d (\"%s\") cut to %lld", where, index, id.c_str(), static_cast<long long>(cap)));
  return {id, std::min(*n, cap)};
}

}  // namespace

Json ItemStack::to_json() const {
  if (empty()) return Json::object();
  return Json{{"id", id}, {"count", count}};
}

ItemStack ItemStack::from_json(const Json& j) {
  if (!j.is_object()) return {};
  const Json& idv = jget(j, "id");
  if (!idv.is_string() || idv.get<std::string>().empty()) return {};
  std::optional<int64_t> n = json_whole(jget(j, "count"), JsonReals::clamp);
  if (!n || *n < 1) return {};
  return {idv.get<std::string>(), *n};
}

// Each armour slot gets its key here, because equip() and unequip() refuse a slot name that the
// map does not hold.
Inventory::Inventory() : slots(SLOTS), grid(GRID_CELLS) {
  for (const char* s : ARMOUR_SLOTS) armour[s] = "";
}

// Returns what did not fit. Stacks of the same id are topped up before empty slots are opened:
// with one stack of 60 and two free slots, 70 more become 4, 64 and 2.
int64_t Inventory::put(const std::string& id, int64_t n) {
  if (n <= 0 || id.empty()) return std::max<int64_t>(n, 0);
  for (auto& s : slots) {
    if (n <= 0) break;
    if (!s.empty() && s.id == id && s.count < MAX_STACK) {
      int64_t k = std::min(n, MAX_STACK - s.count);
      s.count += k;
      n -= k;
    }
  }
  for (auto& s : slots) {
    if (n <= 0) break;
    if (s.empty()) {
      int64_t k = std::min(n, MAX_STACK);
      s = {id, k};
      n -= k;
    }
  }
  return n;
}

void Inventory::recount() {
  for (auto& s : slots) {
    if (s.empty()) {
      // A slot with an id but no count, or a count but no id, is reset so that no half-filled
      // stack stays behind.
      s.clear();
      continue;
    }
    if (s.id == COIN) {
      purse += s.count;
      s.clear();
    }
  }
  counts.clear();
  for (const auto& s : slots)
    if (!s.empty()) counts[s.id] += s.count;
  // The purse appears in the counts too, so readers of the map find gold like an owned item; with
  // an empty purse the key is absent.
  if (purse > 0) counts[COIN] = purse;
  // These flags belong to the whole table, not to one bag, so they show what the most recently
  // recounted bag owns.
  ItemTable::triple_bow = counts.count("triple_bow") != 0;
  ItemTable::skeleton_bow = counts.count("skeleton_bow") != 0;
  GearStats::sync(armour, counts);
}

int64_t Inventory::add(const std::string& id, int64_t n, bool count_collection) {
  if (id == COIN) {
    // A negative amount adds nothing, and says so; the purse stops at its cap instead of wrapping.
    int64_t added = std::clamp<int64_t>(n, 0, std::max<int64_t>(0, PURSE_CAP - purse));
    purse += added;
    recount();
    changed.emit();
    return added;
  }
  int64_t want = std::max<int64_t>(n, 0);
  int64_t left = put(id, want);
  recount();
  changed.emit();
  // Only what fitted is returned and counted for the collection: 70 wanted with room for 64 gives
  // 64, and the caller has to deal with the other 6.
  int64_t added = want - left;
  if (count_collection && added > 0) Collections::gain(id, added);
  return added;
}

bool Inventory::take(const std::string& id, int64_t n) {
  // All or nothing: the total is checked before a slot is touched, so the loop below does not stop
  // halfway. The check reads the derived counts, so code that edits the slots directly must call
  // recount() first.
  if (n < 0 || count(id) < n || ItemTable::is_locked(id)) return false;
  if (id == COIN) {
    purse -= n;
  } else {
    // Walks from the last slot back, so stacks near the front of the bag are used up last.
    for (int i = SLOTS - 1; i >= 0 && n > 0; --i) {
      ItemStack& s = slots[i];
      if (s.empty() || s.id != id) continue;
      int64_t k = std::min(n, s.count);
      s.count -= k;
      n -= k;
      if (s.count <= 0) s.clear();
    }
  }
  recount();
  changed.emit();
  return true;
}

int64_t Inventory::room(const std::string& id) const {
  // Gold needs no slot, so the answer is a fixed figure whatever the purse holds; the cap itself
  // is applied in add().
  if (id == COIN) return GOLD_ROOM;
  int64_t r = 0;
  for (const auto& s : slots) {
    if (s.empty())
      r += MAX_STACK;
    else if (s.id == id)
      r += std::max<int64_t>(0, MAX_STACK - s.count);
  }
  return r;
}

int64_t Inventory::count(const std::string& id) const {
  if (id == COIN) return purse;
  auto it = counts.find(id);
  return it == counts.end() ? 0 : it->second;
}

ItemStack Inventory::slot(int i) const {
  if (i < 0 || i >= SLOTS) return {};
  return slots[i];
}

int Inventory::first_free() const {
  for (int i = 0; i < SLOTS; ++i)
    if (slots[i].empty()) return i;
  return -1;
}

void Inventory::move(int a, int b) {
  if (a == b || a < 0 || b < 0 || a >= SLOTS || b >= SLOTS || slots[a].empty()) return;
  ItemStack& from = slots[a];
  ItemStack& to = slots[b];
  if (!to.empty() && to.id == from.id) {
    // Stacks of one id merge as far as the target has room: moving 40 onto 50 fills the target to
    // 64 and leaves 26 behind. A full target takes nothing, and the two are not swapped.
    int64_t k = std::min(from.count, std::max<int64_t>(0, MAX_STACK - to.count));
    to.count += k;
    from.count -= k;
    if (from.count <= 0) from.clear();
  } else {
    std::swap(from, to);
  }
  recount();
  changed.emit();
}

int64_t Inventory::collect(int i) {
  if (i < 0 || i >= SLOTS || slots[i].empty()) return 0;
  const std::string id = slots[i].id;
  std::vector<int> others;
  for (int j = 0; j < SLOTS; ++j)
    if (j != i && !slots[j].empty() && slots[j].id == id) others.push_back(j);
  // Smaller stacks go first, which frees the most slots before the target is full. With 50 in slot
  // i and others of 30 and 5, the 5 moves whole and 9 come from the 30.
  std::stable_sort(others.begin(), others.end(), [&](int x, int y) { return slots[x].count < slots[y].count; });
  int64_t moved = 0;
  for (int j : others) {
    int64_t space = MAX_STACK - slots[i].count;
    if (space <= 0) break;
    int64_t k = std::min(space, slots[j].count);
    slots[i].count += k;
    slots[j].count -= k;
    if (slots[j].count <= 0) slots[j].clear();
    moved += k;
  }
  if (moved > 0) {
    recount();
    changed.emit();
  }
  return moved;
}

// Returns what the slot did not accept, without spilling into other slots as put() does: 20 onto a
// stack of 60 returns 16. A slot holding another item accepts nothing. Gold ignores the index and
// goes to the purse.
int64_t Inventory::place(int i, const std::string& id, int64_t n) {
  if (id == COIN) {
    add(COIN, n);
    return 0;
  }
  if (i < 0 || i >= SLOTS || n <= 0) return std::max<int64_t>(n, 0);
  ItemStack& s = slots[i];
  int64_t k = 0;
  if (s.empty()) {
    k = std::min(n, MAX_STACK);
    s = {id, k};
  } else if (s.id == id) {
    k = std::min(n, std::max<int64_t>(0, MAX_STACK - s.count));
    s.count += k;
  }
  recount();
  changed.emit();
  return n - k;
}

std::string Inventory::best(const std::string& category) const {
  // A remembered pick counts only while the item is owned. It is not erased when the item runs
  // out, so it applies again once the item is back.
  if (category == "tool" && !tool_pick.empty() && count(tool_pick) > 0) return tool_pick;
  auto it = picks.find(category);
  if (it != picks.end() && !it->second.empty() && count(it->second) > 0) return it->second;
  return ItemTable::best(counts, category);
}

void Inventory::pick(const std::string& id) {
  std::string cat = ItemTable::category_of(id);
  if (!ItemTable::is_wheel_category(cat)) return;
  // Only the tool pick is written by to_save(); the picks of other categories last no longer than
  // this object.
  if (cat == "tool")
    tool_pick = id;
  else
    picks[cat] = id;
}

std::vector<WheelSlot> Inventory::wheel_slots() const {
  std::vector<WheelSlot> out;
  for (auto cat : ItemTable::CATEGORIES) out.push_back({std::string(cat), best(std::string(cat))});
  return out;
}

std::vector<ItemPair> Inventory::listing() const {
  std::vector<ItemPair> out;
  for (auto cat : ItemTable::BAG_ORDER) {
    std::vector<const ItemRow*> rows;
    for (const ItemRow& r : ItemTable::ITEMS())
      if (r.category == cat && count(r.id) > 0 && r.id != COIN) rows.push_back(&r);
    // Highest score first; equal scores keep table order.
    std::stable_sort(rows.begin(), rows.end(), [](const ItemRow* a, const ItemRow* b) { return a->score > b->score; });
    for (const ItemRow* r : rows) out.emplace_back(r->id, count(r->id));
  }
  return out;
}

std::vector<std::string> Inventory::split_old_upgrades() {
  std::vector<std::string> granted;
  for (const SplitUpgrade& r : SPLIT_UPGRADES) {
    if (!json_truthy(QuestState::flag(r.quest, r.need, false)) || json_truthy(QuestState::flag(r.quest, r.mark, false))) continue;
    // The mark is set only when the item is in the bag, so a full bag leaves the grant open for a
    // later call. A player who already owns the item is marked as well, without getting a second
    // one.
    if (count(r.item) > 0 || add(r.item, 1) == 1) {
      QuestState::set_flag(r.quest, r.mark, true);
      granted.push_back(r.item);
    }
  }
  return granted;
}

void Inventory::sync_sword(bool owned) {
  for (const char* id : {"sword", "axe"}) {
    bool has = count(id) > 0;
    if (owned == has) continue;
    if (owned) {
      add(id, 1);
    } else {
      // Clears the slots directly, since take() refuses an id that the table reports as locked.
      // All stacks of the id go, not just one.
      for (auto& s : slots)
        if (!s.empty() && s.id == id) s.clear();
      recount();
      changed.emit();
    }
  }
}

bool Inventory::equip(const std::string& id) {
  const ItemRow& r = ItemTable::info(id);
  auto slot_it = armour.find(r.slot);
  if (r.slot.empty() || slot_it == armour.end() || count(id) <= 0) return false;
  std::string old = slot_it->second;
  // Try on a copy so a refused swap changes nothing.
  std::vector<ItemStack> saved = slots;
  // The new piece leaves its slot before the old one is put back, so the slot it frees can receive
  // the old piece and a swap works even in a full bag.
  for (int i = SLOTS - 1; i >= 0; --i) {
    if (!slots[i].empty() && slots[i].id == id) {
      if (--slots[i].count <= 0) slots[i].clear();
      break;
    }
  }
  if (!old.empty() && put(old, 1) > 0) {
    // Neither edit above has recounted, so the counts still match the restored slots and no signal
    // is needed.
    slots = saved;
    return false;
  }
  slot_it->second = id;
  recount();
  changed.emit();
  return true;
}

bool Inventory::unequip(const std::string& slot_name) {
  auto it = armour.find(slot_name);
  if (it == armour.end() || it->second.empty()) return false;
  // Refuse only when the bag truly has no room for the piece: partial stacks count as room.
  if (room(it->second) < 1) return false;
  // The id is copied because the armour entry is emptied before add() runs. In that order the
  // recount inside add() already reports the piece as no longer worn.
  std::string id = it->second;
  it->second.clear();
  add(id, 1);
  GearStats::sync(armour, counts);
  return true;
}

// The pieces' own speed has to be added here, because GearStats::speed() covers only set, dragon
// and accessory bonuses.
double Inventory::speed_bonus() const {
  double s = 0.0;
  for (const char* slot : ARMOUR_SLOTS) {
    auto it = armour.find(slot);
    if (it != armour.end()) s += ItemTable::bonus_of(it->second, "speed");
  }
  return s + GearStats::speed();
}

int64_t Inventory::defence() const {
  int64_t d = 0;
  for (const char* slot : ARMOUR_SLOTS) {
    auto it = armour.find(slot);
    // Each piece is cut to a whole number by itself, as in GearStats::defence(): two pieces of 2.6
    // add 4, not 5.
    if (it != armour.end()) d += static_cast<int64_t>(std::trunc(ItemTable::bonus_of(it->second, "defence")));
  }
  return d + static_cast<int64_t>(std::trunc(GearStats::extra("defence")));
}

BagSave Inventory::to_save() const {
  BagSave b;
  // Empty slots are written too, so a stack's place in the list is its slot number.
  for (const auto& s : slots) b.bag.push_back(s.to_json());
  b.purse = purse;
  for (const auto& c : grid) b.grid.push_back(c.to_json());
  for (const char* slot : ARMOUR_SLOTS) {
    auto it = armour.find(slot);
    b.armour[slot] = it == armour.end() ? "" : it->second;
  }
  b.tool = tool_pick;
  return b;
}

Json BagSave::record() const { return Json{{"bag", bag}, {"purse", purse}, {"grid", grid}, {"armour", armour}, {"tool", tool}}; }

BagSave Inventory::read_save(const Json& save) {
  BagSave b;
  if (!save.is_object()) {
    log_warn("Inventory: bag save is not an object; nothing in it loads");
    return b;
  }
  int64_t gold = 0;
  const Json& bag = jget(save, "bag");
  if (bag.is_array()) {
    if (bag.size() > static_cast<size_t>(SLOTS))
      log_warn(strf("Inventory: bag holds %zu entries; only the first %d load", bag.size(), SLOTS));
    // A rejected entry becomes an empty one instead of being skipped, so the stacks after it keep
    // their slots.
    for (int i = 0; i < SLOTS && i < static_cast<int>(bag.size()); ++i)
      b.bag.push_back(read_stack(bag[i], MAX_STACK, "bag", i, &gold).to_json());
  } else if (!bag.is_null()) {
    log_warn("Inventory: bag is not a list; it is ignored");
  }
  const Json& p = jget(save, "purse");
  std::optional<int64_t> pv = json_whole(p, JsonReals::clamp);
  if (!p.is_null() && !pv) log_warn("Inventory: purse is not a number; taken as 0");
  int64_t saved_purse = std::max<int64_t>(0, pv.value_or(0));
  // Both parts are capped before they are added, so the sum cannot overflow, and the result is
  // capped once more.
  b.purse = std::min<int64_t>(std::min(saved_purse, PURSE_CAP) + std::min(gold, PURSE_CAP), PURSE_CAP);
  const Json& g = jget(save, "grid");
  if (g.is_array())
    for (int i = 0; i < GRID_CELLS && i < static_cast<int>(g.size()); ++i)
      b.grid.push_back(read_stack(g[i], GRID_STACK, "grid", i, nullptr).to_json());
  const Json& a = jget(save, "armour");
  if (a.is_object()) {
    Json arm = a;
    // Works on a copy of the record; a belt that is already there wins over the older key.
    if (jstr(arm, "belt").empty() && jget(arm, "legs").is_string()) arm["belt"] = arm["legs"];
    for (const char* slot : ARMOUR_SLOTS) {
      std::string id = jstr(arm, slot);
      if (id.empty()) continue;
      // The table decides where a piece belongs, so a helmet saved under gloves is dropped.
      if (ItemTable::info(id).slot == slot)
        b.armour[slot] = id;
      else
        log_warn(strf("Inventory: dropped armour \"%s\" from the %s slot", id.c_str(), slot));
    }
  }
  b.tool = jstr(save, "tool");
  return b;
}

std::vector<std::pair<std::string, std::string>> Inventory::out_of_range(const Json& save) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!save.is_object()) return out;
  auto whole_in = [](const Json& v, int64_t lo, int64_t hi) {
    // Asks for whole numbers where read_save() asks for clamping, so a value that loading would
    // bend into range is reported here.
    auto w = json_whole(v, JsonReals::whole);
    return w && *w >= lo && *w <= hi;
  };
  const Json& p = jget(save, "purse");
  if (p.is_number() && !whole_in(p, 0, PURSE_CAP)) out.emplace_back("purse", p.dump());
  const struct {
    const char* key;
    int64_t cap;
  } lists[] = {{"bag", MAX_STACK}, {"grid", GRID_STACK}};
  for (const auto& l : lists) {
    const Json& list = jget(save, l.key);
    if (!list.is_array()) continue;
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& n = jget(list[i], "count");
      if (!n.is_number()) continue;
      // Gold found in the slots of older saves moves into the purse, whatever its count.
      const bool gold = jstr(list[i], "id") == COIN;
      // The text gives the position and the raw value: a count of 70 in the fourth bag entry is
      // reported as "3 count 70".
      if (!whole_in(n, gold ? 0 : 1, gold ? PURSE_CAP : l.cap)) out.emplace_back(l.key, strf("%zu count %s", i, n.dump().c_str()));
    }
  }
  return out;
}

void Inventory::load_save(const Json& save) {
  if (!save.is_object()) {
    log_warn("Inventory: bag save is not an object; the bag stays as it is");
    return;
  }
  BagSave b = read_save(save);
  // Once there is at least one saved entry, all slots are overwritten, and those past the end of
  // the saved list become empty.
  if (!b.bag.empty())
    for (int i = 0; i < SLOTS; ++i)
      slots[i] = i < static_cast<int>(b.bag.size()) ? ItemStack::from_json(b.bag[i]) : ItemStack();
  // Saved entries without gold set the purse to 0, while a record with neither entries nor gold
  // keeps the gold held now.
  if (!b.bag.empty() || b.purse > 0) purse = b.purse;
  if (jget(save, "grid").is_array())
    for (int i = 0; i < GRID_CELLS; ++i)
      grid[i] = i < static_cast<int>(b.grid.size()) ? ItemStack::from_json(b.grid[i]) : ItemStack();
  if (jget(save, "armour").is_object())
    for (const char* slot : ARMOUR_SLOTS) armour[slot] = jstr(b.armour, slot);
  tool_pick = b.tool;
  // The slots, purse and armour were written directly, so the counts and GearStats are out of date
  // until this runs.
  recount();
  changed.emit();
}

}  // namespace vt
