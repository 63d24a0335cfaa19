#pragma once
// Seagulls: six flocks of nine gulls high over the sea, one instanced draw of 54 quads whose flight
// round the hub and wing beats the gull shader computes. Each instance carries its place in its
// flock's V (its transform, no turn) and its flock's start angle, radius, height and speed (custom
// data), drawn from seed 7 in a fixed order, so every run and every peer sees the same flocks.
#include <array>

#include "engine/math/transform3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"

namespace vt {

class Seagulls : public MultiMeshInstance3D {
 public:
  static constexpr int FLOCKS = 6;
  static constexpr int PER_FLOCK = 9;
  static constexpr int COUNT = FLOCKS * PER_FLOCK;
  static constexpr uint64_t SEED = 7;
  static constexpr const char* SHADER_PATH = "res://world/sea/gull.glsl";

  struct Bird {
    Vec3 offset;  // within its flock: +x to the side, -z back from the leader
    Vec4 flock;   // start angle (rad), radius (m), height (m), speed (m/s)
  };
  // The 54 birds in instance order (flock f's bird b at f * 9 + b).
  static std::array<Bird, COUNT> layout();

  Seagulls();
  std::string class_name() const override { return "Seagulls"; }
  void enter_tree() override;

 private:
  bool _built = false;
};

}  // namespace vt
