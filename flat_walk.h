#pragma once
// Walking in flat mode: W, A, S, D (or the arrow keys) move the body along the view, the mouse
// turns it while captured (a left click captures, Escape lets go), Z and C turn without a mouse
// (Q is the item wheel's), Space jumps from the ground, Shift runs, and F and G close the left and
// right hand. While the carried menu is open the mouse is free to point at its cards and the view
// does not turn. It runs before the rig's own step, which then moves and slides the body with the
// velocity set here.
#include <array>
#include <functional>

#include "engine/core/node.h"
#include "engine/core/object.h"

namespace vt {

class MonkePlayer;

class FlatWalk : public Node {
 public:
  static constexpr float WALK = 3.2f;
  static constexpr float RUN = 6.5f;
  static constexpr float JUMP = 4.8f;
  static constexpr float TURN = 2.2f;         // radians a second with Z and C
  static constexpr float MOUSE_TURN = 0.003f;  // radians a pixel

  explicit FlatWalk(MonkePlayer* p);
  std::string class_name() const override { return "FlatWalk"; }

  // Whether the carried menu is open (empty: never).
  std::function<bool()> menu_open;
  bool menu_is_open() const { return menu_open && menu_open(); }

  void enter_tree() override;
  void exit_tree() override;
  void physics_process(double dt) override;

 private:
  std::array<bool, 2> _key_grip{false, false};
  ObjectRef<MonkePlayer> _rig;
  int _listener = 0;
  float _turn = 0.0f;
  bool _walked = false;
};

}  // namespace vt
