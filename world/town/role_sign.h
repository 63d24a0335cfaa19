#pragma once
// RoleSign: the yellow caption above a person, a station or a raft that names its role or place.
// A camera-facing label drawn only near by (it reads at VR distance up to SIGN_VIEW).
#include <string>
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class Label3D;
class Node;

struct RoleSign {
  static constexpr float SIGN_VIEW = 25.0f;
  static constexpr const char* NAME = "RoleSign";

  // A label named "RoleSign" under parent at the world point.
  static Label3D* add(Node* parent, const Vec3& world_pos, const std::string& text);
  // A node name's words: split at underscores and blanks and where the case or digits change.
  static std::vector<std::string> words(const std::string& name);
  // The words joined by single blanks, in capitals ("PotionMonke" gives "POTION MONKE").
  static std::string text_for(const std::string& name);
};

}  // namespace vt
