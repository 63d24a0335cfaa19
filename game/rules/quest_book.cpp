/*
 * Builds display rows from the island quests once and keeps them, while anything that changes in
 * play is read fresh from QuestState and IslandQuests by tab_of() and progress(). Rows are
 * therefore good for fixed text only, and a change to the quest data shows after reload().
 */
#include "game/rules/quest_book.h"

#include <algorithm>
#include <optional>

#include "engine/core/log.h"
#include "game/rules/island_quests.h"
#include "game/rules/kingdom_specs.h"
#include "game/progress/quest_state.h"
#include "game/rules/tutorial_quests.h"

namespace vt {

namespace {
std::optional<Json> g_rows;
}

// The next all() rebuilds the rows. References taken from an earlier all() dangle after this.
void QuestBook::reload() { g_rows.reset(); }

const Json& QuestBook::all() {
  static const Json none = Json::array();
  // Tested before the cache, so switching old_quests takes effect at once without a reload().
  if (!TutorialQuests::old_quests) return none;
  if (!g_rows) {
    g_rows = Json::array();
    std::map<std::string, std::string> island_titles;
    for (const auto& spec : KingdomSpecs::specs()) island_titles[jstr(spec, "id")] = jstr(spec, "title");
    for (const auto& e : IslandQuests::entries()) {
      const Json& q = e["q"];
      std::string giver = IslandQuests::title_case(e["giver"].get<std::string>());
      std::string title = jstr(q, "title");
      // An untitled quest is named after its giver and id, in the form "Giver's Quest Id".
      if (title.empty()) title = giver + "'s " + IslandQuests::title_case(jstr(q, "id"));
      int64_t gold = jget(q, "gold").is_number() ? jas_int(q["gold"]) : 50;
      int64_t xp = jget(q, "xp").is_number() ? jas_int(q["xp"]) : 20;
      std::string island = e["island"];
      g_rows->push_back(Json{{"qid", e["qid"]},
                             {"island_id", island},
                             {"title", title},
                             {"giver", giver},
                             {"island", island_titles[island]},
                             {"kind", e["kind"]},
                             {"target", IslandQuests::task_text(e)},
                             {"count", e["count"]},
                             {"reward", strf("%lld gold  %lld xp", static_cast<long long>(gold), static_cast<long long>(xp))}});
    }
  }
  return *g_rows;
}

int QuestBook::tab_of(const QuestBookRow& row) {
  std::string qid = jstr(row, "qid");
  int st = QuestState::stage(qid);
  if (st <= 0) return IslandQuests::available(qid) ? NEW : LOCKED;
  if (st >= 3) return DONE;
  return TODO;
}

std::string QuestBook::progress(const QuestBookRow& row) {
  std::string qid = jstr(row, "qid");
  int st = QuestState::stage(qid);
  int64_t goal = jint(row, "count", 1);
  // The live count matters only in stage 1 and is held to the goal, so 7 of 5 shows as 5/5. From
  // stage 2 the goal is shown as met whatever the counter says.
  int64_t got = st >= 2 ? goal : (st == 1 ? std::clamp<int64_t>(IslandQuests::count(qid), 0, goal) : 0);
  std::string text = strf("%lld/%lld %s", static_cast<long long>(got), static_cast<long long>(goal), jstr(row, "target").c_str());
  if (st == 2) text += " - back to " + jstr(row, "giver");
  return text;
}

void QuestBook::accept(const std::string& qid) {
  // A quest that can't be accepted is not tracked either; one already begun skips the accepting
  // and is just tracked.
  if (QuestState::stage(qid) == 0 && !IslandQuests::accept(qid)) return;
  track(qid);
}

void QuestBook::track(const std::string& qid) { QuestState::set_flag(TRACK, "id", qid); }

std::string QuestBook::tracked() {
  Json id = QuestState::flag(TRACK, "id", "");
  return id.is_string() ? id.get<std::string>() : "";
}

}  // namespace vt
