/*
 * Keeps a server voice in step with the node's position and attenuation. The values live in the
 * node, and the setters push them once a voice exists.
 */
#include "engine/audio/audio_player_3d.h"

namespace vt {

AudioPlayer3D::AudioPlayer3D(std::string name) : AudioPlayerNode(std::move(name)) {
  set_notify_transform(true);
  // Runs again for each new voice, for example after the server was replaced, so it has to set
  // everything positional.
  _voice.set_prepare([this](AudioServer& s, AudioServer::VoiceId v) {
    s.voice_set_positional(v, true);
    s.voice_set_attenuation(v, _unit_size, _max_distance, _max_db);
    s.voice_set_position(v, global_position());
  });
}

void AudioPlayer3D::_push_attenuation() {
  if (_voice.id()) _voice.ensure().voice_set_attenuation(_voice.id(), _unit_size, _max_distance, _max_db);
}

void AudioPlayer3D::set_unit_size(float m) {
  _unit_size = m;
  _push_attenuation();
}

void AudioPlayer3D::set_max_distance(float m) {
  _max_distance = m;
  _push_attenuation();
}

void AudioPlayer3D::set_max_db(float db) {
  _max_db = db;
  _push_attenuation();
}

// Uses live_server instead of ensure, so moving a node does not create a voice.
void AudioPlayer3D::global_transform_changed() {
  if (AudioServer* s = _voice.live_server()) s->voice_set_position(_voice.id(), global_position());
}

}  // namespace vt
