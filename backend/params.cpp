#include "backend/params.h"

#include <cmath>
#include <cstring>

namespace vt {

std::optional<int64_t> Params::whole(const Json& args, const char* key, int64_t lo, int64_t hi) {
  const Json& v = jget(args, key);
  int64_t n = 0;
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    n = v.get<int64_t>();
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    n = static_cast<int64_t>(d);
  } else {
    return std::nullopt;
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

bool Params::valid_utf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> Params::text(const Json& args, const char* key, size_t max) {
  const Json& v = jget(args, key);
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  if (s.size() > max || !valid_utf8(s)) return std::nullopt;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return s;
}

bool Params::only(const std::string& s, const char* allowed) {
  for (char c : s)
    if (c == '\0' || !std::strchr(allowed, c)) return false;
  return true;
}

std::optional<std::string> Params::token(const Json& args, const char* key, size_t max, const char* allowed) {
  auto s = text(args, key, max);
  if (!s || s->empty() || !only(*s, allowed)) return std::nullopt;
  return s;
}

std::string Params::cut(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    i += len;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace vt
