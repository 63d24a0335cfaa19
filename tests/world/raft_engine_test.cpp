// The outboard's synthesised sound and the raft's engine voice: the start's rev and the glide to the
// lever's speed, misfires and knocks under strain, the cord's rattle on a stopped engine and the
// silence after it, the output's range, and the voice's level with the turn's load on the real raft.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "world/raft/engine_synth.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"
#include "tests/world/raft_world.h"

namespace vt {
namespace {

int frames_for(double seconds, const EngineSynth& e) { return int(seconds * e.mix_rate); }

TEST(EngineSynth, StartRevsThenGlidesToTheTarget) {
  struct Case {
    const char* what;
    float throttle;
    float want;
  };
  const Case cases[] = {{"idle", 0.0f, EngineSynth::IDLE_RPM}, {"full throttle", 1.0f, EngineSynth::GO_RPM},
                        {"half reverse", -0.5f, 0.5f * (EngineSynth::IDLE_RPM + EngineSynth::GO_RPM)}};
  for (const Case& c : cases) {
    EngineSynth e;
    e.start();
    EXPECT_FLOAT_EQ(e.rpm, 1.6f * EngineSynth::IDLE_RPM) << c.what << ": the engine catches with a rev";
    e.target_rpm = EngineSynth::rpm_for(c.throttle, 0.0f);
    EXPECT_FLOAT_EQ(e.target_rpm, c.want) << c.what;
    e.render(frames_for(3.0, e));  // more than eight time constants
    EXPECT_NEAR(e.rpm, c.want, 2.0f) << c.what;
    e.stop();
    e.render(frames_for(4.0, e));
    EXPECT_LT(e.rpm, EngineSynth::SILENT_RPM) << c.what << ": stopped, it glides to silence";
    e.render(256);
    EXPECT_TRUE(e.silent()) << c.what << ": a settled engine takes the shortcut";
  }
  // A running engine's start does not drop its speed.
  EngineSynth e;
  e.rpm = 2500.0f;
  e.start();
  EXPECT_FLOAT_EQ(e.rpm, 2500.0f);
  // Strain lowers the speed the raft asks for.
  EXPECT_FLOAT_EQ(EngineSynth::rpm_for(1.0f, 1.0f), EngineSynth::IDLE_RPM + 0.7f * (EngineSynth::GO_RPM - EngineSynth::IDLE_RPM));
}

TEST(EngineSynth, StrainMisfiresAndKnocks) {
  struct Case {
    float strain;
    double lo, hi;  // the share of misfires
  };
  for (const Case& c : {Case{0.0f, 0.0, 0.0}, Case{0.5f, 0.06, 0.12}, Case{1.0f, 0.15, 0.21}}) {
    EngineSynth e;
    e.start();
    e.strain = c.strain;
    e.target_rpm = EngineSynth::GO_RPM;
    e.render(frames_for(60.0, e));  // about 2,500 firings
    ASSERT_GT(e.firings(), 2000);
    const double share = double(e.misfires()) / double(e.firings());
    EXPECT_GE(share, c.lo) << "strain " << c.strain;
    EXPECT_LE(share, c.hi) << "strain " << c.strain;
    EXPECT_EQ(e.knocks(), c.strain > 0.0f ? e.firings() : 0) << "every firing knocks under strain";
  }
}

TEST(EngineSynth, CordRattleAloneThenSilence) {
  EngineSynth e;
  e.render(64);
  ASSERT_TRUE(e.silent());
  e.pull();
  std::vector<Vec2> out = e.render(frames_for(EngineSynth::ZIP_TIME * 0.5, e));
  EXPECT_FALSE(e.silent()) << "the rattle runs the sample loop";
  EXPECT_FALSE(e.running) << "a pull alone starts nothing";
  float peak = 0.0f;
  for (const Vec2& f : out) peak = std::max(peak, std::fabs(f.x));
  EXPECT_GT(peak, 0.01f) << "the rattle is heard";
  // Past its end the filter settles within a few blocks, then silence takes the shortcut again.
  e.render(frames_for(EngineSynth::ZIP_TIME, e));
  EXPECT_LE(e.zip_left(), 0.0f);
  int blocks = 0;
  while (!e.silent() && blocks < 20) {
    e.render(256);
    ++blocks;
  }
  EXPECT_TRUE(e.silent());
  EXPECT_FLOAT_EQ(e.low(), 0.0f);
}

TEST(EngineSynth, OutputNeverLeavesTheRange) {
  for (float volume : {0.6f, 4.0f, 50.0f}) {
    EngineSynth e;
    e.volume = volume;
    e.strain = 1.0f;
    e.start();
    e.target_rpm = EngineSynth::GO_RPM;
    e.pull();
    for (const Vec2& f : e.render(frames_for(5.0, e))) {
      ASSERT_GE(f.x, -1.0f);
      ASSERT_LE(f.x, 1.0f);
      ASSERT_EQ(f.x, f.y) << "left and right are equal";
    }
  }
}

class RaftVoice : public test::RaftWorld {};

TEST_F(RaftVoice, FollowsTheMotorAndTheTurn) {
  EXPECT_NEAR(Raft::engine_db(0.0f), -20.5f, 1e-3f);
  EXPECT_NEAR(Raft::engine_db(1.0f), -14.5f, 1e-3f);
  EXPECT_NEAR(Raft::engine_db(7.0f), -14.5f, 1e-3f) << "the load is clamped";

  auto* r = tree->root()->add_child(std::make_unique<Raft>());
  r->setup(Vec3(-400, 0, -380), 0.0f);
  ASSERT_TRUE(r->voice());
  EXPECT_TRUE(r->voice()->playing()) << "the local raft's voice plays from setup on";
  auto gen = std::dynamic_pointer_cast<AudioGenerator>(r->voice()->stream());
  ASSERT_TRUE(gen);
  EXPECT_EQ(gen->mix_rate(), r->engine.mix_rate);
  EXPECT_DOUBLE_EQ(gen->buffer_length(), 0.1);
  EXPECT_FLOAT_EQ(r->voice()->unit_size(), 3.0f);
  EXPECT_EQ(r->voice()->parent()->name(), "Body") << "fixed to the motor";
  EXPECT_NEAR(r->voice()->volume_db(), -20.5f, 1e-3f);

  // Off: the engine is silent. The cord's pull sound rattles it.
  tree->step(1.0 / 60.0);
  EXPECT_FALSE(r->engine.running);
  r->starter_pulled.emit();
  EXPECT_GT(r->engine.zip_left(), 0.0f);

  // Started with the lever hard over at full tilt: the synth runs, and the level climbs to the
  // turn's within a few time constants.
  r->running = true;
  r->tilt = Raft::TILT_MAX;
  r->steer = Raft::STEER_MAX;
  for (int i = 0; i < 120; ++i) tree->step(1.0 / 60.0);
  EXPECT_TRUE(r->engine.running);
  EXPECT_GT(r->engine.rpm, EngineSynth::IDLE_RPM);
  EXPECT_NEAR(r->turn_load(), 1.0f, 1e-4f);
  EXPECT_NEAR(r->voice()->volume_db(), -14.5f, 0.1f);
  // Straight again, it quietens.
  r->steer = 0.0f;
  for (int i = 0; i < 120; ++i) tree->step(1.0 / 60.0);
  EXPECT_NEAR(r->voice()->volume_db(), -20.5f, 0.1f);
  // Hidden, the motor stops and the synth follows.
  r->_show(false);
  tree->step(1.0 / 60.0);
  EXPECT_FALSE(r->engine.running);
}

}  // namespace
}  // namespace vt
