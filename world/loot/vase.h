#pragma once
// Vase: a clay vase a fast hand or blade shatters into a burst of shards (one shared mesh, moved by
// its shader) and that stands whole again 90 s later; a slow touch makes it wobble. An arrow
// shatters it too. `shatter` breaks it quietly; a local breaker emits `shattered` afterwards, which
// the hub turns into the room's message and the vase's gold. Main thread, fixed-rate steps.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/transform3d.h"

namespace vt {

class AudioPlayer3D;
class Mesh;
class MeshInstance3D;
class MonkePlayer;
class MonkeSword;
class StaticBody3D;

// The points that break a crate or a vase: the two locomotion hands and, while the blade is held,
// three points along it.
struct BreakPoints {
  static constexpr int MOST = 5;
  static constexpr std::array<float, 3> BLADE{0.12f, 0.22f, 0.32f};
  std::array<Vec3, MOST> at{};
  int n = 0;
  static BreakPoints of(const MonkePlayer& p, const MonkeSword* sword);
};

class Vase : public Node3D {
 public:
  static constexpr const char* SCENE = "world/loot/vase.glb";
  static constexpr const char* SHARD_SHADER = "res://world/loot/vase_shards.glsl";
  static constexpr const char* SHATTER_SFX = "assets/sfx/vase_shatter.wav";
  static constexpr const char* KNOCK_SFX = "assets/sfx/cobble_step.wav";
  static constexpr float BREAK_SPEED = 1.3f;
  static constexpr float REACH = 0.06f;
  static constexpr float RADIUS = 0.21f;
  static constexpr float HEIGHT = 0.5f;
  static constexpr double LAST = 2.2;
  static constexpr double COME_BACK = 90.0;
  static constexpr float WOBBLE = 0.14f;
  static constexpr double WOBBLE_T = 0.7;
  static constexpr float TICK_NEAR = 6.0f;
  static constexpr float TEST_WITHIN = 3.0f;

  explicit Vase(std::string name = "Vase");
  ~Vase() override;
  std::string class_name() const override { return "Vase"; }

  MonkePlayer* player = nullptr;
  MonkeSword* sword = nullptr;
  bool broken = false;
  bool on_floor = false;
  Signal<> shattered;

  // False (one warning for all vases) when the vase scene is missing: nothing stands there.
  bool ready_vase() const { return _model != nullptr; }
  void shatter();
  void restore();
  void settle();
  void prewarm(const Vec3& at);
  // The model's middle in the world (where the cylinder of the vase is centred).
  Vec3 middle() const;
  double broken_for() const { return _t; }
  bool wobbling() const { return _wob_t < WOBBLE_T; }
  const Vec3& wobble_axis() const { return _wob_axis; }
  MeshInstance3D* shard_burst() const { return _burst; }
  MeshInstance3D* whole() const { return _whole; }
  StaticBody3D* body() const { return _body; }
  bool inside(const Vec3& p) const;

  void ready() override;
  void physics_process(double dt) override;
  // One fixed-rate step (tests drive it directly).
  void step(double dt);

 private:
  void _nudge(const Vec3& from);
  void _lean();
  Node3D* _model = nullptr;
  Transform3D _rest;
  MeshInstance3D* _whole = nullptr;
  MeshInstance3D* _burst = nullptr;
  StaticBody3D* _body = nullptr;
  AudioPlayer3D* _shatter_sfx = nullptr;
  AudioPlayer3D* _knock = nullptr;
  double _t = 0.0;
  float _bottom = 0.0f, _mid = 0.0f;
  std::array<std::optional<Vec3>, BreakPoints::MOST> _last{};
  std::array<bool, BreakPoints::MOST> _was_in{};
  double _wob_t = WOBBLE_T;
  Vec3 _wob_axis{1, 0, 0};
  int _prewarm = 0;
  bool _set_up = false;
};

}  // namespace vt
