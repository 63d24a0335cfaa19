/*
 * Answers platform questions from compile-time macros, while the tracer check and environment
 * lookup ask the running system on each call.
 */
#include "engine/core/os.h"

#include <cstdlib>
#include <fstream>

namespace vt {

std::string Os::name() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "macOS";
#else
  return "Linux";
#endif
}

bool Os::is_debug_build() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

bool Os::debugger_attached() {
#if defined(__linux__)
  // The kernel names the tracing process; 0 means none.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // "TracerPid:" is 10 characters, so atol starts just past it and skips the tab: a value of 123
    // gives true.
    if (line.rfind("TracerPid:", 0) == 0) return std::atol(line.c_str() + 10) != 0;
  }
#endif
  return false;
}

std::optional<std::string> Os::env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace vt
