#include "ui/loading/hurt_vignette.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

HurtVignette::HurtVignette() : Node3D("HurtVignette") {
  // Over the world and the interface: the death fade hides the carried menu too.
  set_over_world(true);
  MeshData data;
  data.name = "hurt_vignette";
  data.add_surface(PrimitiveMeshes::quad(Vec2(1.0f)));
  auto quad = std::make_unique<MeshInstance3D>("Overlay");
  quad->set_mesh(Mesh::create(std::move(data)));
  // The shader stretches the quad over the whole view, so its size and distance do not matter.
  if (auto shader = Shader::load(SHADER_PATH)) {
    _mat = ShaderMaterial::create(shader);
    _mat->name = "hurt_vignette";
    _mat->transparency = Transparency::ALPHA;
    _mat->no_depth_test = true;
    _mat->depth_write_disabled = true;
    _mat->cull_mode = CullMode::DISABLED;
    _mat->fog_disabled = true;
    _mat->render_priority = PRIORITY;
    quad->set_material_override(_mat);
  } else {
    log_error(strf("HurtVignette: %s is missing; hits will not tint the view", SHADER_PATH));
  }
  quad->set_cast_shadow(ShadowCasting::OFF);
  quad->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  quad->set_extra_cull_margin(16384.0f);
  quad->set_position(Vec3(0.0f, 0.0f, -0.2f));
  quad->set_visible(false);
  _overlay = add_child(std::move(quad));
}

float HurtVignette::strength_for(double fraction) {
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
  flash_t = PULSE;
  set_process(true);
  _apply();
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
    _mat->set_param("flash", f * f);
    _mat->set_param("black", black);
    _mat->set_param("ghost", ghost ? 1.0f : 0.0f);
  }
  // Without its shader the quad would draw as a plain square: it stays hidden then.
  _overlay->set_visible(_mat && (strength > 0.0f || f > 0.0f || black > 0.0f || ghost));
}

}  // namespace vt
