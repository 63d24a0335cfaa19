#pragma once
// A positional sound player node: follows its global position, attenuates with distance.
#include <memory>
#include <string>

#include "engine/audio/audio_server.h"
#include "engine/core/node3d.h"
#include "engine/core/signal.h"

namespace vt {

class AudioPlayer3D : public Node3D {
 public:
  explicit AudioPlayer3D(std::string name = "");
  ~AudioPlayer3D() override;
  std::string class_name() const override { return "AudioPlayer3D"; }

  void set_stream(std::shared_ptr<AudioStream> stream);
  const std::shared_ptr<AudioStream>& stream() const { return _stream; }
  void set_volume_db(float db);
  float volume_db() const { return _volume_db; }
  void set_pitch_scale(float p);
  float pitch_scale() const { return _pitch; }
  void set_bus(const std::string& bus);
  const std::string& bus() const { return _bus; }
  // Full volume within unit_size metres, unit_size / distance beyond; silent past max_distance (0: never).
  void set_unit_size(float m);
  float unit_size() const { return _unit_size; }
  void set_max_distance(float m);
  float max_distance() const { return _max_distance; }
  void set_max_db(float db);
  float max_db() const { return _max_db; }
  bool autoplay = false;

  void play(double from_seconds = 0.0);
  void stop();
  bool playing() const;
  double playback_position() const;

  // The server voice behind this player (0 before first use).
  AudioServer::VoiceId voice_id() const { return _voice; }

  Signal<> finished;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 protected:
  void global_transform_changed() override;

 private:
  void _ensure_voice();
  void _push_attenuation();
  AudioServer* _server = nullptr;
  AudioServer::VoiceId _voice = 0;
  std::shared_ptr<AudioStream> _stream;
  float _volume_db = 0.0f, _pitch = 1.0f;
  std::string _bus = "Master";
  float _unit_size = 10.0f, _max_distance = 0.0f, _max_db = 3.0f;
  bool _was_playing = false;
};

}  // namespace vt
