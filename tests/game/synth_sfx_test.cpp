/*
 * Checks sounds that are computed from formulas instead of loaded from recordings. One-shots are
 * rendered on first request and then kept in a shared bank, which reset() empties. The tests read
 * the 16-bit samples back and compare them with the same formulas evaluated here, including the
 * seeded noise. The wind loop is built over repeated wind_step() calls and is available from
 * wind() only after the last of them. Footstep taps are also written out as files and loaded
 * again.
 */
#include "game/avatar/synth_sfx.h"

#include "engine/math/rng.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>

namespace vt {
namespace {

// Turns the float sample back into its stored 16-bit integer by undoing the division by 32768.
// Rounding removes any float error.
int16_t at(const SynthSfx::Stream& s, size_t i) { return int16_t(std::lround(s->sample_at(i) * 32768.0f)); }

// Largest absolute sample in the range from..to. The upper bound is cut to the length of the
// sound, so the default reads to the end, and an empty range gives 0.
int peak(const SynthSfx::Stream& s, size_t from = 0, size_t to = SIZE_MAX) {
  int p = 0;
  for (size_t i = from; i < std::min(to, s->frame_count()); ++i) p = std::max(p, std::abs(int(at(s, i))));
  return p;
}

// The bank is shared by the whole process, so it is emptied before and after each test. Otherwise
// a sound or half-built wind loop could carry over into the next one.
class SynthSfxTest : public ::testing::Test {
 protected:
  void SetUp() override { SynthSfx::reset(); }
  void TearDown() override { SynthSfx::reset(); }
};

TEST_F(SynthSfxTest, EveryOneShotHasItsLengthFormatAndLevel) {
  struct Case {
    const char* name;
    double secs;
    bool impact;
  };
  const Case cases[] = {
      {"bloop", 0.13, false},       {"bone_rattle", 0.62, false}, {"splat", 0.28, false},     {"chime", 0.75, false},
      {"crunch", 0.45, true},       {"whip_crack", 0.24, false},  {"clank", 0.6, true},       {"rock_crunch", 0.32, true},
      {"clink", 0.22, true},        {"wood_chunk", 0.3, true},    {"wood_thunk", 0.18, true}, {"creak", 1.1, false},
      {"thump", 0.6, true},         {"rumble", 1.8, false},       {"plop", 0.7, false},       {"boing", 0.75, false},
      {"cork_pop", 0.14, false},    {"gulp", 0.4, false},         {"hull_crack", 0.9, false}, {"splash", 1.0, false},
      {"fanfare", 1.3, false},      {"dragon_roar", 0.9, false},  {"dragon_whoosh", 0.7, false},
      {"water_crash", 2.4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthSfx::Stream s = SynthSfx::by_name(c.name);
    ASSERT_NE(s, nullptr);
    // A length that is not a whole number of samples is rounded down: 0.13 s x 22050 = 2866.5
    // gives 2866.
    EXPECT_EQ(s->frame_count(), size_t(std::floor(c.secs * 22050.0)));
    EXPECT_EQ(s->mix_rate, 22050);
    EXPECT_EQ(s->format, AudioSample::Format::PCM16);
    EXPECT_FALSE(s->stereo);
    EXPECT_EQ(s->loop_mode, AudioSample::LoopMode::NONE);
    int ceiling = c.impact ? 11200 : 16000;  // 32000 x 0.35 or x 0.5
    EXPECT_LE(peak(s), ceiling);
    EXPECT_GT(peak(s), ceiling / 8);  // audible, not a silent buffer
    // Rendered once: the second request hands out the same object.
    EXPECT_EQ(SynthSfx::by_name(c.name).get(), s.get());
  }
  EXPECT_EQ(SynthSfx::by_name("kazoo"), nullptr);
  EXPECT_EQ(SynthSfx::water_crash()->frame_count(), 52920u);
}

// The formulas without noise, evaluated here on their own at a few samples.
TEST_F(SynthSfxTest, NoiselessRecipesMatchTheirFormulas) {
  const double P = 3.141592653589793;
  // Takes its argument in whole cycles and not radians, so frequency times seconds can be passed
  // in directly.
  auto s2 = [P](double x) { return std::sin(2 * P * x); };
  // Repeats the conversion to integers: clamp to -1..1, scale by 32000 and the gain, then cut
  // toward zero. A full-scale value at gain 0.5 becomes 16000.
  auto expect = [](double v, double gain) { return int(std::trunc(std::clamp(v, -1.0, 1.0) * 32000.0 * gain)); };
  struct Case {
    const char* name;
    std::function<double(double t, double u)> f;
  };
  const Case cases[] = {
      {"bloop", [&](double t, double u) { return s2((180 + 340 * u * u) * t) * std::sin(P * u) * 0.55; }},
      {"chime",
       [&](double t, double) {
         // Three notes that start 0.11 s apart and overlap as they fade. Inside this recipe "at"
         // is the list of start times and hides the helper function of that name.
         double v = 0, notes[3] = {523.25, 659.25, 783.99}, at[3] = {0, 0.11, 0.22};
         for (int k = 0; k < 3; ++k)
           if (t >= at[k]) v += (s2(notes[k] * (t - at[k])) + 0.3 * s2(2 * notes[k] * (t - at[k]))) * std::exp(-5 * (t - at[k])) * 0.3;
         return v;
       }},
      {"gulp",
       [&](double t, double u) {
         // Runs from 0 to 1 twice over the sound, which makes two swallows: at u = 0.75 it is 1.5
         // - 1 = 0.5, the middle of the second. The pitch falls from 380 to 150 Hz in each.
         double k = 2 * u - std::floor(2 * u);
         return s2((380 - 230 * k) * t) * std::sin(P * k) * 0.55;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthSfx::Stream s = SynthSfx::by_name(c.name);
    size_t n = s->frame_count();
    for (size_t i : {size_t(1), size_t(97), n / 3, n / 2 + 13, n - 1}) {
      double t = double(i) / 22050.0, u = double(i) / double(n);
      EXPECT_NEAR(at(s, i), expect(c.f(t, u), 0.5), 1) << i;
    }
  }
  // A phase-accumulated tone: boing's phase advances before each sample's value.
  SynthSfx::Stream b = SynthSfx::boing();
  double phi = 0;
  size_t n = b->frame_count();
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / 22050.0, u = double(i) / double(n);
    // The frequency changes constantly, so the phase is the sum of all the small steps up to this
    // sample. That is why the loop visits each sample although it compares just one in 2000.
    phi += (200 + 160 * s2(7 * t) * (1 - u) + 220 * (1 - u)) / 22050.0;
    if (i % 2000 == 1) {
      EXPECT_NEAR(at(b, i), expect(s2(phi) * std::pow(1 - u, 1.4) * 0.6, 0.5), 1) << i;
    }
  }
}

// Recipes with noise, recomputed here from their own seeds: each sound draws from a generator of its
// own, in the order its recipe names the draws (sounds that share a seed share the sequence).
TEST_F(SynthSfxTest, SeededRecipesMatchTheirFormulas) {
  const double P = 3.141592653589793;
  auto s2 = [P](double x) { return std::sin(2 * P * x); };
  auto lerp = [](double a, double b, double x) { return a + (b - a) * x; };
  struct Case {
    const char* name;
    uint64_t seed;
    double gain;
    std::function<double(Rng&, double t, double u)> f;
  };
  const Case cases[] = {
      {"splat", 7, 0.5,
       [&](Rng& r, double t, double u) {
         // Maps one draw from 0..1 to -1..1. Each of these recipes takes exactly one draw per
         // sample; an extra or missing one would shift the noise for the rest of the sound.
         double n = double(r.randf()) * 2 - 1;
         return (n * 0.45 + s2(lerp(300, 90, u) * t) * 0.6) * std::pow(1 - u, 3.0);
       }},
      {"clank", 7, 0.35,
       [&](Rng& r, double t, double) {
         double n = double(r.randf()) * 2 - 1;
         return n * std::exp(-60 * t) * 0.7 +
                (s2(820 * t) + 0.6 * s2(1373 * t) + 0.4 * s2(2210 * t)) * std::exp(-7 * t) * 0.28 +
                s2(140 * t) * std::exp(-18 * t) * 0.5;
       }},
      {"cork_pop", 11, 0.5,
       [&](Rng& r, double t, double u) {
         double n = double(r.randf()) * 2 - 1;
         return 0.8 * s2(lerp(520, 220, std::sqrt(u)) * t) * std::exp(-30 * t) + n * std::exp(-90 * t) * 0.25;
       }},
      {"wood_thunk", 59, 0.35,
       [&](Rng& r, double t, double) {
         double n = double(r.randf()) * 2 - 1;
         // The pitch slides from 170 to 110 Hz and gets there after 0.1 s, where 10 * t reaches 1.
         // The noise fades much faster than the tone, so it colours just the onset.
         return s2(lerp(170, 110, std::min(10 * t, 1.0)) * t) * std::exp(-34 * t) * 0.8 + n * std::exp(-120 * t) * 0.18;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthSfx::Stream s = SynthSfx::by_name(c.name);
    // A fresh generator per sound, so the result does not depend on which sounds were rendered
    // before it.
    Rng rng(c.seed);
    size_t n = s->frame_count(), off = 0;
    // Goes through all samples in order, because skipping one would put the generator out of step
    // with the rendered sound.
    for (size_t i = 0; i < n; ++i) {
      double t = double(i) / 22050.0, u = double(i) / double(n);
      int want = int(std::trunc(std::clamp(c.f(rng, t, u), -1.0, 1.0) * 32000.0 * c.gain));
      // A difference of 1 is tolerated for rounding. Misses are counted, so a wrong recipe reports
      // a single number instead of thousands of failures.
      if (std::abs(at(s, i) - want) > 1) ++off;
    }
    EXPECT_EQ(off, 0u);
  }
}

TEST_F(SynthSfxTest, SameSamplesEveryRun) {
  std::vector<uint8_t> first = SynthSfx::rock_crunch()->data, splat = SynthSfx::splat()->data;
  // Without this the bank would hand back the kept sounds, and they would be compared with
  // themselves. The sample bytes were copied beforehand, so they outlive the reset.
  SynthSfx::reset();
  EXPECT_EQ(SynthSfx::rock_crunch()->data, first);
  EXPECT_EQ(SynthSfx::splat()->data, splat);
}

TEST_F(SynthSfxTest, ImpactGainDoesNotLeakIntoLaterRenders) {
  // A constant full-scale signal makes the gain readable from a single sample: 32000 x 0.5 =
  // 16000. The impact gain of 0.35 would give 11200 instead.
  auto full = [](double, double) { return 1.0; };
  SynthSfx::Stream before = SynthSfx::synth(0.7, full);
  // One less than the 15435 of exact arithmetic: 0.7 is stored slightly too small, the product
  // falls just short of 15435, and rounding down gives 15434.
  EXPECT_EQ(before->frame_count(), 15434u);
  EXPECT_EQ(at(before, 100), 16000);
  SynthSfx::clank();  // an impact sound
  EXPECT_EQ(at(SynthSfx::synth(0.1, full), 0), 16000);
  SynthSfx::thump();
  // The next one-shot renders exactly as it does in a bank that never rendered an impact.
  std::vector<uint8_t> after_impact = SynthSfx::chime()->data;
  SynthSfx::reset();
  EXPECT_EQ(SynthSfx::chime()->data, after_impact);
  // Values beyond -1..1 are clamped, and truncated toward zero.
  SynthSfx::Stream clipped = SynthSfx::synth(0.01, [](double, double u) { return u < 0.5 ? -7.0 : 0.33333; });
  // The value -7 is clamped to -1 before scaling, which gives -16000. In the second half 0.33333 x
  // 16000 = 5333.28 is cut to 5333.
  EXPECT_EQ(at(clipped, 0), -16000);
  EXPECT_EQ(at(clipped, clipped->frame_count() - 1), 5333);
}

// Calls wind_step() until it reports that the loop is done and counts the calls, the finishing one
// included. If the limit is reached first, wind() still has nothing and the caller's null check
// fails.
SynthSfx::Stream bake(int budget, int* calls) {
  *calls = 0;
  // Bounded: even one sample per call would finish within this count.
  for (int i = 0; i < 400000; ++i) {
    ++*calls;
    if (SynthSfx::wind_step(budget)) break;
  }
  return SynthSfx::wind();
}

TEST_F(SynthSfxTest, WindBakesInStepsToTheSameSeamlessLoop) {
  EXPECT_EQ(SynthSfx::wind(), nullptr);
  int whole_calls = 0, split_calls = 0;
  SynthSfx::Stream whole = bake(INT_MAX, &whole_calls);
  ASSERT_NE(whole, nullptr);
  // Even an unlimited budget does not run across the border between the two phases, so two is the
  // fewest calls possible.
  EXPECT_EQ(whole_calls, 2);  // the raw phase, then the output phase
  // A further step after the end reports done and leaves the finished stream as it was, the same
  // object as before.
  EXPECT_TRUE(SynthSfx::wind_step());
  EXPECT_EQ(SynthSfx::wind().get(), whole.get());
  EXPECT_EQ(whole->frame_count(), 154350u);
  EXPECT_EQ(whole->loop_mode, AudioSample::LoopMode::FORWARD);
  EXPECT_EQ(whole->effective_loop_begin(), 0);
  EXPECT_EQ(whole->effective_loop_end(), 154350);
  // Normalised so that the loudest raw sample lands at 14,400: nothing past the crossfaded head is louder.
  EXPECT_LE(peak(whole, 15434), 14400);
  EXPECT_GT(peak(whole), 12000);
  std::vector<uint8_t> bytes = whole->data;

  SynthSfx::reset();
  // A budget of 0 must still make some progress on each call, or the bake would never end. The
  // equal bytes show that the state carried between calls does not depend on where the work was
  // cut.
  SynthSfx::Stream split = bake(0, &split_calls);
  ASSERT_NE(split, nullptr);
  EXPECT_GT(split_calls, whole_calls);
  EXPECT_EQ(split->data, bytes);

  // No click at the seam: the step from the last sample back to the first is no bigger than the
  // largest step inside the loop.
  int largest = 0;
  for (size_t i = 1; i < split->frame_count(); ++i) largest = std::max(largest, std::abs(at(split, i) - at(split, i - 1)));
  // Playback jumps from the last sample to the first, so these two count as neighbours, like any
  // pair inside the loop.
  EXPECT_LE(std::abs(at(split, 0) - at(split, split->frame_count() - 1)), largest);
}

TEST_F(SynthSfxTest, StepTapsAreWrittenAsShortFiles) {
  // The process id in the name keeps runs at the same time from sharing a folder. The folder is
  // not created here, so write_step_files() has to do it.
  auto dir = std::filesystem::temp_directory_path() / ("vt_steps_" + std::to_string(::getpid()));
  ASSERT_TRUE(SynthSfx::write_step_files(dir.string()));
  for (const char* kind : {"grass", "sand", "wood", "metal", "cobble"}) {
    SCOPED_TRACE(kind);
    auto s = AudioSample::load((dir / (std::string(kind) + "_step.wav")).string());
    ASSERT_NE(s, nullptr);
    EXPECT_LT(s->length_seconds(), 0.5);
    EXPECT_GT(peak(s), 2000);
    // The loaded file must match the tap rendered in memory byte for byte, so writing and reading
    // lose nothing.
    EXPECT_EQ(s->data, SynthSfx::step_tap(kind)->data);
  }
  EXPECT_EQ(SynthSfx::step_tap("lava"), nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vt
