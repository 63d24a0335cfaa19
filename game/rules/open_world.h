#pragma once
// The open world's box: where a position is worth saving and where a death may wake at a dock.
// Places apart from it are built above it (the sky tutorial island) or far below the sea's floor.
#include <cmath>

#include "engine/math/vec.h"

namespace vt {

struct OpenWorld {
  static constexpr double TOP = 150.0;
  static constexpr double BOTTOM = -60.0;
  static constexpr double R = 4000.0;

  // All three coordinates finite, BOTTOM < y < TOP, and (x, z) within R of the world origin.
  static bool contains(const Vec3& at) {
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z)) return false;
    if (!(at.y > BOTTOM && at.y < TOP)) return false;
    return std::hypot(static_cast<double>(at.x), static_cast<double>(at.z)) < R;
  }
};

}  // namespace vt
