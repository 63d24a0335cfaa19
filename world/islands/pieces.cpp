/*
 * Answers size questions about a kit piece from its name, asking the custom kit first and falling
 * back to prefix rules and the hex kit.
 */
#include "world/islands/pieces.h"

#include <cmath>

#include "world/kit/custom_kit.h"
#include "world/kit/hex_kit.h"

namespace vt {

namespace {
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
}  // namespace

AABB IslandPieces::aabb(const std::string& piece) {
  return CustomKit::has(piece) ? CustomKit::aabb(piece) : HexKit::aabb(piece);
}

// Custom pieces are taken at their own size, so this test has to come before the prefixes.
double IslandPieces::scale_of(const std::string& piece) {
  if (CustomKit::has(piece)) return 1.0;
  if (starts(piece, "tree")) return TREE;
  if (starts(piece, "building_") || starts(piece, "wall_")) return HexKit::SCALE;
  if (starts(piece, "fence_")) return FENCE;
  if (starts(piece, "rock_")) return 4.0;
  if (starts(piece, "mountain")) return 8.0;
  if (starts(piece, "hill")) return 8.0;
  return HexKit::PROP_SCALE;
}

bool IslandPieces::is_prop(const std::string& piece) {
  if (CustomKit::has(piece)) return CustomKit::is_prop(piece);
  if (starts(piece, "tree")) return false;
  if (starts(piece, "building_") || starts(piece, "wall_")) return false;
  if (starts(piece, "fence_") || starts(piece, "rock_")) return true;
  if (starts(piece, "mountain")) return false;
  if (starts(piece, "hill")) return true;
  return true;
}

// Distance from the origin to the box's centre plus half its diagonal, so the circle holds at any
// yaw. The 0.3 margin is not scaled: a centred 2 by 2 box at scale 2.4 gives 1.41 * 2.4 + 0.3,
// about 3.7.
double IslandPieces::footprint_r(const std::string& piece, double mult) {
  AABB bb = aabb(piece);
  Vec3 c = bb.center();
  double cx = c.x, cz = c.z, sx = bb.size.x, sz = bb.size.z;
  return (std::sqrt(cx * cx + cz * cz) + 0.5 * std::sqrt(sx * sx + sz * sz)) * scale_of(piece) * mult + 0.3;
}

}  // namespace vt
