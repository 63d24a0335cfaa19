/*
 * Turns the motor's state into sound one block at a time. Calls outside render only set the
 * running flag, the speed or the cord timer; render moves them forward sample by sample. Phases,
 * decays and the smoothing level carry over between calls, so consecutive blocks join without a
 * click.
 */
#include "world/raft/engine_synth.h"

#include <algorithm>
#include <cmath>

namespace vt {

namespace {
constexpr double TAU_D = 6.283185307179586;
}

void EngineSynth::start() {
  running = true;
  rpm = std::max(rpm, 1.6f * IDLE_RPM);
}

void EngineSynth::stop() { running = false; }

void EngineSynth::pull() { _zip_t = ZIP_TIME; }

// Reverse counts like forward. Throttle -1 at strain 0.5 gives k = 0.85, so 900 + 1700 x 0.85 =
// 2345 rpm.
float EngineSynth::rpm_for(float throttle, float strain) {
  const float k = std::clamp(std::fabs(throttle) * (1.0f - 0.3f * std::clamp(strain, 0.0f, 1.0f)), 0.0f, 1.0f);
  return IDLE_RPM + (GO_RPM - IDLE_RPM) * k;
}

std::vector<Vec2> EngineSynth::render(int frames) {
  std::vector<Vec2> out;
  render(frames, out);
  return out;
}

void EngineSynth::render(int n, std::vector<Vec2>& out) {
  out.clear();
  if (n <= 0) return;
  const double dt = 1.0 / double(std::max(mix_rate, 1));
  // The share of the gap closed per sample, taken from the time constant so that the glide lasts
  // equally long at any mix rate.
  const float glide = float(1.0 - std::exp(-dt / double(GLIDE_TIME)));
  const float pop_decay = float(std::exp(-dt / 0.012));
  const float knock_decay = float(std::exp(-dt / 0.03));
  if (!running && rpm <= SILENT_RPM && _zip_t <= 0.0f && std::fabs(_low) < 1e-9f) {
    // Folds n steps of the glide towards zero into one power, as the loop would have done.
    rpm *= std::pow(1.0f - glide, float(n));
    _low = 0.0f;
    _silent = true;
    out.assign(size_t(n), Vec2(0.0f));
    return;
  }
  _silent = false;
  out.resize(size_t(n));
  const float st = std::clamp(strain, 0.0f, 1.0f);
  for (int i = 0; i < n; ++i) {
    const float want = running ? target_rpm : 0.0f;
    rpm += (want - rpm) * glide;
    const double hz = double(rpm) / 60.0;
    float s = 0.0f;
    if (rpm > SILENT_RPM) {
      // One firing a revolution: 900 rpm is 15 pops a second.
      _fire += float(hz * dt);
      if (_fire >= 1.0f) {
        _fire -= 1.0f;
        ++_firings;
        if (_rng.randf() < st * 0.18f) {
          _pop = 0.0f;
          ++_misfires;
        } else {
          _pop = _rng.randf_range(0.8f, 1.1f) * (1.0f + 0.6f * st);
        }
        _knock = st;
        if (st > 0.0f) ++_knocks;
      }
      _pop *= pop_decay;
      const float noise = _rng.randf_range(-1.0f, 1.0f);
      // Wrapping this at 1 would make the fractional multiples below (0.25, 0.5, 3.7) jump in
      // phase.
      _hum += 2.0 * hz * dt;
      const float body = float(0.35 * std::sin(TAU_D * _hum) + 0.25 * std::sin(TAU_D * _hum * 0.5));
      s = (_pop * (0.65f + 0.35f * noise) + 0.4f * body) * std::clamp(rpm / IDLE_RPM, 0.0f, 1.0f);
      s += 0.05f * noise * std::clamp(rpm / GO_RPM, 0.0f, 1.0f);
      _knock *= knock_decay;
      s += 0.35f * _knock * float(std::sin(TAU_D * _hum * 3.7));
      s += 0.3f * st * float(std::sin(TAU_D * _hum * 0.25));
    }
    if (_zip_t > 0.0f) {
      _zip_t -= float(dt);
      const float k = std::max(_zip_t, 0.0f) / ZIP_TIME;
      // The click rate swells from 40 to 160 a second and falls back as k runs from 1 to 0.
      _zip += (40.0f + 120.0f * std::sin(3.14159265f * k)) * float(dt);
      _zip -= std::floor(_zip);  // only its fraction is ever read
      if (_zip < 0.08f) s += _rng.randf_range(-1.0f, 1.0f) * 0.5f;
    }
    _low += (s - _low) * 0.35f;
    const float v = std::clamp(_low * volume, -1.0f, 1.0f);
    out[size_t(i)] = Vec2(v, v);
  }
}

}  // namespace vt
