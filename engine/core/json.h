#pragma once
// JSON values with their key order kept, and forgiving accessors.
// Parsing bad text gives null; the writer is compact; numbers read as reals, integers by truncation.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "engine/math/vec.h"

namespace vt {

using Json = nlohmann::ordered_json;

// Parse text; null (a discarded value) on any error, never throws.
Json json_parse(std::string_view text);
// Whether text parsed to a value (distinguishes "null" text from an error).
std::optional<Json> json_try_parse(std::string_view text);
std::string json_text(const Json& j);  // compact
std::string json_pretty(const Json& j);

// Accessors that never throw: a missing key or wrong type gives the default.
double jnum(const Json& obj, std::string_view key, double def = 0.0);
int64_t jint(const Json& obj, std::string_view key, int64_t def = 0);  // truncates reals
bool jbool(const Json& obj, std::string_view key, bool def = false);
std::string jstr(const Json& obj, std::string_view key, const std::string& def = "");
const Json& jget(const Json& obj, std::string_view key);  // null when absent
bool jis_number(const Json& v);
double jas_num(const Json& v, double def = 0.0);
int64_t jas_int(const Json& v, int64_t def = 0);  // json_whole with truncated reals, else def

// How json_whole takes a real.
enum class JsonReals {
  whole,     // only a whole real that a double holds exactly (|x| <= 2^53)
  truncate,  // any finite real inside the range of int64, cut toward zero
  clamp,     // any finite real, cut toward zero and held inside +-9e18
};
// The one reading of a whole number from a value: an integer that fits int64 (an unsigned one
// above INT64_MAX is refused, never wrapped), or a real as `reals` says. None for text, bools,
// null, NaN and infinities.
std::optional<int64_t> json_whole(const Json& v, JsonReals reals = JsonReals::whole);
// The one meaning of "truthy" for saved flags: true, a non-zero number, or a non-empty text,
// array or object.
bool json_truthy(const Json& v);

// A stable 32-bit hash of a value (a list of a cave id, a depth and an hour, say) that agrees on
// every peer: the text hash of its compact form, with whole reals counted as the integers they
// equal, so that 3 and 3.0 hash alike.
uint32_t json_hash(const Json& v);

// Vectors travel as arrays of numbers.
Json jvec(const Vec3& v);
// Three finite numbers that fit a float, else none.
std::optional<Vec3> jto_vec3(const Json& v);

}  // namespace vt
