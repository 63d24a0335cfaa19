// The raft's engine voice: the synth's frames fed to a positional player on the motor, its level
// eased with the turn's load, and the synth's state kept with the raft's.
#include <algorithm>
#include <cmath>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "world/raft/raft.h"

namespace vt {

float Raft::turn_load() const {
  return std::clamp(std::fabs(std::sin(steer)) / std::sin(STEER_MAX) * std::fabs(throttle()), 0.0f, 1.0f);
}

float Raft::engine_db(float turn) {
  const float quiet = std::pow(10.0f, ENGINE_QUIET_DB / 20.0f);
  const float loud = std::pow(10.0f, ENGINE_TURN_DB / 20.0f);
  const float k = std::clamp(turn, 0.0f, 1.0f);
  return OLD_ENGINE_DB + 20.0f * std::log10(quiet + (loud - quiet) * k);
}

void Raft::_voice_setup() {
  if (_voice) return;
  Node3D* at = _model ? dynamic_cast<Node3D*>(_model->find_child("Body", true)) : nullptr;
  if (!at) at = this;
  _voice_gen = std::make_shared<AudioGenerator>(engine.mix_rate, VOICE_BUFFER);
  auto* v = at->create_child<AudioPlayer3D>("EngineVoice");
  v->set_stream(_voice_gen);
  v->set_unit_size(VOICE_UNIT);
  v->set_volume_db(engine_db(0.0f));
  _voice = v;
  starter_pulled.connect(this, [this] { engine.pull(); });
  set_process(true);
  // The local raft's voice plays from here on, silent while the motor is off; a remote copy's only
  // while it is shown (process).
  if (!remote) v->play();
}

void Raft::_voice_step(float dt) {
  engine.target_rpm = EngineSynth::rpm_for(throttle(), strain);
  engine.strain = strain;
  const float want = going() ? turn_load() : 0.0f;
  _turn_vol += (want - _turn_vol) * (1.0f - std::exp(-dt / ENGINE_VOL_EASE));
  if (_voice) _voice->set_volume_db(engine_db(_turn_vol));
}

void Raft::process(double) {
  if (!_voice || !_voice_gen) return;
  if (running != engine.running) running ? engine.start() : engine.stop();
  if (remote) {
    // A copy follows the owner's lever with no load of its own, at the level it was built with.
    engine.target_rpm = EngineSynth::rpm_for(throttle(), 0.0f);
    engine.strain = 0.0f;
    const bool on = _shown && is_visible_in_tree();
    if (on && !_voice->playing()) _voice->play();
    if (!on && _voice->playing()) _voice->stop();
  }
  if (!_voice->playing()) return;
  const int room = _voice_gen->frames_available();
  if (room <= 0) return;
  engine.render(room, _voice_frames);
  _voice_gen->push_buffer(_voice_frames);
}

}  // namespace vt
