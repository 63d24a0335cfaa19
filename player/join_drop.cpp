#include "player/join_drop.h"

#include <algorithm>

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
  if (camera && !_square) {
    auto q = ScreenQuad::make("JoinBlack", 2.0f, 0.05f, 123, Color(0.0f, 0.0f, 0.0f, 1.0f), _mat);
    q->set_extra_cull_margin(16384.0f);  // never culled, wherever the camera looks
    _square = camera->add_child(std::move(q));
  }
  _show_alpha();
}

float JoinDrop::drop_height() {
  PhysicsServer* s = PhysicsServer::get();
  if (!s || !player || !player->is_inside_tree() || !player->body_id() || !is_finite(spawn)) return DROP_HEIGHT;
  BodyId self = player->body_id();
  RayQuery q;
  q.from = spawn;
  q.to = spawn + Vec3(0.0f, DROP_HEIGHT, 0.0f);
  q.mask = MonkePlayer::WORLD_MASK;
  q.exclude = std::span<const BodyId>(&self, 1);
  RayResult r;
  if (!s->ray(q, r)) return DROP_HEIGHT;
  return std::max(r.point.y - spawn.y - 0.6f, 0.0f);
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
  if (player) player->teleport(spawn + Vec3(0.0f, drop_height(), 0.0f));
}

void JoinDrop::skip() {
  state = State::DONE;
  alpha = 0.0f;
  _gate_waits = false;
  _show_alpha();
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
      _fall = std::max(_fall, -player->velocity.y);
      if (player->on_floor() && _t > 0.1f) {
        if (!bounced && _fall > MIN_IMPACT) {
          player->velocity.y = BOUNCE_SPEED;
          _fall = 0.0f;
          bounced = true;
        } else if (player->velocity.y <= 0.01f) {
          _start_fade();
        }
      } else if (_t >= DROP_TIMEOUT) {
        _start_fade();
      }
      return;
    }
    default:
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
