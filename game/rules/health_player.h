#pragma once
// What player health asks of the local rig: knock-back, the safe teleport for respawns, its
// respawn point, and haptics while in VR. The rig node mixes this in next to its Node3D base.
#include "engine/math/vec.h"

namespace vt {

class HealthPlayer {
 public:
  virtual ~HealthPlayer() = default;
  // False when the rig cannot be knocked (then no knock-back is applied).
  virtual bool can_knock() const { return true; }
  virtual void knock(const Vec3& velocity) = 0;
  // Moves the player to the point once ground exists under it.
  virtual void teleport_safe(const Vec3& at) = 0;
  virtual Vec3 respawn_at() const = 0;
  virtual bool in_vr() const = 0;
  // One pulse of the "haptic" action on both controllers.
  virtual void haptic_pulse(double amplitude, double seconds) = 0;
};

}  // namespace vt
