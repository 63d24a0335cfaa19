#pragma once
// MoveTuning: the one set of release (jump) numbers of the arm-swing movement. The rig writes them
// on every body-scale change and the wrist menu's movement combination writes them with its own
// factors; both read the values here, so the numbers in force never depend on which ran last. The
// plain values are the ones a player moves with from the start, before any potion or toggle.
#include <limits>

namespace vt {

class ArmSwingLocomotion;

struct MoveTuning {
  static constexpr float JUMP_SPEED = 7.0f;        // largest release speed at scale 1 (m/s)
  static constexpr float FAST_JUMP_SPEED = 13.0f;  // with the wrist menu's speed toggle
  static constexpr float JUMP_MULTIPLIER = 1.2f;   // release velocity = average body velocity x this
  static constexpr float FAST_JUMP_MULTIPLIER = 1.6f;
  static constexpr float VELOCITY_LIMIT = 0.4f;    // slowest average body speed that releases (x scale)
  static constexpr float UNSTICK_DISTANCE = 1.0f;  // x scale
  static constexpr float UNLIMITED = std::numeric_limits<float>::infinity();

  // The plain tuning for a body scale f: what the rig sets after a scale change.
  static void apply_scale(ArmSwingLocomotion& loco, float f);
  // The combined tuning: scale f, extra release multiplier bonus, speed bonus factor on the cap
  // (1 + glove and potion bonuses), the speed toggle, and whether the cap is lifted.
  static void apply(ArmSwingLocomotion& loco, float f, float multiplier_bonus, float cap_factor, bool fast,
                    bool uncapped);
};

}  // namespace vt
