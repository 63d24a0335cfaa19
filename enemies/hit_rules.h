#pragma once
// The rules that turn the speed of a fist or a blade point into damage: power, the speed and swing
// multipliers, crits, stabs, knock-back and the distance between two segments. Stateless; the hit
// feedback node (HitFx) carries them as its statics and adds the crit roll and the combo.
#include <vector>

#include "engine/math/vec.h"

namespace vt {

struct HitRules {
  // Speeds are of a tracked point in m/s, lengths in m, times in s.
  static constexpr float TAP_SPEED = 3.5f;   // least blade speed that hits; power 0
  static constexpr float FIST_SPEED = 5.5f;  // least fist speed that hits
  static constexpr float FULL_SPEED = 7.0f;  // power 1, multiplier 1
  static constexpr float CRIT_SPEED = 9.5f;  // multiplier 1.3; crits become possible
  static constexpr float CRIT_CHANCE = 0.12f;
  static constexpr float CRIT_CHANCE_MAX = 0.3f;
  static constexpr float CRIT_MULT = 1.5f;
  static constexpr float MAX_HIT_MULT = 2.0f;
  static constexpr float TAP_MULT = 0.35f;
  static constexpr float FAST_MULT = 1.3f;
  static constexpr float HITSTOP = 0.06f;
  static constexpr float KNOCK_MIN = 0.6f;
  static constexpr float KNOCK_MAX = 3.0f;
  static constexpr float COMBO_WINDOW = 2.0f;
  static constexpr float COMBO_STEP = 0.15f;
  static constexpr float COMBO_CAP = 2.0f;
  static constexpr float STAB_SPEED = 2.5f;
  static constexpr float STAB_MULT = 1.6f;
  static constexpr float PARRY_WINDOW = 0.15f;
  static constexpr float SWING_WINDOW = 0.35f;
  static constexpr float SWING_MIN = 0.22f;
  static constexpr float SWING_FULL = 0.9f;
  static constexpr float SWING_LOW = 0.2f;
  static constexpr float SWING_TOP = 1.5f;
  static constexpr float HAND_CD = 0.35f;

  static float power(float speed);
  static float speed_mult(float speed);
  // max(1, round(base × min(multiplier, 2))), the multiplier × 1.5 on a crit.
  static int damage(int base, float speed, bool crit);
  // damage(), × 1.6 on a stab, never above twice the base.
  static int final_damage(int base, float speed, bool crit, bool stab);
  static float swing_mult(float span);
  // The largest distance from the newest position (last) to any earlier one.
  static float span_of(const std::vector<Vec3>& path);
  // Real-valued: the caller carries the fraction from hit to hit.
  static float swing_damage(int base, float speed, float span, bool crit, bool stab);
  // A player grown above normal size needs faster hands; a smaller one gets no bonus.
  static float body_speed(float speed, float body_scale);
  static float crit_chance(float speed);
  static float knock(float speed);
  // Horizontal unit direction from the attacker to the enemy; zero on one vertical.
  static Vec3 away(const Vec3& enemy, const Vec3& attacker);
  static Vec3 resist(const Vec3& push, float kb);
  // The combo XP multiplier for a combo of n hits.
  static float combo_mult(int n);
  // Shortest distance between the segments p1-q1 and p2-q2.
  static float seg_dist(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2);
  // The point of segment a-b nearest to c.
  static Vec3 closest_on_segment(const Vec3& a, const Vec3& b, const Vec3& c);
};

}  // namespace vt
