#pragma once
// Draw priorities of floating texts and their backings, so they stay visible over the transparent
// sea: transparent things draw lower priority first, a higher one shows on top.
#include <memory>

#include "engine/render/material.h"
#include "engine/scene3d/label_3d.h"

namespace vt {

class TextOrder {
 public:
  static constexpr int SEA = 0;
  static constexpr int WATER_TOP = 1;
  static constexpr int ABOVE_WATER = 2;  // backings; layers on a backing add 1 to 4
  static constexpr int TEXT = 4;

  // The label at priority p, its outline one below. Returns the label; null stays null.
  static Label3D* label(Label3D* l, int p = TEXT);
  // The material at priority p. Returns the material.
  static std::shared_ptr<Material> backing(std::shared_ptr<Material> m, int p = ABOVE_WATER);
};

}  // namespace vt
