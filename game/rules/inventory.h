#pragma once
// The player's one bag: 50 slots of item stacks, the purse of gold, the 3 by 3 crafting grid, the
// four worn armour slots and the remembered pick per wheel category. Every change is announced
// by `changed`.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "game/rules/item_table.h"

namespace vt {

// One slot or cell: an id and a count of at least 1, or empty.
struct ItemStack {
  std::string id;
  int64_t count = 0;
  bool empty() const { return id.empty() || count <= 0; }
  void clear() {
    id.clear();
    count = 0;
  }
  // {"id", "count"}, or {} when empty.
  Json to_json() const;
  // The stack a record names: an object with a string id and a whole count of at least 1,
  // else empty. Ids are not checked against the table here; loaders do that.
  static ItemStack from_json(const Json& j);
  bool operator==(const ItemStack& o) const { return id == o.id && count == o.count; }
};

using ItemPair = std::pair<std::string, int64_t>;

struct WheelSlot {
  std::string category;
  std::string item;  // empty when nothing of the category is owned
};

// The bag's keys in the save dictionary.
struct BagSave {
  Json bag = Json::array();
  int64_t purse = 0;
  Json grid = Json::array();
  Json armour = Json::object();
  std::string tool;
  // The five keys as one record: {"bag", "purse", "grid", "armour", "tool"}.
  Json record() const;
};

// A one-time grant for progress that predates an item: quest, the flag that must be set, the flag
// that marks the grant, the item.
struct SplitUpgrade {
  const char* quest;
  const char* need;
  const char* mark;
  const char* item;
};

class Inventory : public Object {
 public:
  static constexpr int SLOTS = 50;
  static constexpr int COLS = 5;
  static constexpr int64_t MAX_STACK = 64;
  static constexpr const char* COIN = "gold";
  static constexpr int64_t GRID_STACK = 999;
  static constexpr int GRID_CELLS = 9;
  static constexpr int64_t GOLD_ROOM = int64_t(1) << 30;
  // The most gold a purse holds: the largest whole number a save file's reals carry exactly. Adding
  // and loading share it, so a purse that could be earned always loads back whole.
  static constexpr int64_t PURSE_CAP = int64_t(1) << 53;
  static constexpr std::array<const char*, 4> ARMOUR_SLOTS = {"helmet", "chest", "belt", "gloves"};
  static constexpr std::array<SplitUpgrade, 2> SPLIT_UPGRADES = {
      {{"sword", "steel", "steel_item", "steel_sword"}, {"old_man", "longbow", "longbow_item", "old_mans_longbow"}}};

  Inventory();
  std::string class_name() const override { return "Inventory"; }

  Signal<> changed;

  std::vector<ItemStack> slots;
  ItemCounts counts;
  int64_t purse = 0;
  std::vector<ItemStack> grid;
  std::map<std::string, std::string> armour;
  std::map<std::string, std::string> picks;
  std::string tool_pick;

  int64_t add(const std::string& id, int64_t n = 1, bool count_collection = false);
  int64_t gather(const std::string& id, int64_t n = 1) { return add(id, n, true); }
  bool take(const std::string& id, int64_t n = 1);
  int64_t room(const std::string& id) const;
  int64_t count(const std::string& id) const;
  ItemStack slot(int i) const;
  int first_free() const;
  void move(int a, int b);
  int64_t collect(int i);
  int64_t place(int i, const std::string& id, int64_t n = 1);
  std::string best(const std::string& category) const;
  void pick(const std::string& id);
  std::vector<WheelSlot> wheel_slots() const;
  std::vector<ItemPair> listing() const;
  std::vector<std::string> split_old_upgrades();
  void sync_sword(bool owned);
  bool equip(const std::string& id);
  bool unequip(const std::string& slot_name);
  double speed_bonus() const;
  int64_t defence() const;

  // Silent building blocks: no signal; put does not recount either.
  int64_t put(const std::string& id, int64_t n);
  void recount();

  // The bag's save keys, and reading them back: every valid entry is kept, the rest dropped
  // with a warning naming it. A record without bag entries and without gold leaves the slots as
  // they are.
  BagSave to_save() const;
  void load_save(const Json& save);
  // The one reading of the bag's record, also without a bag: the saved slots in order (cut to
  // SLOTS; an entry of an unknown id, a bad count or gold reads {}), the purse with the coins found
  // in slots, the cells (cut to GRID_CELLS; counts capped at GRID_STACK), only the armour worn in
  // its own slot ("legs" of older saves read as "belt"), and the tool as saved.
  static BagSave read_save(const Json& save);
  // Numbers in the record that the bag never writes (a purse outside 0..PURSE_CAP, a slot count
  // outside 1..MAX_STACK, a cell count outside 1..GRID_STACK, a fraction): the record was damaged
  // after it was written. Each as {key, what}, such as {"purse", "-5"}; values of the
  // wrong kind are not counted here.
  static std::vector<std::pair<std::string, std::string>> out_of_range(const Json& save);
};

}  // namespace vt
