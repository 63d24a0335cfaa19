/*
 * Edits and reads one MultiMeshRecord owned by the rendering server, looking it up by id on each
 * call so that no pointer into the server is kept here. Changing the mesh or the instance data
 * raises the record's version, which makes cached bounds and uploads refresh. If the record is
 * gone, writes do nothing and reads return a default.
 */
#include "engine/render/multimesh.h"

#include "engine/render/rendering_server.h"

namespace vt {

namespace {
MultiMeshRecord* rec(RID r) { return RenderingServer::get().multimesh_get(r); }

// One instance's entry in a per-instance channel; indices outside the instances are ignored.
template <class T>
void put(RID rid, std::vector<T> MultiMeshRecord::*channel, int i, const T& v) {
  auto* r = rec(rid);
  // count() is the size of transforms but guards all three channels, which works because
  // set_instance_count resizes them together.
  if (!r || i < 0 || i >= r->count()) return;
  (r->*channel)[size_t(i)] = v;
  ++r->version;
}

template <class T>
T take(RID rid, std::vector<T> MultiMeshRecord::*channel, int i, const T& outside) {
  auto* r = rec(rid);
  return r && i >= 0 && i < r->count() ? (r->*channel)[size_t(i)] : outside;
}
}  // namespace

MultiMesh::MultiMesh() { _rid = RenderingServer::get().multimesh_create(); }

MultiMesh::~MultiMesh() {
  if (RenderingServer::alive()) RenderingServer::get().free(_rid);
}

void MultiMesh::set_mesh(std::shared_ptr<Mesh> m) {
  // The record holds just the mesh's id; this shared pointer keeps the mesh alive.
  _mesh = std::move(m);
  if (auto* r = rec(_rid)) {
    r->mesh = _mesh ? _mesh->rid() : 0;
    ++r->version;
  }
}

void MultiMesh::set_instance_count(int n) {
  auto* r = rec(_rid);
  if (!r) return;
  n = std::max(n, 0);
  r->transforms.assign(size_t(n), Transform3D());
  r->colors.assign(size_t(n), Color(1, 1, 1, 1));
  r->customs.assign(size_t(n), Vec4(0.0f));
  ++r->version;
}

int MultiMesh::instance_count() const {
  auto* r = rec(_rid);
  return r ? r->count() : 0;
}

void MultiMesh::set_visible_instance_count(int n) {
  // The version stays put, as the cached bounds compare the drawn count on their own. A count past
  // the instances is cut by drawn().
  if (auto* r = rec(_rid)) r->visible = n < 0 ? -1 : n;
}

int MultiMesh::visible_instance_count() const {
  auto* r = rec(_rid);
  return r ? r->visible : -1;
}

void MultiMesh::set_instance_transform(int i, const Transform3D& t) { put(_rid, &MultiMeshRecord::transforms, i, t); }
Transform3D MultiMesh::instance_transform(int i) const {
  return take(_rid, &MultiMeshRecord::transforms, i, Transform3D());
}
void MultiMesh::set_instance_color(int i, const Color& c) { put(_rid, &MultiMeshRecord::colors, i, c); }
Color MultiMesh::instance_color(int i) const { return take(_rid, &MultiMeshRecord::colors, i, Color()); }
void MultiMesh::set_instance_custom(int i, const Vec4& v) { put(_rid, &MultiMeshRecord::customs, i, v); }
Vec4 MultiMesh::instance_custom(int i) const { return take(_rid, &MultiMeshRecord::customs, i, Vec4(0.0f)); }

// Walks the drawn instances on each call, unlike the bounds the server caches for culling.
AABB MultiMesh::aabb() const {
  auto* r = rec(_rid);
  if (!r || !_mesh) return AABB();
  AABB out;
  bool first = true;
  for (int k = 0; k < r->drawn(); ++k) {
    AABB b = _mesh->aabb().transformed(r->transforms[size_t(k)]);
    out = first ? b : out.merge(b);
    first = false;
  }
  return out;
}

}  // namespace vt
