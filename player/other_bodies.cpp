#include "player/other_bodies.h"

#include <algorithm>
#include <cmath>

namespace vt {

namespace {

Vec2 flat(const Vec3& v) { return Vec2(v.x, v.z); }

bool usable(const OtherBodies::Body& b) {
  return is_finite(b.centre) && std::isfinite(b.radius) && std::isfinite(b.height) && b.radius > 0.0f && b.height > 0.0f;
}

// Whether the two bodies' heights overlap enough to meet side to side.
bool heights_meet(const OtherBodies::Body& a, const OtherBodies::Body& b) {
  const float top = std::min(a.centre.y + 0.5f * a.height, b.centre.y + 0.5f * b.height);
  const float bottom = std::max(a.centre.y - 0.5f * a.height, b.centre.y - 0.5f * b.height);
  const float least = std::min(OtherBodies::LEAST_OVERLAP, 0.25f * std::min(a.height, b.height));
  return top - bottom > least;
}

}  // namespace

Vec3 OtherBodies::clip(const Body& self, const Vec3& move, const std::vector<Body>& others) {
  _met.clear();
  if (!usable(self) || !is_finite(move)) return move;
  // A body passed through stays passed until the two stand apart, or it is gone.
  for (auto it = _passing.begin(); it != _passing.end();) {
    bool apart = true;
    for (const Body& o : others)
      if (o.key == *it && usable(o)) {
        // Touching is not apart yet: a body pressed against is being passed.
        apart = !heights_meet(self, o) || glm::length(flat(self.centre - o.centre)) > self.radius + o.radius + APART;
        break;
      }
    it = apart ? _passing.erase(it) : std::next(it);
  }
  struct Wall {
    Vec2 at;
    float reach;
    int key;
  };
  std::vector<Wall> walls;
  for (const Body& o : others) {
    if (!usable(o) || _passing.count(o.key) || !heights_meet(self, o)) continue;
    const float reach = self.radius + o.radius;
    if (glm::length(flat(self.centre - o.centre)) < reach * (1.0f - SLACK)) {
      // Inside this body already: the other came into it, so it is no wall until they part.
      _passing.insert(o.key);
      continue;
    }
    walls.push_back({flat(o.centre), reach, o.key});
  }
  if (walls.empty()) return move;

  constexpr int TRIES = 4;  // a corner between bodies takes two; what is left after these stays
  Vec2 at = flat(self.centre), m = flat(move), kept(0.0f);
  for (int k = 0; k < TRIES; ++k) {
    const float len = glm::length(m);
    if (len < 1e-7f) {
      m = Vec2(0.0f);
      break;
    }
    float first = 2.0f;
    Vec2 normal(0.0f);
    int key = 0;
    for (const Wall& w : walls) {
      const Vec2 q = at - w.at;
      const float d = glm::length(q);
      float t;
      Vec2 n;
      if (d <= w.reach + 1e-5f) {
        // Touching, or a shallow overlap: only a move further in is held back.
        if (d < 1e-6f) continue;
        n = q / d;
        if (glm::dot(m, n) >= -1e-4f * len) continue;
        t = 0.0f;
      } else {
        const float b = glm::dot(q, m);
        if (b >= 0.0f) continue;  // moving away or along
        const float a = glm::dot(m, m), c = d * d - w.reach * w.reach;
        const float disc = b * b - a * c;
        if (disc < 0.0f) continue;  // passes by
        t = (-b - std::sqrt(disc)) / a;
        if (t > 1.0f) continue;  // does not get there this step
        t = std::max(t, 0.0f);
        n = glm::normalize(q + m * t);
      }
      if (t < first) {
        first = t;
        normal = n;
        key = w.key;
      }
    }
    if (first > 1.0f) {
      kept += m;
      m = Vec2(0.0f);
      break;
    }
    _met.insert(key);
    kept += m * first;
    at += m * first;
    Vec2 rest = m * (1.0f - first);
    const float into = glm::dot(rest, normal);
    if (into < 0.0f) rest -= normal * into;
    m = rest;
  }
  return Vec3(kept.x, move.y, kept.y);
}

void OtherBodies::pressed(float asked, float kept, float dt) {
  if (!(asked > 1e-6f) || !(dt > 0.0f) || _met.empty() || !(kept < NOWHERE * asked)) {
    _pressed_t = 0.0f;
    return;
  }
  _pressed_t += dt;
  if (_pressed_t < PASS_TIME) return;
  _passing.insert(_met.begin(), _met.end());
  _pressed_t = 0.0f;
}

void OtherBodies::clear() {
  _passing.clear();
  _met.clear();
  _pressed_t = 0.0f;
}

}  // namespace vt
