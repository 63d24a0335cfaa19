#pragma once
// StandardMaterial3D: the fixed-function look most surfaces use (albedo, lighting, emission,
// transparency, culling and depth switches).
#include <memory>

#include "engine/assets/material_desc.h"
#include "engine/math/color.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"

namespace vt {

// Small print: PIXEL_MIPMAP keeps whole texels when magnified (pixel art, pixel fonts) and
// SHARP_MIPMAP filters them; both are trilinear and half a level sharper when minified, so thin
// strokes stay whole and keep their contrast far away.
enum class TextureFilter { NEAREST, LINEAR, NEAREST_MIPMAP, LINEAR_MIPMAP, PIXEL_MIPMAP, SHARP_MIPMAP };
enum class BillboardMode { DISABLED, ENABLED, FIXED_Y };

class StandardMaterial3D : public Material {
 public:
  StandardMaterial3D() : Material(Kind::STANDARD) {}
  static std::shared_ptr<StandardMaterial3D> create() { return std::make_shared<StandardMaterial3D>(); }
  // From a loader's description (textures made from embedded images).
  static std::shared_ptr<StandardMaterial3D> from_desc(const MaterialDesc& d);

  Color albedo_color{1, 1, 1, 1};
  std::shared_ptr<Texture> albedo_texture;
  bool triplanar = false;
  bool triplanar_world = false;  // world space, else object space
  float triplanar_sharpness = 1.0f;
  Vec3 uv_scale{1.0f};   // -1 mirrors
  Vec3 uv_offset{0.0f};

  float metallic = 0.0f;
  float metallic_specular = 0.5f;
  float roughness = 1.0f;
  bool specular_disabled = false;
  bool normal_map_enabled = false;
  bool clearcoat_enabled = false;

  bool emission_enabled = false;
  Color emission{0, 0, 0, 1};
  float emission_energy = 1.0f;

  bool vertex_color_use_as_albedo = false;
  bool unshaded = false;

  float alpha_scissor_threshold = 0.5f;
  float transparent_sort_offset = 0.0f;  // metres towards the camera when sorting

  BillboardMode billboard = BillboardMode::DISABLED;
  bool fixed_size = false;  // billboards keep their screen size

  TextureFilter texture_filter = TextureFilter::LINEAR_MIPMAP;
  bool texture_repeat = true;

  std::vector<Property> properties() const override;
  std::shared_ptr<Material> duplicate() const override;
};

}  // namespace vt
