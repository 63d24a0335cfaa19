/*
 * Decides which room messages are reserved for moderators, looking at the type first and then at
 * the fields that make an otherwise ordinary message special.
 */
#include "net/protocol.h"

#include <cmath>

namespace vt::protocol {

bool mod_only(const Json& d) {
  if (!d.is_object()) return false;
  const Json& tv = jget(d, TYPE);
  if (!tv.is_string()) return false;
  const std::string& t = tv.get_ref<const std::string&>();
  if (t == type::VANISH) return jget(d, "on") == Json(true);
  if (t == type::GIANT || t == type::GIANT_STATE) return true;
  if (t == type::EFFECT) {
    if (jget(d, "g") == Json(true)) return true;
    if (!d.contains("s")) return false;
    const Json& s = d["s"];
    if (!s.is_number()) return true;
    double v = s.get<double>();
    // The tolerance absorbs rounding: 2.0005 passes as the potion scale 2.0, while 3.0 matches
    // none and is a moderator's.
    if (std::fabs(v - 1.0) <= 0.001) return false;
    for (double p : POTION_SCALES)
      if (std::fabs(v - p) <= 0.001) return false;
    return true;  // NaN lands here too
  }
  if (t == type::PLATFORM) return d.contains("p");
  if (t == type::DRONE) return d.contains("x") && !d["x"].is_null();
  if (t == type::HIT) {
    const Json& v = jget(d, "v");
    if (!v.is_array() || v.size() != 3) return false;
    double sq = 0.0;
    for (const auto& x : v) {
      if (!x.is_number()) return false;
      sq += x.get<double>() * x.get<double>();
    }
    // Compares squares, so the limit is 18.5 * 18.5 = 342.25: a knock of [10, 10, 10] gives 300
    // and is open to all, [11, 11, 11] gives 363 and is not.
    return !(sq <= HIT_MAX * HIT_MAX);  // a non-finite knock counts as too strong
  }
  return false;
}

}  // namespace vt::protocol
