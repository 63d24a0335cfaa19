#pragma once
// A positional sound player node: follows its global position, attenuates with distance.
#include <string>

#include "engine/audio/audio_player_node.h"
#include "engine/core/node3d.h"

namespace vt {

class AudioPlayer3D : public AudioPlayerNode<Node3D> {
 public:
  explicit AudioPlayer3D(std::string name = "");
  std::string class_name() const override { return "AudioPlayer3D"; }

  // Full volume within unit_size metres, unit_size / distance beyond; silent past max_distance (0: never).
  void set_unit_size(float m);
  float unit_size() const { return _unit_size; }
  void set_max_distance(float m);
  float max_distance() const { return _max_distance; }
  void set_max_db(float db);
  float max_db() const { return _max_db; }

 protected:
  void global_transform_changed() override;
  void _before_play(AudioServer& s) override { s.voice_set_position(_voice.id(), global_position()); }

 private:
  void _push_attenuation();
  float _unit_size = 10.0f, _max_distance = 0.0f, _max_db = 3.0f;
};

}  // namespace vt
