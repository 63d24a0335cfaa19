#pragma once
// GroundShadow: a tree's blob shadow, a flat subdivided plane that, one physics step after it enters
// the tree, drapes itself over the ground below so that the shadow follows slopes and steps. The
// tree's root is the node's parent; its own colliders are looked through. NO_TREE_SHADOW (set to
// anything) hides every such shadow; it is still shaped.
#include <functional>
#include <memory>

#include "engine/assets/mesh_arrays.h"
#include "engine/render/material.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

class GroundShadow : public MeshInstance3D {
 public:
  static constexpr float LIFT = 0.035f, ABOVE = 4.0f, BELOW = 4.0f;
  static constexpr float SEA_Y = 0.0f, SEA_REACH = 40.0f;  // the sea's level; how deep a shore's bed is looked for
  static constexpr int TRIES = 4;

  explicit GroundShadow(std::string name = "GroundShadow") : MeshInstance3D(std::move(name)) {}
  std::string class_name() const override { return "GroundShadow"; }

  // A generated plane of size (x, z) with n x n cells, its material on the mesh: the only mesh
  // that drapes.
  static std::shared_ptr<Mesh> plane(const Vec2& size, int cells, std::shared_ptr<Material> material);
  static bool is_plane(const Mesh* mesh);

  // Bodies that answer strikes (trees, breakables) are no ground; their owner fills this in.
  static inline std::function<bool(const Node*)> strikeable;

  void drape();
  bool draped() const { return _draped; }

 protected:
  void enter_tree() override;

 private:
  bool _draped = false;
  bool _waiting = false;
};

}  // namespace vt
