#pragma once
// ModelScene: turns a loaded model (SceneDesc) into nodes. Each file node becomes a Node3D, or a
// MeshInstance3D when it has a mesh, with its name, transform and extras (as metadata). The joints
// of skins that share bones become one Skeleton3D named "Skeleton3D", placed where the joints hang;
// skinned meshes are its direct children, and other nodes hung on a joint go under a
// BoneAttachment3D named after that bone. Clips become Animations of an "AnimationPlayer" child of
// the root. The root is a ModelRoot, which remembers the file's path.
//
// Background loading: ResourceCache::request(path), poll status() until LOADED, then load(path)
// builds the nodes from the cached model on the main thread.
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/scene_desc.h"
#include "engine/core/node3d.h"
#include "engine/render/mesh.h"

namespace vt {

// The root node of a model built from a file (or of a scene made from one): it remembers the file.
class ModelRoot : public Node3D {
 public:
  explicit ModelRoot(std::string name = "Model") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "ModelRoot"; }
  // The file's resource path; empty for a model built from memory.
  std::string scene_file;
};

class ModelScene {
 public:
  // Fresh meshes and materials for this instance. Null (with a log line) for a malformed model.
  static std::unique_ptr<ModelRoot> instantiate(const SceneDesc& scene);
  // Instances of one loaded model share its meshes and materials, so per-instance changes to a
  // material start from a copy of it.
  static std::unique_ptr<ModelRoot> instantiate(const std::shared_ptr<const SceneDesc>& scene);
  // Through the resource cache (loaded now unless already cached). Null with a log line on failure.
  static std::unique_ptr<ModelRoot> load(const std::string& path);
  // The model's meshes in file order, made once per loaded model while any instance holds them.
  static std::vector<std::shared_ptr<Mesh>> shared_meshes(const std::shared_ptr<const SceneDesc>& scene);

 private:
  static std::unique_ptr<ModelRoot> _build(const SceneDesc& scene, const std::vector<std::shared_ptr<Mesh>>& meshes);
};

}  // namespace vt
