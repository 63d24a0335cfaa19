#pragma once
// HandGrip: lets a hand hold on to a climbable body while the grip is pressed. The hand stays locked
// to a point on that body, even while the body moves, and the player's body hangs from the held
// points and follows the arms. Letting go of the last hold throws the body with its recent speed.
// Only bodies marked climbable (meta "climbable" or group "climbable") that lie on LAYER can be held.
#include <array>
#include <deque>
#include <memory>

#include "engine/core/node3d.h"
#include "engine/physics/collision_object_3d.h"
#include "player/step_result.h"

namespace vt {

class MonkePlayer;
class Shape3D;

class HandGrip : public Node {
 public:
  static constexpr uint32_t LAYER = 1u << 12;
  static constexpr float GRIP_EXTRA = 0.04f;
  static constexpr float LET_GO = 1.0f;
  static constexpr float FLING_MAX = 14.0f;
  static constexpr int VEL_N = 4;

  HandGrip();
  ~HandGrip() override;
  std::string class_name() const override { return "HandGrip"; }

  void setup(MonkePlayer* player);
  static bool climbable(const Object* o);
  bool active() const { return _held[0] || _held[1]; }
  bool holding(int hand) const { return hand >= 0 && hand < 2 && _held[size_t(hand)]; }
  CollisionObject3D* held_body(int hand) const;
  // Before the locomotion: updates the holds; true when any hand holds.
  bool pre(const std::array<Vec3, 2>& targets, float dt);
  // After the locomotion, when pre said true: the move that hangs the body from its holds.
  StepResult post(const StepResult& result, const std::array<Vec3, 2>& targets, float dt);
  // When no hand holds: the grip spheres follow the hands.
  void follow();
  float grip_radius() const;

  // After something else carried the player with its hands (a raft the player holds on to): the
  // held hands went with it and still hold.
  void carried();

  // Per frame: a climbed body that moved drags the player with it.
  void process(double dt) override;

 private:
  bool _grab(int i);
  void _release(int i, float dt);
  bool _still_valid(int i) const;
  Vec3 _grip_world(int i) const;
  Vec3 _arm_target(const Vec3& target) const;

  MonkePlayer* _player = nullptr;
  std::array<bool, 2> _held{false, false};
  std::array<ObjectRef<CollisionObject3D>, 2> _body;
  std::array<Vec3, 2> _local{Vec3(0.0f), Vec3(0.0f)};
  std::array<Vec3, 2> _placed{Vec3(0.0f), Vec3(0.0f)};
  std::deque<Vec3> _history;
  std::array<Node3D*, 2> _spheres{nullptr, nullptr};
  std::shared_ptr<Shape3D> _shape;
};

}  // namespace vt
