#pragma once
// What a node of group "potion_bodies" offers so a shattered brew can soak it: its effect set.
// The potion body node mixes this in next to its Node3D base.
#include "game/rules/potion_fx.h"

namespace vt {

class HasPotionFx {
 public:
  virtual ~HasPotionFx() = default;
  virtual PotionFx& potion_fx() = 0;
};

}  // namespace vt
