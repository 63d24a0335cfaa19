#include "engine/audio/audio_player_3d.h"

namespace vt {

AudioPlayer3D::AudioPlayer3D(std::string name) : Node3D(std::move(name)) {
  set_process(true);
  set_notify_transform(true);
}

AudioPlayer3D::~AudioPlayer3D() {
  if (_voice && _server && _server == AudioServer::get_if_exists()) _server->voice_free(_voice);
}

void AudioPlayer3D::_ensure_voice() {
  if (_voice && _server == AudioServer::get_if_exists()) return;
  _server = AudioServer::get();
  _voice = _server->voice_create();
  _server->voice_set_positional(_voice, true);
  _server->voice_set_stream(_voice, _stream);
  _server->voice_set_volume_db(_voice, _volume_db);
  _server->voice_set_pitch(_voice, _pitch);
  _server->voice_set_bus(_voice, _bus);
  _push_attenuation();
  _server->voice_set_position(_voice, global_position());
}

void AudioPlayer3D::_push_attenuation() {
  if (_voice) _server->voice_set_attenuation(_voice, _unit_size, _max_distance, _max_db);
}

void AudioPlayer3D::set_stream(std::shared_ptr<AudioStream> stream) {
  _stream = std::move(stream);
  _was_playing = false;
  if (_voice) _ensure_voice(), _server->voice_set_stream(_voice, _stream);
}

void AudioPlayer3D::set_volume_db(float db) {
  _volume_db = db;
  if (_voice) _ensure_voice(), _server->voice_set_volume_db(_voice, db);
}

void AudioPlayer3D::set_pitch_scale(float p) {
  _pitch = p;
  if (_voice) _ensure_voice(), _server->voice_set_pitch(_voice, p);
}

void AudioPlayer3D::set_bus(const std::string& bus) {
  _bus = bus;
  if (_voice) _ensure_voice(), _server->voice_set_bus(_voice, bus);
}

void AudioPlayer3D::set_unit_size(float m) {
  _unit_size = m;
  if (_voice) _ensure_voice(), _push_attenuation();
}

void AudioPlayer3D::set_max_distance(float m) {
  _max_distance = m;
  if (_voice) _ensure_voice(), _push_attenuation();
}

void AudioPlayer3D::set_max_db(float db) {
  _max_db = db;
  if (_voice) _ensure_voice(), _push_attenuation();
}

void AudioPlayer3D::play(double from) {
  if (!_stream) return;
  _ensure_voice();
  _server->voice_set_position(_voice, global_position());
  _server->voice_play(_voice, from);
  _was_playing = _server->voice_playing(_voice);
}

void AudioPlayer3D::stop() {
  _was_playing = false;
  if (_voice && _server == AudioServer::get_if_exists()) _server->voice_stop(_voice);
}

bool AudioPlayer3D::playing() const {
  return _voice && _server == AudioServer::get_if_exists() && _server->voice_playing(_voice);
}

double AudioPlayer3D::playback_position() const {
  return _voice && _server == AudioServer::get_if_exists() ? _server->voice_position(_voice) : 0.0;
}

void AudioPlayer3D::global_transform_changed() {
  if (_voice && _server == AudioServer::get_if_exists()) _server->voice_set_position(_voice, global_position());
}

void AudioPlayer3D::enter_tree() {
  if (autoplay && _stream && !playing()) play();
}

void AudioPlayer3D::exit_tree() { stop(); }

void AudioPlayer3D::process(double) {
  if (!_was_playing) return;
  if (!playing()) {
    _was_playing = false;
    finished.emit();
  }
}

}  // namespace vt
