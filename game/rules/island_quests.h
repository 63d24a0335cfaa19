#pragma once
// The kingdom islands' quest chains: deeds reported by kind and object count toward every taken
// quest that matches; a quest is taken at its giver or from the book and paid once its count is
// reached. Stages and counts live in the quest state under the quest's id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/vec.h"

namespace vt {

class Inventory;
class RewardPresenter;

// {"qid", "island", "giver", "kind", "what", "count", "prev", "q"}
using IslandQuestEntry = Json;

class IslandQuests {
 public:
  static inline int version = 0;

  static const Json& entries();
  static IslandQuestEntry entry(const std::string& qid);
  static void note(const std::string& kind, const std::string& what = "", int64_t n = 1);
  static bool matches(const std::string& kind, const std::string& want, const std::string& what);
  static int64_t count(const std::string& qid);
  static bool available(const std::string& qid);
  static IslandQuestEntry current(const std::string& island_id);
  static bool accept(const std::string& qid);
  // Pays a quest whose count is reached. A reward that cannot be given (no bag, or a bag without
  // room for its items) is not paid: the quest stays at its stage and the giver pays it later.
  static bool pay(const std::string& qid, Inventory* inventory, RewardPresenter* reward_fx = nullptr,
                  std::optional<Vec3> at = std::nullopt);
  static std::string task_text(const IslandQuestEntry& e);
  static std::string title_case(const std::string& s);
  // Whether a bag can take every item of counts (gold goes to the purse).
  static bool fits(const Inventory& bag, const Json& items);
  // Builds the entries again from the specs on next use.
  static void reload();
  // Looks over the islands' saved quest records once the save is loaded (and the islands' specs are
  // known): one of the wrong shape (a stage outside 0 to 3, a count that is not a number) is kept
  // aside under ASIDE + its id with one line, and that quest starts fresh; one naming a quest no
  // island has now is one line and stays where it is, unread. Returns the ids.
  static constexpr const char* ASIDE = "aside:";
  static std::vector<std::string> check_saved();
  // Lets the item rules report their deeds here (the quests' start-up point).
  static void install();
};

}  // namespace vt
