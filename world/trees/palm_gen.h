#pragma once
// Palms. PalmGen builds every palm from a palm style already merged with its variant's profile: a
// ringed, tapering, leaning trunk, a green crown shaft and a crown of drooping, folded fronds, a
// light far mesh, trunk capsules, shadow blobs, coconut spots and the "palm_lod" metas. PalmBatch
// merges the standing palms of each 14 m cell into one mesh; a palm that leaves the merged drawing
// (being worked, felled) draws its own node until it stands whole again. Main thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/rng.h"
#include "engine/math/vec.h"
#include "engine/render/material.h"
#include "world/trees/tree_gen.h"

namespace vt {

class PalmGen {
 public:
  static constexpr const char* FROND_TEX = "res://assets/textures/palm/frond.png";
  static constexpr const char* BARK_TEX = "res://assets/textures/palm/bark.png";
  static constexpr const char* SHADER = "res://world/trees/palm.glsl";
  static constexpr const char* SOLID_SHADER = "res://world/trees/palm_solid.glsl";
  static constexpr float FROND_ASPECT = 164.0f / 512.0f;

  static TreeRecord build(const Json& style, Rng& rng, float scale);
  // "bark", "frond", "bark_far", "frond_far": cached for the process.
  static std::shared_ptr<Material> material(const std::string& name);
  // The "palm_lod" of a palm's near mesh; none for other meshes.
  static std::optional<PalmLod> palm_info(const Mesh* mesh);
};

class PalmBatch;

// A hub palm standing whole: its collision body (layer 1, "wood"), its near node and its shadow.
// The choppable palms build on it; until they do, a palm only stands and is batched.
class PalmTree : public Node3D {
 public:
  PalmTree(const Transform3D& xf, float size, int64_t seed);
  std::string class_name() const override { return "PalmTree"; }

  float size = 1.0f;
  int64_t seed = 0;
  TreeRecord tree;
  TreeMesh* stand_mesh = nullptr;
  bool broken = false;  // felled
  bool cut_in = false;  // drawn by itself
  PalmBatch* batch = nullptr;
  Vec2i batch_key{0};
};

class PalmBatch : public Node3D {
 public:
  static constexpr float CELL = 14.0f;

  explicit PalmBatch(std::string name = "PalmBatch") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "PalmBatch"; }

  static Vec2i cell_of(const Vec3& p) { return Vec2i(int(std::floor(p.x / CELL)), int(std::floor(p.z / CELL))); }
  // Takes the palms (in the tree) into their cells and builds every cell.
  void add_trees(const std::vector<PalmTree*>& palms);
  // Merges the cell's palms that are neither broken nor cut in.
  void rebuild(Vec2i key);

  struct Cell {
    MeshInstance3D* mi = nullptr;
    std::vector<PalmTree*> trees;
  };
  const std::map<std::pair<int, int>, Cell>& cells() const { return _cells; }

 private:
  std::map<std::pair<int, int>, Cell> _cells;
  // Each palm's own mesh and its place in its cell: a cell is merged from these again when one of
  // its palms falls or is cut in, so no transformed copy of every palm is kept.
  struct Placed {
    std::shared_ptr<Mesh> mesh;
    Transform3D place;
    Basis turn;
  };
  std::map<const PalmTree*, Placed> _placed;
  std::map<int, std::shared_ptr<Material>> _mats;
  std::map<int, uint32_t> _formats;
};

}  // namespace vt
