#pragma once
// SwingSynth: the whoosh of a swing, made while it plays from the blade's speed. Filtered white
// noise whose loudness, pitch and resonance follow the swing (a slow blade is silent, a fast one
// loud and bright; a cut along the edge rings more than a flat slap), with a throbbing variant for
// the axe family. One per weapon; main thread only.
#include <cstdint>
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class SwingSynth {
 public:
  static constexpr float QUIET_BELOW = 3.5f;  // m/s: silent at or below
  static constexpr float FULL_AT = 14.0f;     // m/s: full loudness and pitch
  static constexpr int MIX_RATE = 22050;
  static constexpr float GLIDE_SECS = 0.012f;

  int mix_rate = MIX_RATE;
  bool wobble = false;  // the axe family's throb

  // The values the sound glides towards, from the blade's speed and how closely the swing follows
  // its edge (0..1).
  void set_target(float speed, float edge);
  // That many stereo frames (left equal to right).
  std::vector<Vec2> render(int frames);
  void render_into(Vec2* out, int frames);

  float amplitude() const { return _amp; }
  float target_amplitude() const { return _t_amp; }
  float target_cutoff() const { return _t_cut; }
  float target_q() const { return _t_q; }
  float target_edge() const { return _t_edge; }

 private:
  float _noise();
  float _amp = 0.0f, _cut = 300.0f, _q = 1.0f, _edge = 0.0f;
  float _t_amp = 0.0f, _t_cut = 300.0f, _t_q = 1.0f, _t_edge = 0.0f;
  float _low = 0.0f, _band = 0.0f;
  double _phase = 0.0;
  uint32_t _seed = 0x2545F491u;
};

}  // namespace vt
