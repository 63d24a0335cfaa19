#pragma once
// A stream computed while it plays: code pushes stereo frames into a ring of buffer_length
// seconds, asking first how much room there is. The server drains it at mix_rate.
#include <mutex>
#include <vector>

#include "engine/audio/audio_stream.h"
#include "engine/math/vec.h"

namespace vt {

class AudioGenerator : public AudioStream {
 public:
  explicit AudioGenerator(int mix_rate = 22050, double buffer_length = 0.1);
  Kind kind() const override { return Kind::GENERATOR; }
  double length_seconds() const override { return 0.0; }

  int mix_rate() const { return _rate; }
  double buffer_length() const { return _buffer_length; }
  int capacity() const { return int(_ring.size()); }

  // Room for this many frames now.
  int frames_available() const;
  // Frames that do not fit are dropped; returns how many were taken.
  bool push_frame(const Vec2& frame);
  int push_buffer(const std::vector<Vec2>& frames);

  // Consumer side (the server): takes up to max frames.
  int pop(Vec2* out, int max);

 private:
  int _rate;
  double _buffer_length;
  mutable std::mutex _m;
  std::vector<Vec2> _ring;
  size_t _read = 0, _count = 0;
};

}  // namespace vt
