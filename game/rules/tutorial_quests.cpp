/*
 * Keeps the player's place in the starter line as one number in QuestState, the "step" flag, and
 * pays for a step when its event is reported. An event that matches the current step goes through
 * the shared `on_done` hook, and only a true answer moves the number on. A node in the tree points
 * that hook at its own pay(), so nothing can be paid before enter_tree() has run. The node also
 * polls the fish counter and turns a new catch into a "fish" event.
 */
#include "game/rules/tutorial_quests.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "game/rules/fish_counter.h"
#include "game/rules/inventory.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/rules/reward_presenter.h"

namespace vt {

const std::array<TutorialStep, 5> TutorialQuests::STEPS = {{
    {"eat", "Pick up a fruit and eat it.", 15, 5},
    {"slime", "Hit a slime with your sword.", 20, 10},
    {"bow", "Get the old man's bow. Shoot it.", 20, 10},
    {"chest", "Smash town chests. One hides a sword.", 30, 15},
    {"fish", "Catch a fish at the dock.", 40, 20},
}};

// The result may equal STEPS.size(), which means finished, so callers test finished() before using
// it as an index.
int TutorialQuests::step() {
  // A hand-edited or corrupt flag must not index outside the table.
  return static_cast<int>(std::clamp<int64_t>(jas_int(QuestState::flag(ID, "step", 0), 0), 0, static_cast<int64_t>(STEPS.size())));
}

std::vector<std::string> TutorialQuests::faults(const Json& quests) {
  const Json& step = jget(jget(jget(quests, ID), "flags"), "step");
  if (step.is_null()) return {};
  auto w = json_whole(step, JsonReals::whole);
  if (w && *w >= 0 && *w <= static_cast<int64_t>(STEPS.size())) return {};
  return {strf("%s step %s", ID, step.dump().c_str())};
}

bool TutorialQuests::finished() { return step() >= static_cast<int>(STEPS.size()); }

std::string TutorialQuests::line() { return finished() ? "" : STEPS[step()].line; }

bool TutorialQuests::report(const std::string& event) {
  int s = step();
  // finished() comes first because there is no row to compare once the line is done. With step 1
  // current, "slime" pays 20 gold and stores 2, while another "eat" changes nothing.
  if (finished() || event != STEPS[s].event) return false;
  // The reward is given before the step counts: a step whose reward cannot be given stays current.
  if (!on_done) {
    log_warn(strf("TutorialQuests: no payout for \"%s\" yet; the step stays current", event.c_str()));
    return false;
  }
  if (!on_done(STEPS[s])) return false;
  QuestState::set_flag(ID, "step", s + 1);
  QuestState::advance(ID, s + 1);
  return true;
}

bool TutorialQuests::pay(const TutorialStep& s) {
  if (!inventory) {
    log_warn(strf("TutorialQuests: no bag for the reward of \"%s\"; the step stays current", s.event));
    return false;
  }
  inventory->add(Inventory::COIN, s.gold);
  PlayerXp::add(s.xp);
  // The flying coins are only for show: the reward is already in the bag, so a missing effect or
  // player still counts as paid.
  if (reward_fx)
    if (Node3D* p = player.get(); p && p->is_inside_tree()) reward_fx->fly(Inventory::COIN, s.gold, p->global_position());
  return true;
}

void TutorialQuests::enter_tree() {
  on_done = [this](const TutorialStep& s) { return pay(s); };
  _payout_owner = this;
  set_process(true);
}

void TutorialQuests::exit_tree() {
  // If another instance has entered since, the hook is that one's and must survive this exit.
  if (_payout_owner == this) {
    on_done = nullptr;
    _payout_owner = nullptr;
  }
}

void TutorialQuests::process(double) {
  if (finished() || !player.valid() || std::string(STEPS[step()].event) != "fish") return;
  if (!_fishing.valid()) {
    _fishing.reset(tree() && tree()->root() ? tree()->root()->find_child("Fishing", true) : nullptr);
    if (!_fishing.valid()) return;
  }
  auto* counter = dynamic_cast<FishCounter*>(_fishing.get());
  if (!counter) return;
  int64_t caught = counter->fish_caught();
  // The first reading is only a baseline, so earlier catches do not count: a first reading of 7
  // reports nothing, and 8 then reports a fish.
  if (!_fish_base) {
    _fish_base = caught;
    return;
  }
  if (caught > *_fish_base) {
    _fish_base = caught;
    report("fish");
  }
}

}  // namespace vt
