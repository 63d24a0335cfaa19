/*
 * Feeds the renderer two things: a record of what to draw, filled by _sync_base(), and, for a
 * skinned mesh, a list of bone matrices sent by update_skin(). Setters that change the record end
 * in _sync(). The matrix upload runs from a pre-draw callback that _hook_skin() installs while the
 * node has a skin and is in the tree. The _sent_ fields remember the last upload; zeroing
 * _sent_version forces a new one, as a skeleton's version starts at 1.
 */
#include "engine/scene3d/mesh_instance_3d.h"

#include "engine/core/log.h"
#include "engine/render/rendering_server.h"

namespace vt {

MeshInstance3D::~MeshInstance3D() {
  if (_skeleton_rid && RenderingServer::alive()) RenderingServer::get().free(_skeleton_rid);
}

void MeshInstance3D::set_mesh(std::shared_ptr<Mesh> m) {
  _mesh = std::move(m);
  // Overrides keep their slot across a mesh change; those past the new surface count are dropped,
  // and a null mesh drops them all.
  _surface_overrides.resize(_mesh ? size_t(_mesh->surface_count()) : 0);
  _sync();
}

void MeshInstance3D::set_surface_override_material(int surface, std::shared_ptr<Material> m) {
  if (surface < 0 || surface >= 64) return;
  if (size_t(surface) >= _surface_overrides.size()) _surface_overrides.resize(size_t(surface) + 1);
  _surface_overrides[size_t(surface)] = std::move(m);
  _sync();
}

std::shared_ptr<Material> MeshInstance3D::surface_override_material(int surface) const {
  return surface >= 0 && size_t(surface) < _surface_overrides.size() ? _surface_overrides[size_t(surface)] : nullptr;
}

std::shared_ptr<Material> MeshInstance3D::active_material(int surface) const {
  if (material_override()) return material_override();
  if (auto m = surface_override_material(surface)) return m;
  return _mesh ? _mesh->surface_material(surface) : nullptr;
}

void MeshInstance3D::set_skin(std::shared_ptr<Skin> s) {
  _skin = std::move(s);
  _sent_version = 0;
  _bind_skin = nullptr;
  // Comes before _sync(), so that the record picks up a bone buffer created here.
  _hook_skin();
  _sync();
}

void MeshInstance3D::set_skeleton(Skeleton3D* s) {
  _skeleton.reset(s);
  _sent_version = 0;
  _bind_skeleton = 0;
}

Skeleton3D* MeshInstance3D::skeleton() const {
  if (Skeleton3D* s = _skeleton.get()) return s;
  if (is_inside_tree()) return _ancestor_skeleton.get();
  // Outside the tree no ancestor is cached, so the parents are walked on each call.
  for (Node* p = parent(); p; p = p->parent())
    if (auto* s = dynamic_cast<Skeleton3D*>(p)) return s;
  return nullptr;
}

void MeshInstance3D::_sync_base(InstanceRecord& rec) {
  rec.base = _mesh ? _mesh->rid() : 0;
  // Up to the last surface that has an override: most have none, and the renderer compares this
  // list for every record it draws.
  size_t used = 0;
  // With five slots and only slot 1 set, used is 2 and the list becomes 0 followed by that
  // material's id.
  for (size_t s = 0; s < _surface_overrides.size(); ++s)
    if (_surface_overrides[s]) used = s + 1;
  rec.surface_overrides.clear();
  for (size_t s = 0; s < used; ++s) rec.surface_overrides.push_back(_surface_overrides[s] ? _surface_overrides[s]->rid() : 0);
  rec.skeleton = _skin ? _skeleton_rid : 0;
}

void MeshInstance3D::update_skin() {
  Skeleton3D* sk = skeleton();
  if (!_skin || !sk || !_skeleton_rid) return;
  // Skeleton space to mesh space: out to the world, then back through the mesh's inverse. It is
  // compared below as well, since moving either node changes the matrices without a new pose
  // version.
  Transform3D to_mesh = global_transform().affine_inverse() * sk->global_transform();
  // Versions count per skeleton, so a mesh that moved to another skeleton always sends again.
  if (sk->object_id() == _sent_skeleton && sk->pose_version() == _sent_version && to_mesh == _sent_xf) return;
  // The bone count is part of the key because a bone added later may supply a name that was
  // missing before.
  if (_bind_skeleton != sk->object_id() || _bind_skin != _skin.get() || _bind_count != _skin->binds.size() ||
      _bind_bone_count != sk->bone_count()) {
    _bind_bones.resize(_skin->binds.size());
    for (size_t i = 0; i < _skin->binds.size(); ++i) _bind_bones[i] = sk->find_bone(_skin->binds[i].bone);
    _bind_skeleton = sk->object_id();
    _bind_skin = _skin.get();
    _bind_count = _skin->binds.size();
    _bind_bone_count = sk->bone_count();
  }
  _matrices.resize(_skin->binds.size());
  for (size_t i = 0; i < _skin->binds.size(); ++i) {
    int& b = _bind_bones[i];
    // One name check keeps the cache honest if a bind was renamed in place.
    if (b < 0 || sk->bone_name(b) != _skin->binds[i].bone) b = sk->find_bone(_skin->binds[i].bone);
    if (b < 0) {
      // The index stays -1, so the name is looked up again at the next upload.
      _matrices[i] = glm::mat4(1.0f);
      continue;
    }
    // Read from the right: with both nodes in one place, a bone bound at y=2 and now at y=3 takes
    // a vertex at y=2 to 0 by the inverse bind, then to 3 by the pose.
    _matrices[i] = (to_mesh * sk->bone_global_pose(b) * _skin->binds[i].inverse_bind).to_mat4();
  }
  RenderingServer::get().skeleton_set_bones(_skeleton_rid, _matrices);
  _sent_version = sk->pose_version();
  _sent_skeleton = sk->object_id();
  _sent_xf = to_mesh;
}

void MeshInstance3D::_hook_skin() {
  RenderingServer& rs = RenderingServer::get();
  bool want = _skin && is_inside_tree();
  // Once made, the buffer is kept through skin changes and tree exits until the destructor frees
  // it.
  if (want && !_skeleton_rid) _skeleton_rid = rs.skeleton_create();
  if (want && !_pre_draw) _pre_draw = rs.add_pre_draw(this, [this] { update_skin(); });
  if (!want && _pre_draw) {
    rs.remove_pre_draw(_pre_draw);
    _pre_draw = 0;
  }
}

void MeshInstance3D::enter_tree() {
  _ancestor_skeleton.reset();
  for (Node* p = parent(); p; p = p->parent())
    if (auto* s = dynamic_cast<Skeleton3D*>(p)) {
      _ancestor_skeleton.reset(s);
      break;
    }
  _hook_skin();
  GeometryInstance3D::enter_tree();
  _sent_version = 0;
}

void MeshInstance3D::exit_tree() {
  if (_pre_draw) RenderingServer::get().remove_pre_draw(_pre_draw);
  _pre_draw = 0;
  _ancestor_skeleton.reset();
  GeometryInstance3D::exit_tree();
}

}  // namespace vt
