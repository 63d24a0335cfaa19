/*
 * Changes case, trims, cuts, parses and validates text. The two UTF-8 walkers step by char_at,
 * which gives a character's length or 0, and differ in what they do on 0: text_cut skips one byte
 * and goes on, while text_valid_utf8 gives up.
 */
#include "engine/core/text.h"

#include <cctype>
#include <charconv>

namespace vt {

namespace {

// Length of the UTF-8 character that starts with c, or 0 when c cannot start one.
size_t utf8_length(unsigned char c) { return c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0; }

// Length of the well-formed character at s[i], or 0.
size_t char_at(std::string_view s, size_t i) {
  size_t len = utf8_length(static_cast<unsigned char>(s[i]));
  // Checked before the loop so that a character cut off by the end of s is refused without reading
  // past it.
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return 0;
  return len;
}

}  // namespace

std::string text_upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 0x7f can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string text_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string text_trim(std::string_view s, std::string_view spaces) {
  size_t a = s.find_first_not_of(spaces);
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(spaces);
  return std::string(s.substr(a, b - a + 1));
}

std::string text_cut(std::string_view s, size_t n) {
  std::string out;
  size_t count = 0, i = 0;
  while (i < s.size() && count < n) {
    size_t len = char_at(s, i);
    if (len == 0) {
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
    ++count;
  }
  return out;
}

std::optional<int64_t> text_int(std::string_view s) {
  // from_chars accepts a minus but no plus, so "+42" is parsed as "42".
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // "12a" stops before the end and a number too big for int64 sets ec; both give none.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool text_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = char_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace vt
