#pragma once
// AxeSmash: a held axe with a smash radius strikes the ground and hurts every foe around the point
// of impact; a player grown to giant size slams the ground with a hand and pushes foes away. Both
// show a dust ring, a thud, an expanding shock ring and a crack decal, and the same effect is
// replayed for the other players of the room (`play_fx`). Hits go through the spawner base's
// `land`, so on a peer that mirrors another's foes they are forwarded like any other hit and only a
// kill the foes' host confirms pays. Tracking and slams run in the physics step, the effect per
// rendered frame.
#include <functional>
#include <memory>
#include <optional>

#include "engine/core/node3d.h"
#include "engine/core/object.h"

namespace vt {

class AudioPlayer3D;
class AudioStream;
class CPUParticles3D;
class HitFx;
class MeshInstance3D;
class MonkePlayer;
class MonkeSword;
class StandardMaterial3D;
class Texture;

class AxeSmash : public Node3D {
 public:
  static constexpr float SMASH_SPEED = 4.0f;
  static constexpr double COOLDOWN = 0.6;
  static constexpr float GROUND_NY = 0.6f;
  static constexpr float REACH = 0.18f;
  static constexpr double WAVE_TIME = 0.4;
  static constexpr double CRACK_TIME = 1.0;
  static constexpr float SLAM_SCALE = 1.5f;
  static constexpr float SLAM_SPEED = 2.0f;
  static constexpr double SLAM_COOLDOWN = 0.5;
  static constexpr float PUSH = 3.0f;
  static constexpr uint32_t WORLD_MASK = 1;

  AxeSmash();
  ~AxeSmash() override;
  std::string class_name() const override { return "AxeSmash"; }

  MonkePlayer* player = nullptr;
  ObjectRef<MonkeSword> sword;
  HitFx* fx = nullptr;
  // Every smash (radius) and slam (minus its radius), for the room.
  std::function<void(const Vec3& at, float r)> on_smash;
  std::function<void(const Vec3& at, float radius, float scale)> on_slam_players;
  // The smash radius of the held item (the gear stats'); a test may set another.
  std::function<double()> smash_radius;

  void enter_tree() override;
  void physics_process(double dt) override;
  void process(double dt) override;

  int smash(const Vec3& at, float speed);
  int slam(int hand, const Vec3& at, float speed, float scale);
  static float slam_radius(float scale);
  void play_fx(const Vec3& at, float radius, bool heavy = false);
  static std::shared_ptr<Texture> crack_texture();
  // The crack's pixels as made (RGBA, 64 x 64), for tests.
  static const std::vector<uint8_t>& crack_pixels();

  bool effect_playing() const { return _age >= 0.0; }
  double effect_age() const { return _age; }
  MeshInstance3D* ring() const { return _ring; }
  MeshInstance3D* crack() const { return _crack; }
  CPUParticles3D* dust() const { return _dust; }
  double smash_cooldown() const { return _smash_cd; }

 private:
  void _frame(double dt);
  double _radius() const;
  std::optional<Vec3> _prev;
  double _smash_cd = 0.0, _slam_cd = 0.0;
  double _age = -1.0;
  float _fx_radius = 1.0f;
  CPUParticles3D* _dust = nullptr;
  MeshInstance3D* _ring = nullptr;
  MeshInstance3D* _crack = nullptr;
  std::shared_ptr<StandardMaterial3D> _ring_mat, _crack_mat;
  AudioPlayer3D* _thud = nullptr;
  AudioPlayer3D* _boom = nullptr;
};

}  // namespace vt
