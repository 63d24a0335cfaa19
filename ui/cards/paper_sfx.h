#pragma once
// The procedural paper click of menus, boards and the terminal: 0.22 s of filtered noise, built
// once per process.
#include <memory>

#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/node.h"

namespace vt {

class PaperSfx {
 public:
  static constexpr int RATE = 22050;
  static constexpr float LENGTH = 0.22f;
  static constexpr float UI_DB = -21.0f;
  static constexpr float UNIT_SIZE = 2.0f;

  // The click, made on first use and cached.
  static std::shared_ptr<AudioSample> stream();
  // A positional player of the click under parent (null parent: none); the caller plays it.
  static AudioPlayer3D* player(Node* parent);
};

}  // namespace vt
