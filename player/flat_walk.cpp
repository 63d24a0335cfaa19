#include "player/flat_walk.h"

#include <algorithm>
#include <cmath>

#include "engine/core/camera3d.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/monke_player.h"
#include "player/screen_quad.h"

namespace vt {

FlatWalk::FlatWalk(MonkePlayer* p) : Node("FlatWalk"), _rig(p) {}
FlatWalk::~FlatWalk() = default;

void FlatWalk::enter_tree() {
  set_physics_process_priority(-1);
  set_process_priority(-1);
  set_physics_process(true);
  set_process(true);
  // The click that captures the pointer only captures it: it is taken before anything in the world
  // or on a card sees it (the desk's screen sits in the middle of the view at the spawn).
  _capture_listener = Input::add_listener(this, [this](InputEvent& ev) {
    if (ev.handled || menu_is_open() || Input::is_mouse_captured()) return;
    if (ev.type != InputEvent::Type::MOUSE_BUTTON || !ev.pressed || ev.button != MouseButton::LEFT) return;
    MonkePlayer* p = _rig.get();
    if (!p || p->vr) return;
    Input::set_mouse_captured(true);
    ev.handled = true;
  }, Input::Pass::INPUT, CAPTURE_PRIORITY);
  _listener = Input::add_listener(this, [this](InputEvent& ev) {
    if (menu_is_open()) {
      // The menu's cards take the mouse; a captured pointer is let go so it can point.
      if (Input::is_mouse_captured()) Input::set_mouse_captured(false);
      return;
    }
    if (ev.is_key_pressed(Key::ESCAPE) && !ev.handled && Input::is_mouse_captured()) {
      Input::set_mouse_captured(false);
      ev.handled = true;
    } else if (ev.type == InputEvent::Type::MOUSE_BUTTON && ev.button == MouseButton::LEFT && Input::is_mouse_captured()) {
      arms.set_swinging(ev.pressed);
    } else if (ev.type == InputEvent::Type::MOUSE_BUTTON && ev.button == MouseButton::RIGHT && Input::is_mouse_captured()) {
      if (ev.pressed) arms.jab();
      arms.set_drawing(ev.pressed);
    } else if (ev.is_key_pressed(Key::R) && !ev.handled && !ev.echo) {
      arms.toggle_blade();
    } else if (ev.type == InputEvent::Type::MOUSE_MOTION && Input::is_mouse_captured()) {
      // While swinging the mouse moves the weapon hand; otherwise it turns the view.
      if (arms.wants_mouse() && arms.drag(ev.relative)) return;
      _turn -= ev.relative.x * MOUSE_TURN;
      _tilt -= ev.relative.y * MOUSE_TURN;  // the mouse pushed away looks up
    }
  }, Input::Pass::UNHANDLED);
}

void FlatWalk::exit_tree() {
  if (_listener) Input::remove_listener(_listener);
  if (_capture_listener) Input::remove_listener(_capture_listener);
  _listener = _capture_listener = 0;
  if (Input::is_mouse_captured()) Input::set_mouse_captured(false);
}

void FlatWalk::_make_dot() {
  MonkePlayer* p = _rig.get();
  if (_dot || !p || p->vr || !p->flat_cam) return;
  // A light dot in a dark rim, so it reads on sand and on the sea alike.
  auto rim = ScreenQuad::make("PointerRim", DOT_SIZE * 1.8f, DOT_AHEAD, DOT_PRIORITY, Color(0.05f, 0.05f, 0.05f, 0.7f), _rim_mat);
  auto dot = ScreenQuad::make("PointerDot", DOT_SIZE, DOT_AHEAD * 0.999f, DOT_PRIORITY + 1, Color(1.0f, 1.0f, 0.95f, 0.95f), _dot_mat);
  // Drawn with what reads over the hands (the station cards, the health card), over them: a dot
  // of the world's pass is hidden exactly where the player aims at a card's buttons.
  rim->set_over_hands(true);
  dot->set_over_hands(true);
  _dot_rim = p->flat_cam->add_child(std::move(rim));
  _dot = p->flat_cam->add_child(std::move(dot));
}

void FlatWalk::process(double) {
  if (MonkePlayer* p = _rig.get(); p && !p->vr) arms.hold_grip(*p);
  _make_dot();
  if (!_dot) return;
  const bool show = Input::is_mouse_captured() && !menu_is_open();
  _dot->set_visible(show);
  _dot_rim->set_visible(show);
}

bool FlatWalk::_drop_ahead(const MonkePlayer& p, const Vec3& d) {
  PhysicsServer* space = PhysicsServer::get();
  if (!space) return false;
  const Vec3 at = p.global_position();
  const float feet = at.y - p.capsule_down() - p.capsule_height() * 0.5f;
  const float k = std::max(p.body_scale, 0.01f);
  for (float f : {0.25f, 0.6f, 1.0f}) {
    const Vec3 probe = at + d * (p.capsule_radius() + EDGE_AHEAD * k * f);
    RayQuery q;
    // From above a knee-high step (which the walk climbs) down to the deepest step down it takes.
    q.from = Vec3(probe.x, feet + 0.5f * k, probe.z);
    q.to = Vec3(probe.x, feet - EDGE_DROP * k, probe.z);
    q.mask = MonkePlayer::WORLD_MASK;
    RayResult r;
    if (space->ray(q, r) && r.hit) return false;
  }
  return true;
}

void FlatWalk::physics_process(double dt) {
  MonkePlayer* p = _rig.get();
  if (!p || p->vr || !p->is_physics_processing()) return;
  if (menu_is_open() && Input::is_mouse_captured()) Input::set_mouse_captured(false);
  float turn = _turn;
  _turn = 0.0f;
  if (_tilt != 0.0f && std::isfinite(_tilt)) p->look_pitch += _tilt;  // the rig keeps it short of straight up or down
  _tilt = 0.0f;
  if (Input::is_key_pressed(Key::Z)) turn += TURN * float(dt);
  if (Input::is_key_pressed(Key::C)) turn -= TURN * float(dt);
  if (turn != 0.0f && std::isfinite(turn)) p->look_yaw += turn;
  Vec2 in(0.0f);
  if (Input::is_key_pressed(Key::W) || Input::is_key_pressed(Key::UP)) in.y += 1.0f;
  if (Input::is_key_pressed(Key::S) || Input::is_key_pressed(Key::DOWN)) in.y -= 1.0f;
  if (Input::is_key_pressed(Key::D) || Input::is_key_pressed(Key::RIGHT)) in.x += 1.0f;
  if (Input::is_key_pressed(Key::A) || Input::is_key_pressed(Key::LEFT)) in.x -= 1.0f;
  const bool run = Input::is_key_pressed(Key::LEFT_SHIFT) || Input::is_key_pressed(Key::RIGHT_SHIFT);
  const float yaw = p->look_yaw;
  const Vec3 fwd(-std::sin(yaw), 0.0f, -std::cos(yaw));
  const Vec3 right(std::cos(yaw), 0.0f, -std::sin(yaw));
  const bool moving = in.x != 0.0f || in.y != 0.0f;
  if (!moving) _edge_t = 0.0f;
  // In the air (touching no floor and no wall, not swimming) the keys steer what the body already
  // has; against a slope too steep to stand on (a bush's ball) they still walk it on. A knock's
  // flight is the knock's own, and the walk leaves it be while it lasts.
  const bool air = !p->on_floor() && !p->is_on_wall() && !p->swim.in_water;
  const bool knocked = p->knock_time_left > 0.0f;
  if (knocked) _walked = false;
  const float fdt = float(dt);
  if (moving) {
    Vec3 d = fwd * in.y + right * in.x;
    d = d / std::sqrt(d.x * d.x + d.z * d.z);
    const float v = run ? RUN : WALK;
    // Held at a drop, until the keys have stayed on toward it long enough to mean it.
    const bool edge = !air && !knocked && p->on_floor() && !p->swim.in_water && _drop_ahead(*p, d);
    _edge_t = edge ? _edge_t + fdt : 0.0f;
    if (edge && _edge_t < EDGE_HOLD) {
      p->velocity.x = 0.0f;
      p->velocity.z = 0.0f;
    } else if (!air) {
      p->velocity.x = d.x * v;
      p->velocity.z = d.z * v;
    } else if (!knocked) {
      // Along the keys' way up to the walking speed and no further: a jump keeps its momentum,
      // and holding a key in the air never speeds a flight up.
      const float along = p->velocity.x * d.x + p->velocity.z * d.z;
      if (along < v) {
        const float add = std::min(AIR_STEER * fdt, v - along);
        p->velocity.x += d.x * add;
        p->velocity.z += d.z * add;
      }
    }
    p->move_asked = d;
    _walked = true;
  } else if (_walked && !air) {
    // Stop where the keys were let go rather than sliding on.
    p->velocity.x = 0.0f;
    p->velocity.z = 0.0f;
    _walked = false;
  } else if (_walked && !knocked) {
    // Let go in the air: the way on that the walk gave dies down rather than gliding to the landing.
    const float k = std::exp(-AIR_DRAG * fdt);
    p->velocity.x *= k;
    p->velocity.z *= k;
  }
  if (Input::is_key_just_pressed(Key::SPACE) && p->on_floor()) p->velocity.y = JUMP;
  // The grips: F closes the left hand, G the right (to hold another player's hand, pick up a
  // smaller one or take a dropped item); a free hand first reaches out along the view. Only a
  // change of key is written, so the grip stays the rig's own otherwise.
  for (int h = 0; h < 2; ++h) {
    const bool g = Input::is_key_pressed(h == 0 ? Key::F : Key::G);
    if (g == _key_grip[size_t(h)]) continue;
    _key_grip[size_t(h)] = g;
    arms.grip_key(*p, h, g);
  }
  // A hand on a moving control (the raft's tiller or cord): U and J move it away and back, H and K
  // left and right.
  const auto key = [](Key k) { return Input::is_key_pressed(k) ? 1.0f : 0.0f; };
  arms.set_helm(Vec2(key(Key::K) - key(Key::H), key(Key::U) - key(Key::J)));
  // E brings a held fruit to the mouth, B reaches over the shoulder into the bag.
  arms.set_eating(Input::is_key_pressed(Key::E));
  arms.set_bagging(Input::is_key_pressed(Key::B));
  arms.step(*p, dt);
}

}  // namespace vt
