/*
 * Derives combat and tool numbers on demand from shared static state: the held item, the bow, the
 * worn armour and the bag counts. Nothing is cached, so a change to that state shows in the next
 * call. The set finders read the worn ids, extra() adds up set, dragon and accessory bonuses for
 * one key, and numbers such as chop_power() join that sum to the held item's own bonus. Armour and
 * counts arrive through sync(), which Inventory calls when it recounts.
 */
#include "game/rules/gear_stats.h"

#include <algorithm>
#include <cmath>

#include "game/rules/item_hooks.h"

namespace vt {

namespace {

// Looks up without inserting, so an absent slot reads as an empty id, just like a bare one.
std::string worn_in(std::string_view slot) {
  auto it = GearStats::worn.find(std::string(slot));
  return it == GearStats::worn.end() ? std::string() : it->second;
}

int64_t whole(double v) { return static_cast<int64_t>(std::trunc(v)); }

}  // namespace

const std::vector<std::pair<std::string, ItemBonus>>& GearStats::SETS() {
  static const std::vector<std::pair<std::string, ItemBonus>> sets = {
      {"bark", {{{"chop", 1.0}, {"fortune", 1.0}}}},
      {"iron", {{{"defence", 10.0}}}},
      {"gilded", {{{"mine", 1.0}, {"ore", 2.0}}}},
      {"bone", {{{"damage_pct", 0.15}}}},
      {"cbone", {{{"damage_pct", 0.25}, {"defence", 8.0}}}},
      {"serpent", {{{"damage_pct", 0.4}, {"defence", 20.0}, {"speed", 0.15}}}},
  };
  return sets;
}

const ItemBonus* GearStats::set_bonus(std::string_view family) {
  for (const auto& [name, b] : SETS())
    if (name == family) return &b;
  return nullptr;
}

void GearStats::sync(const std::map<std::string, std::string>& armour, const ItemCounts& counts) {
  worn = armour;
  bag = counts;
}

void GearStats::reset() {
  held = "sword";
  bow = "bow";
  worn.clear();
  bag.clear();
}

std::string GearStats::full_set() {
  std::string family;
  for (auto slot : PIECES) {
    std::string id = worn_in(slot);
    std::string suffix = "_" + std::string(slot);
    // The family is what stands before the slot suffix: iron_helmet in the helmet slot gives iron.
    // An empty id is too short for the suffix, so one bare slot already means no set.
    if (id.size() <= suffix.size() || id.compare(id.size() - suffix.size(), suffix.size(), suffix) != 0) return "";
    std::string f = id.substr(0, id.size() - suffix.size());
    if (!family.empty() && f != family) return "";
    family = f;
  }
  // Four matching pieces of a family that SETS() does not list still count as no set.
  return set_bonus(family) ? family : "";
}

DragonSet GearStats::dragon_set() {
  DragonSet out;
  std::string type;
  int level = 0;
  for (auto slot : ItemTable::DRAGON_PIECES) {
    const ItemRow& r = ItemTable::info(worn_in(slot));
    if (r.category != "armour" || r.scale.empty()) return out;
    if (!type.empty() && r.scale != type) return out;
    type = r.scale;
    // A set is as strong as its weakest piece: levels 5, 3 and 7 give 3. A piece level below 1
    // counts as 1, which leaves 0 free to mean that no piece has been read yet.
    int l = r.lvl > 0 ? r.lvl : 1;
    level = level == 0 ? l : std::min(level, l);
  }
  if (!ItemTable::dragon_scale(type)) return out;
  out.type = type;
  out.level = level;
  return out;
}

double GearStats::dragon_bonus(std::string_view key) {
  DragonSet d = dragon_set();
  if (!d.valid()) return 0.0;
  const DragonScale* s = ItemTable::dragon_scale(d.type);
  return s && s->key == key ? s->per_level * d.level : 0.0;
}

double GearStats::extra(std::string_view key) {
  double sum = 0.0;
  if (const ItemBonus* set = set_bonus(full_set())) sum += set->get(key);
  sum += dragon_bonus(key);
  for (const auto& [id, n] : bag) {
    // The amount carried only has to be above 0; five of one accessory add its bonus once.
    if (n <= 0 || ItemTable::category_of(id) != "accessory") continue;
    sum += ItemTable::bonus_of(id, key);
  }
  return sum;
}

int64_t GearStats::melee_base(int64_t fallback) {
  double b = static_cast<double>(fallback);
  const ItemBonus& hb = ItemTable::bonus(held);
  // With damage 50 and fallback 10 the base is 12.5, rounded to 13; a damage_pct of 0.15 then
  // makes 14.95, so 15.
  if (held != "sword" && hb.has("damage"))
    b = static_cast<double>(std::max<int64_t>(fallback, round_half_away(hb.get("damage") / 4.0)));
  return std::max<int64_t>(1, round_half_away(b * (1.0 + extra("damage_pct"))));
}

int64_t GearStats::arrow_base(int64_t fallback) {
  const ItemBonus& bb = ItemTable::bonus(bow);
  if (bow != "bow" && bb.has("damage")) return std::max<int64_t>(fallback, round_half_away(bb.get("damage") / 2.0));
  return fallback;
}

int64_t GearStats::defence() {
  int64_t sum = 0;
  for (auto slot : PIECES) sum += whole(ItemTable::bonus_of(worn_in(slot), "defence"));
  return sum + whole(extra("defence"));
}

int64_t GearStats::reduce(int64_t amount) {
  if (amount <= 0) return amount;
  double d = static_cast<double>(defence());
  // Defence 100 halves a hit and 300 quarters it, so 40 against 300 costs 10. Negative defence
  // counts as 0 and cannot enlarge the hit, and a positive hit costs at least 1.
  return std::max<int64_t>(1, round_half_away(static_cast<double>(amount) * 100.0 / (100.0 + std::max(0.0, d))));
}

double GearStats::speed() { return extra("speed"); }

int64_t GearStats::chop_power() {
  return std::max<int64_t>(1, whole(ItemTable::bonus_of(held, "chop")) + whole(extra("chop")));
}

int64_t GearStats::best_chop_power(const std::string& held_id) {
  double most_set = 0.0;
  for (const auto& [family, b] : SETS()) most_set = std::max(most_set, b.get("chop"));
  double dragon = 0.0;
  for (const DragonScale& d : ItemTable::DRAGON_SCALES)
    if (d.key == "chop") dragon = std::max(dragon, d.per_level * 99.0);
  double accessories = 0.0;
  for (const ItemRow& r : ItemTable::ITEMS())
    if (r.category == "accessory") accessories += std::max(0.0, ItemTable::bonus_of(r.id, "chop"));
  // The three maxima are summed before the cut to a whole number, in the same way as chop_power()
  // cuts the sum from extra().
  return std::max<int64_t>(1, whole(ItemTable::bonus_of(held_id, "chop")) + whole(most_set + dragon + accessories));
}

// Reads the held item alone: sets and accessories raise chop_power() but not the tier.
int64_t GearStats::axe_tier() { return whole(ItemTable::bonus_of(held, "chop")); }

int64_t GearStats::wood_bonus() { return whole(ItemTable::bonus_of(held, "fortune")) + whole(extra("fortune")); }

int64_t GearStats::mine_power() {
  return std::max<int64_t>(1, whole(ItemTable::bonus_of(held, "mine")) + whole(extra("mine"))) + ItemHooks::bonus("mine");
}

int64_t GearStats::pick_tier() { return whole(ItemTable::bonus_of(held, "mine")); }

int64_t GearStats::ore_bonus() { return whole(ItemTable::bonus_of(held, "ore")) + whole(extra("ore")); }

double GearStats::smash_radius() { return ItemTable::bonus_of(held, "smash"); }

}  // namespace vt
