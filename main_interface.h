#pragma once
// The interface as a start-up step: "ui" brings up the interface root under the main scene and
// wires it to the rig, the save game and the connection service; the tray of what a full bag could
// not take is kept in the save under "tray".
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/physics/rigid_body_3d.h"
#include "net/replication/shared_drops.h"

namespace vt {

class MonkeUi;
class MonkePlayer;

// An item the player put down from the menu: it falls and lies in the world for the shared drops'
// life, the others see it through the shared drops and may win it, and a closing hand of its owner
// takes it back into the bag (or the tray, when the bag has filled meanwhile).
class LooseItem : public RigidBody3D, public SharedDropNode {
 public:
  static constexpr float RADIUS = 0.08f;
  static constexpr float MODEL = 0.16f;  // as the others' ghosts show it

  LooseItem(const std::string& id, MonkeUi* ui, MonkePlayer* player);
  std::string class_name() const override { return "LooseItem"; }
  const std::string& item() const { return _id; }

  bool net_loose() const override { return !_gone; }
  Vec3 net_pos() const override { return global_position(); }
  void net_take() override;

  void enter_tree() override;
  void physics_process(double dt) override;

  // The ground's height under a point (none: no ground there). Filled by whoever puts the item
  // down; with it, an item that ever sinks through the ground is set back on it.
  std::function<std::optional<float>(const Vec3&)> ground;
  static constexpr double GROUND_CHECK = 0.25;  // seconds between two looks
  static constexpr float SUNK = 0.3f;           // metres under the ground that count as fallen through

 private:
  double _check = 0.0;
  std::string _id;
  ObjectRef<MonkeUi> _ui;
  ObjectRef<MonkePlayer> _player;
  std::array<bool, 2> _grip_was{true, true};  // a hand already closed when it was let go takes nothing
  double _age = 0.0;
  bool _gone = false;
};

// Fills the step "ui" (kept when filled already). A run without a window builds no interface.
void install_interface_step();

}  // namespace vt
