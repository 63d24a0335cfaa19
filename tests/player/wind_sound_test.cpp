#include "player/wind_sound.h"

#include <gtest/gtest.h>

#include "engine/audio/audio_server.h"
#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "game/avatar/synth_sfx.h"
#include "game/core/train.h"

namespace vt {
namespace {

TEST(WindSoundCurves, LevelAndPitch) {
  struct Case {
    float speed, level;
  };
  for (Case c : {Case{0, 0}, Case{7, 0}, Case{14.5f, 0.3299f}, Case{22, 1}, Case{40, 1}})
    EXPECT_NEAR(WindSound::level_for(c.speed), c.level, 1e-3f) << c.speed;
  EXPECT_FLOAT_EQ(WindSound::pitch_for(0), 0.62f);
  EXPECT_FLOAT_EQ(WindSound::pitch_for(1), 1.35f);
  EXPECT_FLOAT_EQ(WindSound::pitch_for(2), 1.35f);
  EXPECT_NEAR(WindSound::pitch_for(0.25f), 0.985f, 1e-4f);
}

// The two members of the player rig the wind reads.
struct Rig : Node3D {
  using Node3D::Node3D;
  Vec3 velocity{0.0f};
  float body_scale = 1.0f;
};

class WindSoundNode : public ::testing::Test {
 protected:
  void SetUp() override { SynthSfx::reset(); }
  void TearDown() override { SynthSfx::reset(); }
  // Runs frames until the loop is baked (bounded).
  void run_until_baked(SceneTree& tree, WindSound* w) {
    for (int i = 0; i < 20000 && !w->baked(); ++i) tree.step(1.0 / 60);
    ASSERT_TRUE(w->baked());
    tree.step(1.0 / 60);
  }
  AudioServer server{AudioServer::Output::NONE};
};

TEST_F(WindSoundNode, BakesOnTheTrainThenFollowsSpeedAndScale) {
  SceneTree tree;
  server.attach(tree);
  Train::install(tree);
  auto* rig = tree.root()->create_child<Rig>("Rig");
  Vec3& vel = rig->velocity;
  float& scale = rig->body_scale;
  auto* w = tree.root()->create_child<WindSound>();
  w->follow(rig);
  run_until_baked(tree, w);
  EXPECT_EQ(w->sound()->stream(), SynthSfx::wind());
  EXPECT_FALSE(w->sound()->playing());  // standing still: silent
  vel = Vec3(7, 0, 0);  // the quiet limit itself
  for (int i = 0; i < 120; ++i) tree.step(1.0 / 60);
  EXPECT_FALSE(w->sound()->playing());
  EXPECT_EQ(w->level, 0.0f);

  vel = Vec3(0, -22, 0);
  for (int i = 0; i < 240; ++i) tree.step(1.0 / 60);
  EXPECT_GT(w->level, 0.98f);
  EXPECT_TRUE(w->sound()->playing());
  float db = w->sound()->volume_db();
  EXPECT_LE(db, -17.0f + 1e-3f);
  EXPECT_GE(db, -17.0f + 20.0f * std::log10(0.72f) - 1e-3f);
  EXPECT_GT(w->sound()->pitch_scale(), 1.35f * 0.96f - 1e-3f);
  EXPECT_LT(w->sound()->pitch_scale(), 1.35f * 1.04f + 1e-3f);

  // Body scale 2 at 30 m/s is the wind of 15 m/s.
  scale = 2.0f;
  vel = Vec3(30, 0, 0);
  for (int i = 0; i < 600; ++i) tree.step(1.0 / 60);
  EXPECT_NEAR(w->level, WindSound::level_for(15.0f), 0.01f);

  // Slowing down: the level falls and the sound stops below the threshold.
  vel = Vec3(0);
  for (int i = 0; i < 600 && w->sound()->playing(); ++i) tree.step(1.0 / 60);
  EXPECT_FALSE(w->sound()->playing());
  EXPECT_LT(w->level, WindSound::SILENT_LEVEL);

  // The rig leaves while the wind rushes: it fades out as if standing still.
  vel = Vec3(0, -30, 0);
  for (int i = 0; i < 60; ++i) tree.step(1.0 / 60);
  ASSERT_TRUE(w->sound()->playing());
  rig->queue_free();
  for (int i = 0; i < 600 && w->sound()->playing(); ++i) tree.step(1.0 / 60);
  EXPECT_FALSE(w->sound()->playing());
  server.detach();
}

TEST_F(WindSoundNode, WithoutATrainItBakesItselfAndWaitsForAPlayer) {
  SceneTree tree;
  server.attach(tree);
  auto* w = tree.root()->create_child<WindSound>();
  run_until_baked(tree, w);
  for (int i = 0; i < 30; ++i) tree.step(1.0 / 60);
  EXPECT_FALSE(w->sound()->playing());  // no velocity source yet
  EXPECT_EQ(w->level, 0.0f);
  server.detach();
}

}  // namespace
}  // namespace vt
