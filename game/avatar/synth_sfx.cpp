/*
 * Computes the game's sound effects from formulas instead of loading them. A recipe hands cached a
 * function of t (seconds) and u (progress from 0 towards 1); render calls it once per sample, in
 * order, and the stream is kept under its name. Recipes draw noise from generators with fixed
 * seeds, so a sound comes out the same after reset. The wind is too long for one go, so wind_step
 * bakes it in slices across calls and wind returns null until that is done. Step taps bypass the
 * cache and are rendered afresh on each call.
 */
#include "game/avatar/synth_sfx.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "engine/assets/wav_writer.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/time.h"
#include "engine/math/rng.h"

namespace vt {

namespace {

constexpr double TWO_PI = 6.283185307179586476925;
constexpr double PI_D = 3.141592653589793238463;

double lerp(double a, double b, double x) { return a + (b - a) * x; }
// Smooth ramp from 0 at a to 1 at b, level at both ends: ss(0, 0.06, u) is 0.5 at u = 0.03.
// Subtracted from 1 it serves as a fade-out.
double ss(double a, double b, double x) {
  if (x <= a) return 0.0;
  if (x >= b) return 1.0;
  double s = (x - a) / (b - a);
  return s * s * (3.0 - 2.0 * s);
}
// Uses floor rather than truncation, so negative input also lands in [0, 1): -0.25 gives 0.75.
double frac(double x) { return x - std::floor(x); }
double sw(double x) { return std::sin(TWO_PI * x); }  // sin(2π·x)

// The sound's own generator: N in [-1, 1), R in [0, 1).
struct Noise {
  // Each draw advances the one sequence, so adding, dropping or reordering draws in a recipe
  // changes all its later noise.
  explicit Noise(uint64_t seed) : rng(seed) {}
  double N() { return double(rng.randf()) * 2.0 - 1.0; }
  double R() { return double(rng.randf()); }
  Rng rng;
};

std::unordered_map<std::string, SynthSfx::Stream>& cache() {
  static std::unordered_map<std::string, SynthSfx::Stream> c;
  return c;
}

// Applies to the next rendering alone: cached raises or lowers it for impact sounds just before
// render, which puts it back.
double g_gain = SynthSfx::GAIN;

int16_t to_sample(double v, double gain) {
  // The gain is applied after the clamp, so it must stay below about 1.02 (32767 / 32000) for the
  // result to fit 16 bits.
  v = std::clamp(v, -1.0, 1.0) * 32000.0 * gain;
  return int16_t(std::trunc(v));
}

SynthSfx::Stream render(double secs, const std::function<double(double, double)>& f) {
  // The length is rounded down: at 22050 samples a second, 0.13 s gives 2866 samples. A length
  // under one sample gives an empty stream and never calls f.
  size_t n = size_t(std::floor(secs * double(SynthSfx::RATE)));
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / double(SynthSfx::RATE);
    double u = double(i) / double(n);
    // Recipes with filters or running phases keep their state inside f, so it must be called
    // exactly once per sample and in order.
    pcm[i] = to_sample(f(t, u), g_gain);
  }
  g_gain = SynthSfx::GAIN;  // every rendering leaves the gain at normal
  return AudioSample::from_pcm16(std::move(pcm), SynthSfx::RATE);
}

using Maker = SynthSfx::Stream (*)();

SynthSfx::Stream cached(const char* name, bool impact, double secs, std::function<double(double, double)> f) {
  auto& c = cache();
  auto it = c.find(name);
  // On a hit the caller gets the shared stream and f is dropped unused. Returning before the gain
  // is touched keeps an impact gain from leaking into the next rendering.
  if (it != c.end()) return it->second;
  if (impact) g_gain = SynthSfx::GAIN * SynthSfx::IMPACT;
  SynthSfx::Stream s = render(secs, f);
  s->name = name;
  c.emplace(name, s);
  return s;
}

// ---- wind bake ----

struct WindBake {
  // RAW makes the filtered noise, OUTPUT scales it and joins its ends, FINISH packs the stream.
  // All progress lives in this struct, so a call can stop and the next one resume.
  enum class Phase { RAW, OUTPUT, FINISH } phase = Phase::RAW;
  std::vector<float> raw;
  std::vector<int16_t> out;
  Noise noise{72};
  // Outputs of three smoothing filters in a row, each fed by the one before.
  double f1 = 0, f2 = 0, f3 = 0;
  // Cutoff is in hertz. Both values glide towards their targets, so a new gust does not set in
  // with a jump.
  double cutoff = 260, cutoff_target = 260, level = 0.8, level_target = 0.8;
  // Zero makes the very first sample choose targets.
  size_t next_change = 0;
  double peak = 0;
  double a = 0;
  size_t i = 0;  // raw position
  size_t j = 0;  // output position
};

// Null when no bake is under way.
std::unique_ptr<WindBake> g_bake;

constexpr size_t WIND_N = 154350;     // 7 s
// Extra noise made past the loop's end and blended into its start.
constexpr size_t WIND_TAIL = 15434;   // floor(0.7 * 22050)

}  // namespace

SynthSfx::Stream SynthSfx::synth(double secs, const std::function<double(double, double)>& f) {
  g_gain = GAIN;
  return render(secs, f);
}

SynthSfx::Stream SynthSfx::bloop() {
  return cached("bloop", false, 0.13, [](double t, double u) {
    // The sweep multiplies t, so the pitch heard runs ahead of the lerp value: the phase grows at
    // 180 + 1020 * u * u Hz and ends near 1200 Hz, not 520. Changing the numbers shifts the sound
    // more than they suggest.
    return sw(lerp(180, 520, u * u) * t) * std::sin(PI_D * u) * 0.55;
  });
}

SynthSfx::Stream SynthSfx::bone_rattle() {
  auto rnd = std::make_shared<Noise>(31);
  double l1 = 0, l2 = 0;
  return cached("bone_rattle", false, 0.62, [rnd, l1, l2](double t, double u) mutable {
    double n = rnd->N();
    // Two smoothings of the same noise: the larger factor follows it closely and stays bright, the
    // smaller one leaves a dull rumble.
    l1 = lerp(l1, n, 0.55);
    l2 = lerp(l2, n, 0.08);
    // The sixth power narrows each positive half wave to a short knock, as 0.7 shrinks to about
    // 0.12; negative halves are cut to silence.
    double beat = std::pow(std::max(sw(lerp(26, 17, u) * t), 0.0), 6.0);
    double env = ss(0, 0.06, u) * (1.0 - ss(0.7, 1, u));
    return (l1 * beat * 0.9 + l2 * 0.5 * (1.0 - u)) * env;
  });
}

SynthSfx::Stream SynthSfx::splat() {
  auto rnd = std::make_shared<Noise>(7);
  return cached("splat", false, 0.28, [rnd](double t, double u) {
    double n = rnd->N();
    return (n * 0.45 + sw(lerp(300, 90, u) * t) * 0.6) * std::pow(1.0 - u, 3.0);
  });
}

SynthSfx::Stream SynthSfx::chime() {
  return cached("chime", false, 0.75, [](double t, double) {
    const double notes[3] = {523.25, 659.25, 783.99}, entry[3] = {0.0, 0.11, 0.22};
    double v = 0;
    for (int k = 0; k < 3; ++k) {
      double tau = t - entry[k];
      // A note that has not started must be skipped, because exp(-5 * tau) grows above 1 for
      // negative tau. At t = 0.15 two of the three notes sound.
      if (tau < 0) continue;
      v += (sw(notes[k] * tau) + 0.3 * sw(2 * notes[k] * tau)) * std::exp(-5 * tau) * 0.3;
    }
    return v;
  });
}

SynthSfx::Stream SynthSfx::crunch() {
  auto rnd = std::make_shared<Noise>(11);
  return cached("crunch", true, 0.45, [rnd](double t, double u) {
    double a = sw(lerp(110, 45, u) * t) * std::exp(-9 * t) * 0.8;
    double b = rnd->N() * std::exp(-14 * t) * 0.6;
    // Centred on 0.18 s, this layer swells before that moment and fades after it; 0.1 s to either
    // side it is down to about 8 percent.
    double c = sw((240 + 60 * sw(31 * t)) * t) * std::exp(-25 * std::fabs(t - 0.18)) * 0.25;
    return a + b + c;
  });
}

SynthSfx::Stream SynthSfx::whip_crack() {
  auto rnd = std::make_shared<Noise>(21);
  return cached("whip_crack", false, 0.24, [rnd](double t, double) {
    double a = rnd->N() * std::exp(-90 * t);
    // The sweep is over after 1/30 s; from then on the pitch holds at 1400 Hz while the layer dies
    // away.
    double b = sw(lerp(5200, 1400, std::min(30 * t, 1.0)) * t) * std::exp(-38 * t) * 0.7;
    double c = rnd->N() * std::exp(-16 * t) * 0.18;
    return a + b + c;
  });
}

SynthSfx::Stream SynthSfx::clank() {
  auto rnd = std::make_shared<Noise>(7);
  return cached("clank", true, 0.6, [rnd](double t, double) {
    double a = rnd->N() * std::exp(-60 * t) * 0.7;
    // The upper partials are about 1.67 and 2.7 times the lowest. Ratios that are not whole
    // numbers make the tone ring like metal instead of sounding like a note.
    double b = (sw(820 * t) + 0.6 * sw(1373 * t) + 0.4 * sw(2210 * t)) * std::exp(-7 * t) * 0.28;
    double c = sw(140 * t) * std::exp(-18 * t) * 0.5;
    return a + b + c;
  });
}

SynthSfx::Stream SynthSfx::rock_crunch() {
  auto rnd = std::make_shared<Noise>(31);
  double l = 0;
  return cached("rock_crunch", true, 0.32, [rnd, l](double t, double) mutable {
    l = lerp(l, rnd->N(), 0.35);
    double a = rnd->N() * std::exp(-140 * t) * 0.9;
    // About three samples in ten keep full strength and the rest drop to 0.6, which roughens the
    // grit. The draws sit in separate statements, so their order is fixed.
    double b = l * 1.6 * std::exp(-16 * t) * (rnd->R() < 0.3 ? 1.0 : 0.6);
    double c = sw(lerp(150, 70, std::min(8 * t, 1.0)) * t) * std::exp(-22 * t) * 0.7;
    return a + b + c;
  });
}

SynthSfx::Stream SynthSfx::clink() {
  auto rnd = std::make_shared<Noise>(41);
  return cached("clink", true, 0.22, [rnd](double t, double) {
    double a = rnd->N() * std::exp(-90 * t) * 0.5;
    double b = (sw(1180 * t) + 0.5 * sw(1730 * t)) * std::exp(-30 * t) * 0.32;
    double c = sw(210 * t) * std::exp(-35 * t) * 0.45;
    return a + b + c;
  });
}

SynthSfx::Stream SynthSfx::wood_chunk() {
  auto rnd = std::make_shared<Noise>(53);
  double l = 0;
  return cached("wood_chunk", true, 0.3, [rnd, l](double t, double) mutable {
    double a = (sw(lerp(420, 260, std::min(14 * t, 1.0)) * t) + 0.45 * sw(690 * t)) * std::exp(-26 * t) * 0.6;
    double b = sw(120 * t) * std::exp(-18 * t) * 0.55;
    // Drawn before the click below; swapping the two would hand each the other's noise.
    l = lerp(l, rnd->N(), 0.55);
    double c = l * std::exp(-55 * t) * 0.9;
    double d = rnd->N() * std::exp(-160 * t) * 0.5;
    return a + b + c + d;
  });
}

SynthSfx::Stream SynthSfx::wood_thunk() {
  auto rnd = std::make_shared<Noise>(59);
  return cached("wood_thunk", true, 0.18, [rnd](double t, double) {
    double a = sw(lerp(170, 110, std::min(10 * t, 1.0)) * t) * std::exp(-34 * t) * 0.8;
    return a + rnd->N() * std::exp(-120 * t) * 0.18;
  });
}

SynthSfx::Stream SynthSfx::creak() {
  auto rnd = std::make_shared<Noise>(61);
  double phi = 0;
  return cached("creak", false, 1.1, [rnd, phi](double t, double u) mutable {
    double f = lerp(95, 62, u) * (1 + 0.06 * sw(3 * t));
    // Adding up the phase makes the pitch heard equal f even while f wavers, unlike the recipes
    // that multiply a changing frequency by t.
    phi += f / RATE;
    double saw = 2 * frac(phi) - 1;
    double stutter = std::pow(std::fabs(sw(lerp(18, 9, u) * t)), 6.0);
    // The envelope reaches zero at u = 1/1.4, about 0.79 s, so the groan has ended before the
    // closing knock at 0.85 s.
    double v = saw * stutter * std::sin(PI_D * std::min(1.4 * u, 1.0)) * 0.55;
    double n1 = rnd->N();
    double r = rnd->R();
    // At 22050 samples a second this chance gives some 35 clicks a second. The noise is drawn
    // whether or not a click falls, so each sample uses the same number of draws.
    v += n1 * (r < 0.0016 ? 0.7 : 0.0);
    double n2 = rnd->N();
    v += n2 * std::exp(-40 * std::max(0.0, t - 0.85)) * (t > 0.85 ? 0.65 : 0.0);
    return v;
  });
}

SynthSfx::Stream SynthSfx::thump() {
  auto rnd = std::make_shared<Noise>(67);
  double l = 0;
  return cached("thump", true, 0.6, [rnd, l](double t, double) mutable {
    double a = sw(lerp(85, 42, std::min(5 * t, 1.0)) * t) * std::exp(-8 * t) * 0.95;
    l = lerp(l, rnd->N(), 0.25);
    double b = l * 1.8 * std::exp(-7 * t);
    double c = rnd->N() * std::exp(-90 * t) * 0.4;
    return a + b + c;
  });
}

SynthSfx::Stream SynthSfx::rumble() {
  auto rnd = std::make_shared<Noise>(23);
  double l = 0;
  return cached("rumble", false, 1.8, [rnd, l](double t, double u) mutable {
    // So small a factor keeps only the lowest part of the noise and much of its strength is lost,
    // hence the gain of 2.2 below.
    l = lerp(l, rnd->N(), 0.04);
    double a = l * 2.2 * std::sin(PI_D * u);
    double n = rnd->N();
    double b = n * (rnd->R() < 0.012 ? 0.55 : 0.06);
    double c = sw(42 * t) * std::exp(-3 * t) * 0.5;
    return a + b + c;
  });
}

SynthSfx::Stream SynthSfx::plop() {
  auto rnd = std::make_shared<Noise>(5);
  return cached("plop", false, 0.7, [rnd](double t, double u) {
    // The square root puts most of the drop at the start: a quarter of the way in, the lerp value
    // is already halfway, at 195 Hz.
    double a = sw(lerp(320, 70, std::sqrt(u)) * t) * std::exp(-6 * t) * 0.8;
    return a + rnd->N() * std::exp(-5 * t) * 0.35;
  });
}

SynthSfx::Stream SynthSfx::boing() {
  double phi = 0;
  return cached("boing", false, 0.75, [phi](double t, double u) mutable {
    // Starts at 420 Hz and settles at 200 Hz, with a wobble that shrinks along the way.
    double f = 200 + 160 * sw(7 * t) * (1 - u) + 220 * (1 - u);
    phi += f / RATE;
    return sw(phi) * std::pow(1 - u, 1.4) * 0.6;
  });
}

SynthSfx::Stream SynthSfx::cork_pop() {
  auto rnd = std::make_shared<Noise>(11);
  return cached("cork_pop", false, 0.14, [rnd](double t, double u) {
    double a = 0.8 * sw(lerp(520, 220, std::sqrt(u)) * t) * std::exp(-30 * t);
    return a + rnd->N() * std::exp(-90 * t) * 0.25;
  });
}

SynthSfx::Stream SynthSfx::gulp() {
  return cached("gulp", false, 0.4, [](double t, double u) {
    // Runs from 0 to 1 twice, giving two swallows of 0.2 s. The sine envelope is zero where k
    // jumps back, so the jump in pitch makes no click.
    double k = frac(2 * u);
    return sw(lerp(380, 150, k) * t) * std::sin(PI_D * k) * 0.55;
  });
}

SynthSfx::Stream SynthSfx::hull_crack() {
  auto rnd = std::make_shared<Noise>(71);
  double l = 0;
  return cached("hull_crack", false, 0.9, [rnd, l](double t, double u) mutable {
    double a = sw(lerp(70, 38, std::min(4 * t, 1.0)) * t) * std::exp(-6 * t) * 0.9;
    l = lerp(l, rnd->N(), 0.35);
    double b = l * std::exp(-11 * t) * 1.1;
    double n = rnd->N();
    // Crackles thin out with time: the chance per sample falls from 1 in 100 at the start to about
    // 1 in 740 after half a second.
    double c = n * (rnd->R() < 0.01 * std::exp(-4 * t) ? 0.8 : 0.0);
    // The clamp holds the sine at zero outside 0.25 s to 0.85 s, so this groan sets in after the
    // first crack.
    double d = sw((lerp(140, 90, u) + 9 * sw(13 * t)) * t) * std::sin(PI_D * std::clamp((t - 0.25) / 0.6, 0.0, 1.0)) * 0.22;
    return a + b + c + d;
  });
}

SynthSfx::Stream SynthSfx::splash() {
  auto rnd = std::make_shared<Noise>(73);
  double l1 = 0, l2 = 0;
  return cached("splash", false, 1.0, [rnd, l1, l2](double t, double u) mutable {
    // The smoothing factor falls as the sound goes on, so the spray starts bright and turns dull.
    l1 = lerp(l1, rnd->N(), lerp(0.6, 0.12, u));
    l2 = lerp(l2, l1, 0.5);
    double tail = 1 - ss(0.75, 1, u);
    return (l2 * 2 * std::min(40 * t, 1.0) * std::exp(-3.2 * t) + sw(lerp(110, 55, u) * t) * std::exp(-9 * t) * 0.4) * tail;
  });
}

SynthSfx::Stream SynthSfx::fanfare() {
  return cached("fanfare", false, 1.3, [](double t, double) {
    const double notes[4] = {523.25, 659.25, 783.99, 1046.5}, entry[4] = {0.0, 0.09, 0.18, 0.27};
    double v = 0;
    for (int k = 0; k < 4; ++k) {
      double tau = t - entry[k];
      if (tau < 0) continue;
      // The last note fades far more slowly than the others and is left ringing.
      double d = k == 3 ? 2.6 : 7.0;
      v += (sw(notes[k] * tau) + 0.35 * sw(2 * notes[k] * tau)) * std::exp(-d * tau) * 0.22;
    }
    // A shimmer one octave above the last note, faded in over a third of a second.
    v += sw(2093 * t) * sw(7 * t) * std::exp(-2.2 * t) * 0.06 * std::min(3 * t, 1.0);
    return v;
  });
}

SynthSfx::Stream SynthSfx::dragon_roar() {
  auto rnd = std::make_shared<Noise>(91);
  double p1 = 0, p2 = 0, h = 0;
  return cached("dragon_roar", false, 0.9, [rnd, p1, p2, h](double t, double u) mutable {
    // Rises to 520 Hz in the first quarter, then sinks to 55 percent of that, 286 Hz, with a
    // slight tremble throughout.
    double f = lerp(330, 520, ss(0, 0.25, u)) * lerp(1, 0.55, ss(0.35, 1, u)) * (1 + 0.04 * sw(23 * t));
    p1 = frac(p1 + f / RATE);
    // Advances at a quarter of the speed, which puts the square-wave growl two octaves below the
    // saw.
    p2 = frac(p2 + 0.25 * f / RATE);
    double saw = 2 * p1 - 1;
    double growl = (p2 < 0.5 ? 1.0 : -1.0) * (0.6 + 0.4 * sw(31 * t));
    h = lerp(h, rnd->N(), 0.6);
    return (0.45 * saw + 0.3 * growl + 0.35 * h) * ss(0, 0.06, u) * std::pow(1 - u, 1.4);
  });
}

SynthSfx::Stream SynthSfx::dragon_whoosh() {
  auto rnd = std::make_shared<Noise>(97);
  double l = 0;
  return cached("dragon_whoosh", false, 0.7, [rnd, l](double t, double u) mutable {
    // The filter opens and closes with the loudness, so the middle of the whoosh is both loudest
    // and brightest.
    l = lerp(l, rnd->N(), lerp(0.05, 0.35, std::sin(PI_D * u)));
    return l * 1.6 * std::sin(PI_D * u) * (0.75 + 0.25 * sw(9 * t));
  });
}

SynthSfx::Stream SynthSfx::water_crash() {
  auto rnd = std::make_shared<Noise>(41);
  double l1 = 0, l2 = 0, l3 = 0;
  return cached("water_crash", false, 2.4, [rnd, l1, l2, l3](double t, double u) mutable {
    l1 = lerp(l1, rnd->N(), 0.08);
    l2 = lerp(l2, l1, 0.15);
    l3 = lerp(l3, l2, 0.3);
    double tail = 1 - ss(0.75, 1, u);
    // Three smoothings in a row take away much of the level, which the factor 3 makes up for. The
    // attack is timed in seconds and the closing fade in progress.
    double v = (l3 * 3 * std::exp(-1.4 * t) + sw(lerp(55, 32, std::min(2 * t, 1.0)) * t) * std::exp(-4 * t) * 0.45) *
               ss(0, 0.04, t) * tail * 0.8;
    return std::clamp(v, -0.85, 0.85);
  });
}

SynthSfx::Stream SynthSfx::by_name(const std::string& name) {
  static const std::unordered_map<std::string, Maker> MAKERS = {
      {"bloop", &bloop},           {"bone_rattle", &bone_rattle}, {"splat", &splat},
      {"chime", &chime},           {"crunch", &crunch},           {"whip_crack", &whip_crack},
      {"clank", &clank},           {"rock_crunch", &rock_crunch}, {"clink", &clink},
      {"wood_chunk", &wood_chunk}, {"wood_thunk", &wood_thunk},   {"creak", &creak},
      {"thump", &thump},           {"rumble", &rumble},           {"plop", &plop},
      {"boing", &boing},           {"cork_pop", &cork_pop},       {"gulp", &gulp},
      {"hull_crack", &hull_crack}, {"splash", &splash},           {"fanfare", &fanfare},
      {"dragon_roar", &dragon_roar}, {"dragon_whoosh", &dragon_whoosh}, {"water_crash", &water_crash},
  };
  auto it = MAKERS.find(name);
  // Renders on the first request for a name, so that call costs more than later ones. An unknown
  // name gives null, and so do "wind" and the step taps, which have their own functions.
  return it == MAKERS.end() ? nullptr : it->second();
}

SynthSfx::Stream SynthSfx::wind() {
  auto it = cache().find("wind");
  return it == cache().end() ? nullptr : it->second;
}

bool SynthSfx::wind_step(int budget_usec) {
  // Call repeatedly until it returns true; after that it costs one lookup.
  if (wind()) return true;
  uint64_t start = Time::ticks_usec();
  auto over = [&] { return Time::ticks_usec() - start > uint64_t(std::max(budget_usec, 0)); };
  if (!g_bake) {
    g_bake = std::make_unique<WindBake>();
    g_bake->raw.assign(WIND_N + WIND_TAIL, 0.0f);
    g_bake->out.assign(WIND_N, 0);
  }
  WindBake& b = *g_bake;
  // Per-sample share of the way to the target, for a time constant of a quarter second: after 0.25
  // s about 63 percent is covered.
  const double glide = 1.0 - std::exp(-1.0 / (0.25 * RATE));
  if (b.phase == WindBake::Phase::RAW) {
    size_t total = b.raw.size();
    // A call always begins on a 64-sample boundary, where the coefficient is recomputed anyway.
    b.a = 1.0 - std::exp(-TWO_PI * b.cutoff / RATE);
    bool first = true;
    while (b.i < total) {
      if (b.i % 64 == 0) {
        // The first block of a call is exempt, so even a budget of zero moves the bake on.
        // Stopping before the block is touched means the result does not depend on how the calls
        // split the work.
        if (!first && over()) return false;
        b.a = 1.0 - std::exp(-TWO_PI * b.cutoff / RATE);
      }
      first = false;
      if (b.i >= b.next_change) {
        // The next change comes 0.3 to 1.1 s later. The cutoff follows the level, so stronger
        // gusts are also brighter: level 0.3 centres on 219 Hz, level 1 on 380 Hz, each varied by
        // up to 15 percent.
        b.next_change = b.i + size_t((0.3 + b.noise.R() * 0.8) * RATE);
        b.level_target = 0.3 + b.noise.R() * 0.7;
        b.cutoff_target = lerp(150, 380, b.level_target) * (0.85 + b.noise.R() * 0.3);
      }
      b.cutoff += (b.cutoff_target - b.cutoff) * glide;
      b.level += (b.level_target - b.level) * glide;
      double w = b.noise.N();
      b.f1 += b.a * (w - b.f1);
      b.f2 += b.a * (b.f1 - b.f2);
      b.f3 += b.a * (b.f2 - b.f3);
      // Mostly the deep, three times smoothed noise, plus a little of the band between the first
      // and last filter for hiss.
      double s = (1.4 * b.f3 + 0.12 * (b.f1 - b.f3)) * b.level;
      b.raw[b.i] = float(s);
      b.peak = std::max(b.peak, std::fabs(s));
      ++b.i;
    }
    b.phase = WindBake::Phase::OUTPUT;
    b.j = 0;
    return false;
  }
  if (b.phase == WindBake::Phase::OUTPUT) {
    // Brings the raw peak to 0.45 of 32000, or 14400. The lower bound avoids dividing by zero on
    // silence.
    double scale = 0.9 / std::max(b.peak, 0.0001) * 0.5 * 32000.0;
    bool first = true;
    while (b.j < WIND_N) {
      if (b.j % 256 == 0 && !first && over()) return false;
      first = false;
      double v = b.raw[b.j];
      if (b.j < WIND_TAIL) {
        double x = double(b.j) / double(WIND_TAIL);
        // At j = 0 this is wholly raw[WIND_N], the sample that follows the loop's last one, so the
        // end runs on into the start. Square roots keep the loudness even across the blend; at its
        // middle both weights are about 0.71.
        v = b.raw[b.j] * std::sqrt(x) + b.raw[WIND_N + b.j] * std::sqrt(1.0 - x);
      }
      b.out[b.j] = int16_t(std::trunc(std::clamp(v * scale, -32000.0, 32000.0)));
      ++b.j;
    }
    // Set before the possible return, so the next call skips both loops and goes straight to
    // packing.
    b.phase = WindBake::Phase::FINISH;
    // Packing the samples into the stream is a step of its own unless this one has used under
    // half its time.
    if (Time::ticks_usec() - start > uint64_t(std::max(budget_usec, 0)) / 2) return false;
  }
  // Takes the buffer out of the bake, so from here the function must run through to the reset
  // below.
  Stream s = AudioSample::from_pcm16(std::move(b.out), RATE);
  s->set_loop(AudioSample::LoopMode::FORWARD, 0, int64_t(WIND_N));
  s->name = "wind";
  cache().emplace("wind", s);
  g_bake.reset();
  return true;
}

SynthSfx::Stream SynthSfx::step_tap(const std::string& kind) {
  // A thud (pitch sweep) plus filtered noise, shaped per surface.
  struct Tap {
    const char* kind;
    // The tone sweeps from hz_from to hz_to over the tap; tone and noise are layer strengths. A
    // smooth near 1 leaves the noise bright, and a larger decay makes the tap shorter.
    double secs, hz_from, hz_to, tone, noise, smooth, decay;
    uint64_t seed;
  };
  static const Tap TAPS[] = {
      {"grass", 0.16, 180, 90, 0.35, 0.55, 0.15, 30, 101},
      {"sand", 0.18, 140, 80, 0.25, 0.6, 0.3, 24, 103},
      {"wood", 0.14, 260, 150, 0.7, 0.3, 0.6, 36, 107},
      {"metal", 0.3, 900, 820, 0.5, 0.25, 0.9, 14, 109},
      {"cobble", 0.15, 320, 160, 0.45, 0.5, 0.7, 40, 113},
  };
  for (const Tap& tp : TAPS) {
    if (kind != tp.kind) continue;
    auto rnd = std::make_shared<Noise>(tp.seed);
    double l = 0;
    Tap c = tp;
    Stream s = synth(c.secs, [rnd, l, c](double t, double u) mutable {
      l = lerp(l, rnd->N(), c.smooth);
      double tone = sw(lerp(c.hz_from, c.hz_to, u) * t) * c.tone;
      // Adds a partial at 2.76 times the starting pitch, about 2484 Hz, for a metallic ring.
      if (std::string(c.kind) == "metal") tone += 0.5 * sw(2.76 * c.hz_from * t) * c.tone;
      // The 10 ms ramp starts the tap from silence, so it does not open with a click.
      return (tone + l * c.noise * 2.0) * std::exp(-c.decay * t) * ss(0, 0.01, t);
    });
    s->name = std::string(tp.kind) + "_step";
    return s;
  }
  return nullptr;
}

namespace {
bool write_wav(const SynthSfx::Stream& s, const std::string& path) {
  std::vector<int16_t> pcm(s->frame_count());
  // Joins two bytes into a sample, low byte first: 0x34 then 0x12 give 0x1234. The stream must not
  // be null.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(uint16_t(s->data[i * 2]) | uint16_t(s->data[i * 2 + 1] << 8));
  return WavWriter::write_16(path, pcm, 1, SynthSfx::RATE);
}
}  // namespace

bool SynthSfx::write_step_files(const std::string& dir) {
  bool ok = true;
  for (const char* kind : {"grass", "sand", "wood", "metal", "cobble"})
    ok = write_wav(step_tap(kind), Paths::join(dir, std::string(kind) + "_step.wav")) && ok;
  // The player's hit sound, a sample file the health rules load.
  return write_wav(wood_thunk(), Paths::join(dir, "wood_hit.wav")) && ok;
}

void SynthSfx::reset() {
  // Also abandons a half-finished wind; the next wind_step starts over from the same seed and ends
  // with the same sound.
  cache().clear();
  g_bake.reset();
  g_gain = GAIN;
}

}  // namespace vt
