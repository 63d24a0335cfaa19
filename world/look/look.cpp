/*
 * Swaps lit standard materials for shader-based flat ones, through a process-wide cache keyed by
 * the source material's address. flatten() walks the tree and passes each standard material to
 * flat_form(), which builds on the shader that shader() loads on first need. Getting the same
 * pointer back means there is nothing to swap, and flat forms are no longer standard, so
 * flattening a tree again leaves them alone.
 */
#include "world/look/look.h"

#include <unordered_map>

#include "engine/core/log.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

namespace {

// The weak source does not keep the material alive; it shows whether an address found in the cache
// still belongs to the same object.
struct Entry {
  std::weak_ptr<Material> source;
  std::shared_ptr<Material> flat;
};
std::unordered_map<const Material*, Entry>& cache() {
  static std::unordered_map<const Material*, Entry> c;
  return c;
}
struct ShaderSlot {
  bool tried = false;
  std::shared_ptr<Shader> shader;
};
ShaderSlot& slot() {
  static ShaderSlot s;
  return s;
}

}  // namespace

std::shared_ptr<Shader> Look::shader() {
  ShaderSlot& s = slot();
  if (!s.tried) {
    // Set before loading, so a failed load is neither repeated nor logged for each material.
    s.tried = true;
    s.shader = Shader::load(SHADER_PATH);
    if (!s.shader) log_warn(strf("Look: cannot load the flat shader \"%s\"; materials keep their own look", SHADER_PATH));
  }
  return s.shader;
}

std::shared_ptr<Material> Look::flat_form(const std::shared_ptr<Material>& m) {
  if (!m || m->kind() != Material::Kind::STANDARD) return m;
  auto* b = static_cast<StandardMaterial3D*>(m.get());
  if (b->unshaded || b->is_transparent()) return m;
  if (m->marks.count("keep")) {
    // This writes to the shared material itself, so every user of it turns matte.
    b->roughness = 1.0f;
    b->metallic = 0.0f;
    b->specular_disabled = true;
    return m;
  }
  auto& c = cache();
  auto it = c.find(m.get());
  // A new material can reuse a freed one's address; the lock then yields null or another object,
  // and the entry is rebuilt below.
  if (it != c.end() && it->second.source.lock() == m) return it->second.flat;
  auto sh = shader();
  if (!sh) return m;
  auto f = ShaderMaterial::create(sh);
  f->name = b->name;
  f->render_priority = b->render_priority;
  f->cull_mode = b->cull_mode;
  f->set_param("albedo", b->albedo_color);
  if (b->albedo_texture) {
    f->set_texture("tex", b->albedo_texture);
    f->set_param("use_tex", true);
  }
  // Vertex-coloured meshes keep their colours.
  if (b->vertex_color_use_as_albedo) f->set_param("use_vertex", true);
  f->set_param("triplanar", b->triplanar ? (b->triplanar_world ? 2 : 1) : 0);
  f->set_param("tri_scale", b->uv_scale.x);
  f->set_param("uv_scale", Vec2(b->uv_scale.x, b->uv_scale.y));
  // The flat form is a snapshot: later changes to the source's colour or texture do not reach it.
  c[m.get()] = {m, f};
  return f;
}

void Look::flatten(Node* root) {
  if (!root) return;
  root->walk([](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi) return;
    if (const auto& o = mi->material_override(); o && o->kind() == Material::Kind::STANDARD) {
      auto f = flat_form(o);
      if (f != o) mi->set_material_override(f);
    }
    const auto& mesh = mi->mesh();
    if (!mesh) return;
    for (int s = 0; s < mesh->surface_count(); ++s) {
      // The instance's own override wins over the mesh's material, and the result is stored on the
      // instance, so other users of the mesh are unaffected.
      auto cur = mi->surface_override_material(s);
      if (!cur) cur = mesh->surface_material(s);
      if (!cur || cur->kind() != Material::Kind::STANDARD) continue;
      auto f = flat_form(cur);
      if (f != cur) mi->set_surface_override_material(s, f);
    }
  });
}

void Look::reset() {
  cache().clear();
  slot() = ShaderSlot{};
}

}  // namespace vt
