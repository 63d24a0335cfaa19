#pragma once
// A sample buffer: PCM frames with a rate, an optional forward loop over a frame range.
// Formats: signed 16-bit or unsigned 8-bit, mono or stereo. Treat it as fixed once it plays.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_stream.h"

namespace vt {

class AudioSample : public AudioStream {
 public:
  enum class Format { PCM16, PCM8 };
  enum class LoopMode { NONE, FORWARD };

  Kind kind() const override { return Kind::SAMPLE; }
  double length_seconds() const override { return mix_rate > 0 ? double(frame_count()) / mix_rate : 0.0; }

  static std::shared_ptr<AudioSample> from_pcm16(std::vector<int16_t> samples, int rate, bool stereo = false);
  static std::shared_ptr<AudioSample> from_pcm8(std::vector<uint8_t> samples, int rate, bool stereo = false);
  // WAV, MP3 and the other formats libsndfile reads, converted to 16-bit. A bad or missing file logs
  // "Audio: ..." and gives null.
  static std::shared_ptr<AudioSample> load(const std::string& path);

  int channels() const { return stereo ? 2 : 1; }
  int bytes_per_sample() const { return format == Format::PCM16 ? 2 : 1; }
  size_t frame_count() const { return data.size() / size_t(bytes_per_sample() * channels()); }
  // One channel's sample as -1..1 (for tests and analysis).
  float sample_at(size_t frame, int channel = 0) const;

  // Forward loop from loop_begin to loop_end (frames; loop_end <= 0 means the end).
  void set_loop(LoopMode mode, int64_t begin = 0, int64_t end = 0) {
    loop_mode = mode;
    loop_begin = begin;
    loop_end = end;
  }
  // The loop range clamped to the data: [begin, end).
  int64_t effective_loop_begin() const;
  int64_t effective_loop_end() const;

  Format format = Format::PCM16;
  int mix_rate = 22050;
  bool stereo = false;
  LoopMode loop_mode = LoopMode::NONE;
  int64_t loop_begin = 0, loop_end = 0;
  std::vector<uint8_t> data;  // little-endian samples, interleaved when stereo
};

}  // namespace vt
