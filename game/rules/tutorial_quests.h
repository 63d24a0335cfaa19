#pragma once
// The hub's starter line: five small tasks in a fixed order, each paid with gold and experience.
// Only the current step's event counts. Also holds the switch for the islands' quests.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"

#include "engine/core/node.h"

namespace vt {

class Inventory;
class Node3D;
class RewardPresenter;

struct TutorialStep {
  const char* event;
  const char* line;
  int64_t gold;
  int64_t xp;
};

class TutorialQuests : public Node {
 public:
  static constexpr const char* ID = "tutorial";
  static const std::array<TutorialStep, 5> STEPS;
  static inline bool old_quests = true;
  // The payout for a finished step; false when the reward cannot be given now, in which case the
  // step is not counted and the deed can be done again.
  static inline std::function<bool(const TutorialStep&)> on_done;

  static int step();
  // What in a saved "quests" value the tutorial's record holds that it never writes (a step that
  // is not a whole number from 0 to the number of steps); empty when it is sound.
  static std::vector<std::string> faults(const Json& quests);
  static bool finished();
  static std::string line();
  static bool report(const std::string& event);

  std::string class_name() const override { return "TutorialQuests"; }
  ObjectRef<Node3D> player;
  Inventory* inventory = nullptr;
  RewardPresenter* reward_fx = nullptr;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  bool pay(const TutorialStep& s);

 private:
  static inline const TutorialQuests* _payout_owner = nullptr;
  ObjectRef<Node> _fishing;
  std::optional<int64_t> _fish_base;
};

}  // namespace vt
