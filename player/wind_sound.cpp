#include "player/wind_sound.h"

#include <cmath>

#include "engine/core/time.h"
#include "game/avatar/synth_sfx.h"
#include "game/core/train.h"

namespace vt {

float WindSound::level_for(float speed) {
  float k = clampf((speed - QUIET_BELOW) / (FULL_AT - QUIET_BELOW), 0.0f, 1.0f);
  return std::pow(k, 1.6f);
}

float WindSound::pitch_for(float lvl) { return lerpf(PITCH_SLOW, PITCH_FAST, std::sqrt(clampf(lvl, 0.0f, 1.0f))); }

WindSound::WindSound(std::string name)
    : Node(std::move(name)), _rng(Time::ticks_usec() ^ uint64_t(Time::unix_time() * 1e6)) {
  _player = create_child<AudioPlayer>("Wind");
  _player->set_volume_db(-80.0f);
  set_process(true);
}

bool WindSound::baked() const { return SynthSfx::wind() != nullptr; }

void WindSound::enter_tree() {
  if (!baked()) _queue_bake();
}

void WindSound::_queue_bake() {
  if (_bake_queued || !Train::main) return;
  _bake_queued = true;
  // Low-urgency build work with no place; it queues itself again until the loop is finished.
  Train::main->add(this, [this] { _bake_job(); }, std::nullopt, 5.0, "wind_bake", "build");
}

void WindSound::_bake_job() {
  _bake_queued = false;
  if (SynthSfx::wind_step()) _player->set_stream(SynthSfx::wind());
  else _queue_bake();
}

void WindSound::process(double dt) {
  if (!baked()) {
    // Without a work train nothing would ever bake the loop: take one budgeted step per frame.
    if (!Train::main) SynthSfx::wind_step();
    else _queue_bake();
    if (!baked()) return;
  }
  // Another wind node (or an earlier one) may have finished the shared bake.
  if (_player->stream() != SynthSfx::wind()) _player->set_stream(SynthSfx::wind());
  if (!velocity) return;

  float scale = body_scale ? body_scale() : 1.0f;
  if (!std::isfinite(scale)) scale = 1.0f;
  Vec3 v = velocity();
  float speed = is_finite(v) ? glm::length(v) / std::max(scale, 0.05f) : 0.0f;
  float target = level_for(speed);
  float rate = target > level ? RISE : FALL;
  level += (target - level) * (1.0f - std::exp(-rate * float(dt)));
  if (level < SILENT_LEVEL) {
    level = std::min(level, target);
    if (_player->playing()) _player->stop();
    return;  // the gusts pause too
  }

  _gust_timer -= dt;
  if (_gust_timer <= 0.0) {
    _gust_timer = _rng.randf_range(0.25f, 0.9f);
    _gust_target = _rng.randf_range(0.72f, 1.0f);
  }
  _gust += (_gust_target - _gust) * (1.0f - std::exp(-3.0f * float(dt)));

  // A random point of the loop, so that two starts never sound alike.
  if (!_player->playing()) _player->play(_rng.randf() * SynthSfx::WIND_SECS);
  _player->set_volume_db(MAX_DB + 20.0f * std::log10(std::max(level * _gust, 0.0001f)));
  _player->set_pitch_scale(pitch_for(level) * lerpf(0.96f, 1.04f, (_gust - 0.72f) / 0.28f));
}

}  // namespace vt
