/*
 * Derives the movement numbers afresh from the stored scale, combination and extras on every call,
 * with no running total, so a source that is removed needs no undoing. The write method asks
 * now(), which starts from combined() or plain() and then adds the extras.
 */
#include "player/move_tuning.h"

#include <cmath>

#include "player/arm_swing_locomotion.h"

namespace vt {

namespace {
float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
float scale_or_one(float f) { return std::isfinite(f) && f > 0.0f ? f : 1.0f; }
}  // namespace

MoveTuning::Numbers MoveTuning::plain(float f) {
  f = scale_or_one(f);
  Numbers n;
  n.velocity_limit = VELOCITY_LIMIT * f;
  n.jump_multiplier = JUMP_MULTIPLIER;
  n.max_jump_speed = JUMP_SPEED * f;
  return n;
}

MoveTuning::Numbers MoveTuning::combined(const Combination& c) {
  const float f = scale_or_one(c.scale);
  Numbers n;
  n.velocity_limit = BASE_VEL_LIMIT * f;
  // The bonus is added to the multiplier, not multiplied in: the speed toggle with a bonus of 0.2
  // gives 1.6 + 0.2 = 1.8.
  n.jump_multiplier = (c.speed ? SPEED_MULT : BASE_MULT) + finite_or(c.speed_bonus, 0.0f);
  // A player of another size jumps uncapped: the cap is a scale-1 rule.
  if (c.no_cap || std::fabs(f - 1.0f) > 1e-6f)
    n.max_jump_speed = UNLIMITED;
  else
    n.max_jump_speed = (c.speed ? SPEED_JUMP : BASE_JUMP) * (1.0f + finite_or(c.glove_speed, 0.0f) + finite_or(c.cap_bonus, 0.0f));
  // Low gravity wins over mars gravity when both are on. A value is set in every case, so once a
  // combination exists write() no longer returns the caller's gravity scale.
  n.gravity_scale = (c.low_grav || c.lowgrav_brew) ? LOW_GRAV : c.mars_grav ? MARS_GRAV : 1.0f;
  return n;
}

MoveTuning::Numbers MoveTuning::now() const {
  Numbers n = combination ? combined(*combination) : plain(scale);
  for (const auto& [name, e] : extras) {
    n.jump_multiplier += finite_or(e.jump, 0.0f);
    n.max_jump_speed += finite_or(e.cap, 0.0f);  // an unlimited cap stays unlimited
  }
  return n;
}

float MoveTuning::write(ArmSwingLocomotion& loco, float gravity_scale) const {
  const Numbers n = now();
  loco.velocity_limit = n.velocity_limit;
  loco.jump_multiplier = n.jump_multiplier;
  loco.max_jump_speed = n.max_jump_speed;
  loco.unstick_distance = UNSTICK_DISTANCE * scale_or_one(scale);
  return n.gravity_scale.value_or(gravity_scale);
}

}  // namespace vt
