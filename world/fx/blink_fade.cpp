/*
 * Gathers the meshes under an object and writes a white and opacity pair to them through one
 * shared overlay material. The curves depend on progress alone, so a caller attaches first and
 * then passes their results to set_state as time goes on.
 */
#include "world/fx/blink_fade.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

BlinkFade& BlinkFade::attach(Node* root) {
  if (!_mat) {
    if (auto shader = Shader::load(SHADER_PATH)) {
      _mat = ShaderMaterial::create(shader);
      _mat->name = "blink_fade";
      _mat->transparency = Transparency::ALPHA;
      _mat->depth_write_disabled = true;
      _mat->set_param("white", 0.0f);
    } else {
      log_error(strf("BlinkFade: %s is missing; objects fade without the white", SHADER_PATH));
    }
  }
  if (!root) return *this;
  for (Node* n : root->find_children([](Node* c) { return dynamic_cast<MeshInstance3D*>(c) != nullptr; }, true))
    _meshes.emplace_back(static_cast<MeshInstance3D*>(n));
  return *this;
}

void BlinkFade::set_state(float white, float op) {
  opacity = op;
  if (_mat) _mat->set_param("white", white);
  // Near zero white the overlay is taken off, not drawn invisibly.
  bool paint = white > 0.001f && _mat;
  for (auto& ref : _meshes) {
    MeshInstance3D* mi = ref.get();
    if (!mi) continue;  // freed by its owner meanwhile
    mi->set_material_overlay(paint ? _mat : nullptr);
    mi->set_transparency(1.0f - op);
  }
}

BlinkFade::Pair BlinkFade::curve_out(float t) {
  // Three blinks fill the first 0.4: t = 0.1 gives phase 0.75, the dark half of a blink, and t =
  // 0.15 gives 1.125, white again.
  if (t < BLINK_PART) {
    float phase = t / BLINK_PART * float(BLINKS);
    float frac = phase - std::floor(phase);
    return {frac < 0.5f ? 0.9f : 0.0f, 1.0f};
  }
  float u = (t - BLINK_PART) / (1.0f - BLINK_PART);
  return {0.5f * (1.0f - u), 1.0f - u};
}

BlinkFade::Pair BlinkFade::curve_in(float t) { return {0.5f * (1.0f - t), t}; }

}  // namespace vt
