#pragma once
// TreePack: the kingdom islands' trees from a small pack of OBJ tree models in four styles. Each
// model is analysed once (height, trunk radius and height, a shade and a wind weight per vertex);
// a spot picks its model by a hash of its position; a placed tree gets an eight-sided tapered trunk
// collider; and build() merges many placed trees of one style into one mesh, a surface per texture
// cut at SPLIT_VERTS vertices, each tree with its own slight hue. Static operations only.
//
// Threads: the caches sit behind one lock. Loading makes textures, so it belongs on the main
// thread: the warm-up (_load of every model, warm) comes first; a model first met on a worker
// thread is logged as an error (and still analysed under the lock).
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/task.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "engine/render/material.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

class Slice;

class TreePack {
 public:
  static constexpr const char* DIR = "res://art/trees_pack/";
  static constexpr const char* BARK_SHADER = "res://world/kit/tree_bark.glsl";
  static constexpr const char* LEAF_SHADER = "res://world/kit/tree_leaf.glsl";
  static constexpr float SWAY = 0.12f;
  static constexpr size_t SPLIT_VERTS = 20000;

  struct Style {
    const char* name;
    std::vector<const char*> models;  // in pick order; a model listed twice is picked twice as often
    Color bark, leaf;
    float frost;
  };
  static const std::array<Style, 4> STYLES;

  struct Surface {
    std::string texture;  // file name in the pack folder
    bool foliage = false;
    std::vector<Vec3> positions, normals;
    std::vector<Vec2> uvs;
    std::vector<uint32_t> indices;
    std::vector<float> shade, wind;
  };
  struct Model {
    bool found = false;
    float height = 0.01f, trunk_radius = 0.02f, trunk_height = 0.0f;
    std::vector<Surface> surfaces;
  };
  struct Row {
    std::string model;
    Transform3D transform;  // may scale non-uniformly
    int64_t seed = 0;
  };

  static bool has_style(const std::string& style);
  // models[|floor(x * 7.3) + floor(z * 3.1) * 5| mod n] of the style; empty for an unknown style.
  static std::string pick(const std::string& style, const Vec3& at);
  static float model_height(const std::string& model);
  // The analysed model (once per process). A model missing from the pack answers an empty record
  // with an error line.
  static const Model& _load(const std::string& model);
  // Registers every material build() will use, for drawing once behind the loading screen.
  static void warm();
  // 48 points: 16 triangles of a tapered eight-sided trunk, placed.
  static std::vector<Vec3> trunk_faces(const std::string& model, const Transform3D& placement);

  // Merges the rows into one node "PackTrees" appended to out (nothing for nothing to draw). With a
  // slice the work is spread over frames and the mesh is assembled on a worker thread; without one
  // the task completes before the call returns.
  static Task build(std::vector<Row> rows, std::string style, Slice* slice,
                    std::vector<std::unique_ptr<MeshInstance3D>>* out);
  // build() without a slice.
  static std::vector<std::unique_ptr<MeshInstance3D>> build_now(const std::vector<Row>& rows, const std::string& style);

  // The material of a texture, tint and frost, cached under "%s %s %.2f". Main thread.
  static std::shared_ptr<Material> material(const std::string& texture, bool foliage, const Color& tint, float frost);
  // A tree's hue for a seed: red, green and blue each near 1 (±0.07, ±0.05, ±0.07).
  static Color hue(int64_t seed);
  static const Style* style(const std::string& name);
};

}  // namespace vt
