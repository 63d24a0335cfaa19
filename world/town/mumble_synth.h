#pragma once
// MumbleSynth: a talking person's voice. Each word becomes one to four vowel syllables, rendered as a
// buzzing sawtooth through two resonant formant filters, so a line sounds spoken without words.
// Each speaker owns one and renders its own queue; nothing is cached between speakers.
#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class MumbleSynth {
 public:
  static constexpr double SYLLABLE = 0.085;  // seconds, before the random stretch of 0.8..1.25
  static constexpr std::array<std::array<float, 2>, 5> VOWELS{{{420, 1000}, {560, 1150}, {350, 1500}, {460, 850}, {320, 750}}};
  static constexpr float PITCH_LOW = 82.0f, PITCH_HIGH = 112.0f;
  static constexpr int MAX_SYLLABLES = 4;

  struct Syllable {
    double duration = 0.0;
    float f1 = 450.0f, f2 = 1000.0f, pitch = 95.0f;
  };

  explicit MumbleSynth(uint32_t seed = 0x6d756d62u) : _rng(seed) {}

  double mix_rate = 22050.0;
  float voice = 1.0f;  // scales the formants and the pitch of syllables queued after it is set

  // The syllables a word of this many characters gets: ceil(length / 3), 1..4.
  static int syllables_for(size_t length);
  // Queues the syllables of one word; their total length in seconds.
  double say_word(const std::string& word);
  // The next frames, left equal to right, each within -1..1; silence when nothing is queued.
  std::vector<Vec2> render(int frames);
  bool sounding() const { return _remaining > 0.0 || !_queue.empty(); }
  size_t queued() const { return _queue.size(); }

 private:
  float _band(int i, float in, float fc);
  std::mt19937 _rng;
  std::deque<Syllable> _queue;
  double _remaining = 0.0, _length = 0.0;
  double _phase = 0.0, _time = 0.0;
  float _pitch = 95.0f;
  float _f1 = 450.0f, _f2 = 1000.0f, _t1 = 450.0f, _t2 = 1000.0f;
  std::array<float, 2> _low{0.0f, 0.0f}, _bandv{0.0f, 0.0f};
};

}  // namespace vt
