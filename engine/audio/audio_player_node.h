#pragma once
// AudioPlayerNode: what the flat and the positional player nodes share, over a node base class
// (Node or Node3D): the stream and its settings, play and stop, autoplay on entering the tree,
// stopping on leaving it, and `finished` when a stream ends by itself.
#include <memory>
#include <string>

#include "engine/audio/audio_player_voice.h"
#include "engine/core/signal.h"

namespace vt {

template <class Base>
class AudioPlayerNode : public Base {
 public:
  explicit AudioPlayerNode(std::string name) : Base(std::move(name)) { this->set_process(true); }

  void set_stream(std::shared_ptr<AudioStream> stream) { _voice.set_stream(std::move(stream)); }
  const std::shared_ptr<AudioStream>& stream() const { return _voice.stream(); }
  void set_volume_db(float db) { _voice.set_volume_db(db); }
  float volume_db() const { return _voice.volume_db(); }
  void set_pitch_scale(float p) { _voice.set_pitch_scale(p); }
  float pitch_scale() const { return _voice.pitch_scale(); }
  void set_bus(const std::string& bus) { _voice.set_bus(bus); }
  const std::string& bus() const { return _voice.bus(); }
  bool autoplay = false;

  void play(double from_seconds = 0.0) {
    if (!stream()) return;
    _before_play(_voice.ensure());
    _voice.play(from_seconds);
  }
  void stop() { _voice.stop(); }
  bool playing() const { return _voice.playing(); }

  // The server voice behind this player (0 before first use).
  AudioServer::VoiceId voice_id() const { return _voice.id(); }

  Signal<> finished;  // a stream that ended by itself

  void enter_tree() override {
    if (autoplay && stream() && !playing()) play();
  }
  void exit_tree() override { stop(); }
  void process(double) override {
    if (_voice.take_finished()) finished.emit();
  }

 protected:
  // Runs on the voice's server just before each play.
  virtual void _before_play(AudioServer&) {}
  AudioPlayerVoice _voice;
};

}  // namespace vt
