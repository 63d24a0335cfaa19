/*
 * Reads the monotonic, thread CPU and wall clocks; the monotonic and wall clocks can be switched
 * to fake values held in atomics. local_datetime goes through unix_time, so a fake Unix time shows
 * in its text as well.
 */
#include "engine/core/time.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace vt {

namespace {
const auto g_start = std::chrono::steady_clock::now();
std::atomic<bool> g_fake_mono_on{false};
std::atomic<uint64_t> g_fake_mono{0};
std::atomic<bool> g_fake_unix_on{false};
std::atomic<double> g_fake_unix{0.0};
}  // namespace

uint64_t Time::ticks_usec() {
  if (g_fake_mono_on.load(std::memory_order_relaxed)) return g_fake_mono.load();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - g_start).count());
}

uint64_t Time::thread_cpu_usec() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  // Whole microseconds, rounded down: 2 s and 5000999 ns give 2005000.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

double Time::unix_time() {
  if (g_fake_unix_on.load(std::memory_order_relaxed)) return g_fake_unix.load();
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

std::string Time::local_datetime() {
  std::time_t t = static_cast<std::time_t>(unix_time());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// An empty optional goes back to the real clock and leaves the stored value unused.
void Time::set_fake_usec(std::optional<uint64_t> usec) {
  if (usec) g_fake_mono = *usec;
  g_fake_mono_on = usec.has_value();
}

// Moves only the stored value, so ticks_usec shows it just while the fake clock is on.
void Time::advance_fake_usec(uint64_t d) { g_fake_mono += d; }

void Time::set_fake_unix(std::optional<double> unix_seconds) {
  if (unix_seconds) g_fake_unix = *unix_seconds;
  g_fake_unix_on = unix_seconds.has_value();
}

}  // namespace vt
