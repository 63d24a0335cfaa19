#pragma once
// AudioPlayerVoice: the server voice behind a player node, flat or positional. The voice is made on
// first use and made again when the audio server was replaced; the stream, volume, pitch and bus
// are kept here and given to every voice made. Freed with its owner.
#include <functional>
#include <memory>
#include <string>

#include "engine/audio/audio_server.h"

namespace vt {

class AudioPlayerVoice {
 public:
  AudioPlayerVoice() = default;
  ~AudioPlayerVoice();
  AudioPlayerVoice(const AudioPlayerVoice&) = delete;
  AudioPlayerVoice& operator=(const AudioPlayerVoice&) = delete;

  // Runs on every new voice after the shared settings (a positional player places it).
  using Prepare = std::function<void(AudioServer&, AudioServer::VoiceId)>;
  void set_prepare(Prepare prepare) { _prepare = std::move(prepare); }

  void set_stream(std::shared_ptr<AudioStream> stream);
  const std::shared_ptr<AudioStream>& stream() const { return _stream; }
  void set_volume_db(float db);
  float volume_db() const { return _volume_db; }
  void set_pitch_scale(float p);
  float pitch_scale() const { return _pitch; }
  void set_bus(const std::string& bus);
  const std::string& bus() const { return _bus; }

  // The voice on the current server, made when there is none yet.
  AudioServer& ensure();
  // The server holding the voice, or null before the first voice or once that server is gone.
  AudioServer* live_server() const;
  AudioServer::VoiceId id() const { return _voice; }

  void play(double from_seconds);
  void stop();
  bool playing() const;
  // True once after a stream that was playing ended by itself.
  bool take_finished();

 private:
  Prepare _prepare;
  AudioServer* _server = nullptr;
  AudioServer::VoiceId _voice = 0;
  std::shared_ptr<AudioStream> _stream;
  float _volume_db = 0.0f, _pitch = 1.0f;
  std::string _bus = "Master";
  bool _was_playing = false;
};

}  // namespace vt
