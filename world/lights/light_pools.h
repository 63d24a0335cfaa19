#pragma once
// LightPools: soft pools of light painted on the ground under lamps and torches. Each pool is a disc
// of 16 sectors and 4 rings that hugs the ground as a height callable reports it (following slopes
// and drops, never climbing a wall or a step), and all pools of a place are one run-time mesh.
#include <functional>
#include <memory>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/vec.h"

namespace vt {

class MeshInstance3D;
class ShaderMaterial;

struct LightPool {
  Vec3 centre{0.0f};
  float radius = 1.0f;
  float strength = 1.0f;
  Color hue{1, 1, 1, 1};
};

// Ground height under (x, z), looking down from y; NaN where there is none.
using PoolGround = std::function<float(float x, float z, float from_y)>;

class LightPools {
 public:
  static constexpr int RINGS = 4, SEGS = 16;
  static constexpr float LIFT = 0.05f;  // metres above the ground
  static constexpr float VIEW = 140.0f;
  static constexpr const char* SHADER = "res://world/lights/light_pool.glsl";

  struct Accum {
    std::vector<Vec3> positions;
    std::vector<Vec2> uvs;
    std::vector<Color> colors;
    std::vector<uint32_t> indices;
  };

  // The one shared pool material (made on first use; null with a log line without its shader).
  static std::shared_ptr<ShaderMaterial> material();
  static Accum start() { return {}; }
  static void add(Accum& acc, const std::vector<LightPool>& pools, const PoolGround& ground);
  // A "LightPools" node holding the accumulated discs, or null when nothing was added.
  static std::unique_ptr<MeshInstance3D> finish(Accum& acc);
  static std::unique_ptr<MeshInstance3D> build(const std::vector<LightPool>& pools, const PoolGround& ground);
};

}  // namespace vt
