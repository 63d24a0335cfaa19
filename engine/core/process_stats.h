#pragma once
// What this process and thread cost: the calling thread's own CPU time (what a piece of work cost,
// whatever else the machine was doing meanwhile: wall time also counts the waits for a core on a
// busy machine) and the process's resident memory, and a way to give back what a build freed.
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <malloc.h>
#include <unistd.h>

namespace vt {

inline uint64_t thread_cpu_usec() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// The resident set in bytes (0 where the system does not say).
inline uint64_t resident_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0, resident = 0;
  const bool ok = std::fscanf(f, "%llu %llu", &pages, &resident) == 2;
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  return ok && page > 0 ? uint64_t(resident) * uint64_t(page) : 0;
}

// Hands the heap's free pages back to the system. A start-up's building frees much more than it
// keeps, scattered between what it keeps, where the heap never returns it by itself; call it once
// such a build is over (it takes a few milliseconds).
inline void release_free_heap() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace vt
