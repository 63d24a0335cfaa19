/*
 * Carries an arriving player through four states: waiting behind a black square, falling, fading
 * the black out, done. The physics step runs the wait, the fall and the moves away from other
 * players, while the frame step only lowers the black and makes the last change to DONE. setup
 * comes first, because it supplies the player and the spawn that the rest reads; opening the gate,
 * or its timeout, then starts the drop. The remembered landing spot ties the parts together: it is
 * where the fall is aimed, and what a new free spot is compared with before anyone is moved.
 */
#include "player/join_drop.h"

#include <algorithm>
#include <cmath>

#include "engine/physics/physics_server.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/monke_player.h"
#include "player/screen_quad.h"
#include "player/spawn_guard.h"

namespace vt {

JoinDrop::JoinDrop() : Node("JoinDrop") {
  set_physics_process_priority(PRIORITY);
  set_physics_process(true);
  set_process(true);
}

JoinDrop::~JoinDrop() = default;

void JoinDrop::setup(MonkePlayer* p, Node3D* camera, const Vec3& at) {
  player = p;
  spawn = at;
  _landing = at;
  if (camera && !_square) {
    auto q = ScreenQuad::make("JoinBlack", 2.0f, 0.05f, 123, Color(0.0f, 0.0f, 0.0f, 1.0f), _mat);
    q->set_extra_cull_margin(16384.0f);  // never culled, wherever the camera looks
    q->set_over_hands(true);               // a cover over the cards that read over the hands and the pointer dot too
    _square = camera->add_child(std::move(q));
  }
  _show_alpha();
}

float JoinDrop::drop_height(const Vec3& at) {
  PhysicsServer* s = PhysicsServer::get();
  // No ray can be cast without a server, a body in the tree and a finite position, so the full
  // height is used unmeasured.
  if (!s || !player || !player->is_inside_tree() || !player->body_id() || !is_finite(at)) return DROP_HEIGHT;
  BodyId self = player->body_id();
  RayQuery q;
  q.from = at;
  q.to = at + Vec3(0.0f, DROP_HEIGHT, 0.0f);
  q.mask = MonkePlayer::WORLD_MASK;
  q.exclude = std::span<const BodyId>(&self, 1);
  RayResult r;
  if (!s->ray(q, r)) return DROP_HEIGHT;
  // Stays 0.6 m under whatever the ray met and never goes below the spot itself: a ceiling 5 m up
  // gives a drop of 4.4 m, one 0.4 m up gives 0.
  return std::max(r.point.y - at.y - 0.6f, 0.0f);
}

Vec3 JoinDrop::free_spot(const Vec3& spawn, const std::vector<Vec3>& heads) {
  auto free = [&](const Vec3& p) {
    for (const Vec3& h : heads) {
      const float dx = h.x - p.x, dz = h.z - p.z;
      // A hair's tolerance: the spots of one ring stand exactly a spacing apart.
      if (dx * dx + dz * dz < (SPACING - 1e-3f) * (SPACING - 1e-3f)) return false;
    }
    return true;
  };
  if (free(spawn)) return spawn;
  for (int ring = 1; ring <= RINGS; ++ring) {
    // Six more spots per ring keep neighbours about a spacing apart as the radius grows: ring 2
    // has 12 spots at 1.8 m, 0.93 m from one to the next.
    const int n = 6 * ring;
    for (int i = 0; i < n; ++i) {
      const float a = 6.2831853f * float(i) / float(n);
      const Vec3 p = spawn + Vec3(std::sin(a), 0.0f, std::cos(a)) * (SPACING * float(ring));
      if (free(p)) return p;
    }
  }
  return spawn;
}

std::vector<Vec3> JoinDrop::_present() const {
  std::vector<Vec3> out;
  if (!present) return out;
  for (const Vec3& h : present())
    if (is_finite(h)) out.push_back(h);
  return out;
}

std::optional<float> JoinDrop::_ground_y(const Vec3& at) {
  PhysicsServer* s = PhysicsServer::get();
  if (!s || !player || !player->body_id()) return std::nullopt;
  BodyId self = player->body_id();
  RayQuery q;
  q.from = at + Vec3(0.0f, 2.0f, 0.0f);
  q.to = at - Vec3(0.0f, 3.0f, 0.0f);
  q.mask = MonkePlayer::WORLD_MASK;
  q.exclude = std::span<const BodyId>(&self, 1);
  RayResult r;
  if (!s->ray(q, r)) return std::nullopt;
  return r.point.y;
}

void JoinDrop::_keep_apart(const Vec3& around) {
  if (!player || !present) return;
  const std::vector<Vec3> heads = _present();
  const Vec3 me = player->head_transform().origin;
  bool close = false;
  for (const Vec3& h : heads) {
    const float dx = h.x - me.x, dz = h.z - me.z;
    // This limit (0.675 m) is smaller than the 0.9 m free_spot asks for, so a player just moved to
    // a free spot does not trigger another move at once.
    if (dx * dx + dz * dz < TOO_CLOSE * TOO_CLOSE) close = true;
  }
  if (!close) return;
  const Vec3 to = free_spot(around, heads);
  const Vec3 at = player->global_position();
  // The search may give back the spot already held, as when all are taken; without this check the
  // player would be teleported again on every physics step.
  if (std::fabs(to.x - _landing.x) < 1e-3f && std::fabs(to.z - _landing.z) < 1e-3f) return;
  _landing = to;
  if (state == State::DROP && !player->on_floor()) {
    // Still falling: the fall goes on over the new spot.
    const Vec3 v = player->velocity;
    player->teleport(Vec3(to.x, at.y, to.z));
    player->velocity = v;
    return;
  }
  // Down already: set down at the same height over the ground there (the same height where the
  // ground is not found).
  const std::optional<float> here = _ground_y(at), there = _ground_y(to);
  // Standing at 1.0 over ground at 0.2, a move to ground at 2.0 sets him down at 2.8.
  const float y = here && there ? *there + (at.y - *here) : at.y;
  player->teleport(Vec3(to.x, y, to.z));
}

void JoinDrop::open_gate() {
  if (state != State::WAIT) return;
  if (player && player->guard && player->guard->holding) {
    _gate_waits = true;  // the drop starts once the guard lets go
    return;
  }
  _drop();
}

void JoinDrop::_drop() {
  _gate_waits = false;
  state = State::DROP;
  _t = 0.0f;
  _fall = 0.0f;
  // Chosen before the height is measured, since the ceiling over this spot can differ from the one
  // over the spawn.
  _landing = free_spot(spawn, _present());
  if (player) player->teleport(_landing + Vec3(0.0f, drop_height(_landing), 0.0f));
}

void JoinDrop::skip() {
  state = State::DONE;
  alpha = 0.0f;
  _gate_waits = false;
  _show_alpha();
}

void JoinDrop::entered_again() {
  if (state != State::DONE || !player) return;
  _again = AGAIN_WATCH;
  _around = player->global_position();
  _landing = _around;
}

void JoinDrop::_start_fade() {
  state = State::FADE;
  _t = 0.0f;
}

void JoinDrop::_show_alpha() {
  if (_mat) _mat->albedo_color = Color(0.0f, 0.0f, 0.0f, alpha);
  if (_square) _square->set_visible(alpha > 0.0f);
}

void JoinDrop::physics_process(double dt_d) {
  float dt = float(dt_d);
  _t += dt;
  switch (state) {
    case State::WAIT:
      if (!player || !player->can_process()) {
        _t = 0.0f;  // time with the rig switched off does not count
        return;
      }
      if (_t >= GATE_TIMEOUT) {
        open_gate();  // while the guard holds, this waits for it like any opened gate
      } else if (_gate_waits && !(player->guard && player->guard->holding)) {
        _drop();
      }
      return;
    case State::DROP: {
      if (!player) return;
      _keep_apart(spawn);
      // Keeps the fastest downward speed so far, because the velocity at the moment of landing may
      // no longer show how hard it was.
      _fall = std::max(_fall, -player->velocity.y);
      if (player->on_floor() && _t > 0.1f) {
        if (!bounced && _fall > MIN_IMPACT) {
          player->velocity.y = BOUNCE_SPEED;
          _fall = 0.0f;
          // While the player still rises from the bounce neither branch runs; the fade waits for a
          // floor contact without upward speed.
          bounced = true;
        } else if (player->velocity.y <= 0.01f) {
          _start_fade();
        }
      } else if (_t >= DROP_TIMEOUT) {
        // A player who finds no floor in time still gets his view back.
        _start_fade();
      }
      return;
    }
    case State::FADE:
      _keep_apart(spawn);
      return;
    case State::DONE:
      if (_again > 0.0f) {
        _again -= dt;
        _keep_apart(_around);
      }
      return;
  }
}

void JoinDrop::process(double dt) {
  if (state != State::FADE) return;
  alpha = std::max(0.0f, alpha - float(dt) / FADE_TIME);
  if (alpha <= 0.0f) state = State::DONE;
  _show_alpha();
}

}  // namespace vt
