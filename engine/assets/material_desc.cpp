/*
 * Compares two materials field by field, with exact float comparison; mesh comparison and surface
 * merging both build on it.
 */
#include "engine/assets/material_desc.h"

#include "engine/assets/image.h"

namespace vt {

bool MaterialDesc::operator==(const MaterialDesc& o) const {
  // Images match by size, format and pixels, not by pointer, so two separately decoded copies are
  // equal. A null image matches just another null one.
  bool images_equal = (!albedo_image && !o.albedo_image) ||
                      (albedo_image && o.albedo_image && albedo_image->same_pixels(*o.albedo_image));
  return name == o.name && albedo == o.albedo && albedo_texture == o.albedo_texture && images_equal &&
         metallic == o.metallic && roughness == o.roughness && emission == o.emission &&
         emission_energy == o.emission_energy && unshaded == o.unshaded &&
         vertex_color_as_albedo == o.vertex_color_as_albedo && transparent == o.transparent &&
         alpha_scissor == o.alpha_scissor && alpha_scissor_threshold == o.alpha_scissor_threshold &&
         double_sided == o.double_sided;
}

}  // namespace vt
