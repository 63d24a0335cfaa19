/*
 * Reads one argument at a time and answers nullopt for a wrong type, range or character, so
 * callers need a single test.
 */
#include "backend/params.h"

#include <cstring>

#include "engine/core/text.h"

namespace vt {

std::optional<int64_t> Params::whole(const Json& args, const char* key, int64_t lo, int64_t hi) {
  auto n = json_whole(jget(args, key), JsonReals::whole);
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return n;
}

std::optional<std::string> Params::text(const Json& args, const char* key, size_t max) {
  const Json& v = jget(args, key);
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  if (s.size() > max || !text_valid_utf8(s)) return std::nullopt;
  // Unsigned, because UTF-8 bytes from 0x80 up could otherwise be negative and count as control
  // characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return s;
}

bool Params::only(const std::string& s, const char* allowed) {
  // strchr also finds the terminating NUL, so NUL is refused separately.
  for (char c : s)
    if (c == '\0' || !std::strchr(allowed, c)) return false;
  return true;
}

std::optional<std::string> Params::token(const Json& args, const char* key, size_t max, const char* allowed) {
  auto s = text(args, key, max);
  if (!s || s->empty() || !only(*s, allowed)) return std::nullopt;
  return s;
}

}  // namespace vt
