#pragma once
// The calling thread's own CPU time: what a piece of work cost, whatever else the machine was doing
// meanwhile (wall time also counts the waits for a core on a busy machine).
#include <cstdint>
#include <ctime>

namespace vt {

inline uint64_t thread_cpu_usec() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

}  // namespace vt
