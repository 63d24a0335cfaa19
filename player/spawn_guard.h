#pragma once
// SpawnGuard: keeps the player on real floors. It performs the safe teleports' holds (the player is
// frozen at the target until a floor is found there), watches a fresh landing spot for two seconds
// in case the body sinks through, and five times a second checks whether the player has ended up
// under the terrain or far below the world, and lifts it out. Runs first of all movers.
#include <functional>
#include <optional>

#include "engine/core/node.h"
#include "engine/math/vec.h"

namespace vt {

class MonkePlayer;

class SpawnGuard : public Node {
 public:
  static constexpr const char* GROUND = "ground";
  static constexpr float LIVE_R = 30.0f;
  static constexpr int SETTLE_FRAMES = 3;
  static constexpr float FIND_AFTER = 0.5f;
  static constexpr float HOLD_MAX = 12.0f;
  static constexpr float MOVED = 1.0f;
  static constexpr float CHECK_EVERY = 0.2f;
  static constexpr float UNDER_TIME = 0.6f;
  static constexpr float UP_REACH = 80.0f;
  static constexpr float FLOOR_REACH = 3.0f;
  static constexpr float KILL_Y = -28.0f;
  static constexpr float WATCH_TIME = 2.0f;
  static constexpr float WATCH_XZ = 1.0f;
  static constexpr float SINK = 0.3f;
  static constexpr float FLOOR_DOWN = 3.0f;
  static constexpr int PRIORITY = -20;

  SpawnGuard();
  std::string class_name() const override { return "SpawnGuard"; }

  MonkePlayer* player = nullptr;
  // Whether the world's colliders within r of a point exist yet (the collider buffer). Unset: they
  // always do.
  std::function<bool(const Vec3& at, float r)> live_near;

  bool holding = false;

  bool colliders_live(const Vec3& at) const { return !live_near || live_near(at, LIVE_R); }
  void hold(const Vec3& at, float up = 0.0f);
  void cancel();
  void watch(const Vec3& head);
  bool watching() const { return _watch_t > 0.0f; }
  std::optional<Vec3> floor_under(const Vec3& at, float up);
  Vec3 on_top(const Vec3& head);
  std::optional<Vec3> under_ground(const Vec3& head);

  void physics_process(double dt) override;

 private:
  void _hold_step(float dt);
  void _watch_step();
  void _release(const std::optional<Vec3>& to);
  void _check(float interval);

  Vec3 _hold_at{0.0f};
  float _held_t = 0.0f, _live_t = 0.0f, _up = 0.0f;
  int _settle = 0;
  bool _searched = false;
  std::optional<Vec3> _search;
  bool _rig_was_on = true, _stuck_was_on = true;
  float _check_t = 0.0f, _under_t = 0.0f;
  float _watch_t = 0.0f;
  Vec3 _watch_at{0.0f};
};

}  // namespace vt
