// Pictures of the weapons in use, into <build>/pictures/combat/: the sword held in first person and
// a gem sword mid-swing with its trail, the axe smash's crack and dust, the whip's sparks, the bow
// drawn with an arrow nocked and the aim tracer, and the archery target with arrows in it. Each
// must show its subject (more than the sky, in more than one colour).
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/progress/stats.h"
#include "game/rules/skills.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/archery_target.h"
#include "sword/arrow_pool.h"
#include "sword/gear_install.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "sword/weapon_fx.h"
#include "sword/whip_crack.h"
#include "tests/support/picture_kit.h"
#include "tools/shot/shot.h"
#include "world/combat/axe_smash.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

constexpr double DT = 1.0 / 60.0;

// A patch of sandy ground to stand things on.
std::unique_ptr<Node3D> ground() {
  return vt::test::picture_ground(8.0f, vt::test::PICTURE_SAND, false);
}

void keep(const Image& img, const char* name, int colours = 3) { vt::test::keep_picture(img, "combat", name, colours); }

class CombatPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_gear_models(); }
  static void TearDownTestSuite() { uninstall_gear_models(); }
  Shot shot;
  void step(double secs) {
    for (int i = 0; i < int(secs / DT + 0.5); ++i) shot.tree()->step(DT);
  }
};

TEST_F(CombatPictures, TheSwordHeldAndAGemSwordMidSwingWithItsTrail) {
  if (!shot.begin({640, 480})) GTEST_SKIP() << "no offscreen GL here";
  shot.add(ground());
  auto made = MonkeAvatar::create();
  ASSERT_TRUE(made);
  auto* avatar = static_cast<MonkeAvatar*>(shot.add(std::move(made)));
  avatar->set_first_person(true);
  avatar->mark_self();
  auto* sword = static_cast<MonkeSword*>(shot.add(std::make_unique<MonkeSword>()));
  const Transform3D head(Basis(), Vec3(0, 0.55f, 0));
  auto pose = [&](const Vec3& right, float roll) {
    const Transform3D r(Basis::from_axis_angle(Vec3(0, 0, 1), roll), right);
    avatar->pose(head, {Transform3D(Basis(), Vec3(-0.25f, 0.3f, -0.4f)), r}, {}, {false, sword->holder == 1});
  };
  pose(Vec3(0.2f, 0.3f, -0.42f), 0.0f);
  sword->receive(1);
  sword->tick(avatar, {false, true}, DT);
  step(0.1);
  shot.look(head.origin + Vec3(0, 0.02f, 0.05f), head.origin + Vec3(0.05f, -0.2f, -1.0f), 70.0f);
  keep(shot.render(), "sword_held.png");

  sword->set_tool("ruby_blade");
  // A sweep from the left to the right, fast: the trail follows the tip.
  for (int f = 0; f <= 12; ++f) {
    const float t = float(f) / 12.0f;
    pose(Vec3(-0.35f + 0.6f * t, 0.28f + 0.05f * std::sin(t * 3.14f), -0.45f), 0.9f - 1.5f * t);
    sword->tick(avatar, {false, true}, DT);
    shot.tree()->step(DT);
  }
  EXPECT_TRUE(sword->fx->trail_showing());
  EXPECT_GT(sword->speed, 3.0f);
  keep(shot.render(), "sword_swing_trail.png");
}

TEST_F(CombatPictures, TheAxeSmashCrackAndDust) {
  if (!shot.begin({640, 480})) GTEST_SKIP() << "no offscreen GL here";
  shot.add(ground());
  auto* smash = static_cast<AxeSmash*>(shot.add(std::make_unique<AxeSmash>()));
  smash->play_fx(Vec3(0.0f), 1.5f);
  step(0.12);
  shot.look(Vec3(0.0f, 1.6f, 2.2f), Vec3(0.0f, 0.1f, 0.0f), 55.0f);
  keep(shot.render(), "axe_smash.png", 2);
  step(0.5);
  keep(shot.render(), "axe_smash_crack.png", 2);
}

TEST_F(CombatPictures, TheWhipsCrackSparks) {
  if (!shot.begin({480, 480})) GTEST_SKIP() << "no offscreen GL here";
  shot.add(ground());
  auto* sword = static_cast<MonkeSword*>(shot.add(std::make_unique<MonkeSword>()));
  sword->set_tool("whip");
  sword->set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), -0.6f), Vec3(-0.15f, 0.9f, 0.0f)));
  auto* whip = WhipCrack::add_to(shot.tree()->root(), sword);
  whip->crack(sword->tip());
  step(0.07);
  // From above, against the ground, as a player looking down at the whip sees it.
  shot.look(sword->tip() + Vec3(0.0f, 0.6f, 0.6f), sword->tip() + Vec3(-0.1f, -0.1f, 0.0f), 50.0f);
  keep(shot.render(), "whip_sparks.png");
}

TEST_F(CombatPictures, TheBowDrawnWithItsTracerAndTheTargetWithArrows) {
  if (!shot.begin({640, 480})) GTEST_SKIP() << "no offscreen GL here";
  shot.add(ground());
  Stats::add(Skills::stat("archer"), Stats::xp_for(Skills::stat("archer"), Skills::TRACER_LEVEL));
  ASSERT_TRUE(Skills::tracer());
  auto holder = std::make_unique<Node3D>("Archer");
  auto* player = holder->create_child<MonkePlayer>("Player");
  shot.add(std::move(holder));
  // The rig's own camera takes the view: it is the one that moves for these pictures.
  auto look = [&](const Vec3& eye, const Vec3& at, float fov) {
    if (!player->flat_cam) return shot.look(eye, at, fov);
    player->flat_cam->set_global_transform(Transform3D(Basis(), eye).looking_at(at));
    player->flat_cam->fov = fov;
  };
  player->set_physics_process(false);
  player->set_process(false);
  player->teleport(Vec3(0.0f, 0.55f, 0.0f));
  auto* bow = static_cast<MonkeBow*>(shot.add(std::make_unique<MonkeBow>()));
  bow->player = player;
  bow->owned = true;
  bow->slung = true;
  bow->set_skin("bow");
  player->loco.hand_pos[1] = Vec3(0.05f, 0.45f, -0.45f);
  bow->equip(1);
  bow->physics_process(DT);
  bow->arrow = bow->pool->take();
  ASSERT_TRUE(bow->nock(true));
  player->grip[0] = true;  // the drawing hand holds the string
  // The drawing hand at the string, pulled back 0.4 m.
  player->loco.hand_pos[0] = bow->string_centre() + bow->global_transform().basis.z() * 0.4f;
  bow->physics_process(DT);
  bow->process(DT);
  EXPECT_GT(bow->draw, 0.3f);
  EXPECT_TRUE(bow->tracer_showing());
  look(Vec3(2.2f, 1.3f, 0.4f), Vec3(-0.1f, 0.45f, -1.6f), 50.0f);
  keep(shot.render(), "bow_drawn.png");

  auto* target = static_cast<ArcheryTarget*>(shot.add(std::make_unique<ArcheryTarget>()));
  target->setup(Vec3(0.0f, 0.0f, -4.0f), Vec3(0, 0, 1));
  target->bow = bow;
  ArrowPool& pool = *bow->pool;
  pool.drop(bow->arrow);
  bow->arrow = -1;
  const Vec3 c = target->centre();
  const Vec3 spots[] = {{0.02f, 0.03f, 0}, {-0.15f, 0.1f, 0}, {0.22f, -0.12f, 0}, {0.05f, -0.3f, 0}, {-0.3f, -0.2f, 0}};
  for (const Vec3& s : spots) {
    const int i = pool.take();
    const Vec3 dir = glm::normalize(Vec3(0.05f, -0.04f, -1.0f));
    pool.place(i, c + s + Vec3(0, 0, 0.5f) - dir * ArrowPool::LENGTH, dir);
    pool.fire(i, dir * 30.0f);
    target->physics_process(DT);
    pool.place(i, c + s - Vec3(0, 0, 0.3f) - dir * ArrowPool::LENGTH, dir);
    target->physics_process(DT);
    EXPECT_EQ(pool.state[size_t(i)], ArrowPool::State::STUCK);
  }
  look(c + Vec3(1.2f, 0.35f, 1.8f), c, 45.0f);
  keep(shot.render(), "target_arrows.png");
}

}  // namespace
}  // namespace vt
