/*
 * Turns health events into shader parameters on a single overlay quad. The setters store state and
 * call _apply, which alone writes the parameters and, after construction, the quad's visibility.
 * flash starts a countdown and switches processing on; process runs it down, re-aims the pulse at
 * the current view and switches itself off at zero.
 */
#include "ui/loading/hurt_vignette.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/view_overlay.h"

namespace vt {

HurtVignette::HurtVignette() : Node3D("HurtVignette") {
  // Over the world and the interface: the death fade hides the carried menu too.
  set_over_world(true);
  ViewOverlay made = make_view_overlay("hurt_vignette", "Overlay", SHADER_PATH, PRIORITY);
  _mat = made.material;
  if (!_mat) log_error(strf("HurtVignette: %s is missing; hits will not tint the view", SHADER_PATH));
  auto quad = std::move(made.quad);
  quad->set_visible(false);
  _overlay = add_child(std::move(quad));
}

float HurtVignette::strength_for(double fraction) {
  // The negated test also catches NaN, which fails every comparison. Below full health the
  // exponent 0.8 lifts small losses: a fraction of 0.9 gives about 0.16, and 0.5 about 0.57.
  if (!(fraction < 1.0)) return 0.0f;  // full health (and a NaN) shows no edge
  return float(std::clamp(std::pow(std::max(1.0 - fraction, 0.0), 0.8), 0.0, 1.0));
}

void HurtVignette::set_state(double hp_fraction, double fade) {
  strength = strength_for(hp_fraction);
  black = float(std::isfinite(fade) ? std::clamp(fade, 0.0, 1.0) : 0.0);
  _apply();
}

void HurtVignette::set_ghost(bool on) {
  if (ghost == on) return;
  ghost = on;
  _apply();
}

void HurtVignette::flash() {
  hit_from.reset();
  flash_t = PULSE;
  set_process(true);
  _apply();
}

void HurtVignette::flash_from(const Vec3& from) {
  flash();
  // Stored only after flash, which clears the previous origin. A point that is not finite leaves a
  // pulse without direction.
  if (is_finite(from)) hit_from = from;
  _apply();
}

Vec2 HurtVignette::side_of(const Vec3& from) const {
  if (!is_inside_tree()) return Vec2(0.0f);
  const Vec3 local = global_transform().affine_inverse().xform(from);
  const Vec2 d(local.x, -local.z);
  const float len = glm::length(d);
  return len > 1e-3f ? d / len : Vec2(0.0f);
}

void HurtVignette::process(double dt) {
  flash_t = std::max(flash_t - dt, 0.0);
  _apply();
  if (flash_t <= 0.0) set_process(false);
}

void HurtVignette::_apply() {
  float f = float(flash_t / PULSE);
  if (_mat) {
    _mat->set_param("strength", strength);
    // Squaring makes the pulse drop quickly at first: with half its time left it shows a quarter
    // of its strength.
    _mat->set_param("flash", f * f);
    _mat->set_param("black", black);
    _mat->set_param("ghost", ghost ? 1.0f : 0.0f);
    _mat->set_param("from_dir", f > 0.0f && hit_from ? side_of(*hit_from) : Vec2(0.0f));
  }
  // Without its shader the quad would draw as a plain square: it stays hidden then.
  _overlay->set_visible(_mat && (strength > 0.0f || f > 0.0f || black > 0.0f || ghost));
  if (f <= 0.0f) hit_from.reset();
}

}  // namespace vt
