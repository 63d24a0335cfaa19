#pragma once
// Grants recipe unlock flags for finished quests and other deeds, and announces every recipe
// that a grant or a collection level-up has just opened ("RECIPE UNLOCKED").
#include <set>
#include <string>
#include <vector>

#include "engine/core/json.h"

namespace vt {

struct RecipeRow;

class RecipeUnlocks {
 public:
  static constexpr const char* TITLE = "RECIPE UNLOCKED";

  // The "quests" object of the recipe file (an empty object when there is none).
  static const Json& quests();
  static std::string quest_flag(const std::string& quest_id) { return "quest:" + quest_id; }
  static std::string quest_name(const std::string& quest_id);
  static std::vector<std::string> sources(const RecipeRow& row);
  // Grants a flag; the recipe ids it opened and announced (empty when already granted).
  static std::vector<std::string> grant(const std::string& flag, const std::string& source);
  // Starts the automatic grants once per process.
  static void watch();
  static bool watching() { return _watching; }
  // Forget the subscription (tests, leaving the main scene).
  static void reset();

  // Announces the active recipes open now that were not open in `before`.
  static std::vector<std::string> announce(const std::set<std::string>& before, const std::string& source);
  static std::set<std::string> open_now();

 private:
  static inline bool _watching = false;
};

}  // namespace vt
