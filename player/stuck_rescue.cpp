/*
 * Checks the body twice per physics step, once for overlap with static geometry and once for input
 * that fails to move it, and relocates the player when either state has lasted STUCK_TIME. The
 * searches work on head positions, the same point the player's own position stands for. Rays down
 * a column give floor points, each becomes a head position, and the shrunken capsule tests whether
 * a body fits there. The capsule and the column buffer are shared, so each search overwrites what
 * the last one left.
 */
#include "player/stuck_rescue.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "player/monke_player.h"

namespace vt {

namespace {
constexpr int MAX_RESULTS = 8;
constexpr float TWO_PI = 6.28318530717958f;
}  // namespace

StuckRescue::StuckRescue() : Node("StuckRescue"), _capsule(Shape3D::capsule(0.136f, 0.408f)) {
  set_physics_process(true);
  // A column yields at most LAND_HITS floors, so the buffer never has to grow during a search.
  _column.reserve(LAND_HITS);
}
StuckRescue::~StuckRescue() = default;

// Distance from the head to the soles: down to the capsule's centre, then half its height.
float StuckRescue::foot() const {
  return player ? player->capsule_down() + player->capsule_height() * 0.5f : 0.5f;
}

// The extra 0.05 keeps the feet just clear of the floor instead of touching it.
Vec3 StuckRescue::stand_head(const Vec3& p) const { return p + Vec3(0.0f, foot() + 0.05f, 0.0f); }

Vec3 StuckRescue::body_centre(const Vec3& head) const {
  return head - Vec3(0.0f, player ? player->capsule_down() : MonkePlayer::CAPSULE_DOWN, 0.0f);
}

// Shrinking to SHRINK lets a body that merely rests against a wall or floor count as free. Without
// a server, a player or a finite centre the answer is false, the same as free.
bool StuckRescue::overlapping(const Vec3& centre) {
  PhysicsServer* s = PhysicsServer::get();
  if (!s || !player || !is_finite(centre)) return false;
  float r = SHRINK * player->capsule_radius();
  // A capsule cannot be shorter than its two round ends. With radius 0.2 and height 0.3 the
  // shrunken height 0.24 is raised to 0.32.
  float h = std::max(SHRINK * player->capsule_height(), 2.0f * r);
  _capsule->set_radius(r);
  _capsule->set_height(h);
  BodyId self = player->body_id();
  ShapeQuery q;
  q.shape = _capsule.get();
  q.transform = Transform3D(centre);
  q.mask = MonkePlayer::WORLD_MASK;
  q.bodies = true;
  q.areas = false;
  if (self) q.exclude = std::span<const BodyId>(&self, 1);
  ShapeResult res[MAX_RESULTS];
  int n = s->intersect_shape(q, res, MAX_RESULTS);
  for (int i = 0; i < n; ++i)
    if (res[i].is_static) return true;
  return false;
}

// Casts from LAND_REACH above the point to LAND_REACH below it and restarts under each hit, so
// stacked storeys all turn up, highest first. Surfaces that are rejected also use up one of the
// LAND_HITS casts.
void StuckRescue::_floors(const Vec3& at, std::vector<Vec3>& out) {
  out.clear();
  PhysicsServer* s = PhysicsServer::get();
  if (!s || !player || !is_finite(at)) return;
  BodyId self = player->body_id();
  RayQuery q;
  q.mask = MonkePlayer::WORLD_MASK;
  q.hit_back_faces = true;
  if (self) q.exclude = std::span<const BodyId>(&self, 1);
  Vec3 from = at + Vec3(0.0f, LAND_REACH, 0.0f);
  const Vec3 to = at - Vec3(0.0f, LAND_REACH, 0.0f);
  for (int i = 0; i < LAND_HITS && from.y > to.y; ++i) {
    q.from = from;
    q.to = to;
    RayResult r;
    if (!s->ray(q, r)) break;
    // With a unit normal, 0.6 admits slopes up to about 53 degrees.
    if (r.normal.y >= WALKABLE) {
      Vec3 head = stand_head(r.point);
      Vec3 c = body_centre(head);
      // The second test, with the capsule raised by HEADROOM, rejects floors under a low ceiling.
      if (!overlapping(c) && !overlapping(c + Vec3(0.0f, HEADROOM, 0.0f))) out.push_back(head);
    }
    // Starting 1 cm lower keeps the next ray from hitting the same surface again.
    from = Vec3(at.x, r.point.y - 0.01f, at.z);
  }
}

// For a height of 5 and heads at 8 and 4, the one at 4 wins. On a tie the higher floor stays,
// since it comes first.
std::optional<Vec3> StuckRescue::land(const Vec3& at) {
  _floors(at, _column);
  std::optional<Vec3> best;
  float bd = 0.0f;
  for (const Vec3& h : _column) {
    float d = std::fabs(h.y - at.y);
    if (!best || d < bd) {
      best = h;
      bd = d;
    }
  }
  return best;
}

// Searches rings of columns 1 m apart, outward from the point, and compares floors by full 3D
// distance, so a floor far below can lose to one further out.
std::optional<Vec3> StuckRescue::find_safe(const Vec3& from, float apart) {
  std::optional<Vec3> best;
  if (!is_finite(from)) return best;
  float bd = 0.0f;
  for (int r = 0; r <= int(SEARCH_R); ++r) {
    // One column per metre of circumference: ring 3 has 19.
    int cols = r == 0 ? 1 : int(std::ceil(TWO_PI * float(r)));
    for (int j = 0; j < cols; ++j) {
      float a = TWO_PI * float(j) / float(cols);
      Vec3 p = from + Vec3(std::cos(a), 0.0f, std::sin(a)) * float(r);
      if (apart > 0.0f && glm::length(Vec3(p.x - from.x, 0.0f, p.z - from.z)) < apart) continue;
      _floors(p, _column);
      for (const Vec3& h : _column) {
        float d = glm::length(h - from);
        if (!best || d < bd) {
          best = h;
          bd = d;
        }
      }
    }
    // Columns of the next ring are at least r + 1 away, so nothing there can beat a closer floor.
    // One found at distance 4.5 in ring 2 still lets rings 3 and 4 be searched before the loop
    // ends.
    if (best && bd < float(r) + 1.0f) break;
  }
  return best;
}

Vec3 StuckRescue::safe_spot(const Vec3& at) {
  if (auto l = land(at)) return *l;
  if (auto f = find_safe(at)) return *f;
  return at;
}

void StuckRescue::rescue() {
  if (!player) return;
  _stuck_t = 0.0f;
  auto f = find_safe(player->global_position());
  player->teleport(f ? *f : safe_spot(player->respawn_at));
}

bool StuckRescue::way_out() {
  if (!player) return true;
  const float reach = 2.0f * player->capsule_radius();
  const Transform3D from = player->global_transform();
  for (int k = 0; k < 8; ++k) {
    const float a = TWO_PI * float(k) / 8.0f;
    // A little up as well, so a slope or a small step does not count as a wall.
    const Vec3 move = Vec3(std::cos(a) * reach, 0.05f * player->body_scale, std::sin(a) * reach);
    if (!player->test_move(from, move)) return true;
  }
  return false;
}

// The timer restarts whatever the outcome, so a failed attempt is repeated only after another
// STUCK_TIME of being pinned.
bool StuckRescue::unpin() {
  _pinned_t = 0.0f;
  if (!player) return false;
  if (way_out()) {
    // Something in front, a way elsewhere: the keys can leave, so only what the hands hold goes.
    player->loco.reset(player->hand_targets());
    return false;
  }
  const Vec3 at = player->global_position();
  // Leaving out the nearest columns matters: the shrunken capsule may well fit where the body is
  // boxed in, and the search would then return the same spot.
  auto f = find_safe(at, 2.0f * player->capsule_radius());
  if (!f) return false;
  log_info(strf("StuckRescue: boxed in at (%.1f, %.1f, %.1f) while walking; moved to the nearest free floor", at.x, at.y, at.z));
  player->teleport(*f);
  return true;
}

void StuckRescue::physics_process(double dt) {
  if (!player || !player->is_inside_tree()) return;
  const Vec3 here = player->global_position();
  if (overlapping(body_centre(here))) {
    _stuck_t += float(dt);
    if (_stuck_t >= STUCK_TIME) rescue();
  } else {
    _stuck_t = 0.0f;
  }
  // Asked to move: the body must have left the spot where the asking began within STUCK_TIME.
  const bool asked = length_sq(player->move_asked) > 0.0f;
  player->move_asked = Vec3(0.0f);  // written anew every step by whoever asks
  if (!asked) {
    _pinned_t = 0.0f;
    return;
  }
  // Leaving the small circle around the anchor sets a new anchor and restarts the count. The
  // circle grows with the body: at scale 2 it is 0.5.
  if (_pinned_t <= 0.0f || glm::length(here - _pinned_at) > PINNED_MOVE * player->body_scale) {
    _pinned_at = here;
    _pinned_t = 0.0f;
  }
  _pinned_t += float(dt);
  if (_pinned_t >= STUCK_TIME) unpin();
}

}  // namespace vt
