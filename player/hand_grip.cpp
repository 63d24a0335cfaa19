/*
 * Locks gripping hands to points on climbable bodies and turns arm motion into body motion. Each
 * step calls pre, which drops and takes holds, then the locomotion, then post if pre returned
 * true; post replaces the locomotion's move with the pull from the holds. Between steps, process
 * shifts the player along with a held body that moved. A hold lasts only while the hand is exactly
 * where this class last recorded it, so code that moves a held hand must call carried afterwards.
 */
#include "player/hand_grip.h"

#include <algorithm>

#include "engine/physics/shape_3d.h"
#include "player/monke_player.h"

namespace vt {

HandGrip::HandGrip() : Node("HandGrip"), _shape(Shape3D::sphere(0.065f)) {}
HandGrip::~HandGrip() = default;

void HandGrip::setup(MonkePlayer* player) {
  _player = player;
  set_name("HandGrip");
  set_process_priority(-5);
  set_process(true);
  const char* names[2] = {"GripL", "GripR"};
  for (int i = 0; i < 2; ++i) {
    if (_spheres[size_t(i)]) continue;
    auto n = std::make_unique<Node3D>(names[i]);
    n->set_top_level(true);
    _spheres[size_t(i)] = add_child(std::move(n));
  }
}

float HandGrip::grip_radius() const {
  float k = _player ? _player->body_scale : 1.0f;
  return (MonkePlayer::HAND_RADIUS + GRIP_EXTRA) * k;
}

// Null and objects that are no collision body both fail the cast and give false.
bool HandGrip::climbable(const Object* o) {
  auto* c = dynamic_cast<const CollisionObject3D*>(o);
  if (!c) return false;
  bool marked = c->get_meta_bool("climbable") || c->is_in_group("climbable");
  return marked && (c->collision_layer() & LAYER) != 0;
}

CollisionObject3D* HandGrip::held_body(int hand) const {
  return holding(hand) ? _body[size_t(hand)].get() : nullptr;
}

// The hold is stored in the body's own space, so its current transform gives the point where the
// hand belongs now.
Vec3 HandGrip::_grip_world(int i) const {
  CollisionObject3D* b = _body[size_t(i)].get();
  return b ? b->global_transform().xform(_local[size_t(i)]) : _placed[size_t(i)];
}

Vec3 HandGrip::_arm_target(const Vec3& target) const {
  return _player->loco.clamp_to_arm(_player->global_position(), target);
}

// The exact position comparison is deliberate: any other code that moved the hand, such as a
// teleport, thereby ends the hold.
bool HandGrip::_still_valid(int i) const {
  size_t h = size_t(i);
  return _held[h] && _player->grip[h] && climbable(_body[h].get()) && _player->loco.hand_pos[h] == _placed[h];
}

bool HandGrip::_grab(int i) {
  PhysicsServer* s = PhysicsServer::get();
  if (!s || !_player) return false;
  size_t h = size_t(i);
  Vec3 p = _player->loco.hand_pos[h];
  float r = grip_radius();
  _shape->set_radius(r);
  ShapeQuery q;
  q.shape = _shape.get();
  q.transform = Transform3D(p);
  q.mask = LAYER;
  RestInfo rest;
  if (!s->rest_info(q, rest) || !climbable(rest.collider)) return false;
  Vec3 point = rest.point, n = rest.normal;
  // Without a usable normal, take the direction from the contact to the hand, or straight up if
  // the two coincide.
  if (length_sq(n) < 1e-6f) n = safe_normalize(p - point, Vec3(0, 1, 0));
  n = safe_normalize(n, Vec3(0, 1, 0));
  RayQuery rq;
  // A ray through the hand along the normal, four grip radii to each side, refines the contact. It
  // counts only if it hits the same body; otherwise the overlap's own point stays.
  rq.from = p + n * 4.0f * r;
  rq.to = p - n * 4.0f * r;
  rq.mask = LAYER;
  rq.hit_from_inside = false;
  RayResult rr;
  if (s->ray(rq, rr) && rr.collider == rest.collider) {
    point = rr.point;
    n = rr.normal;
  }
  // The hand's centre sits one hand radius off the surface, so the hand rests on it instead of
  // sinking in.
  Vec3 grip_point = point + n * (MonkePlayer::HAND_RADIUS * _player->body_scale);
  _body[h].reset(rest.collider);
  _local[h] = rest.collider->global_transform().xform_inv(grip_point);
  _held[h] = true;
  // Record the hand's present position, not the grip point: the hand moves there only in post.
  _placed[h] = p;
  // Only the first hold restarts the history; a second hand joining must not erase the speed built
  // up so far.
  if (!_held[1 - h]) {
    _history.clear();
    _history.push_back(_player->global_position());
  }
  _player->pulse(i, 0.35f, 0.05f);
  return true;
}

void HandGrip::_release(int i, float dt) {
  size_t h = size_t(i);
  _held[h] = false;
  _player->loco.ghost[h] = false;
  // If something else has moved the hand since, its touch state is no longer this hold's to clear.
  if (_player->loco.hand_pos[h] == _placed[h]) _player->loco.touching[h] = false;
  _body[h].reset();
  if (_held[1 - h]) return;
  if (_history.size() >= 2) {
    // Positions span one step fewer than their count: five covering 0.2 m at dt 0.01 give 0.2 /
    // (0.01 * 4) = 5 m/s.
    Vec3 v = (_history.back() - _history.front()) / (std::max(dt, 1e-5f) * float(_history.size() - 1));
    float cap = FLING_MAX * _player->body_scale;
    float l = glm::length(v);
    if (l > cap) v *= cap / l;
    // While a knock lasts, its velocity must not be overwritten by the throw.
    if (_player->knock_time_left <= 0.0f && is_finite(v)) _player->velocity = v;
  }
  _history.clear();
}

bool HandGrip::pre(const std::array<Vec3, 2>& targets, float dt) {
  if (!_player) return false;
  for (int i = 0; i < 2; ++i) {
    size_t h = size_t(i);
    if (_held[h]) {
      bool keep = _still_valid(i) && _player->knock_time_left <= 0.0f;
      if (keep) {
        float stretch = glm::length(_grip_world(i) - _arm_target(targets[h]));
        // At body scale 1 the hold breaks once the arm's target is more than 1.5 m from the grip.
        keep = stretch <= LET_GO * _player->body_scale * 1.5f;
      }
      if (!keep) _release(i, dt);
    } else if (_player->grip[h]) {
      _grab(i);
    }
  }
  if (!active()) return false;
  for (size_t h = 0; h < 2; ++h)
    if (_held[h]) {
      // These flags cover the locomotion step only; post reverses both for hands that still hold.
      _player->loco.ghost[h] = true;
      _player->loco.touching[h] = false;
    }
  return true;
}

StepResult HandGrip::post(const StepResult& result, const std::array<Vec3, 2>& targets, float dt) {
  Vec3 pull(0.0f);
  int n = 0;
  for (int i = 0; i < 2; ++i)
    if (_held[size_t(i)]) {
      // Moving the body by this brings the arm's target onto the grip: a target 0.3 m below it
      // lifts the body 0.3 m. Two holds are averaged.
      pull += _grip_world(i) - _arm_target(targets[size_t(i)]);
      ++n;
    }
  StepResult out;
  out.stop = true;
  if (n == 0) return result;
  pull /= float(n);
  out.move = pull;
  if (n == 1) {
    size_t other = _held[0] ? 1 : 0;
    // A free hand pushing on the world shares the move equally with the holding one.
    if (_player->loco.touching[other]) out.move = (pull + result.move) * 0.5f;
  }
  for (int i = 0; i < 2; ++i) {
    size_t h = size_t(i);
    if (!_held[h]) continue;
    Vec3 g = _grip_world(i);
    _player->loco.hand_pos[h] = g;
    _player->loco.touching[h] = true;
    _player->loco.ghost[h] = false;
    _placed[h] = g;
  }
  _history.push_back(_player->global_position() + out.move);
  while (int(_history.size()) > VEL_N + 1) _history.pop_front();
  follow();
  return out;
}

void HandGrip::follow() {
  if (!_player) return;
  for (size_t h = 0; h < 2; ++h)
    if (_spheres[h]) _spheres[h]->set_global_position(_player->loco.hand_pos[h]);
}

void HandGrip::carried() {
  if (!_player) return;
  // Only the record is renewed, so that _still_valid passes; the grip points on the bodies stay as
  // they are.
  for (size_t h = 0; h < 2; ++h)
    if (_held[h]) _placed[h] = _player->loco.hand_pos[h];
  follow();
}

void HandGrip::process(double) {
  if (!_player || !active()) return;
  Vec3 d(0.0f);
  int n = 0;
  std::array<bool, 2> valid{false, false};
  // Invalid holds are merely skipped here; the next pre releases them.
  for (int i = 0; i < 2; ++i)
    if (_still_valid(i)) {
      valid[size_t(i)] = true;
      d += _grip_world(i) - _player->loco.hand_pos[size_t(i)];
      ++n;
    }
  if (n == 0) return;
  d /= float(n);
  if (length_sq(d) < 1e-12f) return;
  _player->carry(Transform3D(d));
  for (int i = 0; i < 2; ++i)
    if (valid[size_t(i)]) {
      // Two bodies may have moved differently while the player got the average, so each hand is
      // put exactly on its own grip.
      Vec3 g = _grip_world(i);
      _player->loco.hand_pos[size_t(i)] = g;
      _placed[size_t(i)] = g;
    }
  follow();
}

}  // namespace vt
