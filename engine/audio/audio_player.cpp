#include "engine/audio/audio_player.h"

#include "engine/audio/audio_player_3d.h"

namespace vt {

AudioPlayer::AudioPlayer(std::string name) : Node(std::move(name)) { set_process(true); }

AudioPlayer::~AudioPlayer() {
  // The server may already be gone at exit; only free through the one we used if it is current.
  if (_voice && _server && _server == AudioServer::get_if_exists()) _server->voice_free(_voice);
}

void AudioPlayer::_ensure_voice() {
  if (_voice && _server == AudioServer::get_if_exists()) return;
  _server = AudioServer::get();
  _voice = _server->voice_create();
  _server->voice_set_stream(_voice, _stream);
  _server->voice_set_volume_db(_voice, _volume_db);
  _server->voice_set_pitch(_voice, _pitch);
  _server->voice_set_bus(_voice, _bus);
}

void AudioPlayer::set_stream(std::shared_ptr<AudioStream> stream) {
  _stream = std::move(stream);
  _was_playing = false;
  if (_voice) _ensure_voice(), _server->voice_set_stream(_voice, _stream);
}

void AudioPlayer::set_volume_db(float db) {
  _volume_db = db;
  if (_voice) _ensure_voice(), _server->voice_set_volume_db(_voice, db);
}

void AudioPlayer::set_pitch_scale(float p) {
  _pitch = p;
  if (_voice) _ensure_voice(), _server->voice_set_pitch(_voice, p);
}

void AudioPlayer::set_bus(const std::string& bus) {
  _bus = bus;
  if (_voice) _ensure_voice(), _server->voice_set_bus(_voice, bus);
}

void AudioPlayer::play(double from) {
  if (!_stream) return;
  _ensure_voice();
  _server->voice_play(_voice, from);
  _was_playing = _server->voice_playing(_voice);
}

void AudioPlayer::stop() {
  _was_playing = false;
  if (_voice && _server == AudioServer::get_if_exists()) _server->voice_stop(_voice);
}

bool AudioPlayer::playing() const {
  return _voice && _server == AudioServer::get_if_exists() && _server->voice_playing(_voice);
}

double AudioPlayer::playback_position() const {
  return _voice && _server == AudioServer::get_if_exists() ? _server->voice_position(_voice) : 0.0;
}

void AudioPlayer::stop_all_under(Node* root) {
  if (!root) return;
  root->walk([](Node* n) {
    if (auto* p = dynamic_cast<AudioPlayer*>(n)) p->stop();
    else if (auto* p3 = dynamic_cast<AudioPlayer3D*>(n)) p3->stop();
  });
}

void AudioPlayer::enter_tree() {
  if (autoplay && _stream && !playing()) play();
}

void AudioPlayer::exit_tree() { stop(); }

void AudioPlayer::process(double) {
  if (!_was_playing) return;
  if (!playing()) {
    _was_playing = false;
    finished.emit();
  }
}

}  // namespace vt
