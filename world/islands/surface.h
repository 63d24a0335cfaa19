#pragma once
// What an island's ground is made of, and the meshes and collider faces built from it: the kind of
// every heightfield point (sand, grass, rock, path, dirt), the hidden mask with one surface per
// kind (where grass may grow), the blended ground's vertex weights and its bands of rows, and the
// collider triangles by surface name. All pure computation over the heightfield, for worker
// threads; the nodes are made from the results on the main thread.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <memory>

#include "engine/assets/mesh_arrays.h"
#include "engine/render/material.h"
#include "world/islands/heightfield.h"

namespace vt {

class MeshInstance3D;
class Node3D;
class WorkerPool;

class IslandSurface {
 public:
  enum Kind : uint8_t { SAND = 0, GRASS = 1, ROCK = 2, PATH = 3, DIRT = 4 };
  static constexpr int KINDS = 5;
  static const std::array<const char*, KINDS> SURF_NAMES;
  static const std::array<int, KINDS> RANK;      // by kind: rock > path > dirt > grass > sand
  static const std::array<int, KINDS> SURF_OF;   // by rank: the kind
  static const std::array<int, KINDS> BLEND_OF;  // by kind: the blend channel (sand, grass, rock, path)
  static constexpr int GROUND_BAND_VERTS = 6000;
  // Walkway paint bits (one byte per heightfield point, from the walkway carving).
  static constexpr uint8_t PAINT_INSIDE = 1, PAINT_EDGE = 2, PAINT_BESIDE = 4;

  // A kind name's code; -1 for a name that is none of the five.
  static int code_of(const std::string& name);

  struct Kinds {
    std::vector<uint8_t> kinds;  // per point, row-major like the heights
    std::vector<Vec3> normals;
  };
  // The kinds pass: rows spread over the pool as the heightfield's rows are (threads 0: inline).
  static Kinds kinds(const IslandHeightfield& hf, const IslandGround& ground,
                     const std::vector<uint8_t>* paint = nullptr, WorkerPool* pool = nullptr, int threads = 0);
  // The kind a mask triangle takes from its corners.
  static int triangle_kind(int a, int b, int c);
  // The mask: one surface per kind code that has triangles, in code order (empty arrays for a kind
  // without triangles).
  static std::array<MeshArrays, KINDS> mask(const IslandHeightfield& hf, const Kinds& k);
  // Blend weights per point: the 3 x 3 block votes, the centre twice.
  static std::vector<Color> weights(const IslandHeightfield& hf, const Kinds& k);
  // The blended ground in bands of rows (each one surface).
  static std::vector<MeshArrays> bands(const IslandHeightfield& hf, const Kinds& k, const std::vector<Color>& w);
  // Collider triangles (three island-local points each) by surface name; "grass" is "snow" on a
  // snowy island.
  static std::map<std::string, std::vector<Vec3>> ground_faces(const IslandHeightfield& hf, const Kinds& k,
                                                               bool edited, bool snow,
                                                               const std::vector<uint8_t>* paint = nullptr);

  static constexpr const char* BLEND_SHADER = "res://world/islands/ground_blend.glsl";
  using Materials = std::map<std::string, std::shared_ptr<Material>>;
  // The island's ground materials by name: "sand", "grass", "rock", "dirt", "wood" from the hub's
  // surfaces of those names and "path" from its "cobblestone". Main thread.
  static Materials ground_materials();
  // The blend material for a biome (main thread). A layer whose source is not a shader material
  // makes the whole ground use that plain material instead.
  static std::shared_ptr<Material> blend_of(const Materials& mats, const BiomeSpec& bio);
  // The hidden mask node "GroundKinds" under parent (main thread): one surface per kind that has
  // triangles, in code order, each with that kind's ground material, and the meta "arrays" (a
  // std::vector<MeshArrays> in the same order). Null when no kind has triangles.
  static MeshInstance3D* add_mask(Node3D* parent, const std::array<MeshArrays, KINDS>& mask, const Materials& mats);
  // How the grass field reads the mask: the grass material grows grass, the sand material is sand,
  // any other grows none.
  static std::function<std::string(const Material*)> grass_kinds(const Materials& mats);
};

}  // namespace vt
