#pragma once
// GearLook: the gear models' look, lent to what the avatar wears. The armour, the hand stilts and
// the cosmetics' gold wear the same tiling textures as the weapons; the gear models own those
// materials and fill these slots when they are installed. Until then (and in programs without the
// gear models) the pieces keep their plain vertex colours.
#include <functional>
#include <memory>
#include <string>

#include "engine/assets/mesh_arrays.h"

namespace vt {

class Material;
class Texture;

struct GearLook {
  // The shared textured material of a colour theme ("wood", "iron", "gold", ...): the vertex
  // colours carry the colour, the tiling texture the grain. Empty: plain vertex colours.
  static inline std::function<std::shared_ptr<Material>(const std::string& theme)> material;
  // The tiling texture a theme wears, for materials with a colour of their own (the gold).
  static inline std::function<std::shared_ptr<Texture>(const std::string& theme)> texture;

  // The material of a theme when the slot is filled, else null.
  static std::shared_ptr<Material> material_of(const std::string& theme);
  static std::shared_ptr<Texture> texture_of(const std::string& theme);

  // Box-projected texture coordinates from the positions times scale: the plane across the
  // normal's largest component (up for a vertex without a normal). Tangents are dropped, since
  // they no longer match.
  static void bake_uv(MeshArrays& a, float scale);
};

}  // namespace vt
