// The swing's sound and look and the whip's crack: the whoosh is silent at 3.5 m/s and full at
// 14, the axe family's throbs lower; rows without a switch never emit, a gem sword's flare fades
// at its own rate and its trail restarts after a jump; a whip cracks once a fast swing and on a
// touch from 1.5 m/s, a sword never, on the real physics.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "player/monke_player.h"
#include "sword/gear_install.h"
#include "sword/monke_sword.h"
#include "sword/swing_synth.h"
#include "sword/weapon_fx.h"
#include "sword/whip_crack.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

float loudest(SwingSynth& s, int frames) {
  float m = 0.0f;
  for (const Vec2& f : s.render(frames)) m = std::max(m, std::fabs(f.x));
  return m;
}

TEST(SwingSynth, SilentUpToTheQuietSpeedAndFullFromTheFullOne) {
  struct Case {
    float speed, edge;
    float amp;
  };
  for (const Case& c : {Case{0.0f, 0.0f, 0.0f}, Case{3.5f, 0.0f, 0.0f}, Case{8.75f, 0.0f, std::pow(0.5f, 1.5f)},
                        Case{14.0f, 0.0f, 1.0f}, Case{30.0f, 0.0f, 1.0f}, Case{14.0f, 1.0f, 0.6f}, Case{NAN, 0.5f, 0.0f}}) {
    SCOPED_TRACE(c.speed);
    SwingSynth s;
    s.set_target(c.speed, c.edge);
    EXPECT_NEAR(s.target_amplitude(), c.amp, 1e-4f);
    const float peak = loudest(s, SwingSynth::MIX_RATE / 5);
    if (c.amp == 0.0f) EXPECT_EQ(peak, 0.0f);
    else EXPECT_GT(peak, 0.01f);
    EXPECT_NEAR(s.amplitude(), c.amp, 0.01f);  // glided there within 0.2 s
  }
  SwingSynth plain, axe;
  axe.wobble = true;
  plain.set_target(10.0f, 0.4f);
  axe.set_target(10.0f, 0.4f);
  EXPECT_NEAR(axe.target_cutoff(), plain.target_cutoff() * 0.45f, 1e-3f);
  EXPECT_NEAR(axe.target_edge(), 0.2f, 1e-6f);
  EXPECT_GT(loudest(axe, 4000), 0.0f);
}

class FxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    install_gear_models();
  }
  static void TearDownTestSuite() { uninstall_gear_models(); }
  SceneTree tree;
  PhysicsServer physics{&tree};
};

TEST_F(FxTest, OnlySwitchedOnRowsEmitAndOnlyWhenFastAndHeld) {
  auto* fx = tree.root()->add_child(std::make_unique<WeaponFx>());
  ASSERT_EQ(WeaponFx::FX().size(), 22u);
  struct Case {
    const char* id;
    float speed;
    bool held;
    bool swing, idle;
  };
  const Case cases[] = {{"timber_sword", 20.0f, true, false, false}, {"sword", 20.0f, true, false, false},
                        {"ruby_blade", 20.0f, true, true, true},     {"ruby_blade", 1.0f, true, false, true},
                        {"ruby_blade", 20.0f, false, false, false},  {"sapphire_cutlass", 2.0f, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.speed));
    fx->set_item(c.id);
    fx->tick(c.speed, c.held, DT);
    EXPECT_EQ(fx->swing_showing(), c.swing);
    EXPECT_EQ(fx->idle_showing(), c.idle);
  }
}

TEST_F(FxTest, OneColourRowsTickThirtyTimesASecondAndTwinklingOnesEveryFrame) {
  auto* fx = tree.root()->add_child(std::make_unique<WeaponFx>());
  struct Case {
    const char* id;
    int swing_fps, idle_fps;
  };
  // The gem rows twinkle in two colours; the others are one colour (present though switched off).
  for (const Case& c : {Case{"sword", 30, 30}, Case{"bone_bow", 30, 30}, Case{"ruby_blade", 0, 0}, Case{"sapphire_cutlass", 0, 0}}) {
    SCOPED_TRACE(c.id);
    fx->set_item(c.id);
    EXPECT_EQ(fx->swing_emitter()->fixed_fps, c.swing_fps);
    EXPECT_EQ(fx->idle_emitter()->fixed_fps, c.idle_fps);
    for (CPUParticles3D* e : {fx->swing_emitter(), fx->idle_emitter()})
      EXPECT_EQ(e->draw_order, CPUParticles3D::DrawOrder::INDEX);
  }
}

TEST_F(FxTest, AGemSwordsFlareFadesAtItsRateAndItsTrailRestartsAfterAJump) {
  auto* fx = tree.root()->add_child(std::make_unique<WeaponFx>());
  fx->set_item("emerald_blade");
  for (int i = 0; i < 60; ++i) fx->tick(10.0f, true, DT);
  EXPECT_NEAR(fx->flare, 1.0f, 1e-3f);
  EXPECT_TRUE(fx->trail_showing());
  // Let go: the flare falls at 3 a second, the trail goes once it is at 0.02 or less.
  fx->tick(10.0f, false, DT);
  EXPECT_NEAR(fx->flare, std::exp(-3.0f * float(DT)), 1e-4f);
  EXPECT_FALSE(fx->trail_showing());
  int frames = 1;
  while (fx->flare > WeaponFx::TRAIL_SHOW && frames < 1000) {
    fx->tick(0.0f, false, DT);
    ++frames;
  }
  EXPECT_NEAR(frames * DT, std::log(1.0 / WeaponFx::TRAIL_SHOW) / 3.0, 0.05);
  // Held again and swung: the rings follow the blade, then a teleport refills them at once.
  for (int i = 0; i < 30; ++i) {
    fx->set_global_position(Vec3(0.01f * float(i), 1.0f, 0.0f));
    fx->tick(10.0f, true, DT);
  }
  EXPECT_NE(fx->trail_tip()[0], fx->trail_tip()[WeaponFx::TRAIL_N - 1]);
  fx->set_global_position(Vec3(5.0f, 1.0f, 0.0f));
  fx->tick(10.0f, true, DT);
  for (const Vec3& p : fx->trail_tip()) EXPECT_NEAR(glm::length(p - fx->trail_tip()[0]), 0.0f, 1e-6f);
  EXPECT_NEAR(fx->trail_tip()[0].x, 5.0f, 1e-4f);
}

class WhipTest : public FxTest {
 protected:
  MonkeSword* sword = nullptr;
  WhipCrack* whip = nullptr;
  void SetUp() override {
    sword = tree.root()->add_child(std::make_unique<MonkeSword>());
    sword->set_tool("whip");
    sword->whip = "whip";
    sword->holder = 1;
    whip = WhipCrack::add_to(tree.root(), sword);
  }
  // Steps with the blade moving at a speed (the weapon's sensed speed).
  void swing(float speed, int steps) {
    for (int i = 0; i < steps; ++i) {
      sword->speed = speed;
      whip->physics_process(DT);
    }
  }
};

TEST_F(WhipTest, AFastSwingCracksOnceAndAgainOnlyAfterTheCoolDown) {
  sword->set_global_position(Vec3(0, 50, 0));  // touching nothing
  swing(5.0f, 10);
  EXPECT_EQ(whip->cracks, 1);
  swing(3.0f, 2);
  swing(5.0f, 5);
  EXPECT_EQ(whip->cracks, 1);  // within the 0.35 s since the crack: no new one
  swing(3.0f, 30);
  swing(5.0f, 5);
  EXPECT_EQ(whip->cracks, 2);
  // A sword swung fast never cracks.
  sword->whip.clear();
  swing(3.0f, 30);
  swing(8.0f, 30);
  EXPECT_EQ(whip->cracks, 2);
}

TEST_F(WhipTest, ATouchCracksFromOnePointFiveMetresASecond) {
  auto wall = std::make_unique<StaticBody3D>("Wall");
  wall->set_transform(Transform3D(Basis(), Vec3(0, 1, -1)));
  wall->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(2, 2, 0.2f)));
  tree.root()->add_child(std::move(wall));
  tree.step(DT);
  // The tip inside the wall's reach.
  sword->set_global_transform(Transform3D(Basis(), Vec3(0, 1, -0.85f) - MonkeSword::TIP));
  ASSERT_TRUE(whip->touching());
  swing(1.4f, 30);
  EXPECT_EQ(whip->cracks, 0);
  swing(1.5f, 1);
  EXPECT_EQ(whip->cracks, 1);
}

TEST_F(WhipTest, ThePlayersOwnBodyIsNoWallToCrackAgainst) {
  // The real rig, its capsule on the body layer of the physics world, and a wall beside it.
  auto* player = tree.root()->add_child(std::make_unique<MonkePlayer>("Player"));
  player->set_physics_process(false);
  player->set_process(false);
  player->set_global_position(Vec3(0, 1, 0));
  auto wall = std::make_unique<StaticBody3D>("Wall");
  wall->set_transform(Transform3D(Basis(), Vec3(3, 1, 0)));
  wall->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(0.2f, 2, 2)));
  tree.root()->add_child(std::move(wall));
  tree.step(DT);
  struct Case {
    const char* what;
    Vec3 tip;
    bool cracks;
  };
  for (const Case& c : {Case{"in the own body", player->global_position(), false},
                        Case{"against the wall", Vec3(2.85f, 1, 0), true}}) {
    SCOPED_TRACE(c.what);
    sword->set_global_transform(Transform3D(Basis(), c.tip - MonkeSword::TIP));
    const int before = whip->cracks;
    swing(2.0f, 40);
    EXPECT_EQ(whip->touching(), c.cracks);
    EXPECT_EQ(whip->cracks > before, c.cracks);
  }
}

}  // namespace
}  // namespace vt
