/*
 * Moves the two hands of a desk player and opens or closes their grips as VR controllers would.
 * Input calls mostly record intent (offsets, flags, timers, states); step then turns that intent
 * into hand positions, once per physics step. Within a step the blade hand, the drawing hand, the
 * fruit hand, the grip key reaches and the held controls run in that order, and a later one
 * overwrites the hand an earlier one placed. Positions are kept in a level frame about the head,
 * in arm lengths, and are converted to and from the world where something outside must be reached.
 */
#include "player/flat_arms.h"

#include <algorithm>
#include <cmath>

#include "player/hand_grip.h"
#include "player/monke_player.h"

namespace vt {

namespace {
constexpr Vec3 X_AXIS{1, 0, 0};
constexpr Vec3 Z_AXIS{0, 0, 1};
constexpr float EASE_BACK = 8.0f;  // per second, the swing offset's return once the button is up

// Grip and finger curl are written together so the hand's look matches its state. The index is
// used unmasked, so h must be 0 or 1.
void set_grip(MonkePlayer& p, int h, bool on) {
  p.grip[size_t(h)] = on;
  p.curl[size_t(h)].v = on ? std::array<float, 3>{1.0f, 1.0f, 1.0f} : std::array<float, 3>{0.0f, 0.0f, 0.0f};
}
}  // namespace

// The right hand is asked first, so it wins when both hold a fruit. While it holds the blade it is
// passed over, which leaves the left hand as the only candidate.
int FlatArms::_fruit_hand() const {
  if (!seams.holds_fruit) return -1;
  for (int h = 1; h >= 0; --h)
    if (seams.holds_fruit(h) && !(h == 1 && _blade == Blade::HOLD)) return h;
  return -1;
}

// Returns true when the motion was used up by a hand; on false the caller turns the view with it.
// Screen y grows downward, hence the minus. A 100 pixel move to the right shifts the offset by
// 0.16, and about 313 pixels reach the 0.5 limit.
bool FlatArms::drag(Vec2 rel) {
  if (!std::isfinite(rel.x) || !std::isfinite(rel.y)) return false;
  if (_swinging && _blade != Blade::HOLD && _fruit_hand() >= 0) {
    _fruit_off += Vec2(rel.x, -rel.y) * PER_PX;
    _fruit_off.x = std::clamp(_fruit_off.x, -SWING_X, SWING_X);
    _fruit_off.y = std::clamp(_fruit_off.y, SWING_LOW, SWING_HIGH);
    return true;
  }
  if (!_swinging || _blade != Blade::HOLD) return false;
  _off += Vec2(rel.x, -rel.y) * PER_PX;
  _off.x = std::clamp(_off.x, -SWING_X, SWING_X);
  _off.y = std::clamp(_off.y, SWING_LOW, SWING_HIGH);
  return true;
}

void FlatArms::set_swinging(bool on) { _swinging = on; }

// Has to accept the same cases as drag, since the caller asks this before it offers the motion.
bool FlatArms::wants_mouse() const { return _swinging && (_blade == Blade::HOLD || _fruit_hand() >= 0); }

// Only asks for a change: the next step carries out the stow or moves the reaching hand. A press
// during a reach does nothing, and no reach starts while a blade or bow is in either hand.
void FlatArms::toggle_blade() {
  if (_blade == Blade::HOLD) {
    _blade = Blade::STOW;
  } else if (_blade == Blade::REST && _blade_holder() < 0 && _bow_holder() < 0) {
    _blade = Blade::REACH;
    _reach_t = 0.0;
  }
}

// A negative timer means no jab is running, so pressing again during a thrust does not restart it.
void FlatArms::jab() {
  if (_blade == Blade::HOLD && _jab_t < 0.0) _jab_t = 0.0;
}

void FlatArms::set_drawing(bool on) { _draw_held = on; }

// The right hand already counts as busy while it reaches for the blade, and the left through the
// whole draw, so a grip key cannot start a second reach that fights the first.
bool FlatArms::_busy(int h) const {
  if (h == 1 && (_blade != Blade::REST || _blade_holder() == 1 || _bow_holder() == 1)) return true;
  if (h == 0 && (_draw != Draw::NONE || _bow_holder() == 0 || _blade_holder() == 0)) return true;
  return seams.holds_fruit && seams.holds_fruit(h);
}

// Letting go cancels a reach under way and opens the hand. In VR, or with a busy hand, the key
// writes the grip directly.
void FlatArms::grip_key(MonkePlayer& p, int h, bool down) {
  h &= 1;
  if (down && !p.vr && !_busy(h)) {
    // The hand reaches out first; the grip closes once it is there (see step).
    _grab[size_t(h)] = true;
    _grab_t[size_t(h)] = 0.0;
    _grab_out[size_t(h)] = false;
    _grab_off[size_t(h)] = Vec3(0.0f);
    return;
  }
  _grab[size_t(h)] = false;
  _grab_off[size_t(h)] = Vec3(0.0f);
  set_grip(p, h, down);
}

// A grip closed here is marked as this class's own, so that step opens it again when the blade
// goes. During a stow nothing is closed, or the grip would work against the release.
void FlatArms::hold_grip(MonkePlayer& p) {
  if (p.vr || _blade == Blade::STOW || _blade_holder() != 1 || p.grip[1]) return;
  set_grip(p, 1, true);
  _grip_mine = true;
}

// Arm length is measured by sending a unit vector through reach_scaled. The lower bound on k
// prevents a division by zero. With arm length 1 and body scale 0.5, a point 0.3 m straight ahead
// becomes 0.6 ahead. Only yaw is undone, so pitch stays part of the local position.
Vec3 FlatArms::_to_local(const MonkePlayer& p, const Vec3& world) const {
  // The inverse of the rig's flat hand: level view frame about the head, arm length and body scale.
  const float arm = glm::length(MonkePlayer::reach_scaled(Vec3(0.0f), Vec3(1.0f, 0.0f, 0.0f)));
  const float k = std::max(arm * std::max(p.body_scale, 0.01f), 1e-3f);
  const Basis yaw = Basis::from_axis_angle(Vec3(0, 1, 0), p.look_yaw);
  return yaw.inverse().xform(world - p.global_position()) / k;
}

Vec3 FlatArms::_to_world(const MonkePlayer& p, const Vec3& local) const {
  const float arm = glm::length(MonkePlayer::reach_scaled(Vec3(0.0f), Vec3(1.0f, 0.0f, 0.0f)));
  const float k = std::max(arm * std::max(p.body_scale, 0.01f), 1e-3f);
  return p.global_position() + Basis::from_axis_angle(Vec3(0, 1, 0), p.look_yaw).xform(local * k);
}

// On the first step of a hold the hand's place is recorded in the control's frame; after that its
// position is rebuilt from that frame, so it follows the control and not the view. An open grip
// clears the record, and the next hold starts afresh.
void FlatArms::_hold_controls(MonkePlayer& p, float dt) {
  for (int h = 0; h < 2; ++h) {
    const std::optional<HeldControl> c = p.grip[size_t(h)] && seams.held_control ? seams.held_control(h) : std::nullopt;
    if (!c) {
      _held_on[size_t(h)] = false;
      continue;
    }
    const Transform3D inv = c->frame.affine_inverse();
    if (!_held_on[size_t(h)]) {
      _held_on[size_t(h)] = true;
      _grab[size_t(h)] = false;  // the reach is over: the control has the hand now
      _held_local[size_t(h)] = inv.xform(_to_world(p, _hand[size_t(h)]));
    }
    Vec3 q = _held_local[size_t(h)];
    const Vec3 push(std::clamp(_helm.x, -1.0f, 1.0f), 0.0f, -std::clamp(_helm.y, -1.0f, 1.0f));
    if (push != Vec3(0.0f) && std::isfinite(dt)) {
      Vec3 next = q + push * (HELM_SPEED * dt);
      // A lever swings the hand on its arc about the pivot.
      if (c->lever && glm::length(next) > 1e-4f) next = glm::normalize(next) * glm::length(q);
      // A hand already beyond the slack may come nearer but not go farther: at 0.5 from the
      // control the limit is 0.5, at 0.2 it is 0.4.
      const Vec3 at = inv.xform(c->at);
      // The hand cannot run away from what it holds: at the control's stop it moves no farther.
      if (glm::length(next - at) <= std::max(HELM_SLACK, glm::length(q - at))) q = next;
    }
    _held_local[size_t(h)] = q;
    _hand[size_t(h)] = _to_local(p, c->frame.xform(q));
  }
}

// Must match the end point of the grip key reach in step, or the key would close somewhere other
// than where callers look for things to take.
Vec3 FlatArms::grab_point(const MonkePlayer& p, int h) const {
  const float arm = glm::length(MonkePlayer::reach_scaled(Vec3(0.0f), Vec3(1.0f, 0.0f, 0.0f)));
  const float k = std::max(arm * std::max(p.body_scale, 0.01f), 1e-3f);
  const float side = (h & 1) == 0 ? -1.0f : 1.0f;
  const Vec3 local = Basis::from_axis_angle(X_AXIS, p.look_pitch).xform(Vec3(GRAB_AT.x * side, GRAB_AT.y, GRAB_AT.z));
  return p.global_position() + Basis::from_axis_angle(Vec3(0, 1, 0), p.look_yaw).xform(local * k);
}

Vec3 FlatArms::_toward(const Vec3& from, const Vec3& to, float step) const {
  const Vec3 d = to - from;
  const float l = glm::length(d);
  // Written as a negation so that a zero or not-a-number length also returns the target and never
  // reaches the division.
  if (!(l > step)) return to;
  return from + d * (step / l);
}

void FlatArms::step(MonkePlayer& p, double dt) {
  if (p.vr) return;
  // The rest pose is read once, before this function first overwrites flat_local with moving
  // hands.
  if (!_started) {
    _rest = p.flat_local;
    _hand = _rest;
    _started = true;
  }
  // The cap limits a long frame to 0.25 of reach; a 0.02 s step gives 0.05. The reach and jab
  // timers add the uncapped dt.
  const float fdt = float(std::clamp(dt, 0.0, 0.1));
  const float reach = REACH_SPEED * fdt;
  const std::array<Vec3, 2> was = _hand;  // the fruit's and the grip key's reaches go on from here
  const int bh = _blade_holder(), wh = _bow_holder();
  Basis right_basis;
  Vec3 right = _rest[1];

  // The blade hand.
  if (bh == 1 && (_blade == Blade::REST || _blade == Blade::REACH)) _blade = Blade::HOLD;  // taken (the hip or the wheel)
  switch (_blade) {
    case Blade::REST:
      break;
    case Blade::REACH: {
      _reach_t += dt;
      const auto at = seams.blade_grip ? seams.blade_grip() : std::nullopt;
      // Falling back to REST also opens a grip closed for the reach, in the branch further down,
      // and starts the hand home in this same step.
      if (!at || _reach_t > GIVE_UP) {
        _blade = Blade::REST;
        break;
      }
      right = _to_local(p, *at);
      _hand[1] = _toward(_hand[1], right, reach);
      if (glm::length(_hand[1] - right) <= ARRIVED) {
        set_grip(p, 1, true);
        _grip_mine = true;
      }
      break;
    }
    case Blade::HOLD:
      if (bh != 1) {
        _blade = Blade::REST;
        break;
      }
      // Releasing the G key therefore does not drop the blade: the grip is closed again and now
      // belongs to this class.
      if (!p.grip[1]) {
        set_grip(p, 1, true);
        _grip_mine = true;
      }
      break;
    case Blade::STOW:
      // A grip the player's own key closed is left to that key.
      if (_grip_mine) set_grip(p, 1, false);
      _grip_mine = false;
      _blade = Blade::REST;
      _off = Vec2(0.0f);
      break;
  }
  if (_blade == Blade::HOLD) {
    if (!_swinging) _off *= std::exp(-EASE_BACK * fdt);
    float thrust = 0.0f;
    if (_jab_t >= 0.0) {
      _jab_t += dt;
      // Half a sine wave: no thrust at the start, the full 0.3 at 0.09 s, and back to none at 0.18
      // s.
      thrust = _jab_t >= JAB_TIME ? 0.0f : JAB_REACH * float(std::sin(M_PI * _jab_t / JAB_TIME));
      if (_jab_t >= JAB_TIME) _jab_t = -1.0;
    }
    right = READY + Vec3(_off.x, _off.y, -thrust);
    // Set directly and not through _toward, so the reach speed does not slow a stroke.
    _hand[1] = right;
    right_basis = Basis::from_axis_angle(Z_AXIS, -_off.x * TILT) * Basis::from_axis_angle(X_AXIS, _off.y * TILT * 0.6f);
  } else if (_blade != Blade::REACH) {
    if (_grip_mine && wh != 1) {
      set_grip(p, 1, false);
      _grip_mine = false;
    }
    if (wh == 1) {
      // The bow before the eye, pointing where the view looks.
      const Basis pitch = Basis::from_axis_angle(X_AXIS, p.look_pitch);
      right = pitch.xform(BOW_AT);
      right_basis = pitch * Basis::from_axis_angle(Z_AXIS, BOW_CANT);
      _hand[1] = right;
    } else {
      _hand[1] = _toward(_hand[1], _rest[1], reach);
    }
  }

  // The drawing hand.
  Vec3 left = _rest[0];
  // Drawing needs both the button and the bow in the right hand; losing either ends the draw at
  // any stage and opens the left hand if the draw had closed it.
  const bool loose = !_draw_held || wh != 1;
  if (_draw != Draw::NONE && loose) {
    if (_left_mine) set_grip(p, 0, false);
    _left_mine = false;
    _draw = Draw::NONE;
  } else if (_draw == Draw::NONE && !loose) {
    _draw = Draw::QUIVER;
    _reach_t = 0.0;
  }
  switch (_draw) {
    case Draw::NONE:
    case Draw::LOOSE:
      _hand[0] = _toward(_hand[0], _rest[0], reach);
      break;
    case Draw::QUIVER: {
      _reach_t += dt;
      left = QUIVER;
      _hand[0] = _toward(_hand[0], left, reach);
      if (glm::length(_hand[0] - left) <= ARRIVED && !p.grip[0]) {
        set_grip(p, 0, true);
        _left_mine = true;
      }
      if (seams.arrow_in_hand && seams.arrow_in_hand()) {
        _draw = Draw::NOCK;
        _reach_t = 0.0;
      } else if (_reach_t > GIVE_UP) {
        if (_left_mine) set_grip(p, 0, false);
        _left_mine = false;
        _draw = Draw::LOOSE;
      }
      break;
    }
    // This stage has no time limit: the hand keeps following the string until the arrow is
    // reported nocked or the draw ends.
    case Draw::NOCK: {
      const auto c = seams.string_centre ? seams.string_centre() : std::nullopt;
      if (!c) break;
      left = _to_local(p, *c);
      _hand[0] = _toward(_hand[0], left, reach);
      if (seams.nocked && seams.nocked()) {
        _draw = Draw::PULL;
        _pull = 0.0f;
      }
      break;
    }
    case Draw::PULL: {
      const auto c = seams.string_centre ? seams.string_centre() : std::nullopt;
      if (!c) break;
      // Full draw takes about 0.61 s. The pull is added in world space before the conversion, so
      // body scale does not stretch it.
      _pull = std::min(_pull + PULL_SPEED * fdt, MAX_PULL);
      const Vec3 back = seams.bow_back ? seams.bow_back() : Vec3(0, 0, 1);
      _hand[0] = _to_local(p, *c + back * _pull);
      break;
    }
  }
  // LOOSE ends within the step that set it. With the button still held, the next step starts a new
  // quiver reach with a fresh timer.
  if (_draw == Draw::LOOSE) _draw = Draw::NONE;

  // The fruit hand: moved by the mouse, to the mouth or over the shoulder.
  const int fh = _fruit_hand();
  if (!_bagging) _bag_beside = false;
  if (fh < 0) _fruit_follow = false;
  if (!_bagging && _bag_opened) {
    _bag_opened = false;
    for (int h = 0; h < 2; ++h)
      if (h != bh) set_grip(p, h, false);
  }
  if (fh >= 0 && !(fh == 0 && _draw != Draw::NONE) && !(fh == 1 && wh == 1)) {
    const float side = fh == 0 ? -1.0f : 1.0f;
    Vec3 to = _rest[size_t(fh)] + Vec3(_fruit_off.x, _fruit_off.y, 0.0f);
    if (_eating) to = Basis::from_axis_angle(X_AXIS, p.look_pitch).xform(MOUTH_AT);
    if (_bagging) {
      const Vec3 way(BAG_WAY.x * side, BAG_WAY.y, BAG_WAY.z);
      if (!_bag_beside && glm::length(was[size_t(fh)] - way) <= ARRIVED) _bag_beside = true;
      to = _bag_beside ? Vec3(BAG_AT.x * side, BAG_AT.y, BAG_AT.z) : way;
    }
    // Reaches travel at a hand's pace; once caught up, the mouse's steps are followed at once.
    // From where the hand was: the rest paths above pull it back, which would cancel the reach.
    if (_eating || _bagging) _fruit_follow = false;
    else if (glm::length(to - was[size_t(fh)]) <= ARRIVED) _fruit_follow = true;
    // A hand that has caught up may cover 0.3 in a step, against 0.05 for a reach at 0.02 s.
    _hand[size_t(fh)] = _toward(was[size_t(fh)], to, _fruit_follow ? MOUSE_STEP : reach);
    if (_bagging && _bag_beside && glm::length(_hand[size_t(fh)] - to) <= ARRIVED) {
      // Over the shoulder: the hand opens and the fruit drops into the bag.
      set_grip(p, fh, false);
      _bag_opened = true;
    }
  }
  if (!_swinging) _fruit_off *= std::exp(-EASE_BACK * fdt);

  // A grip key's reach: out along the view, then the hand closes. Once the hand holds something
  // its owner's path (the fruit, the blade, the bow) takes it over.
  for (int h = 0; h < 2; ++h) {
    if (!_grab[size_t(h)]) continue;
    if (p.grip[size_t(h)] && _busy(h)) {
      _grab[size_t(h)] = false;
      continue;
    }
    _grab_t[size_t(h)] += dt;
    const float side = h == 0 ? -1.0f : 1.0f;
    const Basis pitch = Basis::from_axis_angle(X_AXIS, p.look_pitch);
    const Vec3 near = pitch.xform(Vec3(GRAB_AT.x * side, GRAB_AT.y, GRAB_NEAR));
    const Vec3 to = pitch.xform(Vec3(GRAB_AT.x * side, GRAB_AT.y, GRAB_AT.z));
    // The first leg never closes the grip, but its time counts toward the give-up limit of the
    // whole reach.
    if (!_grab_out[size_t(h)]) {
      _hand[size_t(h)] = _toward(was[size_t(h)], near, reach);
      _grab_out[size_t(h)] = glm::length(_hand[size_t(h)] - near) <= ARRIVED;
      continue;
    }
    Vec3 end = to + _grab_off[size_t(h)];
    if (!p.grip[size_t(h)] && seams.reach_stop)
      if (auto stop = seams.reach_stop(h)) {
        // A stop on the way out ends the reach there; once closed the hand keeps that offset from
        // the reach's end, so the view still moves it.
        const Vec3 at = _to_local(p, *stop);
        // The stop is projected onto the line of sight and taken if it lies within 0.25 of it. In
        // a level view the right hand's line runs from z -0.2 to -1; a stop at (0.15, -0.04, -0.6)
        // gives u 0.5 and a distance of 0.1, so it is accepted.
        const Vec3 line = pitch.xform(Vec3(GRAB_AT.x * side, GRAB_AT.y, -STOP_REACH)) - near;
        const float u = std::clamp(glm::dot(at - near, line) / std::max(glm::dot(line, line), 1e-6f), 0.0f, 1.0f);
        if (glm::length(near + line * u - at) <= STOP_NEAR) end = at;
      }
    const bool on_hold = p.grip[size_t(h)] && p.grip_node && p.grip_node->holding(h);
    // Holding J for about 1.7 s completes the pull. Losing the hold resets it, so the next one
    // starts with the arm out.
    if (!on_hold) _pulled[size_t(h)] = 0.0f;
    else if (std::isfinite(fdt)) _pulled[size_t(h)] = std::clamp(_pulled[size_t(h)] - std::clamp(_helm.y, -1.0f, 1.0f) * PULL_RATE * fdt, 0.0f, 1.0f);
    if (_pulled[size_t(h)] > 0.0f) end += (Vec3(PULL_TO.x * side, PULL_TO.y, PULL_TO.z) - end) * _pulled[size_t(h)];
    _hand[size_t(h)] = _toward(was[size_t(h)], end, reach);
    // A reach that runs out of time still closes, wherever the hand has got to. The stored offset
    // is zero when no stop was met.
    if (!p.grip[size_t(h)] && (glm::length(_hand[size_t(h)] - end) <= ARRIVED || _grab_t[size_t(h)] > GIVE_UP)) {
      set_grip(p, h, true);
      _grab_off[size_t(h)] = end - to;
    }
  }

  // Runs after the other paths so that a held control has the last word on where its hand is.
  _hold_controls(p, fdt);

  p.flat_local = _hand;
  p.flat_basis[1] = right_basis;
  p.flat_basis[0] = wh == 1 ? Basis::from_axis_angle(X_AXIS, p.look_pitch) * Basis::from_axis_angle(Z_AXIS, BOW_CANT) : Basis();
  if (fh >= 0 && _eating && !(fh == 0 && _draw != Draw::NONE) && !(fh == 1 && wh == 1))
    p.flat_basis[size_t(fh)] = Basis::from_axis_angle(X_AXIS, EAT_TIP);
}

}  // namespace vt
