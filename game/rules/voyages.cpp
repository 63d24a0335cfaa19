/*
 * Decides whether a voyage can be sailed and puts the answer into words for the chart and the goal
 * line. The voyages come from a JSON list that is read on first use and kept, while progress,
 * waits and the ship are flags in QuestState under Q. gate_of() joins the two and names the first
 * thing that blocks a voyage; gate() and chart_status() turn that into text. Finishing a voyage
 * and starting its wait are separate calls, mark_done() and start_cooldown().
 */
#include "game/rules/voyages.h"

#include <cctype>
#include <cmath>
#include <optional>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/time.h"
#include "game/rules/inventory.h"
#include "game/rules/island_quests.h"
#include "game/progress/quest_state.h"

namespace vt {

namespace {

// Unset means not read yet, while an empty array means read with nothing usable, so a failed load
// is not tried again until reload().
std::optional<Json> g_all;
std::optional<Json> g_list;

std::string name_of(const Json& v) {
  std::string n = jstr(v, "name");
  return n.empty() ? jstr(v, "id") : n;
}

// Only the presence of the key counts: a voyage with an empty "requires" list still leaves the
// fixed order and waits for no other voyage.
bool has_requires(const Json& v) { return v.is_object() && v.contains("requires"); }

}  // namespace

// Both go together because g_list is built from g_all. References handed out earlier by all() and
// list() are dead after this.
void Voyages::reload() {
  g_all.reset();
  g_list.reset();
}

double Voyages::now() { return clock ? clock() : Time::unix_time(); }

const Json& Voyages::all() {
  if (!g_all) {
    g_all = Json::array();
    const std::string p = Paths::res("data/voyages.json");
    auto text = Paths::read_text(p);
    if (!text) {
      log_warn(strf("Voyages: %s is missing; no voyages", p.c_str()));
    } else {
      Json j = json_parse(*text);
      if (!j.is_array()) {
        log_warn(strf("Voyages: %s is not a JSON list; no voyages", p.c_str()));
      } else {
        for (auto& v : j)
          if (v.is_object() && v.contains("id") && v["id"].is_string())
            g_all->push_back(v);
          else
            log_warn(strf("Voyages: skipped an entry without an id in %s", p.c_str()));
      }
    }
  }
  return *g_all;
}

// Keeps the order of the data file, which gate_of() and next_goal() rely on as the order of play.
const Json& Voyages::list() {
  if (!g_list) {
    g_list = Json::array();
    for (const auto& v : all())
      if (!closed(v)) g_list->push_back(v);
  }
  return *g_list;
}

bool Voyages::closed(const VoyageSpec& voyage) { return jbool(voyage, "disabled", false); }

// Returns a copy, or an empty object for an unknown id. It searches closed voyages too, so
// gate_of() can tell closed from unknown.
VoyageSpec Voyages::find(const std::string& id) {
  for (const auto& v : all())
    if (jstr(v, "id") == id) return v;
  return Json::object();
}

// The order of the checks decides which reason is shown when several apply: a running wait, for
// example, hides an unfinished earlier voyage.
Voyages::Gate Voyages::gate_of(const std::string& id) {
  Gate g;
  VoyageSpec v = find(id);
  if (v.empty()) {
    g.kind = Gate::Kind::UNKNOWN;
    return g;
  }
  if (closed(v)) {
    g.kind = Gate::Kind::CLOSED;
    return g;
  }
  if (int64_t left = cooldown_left(id); left > 0) {
    g.kind = Gate::Kind::COOLDOWN;
    g.left = left;
    return g;
  }
  auto after = [&g](const std::string& rid, const VoyageSpec& rv) {
    g.kind = Gate::Kind::AFTER;
    g.after = rid;
    g.after_name = rv.empty() ? rid : name_of(rv);
    return g;
  };
  // A voyage's own list replaces the rule of order below. The first unfinished id in it is the one
  // named, and entries that are not strings are passed over.
  if (has_requires(v)) {
    const Json& req = v["requires"];
    if (req.is_array())
      for (const auto& r : req) {
        std::string rid = r.is_string() ? r.get<std::string>() : "";
        if (rid.empty() || is_done(rid)) continue;
        return after(rid, find(rid));
      }
    return g;
  }
  // Voyages with their own "requires" do not hold up later ones: in the order A, B, C, where B has
  // the key, C waits for A alone. The loop stops at the voyage itself, so the first in the list
  // waits for nothing.
  for (const auto& earlier : list()) {
    if (jstr(earlier, "id") == id) break;
    if (!is_done(jstr(earlier, "id")) && !has_requires(earlier)) return after(jstr(earlier, "id"), earlier);
  }
  if (jbool(v, "needs_ship", false) && !has_ship()) g.kind = Gate::Kind::NEEDS_SHIP;
  return g;
}

std::string Voyages::Gate::text() const {
  switch (kind) {
    case Kind::OPEN: return "";
    case Kind::UNKNOWN: return "Unknown voyage";
    case Kind::CLOSED: return "Closed fer now";
    case Kind::COOLDOWN:
      // Minutes and padded seconds: 125 seconds left reads "2:05".
      return strf("Ready in %lld:%02lld", static_cast<long long>(left / 60), static_cast<long long>(left % 60));
    case Kind::AFTER: return strf("Finish %s first", after_name.c_str());
    case Kind::NEEDS_SHIP: return "Needs the pirate ship";
  }
  return "";
}

std::string Voyages::gate(const std::string& id) { return gate_of(id).text(); }

std::string Voyages::chart_status(const std::string& id) {
  auto upper = [](std::string s) {
    // The cast matters because toupper() is undefined for negative char values, which bytes
    // outside ASCII can be.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // Rounds up to whole minutes, so 61 seconds shows 2 and the last second still shows 1, never 0.
  if (const int64_t left = cooldown_left(id); left > 0) return strf("BACK IN %lld MIN", static_cast<long long>((left + 59) / 60));
  const Gate g = gate_of(id);
  if (g.kind == Gate::Kind::AFTER) return "AFTER " + upper(g.after_name);
  if (!g.open()) return upper(g.text());
  return is_done(id) ? "SAIL AGAIN!" : "READY";
}

std::string Voyages::next_goal() {
  for (const auto& v : list()) {
    if (is_done(jstr(v, "id")) || has_requires(v)) continue;
    if (jbool(v, "needs_ship", false) && !has_ship()) return strf("Buy the pirate ship from the old man (%s)", cost_text().c_str());
    return strf("Voyage: %s (captain's desk at the dock)", name_of(v).c_str());
  }
  return "Every voyage done!";
}

// Only a stored boolean true counts as done; a missing flag or another kind of value does not.
bool Voyages::is_done(const std::string& id) { return QuestState::flag(Q, "done_" + id, false) == Json(true); }

void Voyages::mark_done(const std::string& id) {
  QuestState::set_flag(Q, "done_" + id, true);
  IslandQuests::note("voyage", id);
}

void Voyages::start_cooldown(const std::string& id) {
  int64_t cd = jint(find(id), "cooldown", 0);
  // Stores the moment the wait ends, not its length, so with the default clock it also runs down
  // while the game is closed. A voyage without a cooldown writes no flag.
  if (cd > 0) QuestState::set_flag(Q, "cd_" + id, now() + static_cast<double>(cd));
}

int64_t Voyages::cooldown_left(const std::string& id) {
  Json end = QuestState::flag(Q, "cd_" + id, 0.0);
  if (!end.is_number()) return 0;
  double left = end.get<double>() - now();
  if (!std::isfinite(left) || left <= 0) return 0;
  // A wait never exceeds one cooldown: an edited save or a clock set back must not lock a voyage.
  double most = std::max<double>(0.0, static_cast<double>(jint(find(id), "cooldown", 0)));
  // Rounding up keeps 0 for a wait that is over: 0.2 seconds left still gives 1. With a cooldown
  // of 300, a stored end 10000 seconds ahead gives 300.
  return static_cast<int64_t>(std::ceil(std::min(left, most)));
}

bool Voyages::has_ship() { return QuestState::flag(Q, "ship", false) == Json(true); }

bool Voyages::can_buy_ship(const Inventory* bag) {
  if (has_ship() || !bag) return false;
  for (const auto& [id, n] : SHIP_COST)
    if (bag->count(id) < n) return false;
  return true;
}

bool Voyages::buy_ship(Inventory* bag, const std::function<void()>& give) {
  // Checking the whole price first means the loops below never stop with only part of it taken.
  if (!can_buy_ship(bag)) return false;
  // One change: the cost leaves the bag silently, the ship is owned, and only then does anyone hear
  // of it, so no listener or save sees the price paid without the ship or the ship without the price.
  for (const auto& [id, n] : SHIP_COST) {
    if (id == std::string(Inventory::COIN)) {
      bag->purse -= n;
      continue;
    }
    // Takes from the last slot backwards, across several stacks if needed: for 10 pieces, a last
    // stack of 6 is emptied and 4 come from the next one found.
    for (int i = Inventory::SLOTS - 1, left = int(n); i >= 0 && left > 0; --i) {
      ItemStack& s = bag->slots[size_t(i)];
      if (s.empty() || s.id != id) continue;
      const int k = int(std::min<int64_t>(left, s.count));
      s.count -= k;
      left -= k;
      if (s.count <= 0) s.clear();
    }
  }
  // The purse and slots were changed directly, so the bag's totals are brought up to date before
  // `give` or a listener can ask for them.
  bag->recount();
  // Runs while has_ship() is still false, and before the bag's `changed` signal.
  if (give) give();
  QuestState::set_flag(Q, "ship", true);
  bag->changed.emit();
  return true;
}

// The words are fixed here, so SHIP_COST must keep its order of gold, wood, iron.
std::string Voyages::cost_text() {
  return strf("%lld gold + %lld wood + %lld iron", static_cast<long long>(SHIP_COST[0].second),
              static_cast<long long>(SHIP_COST[1].second), static_cast<long long>(SHIP_COST[2].second));
}

}  // namespace vt
