#pragma once
// Small text helpers shared by the game, the relay and the backend. Case changes are ASCII only,
// so a name's other letters pass through unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

std::string text_upper(std::string s);
std::string text_lower(std::string s);
// s without leading and trailing characters of `spaces`.
std::string text_trim(std::string_view s, std::string_view spaces = " \t\r\n");
// At most n code points of s. Bytes that are not valid UTF-8 are left out, so what is kept
// stays printable text.
std::string text_cut(std::string_view s, size_t n);
// The whole number that s spells in decimal, with an optional sign and nothing else around it;
// none when it spells something else or does not fit int64.
std::optional<int64_t> text_int(std::string_view s);
// Whether every character of s is a UTF-8 lead byte followed by its continuation bytes.
bool text_valid_utf8(std::string_view s);

}  // namespace vt
