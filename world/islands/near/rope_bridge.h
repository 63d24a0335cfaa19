#pragma once
// RopeBridge: fifteen planks hung between two anchors on a sagging curve, with hangers, hand rails
// and foot ropes, each plank its own kinematic box body. The span moves as a vibrating string of
// three modes: the local player's weight presses it down where they stand, footsteps and landings
// set it swinging, and it settles when they leave. Every physics step planks, bodies and ropes are
// posed from the modes and a player on the deck is carried with it. Nothing of it travels over the
// network: each peer's bridge moves for its own player.
#include <array>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"

namespace vt {

class CollisionObject3D;
class Material;
class Mesh;
class MonkePlayer;
class MultiMesh;
class MultiMeshInstance3D;

class RopeBridge : public Node3D {
 public:
  static constexpr int PLANKS = 15;
  static constexpr int MODES = 3;
  static constexpr Vec3 PLANK{1.8f, 0.1f, 0.5f};
  static constexpr float HALF_W = 0.95f;
  static constexpr float RAIL = 1.0f;
  static constexpr float ROPE = 0.05f;
  static constexpr std::array<float, MODES> HZ{1.1f, 2.3f, 3.6f};
  static constexpr float DAMP = 0.15f;
  static constexpr float WEIGHT = 0.26f;
  static constexpr float STEP_KICK = 0.12f;
  static constexpr float LAND_KICK = 0.16f;
  static constexpr float STEP_EVERY = 0.38f;
  static constexpr float SLEEP_ENERGY = 0.0005f;
  static constexpr int ROPES = 2 * (PLANKS + 1) + 4 * PLANKS;

  // What one physics step reads of the player, in the bridge's frame.
  struct Reading {
    Vec3 pos{0.0f};
    Vec3 vel{0.0f};
  };

  explicit RopeBridge(std::string name = "Bridge");
  std::string class_name() const override { return "RopeBridge"; }

  // Builds the bridge between two anchors of the parent's frame and poses it at rest. False, with
  // one line, when the anchors stand at one horizontal point (the span has no direction).
  bool setup(const Vec3& from, const Vec3& to, float sag = 1.4f, std::shared_ptr<Material> material = nullptr,
             float scale = 1.0f);
  void set_active(bool on);
  bool active() const { return _active; }

  ObjectRef<MonkePlayer> player;

  // --- the span ---
  float span_of(const Vec3& p) const;
  Vec3 chord(float s) const;
  float bend(float s) const;
  Vec3 deck(float s) const;
  // Whether a player there loads the bridge, and where along it.
  std::optional<float> load_at(const Vec3& p) const;
  // One step of the modes with the player read as given (none: no player). Returns the deck's rise
  // under the load point (0 without load); poses the bridge.
  float step(double dt, const std::optional<Reading>& r);

  std::array<float, MODES> q{0.0f, 0.0f, 0.0f};
  std::array<float, MODES> rate{0.0f, 0.0f, 0.0f};
  bool awake = true;
  bool on_bridge = false;
  float last_kick = 0.0f;  // the kick of the last step, for tests and the sounds
  Vec3 plank_size = PLANK;
  float half_w = HALF_W;

  static std::shared_ptr<Mesh> box_mesh(const Vec3& size, float density, std::shared_ptr<Material> material);
  const std::vector<CollisionObject3D*>& bodies() const { return _bodies; }
  MultiMeshInstance3D* plank_mesh = nullptr;
  MultiMeshInstance3D* rope_mesh = nullptr;

  void physics_process(double dt) override;

 private:
  void _pose();
  Transform3D _segment(const Vec3& from, const Vec3& to, float thick) const;

  Vec3 _a{0.0f}, _b{0.0f};
  float _sag = 1.4f;
  Vec3 _dir{0.0f, 0.0f, 1.0f}, _side{1.0f, 0.0f, 0.0f};
  float _last_vy = 0.0f;
  float _step_timer = 0.0f;
  bool _active = false;
  std::mt19937 _rng;
  std::vector<CollisionObject3D*> _bodies;
};

}  // namespace vt
