#pragma once
// What the item rules ask of the reward presentation: the process's one presenter, which shows
// special treasures, flying copies and unlock reveals. The interface's reward effects implement
// it and set `main` when they are set up; without a presenter the rules fall back to the bag.
#include <string>
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class Inventory;

class RewardPresenter {
 public:
  virtual ~RewardPresenter() {
    if (main == this) main = nullptr;
  }
  static inline RewardPresenter* main = nullptr;

  // The player's bag, used when a caller passes none.
  virtual Inventory* inventory() = 0;
  // Whether it is in the scene tree and can present at all.
  virtual bool in_scene() const = 0;
  // Whether it has its special-treasure reveal.
  virtual bool can_drop() const = 0;
  // Shows a special treasure near `at`; it goes into the bag (or the presenter's) when collected.
  virtual void special_drop(const std::string& id, const Vec3& at, Inventory* bag) = 0;
  // Presentation only: flying copies of an item from a point toward the player.
  virtual void fly(const std::string& id, int64_t count, const Vec3& from) = 0;
  // Presentation only: one reveal batch of newly unlocked items.
  virtual void unlock(const std::vector<std::string>& ids, const std::string& title, const std::string& subtitle) = 0;
};

}  // namespace vt
