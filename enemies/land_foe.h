#pragma once
// LandFoe: a land foe as its spawner and the land-foe sync handle it, beside the hit-target
// operations: revive, its facing about the vertical, its hit points, and the mirror switch (while
// mirrored it shows another peer's foe and runs only its looks and contact).
#include "enemies/hit_target.h"

namespace vt {

class LandFoe : public HitTarget {
 public:
  virtual void revive(const Vec3& at) = 0;
  virtual float yaw() const = 0;
  virtual void set_yaw(float yaw) = 0;
  virtual void set_hit_points(int hp) {}
  virtual void place(const Vec3& at) = 0;
  virtual bool net_mirrored() const { return false; }
  virtual void set_net_mirrored(bool on) {}
  // The fastest it moves of its own accord, m/s (a blow's knock-back comes on top).
  virtual float top_speed() const { return 10.0f; }
};

}  // namespace vt
