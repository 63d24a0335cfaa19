/*
 * Builds the square as a new mesh node owned by the caller, and hands its material back through
 * the reference parameter so the colour can be changed later without searching the node.
 */
#include "player/screen_quad.h"

#include "engine/assets/primitive_meshes.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

std::unique_ptr<MeshInstance3D> ScreenQuad::make(const char* name, float size, float ahead, int priority,
                                                 const Color& color, std::shared_ptr<StandardMaterial3D>& material) {
  MeshData data;
  data.name = name;
  data.add_surface(PrimitiveMeshes::quad(Vec2(size)));
  auto node = std::make_unique<MeshInstance3D>(name);
  node->set_mesh(Mesh::create(std::move(data)));
  // Replaces whatever the caller's pointer held; the node and the caller then share this one
  // material.
  material = StandardMaterial3D::create();
  material->unshaded = true;
  material->transparency = Transparency::ALPHA;
  material->no_depth_test = true;
  material->fog_disabled = true;
  // Draws both sides, so the square's facing does not matter.
  material->cull_mode = CullMode::DISABLED;
  material->render_priority = priority;
  material->albedo_color = color;
  node->set_material_override(material);
  node->set_cast_shadow(ShadowCasting::OFF);
  node->set_position(Vec3(0.0f, 0.0f, -ahead));
  return node;
}

}  // namespace vt
