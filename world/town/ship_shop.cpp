/*
 * Runs a shop card that sells the raft's ship form and keeps the raft's two upgrades in step with
 * the bag. setup must come first, since it builds the card and connects to the bag. From then on
 * process opens or shuts the card by the head's distance, redraws it when marked dirty and tests
 * fingertips, while the mouse and the laser come in through their own callbacks. Whichever way the
 * button is pressed, its click ends in buy.
 */
#include "world/town/ship_shop.h"

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "game/rules/inventory.h"
#include "game/rules/monke_height.h"
#include "game/rules/voyages.h"
#include "player/monke_avatar.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "world/raft/raft.h"

namespace vt {

ShipShop::ShipShop(std::string name) : Node3D(std::move(name)) {}

ShipShop::~ShipShop() {
  if (_listener) Input::remove_listener(_listener);
}

void ShipShop::setup(const Vec3& at, const Vec3& face) {
  // Dropping the height keeps the stand upright: a face of (1, 5, 0) becomes (1, 0, 0), a yaw of
  // atan2(1, 0) = 90 degrees, which turns +z onto +x.
  Vec3 f(face.x, 0.0f, face.z);
  f = glm::length(f) < 0.1f ? Vec3(0, 0, 1) : glm::normalize(f);
  // Its front (+z) faces along f.
  set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), std::atan2(f.x, f.z)), at));
  if (!_card) {
    _card = create_child<Panel3D>("ShipCard");
    _card->setup_beige(CARD_SIZE);
    const float y = float(MonkeHeight::panel_y(CARD_SIZE.y * CARD_SCALE));
    _card->set_transform(Transform3D(Basis::from_scale(Vec3(CARD_SCALE)), Vec3(0.0f, y, 0.0f)));
    _card->hide();
  }
  _dirty = true;
  if (!inventory) return;
  inventory->changed.connect(this, [this] {
    _dirty = true;
    sync_upgrades();
  });
  sync_upgrades();
  if (enabled && Voyages::has_ship())
    if (Raft* r = raft.get()) r->set_ship(true);
}

bool ShipShop::buy() {
  if (!enabled || !inventory) return false;
  // The callback holds a checked reference to the raft, so a raft that has gone is skipped.
  ObjectRef<Raft> rr = raft;
  const bool paid = Voyages::buy_ship(inventory, [rr] {
    if (Raft* r = rr.get()) r->set_ship(true);
  });
  if (!paid) return false;
  // The card is only marked here, so its items are cleared by a later redraw and not while the
  // button's own click is still running.
  _dirty = true;
  bought.emit();
  return true;
}

bool ShipShop::card_visible() const { return _card && _card->visible(); }

void ShipShop::sync_upgrades() {
  Raft* r = raft.get();
  if (!r || !inventory) return;
  // Set both ways on each bag change, so an upgrade that leaves the bag also comes off the raft.
  r->set_supercharger(inventory->count("raft_supercharger") > 0);
  r->set_turbo(inventory->count("raft_turbo") > 0);
}

// Null while the card is shut, and also once the ship is owned, as that card is drawn without a
// button.
UiButton* ShipShop::buy_button() const {
  for (UiButton* b : _visible_buttons()) return b;
  return nullptr;
}

void ShipShop::redraw() {
  if (!_card || !_dirty) return;
  _dirty = false;
  _card->clear_items();
  _card->text("Pirate Ship", Vec2(0.0f, 0.11f), 32);
  if (Voyages::has_ship()) {
    _card->text("She's yours, sailor!\nTake the raft out: it's\nthe ship now.", Vec2(0.0f, -0.02f), 20);
    return;
  }
  _card->text("2x the raft's speed, tight\nturns, jumps off the swell.", Vec2(0.0f, 0.04f), 18);
  // The colour only hints at whether the bag can pay; the button is there either way, and buy does
  // the refusing.
  const Color c = Voyages::can_buy_ship(inventory) ? FULL : BTN;
  _card->button("Buy: " + Voyages::cost_text(), Vec2(0.0f, -0.08f), Vec2(0.4f, 0.07f), c, [this] { buy(); }, 20);
}

std::vector<UiButton*> ShipShop::_visible_buttons() const {
  std::vector<UiButton*> out;
  if (!card_visible()) return out;
  for (UiButton* b : _card->buttons())
    if (b->visible() && !b->parked()) out.push_back(b);
  return out;
}

void ShipShop::enter_tree() {
  set_process(true);
  UiLaser::add(this);
  if (!_listener)
    _listener = Input::add_listener(this, [this](InputEvent& ev) { _mouse_input(ev); }, Input::Pass::INPUT, -1);
}

void ShipShop::exit_tree() {
  // Zeroing the handle keeps the destructor from removing the listener twice and lets the next
  // entry add a new one.
  UiLaser::remove(this);
  if (_listener) Input::remove_listener(_listener);
  _listener = 0;
}

void ShipShop::process(double) {
  if (!enabled || !_card || !head) return;
  const std::optional<Transform3D> h = head();
  if (!h) return;
  // 1. Open while the head is near, shut otherwise.
  const bool near = glm::length(h->origin - _card->global_position()) < SHOW;
  // Acts only when the state flips. Opening marks the card for a fresh drawing, and shutting drops
  // the hover, which laser_pick no longer updates on a hidden card.
  if (near != _card->visible()) {
    _card->set_visible(near);
    _dirty = true;
    if (!near) UiLaser::move_hover(_hovered, nullptr);
  }
  if (!near) return;
  // 2. Redraw when marked; 3. fingertip presses.
  redraw();
  // Has to follow the redraw, which can change which buttons are parked.
  for (UiButton* b : _card->buttons()) b->set_process(!b->parked());
  _fingertips();
}

void ShipShop::_fingertips() {
  if (!is_inside_tree()) return;
  if (!_avatars_taken) {
    _avatars_taken = true;
    for (Node* n : tree()->nodes_in_group(MonkeAvatar::GROUP))
      if (auto* a = dynamic_cast<MonkeAvatar*>(n)) _avatars.emplace_back(a);
  }
  const Vec3 centre = _card->global_position();
  // The layout's 0.5 grows with the drawn card to 0.85 in the world. Avatars farther off than that
  // plus their own reach are skipped before their fingertips are worked out.
  const float near = TIP_NEAR * CARD_SCALE;
  const bool in_vr = vr && vr();
  std::vector<Vec3> tips;
  for (const auto& ref : _avatars) {
    MonkeAvatar* a = ref.get();
    if (!a || glm::length(a->global_position() - centre) > near + a->tip_reach()) continue;
    // At the desk the own hands ride with the view: there the mouse presses.
    if (a->is_self && !in_vr) continue;
    for (int i = 0; i < 2; ++i) {
      const Vec3 tip = a->index_tip(i);
      if (glm::length(tip - centre) <= near) tips.push_back(tip);
    }
  }
  if (!tips.empty()) _card->poke(tips, near);
}

void ShipShop::_mouse_input(InputEvent& ev) {
  if (!card_visible() || (vr && vr())) return;
  _card->mouse_press(ev, MOUSE_RAY);
}

std::optional<Vec3> ShipShop::laser_pick(const Vec3& origin, const Vec3& dir) {
  if (!card_visible() || glm::length(origin - _card->global_position()) > LASER_FROM) return std::nullopt;
  const UiLaser::ButtonPick pick = UiLaser::nearest_button(_visible_buttons(), origin, dir);
  // Passing on a miss as well clears the highlight once the beam leaves the button.
  UiLaser::move_hover(_hovered, pick.button);
  return pick.hit;
}

// Clicks what the last laser_pick left hovered and ignores the point it is given, so a pick has to
// come before the press.
void ShipShop::laser_press(const Vec3&) {
  if (_hovered && card_visible()) _hovered->click();
}

}  // namespace vt
