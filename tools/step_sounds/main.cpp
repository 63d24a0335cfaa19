// Writes the five hand-tap sound files ("grass", "sand", "wood", "metal", "cobble" as
// "<kind>_step.wav"), the player's hit sound ("wood_hit.wav", which the palms' hits reuse) and a
// falling palm ("tree_fall.wav") into the folder given as the only argument. The build runs it into
// the generated assets folder, where the game's data lookups find them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/assets/wav_writer.h"
#include "engine/core/paths.h"
#include "game/avatar/synth_sfx.h"

namespace {

// A palm breaking and going over: a sharp crack of splitting fibres, then the crown rushing through
// the air, a rising and fading roar of leaves, all from one seeded noise.
bool write_tree_fall(const std::string& dir) {
  uint32_t state = 0x7EE5u;
  double low = 0.0, band = 0.0;
  auto s = vt::SynthSfx::synth(1.6, [&](double t, double u) {
    state = state * 1664525u + 1013904223u;
    const double white = double(state >> 8) / double(1u << 24) * 2.0 - 1.0;
    low += (white - low) * 0.08;
    band += (white - band) * 0.35;
    const double crack = t < 0.12 ? (band - low) * std::exp(-t * 38.0) * 1.4 + std::sin(6.2831853 * 95.0 * t) * std::exp(-t * 22.0) * 0.5 : 0.0;
    const double rush = low * 2.2 * std::sin(3.14159265 * std::min(1.0, u * 1.15)) * (0.6 + 0.4 * std::sin(t * 23.0));
    return crack + rush * 0.55;
  });
  if (!s) return false;
  std::vector<int16_t> pcm(s->frame_count());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(uint16_t(s->data[i * 2]) | uint16_t(s->data[i * 2 + 1] << 8));
  return vt::WavWriter::write_16(vt::Paths::join(dir, "tree_fall.wav"), pcm, 1, vt::SynthSfx::RATE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  if (!vt::Paths::make_dirs(argv[1])) {
    std::fprintf(stderr, "step sounds: cannot create %s\n", argv[1]);
    return 1;
  }
  if (!vt::SynthSfx::write_step_files(argv[1]) || !write_tree_fall(argv[1])) {
    std::fprintf(stderr, "step sounds: writing into %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
