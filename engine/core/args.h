#pragma once
// Command-line arguments, split into the engine's own options and the game's (user) options.
// Engine options: --headless, --resolution=WxH (or --resolution WxH), --verbose / -v, --script=PATH.
// Everything else is a user argument, kept in order. A "--" separator is accepted and ignored.
#include <optional>
#include <string>
#include <vector>

namespace vt {

class Args {
 public:
  static void init(int argc, const char* const* argv);
  static void set(std::vector<std::string> all);  // tests
  static const std::vector<std::string>& engine();
  static const std::vector<std::string>& user();
  // Whether flag (e.g. "--server") is among the user arguments (or engine ones too).
  static bool has_user(const std::string& flag);
  static bool has_any(const std::string& flag);
  // The value of "--name=value" among the user arguments; also "--name value" when spaced is true.
  static std::optional<std::string> value(const std::string& name, bool spaced = false);
  static bool headless_flag();
  static bool verbose();
  static std::optional<std::pair<int, int>> resolution();
};

}  // namespace vt
