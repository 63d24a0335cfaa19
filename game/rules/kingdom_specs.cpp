/*
 * Finds the closest dock by turning the docks of each usable island spec into world positions and
 * keeping the nearest; height plays no part in the distance.
 */
#include "game/rules/kingdom_specs.h"

#include <cmath>

namespace vt {

Vec3 KingdomSpecs::nearest_dock(const Vec3& at, const Vec3& home) {
  Vec3 best = home;
  auto hdist = [&](const Vec3& p) { return std::hypot(static_cast<double>(p.x - at.x), static_cast<double>(p.z - at.z)); };
  double best_d = hdist(best);
  for (const auto& spec : specs()) {
    auto centre = jto_vec3(jget(spec, "pos"));
    const Json& docks = jget(spec, "docks");
    if (!centre || !docks.is_array()) continue;
    // This angle turns local +z toward the origin. An island at x = 100, z = 0 gives -90 degrees,
    // so a dock at local (0, 10) lands at x = 90, on the hub's side.
    double th = std::atan2(-static_cast<double>(centre->x), -static_cast<double>(centre->z));
    for (const auto& dock : docks) {
      if (!dock.is_array() || dock.size() < 2 || !dock[0].is_number() || !dock[1].is_number()) continue;
      double x = dock[0].get<double>(), z = dock[1].get<double>();
      double xr = x * std::cos(th) + z * std::sin(th);
      double zr = z * std::cos(th) - x * std::sin(th);
      Vec3 p(centre->x + static_cast<float>(xr), centre->y + 2.5f, centre->z + static_cast<float>(zr));
      double d = hdist(p);
      if (d < best_d) {
        best = p;
        best_d = d;
      }
    }
  }
  return best;
}

}  // namespace vt
