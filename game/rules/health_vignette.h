#pragma once
// What player health asks of the hurt vignette: a flash on a hit (toward the side the hit came
// from, when it knows), the hurt edge and the death fade, and the ghost look where the vignette
// offers it.
#include "engine/math/vec.h"

namespace vt {

class HealthVignette {
 public:
  virtual ~HealthVignette() = default;
  virtual void flash() = 0;
  // A hit from a world point: a vignette that can show where it came from does.
  virtual void flash_from(const Vec3& from) {
    (void)from;
    flash();
  }
  virtual void set_state(double hp_fraction, double fade) = 0;
  virtual bool has_ghost() const { return false; }
  virtual void set_ghost(bool) {}
};

}  // namespace vt
