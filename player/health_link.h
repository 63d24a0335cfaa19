#pragma once
// HealthLink: lets the rig serve as the player health's HealthPlayer while keeping its public
// `respawn_at` field (a field and a method cannot share a name in one class).
#include "game/rules/health_player.h"

namespace vt {

class HealthLink : public HealthPlayer {
 public:
  Vec3 respawn_at() const final { return _respawn_point(); }

 protected:
  virtual Vec3 _respawn_point() const = 0;
};

}  // namespace vt
