#pragma once
// Clocks: monotonic microseconds since process start and Unix time.
// Both can be replaced in tests so that real-clock rules run on a fake clock.
#include <cstdint>
#include <optional>
#include <string>

namespace vt {

class Time {
 public:
  // Monotonic time since the process started.
  static uint64_t ticks_usec();
  static uint64_t ticks_msec() { return ticks_usec() / 1000; }
  static double ticks_sec() { return static_cast<double>(ticks_usec()) / 1e6; }
  // The calling thread's own processor time (what it ran, not what it waited or was preempted), in
  // microseconds; never faked.
  static uint64_t thread_cpu_usec();
  // Seconds since the Unix epoch, with a fraction.
  static double unix_time();
  static int64_t unix_time_ms() { return static_cast<int64_t>(unix_time() * 1000.0); }
  // "YYYY-MM-DD HH:MM:SS" in local time.
  static std::string local_datetime();

  // Test clocks. While set, the value is returned as given.
  static void set_fake_usec(std::optional<uint64_t> usec);
  static void advance_fake_usec(uint64_t d);
  static void set_fake_unix(std::optional<double> unix_seconds);
};

}  // namespace vt
