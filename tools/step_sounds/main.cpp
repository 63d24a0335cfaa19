// Writes the five hand-tap sound files ("grass", "sand", "wood", "metal", "cobble" as
// "<kind>_step.wav") and the player's hit sound ("wood_hit.wav") into the folder given as the only argument. The build runs it into the
// generated assets folder, where the game's data lookups find them.
#include <cstdio>

#include "engine/core/paths.h"
#include "game/avatar/synth_sfx.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  if (!vt::Paths::make_dirs(argv[1])) {
    std::fprintf(stderr, "step sounds: cannot create %s\n", argv[1]);
    return 1;
  }
  if (!vt::SynthSfx::write_step_files(argv[1])) {
    std::fprintf(stderr, "step sounds: writing into %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
