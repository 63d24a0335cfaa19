#pragma once
// The kingdom island specs, owned by the kingdom islands: each an object with "id", "title",
// "pos" ([x, y, z]), "docks" ([[x, z, turn, length], ...]) and "quests". Their owner installs the
// source when it starts; until then there are no islands.
#include <functional>

#include "engine/core/json.h"

namespace vt {

struct KingdomSpecs {
  static inline std::function<Json()> source;
  // A fresh array on each call; an unset source or a value that is not an array gives [].
  static Json specs() {
    if (!source) return Json::array();
    Json s = source();
    return s.is_array() ? s : Json::array();
  }
};

}  // namespace vt
