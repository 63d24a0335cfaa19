#pragma once
// Walking in flat mode: W, A, S, D (or the arrow keys) move the body along the view, the mouse
// turns and tilts the view while captured (a left click captures, Escape lets go), Z and C turn
// without a mouse (Q is the item wheel's), Space jumps from the ground, Shift runs, and F and G
// close the left and right hand. While the pointer is captured a dot in the middle of the view shows
// where a click goes. While the carried menu is open the mouse is free to point at its cards and the
// view does not turn; while something holds the text focus (the desk's terminal) the keys type there
// and walk nowhere. It runs before the rig's own step, which then moves and slides the body with the
// velocity set here. In the air the keys only steer: a jump keeps its way on, holding a key adds
// speed along it up to the walking speed, and letting go damps the way on (AIR_DRAG). At a drop
// (a jetty's side, a raft deck's edge, a cliff) the walk stops for EDGE_HOLD: a tap or an overshoot
// stays on, a key held on toward it walks off, and a jump goes over at once.
//
// Fighting (FlatArms): R draws the hip weapon and puts it back; holding the left button while the
// pointer is captured moves the weapon hand with the mouse instead of turning the view (a fast
// stroke is a fast blade); a right click jabs; with the bow in hand, holding the right button takes
// an arrow, nocks and draws it, and letting go shoots where the view looks. With a fruit in a hand
// (F or G held), the left button moves that hand with the mouse (let go of the key while it moves
// to throw), E brings it to the mouth and B puts it in the bag over the shoulder. A hand closed on a
// moving control (the raft's tiller or starter cord) stays on it as the view turns; U and J move it
// away and back, H and K left and right.
#include <array>
#include <functional>
#include <memory>

#include "engine/core/node.h"
#include "engine/core/object.h"
#include "player/flat_arms.h"

namespace vt {

class MonkePlayer;
class MeshInstance3D;
class StandardMaterial3D;

class FlatWalk : public Node {
 public:
  static constexpr float WALK = 3.2f;
  static constexpr float RUN = 6.5f;
  static constexpr float JUMP = 4.8f;
  // In the air: how fast the keys add speed along their way (m/s a second, up to the walking or
  // running speed), and how fast the way on dies down once they are let go (1/s).
  static constexpr float AIR_STEER = 8.0f;
  static constexpr float AIR_DRAG = 3.0f;
  // A drop is no ground within EDGE_DROP below the feet just ahead of the body (EDGE_AHEAD beyond
  // its rim, in a few rays so the gaps between planks are no drop).
  static constexpr float EDGE_DROP = 1.0f;
  static constexpr float EDGE_AHEAD = 0.4f;
  static constexpr float EDGE_HOLD = 0.6f;
  static constexpr float TURN = 2.2f;         // radians a second with Z and C
  static constexpr float MOUSE_TURN = 0.003f;  // radians a pixel, across and up and down
  static constexpr float DOT_AHEAD = 0.5f;     // the pointer dot's distance before the camera
  static constexpr float DOT_SIZE = 0.005f;
  static constexpr int DOT_PRIORITY = 120;     // over the world and the cards that read over the hands
  // The capturing click goes ahead of the world's and the cards' mouse listeners (the crafting
  // table's at -1, the pointer's at 0), behind the spectator's and the replay editor's own.
  static constexpr int CAPTURE_PRIORITY = -5;

  explicit FlatWalk(MonkePlayer* p);
  ~FlatWalk() override;
  std::string class_name() const override { return "FlatWalk"; }

  // Whether the carried menu is open (empty: never).
  std::function<bool()> menu_open;
  bool menu_is_open() const { return menu_open && menu_open(); }
  // The weapon hands; their seams are filled by the weapons' owners.
  FlatArms arms;
  // The pointer dot, made on the rig's flat camera once the walk runs (null before, and in VR).
  MeshInstance3D* dot() const { return _dot; }

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  void physics_process(double dt) override;

 private:
  void _make_dot();
  // Whether the walk along `d` (level, unit) would carry the body over a drop.
  static bool _drop_ahead(const MonkePlayer& p, const Vec3& d);

  std::array<bool, 2> _key_grip{false, false};
  ObjectRef<MonkePlayer> _rig;
  int _listener = 0, _capture_listener = 0;
  float _turn = 0.0f, _tilt = 0.0f;
  bool _walked = false;
  float _edge_t = 0.0f;  // how long the keys have held the walk at a drop
  MeshInstance3D* _dot = nullptr;
  MeshInstance3D* _dot_rim = nullptr;
  std::shared_ptr<StandardMaterial3D> _dot_mat, _rim_mat;
};

}  // namespace vt
