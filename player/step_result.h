#pragma once
// StepResult: what one locomotion step asks of the body.
#include <optional>

#include "engine/math/vec.h"

namespace vt {

struct StepResult {
  Vec3 move{0.0f};          // push the body by this much this step
  bool stop = false;        // a hand hit the world: the body must not fall or slide this step
  std::optional<Vec3> jump; // velocity to give the body on release
};

}  // namespace vt
