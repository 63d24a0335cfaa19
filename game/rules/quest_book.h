#pragma once
// The quest book's view: rows per island quest, the tabs NEW, TO DO, DONE and LOCKED, each
// quest's progress text and the one tracked quest.
#include <string>

#include "engine/core/json.h"

namespace vt {

// {"qid", "island_id", "title", "giver", "island", "kind", "target", "count", "reward"}
using QuestBookRow = Json;

class QuestBook {
 public:
  static constexpr int NEW = 0;
  static constexpr int TODO = 1;
  static constexpr int DONE = 2;
  static constexpr int LOCKED = 3;
  static constexpr const char* TRACK = "quest_track";

  static const Json& all();
  static int tab_of(const QuestBookRow& row);
  static std::string progress(const QuestBookRow& row);
  static void accept(const std::string& qid);
  static void track(const std::string& qid);
  static std::string tracked();
  static void reload();
};

}  // namespace vt
