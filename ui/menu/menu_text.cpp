/*
 * Turns game state into the words and rows that the menu's pages show, without touching any node.
 * The collection functions read levels, counts and goals from Collections and build progress
 * figures, prize lines and rung texts. The row functions build MenuRow lists for quests, friends
 * and servers, where kind and id tell a page what a press on the row means. Lists that would
 * otherwise be empty get a placeholder row, so a page has something to say.
 */
#include "ui/menu/menu_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "engine/core/text.h"
#include "game/core/friends.h"
#include "game/rules/collections.h"
#include "game/rules/item_table.h"
#include "game/rules/quest_book.h"

namespace vt {

namespace {

// Text beyond 511 characters is cut off. Arguments go through C varargs, so strings must be passed
// as c_str().
std::string fmt(const char* f, auto... a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

// "a, b" gives "a" and "b". An empty text gives no entries, and a trailing separator adds no empty
// one.
std::vector<std::string> split_prizes(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t cut = text.find(", ", at);
    if (cut == std::string::npos) {
      if (at < text.size()) out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, cut - at));
    at = cut + 2;
  }
  return out;
}

std::string name_or_id(const std::string& id) {
  std::string n = ItemTable::name_of(id);
  return n.empty() ? id : n;
}

}  // namespace

std::string thousands(int64_t n) {
  // Negated as unsigned, because the lowest int64_t has no positive counterpart and negating it
  // directly would overflow.
  uint64_t v = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  std::string digits = std::to_string(v), out;
  int lead = int(digits.size() % 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // lead is the length of the short first group. For 1234567 it is 1, so commas go before digits
    // 1 and 4, giving 1,234,567.
    if (i > 0 && (int(i) - lead) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string haul_time(double left, double per_hour) {
  // 30 left at 120 an hour is 0.25 h, shown as "15 min"; 170 at 60 an hour shows as "3 h". A rate
  // of zero or less counts as 0 h, and the minutes are held at 1 or more.
  double h = per_hour > 0 ? left / per_hour : 0.0;
  if (h < 1.0) return fmt("%d min", int(std::max(1.0, std::round(60.0 * h))));
  return fmt("%.0f h", h);
}

std::vector<std::string> collection_ids() {
  std::vector<std::string> out;
  for (const char* id : Collections::IDS)
    if (ItemTable::has(id)) out.push_back(id);
  return out;
}

double collection_progress(const std::string& id) {
  int lv = Collections::level(id);
  int64_t n = Collections::count(id), g = Collections::next_goal(id);
  if (g == 0) return 1.0;
  // Progress is measured within the current level, from the goal already reached to the next. With
  // 100 reached, 250 next and 130 hauled it is 30 / 150 = 0.2. tier counts from 0, so level lv was
  // reached at tier lv - 1.
  int64_t f = lv > 0 ? Collections::tier(id, lv - 1) : 0;
  // Keeps the division below from meeting a zero or negative span.
  if (g - f <= 0) return 1.0;
  return std::clamp(double(n - f) / double(g - f), 0.0, 1.0);
}

std::string collection_row_text(const std::string& id) {
  int lv = Collections::level(id);
  int64_t g = Collections::next_goal(id);
  std::string prog = g == 0 ? "MAX" : fmt("%lld / %lld", (long long)Collections::count(id), (long long)g);
  return fmt("%s   Lv %d   %s", name_or_id(id).c_str(), lv, prog.c_str());
}

std::string collection_sel_text(const std::string& id) {
  int lv = Collections::level(id);
  int64_t g = Collections::next_goal(id), n = Collections::count(id);
  std::string tail = g == 0 ? "MAXED, ye legend!" : fmt("haul %lld more for Lv %d", (long long)(g - n), lv + 1);
  return fmt("%s  Lv %d   %s", name_or_id(id).c_str(), lv, tail.c_str());
}

std::string collection_prize_text(const std::string& id) {
  auto rewards = Collections::rewards(id);
  if (rewards.empty()) return "No prize here - just braggin' rights!";
  CollectionReward next = Collections::next_reward(id);
  // Rewards exist but none is left to win, which differs from the haul above that has no rewards
  // at all.
  if (!next.valid()) return "Every prize won - they're in yer recipes!";
  auto prizes = split_prizes(next.text);
  std::string s = fmt("Next prize (Lv %d): %s", next.lvl, prizes.empty() ? "" : prizes[0].c_str());
  if (prizes.size() > 1) s += fmt(" +%d more", int(prizes.size() - 1));
  return s;
}

RungText rung_text(const std::string& id, int k) {
  RungText r;
  int lv = Collections::level(id);
  int64_t need = Collections::tier(id, k - 1), have = Collections::count(id);
  // Rungs count from 1. At level 3, rung 3 is done (0), rung 4 is next (1) and rung 5 is ahead
  // (2); the value also indexes STATES.
  r.state = k <= lv ? 0 : (k == lv + 1 ? 1 : 2);
  static const char* STATES[] = {"DONE", "NEXT", "AHEAD"};
  r.head = fmt("Lv %d/%d   %s %s   %s", k, int(Collections::TIERS.size()), thousands(need).c_str(),
               name_or_id(id).c_str(), STATES[r.state]);
  if (r.state != 0)
    r.body = fmt("Have %s, ~%s of hauling left. ", thousands(have).c_str(),
                 haul_time(double(std::max<int64_t>(0, need - have)), Collections::rate(id)).c_str());
  // Stays as constructed when no reward matches rung k, and valid() below then picks the "No
  // recipe" text. If several match, the last one is used.
  CollectionReward at;
  for (const auto& w : Collections::rewards(id))
    if (w.lvl == k) at = w;
  if (!at.valid()) {
    r.body += "No recipe at this rung - keep haulin'!";
  } else {
    auto prizes = split_prizes(at.text);
    std::string list;
    // Lists at most three prizes; five would show the first three and " +2 more".
    for (size_t i = 0; i < prizes.size() && i < 3; ++i) list += (i ? ", " : "") + prizes[i];
    r.body += (r.state == 0 ? "Unlocked: " : "Unlocks: ") + list;
    if (prizes.size() > 3) r.body += fmt(" +%d more", int(prizes.size() - 3));
  }
  return r;
}

std::vector<MenuRow> quest_rows(int page) {
  std::vector<MenuRow> out;
  std::string tracked = QuestBook::tracked();
  for (const Json& q : QuestBook::all()) {
    if (QuestBook::tab_of(q) != page) continue;
    MenuRow r;
    r.kind = "quest";
    r.id = jstr(q, "qid");
    // The empty test keeps a quest without an id from matching when nothing is tracked and both
    // strings are empty.
    r.on = !r.id.empty() && r.id == tracked;
    r.label = (r.on ? "> " : "") + jstr(q, "title") + "\n" + QuestBook::progress(q) + "   " + jstr(q, "reward");
    out.push_back(r);
  }
  // The placeholder keeps its id empty, which is how the quests page knows not to act on a press.
  if (out.empty()) {
    MenuRow none;
    none.label = "(none)";
    none.dim = true;
    out.push_back(none);
  }
  return out;
}

std::array<int, 3> quest_counts() {
  std::array<int, 3> n{0, 0, 0};
  for (const Json& q : QuestBook::all()) {
    int t = QuestBook::tab_of(q);
    // A quest whose tab is outside 0 to 2 is left out of the counts, and the test also guards the
    // array index.
    if (t >= 0 && t < 3) ++n[size_t(t)];
  }
  return n;
}

std::vector<MenuRow> friend_rows(const UiNet& net, const std::string& selected) {
  std::vector<MenuRow> out;
  std::vector<UiNet::Peer> peers = net.peers ? net.peers() : std::vector<UiNet::Peer>{};
  auto here = [&](const std::string& id) {
    for (const auto& p : peers)
      if (p.user == id || (p.user.empty() && p.name == id)) return true;
    return false;
  };
  for (const auto& p : peers) {
    MenuRow r;
    r.kind = "friend";
    // Falls back to the peer's name when there is no user id, so adding such a peer saves the name
    // as the friend's id.
    r.id = p.user.empty() ? p.name : p.user;
    r.name = p.name;
    r.on = Friends::has(r.id);
    r.sel = !selected.empty() && r.id == selected;
    r.label = p.name + "   " + (r.on ? "FRIEND  (here)" : "+ add");
    out.push_back(r);
  }
  for (const auto& f : Friends::list()) {
    // Friends in the room were already listed among the peers above, so skipping them here avoids
    // a second row.
    if (here(f.id)) continue;
    std::string room = net.presence_room ? net.presence_room(f.id) : "";
    MenuRow r;
    r.kind = "friend";
    r.id = f.id;
    r.name = f.name;
    r.online = !room.empty();
    r.sel = f.id == selected;
    r.label = f.name + "   " + (room.empty() ? std::string("offline") : "online: " + Friends::room_label(room));
    out.push_back(r);
  }
  if (out.empty()) {
    MenuRow none;
    none.kind = "none";
    none.label = "(nobody here - join a room to meet people)";
    out.push_back(none);
  }
  return out;
}

std::vector<MenuRow> server_rows(const Json& servers, bool fetching) {
  std::vector<MenuRow> out;
  // Put first whatever the backend sends, so the list is never empty and a public room can be
  // joined without it.
  MenuRow quick;
  quick.kind = "public";
  quick.label = "Quick join: public room";
  out.push_back(quick);
  if (servers.is_array()) {
    for (const Json& s : servers) {
      if (!s.is_object()) continue;
      MenuRow r;
      r.kind = "server";
      // Rows come from the backend: every field is read without trusting its type.
      r.host = text_cut(jstr(s, "addr"), 64);
      auto port = json_whole(jget(s, "port"));
      // A port that is missing, not whole or outside 1 to 65535 becomes 7777: 70000 does, while
      // 8080 is kept.
      r.port = port && *port > 0 && *port <= 65535 ? int(*port) : 7777;
      // Held between 0 and 9999, so a missing count reads as 0 and 12000 as 9999.
      int64_t players = std::clamp<int64_t>(json_whole(jget(s, "players"), JsonReals::truncate).value_or(0), 0, 9999);
      r.label = fmt("Server %s   %lld playing", r.host.c_str(), (long long)players);
      out.push_back(r);
    }
  }
  // Added after the servers already known, which stay listed and can be pressed during a refresh.
  if (fetching) {
    MenuRow look;
    look.kind = "none";
    look.label = "(looking for servers...)";
    out.push_back(look);
  }
  return out;
}

}  // namespace vt
