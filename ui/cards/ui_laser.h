#pragma once
// The controller pointer. Cards and stations that can be pressed from a distance register as
// laser targets; each frame the pointer asks every target where each controller's ray hits it,
// shows a dot at the nearest hit of each hand, and presses that target when the trigger is pulled.
// No beam is drawn. In flat mode the mouse is the right hand's pointer: a ray from the camera
// through the pointer (or the view's centre while the mouse is captured) hovers the same way, the
// left button is its trigger, and a click presses the nearest target and is handled.
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/input/input_event.h"
#include "engine/math/transform3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

class UiButton;

// What a node implements to be pressed from a distance.
class LaserTarget {
 public:
  virtual ~LaserTarget() = default;
  // Where the ray meets a pressable part, or none; keeps the target's hover state.
  virtual std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) = 0;
  // The hand whose nearest hit this was pulled its trigger.
  virtual void laser_press(const Vec3& hit) = 0;
  // Targets that want every hand's state each frame (drag-and-drop pointers) answer true.
  virtual bool wants_laser_hand() const { return false; }
  virtual void laser_hand(int hand, std::optional<Vec3> hit, bool trigger_held, bool lower_button_held) {}
};

// One tracked controller as the interface root reads it.
struct LaserController {
  Transform3D pose;  // forward is -z
  float trigger = 0.0f;
  bool lower_button = false;
};

// The player as the pointer sees it: VR or not, and the controllers (0 left, 1 right).
struct LaserRig {
  bool vr = false;
  std::vector<LaserController> controllers;
};

class UiLaser : public Node3D {
 public:
  static constexpr float RANGE = 4.0f;
  static constexpr float PULL = 0.55f;
  static constexpr float DOT_RADIUS = 0.008f;
  static constexpr float BUZZ_AMPLITUDE = 0.5f;
  static constexpr float BUZZ_SECONDS = 0.04f;
  static constexpr int MOUSE_HAND = 1;  // flat mode: the mouse points as the right hand

  explicit UiLaser(std::string name = "UiLaser");
  std::string class_name() const override { return "UiLaser"; }

  // Slots the interface root fills. Without `rig` (or with no answer) there is no player and the
  // pointer is off; a rig that is not in VR points with the mouse; `menu_open` true turns the
  // pointer off (the menu has pointers of its own); `buzz` gives a haptic pulse.
  std::function<std::optional<LaserRig>()> rig;
  std::function<bool()> menu_open;
  std::function<void(int hand, float amplitude, float seconds)> buzz;

  // The process-wide registry, in order of registration, without duplicates. Nodes that are no
  // LaserTarget are refused with a log line.
  static void add(Node* target);
  static void remove(Node* target);
  static size_t target_count();
  // Where the ray hits the front face of a button within RANGE, or none.
  static std::optional<Vec3> button_hit(const UiButton* button, const Vec3& origin, const Vec3& dir);
  // The button of `buttons` whose face the ray meets nearest, nearer than `reach` (and within
  // RANGE), with where; the first of equals. The one hover pick of every card owner.
  struct ButtonPick {
    UiButton* button = nullptr;
    std::optional<Vec3> hit;
  };
  static ButtonPick nearest_button(const std::vector<UiButton*>& buttons, const Vec3& origin, const Vec3& dir,
                                   float reach = RANGE);
  // Moves a card's hover to `to`: the one it had is let go, the new one lit; nothing when the same.
  static void move_hover(UiButton*& hovered, UiButton* to);

  MeshInstance3D* dot(int hand) const { return _dots[size_t(hand & 1)]; }
  bool on() const { return _on; }

  void enter_tree() override;
  void ready() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  enum class Mode { OFF, CONTROLLERS, MOUSE };
  struct Pick {
    LaserTarget* target = nullptr;
    Vec3 hit{0.0f};
  };
  Mode _mode() const;
  static Pick _pick(const std::vector<ObjectRef<Node>>& targets, const Vec3& origin, const Vec3& dir);
  static void _hands(const std::vector<ObjectRef<Node>>& targets, int hand, const Pick& best, bool trigger,
                     bool lower);
  void _show_dot(int hand, const Pick& best);
  void _mouse_input(InputEvent& ev);
  void _off();
  int _mouse = 0;
  std::array<MeshInstance3D*, 2> _dots{nullptr, nullptr};
  std::array<bool, 2> _held{false, false};
  bool _on = false;
};

}  // namespace vt
