#pragma once
// CardStation: a station with a world card (a beige panel under its node) that opens while the
// player's head is near the card's middle, shuts when it leaves, and whose buttons are pressed by a
// fingertip, the controller pointer or, at the desk, the mouse. The owner draws the card's items
// (`draw`, called only when the card is open and marked dirty) and says each frame where the head is.
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/input/input_event.h"
#include "engine/math/transform3d.h"
#include "ui/cards/ui_laser.h"
#include "world/town/card_tips.h"

namespace vt {

class Panel3D;
class UiButton;

class CardStation : public Node3D, public LaserTarget {
 public:
  static constexpr float MOUSE_RAY = 6.0f;
  static constexpr float LASER_FROM = 6.0f;

  // show: how near the head opens the card; tip_near: how near the card's middle a fingertip is tested.
  CardStation(std::string name, float show, float tip_near);
  ~CardStation() override;

  bool card_visible() const;
  Panel3D* card() const { return _card; }
  // The card's shown buttons in drawing order.
  std::vector<UiButton*> shown_buttons() const;
  // Draws the card now when it is marked.
  void redraw();
  // Marks the card for drawing again.
  void mark() { _dirty = true; }

  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;

  void enter_tree() override;
  void exit_tree() override;

 protected:
  // Stands the station at `at`, its front (+z) along the flat part of `face` (+z when that is
  // short), and makes the hidden card once, of `size`, named `card_name`, placed at `card_xf` in
  // the station's frame.
  void stand(const Vec3& at, const Vec3& face, const std::string& card_name, Vec2 size, const Transform3D& card_xf);
  // One frame: opens or shuts the card by the head; while open, draws it when marked, runs its
  // buttons' springs and tests the fingertips. Whether it is open.
  bool frame(const Vec3& head);
  // Whether the local player is in VR (the mouse does not press then, and the own hands do).
  virtual bool in_vr() const = 0;
  virtual void draw() = 0;

  Panel3D* _card = nullptr;

 private:
  void _mouse_input(InputEvent& ev);

  float _show, _tip_near;
  bool _dirty = true;
  UiButton* _hovered = nullptr;
  CardTips _tips;
  int _listener = 0;
};

}  // namespace vt
