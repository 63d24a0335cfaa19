#pragma once
// PerfCull: gives every small drawable added to the world a visibility distance with a fade, so
// hundreds of props cost nothing from afar; objects with their own distance get a fade margin.
// Also holds a dynamic-resolution controller that nothing switches on.
#include <functional>

#include "engine/core/node.h"

namespace vt {

class GeometryInstance3D;

class PerfCull : public Node {
 public:
  static constexpr float BIG = 25.0f;
  static constexpr float MIN_END = 60.0f;
  static constexpr float PER_M = 90.0f;
  static constexpr float MAX_END = 220.0f;
  static constexpr float MARGIN = 10.0f;
  static constexpr float FADE_UNDER = 250.0f;
  static constexpr float FADE_M = 10.0f;
  static constexpr float MIN_SCALE = 0.8f;
  static constexpr float SCALE_STEP = 0.05f;
  static constexpr float SLOW_FOR = 2.0f;
  static constexpr float FAST_FOR = 6.0f;

  PerfCull() : Node("PerfCull") { set_process_mode(ProcessMode::Always); }
  std::string class_name() const override { return "PerfCull"; }
  // Adds the service under the tree's root (once); it observes every node added afterwards.
  static PerfCull* install(SceneTree& tree);
  static PerfCull* get();

  static float auto_end(float size);
  // Gives an object that has its own visibility distance a fade.
  static void soften(GeometryInstance3D* g);
  // The fitting rule for one object (what the deferred call runs).
  static void fit(GeometryInstance3D* g);

  bool dynamic_quality = false;
  // The headset's refresh rate when one runs (0 or less: none, 90 Hz is assumed).
  std::function<float()> refresh_rate;
  float slow_seconds() const { return _slow; }
  float fast_seconds() const { return _fast; }
  // One frame of the controller, with the frame's duration in seconds.
  void adjust_quality(double frame_seconds);

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  void _node_added(Node* n);
  float _slow = 0, _fast = 0;
  float _base_scale = -1.0f;
};

}  // namespace vt
