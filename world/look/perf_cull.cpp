/*
 * Listens for nodes added to the scene tree and gives small drawables a visibility range sized
 * from their world-space box. enter_tree connects the listener, which defers each drawable to fit;
 * fit either writes a new range or passes an object that already has one to soften. exit_tree
 * drops the connection. Separately, process can run adjust_quality, which moves the root target's
 * render scale up or down from measured frame times.
 */
#include "world/look/perf_cull.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/geometry_instance_3d.h"
#include "engine/xr/xr_server.h"
#include "game/core/perf_ab.h"

namespace vt {

namespace {
PerfCull* g_instance = nullptr;
}

PerfCull::PerfCull() : Node("PerfCull") {
  set_process(true);
  set_process_mode(ProcessMode::Always);
  if (!g_instance) g_instance = this;
}

PerfCull::~PerfCull() {
  if (g_instance == this) g_instance = nullptr;
}

PerfCull* PerfCull::get() { return g_instance; }

PerfCull* PerfCull::install(SceneTree& tree) {
  for (const auto& c : tree.root()->children())
    if (auto* p = dynamic_cast<PerfCull*>(c.get())) return p;
  return tree.root()->create_child<PerfCull>();
}

// A size of 1 gives 90, 0.5 gives 45 and is raised to 60, and 3 gives 270 and is cut to 220.
float PerfCull::auto_end(float size) { return std::clamp(size * PER_M, MIN_END, MAX_END); }

void PerfCull::soften(GeometryInstance3D* g) {
  if (!g) return;
  float end = g->visibility_range_end();
  if (end <= 0.0f || end > FADE_UNDER) return;
  if (g->visibility_range_begin() > 0.0f || g->visibility_parent() ||
      g->distance_cull == GeometryInstance3D::DistanceCull::NO_FADE)
    return;
  // The wider of the two end margins wins, so an object's own longer fade survives.
  g->set_visibility_range(g->visibility_range_begin(), end, g->visibility_range_begin_margin(),
                          std::max(g->visibility_range_end_margin(), FADE_M), VisibilityFade::SELF);
}

void PerfCull::fit(GeometryInstance3D* g) {
  if (!g || !g->is_inside_tree() || g->is_queued_for_deletion() ||
      g->distance_cull == GeometryInstance3D::DistanceCull::KEEP)
    return;
  if (g->visibility_range_end() > 0.0f) {
    soften(g);
    return;
  }
  if (g->extra_cull_margin() > BIG) return;
  // A custom box counts whenever it has a size, even a flat one (a decal's, a ground plate's).
  AABB box = g->custom_aabb().size != Vec3(0.0f) ? g->custom_aabb() : g->aabb();
  Vec3 sc = glm::abs(g->global_transform().basis.get_scale());
  float size = glm::length(glm::abs(box.size) * sc);
  // Written as a negated comparison so that a NaN size is rejected along with zero.
  if (!(size > 0.0f) || size > BIG) return;
  g->set_visibility_range(0.0f, auto_end(size), 0.0f, MARGIN, VisibilityFade::SELF);
}

void PerfCull::enter_tree() {
  if (_listener) return;
  _listener = tree()->node_added.connect(this, [this](Node* n) {
    auto* g = dynamic_cast<GeometryInstance3D*>(n);
    if (!g || PerfAB::off("cull")) return;
    ObjectRef<GeometryInstance3D> ref(g);
    // Deferred so that the code adding the node can still set its mesh and scale first; the
    // reference yields null if the node is freed in between.
    call_deferred([ref] {
      if (GeometryInstance3D* x = ref.get()) fit(x);
    });
  });
}

void PerfCull::exit_tree() {
  if (_listener && tree()) tree()->node_added.disconnect(_listener);
  _listener = 0;
}

double PerfCull::target_frame_time() {
  double hz = 90.0;
  if (XRServer* xr = XRServer::get(); xr && xr->is_initialized() && xr->refresh_rate() > 1.0f) hz = xr->refresh_rate();
  return 1.0 / hz;
}

void PerfCull::process(double dt) {
  if (dynamic_quality && tree()->has_display()) adjust_quality(dt);
}

void PerfCull::adjust_quality(double dt) {
  RenderingServer& rs = RenderingServer::get();
  RenderTargetRecord* rt = rs.render_target_get(rs.root_target());
  if (!rt) return;
  if (!_base_scale) _base_scale = rt->render_scale;
  double target = target_frame_time();
  // Times between the two limits leave both counters alone. At 90 Hz the goal is 11.1 ms, so above
  // about 12.8 counts as slow and below about 11.3 as fast.
  if (dt > 1.15 * target) {
    _slow += dt;
    _fast = 0.0;
  } else if (dt < 1.02 * target) {
    _fast += dt;
    _slow = 0.0;
  }
  if (_slow > SLOW_FOR && rt->render_scale > MIN_SCALE) {
    rt->render_scale = std::max(MIN_SCALE, rt->render_scale - SCALE_STEP);
    _slow = 0.0;
  } else if (_fast > FAST_FOR && rt->render_scale < *_base_scale) {
    rt->render_scale = std::min(*_base_scale, rt->render_scale + SCALE_STEP);
    _fast = 0.0;
  }
}

}  // namespace vt
