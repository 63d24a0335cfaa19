/*
 * Turns words into wordless babble: say_word queues syllables with random vowels, lengths and
 * pitches, and render plays them as a buzzing source through two resonant filters. The two meet
 * only in _queue, so words said in a row play back to back. Playback position, filter state and
 * phase live in members, so a syllable can span several render calls.
 */
#include "world/town/mumble_synth.h"

#include <algorithm>
#include <cmath>

namespace vt {

namespace {
constexpr double TAU_D = 6.283185307179586;
float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
}  // namespace

int MumbleSynth::syllables_for(size_t length) {
  // Rounds up to one syllable per three characters: 7 gives 9 / 3 = 3, and an empty word still
  // gets 1.
  return std::clamp(int((length + 2) / 3), 1, MAX_SYLLABLES);
}

double MumbleSynth::say_word(const std::string& word) {
  const int n = syllables_for(word.size());
  std::uniform_int_distribution<int> vowel(0, int(VOWELS.size()) - 1);
  std::uniform_real_distribution<double> stretch(0.8, 1.25);
  std::uniform_real_distribution<float> pitch(PITCH_LOW, PITCH_HIGH);
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    const auto& v = VOWELS[size_t(vowel(_rng))];
    Syllable s;
    s.duration = SYLLABLE * stretch(_rng);
    s.f1 = v[0] * voice;
    s.f2 = v[1] * voice;
    s.pitch = pitch(_rng) * voice;
    _queue.push_back(s);
    total += s.duration;
  }
  return total;
}

float MumbleSynth::_band(int i, float in, float fc) {
  // A state-variable resonant filter; its band output is the formant.
  const float f = 2.0f * std::sin(float(M_PI) * std::min(fc, float(mix_rate) * 0.25f) / float(mix_rate));
  const float high = in - _low[size_t(i)] - 0.28f * _bandv[size_t(i)];
  _bandv[size_t(i)] += f * high;
  _low[size_t(i)] += f * _bandv[size_t(i)];
  return _bandv[size_t(i)];
}

std::vector<Vec2> MumbleSynth::render(int frames) {
  std::vector<Vec2> out(size_t(std::max(frames, 0)), Vec2(0.0f));
  if (frames <= 0) return out;
  const float g = float(1.0 - std::exp(-1.0 / (0.025 * mix_rate)));  // a 25 ms glide
  const double step = 1.0 / mix_rate;
  std::uniform_real_distribution<float> noise(-0.06f, 0.06f);
  for (int k = 0; k < frames; ++k) {
    if (_remaining <= 0.0 && !_queue.empty()) {
      const Syllable s = _queue.front();
      _queue.pop_front();
      _remaining = _length = s.duration;
      _t1 = s.f1;
      _t2 = s.f2;
      _pitch = s.pitch;
    }
    // With nothing queued the sample stays zero, and the filters and phase hold their state.
    if (_remaining <= 0.0) continue;
    const float a = float(1.0 - _remaining / _length);
    // The envelope is zero at both ends of a syllable, which hides the jump to a new pitch.
    const float env = smoothstep(0.0f, 0.18f, a) * (1.0f - smoothstep(0.65f, 1.0f, a));
    _f1 += g * (_t1 - _f1);
    _f2 += g * (_t2 - _f2);
    _time += step;
    const double vibrato = 1.0 + 0.035 * std::sin(TAU_D * 6.0 * _time);
    _phase += double(_pitch) * vibrato * step;
    // Keeps the phase in [0, 1), so the sawtooth below spans -1 to 1.
    _phase -= std::floor(_phase);
    const float src = float(2.0 * _phase - 1.0) + noise(_rng);
    const float b1 = _band(0, src, _f1);
    const float b2 = _band(1, src, _f2);
    const float v = std::clamp((b1 + 0.55f * b2) * env * 0.55f, -1.0f, 1.0f);
    out[size_t(k)] = Vec2(v, v);
    _remaining -= step;
  }
  return out;
}

}  // namespace vt
