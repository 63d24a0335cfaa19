/*
 * Entering the tree subscribes to its node_added signal; each geometry that arrives is fitted in a
 * deferred call, where fit derives a cut-off from its world size or hands one that already has a
 * distance to soften. Separately, process can feed frame times to a controller that lowers the
 * root target's render scale in steps and raises it again.
 */
#include "game/perf_cull.h"

#include <algorithm>

#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/geometry_instance_3d.h"
#include "game/perf_ab.h"

namespace vt {

namespace {
PerfCull* g_cull = nullptr;
}

PerfCull* PerfCull::install(SceneTree& tree) {
  if (g_cull && g_cull->tree() == &tree) return g_cull;
  return tree.root()->add_child(std::make_unique<PerfCull>());
}

PerfCull* PerfCull::get() { return g_cull; }

// A 1 m object gets 90 m; below about 0.67 m the 60 m floor applies, above about 2.44 m the 220 m
// cap.
float PerfCull::auto_end(float size) { return std::clamp(size * PER_M, MIN_END, MAX_END); }

void PerfCull::soften(GeometryInstance3D* g) {
  if (!g) return;
  float end = g->visibility_range_end();
  if (end <= 0.0f || end > FADE_UNDER) return;
  if (g->visibility_range_begin() > 0.0f || g->visibility_parent() || g->has_meta("hard_cut")) return;
  g->set_visibility_range(g->visibility_range_begin(), end, g->visibility_range_begin_margin(),
                          std::max(g->visibility_range_end_margin(), FADE_M), VisibilityFade::SELF);
}

void PerfCull::fit(GeometryInstance3D* g) {
  if (!g || !g->is_inside_tree() || g->has_meta("perf_keep")) return;
  if (g->visibility_range_end() > 0.0f) {
    soften(g);
    return;
  }
  if (g->extra_cull_margin() > BIG) return;
  AABB box = g->aabb();
  Vec3 scale = glm::abs(g->global_transform().basis.get_scale());
  float size = glm::length(glm::abs(box.size) * scale);
  // The size is the scaled box's diagonal; at zero or above 25 m the object keeps no distance
  // limit.
  if (size <= 0.0f || size > BIG) return;
  g->set_visibility_range(g->visibility_range_begin(), auto_end(size), g->visibility_range_begin_margin(), MARGIN,
                          VisibilityFade::SELF);
}

void PerfCull::enter_tree() {
  g_cull = this;
  tree()->node_added.connect(this, [this](Node* n) { _node_added(n); });
  set_process(true);
}

void PerfCull::exit_tree() {
  tree()->node_added.disconnect_owner(this);
  // A later instance may have taken over the pointer, so only its current holder clears it.
  if (g_cull == this) g_cull = nullptr;
}

void PerfCull::_node_added(Node* n) {
  auto* g = dynamic_cast<GeometryInstance3D*>(n);
  if (!g || PerfAB::off("cull")) return;
  ObjectRef<GeometryInstance3D> ref(g);
  // At the end of the frame, by identity: an object freed meanwhile is skipped.
  tree()->call_deferred([ref] {
    if (GeometryInstance3D* x = ref.get()) fit(x);
  });
}

void PerfCull::process(double dt) {
  if (dynamic_quality && tree() && tree()->has_display()) adjust_quality(dt);
}

void PerfCull::adjust_quality(double frame_seconds) {
  RenderingServer& rs = RenderingServer::get();
  RenderTargetRecord* root = rs.render_target_get(rs.root_target());
  if (!root) return;
  // The scale found on the first call becomes the ceiling for later raises.
  if (_base_scale < 0.0f) _base_scale = root->render_scale;
  float hz = refresh_rate ? refresh_rate() : 0.0f;
  if (hz <= 1.0f) hz = 90.0f;
  double target = 1.0 / double(hz);
  // At 90 Hz the target is 11.1 ms: frames over about 12.8 ms count as slow, under about 11.3 ms
  // as fast. Each kind resets the other's timer; frames between leave both unchanged.
  if (frame_seconds > target * 1.15) {
    _slow += float(frame_seconds);
    _fast = 0.0f;
  } else if (frame_seconds < target * 1.02) {
    _fast += float(frame_seconds);
    _slow = 0.0f;
  }
  if (_slow > SLOW_FOR && root->render_scale > MIN_SCALE) {
    root->render_scale = std::max(MIN_SCALE, root->render_scale - SCALE_STEP);
    _slow = 0.0f;
  } else if (_fast > FAST_FOR && root->render_scale < _base_scale) {
    root->render_scale = std::min(_base_scale, root->render_scale + SCALE_STEP);
    _fast = 0.0f;
  }
}

}  // namespace vt
