#include "engine/render/mesh.h"

#include "engine/render/rendering_server.h"
#include "engine/render/standard_material_3d.h"

namespace vt {

namespace {
// Arrays built by appending keep up to twice their length; a mesh keeps its arrays for its life,
// so the slack is let go once here (only where it is worth a copy).
template <class T>
void fit(std::vector<T>& v) {
  if (v.capacity() - v.size() > v.size() / 8 + 16) v.shrink_to_fit();
}
void fit(MeshArrays& a) {
  fit(a.positions), fit(a.normals), fit(a.colors), fit(a.uvs), fit(a.uv2s), fit(a.tangents);
  fit(a.bones), fit(a.weights), fit(a.indices), fit(a.custom);
}
}  // namespace

std::shared_ptr<Mesh> Mesh::create(MeshData data) {
  for (MeshArrays& a : data.surfaces) fit(a);
  auto m = std::shared_ptr<Mesh>(new Mesh());
  RenderingServer& rs = RenderingServer::get();
  // The server keeps these very arrays (and drops bad surfaces from them, so indices agree): the
  // mesh and its record share one copy.
  m->_data = std::make_shared<MeshData>(std::move(data));
  m->_rid = rs.mesh_create(m->_data);
  m->_materials.resize(m->_data->surfaces.size());
  for (size_t i = 0; i < m->_data->surfaces.size(); ++i) {
    if (const MaterialDesc* d = m->_data->surface_material(int(i))) {
      m->_materials[i] = StandardMaterial3D::from_desc(*d);
      rs.mesh_surface_set_material(m->_rid, int(i), m->_materials[i]->rid());
    }
  }
  return m;
}

Mesh::~Mesh() {
  if (RenderingServer::alive()) RenderingServer::get().free(_rid);
}

std::shared_ptr<Material> Mesh::surface_material(int i) const {
  if (i < 0 || i >= int(_materials.size())) return nullptr;
  return _materials[size_t(i)];
}

void Mesh::set_surface_material(int i, std::shared_ptr<Material> m) {
  if (i < 0 || i >= int(_materials.size())) return;
  RenderingServer::get().mesh_surface_set_material(_rid, i, m ? m->rid() : 0);
  _materials[size_t(i)] = std::move(m);
}

AABB Mesh::aabb() const {
  const MeshRecord* r = RenderingServer::get().mesh_get(_rid);
  return r ? r->aabb : _data->aabb();
}

void Mesh::set_custom_aabb(const AABB& b) {
  _data->custom_aabb = b;
  RenderingServer::get().mesh_set_custom_aabb(_rid, b);
}

}  // namespace vt
