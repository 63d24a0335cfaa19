#pragma once
// What a player plays: a finished sample buffer or a generator fed while it plays.
#include <string>

namespace vt {

class AudioStream {
 public:
  enum class Kind { SAMPLE, GENERATOR };
  virtual ~AudioStream() = default;
  virtual Kind kind() const = 0;
  // Seconds of sound at pitch 1 (0 for a generator, which has no end).
  virtual double length_seconds() const = 0;
  std::string name;
  std::string path;
};

}  // namespace vt
