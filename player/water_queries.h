#pragma once
// WaterQueries: what swimming needs to know of the water around the player, handed in by the
// owner of the sea, the hub's lake and the raft. Unset callables mean a flat sea at height 0, no
// whirlpool, no lake and no raft.
#include <functional>

#include "engine/math/aabb.h"
#include "engine/math/vec.h"

namespace vt {

struct WaterQueries {
  // Share of the whirlpool's radius that counts as its core (the core is where the pull exceeds
  // 1 - VORTEX_CORE).
  static constexpr float VORTEX_CORE = 0.18f;

  // Sea surface height at p (lowered in the whirlpool and over a trench); 0 when unset.
  std::function<float(const Vec3&)> sea_height;
  // Whirlpool strength at p, 0 outside to 1 at its centre.
  std::function<float(const Vec3&)> vortex_k;
  // The whirlpool's pull and swirl at p (m/s^2 before swimming's own gain).
  std::function<Vec3(const Vec3&)> vortex_flow;
  // The lake's box (no volume when there is no lake) and its surface height under p.
  std::function<AABB()> lake_box;
  std::function<float(const Vec3&)> lake_y;
  // True while the local player rides the raft.
  std::function<bool()> aboard;
};

}  // namespace vt
