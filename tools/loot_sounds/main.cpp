// Writes the loot containers' sounds into the folder given as the only argument: "chest/pullsnap.wav"
// (a padlock's shackle snapping open), "chest/clasp.wav" (a hand closing on the lock),
// "chest/chest_open.wav" (the lid's creak and thud), "crate_break.wav" (planks splintering) and
// "vase_shatter.wav" (clay breaking into pieces). Every sound comes from fixed seeds, so each build
// writes the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/assets/wav_writer.h"
#include "engine/core/paths.h"
#include "game/avatar/synth_sfx.h"

namespace {

constexpr double TAU = 6.283185307179586;

struct Noise {
  uint32_t state;
  double next() {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24) * 2.0 - 1.0;
  }
};

bool write(const std::string& dir, const std::string& name, double secs, const std::function<double(double, double)>& f) {
  auto s = vt::SynthSfx::synth(secs, f);
  if (!s) return false;
  std::vector<int16_t> pcm(s->frame_count());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(uint16_t(s->data[i * 2]) | uint16_t(s->data[i * 2 + 1] << 8));
  return vt::WavWriter::write_16(vt::Paths::join(dir, name), pcm, 1, vt::SynthSfx::RATE);
}

// A metal snap: a bright click, two ringing partials of a small bar, a short rattle.
bool pullsnap(const std::string& dir) {
  Noise n{0x5A4Bu};
  double hp = 0.0, prev = 0.0;
  return write(dir, "chest/pullsnap.wav", 0.45, [&](double t, double) {
    const double w = n.next();
    hp = 0.6 * (hp + w - prev);
    prev = w;
    const double click = t < 0.012 ? hp * (1.0 - t / 0.012) * 1.6 : 0.0;
    const double ring = (std::sin(TAU * 2320.0 * t) * 0.5 + std::sin(TAU * 3710.0 * t) * 0.3) * std::exp(-t * 16.0);
    const double rattle = t > 0.05 && t < 0.16 ? hp * 0.35 * std::exp(-(t - 0.05) * 30.0) * (std::sin(TAU * 60.0 * t) > 0.0 ? 1.0 : 0.3) : 0.0;
    return click + ring * 0.7 + rattle;
  });
}

// A hand closing on brass: a dull tap and a faint jingle.
bool clasp(const std::string& dir) {
  Noise n{0xC1A5u};
  double low = 0.0;
  return write(dir, "chest/clasp.wav", 0.22, [&](double t, double) {
    low += (n.next() - low) * 0.25;
    const double tap = low * std::exp(-t * 60.0) * 1.4;
    const double jingle = std::sin(TAU * 1640.0 * t) * std::exp(-t * 28.0) * 0.3;
    return tap + jingle;
  });
}

// The lid: a rising wooden creak, then the thud of it swinging back on its hinge.
bool chest_open(const std::string& dir) {
  Noise n{0x0BE5u};
  double low = 0.0, band = 0.0;
  return write(dir, "chest/chest_open.wav", 0.75, [&](double t, double) {
    const double w = n.next();
    low += (w - low) * 0.05;
    band += (w - band) * 0.3;
    const double pitch = 180.0 + 260.0 * std::min(t / 0.35, 1.0);
    const double stick = std::sin(TAU * pitch * t) > 0.6 ? 1.0 : 0.0;
    const double creak = t < 0.38 ? (stick * 0.4 + band * 0.3) * std::sin(3.14159 * t / 0.38) * 0.6 : 0.0;
    const double thud = t > 0.36 ? (low * 3.0 + std::sin(TAU * 95.0 * t) * 0.6) * std::exp(-(t - 0.36) * 14.0) : 0.0;
    return creak + thud * 0.8;
  });
}

// Planks splintering: several sharp cracks over a hollow knock, then falling pieces.
bool crate_break(const std::string& dir) {
  Noise n{0xC8A7Eu};
  double low = 0.0, band = 0.0;
  const double cracks[4] = {0.0, 0.03, 0.07, 0.12};
  return write(dir, "crate_break.wav", 0.8, [&](double t, double) {
    const double w = n.next();
    low += (w - low) * 0.07;
    band += (w - band) * 0.4;
    double c = 0.0;
    for (double at : cracks)
      if (t >= at) c += (band - low) * std::exp(-(t - at) * 55.0);
    const double knock = std::sin(TAU * 140.0 * t) * std::exp(-t * 20.0) * 0.7;
    const double bits = t > 0.25 ? band * 0.25 * std::exp(-(t - 0.25) * 6.0) * (std::sin(TAU * 13.0 * t) > 0.3 ? 1.0 : 0.2) : 0.0;
    return c * 0.8 + knock + bits;
  });
}

// Clay shattering: a bright crash of many small rings, then pieces tinkling down.
bool vase_shatter(const std::string& dir) {
  Noise n{0x5A5Eu};
  double hp = 0.0, prev = 0.0;
  const double rings[5] = {1870.0, 2630.0, 3120.0, 4050.0, 2280.0};
  return write(dir, "vase_shatter.wav", 1.0, [&](double t, double) {
    const double w = n.next();
    hp = 0.7 * (hp + w - prev);
    prev = w;
    const double crash = hp * std::exp(-t * 9.0) * 1.1;
    double ring = 0.0;
    for (int i = 0; i < 5; ++i) ring += std::sin(TAU * rings[i] * t) * std::exp(-t * (10.0 + 3.0 * i)) * 0.16;
    double tinkle = 0.0;
    for (int i = 0; i < 6; ++i) {
      const double at = 0.18 + 0.11 * i;
      if (t > at) tinkle += std::sin(TAU * (2900.0 + 330.0 * i) * t) * std::exp(-(t - at) * 40.0) * 0.18;
    }
    return crash + ring + tinkle;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  if (!vt::Paths::make_dirs(vt::Paths::join(dir, "chest"))) {
    std::fprintf(stderr, "loot sounds: cannot create %s\n", argv[1]);
    return 1;
  }
  if (!pullsnap(dir) || !clasp(dir) || !chest_open(dir) || !crate_break(dir) || !vase_shatter(dir)) {
    std::fprintf(stderr, "loot sounds: writing into %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
