#pragma once
// The sizing rules of kit pieces on the kingdom islands: the box a piece's footprint comes from,
// the scale it is placed at before any per-placement multiplier, and whether it counts as a small
// prop. Shared by the pads, the footprint radius, the placement and the settlement generator.
// They read the kits' boxes, so the kits must be warm (main thread) before workers ask.
#include <string>

#include "engine/math/aabb.h"

namespace vt {

class IslandPieces {
 public:
  static constexpr double TREE = 10.0;
  static constexpr double FENCE = 2.4;

  static AABB aabb(const std::string& piece);
  static double scale_of(const std::string& piece);
  static bool is_prop(const std::string& piece);
  // The radius about the piece's origin that covers its footprint at mult.
  static double footprint_r(const std::string& piece, double mult);
};

}  // namespace vt
