// The raft on the wire: the owner's eight-number state, and the remote copy that follows it on every
// other peer, floats on the local swell and carries the local player who boarded it.
#include <algorithm>
#include <cmath>

#include "engine/physics/kinematic_body_3d.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

constexpr float PI_F = 3.14159265358979f;

float wrap_pi(float a) { return std::remainder(a, 2.0f * PI_F); }
float toward(float v, float target, float step) { return v < target ? std::min(v + step, target) : std::max(v - step, target); }
Basis yaw_basis(float yaw) { return Basis::from_axis_angle(Vec3(0, 1, 0), yaw); }

std::vector<Raft*>& copies() {
  static std::vector<Raft*> c;
  return c;
}

}  // namespace

void Raft::_note_copy() { copies().push_back(this); }

void Raft::_forget_copy() { std::erase(copies(), this); }

void Raft::_copy_bodies(std::vector<uint32_t>& ids) {
  for (const Raft* c : copies())
    for (KinematicBody3D* b : {c->_wood, c->_metal})
      if (b && b->body_id()) ids.push_back(b->body_id());
}

std::vector<float> Raft::net_state() const {
  const Vec3 p = global_position();
  return {p.x, p.y - _wave_dy, p.z, _yaw, tilt, steer, speed, running ? 1.0f : 0.0f};
}

const char* Raft::apply_net(const std::vector<float>& d) {
  if (!remote || !_built) return "no raft copy";
  if (int(d.size()) != NET_SIZE) return "raft state of the wrong length";
  for (float v : d)
    if (!std::isfinite(v) || std::fabs(v) > NET_LIMIT) return "raft state not finite or out of bounds";
  const char* why = nullptr;
  const float now = _time;
  Vec3 p(d[0], d[1], d[2]);
  const bool gone = _net_t > NET_GONE || !_shown;
  bool jump = gone;
  if (!gone) {
    // A copy never moves faster than a raft sails: the distance it may still cover grows with its
    // clock, up to a short burst that bunched arrivals need. Beyond that, a far jump (a raft sent
    // home or placed anew) is taken, without its riders, only from a copy whose allowance is whole,
    // so a stream of too-fast states never turns into a stream of jumps; anything else is held back.
    const double real = real_seconds ? real_seconds() : -1.0;
    const float real_since = (real >= 0.0 && _net_prev_real >= 0.0) ? float(real - _net_prev_real) : 0.0f;
    const float full = NET_TOP * NET_BURST, since = std::max({0.0f, now - _net_prev_t, real_since});
    _net_budget = std::min(_net_budget + NET_TOP * since, full);
    const float moved = glm::distance(p, _net_last);
    // Farther than the snap in less time than a raft takes to sail it: a jump, not a voyage.
    const bool leap = moved > NET_SNAP && moved > NET_TOP * since;
    if (leap && _net_budget >= full) {
      jump = true;
      _net_budget = 0.0f;
    } else if (!leap && moved <= _net_budget) {
      _net_budget -= moved;
    } else {
      p = _net_last + (p - _net_last) * (_net_budget / moved);
      _net_budget = 0.0f;
      why = "raft moved faster than a raft sails (held to its top speed)";
    }
  }
  const float gap = now - _net_prev_t;
  if (!jump && _net_prev_t >= 0.0f && gap > 0.02f && gap < 1.0f) {
    _net_vel += ((p - _net_last) / gap - _net_vel) * 0.6f;
    const float turn = std::clamp(wrap_pi(d[3] - _net_last_yaw) / gap, -4.0f, 4.0f);
    _net_yaw_rate += (turn - _net_yaw_rate) * 0.6f;
  } else {
    _net_vel = Vec3(0.0f);
    _net_yaw_rate = 0.0f;
  }
  _net_prev_t = now;
  _net_prev_real = real_seconds ? real_seconds() : -1.0;
  _net_last = p;
  _net_last_yaw = d[3];
  _net_pos = p + _net_vel * NET_LEAD;
  _net_yaw = d[3] + _net_yaw_rate * NET_LEAD;
  const float t = std::clamp(d[4], -REVERSE_MAX, TILT_MAX), s = std::clamp(d[5], -STEER_MAX, STEER_MAX);
  if ((t != d[4] || s != d[5]) && !why) why = "raft controls beyond their travel (clamped)";
  tilt = t;
  steer = s;
  speed = std::clamp(d[6], -NET_SPEED_MAX, NET_SPEED_MAX);
  running = d[7] > 0.5f;
  if (jump) {
    // Shown at the received pose at once: nobody rides along a jump.
    _ride_t = 0.0f;
    aboard = false;
    _boarded = false;
    _yaw = _net_yaw;
    _wave_k = _wave_dy = 0.0f;
    set_global_transform(Transform3D(yaw_basis(_yaw), _net_pos));
    if (!_shown) {
      _show(true);
      _net_solid = true;
    }
    if (gone) {
      // A raft just seen may be placed anew at once (its owner's start-up moors it).
      _net_budget = NET_TOP * NET_BURST;
      _rider_was.reset();
      _hands_known = false;
    }
  }
  _net_t = 0.0f;
  return why;
}

void Raft::_remote_step(float dt) {
  _net_t += dt;
  if (_net_t > NET_GONE) {
    if (_shown) _show(false);
    aboard = false;
    _boarded = false;
    _ride_t = 0.0f;
    return;
  }
  const Transform3D before = global_transform();
  const Vec3 vel = _net_vel != Vec3(0.0f) ? _net_vel : Vec3(std::cos(_net_yaw), 0.0f, -std::sin(_net_yaw)) * speed;
  _net_pos += vel * dt;
  _net_yaw += _net_yaw_rate * dt;
  // Solid only while it carries the local player, or lies still clear of them: a copy that sails or
  // jumps onto a player who never boarded it passes through them rather than shoving them along.
  const std::optional<Vec3> body = player_at ? player_at() : std::nullopt;
  const bool solid = _boarded || (std::hypot(vel.x, vel.z) < NET_STILL && !(body && over_deck(before, *body)));
  if (solid != _net_solid) {
    _net_solid = solid;
    for (KinematicBody3D* b : {_wood, _metal})
      if (b) b->set_physics_disabled(!solid);
  }
  const float k = 1.0f - std::exp(-NET_SMOOTH * dt);
  const float from = _yaw + _net_yaw_rate * dt;
  _yaw = from + wrap_pi(_net_yaw - from) * k;
  Vec3 q = before.origin - Vec3(0.0f, _wave_dy, 0.0f) + vel * dt;
  const bool snapped = glm::distance(q, _net_pos) > NET_SNAP;
  if (snapped) {
    q = _net_pos;
    _ride_t = 0.0f;
  }
  Vec3 at = q + (_net_pos - q) * k;
  // The local swell, while the copy floats near the sea's height.
  const bool floats = std::fabs(at.y - (SEA + _float_y() + Sea::vortex_dip(at))) <= 1.5f;
  _wave_k = toward(_wave_k, floats ? 1.0f : 0.0f, 4.0f * dt);
  Vec3 pose(0.0f);
  if (_wave_k > 0.0f) pose = ride_pose(at, _yaw, Sea::sea_time());
  _wave_dy = pose.x * _wave_k;
  at.y += _wave_dy;
  set_global_transform(Transform3D(yaw_basis(_yaw), at));
  _pose_lever();
  if (going()) _spin_prop(throttle(), dt);
  _model_pose(pose.y * _wave_k + rock.x, pose.z * _wave_k + rock.y, dt);

  // Riding: a copy carries the local player only once they came aboard by their own move. Contact
  // counts as boarding when the player's last step brought the body or a hand onto the copy where
  // it stood; a copy that comes to a player who stands still (or who stood where it jumped to)
  // picks nobody up, however its owner sails it.
  if (!rider.carry) return;
  const std::optional<Vec3> me = player_at ? player_at() : std::nullopt;
  const std::array<Vec3, 2> hp = rider.hand_points ? rider.hand_points() : std::array<Vec3, 2>{Vec3(1e30f), Vec3(1e30f)};
  const std::array<bool, 2> touch = rider.touching ? rider.touching() : std::array<bool, 2>{false, false};
  const bool contact = _touches(before, me, hp, touch);
  if (contact && !_boarded && _hands_known)
    _boarded = !_touches(before, _rider_was, _hands_was, touch);
  if (!snapped && contact && _boarded) _ride_t = RIDE_GRACE;
  else _ride_t -= dt;
  if (_ride_t <= 0.0f) _boarded = false;
  aboard = _ride_t > 0.0f;
  const Transform3D now = global_transform();
  if (aboard && _shown && glm::distance(now.origin, before.origin) < NET_CARRY_STEP)
    rider.carry(now * before.affine_inverse());
  _rider_was = player_at ? player_at() : std::nullopt;
  _hands_was = rider.hand_points ? rider.hand_points() : hp;
  _hands_known = true;
}

}  // namespace vt
