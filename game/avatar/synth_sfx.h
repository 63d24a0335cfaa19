#pragma once
// The bank of sound effects computed from formulas: 24 one-shots and a 7-second wind loop.
// Each sound renders on first request and the same sample is handed out from then on. Every
// sound is 16-bit mono at 22,050 Hz; the random parts come from fixed seeds, so every run
// renders the same samples. Main thread only: the gain and the wind bake are shared state.
#include <functional>
#include <memory>
#include <string>

#include "engine/audio/audio_sample.h"

namespace vt {

class SynthSfx {
 public:
  using Stream = std::shared_ptr<AudioSample>;

  static constexpr int RATE = 22050;
  static constexpr double GAIN = 0.5;
  static constexpr double IMPACT = 0.7;  // impact sounds render at GAIN * IMPACT
  static constexpr double WIND_SECS = 7.0;
  static constexpr double WIND_FADE = 0.7;

  static Stream bloop();
  static Stream bone_rattle();
  static Stream splat();
  static Stream chime();
  static Stream crunch();
  static Stream whip_crack();
  static Stream clank();
  static Stream rock_crunch();
  static Stream clink();
  static Stream wood_chunk();
  static Stream wood_thunk();
  static Stream creak();
  static Stream thump();
  static Stream rumble();
  static Stream plop();
  static Stream boing();
  static Stream cork_pop();
  static Stream gulp();
  static Stream hull_crack();
  static Stream splash();
  static Stream fanfare();
  static Stream dragon_roar();
  static Stream dragon_whoosh();
  static Stream water_crash();
  // The one-shot of that name, or null for an unknown name.
  static Stream by_name(const std::string& name);

  // The finished wind loop, or null until wind_step has returned true.
  static Stream wind();
  // Advances the wind bake by about budget_usec of work; true once the loop exists.
  static bool wind_step(int budget_usec = 900);

  // Renders any formula f(t seconds, u progress 0..1) at the normal gain.
  static Stream synth(double secs, const std::function<double(double t, double u)>& f);

  // Short footstep-like taps for the surface sounds shipped as "assets/sfx/<kind>_step.wav":
  // "grass", "sand", "wood", "metal", "cobble". Null for another kind.
  static Stream step_tap(const std::string& kind);
  // Writes the five step files and the hit sound "wood_hit.wav" into dir (the asset generator's
  // output); false on a write failure.
  static bool write_step_files(const std::string& dir);

  // Forgets every cached sound and any bake in progress (tests and tools).
  static void reset();
};

}  // namespace vt
