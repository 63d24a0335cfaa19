#include "world/giant/giant_rig.h"

#include <algorithm>
#include <cmath>

namespace vt::giant {

namespace {
constexpr float HALF_TURN = 3.14159265358979f;
const Vec3 UP(0.0f, 1.0f, 0.0f);
const Vec3 RIGHT(1.0f, 0.0f, 0.0f);
}  // namespace

Quat arc(const Vec3& from, const Vec3& to) {
  const Vec3 a = safe_normalize(from, UP), b = safe_normalize(to, UP);
  const float d = glm::dot(a, b);
  if (d > 0.99999f) return Quat(1.0f, 0.0f, 0.0f, 0.0f);
  if (d < -0.99999f) {
    // Within about 26 degrees of vertical the cross with up is too short to trust.
    Vec3 axis = std::fabs(a.y) > 0.9f ? glm::cross(a, RIGHT) : glm::cross(a, UP);
    return glm::angleAxis(HALF_TURN, glm::normalize(axis));
  }
  const Vec3 axis = glm::normalize(glm::cross(a, b));
  return glm::angleAxis(std::acos(std::clamp(d, -1.0f, 1.0f)), axis);
}

ArmSolve two_bone(const Vec3& shoulder, float l1, float l2, const Vec3& target, float side) {
  ArmSolve s;
  const Vec3 to = target - shoulder;
  const Vec3 n = safe_normalize(to, Vec3(side, 0.0f, 0.0f));
  const float d = std::clamp(glm::length(to), std::fabs(l1 - l2) + 0.01f, l1 + l2 - 0.02f);
  Vec3 pole(side * 0.6f, 0.2f, 1.0f);
  pole -= n * glm::dot(pole, n);
  pole = safe_normalize(pole, glm::cross(n, UP));
  if (!is_finite(pole) || glm::length(pole) < 0.5f) pole = Vec3(0.0f, 0.0f, 1.0f);
  const float a = (l1 * l1 - l2 * l2 + d * d) / (2.0f * d);
  const float h = std::sqrt(std::max(l1 * l1 - a * a, 0.0f));
  s.elbow = shoulder + n * a + pole * h;
  s.wrist = shoulder + n * d;
  s.reach = d;
  return s;
}

Vec3 hand_direction(const Vec3& forearm_dir) {
  const Vec3 f = safe_normalize(forearm_dir, Vec3(0.0f, -1.0f, 0.0f));
  return safe_normalize(f + (Vec3(0.0f, -1.0f, 0.0f) - f) * 0.75f, Vec3(0.0f, -1.0f, 0.0f));
}

Transform3D capsule_frame(const Vec3& a, const Vec3& b) {
  const Vec3 y = safe_normalize(b - a, UP);
  // Within about 18 degrees of vertical the axis is crossed with right instead of up.
  Vec3 x = std::fabs(y.y) >= 0.95f ? glm::cross(y, RIGHT) : glm::cross(y, UP);
  x = glm::normalize(x);
  const Vec3 z = glm::cross(x, y);
  return Transform3D(Basis(x, y, z), (a + b) * 0.5f);
}

Vec3 nearest_on_segment(const Vec3& a, const Vec3& b, const Vec3& p) {
  const Vec3 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  if (len2 < 1e-12f) return a;
  return a + ab * std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f);
}

RideResult ride(const std::vector<RideCapsule>& caps, const Rider& r) {
  RideResult out;
  const float s = r.scale;
  const Vec3 feet = r.pos - UP * (0.5f * s);
  // Riding contact: the first capsule in order that the feet, else a touching hand, rest on.
  for (size_t i = 0; i < caps.size() && out.ridden < 0; ++i) {
    const RideCapsule& c = caps[i];
    std::optional<Vec3> point;
    if (glm::length(nearest_on_segment(c.a, c.b, feet) - feet) <= c.radius + 0.1f * s) {
      point = feet;
    } else {
      for (int h = 0; h < 2; ++h)  // the second hand (the right) wins when both touch
        if (r.touching[size_t(h)] &&
            glm::length(nearest_on_segment(c.a, c.b, r.hands[size_t(h)]) - r.hands[size_t(h)]) <=
                c.radius + (HAND_RADIUS + 0.03f) * s)
          point = r.hands[size_t(h)];
    }
    if (!point) continue;
    out.ridden = int(i);
    if (!r.gripping) {
      const Vec3 moved = (c.now * c.before.affine_inverse()).xform(*point) - *point;
      const float len = glm::length(moved);
      // A jump of 2 m or more is a teleport of the giant, which carries nobody.
      if (len > 1e-5f && len < 2.0f) out.carry = moved;
    }
  }
  if (r.gripping) return out;
  // Push-out: the deepest overlap of the head and body spheres with any capsule.
  const Vec3 at = r.pos + out.carry;
  const std::array<std::pair<Vec3, float>, 2> spheres = {{{at, 0.15f * s}, {at - UP * (0.245f * s), 0.17f * s}}};
  float deepest = 0.01f;
  Vec3 dir(0.0f);
  for (const RideCapsule& c : caps)
    for (const auto& [centre, radius] : spheres) {
      const Vec3 near = nearest_on_segment(c.a, c.b, centre);
      const float dist = glm::length(centre - near);
      const float overlap = c.radius + radius - dist;
      if (overlap <= deepest) continue;
      deepest = overlap;
      dir = dist > 1e-6f ? (centre - near) / dist : UP;
    }
  // Never down: a rider beneath a limb stands on the ground there (a fist resting on the sand), and
  // a push down would put it through that ground; it goes out sideways instead.
  if (dir.y < 0.0f) dir = safe_normalize(Vec3(dir.x, 0.0f, dir.z), UP);
  if (glm::length(dir) > 0.0f) out.push = dir * std::min(deepest, PUSH_STEP * s);
  return out;
}

float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

float slam_lean(float t) {
  const float up = SLAM_WIND - SLAM_TOP;
  if (t < up) return -0.28f * smoothstep(0.0f, up, t);
  if (t < SLAM_WIND) return -0.28f - 0.04f * smoothstep(up, SLAM_WIND, t);
  float s = t - SLAM_WIND;
  if (s < SLAM_STRIKE) {
    const float e = 1.0f - std::pow(1.0f - s / SLAM_STRIKE, 3.0f);
    return -0.32f + (0.3f + 0.32f) * e;
  }
  s = t - SLAM_IMPACT;
  if (s < SLAM_HOLD) return 0.26f + 0.06f * std::exp(-6.0f * s) * std::cos(17.0f * s);
  s = t - (SLAM_IMPACT + SLAM_HOLD);
  return 0.26f * (1.0f - smoothstep(0.0f, SLAM_BACK, s));
}

Vec3 slam_wrist(float t, const Vec3& start, const Vec3& top, const Vec3& hit, const Vec3& rest, const Vec3& side) {
  const float up = SLAM_WIND - SLAM_TOP;
  if (t < up) {
    const float u = smoothstep(0.0f, 1.0f, t / up);
    return start + (top - start) * u + side * (std::sin(u * HALF_TURN) * 2.2f);
  }
  const Vec3 raised = top + UP * 0.5f;
  if (t < SLAM_WIND) {
    const float w = (t - up) / SLAM_TOP;
    return top + UP * (0.5f * smoothstep(0.0f, 1.0f, w)) + side * (std::sin(37.0f * t) * 0.06f * w);
  }
  float s = t - SLAM_WIND;
  if (s < SLAM_STRIKE) {
    const float u = std::pow(s / SLAM_STRIKE, 2.4f);
    Vec3 control(hit.x, raised.y, hit.z);
    control += (raised - control) * 0.3f;
    const float v = 1.0f - u;
    return raised * (v * v) + control * (2.0f * v * u) + hit * (u * u);
  }
  s = t - SLAM_IMPACT;
  if (s < SLAM_HOLD) return hit;
  s -= SLAM_HOLD;
  const float u = smoothstep(0.0f, 1.0f, std::clamp(s / SLAM_BACK, 0.0f, 1.0f));
  return hit + (rest - hit) * u + UP * (3.0f * std::sin(u * HALF_TURN));
}

}  // namespace vt::giant
