#pragma once
// A flat (non-positional) sound player node over one server voice.
#include <string>

#include "engine/audio/audio_player_node.h"
#include "engine/core/node.h"

namespace vt {

class AudioPlayer : public AudioPlayerNode<Node> {
 public:
  explicit AudioPlayer(std::string name = "") : AudioPlayerNode(std::move(name)) {}
  std::string class_name() const override { return "AudioPlayer"; }

  // Stops every player (flat or positional) in this subtree.
  static void stop_all_under(Node* root);
};

}  // namespace vt
