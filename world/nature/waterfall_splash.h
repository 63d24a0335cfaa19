#pragma once
// The drops and mist at the foot of the hub's waterfall: two particle emitters laid along the
// fall's foot (its vertices near the bottom of the texture) that throw up and away from the falling
// water. They sleep while no camera is within 70 m. Main thread only.
#include <memory>

#include "engine/core/node3d.h"

namespace vt {

class CPUParticles3D;
class Material;
class MeshInstance3D;

class WaterfallSplash : public Node3D {
 public:
  static constexpr float SLEEP_DIST = 70.0f;
  static constexpr double CHECK_EVERY = 0.5;
  static constexpr const char* SHADER_PATH = "res://world/nature/splash.glsl";
  static constexpr float FOOT_V = 0.9f, TOP_V = 0.1f;  // texture v of the foot and top rows

  explicit WaterfallSplash(std::string name = "WaterfallSplash");
  std::string class_name() const override { return "WaterfallSplash"; }

  // Places the node at the middle of the fall's foot, local +z away from the water and x along the
  // foot, and adds the emitters; builds nothing when the mesh has no foot or no top.
  void build(MeshInstance3D& fall);

  Vec3 middle{0.0f};
  Vec3 outward{0.0f, 0.0f, 1.0f};
  bool awake() const { return _awake; }
  CPUParticles3D* drops() const { return _drops; }
  CPUParticles3D* mist() const { return _mist; }

  // Wakes or sleeps the emitters for a camera at that point (none: left as they are).
  void _check(const Vec3* camera);
  void process(double dt) override;

 private:
  CPUParticles3D* _emitter(const char* name, float half_foot, bool drops);
  CPUParticles3D* _drops = nullptr;
  CPUParticles3D* _mist = nullptr;
  bool _awake = true;
  double _since = 0.0;
};

}  // namespace vt
