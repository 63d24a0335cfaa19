/*
 * Wraps the JSON library so that reading a value of the wrong shape yields a default instead of an
 * exception. The keyed getters go through jget, which answers a missing key with a shared null,
 * and then through a type check. Integer reads meet in json_whole, which holds the range rules.
 */
#include "engine/core/json.h"

#include <algorithm>
#include <cmath>

#include "engine/math/rng.h"

namespace vt {

// One lasting null lets jget return a reference even when nothing was found.
static const Json& null_json() {
  static const Json n;
  return n;
}

std::optional<Json> json_try_parse(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

Json json_parse(std::string_view text) {
  auto j = json_try_parse(text);
  return j ? *j : Json();
}

// Invalid UTF-8 in a string is replaced; the library's default handler would throw.
std::string json_text(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string json_pretty(const Json& j) {
  return j.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The result refers into obj or to the shared null, so it must not be used after obj is gone or
// changed.
const Json& jget(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return null_json();
  auto it = obj.find(key);
  return it == obj.end() ? null_json() : *it;
}

bool jis_number(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

double jas_num(const Json& v, double def) { return jis_number(v) ? v.get<double>() : def; }

int64_t jas_int(const Json& v, int64_t def) { return json_whole(v, JsonReals::truncate).value_or(def); }

std::optional<int64_t> json_whole(const Json& v, JsonReals reals) {
  // Unsigned must be tested first, because is_number_integer is true for unsigned values as well.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (!v.is_number_float()) return std::nullopt;
  double d = v.get<double>();
  // Converting NaN or an infinity to an integer is undefined, so they leave before any cast.
  if (!std::isfinite(d)) return std::nullopt;
  switch (reals) {
    case JsonReals::whole:
      // 3.0 gives 3 and 3.5 gives none; beyond 2^53 neighbouring integers share one double.
      if (d != std::floor(d) || std::fabs(d) > 9007199254740992.0) return std::nullopt;
      return static_cast<int64_t>(d);
    case JsonReals::truncate:
      // 2^63 is the first double above INT64_MAX.
      if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
      return static_cast<int64_t>(d);
    case JsonReals::clamp:
      // The bounds lie inside int64, so the cast is defined for any finite real: 1e30 gives
      // 9000000000000000000.
      return static_cast<int64_t>(std::clamp(std::trunc(d), -9.0e18, 9.0e18));
  }
  return std::nullopt;
}

bool json_truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.is_null() && !v.empty();
}

double jnum(const Json& obj, std::string_view key, double def) { return jas_num(jget(obj, key), def); }
int64_t jint(const Json& obj, std::string_view key, int64_t def) { return jas_int(jget(obj, key), def); }

bool jbool(const Json& obj, std::string_view key, bool def) {
  const Json& v = jget(obj, key);
  return v.is_boolean() ? v.get<bool>() : def;
}

std::string jstr(const Json& obj, std::string_view key, const std::string& def) {
  const Json& v = jget(obj, key);
  return v.is_string() ? v.get<std::string>() : def;
}

static Json whole_numbers_as_integers(const Json& v) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The limit is just under 2^53, so the cast is exact: [3.0, 2.5] becomes [3, 2.5].
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return Json(static_cast<int64_t>(d));
    return v;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& e : v) out.push_back(whole_numbers_as_integers(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = whole_numbers_as_integers(it.value());
    return out;
  }
  return v;
}

// Objects are written in their stored key order, so peers must build them in the same order to get
// the same text.
uint32_t json_hash(const Json& v) { return hash_text(json_text(whole_numbers_as_integers(v))); }

Json jvec(const Vec3& v) { return Json::array({v.x, v.y, v.z}); }

std::optional<Vec3> jto_vec3(const Json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  for (auto& e : v)
    if (!jis_number(e)) return std::nullopt;
  Vec3 out(v[0].get<float>(), v[1].get<float>(), v[2].get<float>());
  // A real too large for a float would become infinite on the way in.
  if (!is_finite(out)) return std::nullopt;
  return out;
}

}  // namespace vt
