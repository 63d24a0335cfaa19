#pragma once
// The texts of the carried menu's pages, apart from any node so they can be checked alone.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "ui/menu/ui_seams.h"

namespace vt {

// 175000 -> "175,000"; -1234 -> "-1,234".
std::string thousands(int64_t n);
// Time left to haul `left` at `per_hour`: "%d min" under an hour (at least 1), else "%.0f h".
std::string haul_time(double left, double per_hour);

// Collections page.
std::vector<std::string> collection_ids();
double collection_progress(const std::string& id);  // 0 .. 1 within the level
std::string collection_row_text(const std::string& id);
std::string collection_sel_text(const std::string& id);
std::string collection_prize_text(const std::string& id);
struct RungText {
  std::string head;
  std::string body;
  int state = 0;  // 0 done, 1 next, 2 ahead
};
RungText rung_text(const std::string& id, int k);

// One row of a menu list.
struct MenuRow {
  std::string label;
  std::string kind;  // quests: "" or "quest"; social: "friend", "public", "server", "none"
  std::string id;    // quest id, or account id
  std::string name;
  std::string host;
  int port = 0;
  bool on = false;
  bool online = false;
  bool sel = false;
  bool dim = false;
};

// The quest rows of a page (0 new, 1 to do, 2 done); "(none)" when it has none.
std::vector<MenuRow> quest_rows(int page);
// How many quests each page holds.
std::array<int, 3> quest_counts();

// Friends page rows: players in the room, then saved friends not among them.
std::vector<MenuRow> friend_rows(const UiNet& net, const std::string& selected);
// Servers page rows: the quick join, the fetched list, and a looking row while fetching.
std::vector<MenuRow> server_rows(const Json& servers, bool fetching);

}  // namespace vt
