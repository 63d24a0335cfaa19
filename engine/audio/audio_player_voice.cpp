/*
 * Holds a player's settings and a voice id that means something on one server alone. Setters store
 * the value first and forward it if a voice was ever made, so setting up a player does not open
 * the audio device. ensure makes or remakes the voice, while live_server just looks.
 */
#include "engine/audio/audio_player_voice.h"

namespace vt {

AudioPlayerVoice::~AudioPlayerVoice() {
  // The server may already be gone at exit; only free through the one we used if it is current.
  if (AudioServer* s = live_server()) s->voice_free(_voice);
}

// Compares addresses before _server is used, since a replaced server may already be destroyed.
AudioServer* AudioPlayerVoice::live_server() const {
  return _voice && _server && _server == AudioServer::get_if_exists() ? _server : nullptr;
}

AudioServer& AudioPlayerVoice::ensure() {
  if (live_server()) return *_server;
  _server = AudioServer::get();
  _voice = _server->voice_create();
  _server->voice_set_stream(_voice, _stream);
  _server->voice_set_volume_db(_voice, _volume_db);
  _server->voice_set_pitch(_voice, _pitch);
  _server->voice_set_bus(_voice, _bus);
  if (_prepare) _prepare(*_server, _voice);
  return *_server;
}

void AudioPlayerVoice::set_stream(std::shared_ptr<AudioStream> stream) {
  _stream = std::move(stream);
  _was_playing = false;
  if (_voice) ensure().voice_set_stream(_voice, _stream);
}

void AudioPlayerVoice::set_volume_db(float db) {
  _volume_db = db;
  if (_voice) ensure().voice_set_volume_db(_voice, db);
}

void AudioPlayerVoice::set_pitch_scale(float p) {
  _pitch = p;
  if (_voice) ensure().voice_set_pitch(_voice, p);
}

void AudioPlayerVoice::set_bus(const std::string& bus) {
  _bus = bus;
  if (_voice) ensure().voice_set_bus(_voice, bus);
}

void AudioPlayerVoice::play(double from) {
  if (!_stream) return;
  AudioServer& s = ensure();
  s.voice_play(_voice, from);
  // Asks the server, because a start past the end of an unlooped sample does not play and must not
  // be reported as finished.
  _was_playing = s.voice_playing(_voice);
}

void AudioPlayerVoice::stop() {
  _was_playing = false;
  if (AudioServer* s = live_server()) s->voice_stop(_voice);
}

bool AudioPlayerVoice::playing() const {
  AudioServer* s = live_server();
  return s && s->voice_playing(_voice);
}

// stop and set_stream clear _was_playing, so a requested stop is not reported; clearing it here
// makes the report happen once.
bool AudioPlayerVoice::take_finished() {
  if (!_was_playing || playing()) return false;
  _was_playing = false;
  return true;
}

}  // namespace vt
