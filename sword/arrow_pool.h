#pragma once
// ArrowPool: the local player's twelve arrows. It hands out a slot for an arrow in hand, poses it
// while the bow holds it, flies it under gravity (homing ones turn toward the nearest live foe and
// fall slower), sticks it into the world or pins it to a moving target, and recycles it. Foes and
// the archery target read the flying arrows' tips and velocities each physics step and pin or drop
// what they hit; remote players are tested through `player_hit`; a flight ended by the world is
// announced by `hit`. Main thread; flights run in the physics step.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/physics/physics_server.h"

namespace vt {

class CollisionObject3D;
class Mesh;
class MeshInstance3D;
struct MeshArrays;

class ArrowPool : public Node3D {
 public:
  static constexpr int POOL_SIZE = 12;
  static constexpr float HOME_RANGE = 30.0f;
  static constexpr float HOME_TURN = 3.2f;
  static constexpr float LENGTH = 0.72f;
  static constexpr float GRAVITY = 9.81f;
  static constexpr float HOMING_FALL = 0.15f;
  static constexpr double STICK_TIME = 8.0;
  static constexpr double FLY_TIME = 12.0;
  static constexpr float SINK = 0.07f;
  static constexpr uint32_t WORLD_MASK = 1;

  enum class State { IDLE, HELD, FLYING, STUCK };

  ArrowPool();
  ~ArrowPool() override;
  std::string class_name() const override { return "ArrowPool"; }

  std::array<MeshInstance3D*, POOL_SIZE> nodes{};
  std::array<State, POOL_SIZE> state{};
  std::array<Vec3, POOL_SIZE> vel{};
  std::array<double, POOL_SIZE> age{};
  std::array<bool, POOL_SIZE> homing{};
  std::array<ObjectRef<Node3D>, POOL_SIZE> pinned{};
  std::vector<BodyId> exclude;
  // A remote player struck along the segment (from, to) at that velocity: true ends the flight.
  std::function<bool(const Vec3& from, const Vec3& to, const Vec3& vel)> player_hit;
  // The centre of the nearest live foe whose centre lies within `range` of a point, or none; the
  // combat room fills it (empty: homing arrows find nothing and fly straight).
  std::function<std::optional<Vec3>(const Vec3& at, float range)> nearest_foe;

  // A flight ended on the world: the point, what it struck and the arrow's velocity.
  Signal<Vec3, CollisionObject3D*, Vec3> hit;

  void enter_tree() override;
  void physics_process(double dt) override;

  int take();
  void drop(int i);
  void place(int i, const Vec3& nock, const Vec3& dir);
  void place_xf(int i, const Transform3D& xf);
  void fire(int i, const Vec3& v);
  void pin(int i, Node3D* target, const Vec3& at);
  Vec3 tip(int i) const;
  bool valid(int i) const { return i >= 0 && i < POOL_SIZE; }
  int flying_count() const;

  // Turns v toward target by at most HOME_TURN * dt, keeping its speed.
  static Vec3 steer(const Vec3& v, const Vec3& from, const std::optional<Vec3>& target, float dt);
  // Appends a box (size, turned and placed by xf, one colour) to mesh arrays.
  static void box(MeshArrays& st, const Transform3D& xf, const Vec3& size, const Color& colour);
  // The one arrow mesh every slot shares.
  static std::shared_ptr<Mesh> arrow_mesh();

 private:
  void _fly(int i, double dt);
  std::array<uint64_t, POOL_SIZE> _taken{};
  std::array<Transform3D, POOL_SIZE> _rel{};
  std::array<bool, POOL_SIZE> _pinned{};
  uint64_t _takes = 0;
};

}  // namespace vt
