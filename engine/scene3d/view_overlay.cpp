/*
 * Builds a unit quad with its own mesh and, when the shader loads, a material set up to blend over
 * the finished scene. The quad comes back owned by the caller and in no tree yet.
 */
#include "engine/scene3d/view_overlay.h"

#include "engine/assets/primitive_meshes.h"
#include "engine/render/mesh.h"

namespace vt {

ViewOverlay make_view_overlay(const std::string& name, const std::string& node, const std::string& shader_path,
                              int render_priority) {
  ViewOverlay o;
  MeshData data;
  data.name = name;
  data.add_surface(PrimitiveMeshes::quad(Vec2(1.0f)));
  o.quad = std::make_unique<MeshInstance3D>(node);
  o.quad->set_mesh(Mesh::create(std::move(data)));
  // A failed load leaves o.material null and the quad without an override, so callers must test
  // material before setting shader parameters.
  if (auto shader = Shader::load(shader_path)) {
    o.material = ShaderMaterial::create(shader);
    o.material->name = name;
    o.material->transparency = Transparency::ALPHA;
    o.material->no_depth_test = true;
    o.material->depth_write_disabled = true;
    o.material->cull_mode = CullMode::DISABLED;
    o.material->fog_disabled = true;
    o.material->render_priority = render_priority;
    o.quad->set_material_override(o.material);
  }
  o.quad->set_cast_shadow(ShadowCasting::OFF);
  o.quad->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  // The shader moves the quad's corners onto the view, so its size and distance do not matter.
  o.quad->set_extra_cull_margin(16384.0f);
  o.quad->set_position(Vec3(0.0f, 0.0f, -0.2f));
  return o;
}

}  // namespace vt
