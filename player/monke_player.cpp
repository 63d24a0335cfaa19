#include "player/monke_player.h"

#include <algorithm>
#include <cmath>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/xr/xr_camera_3d.h"
#include "engine/xr/xr_controller_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "engine/xr/xr_server.h"
#include "game/rules/potions.h"
#include "game/core/settings.h"
#include "player/air_glide.h"
#include "player/carried_ui.h"
#include "player/hand_grip.h"
#include "player/headset_view.h"
#include "player/light_orb_slot.h"
#include "player/move_tuning.h"
#include "player/spawn_guard.h"
#include "player/stuck_rescue.h"

namespace vt {

namespace {
const Vec3 UP(0.0f, 1.0f, 0.0f);
const char* const THUMB_PRESS[3] = {"ax_button", "by_button", "primary_click"};
const char* const THUMB_TOUCH[3] = {"ax_touch", "by_touch", "primary_touch"};

Basis yaw_basis(float yaw) { return Basis::from_axis_angle(UP, yaw); }

// A rotation about the vertical axis through pivot, as a rigid transform.
Transform3D turn_about(const Vec3& pivot, float radians) {
  Basis r = yaw_basis(radians);
  return Transform3D(r, pivot - r.xform(pivot));
}

// The settings that apply when the service is missing (tests of pieces, tools): all defaults.
Settings& default_settings() {
  static Settings* s = new Settings();
  return *s;
}
}  // namespace

MonkePlayer::MonkePlayer(std::string name) : CharacterBody3D(std::move(name)) {
  set_collision_layer(BODY_LAYER);
  // Walking meets the world alone: another player's body, which that peer places, must never be
  // a floor or a wall it could lift or pin this player with.
  set_collision_mask(WORLD_MASK);
  add_to_group("player");
  set_physics_process(true);
  set_process(true);
  loco.world = &_world;
  loco.minimum_raycast_distance = HAND_RADIUS;
  loco.head_radius = HEAD_RADIUS;
  // The release numbers come from one place, so a rig that never changed scale jumps like one that did.
  retune();
  _build_body();
}

MonkePlayer::~MonkePlayer() = default;

namespace {
Settings& settings_or_default() {
  Settings* s = Settings::get();
  return s ? *s : default_settings();
}
}  // namespace

// The parts that do not depend on the mode, made with the rig so that they enter the tree with it.
void MonkePlayer::_build_body() {
  _capsule = create_child<CollisionShape3D>("Capsule", Shape3D::capsule(CAPSULE_RADIUS, CAPSULE_HEIGHT));
  _capsule->set_position(Vec3(0.0f, -CAPSULE_DOWN, 0.0f));
  stuck = create_child<StuckRescue>();
  stuck->player = this;
  guard = create_child<SpawnGuard>();
  guard->player = this;
  _head = create_child<CollisionShape3D>("Head", Shape3D::sphere(HEAD_RADIUS));
  auto label = std::make_unique<Label3D>("ArmLabel");
  label->pixel_size = 0.0008f;
  label->font_size = 48;
  label->outline_size = 12;
  label->no_depth_test = true;
  label->billboard = BillboardMode::ENABLED;
  label->set_top_level(true);
  _arm_label = add_child(std::move(label));
  _arm_label->hide();
  grip_node = create_child<HandGrip>();
  grip_node->setup(this);
  glide = create_child<AirGlide>();
  glide->player = this;
}

// The mode and what hangs on the camera, once the rig is in the tree and can ask for a display.
void MonkePlayer::_build() {
  _built = true;
  XRServer* xr = XRServer::get();
  bool display = tree() && tree()->has_display();
  if (vr) {
    _cam->make_current();  // made a VR rig before it entered the tree
  } else if (xr && xr->is_initialized() && display) {
    if (HeadsetView::start) HeadsetView::start(viewport());
    make_vr();
    pick_refresh_rate();
  } else {
    auto cam = std::make_unique<Camera3D>("FlatCamera");
    cam->fov = 80.0f;
    cam->near = 0.03f;
    flat_cam = add_child(std::move(cam));
    flat_cam->make_current();
  }

  Node3D* camera = vr ? static_cast<Node3D*>(_cam) : static_cast<Node3D*>(flat_cam);
  swim.setup(this, camera);
  if (LightOrbSlot::make) {
    if (auto o = LightOrbSlot::make(camera)) {
      o->set_name("LightOrb");
      orb = add_child_node(std::move(o));
    }
  }
}

void MonkePlayer::make_vr() {
  if (xr_origin) return;
  auto origin = std::make_unique<XROrigin3D>("XROrigin");
  origin->set_top_level(true);
  xr_origin = add_child(std::move(origin));
  xr_origin->set_world_scale(body_scale);
  auto cam = std::make_unique<XRCamera3D>("XRCamera");
  cam->near = 0.03f;
  _cam = xr_origin->add_child(std::move(cam));
  const char* names[2] = {"LeftHand", "RightHand"};
  const char* trackers[2] = {"left_hand", "right_hand"};
  for (int i = 0; i < 2; ++i)
    _ctrl[size_t(i)] = xr_origin->add_child(std::make_unique<XRController3D>(names[i], trackers[i], "aim"));
  if (flat_cam) {
    std::vector<Node*> kids;
    for (auto& c : flat_cam->children()) kids.push_back(c.get());
    for (Node* k : kids) k->reparent(_cam);
    flat_cam->clear_current();
  }
  _cam->make_current();
  if (orb && LightOrbSlot::point) LightOrbSlot::point(orb, _cam);
  vr = true;
  teleport(global_position());
}

void MonkePlayer::pick_refresh_rate() {
  XRServer* xr = XRServer::get();
  if (!xr) return;
  std::vector<float> rates = xr->refresh_rates();
  if (rates.empty()) return;  // the physics rate stays as configured
  float pick = rates.front();
  for (float r : rates) {
    if (standalone_headset) {
      if (std::fabs(r - float(ANDROID_RATE)) < std::fabs(pick - float(ANDROID_RATE))) pick = r;
    } else if (r > pick) {
      pick = r;
    }
  }
  xr->set_refresh_rate(pick);
  if (tree()) tree()->set_physics_ticks_per_second(int(std::lround(pick)));
}

void MonkePlayer::_sync_exclude() {
  BodyId id = body_id();
  if (_world.exclude.size() != 1 || _world.exclude[0] != id) _world.exclude.assign(1, id);
}

void MonkePlayer::enter_tree() {
  CharacterBody3D::enter_tree();
  _sync_exclude();
  // The flat-mode arm-length key, when no other handler took it.
  _key_listener = Input::add_listener(this, [this](InputEvent& ev) {
    if (!vr && ev.is_key_pressed(Key::L) && !ev.handled) {
      ev.handled = true;
      cycle_arm_length();
    }
  }, Input::Pass::UNHANDLED);
}

void MonkePlayer::ready() {
  // Children added here enter the tree once; added during enter_tree they would enter twice.
  if (!_built) _build();
}

void MonkePlayer::exit_tree() {
  if (_key_listener) Input::remove_listener(_key_listener);
  _key_listener = 0;
  CharacterBody3D::exit_tree();
}

// --- views and hands --------------------------------------------------------------------------

Transform3D MonkePlayer::head_transform() const {
  if (vr && _cam) {
    if (!_head_ok()) return Transform3D(Basis(), global_position());  // the body's head, not the fault
    return _cam->global_transform();
  }
  if (flat_cam) return flat_cam->global_transform();
  return global_transform();
}

Basis MonkePlayer::_hand_basis(int i) const {
  if (vr && _ctrl[size_t(i)] && _pose_ok(_ctrl[size_t(i)]) && _ctrl[size_t(i)]->global_transform().is_finite())
    return _ctrl[size_t(i)]->global_transform().basis.orthonormalized();
  return yaw_basis(_view_yaw()) * flat_basis[size_t(i)];
}

// look_yaw is written from outside (scripts, saved values). A non-finite one is refused: the rig
// keeps the last finite yaw, so the flat camera and the hands never take it.
float MonkePlayer::_view_yaw() const { return std::isfinite(look_yaw) ? look_yaw : _finite_yaw; }

void MonkePlayer::_keep_finite_yaw() {
  if (std::isfinite(look_yaw)) {
    _finite_yaw = look_yaw;
    return;
  }
  if (!_yaw_said) {
    _yaw_said = true;
    log_warn("MonkePlayer: a view yaw that is not finite was refused; keeping the last one");
  }
  look_yaw = _finite_yaw;
}

bool MonkePlayer::_pose_ok(const Node3D* n) const {
  if (!n || !xr_origin) return true;
  const Vec3 d = n->global_position() - xr_origin->global_position();
  return is_finite(d) && glm::length(d) <= TRACK_REACH * std::max(body_scale, 1.0f);
}

bool MonkePlayer::_head_ok() const { return _pose_ok(_cam); }

void MonkePlayer::_say_absurd(bool head) {
  bool& said = _absurd_said[head ? 0 : 1];
  if (said) return;
  said = true;
  log_warn(std::string("MonkePlayer: the tracker gave an absurd ") + (head ? "head" : "hand") +
           " pose (not finite or far outside the room); ignored until good poses return");
}

Vec3 MonkePlayer::_tracked_hand(int i) const {
  // An absurd head or hand is never integrated: the hand stays where the last good pose put it.
  if (!_head_ok() || !_pose_ok(_ctrl[size_t(i)])) {
    if (_prev_targets) return (*_prev_targets)[size_t(i)] - (stilt_len > 0.0f ? tip_offset(_hand_basis(i), stilt_len * body_scale) : Vec3(0.0f));
    return global_position();
  }
  Vec3 head = _cam ? _cam->global_position() : global_position();
  Vec3 hand = _ctrl[size_t(i)] ? _ctrl[size_t(i)]->global_position() : head;
  return reach_scaled(head, hand);
}

Vec3 MonkePlayer::tip_offset(const Basis& b, float len) {
  // The stilt points along the hand's forward axis (-z).
  return safe_normalize(-b.z(), Vec3(0.0f, 0.0f, -1.0f)) * len;
}

Transform3D MonkePlayer::hand_transform(int i) const {
  i = std::clamp(i, 0, 1);
  Basis b = _hand_basis(i);
  Vec3 p;
  if (vr && !loco.touching[size_t(i)]) {
    p = _tracked_hand(i);
  } else {
    p = loco.hand_pos[size_t(i)];
    if (stilt_len > 0.0f) p -= tip_offset(b, stilt_len * body_scale);
  }
  return Transform3D(b, p);
}

Vec3 MonkePlayer::reach_scaled(const Vec3& head, const Vec3& hand) {
  return head + (hand - head) * float(settings_or_default().arm_length) * reach_mult;
}

std::array<Vec3, 2> MonkePlayer::hand_targets() {
  std::array<Vec3, 2> t;
  const Vec3 p = global_position();
  for (int i = 0; i < 2; ++i) {
    size_t h = size_t(i);
    if (vr) {
      XRController3D* c = _ctrl[h];
      if (c) {
        bool pressed = false, touched = false;
        for (const char* a : THUMB_PRESS) pressed = pressed || c->is_button_pressed(a);
        for (const char* a : THUMB_TOUCH) touched = touched || c->is_button_pressed(a);
        float g = c->get_float("grip");
        curl[h] = HandCurl::from_inputs(g, c->get_float("trigger"), c->is_button_pressed("trigger_touch"), pressed,
                                        touched);
        grip[h] = g > 0.5f;
      }
      if (!_head_ok() || !_pose_ok(c)) {
        t[h] = _prev_targets ? (*_prev_targets)[h] : p;  // kept, never integrated
        continue;
      }
      t[h] = _tracked_hand(i);
    } else {
      t[h] = reach_scaled(p, p + yaw_basis(_view_yaw()).xform(flat_local[h] * body_scale));
    }
    if (stilt_len > 0.0f) t[h] += tip_offset(_hand_basis(i), stilt_len * body_scale);
  }
  return t;
}

void MonkePlayer::_reset_solver_to_targets() {
  loco.reset(hand_targets());
  _stale_acc = 0.0f;  // the next solved step starts afresh
}

// --- moves --------------------------------------------------------------------------------------

void MonkePlayer::teleport(const Vec3& pos) {
  if (!is_finite(pos)) {
    log_warn("MonkePlayer: teleport to a non-finite point refused");
    return;
  }
  set_global_position(pos);
  velocity = Vec3(0.0f);
  // In VR the view follows at once, so the hands are reset around the new head, not the old one.
  if (vr && xr_origin && _cam) xr_origin->set_global_position(xr_origin->global_position() + (pos - _cam->global_position()));
  _reset_solver_to_targets();
}

void MonkePlayer::teleport_safe(const Vec3& pos) {
  if (!is_finite(pos)) {
    log_warn("MonkePlayer: safe teleport to a non-finite point refused");
    return;
  }
  if (!guard || !stuck || !is_inside_tree()) {
    teleport(stuck ? stuck->safe_spot(pos) : pos);
    return;
  }
  if (!guard->colliders_live(pos)) {
    guard->hold(pos);
    return;
  }
  guard->cancel();
  std::optional<Vec3> to = stuck->land(pos);
  if (!to) to = stuck->find_safe(pos);
  if (!to) {
    guard->hold(pos);
    return;
  }
  Vec3 head = guard->on_top(*to);
  teleport(head);
  guard->watch(head);
}

void MonkePlayer::teleport_inside(const Vec3& pos, float up) {
  if (!is_finite(pos) || !std::isfinite(up)) {
    log_warn("MonkePlayer: inside teleport to a non-finite point refused");
    return;
  }
  if (!guard || !is_inside_tree()) {
    teleport_safe(pos);
    return;
  }
  guard->cancel();
  std::optional<Vec3> f;
  if (guard->colliders_live(pos)) f = guard->floor_under(pos, up);
  if (!f) {
    guard->hold(pos, up);
    return;
  }
  teleport(*f);
  guard->watch(*f);
}

void MonkePlayer::face_toward(const Vec3& dir) {
  Vec3 d(dir.x, 0.0f, dir.z);
  if (!is_finite(d) || glm::length(d) < 0.01f) return;
  d = glm::normalize(d);
  look_yaw = std::atan2(-d.x, -d.z);
  if (vr) _pending_face = d;
}

void MonkePlayer::_apply_pending_facing() {
  if (length_sq(_pending_face) <= 0.0f || !_cam) return;
  if (length_sq(_cam->position()) <= 0.0f) return;  // tracking has not started
  Vec3 f = -_cam->global_transform().basis.z();
  f.y = 0.0f;
  if (glm::length(f) <= 0.01f) return;
  f = glm::normalize(f);
  float angle = std::atan2(glm::cross(f, _pending_face).y, glm::dot(f, _pending_face));
  _pending_face = Vec3(0.0f);
  carry(turn_about(_cam->global_position(), angle));
}

void MonkePlayer::carry(const Transform3D& d) {
  if (!d.is_finite()) {
    log_warn("MonkePlayer: carry by a non-finite transform refused");
    return;
  }
  Transform3D origin_before = xr_origin ? xr_origin->global_transform() : Transform3D();
  set_global_position(d.xform(global_position()));
  loco.carry(d);
  if (grip_node) grip_node->carried();
  if (vr && xr_origin) xr_origin->set_global_transform(d * origin_before);
  else look_yaw += d.basis.get_euler_yxz().y;
  if (tree()) CarriedUi::carry_all(*tree(), d);
}

void MonkePlayer::knock(const Vec3& v) {
  if (!is_finite(v)) {
    log_warn("MonkePlayer: knock with a non-finite velocity ignored");
    return;
  }
  velocity = v;
  knock_time_left = KNOCK_TIME;
  loco.reset(loco.hand_pos);
  _stale_acc = 0.0f;
}

bool MonkePlayer::talk_held() const {
  if (!vr) return false;
  for (auto* c : _ctrl)
    if (c && c->is_button_pressed("ax_button")) return true;
  return false;
}

void MonkePlayer::set_stilts(bool on) {
  stilt_len = on ? STILT_LEN : 0.0f;
  _reset_solver_to_targets();
}

void MonkePlayer::retune() { gravity_scale = tuning.write(loco, gravity_scale); }

void MonkePlayer::set_body_scale(float f) {
  if (!std::isfinite(f)) {
    log_warn("MonkePlayer: body scale is not a number; keeping " + std::to_string(body_scale));
    return;
  }
  f = std::clamp(f, float(Potions::MIN_SIZE), float(Potions::MAX_SIZE));
  float old = body_scale;
  body_scale = f;
  if (_capsule && _capsule->shape()) {
    _capsule->shape()->set_radius(CAPSULE_RADIUS * f);
    _capsule->shape()->set_height(CAPSULE_HEIGHT * f);
    _capsule->set_position(Vec3(0.0f, -CAPSULE_DOWN * f, 0.0f));
  }
  if (_head && _head->shape()) _head->shape()->set_radius(HEAD_RADIUS * f);
  loco.minimum_raycast_distance = HAND_RADIUS * f;
  loco.head_radius = HEAD_RADIUS * f;
  tuning.scale = f;
  retune();
  if (vr && xr_origin) xr_origin->set_world_scale(f);
  if (f > old) set_global_position(global_position() + Vec3(0.0f, 0.5f * (f - old), 0.0f));
  _reset_solver_to_targets();
}

void MonkePlayer::cycle_arm_length() {
  Settings* s = Settings::get();
  double v;
  if (s) {
    v = s->cycle_arm_length();  // saved by the service
  } else {
    // No service (a tool or a piece run alone): step the defaults and write no file.
    Settings& d = default_settings();
    const auto& steps = Settings::ARM_STEPS;
    auto it = std::find_if(steps.begin(), steps.end(), [&](double a) { return std::fabs(a - d.arm_length) < 1e-3; });
    d.arm_length = (it == steps.end() || it + 1 == steps.end()) ? steps.front() : *(it + 1);
    v = d.arm_length;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "ARMS %.1fx", v);
  show_sign(buf);
  _reset_solver_to_targets();
}

void MonkePlayer::show_sign(const std::string& text) {
  if (_arm_label) {
    _arm_label->text = text;
    _arm_label->show();
    _arm_label->set_global_position(hand_transform(0).origin + Vec3(0.0f, 0.12f, 0.0f));
  }
  _arm_label_t = ARM_LABEL_TIME;
}

void MonkePlayer::_rotate_view(float degrees) {
  if (!std::isfinite(degrees) || degrees == 0.0f) return;
  if (xr_origin && _cam) {
    Transform3D r = turn_about(_cam->global_position(), deg_to_rad(degrees));
    xr_origin->set_global_transform(r * xr_origin->global_transform());
  } else {
    look_yaw += deg_to_rad(degrees);
  }
  loco.turn(degrees);
}

void MonkePlayer::_turn(float dt) {
  if (turn_blocked || !_ctrl[1]) return;
  Settings& s = settings_or_default();
  float x = _ctrl[1]->get_vector2("primary").x;
  if (!std::isfinite(x)) return;
  if (s.turn_mode == "SMOOTH") {
    if (std::fabs(x) > 0.3f) _rotate_view(-float(s.smooth_speed()) * x * dt);
  } else if (s.turn_mode == "SNAP") {
    float ax = std::fabs(x);
    if (ax < 0.3f) {
      _snap_armed = true;
    } else if (_snap_armed && ax >= 0.7f) {
      _snap_armed = false;
      _rotate_view(-float(s.snap_degrees()) * (x > 0.0f ? 1.0f : -1.0f));
    }
  }
}

bool MonkePlayer::on_ice() {
  WorldHit h = _world.ray_cast(global_position(), -UP, 2.5f);
  return h && h.collider && h.collider->get_meta_string("surface") == "ice";
}

void MonkePlayer::pulse(int hand, float amplitude, float seconds) {
  if (!vr || hand < 0 || hand > 1 || !_ctrl[size_t(hand)]) return;
  _ctrl[size_t(hand)]->trigger_haptic_pulse("haptic", 0.0f, amplitude, seconds);
}

void MonkePlayer::haptic_pulse(double amplitude, double seconds) {
  pulse(0, float(amplitude), float(seconds));
  pulse(1, float(amplitude), float(seconds));
}

// --- the physics step ----------------------------------------------------------------------------

void MonkePlayer::_push_body(const Vec3& move) {
  if (length_sq(move) < 1e-10f || !is_finite(move)) return;
  KinematicCollision c;
  Transform3D from = global_transform();
  if (!test_move(from, move, &c, 0.001f)) {
    set_global_position(from.origin + move);
    return;
  }
  Vec3 pos = from.origin + c.travel;
  Vec3 rest = c.remainder - c.normal * glm::dot(c.remainder, c.normal);
  if (glm::length(rest) > 1e-5f && !test_move(Transform3D(from.basis, pos), rest, nullptr, 0.001f)) pos += rest;
  set_global_position(pos);
}

OtherBodies::Body MonkePlayer::_as_other() const {
  return OtherBodies::Body{0, global_position() - Vec3(0.0f, capsule_down(), 0.0f), capsule_radius(), capsule_height()};
}

Vec3 MonkePlayer::_keep_out(const Vec3& move, const std::vector<OtherBodies::Body>& near) {
  if (near.empty() || knock_time_left > 0.0f) return move;
  return others.clip(_as_other(), move, near);
}

bool MonkePlayer::_step_up(const Vec3& from, const Vec3& walk) {
  const float len = glm::length(walk);
  if (!(len > 1e-5f)) return false;
  const Vec3 dir = walk / len;
  Transform3D xf = global_transform();
  xf.origin = from;
  KinematicCollision c;
  // Up as far as the headroom lets, then ahead: far enough that the capsule's round foot comes down
  // on the ledge's top rather than on its edge.
  Vec3 up(0.0f, WALK_STEP * body_scale, 0.0f);
  if (test_move(xf, up, &c)) up = c.travel;
  if (up.y < 0.05f * body_scale) return false;
  xf.origin = from + up;
  const Vec3 ahead = dir * std::max(len, capsule_radius());
  if (test_move(xf, ahead, &c)) return false;  // still blocked up there: a wall, not a ledge
  xf.origin += ahead;
  if (!test_move(xf, Vec3(0.0f, -(up.y + floor_snap_length), 0.0f), &c)) return false;  // a gap beyond
  if (c.normal.y < std::cos(floor_max_angle) - 0.01f) return false;  // an edge or a steep slope
  const Vec3 to = xf.origin + c.travel;
  if (to.y - from.y < 0.02f * body_scale) return false;  // no higher: a wall on level ground
  set_global_position(to);
  return true;
}

void MonkePlayer::_apply_floor_friction(float dt, bool ice) {
  Vec3 n = floor_normal();
  if (length_sq(n) <= 0.0f) n = UP;
  float mu = (ice || on_ice()) ? ICE_FRICTION : BODY_FRICTION;
  Vec3 along = velocity - n * glm::dot(velocity, n);
  float s = mu * GRAVITY * n.y * dt;
  float l = glm::length(along);
  if (l <= s) velocity -= along;
  else velocity -= along / l * s;
}

void MonkePlayer::physics_process(double dt_d) {
  float dt = float(dt_d);
  if (!(dt > 0.0f)) return;
  _sync_exclude();
  _keep_finite_yaw();
  if (vr) _apply_pending_facing();
  knock_time_left -= dt;
  if (!is_finite(global_position()) || !is_finite(velocity)) {
    // Some part wrote a broken position or velocity: start again where falling out would.
    log_warn("MonkePlayer: non-finite position or velocity; returning to the respawn point");
    teleport(respawn_at);
  }
  if (global_position().y < FALL_LIMIT) teleport(respawn_at);

  if (vr && xr_origin && _cam) {
    // The view follows the head only for a pose a head can have: shifting the origin by a fault's
    // distance would also cost the floats their precision, and the hands with them.
    if (_head_ok()) xr_origin->set_global_position(xr_origin->global_position() + (global_position() - _cam->global_position()));
    else _say_absurd(true);
    for (int i = 0; i < 2; ++i)
      if (!_pose_ok(_ctrl[size_t(i)])) _say_absurd(false);
    _turn(dt);
  } else {
    if (!(basis() == Basis())) set_basis(Basis());
    look_pitch = std::isfinite(look_pitch) ? std::clamp(look_pitch, -PITCH_LIMIT, PITCH_LIMIT) : 0.0f;
    if (flat_cam) flat_cam->set_rotation_euler(Vec3(look_pitch, look_yaw, 0.0f));
  }

  Settings& s = settings_or_default();
  loco.max_arm_length = 1.5f * float(s.arm_length) * reach_mult * body_scale + stilt_len * body_scale;

  // A flat hand caught behind an edge while it hangs from a hold comes free as soon as the way from
  // the head to where the view puts it is clear: no arm holds it there.
  if (!vr) loco.unstick_distance = FLAT_UNSTICK * body_scale;
  const std::array<Vec3, 2> targets = hand_targets();
  const std::array<bool, 2> touched_before = loco.touching;
  const bool stale = vr && _prev_targets && *_prev_targets == targets;
  const bool holding = grip_node && grip_node->pre(targets, dt);

  StepResult result;
  const Vec3 here = global_position();
  if (!vr && !holding) {
    // Flat hands ride with the view: no arm moves them, so a contact of theirs is no push of the
    // player's (applied, it pins a walking body), and a hand that met a trunk is not kept there
    // while the body walks on (it would trail behind at the end of a long arm). Each step they go
    // out from the head to where the view puts them and stop at the first surface on the way; they
    // still tap. The walk and the character slide alone move the body.
    result = loco.ride(here, targets, here, dt);
    _stale_acc = 0.0f;
  } else if (stale) {
    _stale_acc += dt;
    result.stop = loco.any_touching();
  } else {
    result = loco.step(here, targets, here, std::min(dt + _stale_acc, std::max(dt, MAX_SOLVED_TIME)));
    _stale_acc = 0.0f;
  }
  if (holding) result = grip_node->post(result, targets, dt);
  else if (grip_node) grip_node->follow();

  for (int i = 0; i < 2; ++i) {
    size_t h = size_t(i);
    if (loco.touching[h] && !touched_before[h]) {
      float speed = _prev_targets ? glm::length(targets[h] - (*_prev_targets)[h]) / dt : 0.0f;
      hand_hit.emit(i, loco.hand_pos[h], speed);
    }
  }
  _prev_targets = targets;

  // Other players' bodies stop what this player's own moves would carry into them, and nothing else.
  const std::vector<OtherBodies::Body> near = other_bodies ? other_bodies() : std::vector<OtherBodies::Body>{};
  const bool ice = loco.any_touching() && on_ice();
  _push_body(_keep_out(result.move * (ice ? ICE_GRIP : 1.0f), near));

  const bool swimming = swim.step(dt, targets, loco.touching);

  bool stop = result.stop && knock_time_left <= 0.0f;
  if (stop) {
    if (ice) {
      velocity.y = 0.0f;
      stop = false;  // the body keeps sliding on ice
    } else {
      velocity = Vec3(0.0f);
    }
  }
  if (result.jump) velocity = *result.jump;

  _slide_from = global_position();
  if (!stop || result.jump) {
    // The walk asked for this step, before the slide takes off what a wall stops.
    const bool walked_on_floor = !vr && is_on_floor() && length_sq(move_asked) > 0.0f;
    const Vec3 asked = Vec3(velocity.x, 0.0f, velocity.z) * dt;
    const Vec3 walk = _keep_out(asked, near);
    if (walk != asked) {
      // As a wall does: what went into the other body is gone from the velocity too.
      velocity.x = walk.x / dt;
      velocity.z = walk.z / dt;
    }
    if (!near.empty()) others.pressed(glm::length(asked), glm::length(walk), dt);
    if (!swimming) velocity.y -= GRAVITY * gravity_scale * body_scale * dt;
    move_and_slide(dt);
    if (walked_on_floor && is_on_wall() && !swimming) _step_up(_slide_from, walk);
    if (is_on_floor() && !stop && knock_time_left <= 0.0f) _apply_floor_friction(dt, ice);
  }
}

void MonkePlayer::process(double dt) {
  if (vr && _ctrl[0]) {
    bool down = _ctrl[0]->is_button_pressed("primary_click");
    if (down && !_arm_button_down) cycle_arm_length();
    _arm_button_down = down;
  }
  if (_arm_label_t > 0.0f) {
    // A stalled frame (a busy machine) must not eat the sign before it is ever drawn.
    _arm_label_t -= std::min(float(dt), 0.1f);
    if (!_arm_label) {
    } else if (_arm_label_t <= 0.0f) {
      _arm_label->hide();
    } else {
      _arm_label->set_global_position(hand_transform(0).origin + Vec3(0.0f, 0.12f, 0.0f));
    }
  }
}

}  // namespace vt
