/*
 * Steps a small state machine each physics tick: off, armed, on. A fast rise clear of any contact,
 * or an outside call, arms it; a contact-free step turns it on, and the next contact ends it.
 * While on, it reads the rig's hand positions and writes an adjusted velocity back to the rig.
 */
#include "player/air_glide.h"

#include <algorithm>
#include <cmath>

#include "game/core/settings.h"
#include "player/monke_player.h"

namespace vt {

AirGlide::AirGlide() : Node("AirGlide") {
  set_physics_process_priority(PRIORITY);
  set_physics_process(true);
}

AirGlide* AirGlide::of(Node* node) {
  return node ? dynamic_cast<AirGlide*>(node->find_child("AirGlide", false)) : nullptr;
}

void AirGlide::launch(Node* node) {
  if (AirGlide* g = of(node)) g->arm();
}

void AirGlide::arm() {
  // A new launch during a glide changes nothing; one while armed restarts the wait.
  if (state == "on") return;
  state = "armed";
  _armed_t = 0.0f;
}

void AirGlide::stop() {
  state = "off";
  steer = 0.0f;
  spread = 0.0f;
}

float AirGlide::ramp(float x, float from, float full) { return std::clamp((x - from) / (full - from), 0.0f, 1.0f); }

MonkePlayer* AirGlide::_rig() { return player ? player : dynamic_cast<MonkePlayer*>(parent()); }

bool AirGlide::_grounded(MonkePlayer* p) const {
  return p->on_floor() || p->loco.any_touching() || p->swim.in_water;
}

void AirGlide::physics_process(double dt_d) {
  MonkePlayer* p = _rig();
  if (!p) return;
  float dt = float(dt_d);
  if (state == "off") {
    // An unlimited jump cap (infinite) never arms here; launch still does.
    if (p->velocity.y > BIG_UP * p->loco.max_jump_speed && !_grounded(p)) arm();
    else return;
  }
  if (state == "armed") {
    // A launch may come while the body still touches something, so contact is tolerated for up to
    // ARM_WAIT.
    _armed_t += dt;
    if (!_grounded(p)) state = "on";
    else if (_armed_t > ARM_WAIT) stop();
    return;
  }
  if (_grounded(p)) {
    stop();
    return;
  }
  _steer_and_spread(p, dt);
}

void AirGlide::_steer_and_spread(MonkePlayer* p, float dt) {
  Settings* s = Settings::get();
  float arm_len = s ? float(s->arm_length) : 1.0f;
  float scale = p->body_scale;
  // Offsets are measured in arm lengths, so the thresholds hold for any body size; the floor
  // prevents division by zero.
  float unit = std::max(arm_len * MonkePlayer::reach_mult * scale, 0.01f);
  Vec3 h = p->slide_start();
  Vec3 a = (p->loco.hand_pos[0] - h) / unit;
  Vec3 b = (p->loco.hand_pos[1] - h) / unit;
  Vec3 ha(a.x, 0.0f, a.z), hb(b.x, 0.0f, b.z);
  Vec3 pull(0.0f);
  // Arms stretched in opposite directions cancel out, so a wide spread glides without steering.
  for (const Vec3& hz : {ha, hb}) {
    float l = glm::length(hz);
    if (l > 1e-6f) pull += hz / l * ramp(l, POINT_FROM, POINT_FULL);
  }
  steer = std::min(glm::length(pull), 1.0f);
  Vec3 v = p->velocity;
  if (steer > 0.05f) {
    Vec3 d = glm::normalize(pull);
    Vec3 vh(v.x, 0.0f, v.z);
    float along = glm::dot(vh, d);
    float cap = STEER_MAX * scale;
    // Adds only what is left below the cap and never brakes: at scale 1, 5.95 along d gains at
    // most 0.05.
    if (along < cap) v += d * std::min(STEER * steer * scale * dt, cap - along);
  }
  spread = (a.y > SPREAD_LOW && b.y > SPREAD_LOW) ? ramp(glm::length(ha - hb), SPREAD_FROM, SPREAD_FULL) : 0.0f;
  // Stopping at zero keeps the lift from turning a fall into a climb.
  if (spread > 0.0f && v.y < 0.0f)
    v.y = std::min(v.y + GLIDE_LIFT * spread * MonkePlayer::GRAVITY * p->gravity_scale * scale * dt, 0.0f);
  if (is_finite(v)) p->velocity = v;
}

}  // namespace vt
