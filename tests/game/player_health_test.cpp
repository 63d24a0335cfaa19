/*
 * Drives PlayerHealth through hits, death, ghost time, respawn, regeneration and level-ups, with
 * time moving only when a test calls tick. A Rig plays the player's part and records the pushes
 * and teleports it receives, while the signals are written as text to a log, so the tests can
 * check effects and their order. Some of the settings are static and outlive a test, so the
 * fixture sets them up and clears them around each one.
 */
#include "game/rules/player_health.h"

#include <limits>

#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "game/avatar/synth_sfx.h"
#include "game/rules/gear_stats.h"
#include "game/rules/ghost_zone.h"
#include "game/rules/health_player.h"
#include "game/rules/kingdom_specs.h"
#include "progress_fixture.h"

using namespace vt;
using vt::testing::ProgressTest;

namespace {

class Rig : public Node3D, public HealthPlayer {
 public:
  std::vector<Vec3> knocks, teleports;
  Vec3 respawn{0, 0, 0};
  void knock(const Vec3& v) override { knocks.push_back(v); }
  void teleport_safe(const Vec3& at) override {
    teleports.push_back(at);
    set_position(at);
  }
  Vec3 respawn_at() const override { return respawn; }
  bool in_vr() const override { return false; }
  void haptic_pulse(double, double) override {}
};

// Answers from a switch; the test also puts it in the ghost_zone group before the fatal hit.
class Crew : public Node, public GhostZone {
 public:
  bool on = false;
  bool ghost_here() const override { return on; }
};

class PlayerHealthTest : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    GearStats::reset();
    PlayerHealth::ghosted = false;
    PlayerHealth::home_spawn = Vec3(0, 0, 0);
    PlayerHealth::stand_in_hit = [] { return SynthSfx::wood_thunk(); };  // as the main scene installs it
    rig = tree.root()->create_child<Rig>();
    health = tree.root()->create_child<PlayerHealth>();
    health->player.reset(rig);
    health->changed.connect([this](int v) { log.push_back("changed " + std::to_string(v)); });
    health->hurt.connect([this](int v) { log.push_back("hurt " + std::to_string(v)); });
    health->died.connect([this] { log.push_back("died"); });
    health->respawned.connect([this] { log.push_back("respawned"); });
    health->ghost_started.connect([this] { log.push_back("ghost_started"); });
    health->ghost_ended.connect([this] { log.push_back("ghost_ended"); });
  }
  void TearDown() override {
    PlayerHealth::home_spawn.reset();
    PlayerHealth::stand_in_hit = nullptr;
    KingdomSpecs::source = nullptr;
    GearStats::reset();
    ProgressTest::TearDown();
  }
  // The small margin stops rounding in the summed t from adding a tick: 0.35 s at 0.05 is 7 ticks,
  // not 8.
  void run(double seconds, double dt = 0.05) {
    for (double t = 0; t < seconds - 1e-9; t += dt) health->tick(dt);
  }
  SceneTree tree;
  Rig* rig = nullptr;
  PlayerHealth* health = nullptr;
  std::vector<std::string> log;
};

}  // namespace

TEST_F(PlayerHealthTest, DeathAndRespawn) {
  EXPECT_EQ(health->hp, 10);
  health->hp = 2;
  rig->set_position(Vec3(5, 0, 0));
  EXPECT_TRUE(health->damage(3, Vec3(5, 4, 0)));  // from straight above
  // The hurt signal carries the full hit of 3 although only 2 points were left, and the health
  // stops at 0 instead of -1.
  EXPECT_EQ(log, (std::vector<std::string>{"hurt 3", "changed 0", "died"}));
  ASSERT_EQ(rig->knocks.size(), 1u);
  // A hit from straight above has no sideways direction to push along, so the push is expected
  // along +z.
  EXPECT_NEAR(rig->knocks[0].z, 2.2f, 1e-5);
  EXPECT_NEAR(rig->knocks[0].y, 1.6f, 1e-5);
  EXPECT_FALSE(health->damage(1));
  health->heal(5);
  EXPECT_EQ(health->hp, 0);
  EXPECT_NEAR(health->fade(), 0.0, 1e-9);
  // Half dark after 0.35 s means the fade takes 0.7 s in full.
  run(0.35);
  EXPECT_NEAR(health->fade(), 0.5, 1e-6);
  // At 1.05 s the health is back and the respawn is announced, but dead holds until the 0.8 s run
  // below brings the total to 1.85 s.
  run(0.7);
  EXPECT_EQ(health->hp, 10);
  EXPECT_EQ(log.back(), "respawned");
  EXPECT_TRUE(health->dead);
  run(0.8);
  EXPECT_FALSE(health->dead);
  PlayerHealth::god = true;
  EXPECT_FALSE(health->damage(4));
  PlayerHealth::god = false;
  EXPECT_FALSE(health->damage(0));
  // Hits and heals of any size stay within 0 and the maximum.
  EXPECT_TRUE(health->damage(std::numeric_limits<int>::max() / 2));
  EXPECT_EQ(health->hp, 0);
  run(1.9);
  health->hp = 3;
  // A plain int sum of 3 and this amount would overflow, yet the result must be the maximum of 10.
  health->heal(std::numeric_limits<int>::max());
  EXPECT_EQ(health->hp, 10);
}

TEST_F(PlayerHealthTest, GhostDeathWithCues) {
  auto* crew = tree.root()->create_child<Crew>();
  crew->add_to_group("ghost_zone");
  crew->on = true;
  health->damage(50);
  // The hit sounds on the real audio server with the wood-hit sample, at a low random pitch.
  ASSERT_NE(health->hit_sound()->stream(), nullptr);
  EXPECT_TRUE(health->hit_sound()->playing());
  EXPECT_GE(health->hit_sound()->pitch_scale(), 0.55f);
  EXPECT_LE(health->hit_sound()->pitch_scale(), 0.65f);
  EXPECT_FLOAT_EQ(health->beat_sound()->volume_db(), PlayerHealth::BEAT_DB);
  EXPECT_EQ(log, (std::vector<std::string>{"hurt 50", "changed 0", "ghost_started", "died"}));
  EXPECT_TRUE(PlayerHealth::ghosted);
  // Replaces the usual waking place for one respawn only; it is empty again afterwards.
  health->respawn_override = Vec3(7, 0, 7);
  // One beat when 10, 3, 2 and 1 s remain: each frame, a beat that started is counted and stopped.
  int beats = 0;
  // 600 ticks of 0.05 s make 30 s: long enough for the ghost time to end, too short for the
  // respawn that follows it.
  for (int i = 0; i < 600; ++i) {
    health->tick(0.05);
    if (health->beat_sound()->playing()) {
      ++beats;
      // Without the stop, a beat that sounds for several frames would be counted in each of them.
      health->beat_sound()->stop();
    }
  }
  EXPECT_EQ(beats, 4);
  EXPECT_FALSE(PlayerHealth::ghosted);
  EXPECT_EQ(log.back(), "ghost_ended");
  run(1.05);
  EXPECT_EQ(log.back(), "respawned");
  ASSERT_EQ(rig->teleports.size(), 1u);
  EXPECT_EQ(rig->teleports[0], Vec3(7, 0, 7));
  EXPECT_FALSE(health->respawn_override.has_value());
  run(0.8);
  EXPECT_FALSE(health->dead);
  health->revive_now();  // outside a ghost: nothing
  EXPECT_FALSE(health->dead);
}

TEST_F(PlayerHealthTest, WakesAtTheNearestDockAndRegenerates) {
  KingdomSpecs::source = [] { return json_parse(R"([{"id": "a", "pos": [1000, 0, 0], "docks": [[0, 50, 0, 10]]}])"); };
  rig->set_position(Vec3(900, 0, 0));
  health->damage(100);
  run(1.1);
  ASSERT_EQ(rig->teleports.size(), 1u);
  // The dock near the place of death wins over the home spawn at the origin; 950 is the kingdom's
  // 1000 less the dock's 50.
  EXPECT_NEAR(rig->teleports[0].x, 950.0f, 1e-2);
  run(1.0);  // alive again at 1.85 s; the regeneration clock has run 0.25 s
  health->damage(3);
  // The hit does not restart the clock: 0.25 + 14.5 = 14.75 s is just short of the 15 s step, and
  // the next 0.5 s passes it.
  run(14.5, 0.1);
  EXPECT_EQ(health->hp, 7);
  run(0.5, 0.1);
  EXPECT_EQ(health->hp, 8);
  run(15.0, 0.1);
  EXPECT_EQ(health->hp, 9);
}

TEST_F(PlayerHealthTest, LevelUpRefillsOnlyWhileAlive) {
  health->damage(4);
  PlayerXp::add(40);  // level 2: +1 hit point
  EXPECT_EQ(PlayerHealth::max_hp(), 11);
  EXPECT_EQ(health->hp, 11);
  health->damage(100);
  // Enough for level 3, but the refill must not bring a dead player back.
  PlayerXp::add(113);
  EXPECT_EQ(health->hp, 0);
}
