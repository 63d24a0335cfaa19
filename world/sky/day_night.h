#pragma once
// DayNight: the one sky every player shares. The time of day comes from the real clock over a
// 1,200-second cycle, so players agree on the sun without a message between them. It owns the world
// environment (sky, ambient, fog) and the one directional light (the sun by day, the moon by night)
// and publishes the global shader parameters the sea, the sky-lit materials and the clouds read.
// A storm, a dim factor and dungeon lighting darken it on demand; the time can be pinned.
#include <memory>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/vec.h"

namespace vt {

class DirectionalLight3D;
class Environment;
class ShaderMaterial;
class WorldEnvironment;

class DayNight : public Node3D {
 public:
  static constexpr double CYCLE = 1200.0;
  static constexpr Color DUNGEON_AMBIENT{0.86f, 0.72f, 0.58f, 1.0f};
  static constexpr float DUNGEON_AMBIENT_ENERGY = 0.62f;
  static constexpr double APPLY_EVERY = 0.5;  // seconds of frame time between applications
  static constexpr const char* SKY_SHADER = "res://world/sky.glsl";
  static constexpr const char* GROUP = "day_night";

  DayNight();
  std::string class_name() const override { return "DayNight"; }

  // The clock's time of day: Unix seconds modulo the cycle, over the cycle.
  static double clock_time();

  // 0 or more pins the time of day; a negative value follows the clock again. Applies at once.
  void force(float t);
  // Callers may call these every step: changes too small to see are ignored.
  void set_storm(float f);
  void set_dim(float f);
  void set_dungeon(bool on);
  // Strictly before 0.23 or after 0.77.
  bool is_night() const { return time < 0.23f || time > 0.77f; }

  float time = 0.5f;
  float forced = -1.0f;
  bool dungeon = false;
  float storm = 0.0f;
  float dim = 0.0f;
  float daylight = 1.0f;

  // What it owns, for its readers and tests.
  const std::shared_ptr<Environment>& environment() const { return _env; }
  const std::shared_ptr<ShaderMaterial>& sky_material() const { return _sky; }
  DirectionalLight3D* light() const { return _light; }
  // The unit sun direction of the last application (also below the horizon).
  Vec3 sun_dir() const { return _sun; }

  void enter_tree() override;
  void process(double dt) override;

 private:
  void _apply();
  std::shared_ptr<Environment> _env;
  std::shared_ptr<ShaderMaterial> _sky;
  WorldEnvironment* _world_env = nullptr;
  DirectionalLight3D* _light = nullptr;
  Vec3 _sun{0.0f, 1.0f, 0.0f};
  double _since = 0.0;
};

}  // namespace vt
