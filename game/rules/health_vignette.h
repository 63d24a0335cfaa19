#pragma once
// What player health asks of the hurt vignette: a flash on a hit, the hurt edge and the death
// fade, and the ghost look where the vignette offers it.
namespace vt {

class HealthVignette {
 public:
  virtual ~HealthVignette() = default;
  virtual void flash() = 0;
  virtual void set_state(double hp_fraction, double fade) = 0;
  virtual bool has_ghost() const { return false; }
  virtual void set_ghost(bool) {}
};

}  // namespace vt
