#pragma once
// DroppedItem: a loose item lying in the world. A small body falls and rolls; once it rests, the
// item's model rises over it, bobbing and turning, and a fresh grip of the owner's hand near it
// takes it back into the bag. It lives 60 s and fades over its last 1.5 s. Dropped with a bag, it
// is shared with the room through the shared drops, which show it to the others as a ghost.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/physics/rigid_body_3d.h"
#include "net/replication/shared_drops.h"

namespace vt {

class Inventory;
class MeshInstance3D;
class MonkePlayer;
class Node3D;

class DroppedItem : public RigidBody3D, public SharedDropNode {
 public:
  static constexpr double LIFE = SharedDrops::LIFE;
  static constexpr double FADE = 1.5;
  static constexpr float GRAB = 0.25f;
  static constexpr float FLOAT_Y = 0.3f;
  static constexpr float BOB = 0.035f;
  static constexpr float BOX = 0.16f;
  static constexpr float MASS = 0.5f;
  static constexpr double SETTLE_AGE = 0.4;
  static constexpr float SETTLE_SPEED = 0.25f;
  static constexpr float LIFT_RATE = 2.0f;
  static constexpr float SPIN = 0.9f;

  DroppedItem();
  std::string class_name() const override { return "DroppedItem"; }

  // Builds the item and adds it under parent at the world point, sharing it when a bag is given.
  // A visual given is moved into the body (no floating model then).
  static DroppedItem* spawn(Node* parent, const std::string& item_id, const Vec3& at, const Vec3& velocity = Vec3(0.0f),
                            std::unique_ptr<Node3D> visual = nullptr, Inventory* bag = nullptr, int64_t count = 1);

  std::string item_id;
  int64_t count = 1;
  ObjectRef<Inventory> inventory;  // none: untakeable and unshared
  ObjectRef<MonkePlayer> player;   // set by the dropper after spawn
  // Where what the bag cannot take goes (the interface root's tray); true when taken. Empty: it
  // stays on the ground.
  std::function<bool(const std::string& id, int64_t n)> tray;
  // Whether the player is a ghost (who cannot pick things up); empty: never.
  std::function<bool()> ghosted;
  // The ground's height under a point (none: no ground there). With it, an item that ever sinks
  // through the ground (a thin ground mesh, a hand held under a slope) is set back on it.
  std::function<std::optional<float>(const Vec3&)> ground;
  static constexpr double GROUND_CHECK = 0.25;  // seconds between two looks
  static constexpr float SUNK = 0.3f;           // metres under the ground that count as fallen through
  double age = 0.0;
  bool gone = false;

  bool net_loose() const override { return !gone; }
  Vec3 net_pos() const override { return global_position(); }
  void net_take() override { despawn(); }
  void despawn();

  void physics_process(double dt) override;
  void enter_tree() override;
  void exit_tree() override;
  // One fixed-rate step of the rules with given hands and grips (the physics step calls it with
  // the player's).
  void step(double dt, const std::array<Vec3, 2>& hands, const std::array<bool, 2>& grips);

  Node3D* floater() const { return _float; }
  float lift() const { return _lift; }
  bool settled() const { return _settled; }
  float fade() const { return _fade; }

 private:
  void _build(std::unique_ptr<Node3D> visual);
  void _take();
  double _check = 0.0;
  std::array<bool, 2> _grip_was{true, true};  // a hand already closed when it was let go takes nothing
  std::vector<MeshInstance3D*> _meshes;
  Node3D* _float = nullptr;  // under the body's parent, in world space
  float _lift = 0.0f;
  float _phase = 0.0f;
  bool _settled = false;
  float _fade = 0.0f;
};

}  // namespace vt
