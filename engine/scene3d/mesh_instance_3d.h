#pragma once
// MeshInstance3D: draws a Mesh. With a Skin it follows a Skeleton3D (set, or the nearest ancestor),
// uploading bone matrices before each drawn frame when the pose or placement changed. A mesh
// without a skin has no per-frame work; the ancestor skeleton is looked up when the node enters
// the tree, since its ancestors change only by leaving and entering it again.
#include <memory>
#include <vector>

#include "engine/render/mesh.h"
#include "engine/scene3d/geometry_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/skin.h"

namespace vt {

class MeshInstance3D : public GeometryInstance3D {
 public:
  explicit MeshInstance3D(std::string name = "MeshInstance3D") : GeometryInstance3D(std::move(name)) {}
  ~MeshInstance3D() override;
  std::string class_name() const override { return "MeshInstance3D"; }

  void set_mesh(std::shared_ptr<Mesh> m);
  const std::shared_ptr<Mesh>& mesh() const { return _mesh; }
  void set_surface_override_material(int surface, std::shared_ptr<Material> m);
  std::shared_ptr<Material> surface_override_material(int surface) const;
  // The override if set, else the mesh's own.
  std::shared_ptr<Material> active_material(int surface) const;

  void set_skin(std::shared_ptr<Skin> s);
  const std::shared_ptr<Skin>& skin() const { return _skin; }
  void set_skeleton(Skeleton3D* s);
  Skeleton3D* skeleton() const;
  // The matrices last sent for skinning (mesh bone index order).
  const std::vector<glm::mat4>& skin_matrices() const { return _matrices; }
  // Computes and sends them now (normally done before each drawn frame).
  void update_skin();

  void enter_tree() override;
  void exit_tree() override;

 protected:
  void _sync_base(InstanceRecord& rec) override;
  AABB _base_aabb() const override { return _mesh ? _mesh->aabb() : AABB(); }

 private:
  std::shared_ptr<Mesh> _mesh;
  std::vector<std::shared_ptr<Material>> _surface_overrides;
  std::shared_ptr<Skin> _skin;
  // Hooks the per-frame skin upload while the node is in the tree with a skin, and drops it otherwise.
  void _hook_skin();
  ObjectRef<Skeleton3D> _skeleton;
  // The nearest ancestor skeleton, found on entering the tree (none outside it).
  ObjectRef<Skeleton3D> _ancestor_skeleton;
  RID _skeleton_rid = 0;
  std::vector<glm::mat4> _matrices;
  int _pre_draw = 0;
  uint64_t _sent_version = 0;
  ObjectId _sent_skeleton = 0;
  // Each bind's bone index in the skeleton, found by name once per skeleton and skin.
  std::vector<int> _bind_bones;
  ObjectId _bind_skeleton = 0;
  const Skin* _bind_skin = nullptr;
  size_t _bind_count = 0;
  int _bind_bone_count = -1;
  Transform3D _sent_xf;
};

}  // namespace vt
