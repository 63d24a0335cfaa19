#include "startup/steps.h"

#include "main_scene.h"
#include "world/sea/seagulls.h"

namespace vt {

void install_sea_dress_steps() {
  // The gull flocks circle high over the sea round the hub; they carry no state.
  MainInstall::fill_default("seagulls", [](MainScene& m) -> Node* { return m.create_child<Seagulls>(); });
}

}  // namespace vt
