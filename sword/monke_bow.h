#pragma once
// MonkeBow: the player's bow. For now only the look of a skin; the bow itself comes later.
#include <string>

namespace vt {

class MonkeBow {
 public:
  // The gear model id of a skin: the plain "bow" is drawn as the starter bow.
  static std::string look(const std::string& skin) { return skin == "bow" ? "starter_bow" : skin; }
};

}  // namespace vt
