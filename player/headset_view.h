#pragma once
// HeadsetView: how a VR rig hands its view to the headset. The program's renderer installs
// `start`, which draws the given viewport to the headset and switches the window's vertical sync
// off (the headset paces the frames). Unset, a VR rig draws as a flat one would.
#include <functional>

namespace vt {

class Viewport;

struct HeadsetView {
  static inline std::function<void(Viewport*)> start;
};

}  // namespace vt
