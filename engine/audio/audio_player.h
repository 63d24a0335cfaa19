#pragma once
// A flat (non-positional) sound player node over one server voice.
#include <memory>
#include <string>

#include "engine/audio/audio_server.h"
#include "engine/core/node.h"
#include "engine/core/signal.h"

namespace vt {

class AudioPlayer : public Node {
 public:
  explicit AudioPlayer(std::string name = "");
  ~AudioPlayer() override;
  std::string class_name() const override { return "AudioPlayer"; }

  void set_stream(std::shared_ptr<AudioStream> stream);
  const std::shared_ptr<AudioStream>& stream() const { return _stream; }
  void set_volume_db(float db);
  float volume_db() const { return _volume_db; }
  void set_pitch_scale(float p);
  float pitch_scale() const { return _pitch; }
  void set_bus(const std::string& bus);
  const std::string& bus() const { return _bus; }
  bool autoplay = false;

  void play(double from_seconds = 0.0);
  void stop();
  bool playing() const;
  double playback_position() const;

  // Stops every player (flat or positional) in this subtree.
  static void stop_all_under(Node* root);

  // The server voice behind this player (0 before first use).
  AudioServer::VoiceId voice_id() const { return _voice; }

  Signal<> finished;  // a stream that ended by itself

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  void _ensure_voice();
  AudioServer* _server = nullptr;
  AudioServer::VoiceId _voice = 0;
  std::shared_ptr<AudioStream> _stream;
  float _volume_db = 0.0f, _pitch = 1.0f;
  std::string _bus = "Master";
  bool _was_playing = false;
};

}  // namespace vt
