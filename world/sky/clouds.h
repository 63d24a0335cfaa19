#pragma once
// Clouds: the static cloud layer. Puffs placed once from a fixed seed in clusters high over the sea
// around the hub, drawn as one instanced mesh that is never culled and casts no shadow.
#include <array>
#include <memory>

#include "engine/math/transform3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"

namespace vt {

class Mesh;
class ShaderMaterial;

class Clouds : public MultiMeshInstance3D {
 public:
  static constexpr int COUNT = 56;
  static constexpr float TILE = 6000.0f;
  static constexpr float LOW = 170.0f, HIGH = 300.0f;
  static constexpr int SIDES = 9;
  static constexpr int RINGS = 3;
  static constexpr uint64_t SEED = 1717;
  static constexpr const char* SHADER_PATH = "res://world/clouds.glsl";

  // One lobe of the puff, in unit space: centre x and z, radius, height over radius.
  struct Lobe {
    float x, z, r, height;
  };
  static constexpr std::array<Lobe, 7> PUFFS = {{{0.0f, 0.0f, 0.5f, 1.15f},
                                                 {-0.45f, 0.1f, 0.38f, 1.0f},
                                                 {0.5f, -0.05f, 0.36f, 1.05f},
                                                 {0.15f, 0.35f, 0.33f, 0.95f},
                                                 {-0.1f, -0.35f, 0.32f, 0.9f},
                                                 {0.85f, 0.15f, 0.24f, 0.85f},
                                                 {-0.85f, -0.1f, 0.22f, 0.8f}}};

  Clouds();
  std::string class_name() const override { return "Clouds"; }

  // The one puff: seven domed lobes on flat bases, one surface.
  static std::shared_ptr<Mesh> puff_mesh();
  // The puffs' transforms, drawn from the seed in the layer's fixed order.
  static std::array<Transform3D, COUNT> layout();

  void enter_tree() override;

 private:
  bool _built = false;
};

}  // namespace vt
