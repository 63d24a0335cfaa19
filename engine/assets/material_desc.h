#pragma once
// CPU-side description of a surface material: what loaders fill and the renderer turns into a real material.
#include <memory>
#include <string>

#include "engine/math/color.h"

namespace vt {

class Image;

struct MaterialDesc {
  std::string name;
  Color albedo{1, 1, 1, 1};
  std::string albedo_texture;             // resource path; empty when none
  std::shared_ptr<Image> albedo_image;    // decoded or embedded texture; may be null
  float metallic = 0.0f;
  float roughness = 1.0f;
  Color emission{0, 0, 0, 1};
  float emission_energy = 1.0f;
  bool unshaded = false;
  bool vertex_color_as_albedo = false;
  bool transparent = false;               // alpha blend
  bool alpha_scissor = false;             // cut-out below alpha_scissor_threshold
  float alpha_scissor_threshold = 0.5f;
  bool double_sided = false;

  bool operator==(const MaterialDesc& o) const;
};

}  // namespace vt
