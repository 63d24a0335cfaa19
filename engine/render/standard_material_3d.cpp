/*
 * Builds the standard material from a loader's description, lists its switches as properties and
 * copies it. The three functions name the fields by hand, so a new field has to be added to each
 * one that should know of it. State inherited from Material, such as transparency and cull_mode,
 * is set and listed here but left to _copy_base when duplicating.
 */
#include "engine/render/standard_material_3d.h"

namespace vt {

std::shared_ptr<StandardMaterial3D> StandardMaterial3D::from_desc(const MaterialDesc& d) {
  auto m = create();
  m->name = d.name;
  m->albedo_color = d.albedo;
  // Testing for an empty image first avoids the warning that from_image logs, and the material
  // simply stays untextured.
  if (d.albedo_image && !d.albedo_image->empty()) {
    m->albedo_texture = Texture::from_image(*d.albedo_image);
    // Replaces the path that from_image took from the image with the one in the description.
    if (m->albedo_texture) m->albedo_texture->path = d.albedo_texture;
  }
  m->metallic = d.metallic;
  m->roughness = d.roughness;
  m->emission = d.emission;
  m->emission_energy = d.emission_energy;
  // One channel above zero is enough: (0, 0.2, 0) turns emission on, black leaves it off. The
  // energy plays no part.
  m->emission_enabled = d.emission.r > 0 || d.emission.g > 0 || d.emission.b > 0;
  m->unshaded = d.unshaded;
  m->vertex_color_use_as_albedo = d.vertex_color_as_albedo;
  // Blending wins when a description asks for both; with neither, the material keeps its initial
  // transparency.
  if (d.transparent) m->transparency = Transparency::ALPHA;
  else if (d.alpha_scissor) m->transparency = Transparency::ALPHA_SCISSOR;
  m->alpha_scissor_threshold = d.alpha_scissor_threshold;
  if (d.double_sided) m->cull_mode = CullMode::DISABLED;
  return m;
}

// Reports switches, enum choices and the priority, but no continuous values such as colours or
// roughness. Enums go out as their integer values, so reordering an enum changes what is reported.
std::vector<Material::Property> StandardMaterial3D::properties() const {
  using T = Property::Type;
  std::vector<Property> p = {
      {"triplanar", T::BOOL, triplanar},
      {"triplanar_world", T::BOOL, triplanar_world},
      {"specular_disabled", T::BOOL, specular_disabled},
      {"normal_map_enabled", T::BOOL, normal_map_enabled},
      {"clearcoat_enabled", T::BOOL, clearcoat_enabled},
      {"emission_enabled", T::BOOL, emission_enabled},
      {"vertex_color_use_as_albedo", T::BOOL, vertex_color_use_as_albedo},
      {"unshaded", T::BOOL, unshaded},
      {"no_depth_test", T::BOOL, no_depth_test},
      {"depth_write_disabled", T::BOOL, depth_write_disabled},
      {"fog_disabled", T::BOOL, fog_disabled},
      {"fixed_size", T::BOOL, fixed_size},
      {"texture_repeat", T::BOOL, texture_repeat},
      {"transparency", T::INT, int(transparency)},
      {"cull_mode", T::INT, int(cull_mode)},
      {"billboard", T::INT, int(billboard)},
      {"texture_filter", T::INT, int(texture_filter)},
      {"stencil_mode", T::INT, int(stencil_mode)},
      {"render_priority", T::INT, render_priority},
  };
  // The value only tells whether a texture is bound; the id travels in the last member, as in
  // ShaderMaterial.
  Property tex{"albedo_texture", T::TEXTURE, albedo_texture ? 1 : 0, albedo_texture ? albedo_texture->rid() : 0};
  p.push_back(tex);
  return p;
}

std::shared_ptr<Material> StandardMaterial3D::duplicate() const {
  auto m = create();
  m->_copy_base(*this);
  // Field-by-field copy of this class's own state (the base keeps its own id).
  m->albedo_color = albedo_color;
  // Both materials share this texture, so calling update on it affects the two of them.
  m->albedo_texture = albedo_texture;
  m->triplanar = triplanar;
  m->triplanar_world = triplanar_world;
  m->triplanar_sharpness = triplanar_sharpness;
  m->uv_scale = uv_scale;
  m->uv_offset = uv_offset;
  m->metallic = metallic;
  m->metallic_specular = metallic_specular;
  m->roughness = roughness;
  m->specular_disabled = specular_disabled;
  m->normal_map_enabled = normal_map_enabled;
  m->clearcoat_enabled = clearcoat_enabled;
  m->emission_enabled = emission_enabled;
  m->emission = emission;
  m->emission_energy = emission_energy;
  m->vertex_color_use_as_albedo = vertex_color_use_as_albedo;
  m->unshaded = unshaded;
  m->alpha_scissor_threshold = alpha_scissor_threshold;
  m->transparent_sort_offset = transparent_sort_offset;
  m->billboard = billboard;
  m->fixed_size = fixed_size;
  m->texture_filter = texture_filter;
  m->texture_repeat = texture_repeat;
  return m;
}

}  // namespace vt
