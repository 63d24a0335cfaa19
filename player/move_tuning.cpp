#include "player/move_tuning.h"

#include <cmath>

#include "player/arm_swing_locomotion.h"

namespace vt {

void MoveTuning::apply_scale(ArmSwingLocomotion& loco, float f) {
  apply(loco, f, 0.0f, 1.0f, false, false);
  loco.unstick_distance = UNSTICK_DISTANCE * f;
}

void MoveTuning::apply(ArmSwingLocomotion& loco, float f, float multiplier_bonus, float cap_factor, bool fast,
                       bool uncapped) {
  if (!std::isfinite(f) || f <= 0.0f) f = 1.0f;
  if (!std::isfinite(multiplier_bonus)) multiplier_bonus = 0.0f;
  if (!std::isfinite(cap_factor) || cap_factor <= 0.0f) cap_factor = 1.0f;
  loco.velocity_limit = VELOCITY_LIMIT * f;
  loco.jump_multiplier = (fast ? FAST_JUMP_MULTIPLIER : JUMP_MULTIPLIER) + multiplier_bonus;
  loco.max_jump_speed = uncapped ? UNLIMITED : (fast ? FAST_JUMP_SPEED : JUMP_SPEED) * f * cap_factor;
}

}  // namespace vt
