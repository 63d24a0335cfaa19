#pragma once
// FlatArms: the weapon hands of flat mode. The mouse and keys move the rig's own flat hands (the
// points the VR controllers would give), so the held blade and the bow see the same grips and hand
// motion they see in VR and nothing else decides a hit. While the swing button is held the mouse
// moves the weapon hand across the view instead of turning it, so a fast stroke is a fast blade;
// the draw key reaches to the hip and closes the grip there, and again opens it; a jab thrusts
// the hand forward and back; with the bow in hand, holding the draw button reaches over the
// shoulder for an arrow, nocks it on the string and pulls it back, and letting go shoots. The bow
// hand points along the view so the arrow flies where the player looks.
//
// A hand holding a fruit or a bottle (its grip key held): while the swing button is held the mouse moves that
// hand, so letting go of the key while it moves throws; the eat key brings it to the mouth and the
// bag key reaches over the shoulder and opens the hand there.
//
// A grip key (F left, G right) on a free hand reaches it out along the view, where the pointer dot
// is, and closes it there: what the player looks at an arm's length ahead is what the hand takes
// (a fruit in a basket, a dropped item, a bow held out, another player's hand). A busy hand (the
// blade, the bow, an arrow, a fruit) closes where it is.
//
// A grip key's hand closed on a hold (the giant's fur, the raft's deck edge) keeps the body hanging
// there; J pulls that hand down to the hip, which lifts the body up over the hold, and U lets it
// back out.
//
// A hand closed on a control that moves with something else (the raft's tiller or its starter
// cord) keeps its place in that thing's frame, whatever the view does, and the helm keys move it
// there: U away and J back, H left and K right (a lever swings the hand about its pivot, anything
// else slides it), never farther than a hand's slack from the control itself, so the control's own
// rules read the hand as they read a tracked one.
//
// What it reaches for lives in rooms above the rig; they come in through `Seams`.
#include <array>
#include <functional>
#include <optional>

#include "engine/math/basis.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"

namespace vt {

class MonkePlayer;

class FlatArms {
 public:
  // The weapon hand's ready place and the reach of a swing, in the view's level frame (metres at
  // arm length 1, the body's origin at the head).
  static constexpr Vec3 READY{0.2f, -0.25f, -0.42f};
  static constexpr float PER_PX = 0.0016f;  // metres of hand per pixel of mouse motion
  static constexpr float SWING_X = 0.5f;
  static constexpr float SWING_LOW = -0.5f, SWING_HIGH = 0.3f;
  static constexpr float TILT = 2.2f;       // radians of blade lean per metre off the ready place
  static constexpr float JAB_REACH = 0.3f;
  static constexpr double JAB_TIME = 0.18;  // out and back
  static constexpr float REACH_SPEED = 2.5f;  // m/s of a scripted reach (the hip, the quiver, the string)
  static constexpr float ARRIVED = 0.03f;
  static constexpr double GIVE_UP = 1.5;     // a reach that has not arrived by then stops
  static constexpr float STOP_NEAR = 0.25f;  // how near the reach's line a stop must lie (arm lengths)
  // How far along the view a stop may lie: a desk player cannot lean in, so the hand goes a little
  // past its plain reach to a stop it sees close by.
  static constexpr float STOP_REACH = 1.0f;
  static constexpr float PULL_SPEED = 0.9f;  // m/s of the drawing hand pulling the string
  static constexpr float MAX_PULL = 0.55f;
  static constexpr Vec3 QUIVER{-0.12f, 0.05f, 0.06f};  // over the left shoulder, head-level frame
  // The bow hand a little left of and below the eye, the bow canted, so it never hides the aim.
  static constexpr Vec3 BOW_AT{-0.14f, -0.12f, -0.45f};
  static constexpr float BOW_CANT = 0.3f;
  // Where a fruit hand reaches: before the mouth, in the pitched view frame (the mouth tips with the
  // head, so a player looking down at a basket still finds it), and over the shoulder into the bag
  // (x mirrored for the left hand), in the head-level frame.
  static constexpr Vec3 MOUTH_AT{0.0f, -0.08f, -0.08f};
  static constexpr Vec3 BAG_AT{0.16f, 0.02f, 0.14f};
  // At the mouth the hand tips its top toward the face (radians about the level view's x axis), so what
  // it holds is tipped as a bottle is drunk from.
  static constexpr float EAT_TIP = 1.75f;
  // The bag reach goes out beside the head first: the straight way back passes the mouth, where a
  // held fruit would be eaten on the way.
  static constexpr Vec3 BAG_WAY{0.34f, -0.04f, -0.06f};
  // Once the fruit hand has caught up with the mouse, it follows the mouse at once, up to this much
  // a step (arm lengths), so a fast sweep is a fast hand and letting go throws.
  static constexpr float MOUSE_STEP = 0.3f;
  // Where a free hand's grab reaches: just beside the view's middle, an arm's length along the
  // view (x mirrored for the left hand), in the pitched view frame.
  static constexpr Vec3 GRAB_AT{0.05f, -0.04f, -0.55f};
  // The reach first comes up to the line of sight this far ahead, then goes out along it: what the
  // player sees is what the hand can get to (a low hand would catch on a basket's side).
  static constexpr float GRAB_NEAR = -0.2f;
  // The helm keys' hand: metres a second, and how far it may stray from the control it holds.
  static constexpr float HELM_SPEED = 0.3f;
  static constexpr float HELM_SLACK = 0.4f;
  // A hand closed on a hold (a climbable edge): J pulls it down to beside the hip, as a climber's
  // arm does, and the body hanging from the hold rises over it; U lets it back out along the view.
  // Where the pull ends (level view frame, x mirrored for the left hand) and the share of the way
  // a second of the key covers.
  static constexpr Vec3 PULL_TO{0.15f, -0.75f, 0.15f};
  static constexpr float PULL_RATE = 0.6f;

  // A control a closed hand holds: its frame (the keys move the hand along the frame's -z and +z,
  // -x and +x; a lever's frame stands at its pivot), whether it is a lever, and where it is now.
  struct HeldControl {
    Transform3D frame;
    bool lever = false;
    Vec3 at{0.0f};
  };

  struct Seams {
    std::function<int()> blade_holder;                 // -1: no blade in hand
    std::function<std::optional<Vec3>()> blade_grip;   // the blade's grip point where it hangs
    std::function<int()> bow_holder;                   // -1: no bow in hand
    std::function<std::optional<Vec3>()> string_centre;
    std::function<Vec3()> bow_back;                    // the bow's z axis (toward the archer)
    std::function<bool()> arrow_in_hand;
    std::function<bool()> nocked;
    std::function<bool(int hand)> holds_fruit;         // the hand holds a fruit or a bottle
    // Where a hand's grip key reach closes when that lies on the way out (the hand point that puts
    // the grip on the hilt of the sword in the tutorial's stone); none: the reach goes its length.
    std::function<std::optional<Vec3>(int hand)> reach_stop;
    // The moving control that a closed hand holds, when it holds one.
    std::function<std::optional<HeldControl>(int hand)> held_control;
  };
  Seams seams;

  enum class Blade { REST, REACH, HOLD, STOW };
  enum class Draw { NONE, QUIVER, NOCK, PULL, LOOSE };

  // Mouse motion while the swing button is held; false when no weapon is in hand to swing.
  bool drag(Vec2 relative_px);
  void set_swinging(bool on);
  bool swinging() const { return _swinging; }
  // The swing button moves the held weapon or tool: a stroke at the desk.
  bool stroking() const { return _swinging && _blade == Blade::HOLD; }
  void toggle_blade();
  void jab();
  void set_drawing(bool on);
  // The eat and bag keys, held.
  void set_eating(bool on) { _eating = on; }
  void set_bagging(bool on) { _bagging = on; }
  // The helm keys held: x right minus left, y away minus back.
  void set_helm(Vec2 in) { _helm = in; }
  bool on_control(int hand) const { return _held_on[size_t(hand & 1)]; }
  // A grip key went down or up (0 left, 1 right).
  void grip_key(MonkePlayer& p, int hand, bool down);
  bool grabbing(int hand) const { return _grab[size_t(hand & 1)]; }
  // Where that hand's grip key closes it, in the world: what lies there is taken by the key.
  Vec3 grab_point(const MonkePlayer& p, int hand) const;
  bool wants_mouse() const;
  // One physics step: writes the rig's flat hands and grips.
  void step(MonkePlayer& p, double dt);
  // Keeps the grip closed on a blade the interface just put in the hand, before the blade's own
  // step of this frame reads it (a frame may pass without a physics step).
  void hold_grip(MonkePlayer& p);

  Blade blade() const { return _blade; }
  Draw drawing() const { return _draw; }
  Vec2 swing_offset() const { return _off; }

 private:
  int _blade_holder() const { return seams.blade_holder ? seams.blade_holder() : -1; }
  int _bow_holder() const { return seams.bow_holder ? seams.bow_holder() : -1; }
  Vec3 _to_local(const MonkePlayer& p, const Vec3& world) const;
  Vec3 _toward(const Vec3& from, const Vec3& to, float step) const;
  bool _busy(int hand) const;
  std::array<bool, 2> _grab{false, false};  // a grip key's reach is out
  std::array<double, 2> _grab_t{0.0, 0.0};
  std::array<bool, 2> _grab_out{false, false};  // on the line of sight, going out along it
  std::array<Vec3, 2> _grab_off{Vec3(0.0f), Vec3(0.0f)};  // where a stopped reach closed, from the reach's end

  Vec3 _to_world(const MonkePlayer& p, const Vec3& local) const;
  void _hold_controls(MonkePlayer& p, float dt);
  Vec2 _helm{0.0f};
  std::array<bool, 2> _held_on{false, false};
  std::array<float, 2> _pulled{0.0f, 0.0f};  // how far along its pull a hand on a hold is, 0 to 1
  std::array<Vec3, 2> _held_local{Vec3(0.0f), Vec3(0.0f)};  // the hand in the control's frame

  bool _started = false;
  std::array<Vec3, 2> _rest{};
  std::array<Vec3, 2> _hand{};
  Vec2 _off{0.0f};
  bool _swinging = false;
  Blade _blade = Blade::REST;
  double _reach_t = 0.0;
  double _jab_t = -1.0;
  bool _draw_held = false;
  Draw _draw = Draw::NONE;
  float _pull = 0.0f;
  bool _grip_mine = false;  // the right grip is held by this, not by the G key
  bool _left_mine = false;
  // The fruit hand.
  int _fruit_hand() const;
  bool _eating = false, _bagging = false;
  Vec2 _fruit_off{0.0f};
  bool _bag_opened = false;  // the bag reach opened the hand: it stays open until the key is let go
  bool _bag_beside = false;  // the bag reach has passed beside the head
  bool _fruit_follow = false;  // the fruit hand has caught up with the mouse
};

}  // namespace vt
