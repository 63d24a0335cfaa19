/*
 * Synthesises a short burst of noise from a fixed seed, keeps that one sample for the whole
 * process, and hands it to each player it creates.
 */
#include "ui/cards/paper_sfx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/math/rng.h"

namespace vt {

std::shared_ptr<AudioSample> PaperSfx::stream() {
  static std::shared_ptr<AudioSample> made;
  if (made) return made;
  // 0.22f lies just below 0.22, so truncating instead of rounding would give 4,850.
  const int n = int(std::lround(double(RATE) * LENGTH));  // 4,851 samples
  std::vector<int16_t> pcm(static_cast<size_t>(n));
  Rng rng(77);
  double low = 0.0;
  for (int i = 0; i < n; ++i) {
    double t = double(i) / double(n);
    // The half sine starts at zero and ends close to it, so the burst has no abrupt step at either
    // edge.
    double env = std::sin(std::numbers::pi * t) * (0.6 + 0.4 * std::sin(47.0 * t) * std::sin(13.0 * t));
    double fresh = rng.randf() * 2.0 - 1.0;
    low += (fresh - low) * 0.55;
    double second = rng.randf() * 2.0 - 1.0;
    double v = std::clamp((second - low) * env * 0.35, -1.0, 1.0);
    pcm[size_t(i)] = int16_t(std::lround(v * 32000.0));
  }
  made = AudioSample::from_pcm16(std::move(pcm), RATE);
  return made;
}

AudioPlayer3D* PaperSfx::player(Node* parent) {
  if (!parent) return nullptr;
  auto* p = parent->create_child<AudioPlayer3D>("PaperSfx");
  p->set_stream(stream());
  p->set_unit_size(UNIT_SIZE);
  p->set_volume_db(UI_DB);
  return p;
}

}  // namespace vt
