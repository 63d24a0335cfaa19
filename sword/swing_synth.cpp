/*
 * Turns blade speed and edge into filtered noise: set_target stores goals, and the render calls
 * glide the live values towards them sample by sample, so a jump in the input makes no click.
 * Filter state and phase carry over between calls, which keeps successive buffers continuous.
 */
#include "sword/swing_synth.h"

#include <algorithm>
#include <cmath>

namespace vt {

namespace {
constexpr double TWO_PI = 6.283185307179586;
}

void SwingSynth::set_target(float speed, float edge) {
  if (!std::isfinite(speed)) speed = 0.0f;
  if (!std::isfinite(edge)) edge = 0.0f;
  // At 8.75 m/s and edge 0.5, k is 0.5, which gives amplitude 0.28, cutoff 1340 Hz and resonance
  // 4.
  const float k = std::clamp((speed - QUIET_BELOW) / (FULL_AT - QUIET_BELOW), 0.0f, 1.0f);
  const float e = std::clamp(edge, 0.0f, 1.0f);
  _t_amp = std::pow(k, 1.5f) * lerpf(1.0f, 0.6f, e);
  _t_cut = lerpf(280.0f, 2400.0f, k) * lerpf(0.4f, 1.6f, e);
  _t_q = lerpf(1.0f, 7.0f, e);
  _t_edge = e;
  if (wobble) {
    _t_cut *= 0.45f;
    _t_q = lerpf(1.5f, 3.0f, e);
    _t_edge = e * 0.5f;
  }
}

float SwingSynth::_noise() {
  // xorshift32: cheap, and a whoosh needs no better.
  _seed ^= _seed << 13;
  _seed ^= _seed >> 17;
  _seed ^= _seed << 5;
  return float(_seed) / 2147483648.0f - 1.0f;  // [-1, 1)
}

std::vector<Vec2> SwingSynth::render(int frames) {
  std::vector<Vec2> out(size_t(std::max(frames, 0)));
  if (!out.empty()) render_into(out.data(), frames);
  return out;
}

void SwingSynth::render_into(Vec2* out, int frames) {
  const float rate = float(std::max(mix_rate, 1));
  // Closes about 63% of the gap in GLIDE_SECS, whatever the mix rate.
  const float glide = 1.0f - std::exp(-1.0f / (GLIDE_SECS * rate));
  const float top = 0.2f * rate;
  for (int i = 0; i < frames; ++i) {
    _amp += (_t_amp - _amp) * glide;
    _cut += (_t_cut - _cut) * glide;
    _q += (_t_q - _q) * glide;
    _edge += (_t_edge - _edge) * glide;
    const float damping = 1.0f / std::max(_q, 0.01f);
    float cut = _cut;
    float factor = 1.0f;
    if (wobble) {
      _phase += (9.0 + 11.0 * _amp) / rate;
      // 100 turns of both partials are whole (2.03 x 100 = 203), so wrapping there is seamless.
      if (_phase >= 100.0) _phase -= 100.0;
      const float s1 = static_cast<float>(std::sin(TWO_PI * _phase));
      const float l = s1 + 0.35f * static_cast<float>(std::sin(TWO_PI * _phase * 2.03));
      cut *= 1.0f + 0.45f * l;
      factor = 0.55f + 0.45f * std::abs(s1);
    }
    // The clamp bounds the filter coefficient, which could otherwise grow until the feedback runs
    // away.
    const float f = 2.0f * std::sin(float(M_PI) * std::clamp(cut, 40.0f, top) / rate);
    const float high = _noise() - _low - damping * _band;
    _band += f * high;
    _low += f * _band;
    // A higher edge moves the mix from low-pass to band-pass; the square root offsets the gain
    // that resonance adds.
    const float s = std::clamp(lerpf(1.6f * _low, _band * std::sqrt(damping), _edge) * _amp * factor * (wobble ? 1.6f : 1.0f),
                               -1.0f, 1.0f);
    out[i] = Vec2(s, s);
  }
}

}  // namespace vt
