#pragma once
// Facts about the running process and its platform that game rules ask about.
#include <optional>
#include <string>

namespace vt {

class Os {
 public:
  // "Linux", "Windows" or "macOS".
  static std::string name();
  // Built without NDEBUG.
  static bool is_debug_build();
  // A debugger (or any tracer) is attached to this process.
  static bool debugger_attached();
  // This build never runs on a phone or a standalone headset's mobile OS.
  static bool is_mobile() { return false; }
  // An environment variable, or none when unset.
  static std::optional<std::string> env(const std::string& name);
};

}  // namespace vt
