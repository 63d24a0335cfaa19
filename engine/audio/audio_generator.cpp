/*
 * Keeps stereo frames in a fixed ring between the code that pushes and the consumer that pops. The
 * write position is derived as _read plus _count, modulo the size. One mutex covers both, so the
 * two sides may run on different threads.
 */
#include "engine/audio/audio_generator.h"

#include <algorithm>
#include <cmath>

namespace vt {

AudioGenerator::AudioGenerator(int mix_rate, double buffer_length)
    : _rate(std::clamp(mix_rate, 1000, 192000)), _buffer_length(std::clamp(buffer_length, 0.005, 10.0)) {
  // The size is never zero, which the modulo arithmetic relies on; 22050 Hz for 0.1 s gives 2205
  // slots.
  _ring.resize(size_t(std::max(1.0, std::ceil(_rate * _buffer_length))));
}

int AudioGenerator::frames_available() const {
  std::lock_guard<std::mutex> lock(_m);
  return int(_ring.size() - _count);
}

bool AudioGenerator::push_frame(const Vec2& frame) {
  std::lock_guard<std::mutex> lock(_m);
  if (_count >= _ring.size()) return false;
  _ring[(_read + _count) % _ring.size()] = frame;
  ++_count;
  return true;
}

int AudioGenerator::push_buffer(const std::vector<Vec2>& frames) {
  std::lock_guard<std::mutex> lock(_m);
  size_t n = std::min(frames.size(), _ring.size() - _count);
  for (size_t i = 0; i < n; ++i) _ring[(_read + _count + i) % _ring.size()] = frames[i];
  _count += n;
  return int(n);
}

// A null out still consumes the frames, which is how AudioServer drains the ring when it runs
// silent.
int AudioGenerator::pop(Vec2* out, int max) {
  std::lock_guard<std::mutex> lock(_m);
  size_t n = std::min(size_t(std::max(max, 0)), _count);
  for (size_t i = 0; i < n; ++i) {
    if (out) out[i] = _ring[(_read + i) % _ring.size()];
  }
  _read = (_read + n) % _ring.size();
  _count -= n;
  return int(n);
}

}  // namespace vt
