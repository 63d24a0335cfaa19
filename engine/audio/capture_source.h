#pragma once
// Where microphone frames come from. The server uses the OpenAL capture device unless another
// source is set; with no microphone open() fails, which is a normal state, not an error.
#include <cstdint>

namespace vt {

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  virtual bool open(int rate) = 0;  // stereo 16-bit at rate
  virtual void close() = 0;
  virtual int available() = 0;  // frames ready to read
  virtual int read(int16_t* stereo, int frames) = 0;
};

}  // namespace vt
