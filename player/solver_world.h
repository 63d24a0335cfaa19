#pragma once
// SolverWorld: the collision questions the arm-swing locomotion asks. sphere_cast and ray_cast are
// required; depenetrate and phasing are optional, and a world that lacks them says so through
// has_depenetrate / has_phasing (the locomotion then skips those steps).
#include "engine/math/vec.h"
#include "player/world_hit.h"

namespace vt {

class SolverWorld {
 public:
  virtual ~SolverWorld() = default;
  // Sweeps a sphere from origin along direction for distance; "distance" of the hit is how far the
  // centre travelled before contact.
  virtual WorldHit sphere_cast(const Vec3& origin, float radius, const Vec3& direction, float distance) = 0;
  virtual WorldHit ray_cast(const Vec3& origin, const Vec3& direction, float distance) = 0;

  virtual bool has_depenetrate() const { return false; }
  // A nearby position where a sphere of that radius is out of the world.
  virtual Vec3 depenetrate(const Vec3& pos, float radius) { return pos; }
  virtual bool has_phasing() const { return false; }
  // Whether a hand that moved from `from` to `to` is inside geometry and must become (or stay) a ghost.
  virtual bool phasing(bool was_ghost, const Vec3& from, const Vec3& to, float radius) { return false; }
};

}  // namespace vt
