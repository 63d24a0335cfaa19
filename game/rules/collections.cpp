/*
 * Counts collected items, turns the counts into levels 0 to 10 and decides which recipes and
 * minions those levels open. gain is the way in during play: it raises a count, reports the deed
 * and calls on_level when a goal is passed. Locks are checked against the current counts, flags
 * and player level at each call, so no list of unlocked things is stored. to_save and load_save
 * carry the three tables counts, flags and crafted.
 */
#include "game/rules/collections.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "game/rules/crafting.h"
#include "game/rules/item_hooks.h"
#include "game/rules/recipe_unlocks.h"
#include "game/rules/stump.h"

namespace vt {

namespace {

// A lock whose "lvl" can't be read asks for level 1.
int lock_lvl(const Json& lock) { return Collections::lock_level(jget(lock, "lvl"), 1); }

std::string capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

int Collections::lock_level(const Json& v, int def) {
  // A garbled number in a data file must not wrap around and open what it should keep shut.
  auto n = json_whole(v, JsonReals::clamp);
  return n ? static_cast<int>(std::clamp<int64_t>(*n, -1000000000, 1000000000)) : def;
}

double Collections::rate(const std::string& id) {
  for (const auto& [item, r] : RATE)
    if (id == item) return r;
  // Items without a rate of their own use the fast rate, which leaves their goals unscaled.
  return FAST_RATE;
}

bool Collections::tracked(const std::string& id) {
  // An id must be known to the item table as well as listed for collecting.
  if (!ItemTable::has(id)) return false;
  return std::any_of(IDS.begin(), IDS.end(), [&](const char* t) { return id == t; });
}

int64_t Collections::count(const std::string& id) {
  auto it = counts.find(id);
  return it == counts.end() ? 0 : it->second;
}

int64_t Collections::tier(const std::string& id, int i) {
  i = std::clamp(i, 0, 9);
  // Slower items get smaller goals: at half the fast rate, a goal of 50 becomes 25.
  double v = static_cast<double>(TIERS[i]) * rate(id) / FAST_RATE;
  // Adding 0.5 and flooring rounds to nearest. The lower bound i + 1 keeps small goals apart: if
  // the third came out as 1, it would be raised to 3.
  return std::max<int64_t>(i + 1, static_cast<int64_t>(std::floor(v + 0.5)));
}

int Collections::level_for(int64_t n, const std::string& id) {
  int l = 0;
  for (int i = 0; i < 10; ++i)
    if (n >= tier(id, i)) ++l;
  return l;
}

int Collections::level(const std::string& id) { return level_for(count(id), id); }

int64_t Collections::next_goal(const std::string& id) {
  int l = level(id);
  // Goals are indexed from 0, so the level is also the index of the next goal. 0 means none is
  // left.
  return l >= 10 ? 0 : tier(id, l);
}

// Returns the new level if this gain raised it, otherwise 0; untracked ids and amounts below 1
// change nothing.
int Collections::gain(const std::string& id, int64_t n) {
  if (n <= 0 || !tracked(id)) return 0;
  int before = level(id);
  int64_t& c = counts[id];
  // Tests before adding, because signed overflow is undefined; the count stops at INT64_MAX.
  c = c > INT64_MAX - n ? INT64_MAX : c + n;
  ItemHooks::note_deed("collect", id, n);
  int after = level(id);
  if (after > before) {
    // Called once with the final level, even if the gain passed several goals.
    if (on_level) on_level(id, after);
    return after;
  }
  return 0;
}

void Collections::grant(const std::string& flag) {
  if (!flag.empty()) flags[flag] = true;
}

bool Collections::has_flag(const std::string& flag) {
  // Looks the flag up with find, so asking about an unknown one doesn't add it to the table.
  auto it = flags.find(flag);
  return it != flags.end() && it->second;
}

// The conditions are alternatives, and meeting one is enough: a lock with "plvl" 20, a "col" and
// "lvl" 3 opens at player level 20 or at collection level 3. A lock with entries but none that is
// met stays shut.
bool Collections::lock_open(const Json& lock) {
  // No lock at all means open.
  if (!lock.is_object() || lock.empty()) return true;
  const Json& plvl = jget(lock, "plvl");
  if (plvl.is_number() && static_cast<double>(ItemHooks::level()) >= plvl.get<double>()) return true;
  const Json& col = jget(lock, "col");
  if (col.is_string() && level(col.get<std::string>()) >= lock_lvl(lock)) return true;
  const Json& quest = jget(lock, "quest");
  // Quests share the flag table under a "quest:" prefix, so grant must be given the prefixed name
  // to open such a lock.
  if (quest.is_string() && has_flag("quest:" + quest.get<std::string>())) return true;
  const Json& flag = jget(lock, "flag");
  if (flag.is_string() && has_flag(flag.get<std::string>())) return true;
  return false;
}

bool Collections::recipe_unlocked(const RecipeRow& row) { return lock_open(row.lock); }

std::string Collections::requirement(const RecipeRow& row) {
  std::vector<std::string> src = RecipeUnlocks::sources(row);
  std::string out;
  for (const auto& s : src) {
    if (!out.empty()) out += " or ";
    out += s;
  }
  return out;
}

bool Collections::minion_unlocked(const std::string& kind) {
  // rfind from position 0 is a prefix test. Kinds without the prefix are not minions and aren't
  // held back here.
  if (kind.rfind("minion_", 0) != 0) return true;
  if (!ItemHooks::minions()) return false;
  const StumpMaker* m = Stump::maker(kind);
  // A minion kind with no maker has no collection to measure, so it counts as unlocked.
  if (!m) return true;
  return level(m->item) >= MINION_LEVEL;
}

std::vector<CollectionReward> Collections::rewards(const std::string& id) {
  // The map keeps levels in ascending order, which next_reward relies on.
  std::map<int, std::vector<std::string>> by_level;
  auto add_text = [&](int lvl, const std::string& text) {
    auto& v = by_level[lvl];
    // Several recipes for the same item at one level are listed once.
    if (std::find(v.begin(), v.end(), text) == v.end()) v.push_back(text);
  };
  for (const RecipeRow& r : Crafting::recipes()) {
    if (r.unpacks || !r.lock.is_object()) continue;
    const Json& col = jget(r.lock, "col");
    if (!col.is_string() || col.get<std::string>() != id) continue;
    add_text(lock_lvl(r.lock), ItemTable::name_of(r.out) + " recipe");
  }
  if (ItemHooks::minions()) {
    for (const StumpMaker& m : Stump::MAKERS) {
      std::string kind = m.kind;
      if (kind.rfind("minion_", 0) != 0 || m.item != id) continue;
      // An item missing from the table gets its name from the kind: "minion_oak" loses 7
      // characters and becomes "Oak".
      std::string name = ItemTable::has(kind) ? ItemTable::name_of(kind) : capitalised(kind.substr(7));
      add_text(MINION_LEVEL, name + " minion");
    }
  }
  std::vector<CollectionReward> out;
  for (const auto& [lvl, texts] : by_level) {
    std::string joined;
    for (const auto& t : texts) joined += (joined.empty() ? "" : ", ") + t;
    out.push_back({lvl, joined});
  }
  return out;
}

CollectionReward Collections::next_reward(const std::string& id) {
  int l = level(id);
  for (const auto& r : rewards(id))
    if (r.lvl > l) return r;
  return {};
}

void Collections::note_crafted(const std::string& recipe_id) { crafted[recipe_id] += 1; }

int64_t Collections::times_crafted(const std::string& recipe_id) {
  auto it = crafted.find(recipe_id);
  return it == crafted.end() ? 0 : it->second;
}

CollectionsSave Collections::to_save() {
  Json c = Json::object(), f = Json::object(), m = Json::object();
  for (const auto& [k, v] : counts) c[k] = v;
  // Cleared flags are left out, since has_flag reads a missing flag as false.
  for (const auto& [k, v] : flags)
    if (v) f[k] = true;
  for (const auto& [k, v] : crafted) m[k] = v;
  return Json{{"counts", c}, {"flags", f}, {"crafted", m}};
}

void Collections::load_save(const Json& value) {
  // Clearing first means the early returns below leave empty tables, not the previous game's.
  reset();
  // Null gives empty collections without a warning.
  if (value.is_null()) return;
  if (!value.is_object()) {
    log_warn("Collections: the saved collections are not an object; starting empty");
    return;
  }
  const Json& c = jget(value, "counts");
  if (c.is_object()) {
    for (auto it = c.begin(); it != c.end(); ++it) {
      auto n = json_whole(it.value(), JsonReals::clamp);
      if (!n) {
        log_warn(strf("Collections: dropped count \"%s\": not a number", it.key().c_str()));
        continue;
      }
      // A negative count is kept as 0, while one that isn't a number is dropped.
      counts[it.key()] = std::max<int64_t>(0, *n);
    }
  }
  const Json& f = jget(value, "flags");
  if (f.is_object())
    for (auto it = f.begin(); it != f.end(); ++it)
      if (json_truthy(it.value())) flags[it.key()] = true;
  const Json& m = jget(value, "crafted");
  if (m.is_object()) {
    for (auto it = m.begin(); it != m.end(); ++it) {
      auto n = json_whole(it.value(), JsonReals::clamp);
      // Counts below 1 are dropped, since times_crafted reads 0 for a missing recipe anyway.
      if (!n || *n < 1) {
        log_warn(strf("Collections: dropped crafted count \"%s\"", it.key().c_str()));
        continue;
      }
      crafted[it.key()] = *n;
    }
  }
}

// Clears the saved tables only; the on_level handler stays connected.
void Collections::reset() {
  counts.clear();
  flags.clear();
  crafted.clear();
}

}  // namespace vt
