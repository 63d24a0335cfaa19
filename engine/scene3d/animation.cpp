/*
 * Turns imported clips into Animation objects and works out the value of one track at a given
 * time. from_clip admits only tracks that pass track_ok, and sample leans on that check: beyond
 * the empty case it indexes values by key without testing the count, so a track added by other
 * means has to meet the same rules. Nothing here keeps state between calls.
 */
#include "engine/scene3d/animation.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/math/basis.h"

namespace vt {

namespace {
Quat to_quat(const Vec4& v) { return Quat(v.w, v.x, v.y, v.z); }
Vec4 from_quat(const Quat& q) { return Vec4(q.x, q.y, q.z, q.w); }
Vec4 normalised_rotation(const Vec4& v) {
  float l = glm::length(v);
  return l > 1e-8f ? v / l : Vec4(0, 0, 0, 1);
}
}  // namespace

bool Animation::track_ok(const AnimationTrack& t) {
  if (t.times.empty()) return false;
  // A cubic key holds in-tangent, value and out-tangent in a row, so 4 keys need 12 values, and
  // sample reads key k's value at 3 * k + 1.
  size_t per = t.interpolation == TrackInterpolation::CUBIC ? 3 : 1;
  if (t.values.size() != t.times.size() * per) return false;
  for (size_t i = 0; i < t.times.size(); ++i) {
    if (!std::isfinite(t.times[i])) return false;
    if (i > 0 && t.times[i] < t.times[i - 1]) return false;
  }
  return true;
}

std::shared_ptr<Animation> Animation::from_clip(const AnimationClip& clip) {
  auto a = create(clip.name);
  float end = 0.0f;
  for (const AnimationTrack& t : clip.tracks) {
    if (!track_ok(t) || t.node_name.empty()) {
      log_warn(strf("Animation: clip \"%s\": dropping a track of \"%s\" with bad keys or no target", clip.name.c_str(),
                    t.node_name.c_str()));
      continue;
    }
    a->tracks.push_back(t);
    end = std::max(end, t.times.back());
  }
  // Without a usable length of its own, the clip lasts until the latest key among the tracks kept,
  // or 0 if none were.
  a->length = clip.length > 0.0f && std::isfinite(clip.length) ? clip.length : end;
  return a;
}

Vec4 Animation::sample(const AnimationTrack& t, float time) {
  if (t.times.empty()) return t.path == TrackPath::ROTATION ? Vec4(0, 0, 0, 1) : Vec4(0);
  bool cubic = t.interpolation == TrackInterpolation::CUBIC;
  auto value = [&](size_t k) { return t.values[cubic ? 3 * k + 1 : k]; };
  size_t n = t.times.size();
  Vec4 out;
  if (n == 1 || time <= t.times.front()) {
    out = value(0);
  } else if (time >= t.times.back()) {
    out = value(n - 1);
  } else {
    // A time strictly between the first and last key puts k1 in 1..n - 1. With keys at 0, 1, 1, 2
    // and time 1, k1 is 3 and k0 is 2, so the later of two keys at the same instant wins.
    size_t k1 = size_t(std::upper_bound(t.times.begin(), t.times.end(), time) - t.times.begin());
    size_t k0 = k1 - 1;
    float dt = t.times[k1] - t.times[k0];
    float u = dt > 0.0f ? (time - t.times[k0]) / dt : 0.0f;
    Vec4 a = value(k0), b = value(k1);
    switch (t.interpolation) {
      case TrackInterpolation::STEP:
        out = a;
        break;
      case TrackInterpolation::LINEAR:
        if (t.path == TrackPath::ROTATION) out = from_quat(quat_slerp(to_quat(a), to_quat(b), u));
        else out = glm::mix(a, b, u);
        break;
      case TrackInterpolation::CUBIC: {
        // Hermite spline with the keys' out- and in-tangents, scaled by the key interval.
        Vec4 out_tan = t.values[3 * k0 + 2] * dt, in_tan = t.values[3 * k1] * dt;
        float u2 = u * u, u3 = u2 * u;
        out = (2 * u3 - 3 * u2 + 1) * a + (u3 - 2 * u2 + u) * out_tan + (-2 * u3 + 3 * u2) * b + (u3 - u2) * in_tan;
        break;
      }
    }
  }
  return t.path == TrackPath::ROTATION ? normalised_rotation(out) : out;
}

}  // namespace vt
