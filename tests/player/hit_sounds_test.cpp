#include "player/hit_sounds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "game/avatar/synth_sfx.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Surfaces laid out along x: the kind at x = i is KINDS[i]; nothing is within reach at x < 0.
const std::vector<std::string> KINDS = {"grass", "dirt",  "leaves", "sand", "snow", "rock", "wood",  "plastic",
                                        "metal", "cobble", "path",  "stone", "roof", "bone", "ice",  "lava"};
std::string surface_at(const Vec3& p) {
  if (p.x < 0) return "";
  size_t i = size_t(p.x);
  return i < KINDS.size() ? KINDS[i] : "";
}
Vec3 on(const std::string& kind, float z = 0) {
  for (size_t i = 0; i < KINDS.size(); ++i)
    if (KINDS[i] == kind) return Vec3(float(i) + 0.5f, 0, z);
  return Vec3(-1, 0, z);
}

class HitSoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = fs::temp_directory_path() / ("vt_taps_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data);
    // The real generator's files, where the game looks for them.
    ASSERT_TRUE(SynthSfx::write_step_files((data / "assets" / "sfx").string()));
    ::setenv("VANTORRA_RES_DIR", data.c_str(), 1);
    Paths::reset();
    Time::set_fake_usec(10'000'000);
    set_log_sink([this](LogLevel, const std::string& m) { logs.push_back(m); });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
    Time::set_fake_usec(std::nullopt);
    ::unsetenv("VANTORRA_RES_DIR");
    Paths::reset();
    fs::remove_all(data);
  }
  HitSounds* make(int count, std::string root = "res://") {
    auto* h = tree.root()->create_child<HitSounds>(count, std::move(root));
    h->map = surface_at;
    return h;
  }
  static std::vector<uint8_t> file_of(const std::string& kind) { return SynthSfx::step_tap(kind)->data; }

  AudioServer server{AudioServer::Output::NONE};
  SceneTree tree;
  fs::path data;
  std::vector<std::string> logs;
};

TEST_F(HitSoundsTest, EachSurfacePlaysItsSampleAtItsPitchAndVolume) {
  struct Case {
    const char* surface;
    const char* file;  // the step file whose samples play
    float pitch;
  };
  const Case cases[] = {
      {"grass", "grass", 1}, {"dirt", "grass", 1},    {"leaves", "grass", 1}, {"lava", "grass", 1},
      {"sand", "sand", 1},   {"snow", "sand", 1},     {"wood", "wood", 1},    {"plastic", "wood", 1},
      {"metal", "metal", 1}, {"rock", "cobble", 0.78f}, {"cobble", "cobble", 1}, {"path", "cobble", 1},
      {"stone", "cobble", 1}, {"roof", "cobble", 1},  {"bone", "cobble", 1},  {"ice", "cobble", 1},
  };
  HitSounds* h = make(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surface);
    Time::advance_fake_usec(100'000);
    h->on_hit(1, on(c.surface), 10.0f);
    AudioPlayer3D* p = h->player(1);
    ASSERT_NE(p->stream(), nullptr);
    EXPECT_TRUE(p->playing());
    EXPECT_EQ(std::static_pointer_cast<AudioSample>(p->stream())->data, file_of(c.file));
    EXPECT_EQ(p->global_position(), on(c.surface));
    EXPECT_GE(p->pitch_scale(), c.pitch * 0.95f - 1e-5f);
    EXPECT_LE(p->pitch_scale(), c.pitch * 1.05f + 1e-5f);
    EXPECT_FLOAT_EQ(p->volume_db(), 6.0f);  // fast taps reach the cap
  }
  EXPECT_EQ(h->player(0)->stream(), nullptr);  // the other hand's player stayed unused
  // Heard within its range only, full volume within a unit.
  EXPECT_FLOAT_EQ(h->player(0)->unit_size(), 8.0f);
  EXPECT_FLOAT_EQ(h->player(0)->max_distance(), 45.0f);
  EXPECT_FLOAT_EQ(h->player(0)->max_db(), 6.0f);
}

TEST(HitSoundsVolume, FollowsSpeedWithTheWoodBonusAndTheCap) {
  struct Case {
    const char* surface;
    float speed, db;
  };
  const Case cases[] = {
      {"grass", 0.3f, 20 * std::log10(0.2f) + 6},  // about -8 dB, the floor
      {"grass", 0.0f, 20 * std::log10(0.2f) + 6},
      {"grass", 1.5f, 20 * std::log10(0.5f) + 6},
      {"grass", 3.0f, 6},
      {"wood", 1.5f, 20 * std::log10(0.5f) + 9},
      {"wood", 10.0f, 6},  // the cap
      {"plastic", 1.5f, 20 * std::log10(0.5f) + 6},  // shares the wood sample, not its bonus
      {"rock", NAN, 20 * std::log10(0.2f) + 6},
  };
  for (const Case& c : cases) EXPECT_NEAR(HitSounds::volume_for(c.surface, c.speed), c.db, 1e-4f) << c.surface << " " << c.speed;
}

TEST_F(HitSoundsTest, EachHandWaitsOutItsCooldown) {
  HitSounds* h = make(2);
  h->on_hit(0, on("grass", 1), 5);
  h->on_hit(1, on("sand", 2), 5);  // the other hand at the same moment
  Time::advance_fake_usec(50'000);
  h->on_hit(0, on("wood", 3), 5);  // 0.05 s later: ignored
  EXPECT_EQ(h->player(0)->global_position(), on("grass", 1));
  EXPECT_EQ(h->player(1)->global_position(), on("sand", 2));
  Time::advance_fake_usec(30'000);
  h->on_hit(0, on("wood", 4), 5);  // 0.08 s after the first: heard
  EXPECT_EQ(h->player(0)->global_position(), on("wood", 4));

  // A tap that finds no surface makes no sound but still starts the cooldown.
  Time::advance_fake_usec(100'000);
  h->on_hit(1, Vec3(-5, 0, 0), 5);
  Time::advance_fake_usec(50'000);
  h->on_hit(1, on("grass", 5), 5);
  EXPECT_EQ(h->player(1)->global_position(), on("sand", 2));
  h->on_hit(2, on("grass", 6), 5);  // not a hand
  h->on_hit(-1, on("grass", 6), 5);
  EXPECT_EQ(h->player(0)->global_position(), on("wood", 4));
}

TEST_F(HitSoundsTest, RemoteTapsTakeThePlayersInTurn) {
  HitSounds* h = make(6);
  std::vector<int> used;
  for (int tap = 0; tap < 7; ++tap) {
    Vec3 at = on("stone", float(tap + 1));
    h->remote_hit(at, 4.0f);  // no cooldown between remote taps
    if (tap == 2) h->remote_hit(Vec3(-3, 0, 0), 4.0f);  // nothing there: silent, the turn does not move
    for (int i = 0; i < h->count(); ++i)
      if (h->player(i)->global_position() == at) used.push_back(i);
  }
  EXPECT_EQ(used, (std::vector<int>{1, 2, 3, 4, 5, 0, 1}));

  HitSounds* blind = make(6);
  blind->map = nullptr;
  blind->remote_hit(on("grass"), 4.0f);  // without a map: ignored
  blind->map = surface_at;
  blind->remote_hit(Vec3(NAN, 0, 0), 4.0f);
  for (int i = 0; i < blind->count(); ++i) EXPECT_EQ(blind->player(i)->stream(), nullptr);
}

TEST_F(HitSoundsTest, LaterSamplesLoadOnFirstUseWithSandStandingIn) {
  fs::path own = data / "own";
  ASSERT_TRUE(SynthSfx::write_step_files((own / "assets" / "sfx").string()));
  fs::remove(own / "assets" / "sfx" / "metal_step.wav");
  fs::remove(own / "assets" / "sfx" / "cobble_step.wav");
  HitSounds* h = make(2, own.string());
  // Missing when asked for: the sand sample stands in, once per key.
  auto metal = h->stream_for("metal");
  ASSERT_NE(metal, nullptr);
  EXPECT_EQ(metal, h->stream_for("sand"));
  EXPECT_EQ(h->stream_for("metal"), metal);
  // Written after the node was made, but before the first cobble tap: it is used.
  ASSERT_TRUE(SynthSfx::write_step_files((own / "assets" / "sfx").string()));
  auto cobble = h->stream_for("path");
  ASSERT_NE(cobble, nullptr);
  EXPECT_EQ(cobble->data, file_of("cobble"));
  EXPECT_EQ(h->stream_for("stone"), cobble);
  EXPECT_EQ(h->stream_for("metal"), metal);  // remembered, not looked up again

  // A damaged file is logged and the stand-in serves; a missing first-hand file leaves taps silent.
  fs::path bad = data / "bad";
  fs::create_directories(bad / "assets" / "sfx");
  for (const char* f : {"sand_step.wav", "metal_step.wav"}) std::ofstream(bad / "assets" / "sfx" / f) << "RIFF....garbage";
  ASSERT_TRUE(fs::copy_file(own / "assets" / "sfx" / "wood_step.wav", bad / "assets" / "sfx" / "wood_step.wav"));
  logs.clear();
  HitSounds* broken = make(2, bad.string());
  EXPECT_EQ(broken->stream_for("grass"), nullptr);
  EXPECT_EQ(broken->stream_for("sand"), nullptr);
  EXPECT_EQ(broken->stream_for("metal"), nullptr);
  EXPECT_NE(broken->stream_for("wood"), nullptr);
  broken->on_hit(0, on("grass"), 5);
  EXPECT_FALSE(broken->player(0)->playing());
  int about_files = 0;
  for (const std::string& l : logs) about_files += l.find("grass_step.wav") != std::string::npos || l.find("sand_step.wav") != std::string::npos || l.find("metal_step.wav") != std::string::npos;
  EXPECT_GE(about_files, 3);
}

}  // namespace
}  // namespace vt
