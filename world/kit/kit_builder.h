#pragma once
// KitBuilder: small houses on a grid of square cells, assembled from the modular pieces of the kit
// model: floors, walls with a door, a window or neither, corner stones, gabled roofs and an
// optional stone platform. A house is one node with one mesh surface per material and collision
// for its pieces. Plan point (x, y, height) is local (x, height, -y); everything is in kit units
// and the built house is scaled uniformly. Main thread only; the caches are filled on first use.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/node3d.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"
#include "engine/render/material.h"

namespace vt {

struct HouseSpec {
  struct Edge {
    Vec2i cell;
    std::string side;  // "-y", "+y", "-x" or "+x"
  };
  struct Roof {
    int i0 = 0, j0 = 0, i1 = 0, j1 = 0;
    std::string axis = "x";  // "x": ridge along plan x; anything else: along plan y
  };
  std::vector<Vec2i> cells;
  int floors = 1;
  std::vector<Roof> roofs;
  std::vector<Edge> doors;  // door walls on the ground storey
  std::vector<Edge> solid;  // plain walls on every storey
  bool platform = false;    // read by layout alone: leaves out the ground-storey floors
};

class KitBuilder {
 public:
  static constexpr float SCALE = 1.75f;
  static constexpr float G = 1.5f, H = 1.4f, T = 0.14f;
  static constexpr float PITCH = 35.0f, OVER = 0.25f, OVER_END = OVER + T / 2, PLAT_MARGIN = 0.35f;
  static constexpr float DOOR_W = 0.8f, DOOR_H = 1.0f, WIN_W = 0.6f, WIN_LO = 0.35f, WIN_HI = 0.95f;
  static constexpr bool CULL_HIDDEN = false;
  static constexpr const char* KIT_PATH = "res://assets/models/kit.glb";

  struct Row {
    std::string piece;
    Transform3D transform;
  };
  struct Box {
    Vec3 lo, hi;  // local kit units
  };

  // The "Building" node, or null with an error line when the kit model is missing: a house is never
  // left as invisible colliders. depth > 0 (in the parent's units) adds a platform reaching that far
  // below the house's origin.
  static std::unique_ptr<Node3D> build(const HouseSpec& spec, float depth = -1.0f, float scale = SCALE);
  static std::vector<Row> layout(const HouseSpec& spec);
  // One box per cell, widened on its open sides, from height 0 down to -depth (kit units).
  static std::vector<Box> _platform_boxes(const HouseSpec& spec, float depth);

  // The kit's pieces by name (loaded on first use) and the kit material of a material name.
  static const std::map<std::string, MeshData>& pieces();
  static std::shared_ptr<Material> material(const std::string& name);
  // Reads a kit model into pieces. A missing or unreadable file, or pieces that are not whole, give
  // one error line naming the file; the whole pieces are kept. False when nothing could be read.
  static bool load_pieces(const std::string& path, std::map<std::string, MeshData>& out);
  // Points the caches at another kit model and drops them (tests, tools).
  static void use_kit(const std::string& path);
};

}  // namespace vt
