#pragma once
// Raft: the player's motor raft. It floats on the sea model's swell, is driven by its lever's tilt
// (throttle) and steer, accelerates, coasts and turns, grounds on beaches, bumps walls, flies off
// crests, is pulled round and sunk by the whirlpool (and sent home), and parks and sleeps far from
// the player. It moves itself in the physics step at priority -10, before the rig. Frame: +x the bow,
// +y up, +z starboard; a positive yaw turns the bow from +x towards -z.
//
// What it needs of the world comes through slots its owner fills: the water height under a point
// and where the local player is (without one it never parks or sleeps).
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/aabb.h"
#include "engine/math/rng.h"
#include "engine/math/transform3d.h"

namespace vt {

class CollisionObject3D;
class KinematicBody3D;
class Material;
class PhysicsServer;

class Raft : public Node3D {
 public:
  static constexpr float MODEL_SCALE = 0.35f;
  static constexpr float SEA = 0.0f;
  static constexpr float DEG = 3.14159265358979f / 180.0f;
  static constexpr float TILT_MAX = 90.0f * DEG;
  static constexpr float REVERSE_MAX = 45.0f * DEG;
  static constexpr float STEER_MAX = 60.0f * DEG;
  static constexpr float STOP_DEAD = 6.0f * DEG;
  static constexpr float MAX_SPEED = 7.5f;
  static constexpr float ACCEL = 1.2f;
  static constexpr float DRAG = 0.5f;
  static constexpr float TURN_LENGTH = 7.0f;
  static constexpr float TURN_LAG = 0.9f;
  static constexpr float STRAIN_SLOW = 0.4f;
  static constexpr float REVERSE_SPEED = 0.4f;
  static constexpr float BOB = 0.025f;
  static constexpr float G = 9.8f;
  static constexpr float LAND_FRICTION = 2.4f;
  static constexpr float WALL_STEP = 0.55f;
  static constexpr float LAUNCH_VY = 0.6f;
  static constexpr float MAX_VY = 9.0f;
  static constexpr float IMPACT_FX = 2.2f;
  static constexpr float WAVE_TILT = 0.7f;
  static constexpr float WAVE_TILT_MAX = 6.0f * DEG;
  static constexpr float SLEEP_AT = 320.0f;
  static constexpr float WAKE_AT = 300.0f;
  static constexpr float SINK_RATE = 0.9f;  // m/s in the whirlpool's core
  static constexpr float SINK_HOME = 1.0f;  // sunk this far, it is sent home
  static constexpr const char* MODEL_PATH = "res://assets/models/raft.glb";

  struct Paint {
    float r, g, b, metallic, roughness;
  };
  // The paints by the lower-cased material name; a surface with none counts as "cooler".
  static const std::vector<std::pair<std::string, Paint>>& PAINT();

  explicit Raft(std::string name = "Raft");
  ~Raft() override;
  std::string class_name() const override { return "Raft"; }
  void physics_process(double dt) override;

  // Slots: the water's still height under a point (unset: SEA) and the local player's body (none: no
  // player known, so the raft never parks).
  std::function<float(const Vec3&)> water_at;
  std::function<std::optional<Vec3>()> player_at;
  float arm_length = 1.0f;  // the player's reach, for the park distance

  // Controls and state other parts read and write.
  float tilt = 0.0f, steer = 0.0f;
  float speed = 0.0f;
  float strain = 0.0f;
  bool running = false;  // the motor runs
  bool remote = false, ship = false, piloted = false, held = false;
  Vec2 rock{0.0f};
  float speed_mult = 1.0f;   // boosts and ramps
  float accel_mult = 1.0f;
  float hull_speed = 1.0f;   // the hull's damage factor
  float hull_sink = 0.0f;    // how far the damaged hull sits lower

  // Builds the model and colliders and sets it floating at `at` with the bow at `heading`.
  void setup(const Vec3& at, float heading);
  bool is_setup() const { return _built; }
  void _show(bool on);
  bool shown() const { return _shown; }
  // Back to its home mooring at once: still, engine off, unsunk.
  void send_home();
  // Puts it floating at a point with a heading (and makes that its home when asked).
  void put_at(const Vec3& at, float heading, bool as_home = false);

  Vec3 fwd_dir() const;
  float top_speed() const;
  float throttle() const;
  bool going() const;
  AABB deck_box() const { return _deck; }
  float _float_y() const;
  // The lift, pitch and roll the swell gives a raft at pos with that yaw at wave time t.
  Vec3 ride_pose(const Vec3& pos, float yaw, double t);

  // Read by tests and other parts.
  float _yaw = 0.0f, _yaw_rate = 0.0f;
  float _pitch = 0.0f, _roll = 0.0f, _pitch_v = 0.0f, _roll_v = 0.0f;
  float _vy = 0.0f, _sunk = 0.0f, _wave_k = 0.0f, _wave_dy = 0.0f, _shake = 0.0f, _time = 0.0f, _still_t = 0.0f;
  bool _air = false, _on_land = false, _aground = false, _blocked = false, _parked = false, _asleep = false;
  float _hb = -1e30f, _hs = -1e30f;
  int crashes = 0;
  float last_crash = 0.0f;
  int homes = 0;
  AABB _deck, _solid;
  Transform3D _home;
  Node3D* _model = nullptr;
  Node3D* _handle = nullptr;
  Node3D* _lever = nullptr;
  Node3D* _mount = nullptr;
  Node3D* _prop = nullptr;
  KinematicBody3D* _wood = nullptr;
  KinematicBody3D* _metal = nullptr;

 private:
  float _water(const Vec3& p) const;
  float _ground(const Vec3& p, float top);
  float _vertical(Vec3& p, const Vec3& old, float f);
  void _attitude(float dt);
  void _model_pose(float pitch, float roll, float dt);
  void _pose_lever();
  bool _sleep_test(float dt);
  void _crash(float strength);
  void _paint(Node* n);
  std::vector<uint32_t> _own_bodies() const;

  bool _built = false, _shown = true;
  Rng _rng{0x5eaf00dull};
  // The cached ride spots: their world x and z and the masks there, with the key they were made for.
  struct Spot {
    float x, z;
    std::optional<std::array<float, 3>> mask;
  };
  std::vector<Vec2> _local_spots;
  std::vector<Spot> _spots;
  Vec3 _spots_key{1e30f};
  Vec3 _ground_key{1e30f};
  Vec2 _posed{1e30f};
  Transform3D _lever_rest, _handle_rest, _mount_rest, _prop_rest;
  float _spin = 0.0f;
  Vec3 _model_off{0.0f};
  float _lift_sent = 1e30f;
};

}  // namespace vt
