/*
 * Keeps the player above the ground through physics_process, which either holds or watches and
 * checks. A hold stops the rig and the stuck rescue at a point until a floor is found there for
 * enough steps in a row, or time runs out. A release to a position starts a short watch that lifts
 * a sinking player back. Outside a hold, a periodic check brings back a player who is below KILL_Y
 * or stays under the ground.
 */
#include "player/spawn_guard.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/physics/physics_server.h"
#include "player/monke_player.h"
#include "player/stuck_rescue.h"

namespace vt {

SpawnGuard::SpawnGuard() : Node("SpawnGuard") {
  set_physics_process_priority(PRIORITY);
  set_physics_process(true);
}

// Returns a head position, not the floor point. Only the first surface on the ray is judged: if it
// is too steep, or the body would overlap something when standing there, there is no answer even
// if a good floor lies lower.
std::optional<Vec3> SpawnGuard::floor_under(const Vec3& at, float up) {
  PhysicsServer* s = PhysicsServer::get();
  if (!s || !player || !player->stuck || !is_finite(at) || !std::isfinite(up)) return std::nullopt;
  BodyId self = player->body_id();
  RayQuery q;
  q.from = at + Vec3(0.0f, up, 0.0f);
  q.to = at - Vec3(0.0f, FLOOR_DOWN, 0.0f);
  q.mask = MonkePlayer::WORLD_MASK;
  q.hit_back_faces = true;
  if (self) q.exclude = std::span<const BodyId>(&self, 1);
  RayResult r;
  if (!s->ray(q, r) || r.normal.y < StuckRescue::WALKABLE) return std::nullopt;
  Vec3 head = player->stuck->stand_head(r.point);
  if (player->stuck->overlapping(player->stuck->body_centre(head))) return std::nullopt;
  return head;
}

std::optional<Vec3> SpawnGuard::under_ground(const Vec3& head) {
  PhysicsServer* s = PhysicsServer::get();
  if (!s || !player || !is_finite(head)) return std::nullopt;
  BodyId self = player->body_id();
  RayQuery q;
  q.from = head;
  q.to = head + Vec3(0.0f, UP_REACH, 0.0f);
  q.mask = MonkePlayer::WORLD_MASK;
  q.hit_back_faces = true;
  if (self) q.exclude = std::span<const BodyId>(&self, 1);
  RayResult above;
  if (!s->ray(q, above) || !above.collider || !above.collider->is_in_group(GROUND)) return std::nullopt;
  q.hit_back_faces = false;
  RayResult front;
  // The front-only ray meeting the same point within 1 cm means the surface faces down at the
  // head, as a ceiling does, so the head is not beneath one-sided ground.
  if (s->ray(q, front) && glm::length(front.point - above.point) <= 0.01f) return std::nullopt;  // a roof
  q.to = head - Vec3(0.0f, FLOOR_REACH, 0.0f);
  RayResult below;
  if (s->ray(q, below) && below.normal.y >= StuckRescue::WALKABLE) return std::nullopt;  // a cave floor
  return above.point;
}

Vec3 SpawnGuard::on_top(const Vec3& head) {
  auto ug = under_ground(head);
  if (!ug || !player || !player->stuck) return head;
  // Starts the landing search one metre above the ground surface; if that finds nothing, the head
  // stays as given.
  auto l = player->stuck->land(Vec3(head.x, ug->y + 1.0f, head.z));
  return l ? *l : head;
}

void SpawnGuard::hold(const Vec3& at, float up) {
  if (!player) return;
  if (!is_finite(at) || !std::isfinite(up)) {
    log_warn("SpawnGuard: hold at a non-finite point refused");
    return;
  }
  // Saved only on the first hold. A second hold during the first would record both as off, and the
  // release would then leave the player frozen.
  if (!holding) {
    _rig_was_on = player->is_physics_processing();
    _stuck_was_on = player->stuck ? player->stuck->is_physics_processing() : true;
  }
  holding = true;
  _hold_at = at;
  _up = up;
  _held_t = _live_t = 0.0f;
  _settle = 0;
  _searched = false;
  _search.reset();
  player->teleport(at);
  player->set_physics_process(false);
  if (player->stuck) player->stuck->set_physics_process(false);
}

// Gives back the processing states saved by hold(). Without a target the player stays where it is
// and no watch begins.
void SpawnGuard::_release(const std::optional<Vec3>& to) {
  holding = false;
  if (player) {
    player->set_physics_process(_rig_was_on);
    if (player->stuck) player->stuck->set_physics_process(_stuck_was_on);
  }
  if (to && player) {
    player->teleport(*to);
    watch(*to);
  }
}

void SpawnGuard::cancel() {
  if (holding) _release(std::nullopt);
}

void SpawnGuard::watch(const Vec3& head) {
  if (!is_finite(head)) return;
  _watch_at = head;
  _watch_t = WATCH_TIME;
}

void SpawnGuard::_watch_step() {
  Vec3 p = player->global_position();
  // Walking away sideways ends the watch, so a player who goes down somewhere else is not pulled
  // back.
  if (distance_xz(p, _watch_at) > WATCH_XZ) {
    _watch_t = 0.0f;
    return;
  }
  if (p.y > _watch_at.y - SINK) return;
  auto f = floor_under(_watch_at, 1.0f);
  // Only a floor within 0.2 m of the watched height counts, so a lower floor under a missing one
  // is not taken for it.
  if (f && std::fabs(f->y - _watch_at.y) <= 0.2f) {
    player->teleport(*f);
    _watch_at = *f;
  }
}

void SpawnGuard::_hold_step(float dt) {
  _held_t += dt;
  StuckRescue* st = player->stuck;
  if (distance_xz(player->global_position(), _hold_at) > MOVED) {
    _release(std::nullopt);  // a platform or another teleport moved the player on
    return;
  }
  if (!colliders_live(_hold_at)) {
    // Floors must be found in consecutive steps, so losing the colliders starts the count over.
    // HOLD_MAX runs on the whole hold time, which ends the wait even if they never come.
    _settle = 0;
    if (_held_t >= HOLD_MAX) _release(st ? st->safe_spot(_hold_at) : _hold_at);
    return;
  }
  _live_t += dt;
  std::optional<Vec3> f = _up > 0.0f ? floor_under(_hold_at, _up) : (st ? st->land(_hold_at) : std::nullopt);
  if (!f && _live_t >= FIND_AFTER && _up <= 0.0f && st) {
    // The wider search runs once per hold and its result is reused, even when it found nothing.
    if (!_searched) {
      _searched = true;
      _search = st->find_safe(_hold_at);
    }
    f = _search;
  }
  _settle = f ? _settle + 1 : 0;
  if (f && _settle >= SETTLE_FRAMES) {
    _release(_up <= 0.0f ? on_top(*f) : *f);
    return;
  }
  if (_held_t >= HOLD_MAX) {
    Vec3 r = player->respawn_at;
    // A respawn point at exactly zero counts as unset, and one within a metre of the hold point is
    // no real alternative; both release at the hold point.
    bool use_respawn = length_sq(r) > 0.0f && glm::length(r - _hold_at) > 1.0f;
    _release(use_respawn && st ? st->safe_spot(r) : _hold_at);
  }
}

void SpawnGuard::_check(float interval) {
  Vec3 head = player->global_position();
  StuckRescue* st = player->stuck;
  if (head.y < KILL_Y) {
    player->teleport(st ? st->safe_spot(player->respawn_at) : player->respawn_at);
    return;
  }
  auto ug = under_ground(head);
  if (!ug) {
    _under_t = 0.0f;
    return;
  }
  // Adds the time since the last check, and one check out of the ground resets it, so a brief dip
  // moves nobody.
  _under_t += interval;
  if (_under_t < UNDER_TIME || !st) return;
  Vec3 up(head.x, ug->y + 1.0f, head.z);
  std::optional<Vec3> to = st->land(up);
  if (!to) to = st->find_safe(up);
  _under_t = 0.0f;
  player->teleport(to ? *to : st->safe_spot(player->respawn_at));
}

void SpawnGuard::physics_process(double dt_d) {
  if (!player || !player->is_inside_tree()) return;
  float dt = float(dt_d);
  if (holding) {
    _hold_step(dt);
    return;
  }
  if (_watch_t > 0.0f) {
    _watch_t -= dt;
    _watch_step();
  }
  _check_t += dt;
  // The small tolerance keeps rounding in the summed steps from delaying a check by a whole step.
  if (_check_t < CHECK_EVERY - 1e-6f) return;
  float interval = _check_t;
  _check_t = 0.0f;
  _check(interval);
}

}  // namespace vt
