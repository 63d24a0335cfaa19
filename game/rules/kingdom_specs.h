#pragma once
// The kingdom island specs, owned by the kingdom islands: each an object with "id", "title",
// "pos" ([x, y, z]), "docks" ([[x, z, turn, length], ...]) and "quests". Their owner installs the
// source when it starts; until then there are no islands.
#include <functional>

#include "engine/core/json.h"
#include "engine/math/vec.h"

namespace vt {

struct KingdomSpecs {
  static inline std::function<Json()> source;
  // A fresh array on each call; an unset source or a value that is not an array gives [].
  static Json specs() {
    if (!source) return Json::array();
    Json s = source();
    return s.is_array() ? s : Json::array();
  }
  // The dock horizontally nearest to `at`, or `home` when no dock is nearer (a tie keeps the
  // earlier, and home wins it). A dock stands where the island builder puts it: the island's
  // local +z axis turned to face the hub at the origin, 2.5 m above the island's height.
  static Vec3 nearest_dock(const Vec3& at, const Vec3& home);
};

}  // namespace vt
