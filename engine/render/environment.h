#pragma once
// Environment: background, ambient light, fog, glow and colour adjustments of a view. Plain fields
// that code may save, change and restore; the renderer reads them every frame.
#include <memory>

#include "engine/math/color.h"
#include "engine/render/material.h"

namespace vt {

class Environment {
 public:
  static std::shared_ptr<Environment> create() { return std::make_shared<Environment>(); }
  std::shared_ptr<Environment> duplicate() const { return std::make_shared<Environment>(*this); }

  // SKY draws sky_material (a ShaderMaterial whose shader defines `vec3 sky(vec3 dir)`); without
  // one that works it falls back to the gradient.
  enum class Background { CLEAR_COLOR, COLOR, SKY_GRADIENT, SKY };
  Background background = Background::CLEAR_COLOR;
  std::shared_ptr<Material> sky_material;  // shared by duplicates
  Color background_color{0.3f, 0.3f, 0.35f, 1.0f};
  // Sky gradient: top, horizon and bottom colours.
  Color sky_top{0.25f, 0.45f, 0.8f, 1.0f};
  Color sky_horizon{0.7f, 0.8f, 0.9f, 1.0f};
  Color sky_bottom{0.3f, 0.3f, 0.3f, 1.0f};
  float sky_curve = 0.15f;
  float sky_energy = 1.0f;
  bool sky_reflections = true;
  int sky_radiance_size = 32;

  Color ambient_color{0.2f, 0.2f, 0.2f, 1.0f};
  float ambient_energy = 1.0f;
  bool ambient_from_sky = false;  // the sky's horizon colour instead of ambient_color

  bool fog_enabled = false;
  Color fog_light_color{0.5f, 0.6f, 0.7f, 1.0f};
  float fog_light_energy = 1.0f;
  float fog_density = 0.01f;  // exponential, per metre
  float fog_sky_affect = 1.0f;
  float fog_aerial_perspective = 0.0f;  // mixes the sky colour into the fog
  float fog_height = 0.0f;  // with a non-zero height density, fog thins above this height
  float fog_height_density = 0.0f;

  // How lit colour becomes screen colour. Light energies are in this renderer's own unit: at
  // LINEAR a lit colour is shown as it is and clips at 1; at SOFT a colour below the knee is shown
  // as it is and a brighter one rolls off smoothly toward 1, so a strong lamp lights its ground
  // without burning it white. Exposure scales the lit colour first. Unshaded colour and emission
  // are never tone mapped.
  enum class Tonemap { LINEAR, SOFT };
  Tonemap tonemap = Tonemap::LINEAR;
  float exposure = 1.0f;
  float tonemap_knee = 0.6f;

  bool adjustments_enabled = false;
  float brightness = 1.0f, contrast = 1.0f, saturation = 1.0f;

  bool glow_enabled = false;
  float glow_intensity = 0.8f;
  float glow_strength = 1.0f;
  float glow_bloom = 0.0f;
  float glow_hdr_threshold = 1.0f;
  enum class GlowBlend { ADDITIVE, SCREEN, SOFT_LIGHT };
  GlowBlend glow_blend = GlowBlend::SOFT_LIGHT;
  float glow_levels[7] = {0, 1, 1, 0, 1, 0, 0};
};

}  // namespace vt
