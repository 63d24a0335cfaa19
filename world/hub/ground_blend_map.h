#pragma once
// GroundBlendMap: lets the sand, grass, rock and path looks run into each other. Every surface of
// those kinds is drawn with one of four copies of one blend material that samples all four
// textures and mixes them by a weight texture, baked once by rasterising from above which kind lies
// on top at each point. A plain object: made, filled, baked once; its materials live on.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/image.h"
#include "engine/assets/mesh_arrays.h"
#include "engine/math/transform3d.h"
#include "engine/render/material.h"
#include "engine/render/shader_material.h"

namespace vt {

class GroundBlendMap {
 public:
  static constexpr const char* SHADER_PATH = "res://world/hub/ground_blend_map.glsl";
  static constexpr std::array<const char*, 4> KINDS = {"sand", "grass", "rock", "path"};
  // When set, a bake writes its result to the cache path and the cache is not read.
  static inline bool saving = false;

  // looks: the source material of each kind, whose tex, tint and near_scale are copied.
  GroundBlendMap(const std::array<std::shared_ptr<Material>, 4>& looks, bool local = false,
                 float pixels_per_metre = 2.0f, const std::string& cache_path = "");

  std::array<std::shared_ptr<ShaderMaterial>, 4> mats;

  // Adds a surface's triangles, moved by xf, to a slot; nothing while the cache is used.
  void add(int slot, const MeshArrays& surface, const Transform3D& xf = Transform3D());
  // Computes the weights (or takes the cache) and hands them to the four materials. Call once.
  void bake();

  bool from_cache() const { return _cached; }
  const std::vector<Vec3>& triangles(int slot) const { return _tris[size_t(slot)]; }
  // The last bake's weight image and rectangle (x, z of the corner, width, depth in metres).
  const Image& weights() const { return _weights; }
  Vec4 map_rect() const { return _rect; }

 private:
  std::array<std::vector<Vec3>, 4> _tris;
  float _ppm;
  std::string _cache;
  bool _cached = false;
  Image _weights;
  Vec4 _rect{0.0f};
  void _hand_out();
};

}  // namespace vt
