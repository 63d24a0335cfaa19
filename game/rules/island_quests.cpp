/*
 * Flattens the quest rows of the kingdom specs into one list and moves each quest through the
 * stages kept in QuestState: 0 not taken, 1 under way, 2 goal reached, 3 paid. accept() starts a
 * quest once its predecessor is paid, note() counts deeds towards the goal, and pay() closes the
 * quest and hands out the reward. The list is built on first use and shared until reload() drops
 * it. These steps raise version, so a reader can notice that progress has moved.
 */
#include "game/rules/island_quests.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "game/rules/inventory.h"
#include "game/rules/item_hooks.h"
#include "game/rules/item_table.h"
#include "game/rules/kingdom_specs.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/rules/reward_presenter.h"
#include "game/rules/tutorial_quests.h"
#include "game/rules/voyages.h"

namespace vt {

namespace {

std::optional<Json> g_entries;

int64_t spec_int(const Json& q, const char* key, int64_t def) {
  const Json& v = jget(q, key);
  return v.is_number() ? jas_int(v, def) : def;
}

}  // namespace

// References handed out by entries() end here, so none may be held across a reload; the next call
// to entries() builds the list again.
void IslandQuests::reload() { g_entries.reset(); }

const Json& IslandQuests::entries() {
  if (!g_entries) {
    g_entries = Json::array();
    for (const auto& spec : KingdomSpecs::specs()) {
      std::string island = jstr(spec, "id");
      const Json& quests = jget(spec, "quests");
      if (island.empty() || !quests.is_array()) continue;
      std::string prev;
      for (const auto& q : quests) {
        if (!q.is_object() || jstr(q, "id").empty() || jstr(q, "giver").empty() || jstr(q, "kind").empty()) {
          // Left out of the chain: the island's other quests and every other island's stand.
          log_error(strf("IslandQuests: %s: a \"quests\" row of the wrong shape is left out: %s", island.c_str(),
                         text_cut(json_text(q), 80).c_str()));
          continue;
        }
        std::string qid = island + "_" + jstr(q, "id");
        g_entries->push_back(Json{{"qid", qid},
                                  {"island", island},
                                  {"giver", jstr(q, "giver")},
                                  {"kind", jstr(q, "kind")},
                                  {"what", jstr(q, "what")},
                                  {"count", std::max<int64_t>(1, spec_int(q, "count", 1))},
                                  {"prev", prev},
                                  {"q", q}});
        // Only a row that was kept becomes the predecessor, so the quest after a bad row waits for
        // the last good one and not for an id that does not exist.
        prev = qid;
      }
    }
  }
  return *g_entries;
}

IslandQuestEntry IslandQuests::entry(const std::string& qid) {
  for (const auto& e : entries())
    if (e["qid"] == qid) return e;
  return Json::object();
}

bool IslandQuests::matches(const std::string& kind, const std::string& want, const std::string& what) {
  if (want.empty() || want == what) return true;
  if (kind == "craft" && want == "armour") return ItemTable::category_of(what) == "armour";
  // A family name matches up to an underscore: iron accepts iron_helmet but not ironwood.
  return what.size() > want.size() && what.compare(0, want.size(), want) == 0 && what[want.size()] == '_';
}

void IslandQuests::note(const std::string& kind, const std::string& what, int64_t n) {
  if (n <= 0 || !TutorialQuests::old_quests) return;
  for (const auto& e : entries()) {
    if (e["kind"] != kind || !matches(kind, e["what"].get<std::string>(), what)) continue;
    std::string qid = e["qid"];
    // Deeds done before the quest is accepted, or after its goal is reached, are not counted. One
    // deed can move several quests at once.
    if (QuestState::stage(qid) != 1) continue;
    int64_t goal = e["count"].get<int64_t>();
    // An edited or damaged count must not push the sum past the goal's range.
    int64_t cur = std::clamp<int64_t>(count(qid), 0, goal);
    // Compares n with what is still missing instead of adding first, so a huge n cannot overflow.
    // With goal 10 and count 8, an n of 5 gives 10.
    int64_t got = n >= goal - cur ? goal : cur + n;
    QuestState::set_flag(qid, "n", got);
    if (got >= goal) QuestState::advance(qid, 2);
    ++version;
  }
}

int64_t IslandQuests::count(const std::string& qid) { return jas_int(QuestState::flag(qid, "n", 0), 0); }

bool IslandQuests::available(const std::string& qid) {
  IslandQuestEntry e = entry(qid);
  if (e.empty()) return false;
  std::string prev = e["prev"];
  // The predecessor has to be paid, not merely finished, before the next quest opens.
  return prev.empty() || QuestState::stage(prev) >= 3;
}

// Gives the first quest in row order that is not yet paid, so a finished quest stays current until
// its reward is collected. An empty object means that the island has none left.
IslandQuestEntry IslandQuests::current(const std::string& island_id) {
  for (const auto& e : entries())
    if (e["island"] == island_id && QuestState::stage(e["qid"]) < 3) return e;
  return Json::object();
}

bool IslandQuests::accept(const std::string& qid) {
  if (QuestState::stage(qid) != 0 || !available(qid)) return false;
  // The count is zeroed before the stage opens the quest to note(), so a number left from earlier
  // cannot count towards the goal.
  QuestState::set_flag(qid, "n", 0);
  QuestState::advance(qid, 1);
  ++version;
  return true;
}

bool IslandQuests::fits(const Inventory& bag, const Json& items) {
  if (!items.is_object()) return true;
  int64_t free_slots = 0;
  for (const auto& s : bag.slots) free_slots += s.empty() ? 1 : 0;
  int64_t slots_needed = 0;
  for (auto it = items.begin(); it != items.end(); ++it) {
    int64_t n = jas_int(it.value(), 0);
    if (n <= 0) continue;
    if (it.key() == Inventory::COIN) {
      // Subtracting from the cap avoids the overflow that adding a huge amount to the purse could
      // cause.
      if (n > Inventory::PURSE_CAP - bag.purse) return false;
      continue;
    }
    int64_t partial = 0;
    for (const auto& s : bag.slots)
      if (!s.empty() && s.id == it.key()) partial += std::max<int64_t>(0, Inventory::MAX_STACK - s.count);
    int64_t extra = std::max<int64_t>(0, n - partial);
    // Rounds up to whole slots: 70 of an item with room for 4 in a partial stack leaves 66, and
    // (66 + 63) / 64 needs 2 free slots. The needs of all items are summed, since they compete for
    // the same slots.
    slots_needed += (extra + Inventory::MAX_STACK - 1) / Inventory::MAX_STACK;
  }
  return slots_needed <= free_slots;
}

bool IslandQuests::pay(const std::string& qid, Inventory* inventory, RewardPresenter* reward_fx, std::optional<Vec3> at) {
  IslandQuestEntry e = entry(qid);
  if (e.empty() || QuestState::stage(qid) != 2) return false;
  const Json& q = e["q"];
  int64_t gold = std::max<int64_t>(0, spec_int(q, "gold", 50));
  int64_t xp = spec_int(q, "xp", 20);
  Json items = jget(q, "items").is_object() ? q["items"] : Json::object();
  if (!inventory) {
    log_warn(strf("IslandQuests: no bag to pay \"%s\" into; the reward waits at the giver", qid.c_str()));
    return false;
  }
  Json all = items;
  // The items may list gold of their own, so both amounts are tested against the purse together.
  // This is done on a copy, because the two are paid out separately below.
  all[Inventory::COIN] = jas_int(jget(all, Inventory::COIN), 0) + gold;
  if (!fits(*inventory, all)) {
    log_warn(strf("IslandQuests: the bag has no room for the reward of \"%s\"; it waits at the giver", qid.c_str()));
    return false;
  }
  // Closed first, so a quest is paid once even if a listener of the bag re-enters.
  QuestState::advance(qid, 3);
  PlayerXp::add(xp);
  inventory->add(Inventory::COIN, gold);
  for (auto it = items.begin(); it != items.end(); ++it) {
    int64_t n = jas_int(it.value(), 0);
    if (n > 0) inventory->add(it.key(), n);
  }
  if (reward_fx && at && gold > 0) reward_fx->fly(Inventory::COIN, gold, *at);
  ++version;
  return true;
}

std::string IslandQuests::title_case(const std::string& s) {
  std::string out;
  for (char c : s) {
    char ch = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A word starts at the beginning or after a space, so old_man becomes Old Man.
    if (out.empty() || out.back() == ' ') ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out += ch;
  }
  return out;
}

std::string IslandQuests::task_text(const IslandQuestEntry& e) {
  std::string kind = jstr(e, "kind"), what = jstr(e, "what");
  std::string name = ItemTable::has(what) ? ItemTable::name_of(what) : title_case(what);
  if (kind == "craft") return "craft " + (what == "armour" ? std::string("armour") : name);
  if (kind == "brew") return "potions brewed at the cauldron";
  if (kind == "bullseye") return "bullseyes at the old man's target";
  if (kind == "mine") return name + " mined";
  if (kind == "smelt") return name + " smelted";
  if (kind == "chop") return "trees felled";
  if (kind == "fish") return "fish caught";
  if (kind == "slay") return title_case(what) + "s slain";
  if (kind == "voyage") {
    std::string vname = jstr(Voyages::find(what), "name");
    return "voyage: " + (vname.empty() ? title_case(what) : vname);
  }
  if (kind == "collect") return name + " gathered";
  // A kind without wording of its own is shown by its raw name.
  return kind;
}

std::vector<std::string> IslandQuests::check_saved() {
  std::vector<std::string> islands;
  for (const auto& spec : KingdomSpecs::specs())
    if (std::string id = jstr(spec, "id"); !id.empty()) islands.push_back(id + "_");
  // Gathered first and moved after the loop, because adding and erasing records while walking the
  // map would disturb the iteration.
  std::vector<std::pair<std::string, std::string>> aside;  // id, why
  std::vector<std::string> out;
  for (const auto& [qid, rec] : QuestState::records()) {
    bool island = false;
    for (const std::string& pre : islands) island = island || qid.compare(0, pre.size(), pre) == 0;
    if (!island) continue;
    if (entry(qid).empty()) {
      // Left where it is and never read: a quest of a voyage closed for now finds it again.
      log_warn(strf("IslandQuests: the saved quest \"%s\" is kept aside unread: no island has that quest now", qid.c_str()));
      out.push_back(qid);
    } else if (rec.stage < 0 || rec.stage > 3) {
      // A broken stage is tested before the count, so a record with both faults is listed once,
      // with the stage as its reason.
      aside.push_back({qid, strf("stage %d", rec.stage)});
    } else if (const Json& n = jget(rec.flags, "n"); !n.is_null() && !n.is_number()) {
      aside.push_back({qid, "its count is not a number"});
    }
  }
  for (const auto& [qid, why] : aside) {
    auto& recs = QuestState::records();
    // Kept whole beside the store, never read as a quest, so an edited or newer save loses nothing.
    recs[ASIDE + qid] = recs[qid];
    recs.erase(qid);
    log_warn(strf("IslandQuests: kept the saved quest \"%s\" aside as \"%s%s\" (%s); it starts fresh", qid.c_str(), ASIDE,
                  qid.c_str(), why.c_str()));
    out.push_back(qid);
  }
  if (!aside.empty()) {
    ++version;
    // Listeners are told only after the last record has moved, so they never see the store half
    // changed.
    for (const auto& a : aside) QuestState::events().changed.emit(a.first);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void IslandQuests::install() {
  // Assigning replaces an earlier handler, so installing twice does not count deeds double.
  ItemHooks::note = [](const std::string& deed, const std::string& what, int64_t n) { note(deed, what, n); };
}

}  // namespace vt
