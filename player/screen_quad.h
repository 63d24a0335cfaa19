#pragma once
// ScreenQuad: a flat square held in front of a camera as a full-view cover (the swimming flash, the
// join drop's black). Unshaded, transparent, drawn over everything and casting no shadow.
#include <memory>

#include "engine/math/color.h"

namespace vt {

class MeshInstance3D;
class StandardMaterial3D;

struct ScreenQuad {
  // A square of side `size` facing the camera at `ahead` metres in front of it (its -z).
  static std::unique_ptr<MeshInstance3D> make(const char* name, float size, float ahead, int priority,
                                              const Color& color, std::shared_ptr<StandardMaterial3D>& material);
};

}  // namespace vt
