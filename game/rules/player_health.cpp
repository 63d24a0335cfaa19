/*
 * Carries the player from a hit to a respawn. damage() lowers hp and starts a death; tick(),
 * called from process(), then runs two clocks, ghost_t while a ghost and _death_t for the fade
 * out, the respawn in the dark and the fade in. A ghost death only delays that sequence, since
 * revive_now() leaves dead set and restarts _death_t at zero.
 */
#include "game/rules/player_health.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_sample.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "game/rules/gear_stats.h"
#include "game/rules/ghost_zone.h"
#include "game/rules/health_player.h"
#include "game/rules/health_vignette.h"
#include "game/rules/kingdom_specs.h"
#include "game/rules/open_world.h"
#include "game/progress/player_xp.h"

namespace vt {

std::shared_ptr<AudioStream> PlayerHealth::wood_hit() {
  static std::shared_ptr<AudioStream> cached;
  static bool looked = false;
  // A null result is remembered too, so stand_in_hit must be installed before the first call or it
  // is never asked.
  if (cached || looked) return cached;
  looked = true;
  const std::string path = Paths::res(HIT_SAMPLE);
  if (Paths::exists(path)) cached = AudioSample::load(path);
  if (cached) return cached;
  if (stand_in_hit) cached = stand_in_hit();
  log_warn(strf("PlayerHealth: %s is missing or unreadable; the thuds play %s", path.c_str(),
                cached ? "the generated wood knock" : "nothing"));
  return cached;
}

PlayerHealth::PlayerHealth() : Node("PlayerHealth"), _rng(0x9e3779b9u) {
  _hit = create_child<AudioPlayer>("HitSound");
  _hit->set_volume_db(HIT_DB);
  _beat = create_child<AudioPlayer>("BeatSound");
  _beat->set_volume_db(BEAT_DB);
  _beat->set_pitch_scale(BEAT_PITCH);
}

int PlayerHealth::max_hp() {
  return MAX + PlayerXp::bonus("hp") + static_cast<int>(GearStats::dragon_bonus("hp"));
}

double PlayerHealth::fraction() const { return static_cast<double>(hp) / std::max(1, max_hp()); }

void PlayerHealth::enter_tree() {
  add_to_group("player_health");
  if (!_hit->stream()) {
    _hit->set_stream(wood_hit());
    _beat->set_stream(wood_hit());
  }
  hp = max_hp();
  set_process(true);
  // A level-up refills only a living player; a dead one is refilled by respawn(). Connecting with
  // this node as owner lets exit_tree() drop the handler, so entering again doesn't stack a
  // second.
  PlayerXp::events().leveled_up.connect(this, [this](int) {
    if (dead) return;
    hp = max_hp();
    changed.emit(hp);
    update_vignette();
  });
}

void PlayerHealth::exit_tree() {
  PlayerXp::events().leveled_up.disconnect_owner(this);
  // The flag is process-wide; a health node that leaves mid-ghost must not leave it set.
  if (ghost) ghosted = false;
}

bool PlayerHealth::damage(int amount, std::optional<Vec3> from) {
  if (dead || amount <= 0 || god) return false;
  amount = static_cast<int>(GearStats::reduce(amount));
  hp = std::max(0, hp - amount);
  hurt.emit(amount);
  changed.emit(hp);
  _hit->set_pitch_scale(_rng.randf_range(0.55f, 0.65f));
  _hit->play();
  Node3D* body = player.get();
  auto* rig = dynamic_cast<HealthPlayer*>(body);
  if (rig && rig->in_vr()) rig->haptic_pulse(0.7, 0.18);
  if (auto* v = dynamic_cast<HealthVignette*>(vignette.get())) {
    if (from) v->flash_from(*from);
    else v->flash();
  }
  // The push ignores the height difference and adds a fixed lift of 1.6. Within 0.01 of the source
  // there is no usable direction to normalize, so +Z stands in.
  if (rig && from && rig->can_knock()) {
    Vec3 pos = body->is_inside_tree() ? body->global_position() : body->position();
    Vec3 d = pos - *from;
    d.y = 0.0f;
    Vec3 dir = glm::length(d) > 0.01f ? glm::normalize(d) : Vec3(0, 0, 1);
    rig->knock(dir * 2.2f + Vec3(0, 1.6f, 0));
  }
  if (hp == 0) {
    // The death and ghost state is complete before died is emitted, so its listeners can already
    // tell a ghost death from a plain one.
    dead = true;
    _respawned = false;
    _death_t = 0.0;
    if (ghost_zone()) {
      ghost = true;
      ghosted = true;
      ghost_t = 0.0;
      ghost_started.emit();
    }
    died.emit();
  }
  update_vignette();
  return true;
}

void PlayerHealth::heal(int amount) {
  if (dead || amount <= 0 || hp >= max_hp()) return;
  hp = amount >= max_hp() - hp ? max_hp() : hp + amount;  // no overflow for any amount
  changed.emit(hp);
  update_vignette();
}

void PlayerHealth::tick(double dt) {
  if (ghost) {
    double before = GHOST_TIME - ghost_t;
    ghost_t += dt;
    double after = GHOST_TIME - ghost_t;
    // A cue sounds in the tick that crosses it: with 10.1 s left before and 9.9 s after, the 10 s
    // beat plays once.
    for (double c : GHOST_CUES)
      if (before > c && after <= c) _beat->play();
    if (ghost_t >= GHOST_TIME) revive_now();
    update_vignette();
    return;
  }
  if (dead) {
    _death_t += dt;
    // The move comes at 1.05 s, when the screen has been black since 0.7 s. dead holds until 1.85
    // s, so damage() is refused during the fade in.
    if (!_respawned && _death_t >= FADE_OUT + BLACK) respawn();
    if (_respawned && _death_t >= FADE_OUT + BLACK + FADE_IN) dead = false;
    update_vignette();
    return;
  }
  // This clock also runs at full health, where heal(1) does nothing, so the first point after a
  // hit can come sooner than REGEN.
  _regen_t += dt;
  while (_regen_t >= REGEN) {
    _regen_t -= REGEN;
    heal(1);
  }
}

Node* PlayerHealth::ghost_zone() const {
  SceneTree* t = tree();
  if (!t) return nullptr;
  for (Node* n : t->nodes_in_group("ghost_zone"))
    if (auto* z = dynamic_cast<GhostZone*>(n); z && z->ghost_here()) return n;
  return nullptr;
}

void PlayerHealth::revive_now() {
  if (!ghost) return;
  ghost = false;
  ghosted = false;
  _death_t = 0.0;
  _respawned = false;
  ghost_ended.emit();
  update_vignette();
}

// From 0 for clear to 1 for black: 0.35 s after death gives 0.5, 0.7 to 1.05 s gives 1, and 1.45 s
// is back at 0.5.
double PlayerHealth::fade() const {
  if (!dead || ghost) return 0.0;
  if (_death_t < FADE_OUT) return _death_t / FADE_OUT;
  if (_death_t < FADE_OUT + BLACK) return 1.0;
  return std::clamp(1.0 - (_death_t - FADE_OUT - BLACK) / FADE_IN, 0.0, 1.0);
}

// The rig must be a HealthPlayer, which respawn() checks first. A spawn more than 0.5 away from
// home_spawn wins as it is; otherwise a body in the open world goes to the nearest dock.
Vec3 PlayerHealth::home_point() const {
  Node3D* body = player.get();
  auto* rig = dynamic_cast<HealthPlayer*>(body);
  Vec3 at = rig->respawn_at();
  if (home_spawn && glm::length(at - *home_spawn) > 0.5f) return at;
  if (body->is_inside_tree() && OpenWorld::contains(body->global_position()))
    return KingdomSpecs::nearest_dock(body->global_position(), at);
  return at;
}

void PlayerHealth::respawn() {
  _respawned = true;
  hp = max_hp();
  auto* rig = dynamic_cast<HealthPlayer*>(player.get());
  if (rig) {
    Vec3 target = respawn_override ? *respawn_override : home_point();
    respawn_override.reset();
    rig->teleport_safe(target);
  }
  changed.emit(hp);
  respawned.emit();
}

void PlayerHealth::update_vignette() {
  auto* v = dynamic_cast<HealthVignette*>(vignette.get());
  if (!v) return;
  v->set_state(ghost ? 1.0 : fraction(), fade());
  if (v->has_ghost()) v->set_ghost(ghost);
}

}  // namespace vt
