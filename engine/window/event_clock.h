#pragma once
// Places the display server's event times (milliseconds on its own 32-bit clock, which wraps) on
// this program's clock. The event pump reads events once a frame, so at a low frame rate the time
// it reads an event at says little of when the key went down; the server's stamp says it exactly.
// The offset between the two clocks is learnt as the least delay seen (an event is never read
// before it happened), so a display on another machine, whose clock starts elsewhere, works too.
#include <cstdint>

namespace vt {

class EventClock {
 public:
  // Longer than any frame: an event older than this is taken as a clock that jumped (a new server,
  // a suspend), and the offset is learnt again from it.
  static constexpr uint32_t MAX_AGE_MS = 5000;

  // The time on this program's clock (µs) of an event the server stamped server_ms, read now.
  uint64_t place(uint32_t server_ms, uint64_t now_usec) {
    const uint32_t lag = uint32_t(now_usec / 1000) - server_ms;  // offset plus delay, modulo 2^32
    if (!_known || int32_t(lag - _offset) < 0 || lag - _offset > MAX_AGE_MS) {
      // The first event, one read sooner than any before (a smaller delay), or a jump.
      _offset = lag;
      _known = true;
    }
    const uint64_t age_usec = uint64_t(lag - _offset) * 1000;
    return age_usec < now_usec ? now_usec - age_usec : 0;
  }

 private:
  uint32_t _offset = 0;
  bool _known = false;
};

}  // namespace vt
