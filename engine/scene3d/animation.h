#pragma once
// Animation: a named clip of keyed tracks (translation, rotation, scale) aimed at nodes or skeleton
// bones by name. Clips from model files convert from AnimationClip; each instance gets its own copy
// so that code may set its loop flag.
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/scene_desc.h"

namespace vt {

class Animation {
 public:
  static std::shared_ptr<Animation> create(std::string name = "") {
    auto a = std::make_shared<Animation>();
    a->name = std::move(name);
    return a;
  }
  // Tracks keep their node's name as the target; keys out of order or of the wrong count are
  // dropped with a log line.
  static std::shared_ptr<Animation> from_clip(const AnimationClip& clip);

  std::string name;
  float length = 0.0f;  // seconds
  bool loop = false;
  std::vector<AnimationTrack> tracks;  // node_name names the target node or bone

  // The track's value at time t (clamped to its keys); rotations come back normalised (x, y, z, w).
  static Vec4 sample(const AnimationTrack& track, float t);
  // Whether a track's keys can be sampled (times ascending, one value per key, three when cubic).
  static bool track_ok(const AnimationTrack& track);
};

}  // namespace vt
