#pragma once
// DungeonKit: the small process-wide kit of the pyramid's room props (a pillar, half a heap of
// rubble, two barrels, two boxes, a table and a stool), loaded once from the baked kit file. It
// hands out each piece's shared mesh, bounds and material and can put a piece into the world.
// Static operations only; main thread only.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"

namespace vt {

class MeshInstance3D;

class DungeonKit {
 public:
  static constexpr const char* PATH = "res://world/kit/dungeon_kit.glb";
  static constexpr const char* TEX = "res://world/kit/dungeon_texture.png";
  static constexpr Color TIMBER{1.35f, 1.2f, 1.0f, 1.0f};
  static const std::array<const char*, 8> PIECES;
  static const std::array<const char*, 6> WOOD;

  // The dungeon's shared prop material, which the stone pieces wear. Its owner fills the slot; until
  // then the kit makes one as the dungeon describes it (sandstone, object-space projection).
  static inline std::function<std::shared_ptr<Material>()> prop_material;

  static std::shared_ptr<Mesh> mesh(const std::string& piece);
  // Local bounds; the empty box for a piece the kit lacks.
  static AABB aabb(const std::string& piece);
  // The wooden pieces share one timber material; every other name gets the prop material.
  static std::shared_ptr<Material> mat(const std::string& piece);
  // A new node named after the piece under parent, with the piece's mesh (none for a piece the kit
  // lacks) and mat() as its override, at xf, casting no shadow and out of global illumination.
  static MeshInstance3D* put(Node* parent, const std::string& piece, const Transform3D& xf);

  // Points the kit at another file and forgets what was loaded (tests).
  static void use_kit(const std::string& path);
};

}  // namespace vt
