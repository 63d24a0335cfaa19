/*
 * Finds which recipes an event has opened and shows them to the player. The pattern is a
 * comparison: take the set of open recipes, let the flag or level count, then have announce()
 * report what is open now and was not before. watch() ties this to quest progress and collection
 * levels, and grant() does it for a single flag.
 */
#include "game/rules/recipe_unlocks.h"

#include <algorithm>

#include "engine/core/log.h"
#include "game/rules/collections.h"
#include "game/rules/crafting.h"
#include "game/rules/item_hooks.h"
#include "game/progress/quest_state.h"
#include "game/rules/reward_presenter.h"

namespace vt {

namespace {

ConnectionId g_quest_conn = 0;

// The stage at which a quest counts as done; 1 when the quest names none.
int done_stage(const Json& q) { return Collections::lock_level(jget(q, "done"), 1); }

bool lock_names_level(const Json& lock, const std::string& id, int lvl) {
  if (!lock.is_object()) return false;
  const Json& col = jget(lock, "col");
  if (!col.is_string() || col.get<std::string>() != id) return false;
  return Collections::lock_level(jget(lock, "lvl"), 1) == lvl;
}

// Whether a condition other than the collection level opens the lock.
bool open_otherwise(const Json& lock) {
  // One of these conditions is enough, and a part of the wrong kind is passed over.
  const Json& plvl = jget(lock, "plvl");
  if (plvl.is_number() && static_cast<double>(ItemHooks::level()) >= plvl.get<double>()) return true;
  const Json& quest = jget(lock, "quest");
  if (quest.is_string() && Collections::has_flag("quest:" + quest.get<std::string>())) return true;
  const Json& flag = jget(lock, "flag");
  return flag.is_string() && Collections::has_flag(flag.get<std::string>());
}

}  // namespace

const Json& RecipeUnlocks::quests() { return Crafting::quests_json(); }

std::string RecipeUnlocks::quest_name(const std::string& quest_id) {
  const Json& q = jget(quests(), quest_id);
  std::string name = jstr(q, "name");
  if (!name.empty()) return name;
  std::string out;
  bool start = true;
  // Builds a title from the id: "lost_old_key" becomes "Lost Old Key".
  for (char c : quest_id) {
    if (c == '_') {
      out += ' ';
      start = true;
      continue;
    }
    out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return out;
}

// One line for each condition in the lock, so a lock with both a quest and a collection gives two.
// The lock's own text appears for a flag, or when no known condition is there.
std::vector<std::string> RecipeUnlocks::sources(const RecipeRow& row) {
  const Json& lock = row.lock;
  if (!lock.is_object() || lock.empty()) return {};
  std::vector<std::string> out;
  std::string text = jstr(lock, "text", "Locked");
  if (lock.contains("flag")) out.push_back(text);
  if (lock.contains("quest")) out.push_back("Quest: " + quest_name(jstr(lock, "quest")));
  if (lock.contains("col")) {
    out.push_back(strf("%s Collection Lv %d", ItemTable::name_of(jstr(lock, "col")).c_str(),
                       Collections::lock_level(jget(lock, "lvl"), 1)));
  }
  if (lock.contains("plvl")) out.push_back(strf("Player Lv %d", Collections::lock_level(jget(lock, "plvl"), 0)));
  if (out.empty()) out.push_back(text);
  return out;
}

std::set<std::string> RecipeUnlocks::open_now() {
  std::set<std::string> out;
  for (const auto& r : Crafting::recipes())
    if (Collections::recipe_unlocked(r)) out.insert(r.id);
  return out;
}

std::vector<std::string> RecipeUnlocks::announce(const std::set<std::string>& before, const std::string& source) {
  std::vector<std::string> fresh, outputs;
  for (const auto& r : Crafting::recipes()) {
    // Unpacking recipes are left out of both the display and the returned ids.
    if (r.unpacks || before.count(r.id) || !Collections::recipe_unlocked(r)) continue;
    fresh.push_back(r.id);
    // Two recipes for the same item show it once, though both ids are returned.
    if (std::find(outputs.begin(), outputs.end(), r.out) == outputs.end()) outputs.push_back(r.out);
  }
  if (!outputs.empty() && RewardPresenter::main) RewardPresenter::main->unlock(outputs, TITLE, source);
  return fresh;
}

std::vector<std::string> RecipeUnlocks::grant(const std::string& flag, const std::string& source) {
  if (Collections::has_flag(flag)) return {};
  // Must be taken before the flag is granted; afterwards the new recipes would already be in the
  // set and nothing would be announced.
  std::set<std::string> before = open_now();
  Collections::grant(flag);
  return announce(before, source);
}

void RecipeUnlocks::watch() {
  if (_watching) return;
  _watching = true;
  g_quest_conn = QuestState::events().changed.connect([](const std::string& id) {
    const Json& q = jget(quests(), id);
    if (!q.is_object()) return;
    // May run again for later changes of a finished quest; grant() returns early once the flag is
    // held, so the unlock is shown once.
    if (QuestState::stage(id) >= done_stage(q)) grant(quest_flag(id), "Quest: " + quest_name(id));
  });
  if (!Collections::on_level) {
    Collections::on_level = [](const std::string& id, int lvl) {
      // The level already counts when this runs, so the earlier set is worked out backwards: all
      // open recipes except those this level opened. At level 3, a recipe locked at level 2 stays
      // in the set, while one locked at level 3 is left out and announced.
      std::set<std::string> before;
      for (const auto& r : Crafting::recipes()) {
        if (!Collections::recipe_unlocked(r)) continue;
        // A recipe that names this level but is also open by player level, quest or flag is not
        // news, so it stays in the set.
        if (lock_names_level(r.lock, id, lvl) && !open_otherwise(r.lock)) continue;
        before.insert(r.id);
      }
      announce(before, strf("%s Collection Lv %d", ItemTable::name_of(id).c_str(), lvl));
    };
  }
  // Catches up on quests finished before watching began. The flag goes straight to Collections,
  // without announce(), so old progress doesn't set off a row of unlock displays.
  const Json& qs = quests();
  for (auto it = qs.begin(); it != qs.end(); ++it) {
    std::string flag = quest_flag(it.key());
    if (!Collections::has_flag(flag) && QuestState::stage(it.key()) >= done_stage(it.value())) Collections::grant(flag);
  }
}

void RecipeUnlocks::reset() {
  // The stored connection is current only while watching. Clearing _watching lets a later watch()
  // connect again.
  if (_watching) QuestState::events().changed.disconnect(g_quest_conn);
  _watching = false;
  Collections::on_level = nullptr;
}

}  // namespace vt
