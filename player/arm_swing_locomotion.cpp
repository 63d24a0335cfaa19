#include "player/arm_swing_locomotion.h"

#include <cmath>

namespace vt {

namespace {

float len(const Vec3& v) { return glm::length(v); }
Vec3 unit_or_zero(const Vec3& v) {
  float l = glm::length(v);
  return l > 0.0f ? v / l : Vec3(0.0f);
}
Vec3 rotate_y(const Vec3& v, float degrees) {
  float a = deg_to_rad(degrees), c = std::cos(a), s = std::sin(a);
  return Vec3(c * v.x + s * v.z, v.y, -s * v.x + c * v.z);
}

}  // namespace

void ArmSwingLocomotion::reset(const std::array<Vec3, 2>& hands) {
  hand_pos = hands;
  touching = {false, false};
  ghost = {false, false};
  _started = false;
  _history.fill(Vec3(0.0f));
  _index = 0;
  _average = Vec3(0.0f);
}

Vec3 ArmSwingLocomotion::clamp_to_arm(const Vec3& head, const Vec3& target) const {
  Vec3 d = target - head;
  float l = len(d);
  if (l < max_arm_length) return target;
  return head + d / l * max_arm_length;
}

std::optional<Vec3> ArmSwingLocomotion::release_for(const Vec3& average) const {
  float speed = len(average);
  if (!(speed > velocity_limit)) return std::nullopt;
  if (speed * jump_multiplier > max_jump_speed) return average / speed * max_jump_speed;
  return average * jump_multiplier;
}

float ArmSwingLocomotion::_slide_share(const WorldHit& h, bool single) const {
  if (h.collider && h.collider->has_meta("slip")) return (float)h.collider->get_meta_number("slip", 0.0);
  return single ? 0.001f : default_slide_factor;
}

ArmSwingLocomotion::Cast ArmSwingLocomotion::_collisions_sphere_cast(const Vec3& p, float r, const Vec3& v,
                                                                     float precision) {
  Cast out;
  float pp = precision * precision;
  WorldHit h = world->sphere_cast(p, r * precision, v, len(v) + r * (1.0f - precision));
  if (h) {
    out.hit = true;
    out.end = h.point + h.normal * r;
    out.rec = h;
    Vec3 w = out.end - p;
    WorldHit inner = world->sphere_cast(p, r * pp, w, len(w) + r * (1.0f - pp));
    if (inner) {
      // Something lies on the way to the end point: stop short of it.
      out.end = p + unit_or_zero(w) * std::max(0.0f, inner.distance - r * (1.0f - pp));
      out.rec = inner;
    } else if (WorldHit ray = world->ray_cast(p, w, len(w) + r * pp * 0.999f)) {
      out.end = p;
      out.rec = ray;
    }
    return out;
  }
  // The sphere passed, but a thin gap may have let only its centre through.
  if (WorldHit ray = world->ray_cast(p, v, len(v) + r * precision * 0.999f)) {
    out.hit = true;
    out.end = p;
    out.rec = ray;
  }
  return out;
}

std::optional<Vec3> ArmSwingLocomotion::_iterative(const Vec3& p, float r, const Vec3& v, float precision,
                                                   bool single) {
  Cast c = _collisions_sphere_cast(p, r * precision, v, precision);
  if (c.hit) {
    Vec3 n = c.rec.normal;
    Vec3 rest = p + v - c.end;
    Vec3 t = (rest - n * glm::dot(rest, n)) * _slide_share(c.rec, single);
    Cast s = _collisions_sphere_cast(c.end, r, t, precision * precision);
    if (s.hit) return s.end;
    Cast back = _collisions_sphere_cast(c.end + t, r, p + v - (c.end + t), precision * precision * precision);
    if (back.hit) return back.end;
    return c.end;
  }
  // A sphere already resting on a surface: a slightly smaller one reaching a little further finds it.
  float rp = r * precision;
  Cast rest = _collisions_sphere_cast(p, rp * 0.66f, unit_or_zero(v) * (len(v) + rp * 0.34f), precision * 0.66f);
  if (rest.hit) return p;
  return std::nullopt;
}

void ArmSwingLocomotion::_store_velocities(const Vec3& x, float dt) {
  _index = (_index + 1) % velocity_history_size;
  Vec3 oldest = _history[_index];
  Vec3 v = (x - _last_body) / std::max(dt, 0.00001f);
  _average += (v - oldest) / (float)velocity_history_size;
  _history[_index] = v;
  _last_body = x;
}

StepResult ArmSwingLocomotion::step(const Vec3& head, const std::array<Vec3, 2>& targets, const Vec3& body, float dt) {
  StepResult result;
  if (!world) return result;
  // A broken position (another part wrote a non-finite one) must not poison the hands and the
  // history: the step is skipped and the last good state kept.
  if (!is_finite(head) || !is_finite(body) || !is_finite(targets[0]) || !is_finite(targets[1])) return result;
  if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;
  const float m = minimum_raycast_distance, q = default_precision;
  if (!_started) {
    _last_head = head;
    _last_body = body;
    _history.fill(Vec3(0.0f));
    _index = 0;
    _average = Vec3(0.0f);
    _started = true;
  }
  std::array<Vec3, 2> c = {clamp_to_arm(head, targets[0]), clamp_to_arm(head, targets[1])};
  std::array<bool, 2> colliding = {false, false};
  std::array<Vec3, 2> offset = {Vec3(0.0f), Vec3(0.0f)};
  std::array<Vec3, 2> start = hand_pos;
  bool stop = false;
  const bool depen = world->has_depenetrate(), phase = world->has_phasing();

  if (depen)
    for (int i = 0; i < 2; ++i)
      if (!ghost[i]) hand_pos[i] = world->depenetrate(hand_pos[i], m);

  // First pass: where would each hand meet the world on its way to the target?
  for (int i = 0; i < 2; ++i) {
    if (ghost[i]) continue;
    // A small downward bias keeps a hand held still on a floor in contact.
    Vec3 travel = c[i] - hand_pos[i] + Vec3(0.0f, -2.0f * 9.8f * dt * dt, 0.0f);
    if (auto r = _iterative(hand_pos[i], m, travel, q, true)) {
      offset[i] = touching[i] ? hand_pos[i] - c[i] : *r - c[i];
      stop = true;
      colliding[i] = true;
    }
  }
  auto in_contact = [&](int i) { return colliding[i] || touching[i]; };
  Vec3 move = (in_contact(0) && in_contact(1)) ? (offset[0] + offset[1]) * 0.5f : offset[0] + offset[1];

  // The head never passes through the world.
  if (auto r = _iterative(_last_head, head_radius, head + move - _last_head, q, false)) {
    move = *r - _last_head;
    Vec3 d = head - _last_head + move;
    if (world->ray_cast(_last_head, d, len(d) + head_radius * q * 0.999f)) move = _last_head - head;
  }
  Vec3 new_head = head + move;
  c[0] += move;
  c[1] += move;
  _last_head = new_head;

  // Final pass: move the hands to their (shifted) targets, stopping at the world.
  for (int i = 0; i < 2; ++i) {
    bool single = !(in_contact(0) && in_contact(1));
    if (ghost[i]) {
      hand_pos[i] = c[i];
      continue;
    }
    if (auto r = _iterative(hand_pos[i], m, c[i] - hand_pos[i], q, single)) {
      hand_pos[i] = *r;
      colliding[i] = true;
    } else {
      hand_pos[i] = c[i];
    }
  }
  if (phase)
    for (int i = 0; i < 2; ++i) ghost[i] = !colliding[i] && world->phasing(ghost[i], start[i], hand_pos[i], m);
  if (depen)
    for (int i = 0; i < 2; ++i)
      if (!ghost[i]) hand_pos[i] = world->depenetrate(hand_pos[i], m);

  _store_velocities(body + move, dt);
  if (colliding[0] || colliding[1]) result.jump = release_for(_average);

  // A hand caught behind an edge lets go once the real hand is far and the way from the head is clear.
  for (int i = 0; i < 2; ++i) {
    if (!colliding[i] || len(c[i] - hand_pos[i]) <= unstick_distance) continue;
    Vec3 to = c[i] - new_head;
    if (!world->sphere_cast(new_head, m * q, to, len(to) - m)) {
      hand_pos[i] = c[i];
      colliding[i] = false;
    }
  }
  touching = colliding;
  result.move = move;
  result.stop = stop;
  return result;
}

StepResult ArmSwingLocomotion::ride(const Vec3& head, const std::array<Vec3, 2>& targets, const Vec3& body, float dt) {
  StepResult result;
  if (!world) return result;
  if (!is_finite(head) || !is_finite(body) || !is_finite(targets[0]) || !is_finite(targets[1])) return result;
  if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;
  if (!_started) {
    _last_body = body;
    _history.fill(Vec3(0.0f));
    _index = 0;
    _average = Vec3(0.0f);
    _started = true;
  }
  const float m = minimum_raycast_distance;
  for (int i = 0; i < 2; ++i) {
    const Vec3 c = clamp_to_arm(head, targets[size_t(i)]);
    const Vec3 d = c - head;
    const float l = len(d);
    hand_pos[size_t(i)] = c;
    touching[size_t(i)] = false;
    ghost[size_t(i)] = false;
    if (!(l > 1e-5f)) continue;
    if (WorldHit h = world->sphere_cast(head, m, d, l)) {
      hand_pos[size_t(i)] = head + d / l * std::clamp(h.distance, 0.0f, l);
      touching[size_t(i)] = true;
    }
  }
  // The head and the history follow the body, so a later solved step starts from here.
  _last_head = head;
  _store_velocities(body, dt);
  return result;
}

void ArmSwingLocomotion::carry(const Transform3D& d) {
  for (Vec3& h : hand_pos) h = d.xform(h);
  _last_head = d.xform(_last_head);
  _last_body = d.xform(_last_body);
  turn(rad_to_deg(d.basis.get_euler_yxz().y));
}

void ArmSwingLocomotion::turn(float degrees) {
  if (!std::isfinite(degrees)) return;
  _average = rotate_y(_average, degrees);
  for (Vec3& v : _history) v = rotate_y(v, degrees);
}

}  // namespace vt
