/*
 * Runs a card that opens by nearness and takes presses from three sources. The deriving station
 * calls stand() to place itself and then frame() with the head's position. Fingertips are polled
 * inside frame(), the mouse arrives through an input listener, and the laser works in two halves:
 * a pick that records the hovered button and a press that clicks it. Nothing is pressed while the
 * card is hidden.
 */
#include "world/town/card_station.h"

#include <cmath>

#include "engine/input/input.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"

namespace vt {

CardStation::CardStation(std::string name, float show, float tip_near)
    : Node3D(std::move(name)), _show(show), _tip_near(tip_near) {}

CardStation::~CardStation() {
  if (_listener) Input::remove_listener(_listener);
}

void CardStation::stand(const Vec3& at, const Vec3& face, const std::string& card_name, Vec2 size,
                        const Transform3D& card_xf) {
  Vec3 f(face.x, 0.0f, face.z);
  // A face pointing almost straight up or down has no usable heading, so it falls back to +z. The
  // yaw below turns +z onto f: (1, 0, 0) gives a quarter turn.
  f = glm::length(f) < 0.1f ? Vec3(0, 0, 1) : glm::normalize(f);
  set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), std::atan2(f.x, f.z)), at));
  if (!_card) {
    _card = create_child<Panel3D>(card_name);
    _card->setup_beige(size);
    _card->set_transform(card_xf);
    _card->hide();
  }
  _dirty = true;
}

bool CardStation::card_visible() const { return _card && _card->visible(); }

std::vector<UiButton*> CardStation::shown_buttons() const {
  std::vector<UiButton*> out;
  if (!card_visible()) return out;
  for (UiButton* b : _card->buttons())
    if (b->visible() && !b->parked()) out.push_back(b);
  return out;
}

void CardStation::redraw() {
  if (!_card || !_dirty) return;
  _dirty = false;
  draw();
}

bool CardStation::frame(const Vec3& head) {
  if (!_card) return false;
  const bool near = glm::length(head - _card->global_position()) < _show;
  if (near != _card->visible()) {
    _card->set_visible(near);
    _dirty = true;
    // laser_pick returns early once the card is hidden, so the hover has to be let go here.
    if (!near) UiLaser::move_hover(_hovered, nullptr);
  }
  if (!near) return false;
  redraw();
  // This follows redraw() because drawing may have replaced the buttons.
  for (UiButton* b : _card->buttons()) b->set_process(!b->parked());
  const std::vector<Vec3> tips = _tips.near(this, _card->global_position(), _tip_near, in_vr());
  if (!tips.empty()) _card->poke(tips, _tip_near);
  return true;
}

void CardStation::enter_tree() {
  Node3D::enter_tree();
  set_process(true);
  UiLaser::add(this);
  if (!_listener)
    _listener = Input::add_listener(this, [this](InputEvent& ev) { _mouse_input(ev); }, Input::Pass::INPUT, -1);
}

void CardStation::exit_tree() {
  UiLaser::remove(this);
  if (_listener) Input::remove_listener(_listener);
  _listener = 0;
  Node3D::exit_tree();
}

void CardStation::_mouse_input(InputEvent& ev) {
  if (!card_visible() || in_vr()) return;
  _card->mouse_press(ev, MOUSE_RAY);
}

std::optional<Vec3> CardStation::laser_pick(const Vec3& origin, const Vec3& dir) {
  if (!card_visible() || glm::length(origin - _card->global_position()) > LASER_FROM) return std::nullopt;
  // The hover set here is what laser_press clicks, so a pick must come before a press.
  const UiLaser::ButtonPick pick = UiLaser::nearest_button(shown_buttons(), origin, dir);
  UiLaser::move_hover(_hovered, pick.button);
  return pick.hit;
}

void CardStation::laser_press(const Vec3&) {
  if (_hovered && card_visible()) _hovered->click();
}

}  // namespace vt
