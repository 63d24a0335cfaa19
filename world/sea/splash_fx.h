#pragma once
// SplashFx: a pool of ten splash sounds and sprays for fights at sea. Each play takes the next slot
// in turn (cutting off one still sounding), so playing never allocates. `play` splashes at sea level
// under a point, `play_at` exactly there; `set_bus` routes every slot's sound (an echo bus during a
// fight, "Master" after it). Built when it enters the tree; a play before that does nothing.
#include <array>
#include <memory>
#include <string>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"

namespace vt {

class AudioPlayer3D;
class CPUParticles3D;
class Mesh;

class SplashFx : public Node3D {
 public:
  static constexpr int POOL = 10;
  static constexpr float SEA_Y = 0.0f;
  static constexpr float UNIT_SIZE = 8.0f;
  static constexpr int DROPS = 20;

  explicit SplashFx(std::string name = "SplashFx");
  std::string class_name() const override { return "SplashFx"; }
  void enter_tree() override;

  void play(const Vec3& at, bool big = false);
  void play_at(const Vec3& at, bool big = false);
  void set_bus(const std::string& bus);

  bool built() const { return _built; }
  int next_slot() const { return _next; }
  AudioPlayer3D* sound(int i) const { return i >= 0 && i < POOL ? _sounds[size_t(i)] : nullptr; }
  CPUParticles3D* burst(int i) const { return i >= 0 && i < POOL ? _bursts[size_t(i)] : nullptr; }
  // The drop mesh every splash shares, made once per process.
  static std::shared_ptr<Mesh> drop_mesh();
  // A drop of spray of the sea's effects (splashes, the raft's crash and boost sprays, the ramps'
  // skid spray): a small unshaded sphere of six segments and three rings in its colour, made once
  // per process for each name.
  static std::shared_ptr<Mesh> spray_drop(const std::string& name, float radius, const Color& colour);

 private:
  bool _built = false;
  int _next = 0;
  std::array<AudioPlayer3D*, POOL> _sounds{};
  std::array<CPUParticles3D*, POOL> _bursts{};
  Rng _rng;
};

}  // namespace vt
