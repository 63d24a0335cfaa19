/*
 * Turns speed, and for committed swings the span of the hand's path, into damage, crit chance and
 * knock. Both damage paths start from speed_mult(): damage() and final_damage() round to whole
 * points of at least 1, while swing_damage() keeps the fraction and may return 0.
 */
#include "enemies/hit_rules.h"

#include <algorithm>
#include <cmath>

namespace vt {

namespace {
float lerp(float a, float b, float t) { return a + (b - a) * t; }
}  // namespace

float HitRules::power(float speed) { return std::clamp((speed - TAP_SPEED) / (FULL_SPEED - TAP_SPEED), 0.0f, 1.0f); }

// Two ramps meet at multiplier 1 at FULL_SPEED: 5.25 m/s gives 0.675, 8.25 gives 1.15, and from
// 9.5 on it stays 1.3.
float HitRules::speed_mult(float speed) {
  if (speed > FULL_SPEED)
    return lerp(1.0f, FAST_MULT, std::clamp((speed - FULL_SPEED) / (CRIT_SPEED - FULL_SPEED), 0.0f, 1.0f));
  return lerp(TAP_MULT, 1.0f, power(speed));
}

int HitRules::damage(int base, float speed, bool crit) {
  float m = speed_mult(speed);
  if (crit) m *= CRIT_MULT;
  return std::max<int>(1, int(round_half_away(double(base) * double(std::min(m, MAX_HIT_MULT)))));
}

// The stab multiplies damage that was already capped, so the cap is applied again: base 20 with a
// crit at 9.5 m/s gives 39, the stab 62, and the result is 40.
int HitRules::final_damage(int base, float speed, bool crit, bool stab) {
  int d = damage(base, speed, crit);
  if (stab) d = int(round_half_away(double(d) * double(STAB_MULT)));
  const int top = std::max<int>(1, int(round_half_away(double(base) * double(MAX_HIT_MULT))));
  return std::clamp(d, 1, top);
}

// A span just under 0.22 gives nothing, and 0.22 itself gives 0.2. The exponent holds middling
// swings down: 0.56 is halfway but gives about 0.66, not 0.85.
float HitRules::swing_mult(float span) {
  if (span < SWING_MIN) return 0.0f;
  const float c = std::clamp((span - SWING_MIN) / (SWING_FULL - SWING_MIN), 0.0f, 1.0f);
  return lerp(SWING_LOW, SWING_TOP, std::pow(c, 1.5f));
}

float HitRules::span_of(const std::vector<Vec3>& path) {
  if (path.size() < 2) return 0.0f;
  const Vec3& last = path.back();
  float best = 0.0f;
  for (size_t i = 0; i + 1 < path.size(); ++i) best = std::max(best, glm::length(path[i] - last));
  return best;
}

float HitRules::swing_damage(int base, float speed, float span, bool crit, bool stab) {
  float m = speed_mult(speed) * swing_mult(span);
  if (crit) m *= CRIT_MULT;
  if (stab) m *= STAB_MULT;
  return float(base) * std::min(m, MAX_HIT_MULT);
}

float HitRules::body_speed(float speed, float body_scale) { return speed / std::max(1.0f, body_scale); }

// The chance jumps from 0 to 0.12 at CRIT_SPEED, then climbs to 0.3 over the next 4 m/s.
float HitRules::crit_chance(float speed) {
  if (speed < CRIT_SPEED) return 0.0f;
  return lerp(CRIT_CHANCE, CRIT_CHANCE_MAX, std::clamp((speed - CRIT_SPEED) / 4.0f, 0.0f, 1.0f));
}

float HitRules::knock(float speed) { return lerp(KNOCK_MIN, KNOCK_MAX, std::clamp(speed / CRIT_SPEED, 0.0f, 1.0f)); }

Vec3 HitRules::away(const Vec3& enemy, const Vec3& attacker) {
  Vec3 d(enemy.x - attacker.x, 0.0f, enemy.z - attacker.z);
  const float l = glm::length(d);
  // Written as a negation so that a NaN length also returns zero instead of being divided by.
  if (!(l > 1e-6f)) return Vec3(0.0f);
  return d / l;
}

Vec3 HitRules::resist(const Vec3& push, float kb) { return push * std::clamp(kb, 0.0f, 1.0f); }

float HitRules::combo_mult(int n) { return std::min(COMBO_CAP, 1.0f + COMBO_STEP * float(std::max(0, n - 1))); }

float HitRules::seg_dist(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2) {
  constexpr float EPS = 0.00000001f;
  const Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  const float a = glm::dot(d1, d1), e = glm::dot(d2, d2), f = glm::dot(d2, r);
  float s = 0.0f, t = 0.0f;
  if (a <= EPS && e <= EPS) return glm::length(r);
  if (a <= EPS) {
    t = std::clamp(f / e, 0.0f, 1.0f);
  } else {
    const float c = glm::dot(d1, r);
    if (e <= EPS) {
      s = std::clamp(-c / a, 0.0f, 1.0f);
    } else {
      const float b = glm::dot(d1, d2);
      const float den = a * e - b * b;
      // Parallel segments have no single nearest pair, so s starts at 0 and t follows from it.
      s = den > EPS ? std::clamp((b * f - c * e) / den, 0.0f, 1.0f) : 0.0f;
      t = (b * s + f) / e;
      // When t leaves its segment it is held at that end, and s must be worked out again for that
      // end point.
      if (t < 0.0f) {
        t = 0.0f;
        s = std::clamp(-c / a, 0.0f, 1.0f);
      } else if (t > 1.0f) {
        t = 1.0f;
        s = std::clamp((b - c) / a, 0.0f, 1.0f);
      }
    }
  }
  return glm::length((p1 + d1 * s) - (p2 + d2 * t));
}

Vec3 HitRules::closest_on_segment(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 d = b - a;
  const float l2 = glm::dot(d, d);
  if (l2 <= 1e-12f) return a;
  return a + d * std::clamp(glm::dot(c - a, d) / l2, 0.0f, 1.0f);
}

}  // namespace vt
