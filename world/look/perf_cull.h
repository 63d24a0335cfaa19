#pragma once
// PerfCull: gives every small drawable added to the scene tree a distance beyond which it is not
// drawn, fading out over a margin, so hundreds of props cost nothing from afar; objects that set
// their own distance get a fade. Each object's `distance_cull` says what it allows (a hard cut
// keeps its distance unfaded, a kept one is left alone). Also holds a dynamic-resolution
// controller, present and off.
// A process-wide node under the root; it observes the tree from when it enters it.
#include <optional>

#include "engine/core/node.h"

namespace vt {

class GeometryInstance3D;
class SceneTree;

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
  static constexpr double SLOW_FOR = 2.0;
  static constexpr double FAST_FOR = 6.0;

  // Creates the service under the tree's root (named "PerfCull") unless one exists; returns it.
  static PerfCull* install(SceneTree& tree);
  // The installed service, or null.
  static PerfCull* get();
  PerfCull();
  ~PerfCull() override;
  std::string class_name() const override { return "PerfCull"; }

  static float auto_end(float size);
  // Gives an object that already has its own visibility distance a fade.
  static void soften(GeometryInstance3D* g);
  // Fits one object now (what the end-of-frame pass does for each added drawable).
  static void fit(GeometryInstance3D* g);

  bool dynamic_quality = false;
  // Frame time goal of the dynamic resolution (1 / the headset's rate, else 1 / 90).
  static double target_frame_time();

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  // One frame of the dynamic resolution (process() calls it when a display is there).
  void adjust_quality(double frame_time);
  float slow_seconds() const { return float(_slow); }

 private:
  ConnectionId _listener = 0;
  double _slow = 0.0, _fast = 0.0;
  std::optional<float> _base_scale;
};

}  // namespace vt
