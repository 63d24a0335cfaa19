#include "ui/cards/invite_toast.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/input/input.h"
#include "game/core/friends.h"
#include "ui/cards/quest_board.h"

namespace vt {

InviteToast::InviteToast(std::string name) : Node3D(std::move(name)) {
  // Placed once in front of the face when shown; it does not follow its parent. Nothing of the
  // world between it and the eye may cut it.
  set_top_level(true);
  set_over_world(true);
}

void InviteToast::enter_tree() {
  UiLaser::add(this);
  if (!_mouse) {
    // Only clicks that nothing else took.
    _mouse = Input::add_listener(this, [this](InputEvent& ev) {
      if (showing()) _card->mouse_press(ev, MOUSE_RANGE);
    }, Input::Pass::UNHANDLED);
  }
}

void InviteToast::ready() {
  // Hidden until the first invitation, unless one arrived before the toast entered the world.
  if (_build()) hide_toast();
}

bool InviteToast::_build() {
  bool fresh = !_card;
  if (!_card) {
    _card = create_child<Panel3D>("Card");
    _card->setup_beige(SIZE);
    _title = _card->text("", Vec2(0.0f, 0.045f), 22);
    _subtitle = _card->text("", Vec2(0.0f, 0.005f), 16);
    _accept = _card->button("Accept", Vec2(-0.09f, -0.05f), Vec2(0.16f, 0.05f), ACCEPT, [this] { accept(); }, 20);
    _decline = _card->button("Decline", Vec2(0.09f, -0.05f), Vec2(0.16f, 0.05f), DECLINE, [this] { decline(); }, 20);
  }
  return fresh;
}

void InviteToast::exit_tree() {
  UiLaser::remove(this);
  if (_mouse) {
    Input::remove_listener(_mouse);
    _mouse = 0;
  }
}

bool InviteToast::showing() const { return visible() && !from_uid.empty(); }

void InviteToast::show_invite(const std::string& uid, const std::string& name) {
  _build();
  from_uid = uid;
  std::string room = invite_room ? invite_room(uid).value_or("") : "";
  // Texts from the network are cut to what the card holds; a blank name still reads as a sentence.
  std::string who = text_trim(name).empty() ? std::string("A friend") : QuestBoard::clip(name, NAME_CHARS);
  _title->text = strf("%s wants ye aboard!", who.c_str());
  _subtitle->text = strf("Join their %s?", QuestBoard::clip(Friends::room_label(room), ROOM_CHARS).c_str());
  _left = SHOW_FOR;
  show();
  set_process(true);
  _accept->set_collision_layer(Panel3D::UI_LAYER);
  _decline->set_collision_layer(Panel3D::UI_LAYER);
  std::optional<Transform3D> h = head ? head() : std::nullopt;
  if (!h || !h->is_finite()) return;  // no player (or no sane head): the toast stays where it was
  Vec3 fwd = -h->basis.z();
  fwd.y = 0.0f;
  if (glm::dot(fwd, fwd) <= 0.01f) fwd = Vec3(0, 0, -1);  // looking straight up or down
  fwd = glm::normalize(fwd);
  Vec3 at = h->origin + fwd * AHEAD - Vec3(0, BELOW, 0);
  // The card's face (+z) turns towards the player.
  set_global_transform(Transform3D(Basis::looking_at(fwd), at));
}

void InviteToast::hide_toast() {
  from_uid.clear();
  hide();
  set_process(false);
  _left = 0.0f;
  if (_accept) _accept->set_collision_layer(0);
  if (_decline) _decline->set_collision_layer(0);
  UiLaser::move_hover(_hovered, nullptr);
}

void InviteToast::accept() {
  std::string uid = from_uid;
  hide_toast();
  if (!uid.empty() && accept_invite) accept_invite(uid);
}

void InviteToast::decline() {
  std::string uid = from_uid;
  hide_toast();
  if (!uid.empty() && decline_invite) decline_invite(uid);
}

std::optional<Vec3> InviteToast::laser_pick(const Vec3& origin, const Vec3& dir) {
  if (!showing()) return std::nullopt;
  const UiLaser::ButtonPick pick = UiLaser::nearest_button({_accept, _decline}, origin, dir);
  UiLaser::move_hover(_hovered, pick.button);
  return pick.hit;
}

void InviteToast::laser_press(const Vec3&) {
  if (_hovered && showing()) _hovered->click();
}

void InviteToast::process(double dt) {
  if (!showing()) return;
  _left -= float(dt);
  if (_left <= 0.0f || (invite_room && !invite_room(from_uid))) {
    hide_toast();
    return;
  }
  if (fingertips) _card->poke(fingertips(), FINGER_REACH);
}

}  // namespace vt
