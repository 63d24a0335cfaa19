/*
 * Passes theme lookups on to the slots the gear models fill, and projects texture coordinates onto
 * meshes that need tiling.
 */
#include "game/avatar/gear_look.h"

#include <glm/glm.hpp>

namespace vt {

std::shared_ptr<Material> GearLook::material_of(const std::string& theme) {
  return material ? material(theme) : nullptr;
}

std::shared_ptr<Texture> GearLook::texture_of(const std::string& theme) {
  return texture ? texture(theme) : nullptr;
}

void GearLook::bake_uv(MeshArrays& a, float scale) {
  a.uvs.resize(a.positions.size());
  for (size_t i = 0; i < a.positions.size(); ++i) {
    Vec3 p = a.positions[i] * scale;
    Vec3 n = i < a.normals.size() ? glm::abs(a.normals[i]) : Vec3(0, 1, 0);
    // Ties go to x, then y: a normal of (0.6, 0.6, 0) is projected along x.
    if (n.x >= n.y && n.x >= n.z)
      a.uvs[i] = Vec2(p.z, -p.y);
    else if (n.y >= n.z)
      a.uvs[i] = Vec2(p.x, p.z);
    else
      a.uvs[i] = Vec2(p.x, -p.y);
  }
  a.tangents.clear();
}

}  // namespace vt
