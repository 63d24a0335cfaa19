#pragma once
// Graphics: turns the player's graphics settings into the state of the running scene (outlines,
// anti-aliasing, shadows, glow, view distance, grass, art style, the far islands' detail). apply()
// runs once the hub is built and again whenever graphics_sig of Settings changes; blocks that are
// costly to re-apply run only when their value differs from what was last applied to that scene.
#include <functional>
#include <map>
#include <string>

#include "engine/core/json.h"
#include "engine/core/object.h"

namespace vt {

class Node;

class Graphics {
 public:
  static constexpr float SHADOW_FAR = 70.0f;
  static constexpr float SOFTWARE_WINDOW_SCALE = 0.75f;
  static const std::map<std::string, float> VIEW_MULT;

  // Re-applies the far islands' proxy distances for the view mode; the island code sets it.
  static std::function<void()> lod_refresh;

  // What the view's passes may cost at a preset (the root target's record takes them). The
  // software renderer's preset draws the shadow map at half the side with two splits, the glow at a
  // quarter of the picture's size (its spread kept), no multisampling, and a window's (and the
  // headset's) scene at three quarters of its size, stretched; a picture drawn off-screen keeps
  // its full size, as nobody waits for its frames. A window's (and the headset's) view is also
  // shaded the cheap way: no highlights, and the ground's textures taken once each.
  struct Costs {
    int msaa = 0;
    int shadow_size = 2048;
    int shadow_splits = 4;
    float glow_scale = 0.5f;
    float window_scale = 1.0f;
    bool window_cheap = false;
    bool operator==(const Costs&) const = default;
  };
  static Costs costs(const std::string& preset, bool software);

  static void apply(Node* root);
  // The pixel height outlines are sized for (exposed for tests).
  static double eye_height(Node* root);
  // Forgets the blocks last applied and the headset hook (tests).
  static void reset();

 private:
  static bool _changed(const std::string& block, const Json& value);
  static Json _last;
  static ObjectId _root;
  static bool _hooked;
};

}  // namespace vt
