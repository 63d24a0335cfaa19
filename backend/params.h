#pragma once
// Reading a procedure's named arguments ("p_..."): strict types, so a wrong type is refused rather
// than guessed at.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/json.h"

namespace vt {

class Params {
 public:
  // A whole number: a JSON integer, or a real with no fraction, within [lo, hi].
  static std::optional<int64_t> whole(const Json& args, const char* key, int64_t lo, int64_t hi);
  // A text of at most max bytes of valid UTF-8 without control characters.
  static std::optional<std::string> text(const Json& args, const char* key, size_t max);
  // A text made only of the characters in allowed (ASCII), 1..max long.
  static std::optional<std::string> token(const Json& args, const char* key, size_t max, const char* allowed);
  static bool only(const std::string& s, const char* allowed);
};

}  // namespace vt
