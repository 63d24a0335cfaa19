// Pictures of the reward effects into <build>/pictures/ui/: a reveal with copies and a gain text
// in flight, the loot card with four rows and a note, and the health card at a level-up.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/progress/player_xp.h"
#include "game/rules/inventory.h"
#include "game/rules/player_health.h"
#include "tools/shot/shot.h"
#include "ui/rewards/health_hud.h"
#include "ui/rewards/loot_card.h"
#include "ui/rewards/reward_fx.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "ui";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

struct Pictures : ::testing::Test {
  void SetUp() override {
    if (!shot.begin({1280, 800})) GTEST_SKIP() << "no offscreen GL here";
    PlayerXp::reset();
    fx = shot.tree()->root()->create_child<RewardFx>("RewardFx");
    fx->bag = &bag;
    RewardRig rig;
    rig.head = [] { return Transform3D(Basis(), Vec3(0, 1.6f, 0)); };
    rig.body = [] { return Vec3(0, 1.0f, 0); };
    fx->setup(rig);
    shot.look(Vec3(0, 1.6f, 0.05f), Vec3(0, 1.45f, -0.8f), 62.0f);
  }
  void TearDown() override { PlayerXp::reset(); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) shot.tree()->step(1.0 / 60);
  }
  void take(const std::string& name) {
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(name));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.02f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 6);
  }

  Shot shot;
  Inventory bag;
  RewardFx* fx = nullptr;
};

TEST_F(Pictures, ARevealInFlight) {
  fx->unlock({"wood", "black_pearl"}, RewardFx::RARE_TITLE, RewardFx::RARE_SUBTITLE);
  frames(40);  // the pearl, the best, is showing
  fx->fly("gold", 40, Vec3(0.9f, 0.9f, -1.9f));
  fx->fly("golden_banana", 3, Vec3(-1.0f, 0.9f, -1.9f));
  frames(20);
  take("reward-reveal");
}

TEST_F(Pictures, TheLootCardWithFourRows) {
  fx->loot_card->show_loot({{"gold", 85}, {"lucky_doubloon", 1}, {"black_pearl", 1}, {"wood", 6}, {"iron", 2}},
                           Vec3(0, 0.95f, -1.0f), "Bag full! Loot left by the chest");
  frames(45);
  shot.look(Vec3(0, 1.6f, 0.05f), Vec3(0, 1.45f, -0.85f), 50.0f);
  take("reward-loot-card");
}

TEST_F(Pictures, TheHealthCardAtALevelUp) {
  auto* health = shot.tree()->root()->add_child(std::make_unique<PlayerHealth>());
  health->hp = PlayerHealth::max_hp() * 7 / 10;
  Node3D* card = shot.tree()->root()->create_child<Node3D>("RightCard");
  card->set_position(Vec3(0.0f, 1.52f, -0.6f));
  auto h = std::make_unique<HealthHud>();
  h->health = health;
  h->player.head = [] { return Transform3D(Basis(), Vec3(0, 1.6f, 0)); };
  HealthHud* hud = h.release();
  hud->attach(card, 0.48f);
  frames(6);
  PlayerXp::add(PlayerXp::need(1) + PlayerXp::need(2) / 3);
  health->hp = PlayerHealth::max_hp() * 6 / 10;  // hurt again right after the level-up's refill
  health->changed.emit(health->hp);
  frames(12);
  shot.look(Vec3(0, 1.6f, 0.05f), Vec3(0, 1.45f, -0.8f), 62.0f);
  take("reward-health-card");
}

// The health card hangs under the carried menu, where a desk player's right hand holds its sword
// before the eyes. At the desk the card reads over the hand and what it holds; in a headset the
// hand that reaches in front of it stays in front, as it does before every card of the menu.
TEST_F(Pictures, TheHealthCardReadsOverTheDeskHandsSword) {
  auto* health = shot.tree()->root()->add_child(std::make_unique<PlayerHealth>());
  health->hp = PlayerHealth::max_hp();
  auto* menu = shot.tree()->root()->create_child<Node3D>("Menu");
  menu->set_over_world(true);
  Node3D* card = menu->create_child<Node3D>("RightCard");
  card->set_position(Vec3(0.0f, 1.52f, -0.6f));
  bool vr = false;
  auto h = std::make_unique<HealthHud>();
  h->health = health;
  h->player.head = [] { return Transform3D(Basis(), Vec3(0, 1.6f, 0)); };
  h->player.vr = [&vr] { return vr; };
  HealthHud* hud = h.release();
  hud->attach(card, 0.48f);
  // The player's own avatar: a hand with a sword's guard across the bar, between the eye and the card.
  auto* avatar = shot.tree()->root()->create_child<Node3D>("Avatar");
  avatar->set_occludes_over_world(true);
  auto* guard = avatar->create_child<MeshInstance3D>("SwordGuard");
  MeshData d;
  d.add_surface(PrimitiveMeshes::box(Vec3(0.08f, 0.03f, 0.03f)));
  guard->set_mesh(Mesh::create(std::move(d)));
  auto wood = StandardMaterial3D::create();
  wood->unshaded = true;
  wood->albedo_color = Color(0.1f, 0.35f, 0.9f, 1.0f);  // blue: nothing on the card is
  guard->set_material_override(wood);
  frames(6);
  const Vec3 eye(0, 1.6f, 0.05f);
  const Vec3 bar = hud->hp_fill()->global_position();
  guard->set_global_position(eye + (bar - eye) * 0.6f);
  for (bool in_vr : {false, true}) {
    SCOPED_TRACE(in_vr ? "in a headset" : "at the desk");
    vr = in_vr;
    health->changed.emit(health->hp);
    frames(2);
    shot.look(eye, bar, 40.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(in_vr ? "reward-health-card-behind-a-hand" : "reward-health-card-over-a-hand"));
    auto* cam = dynamic_cast<Camera3D*>(shot.tree()->root()->find_child("ShotCamera", true));
    ASSERT_NE(cam, nullptr);
    const Vec3 at = cam->unproject(bar, Vec2(float(img.width()), float(img.height())));
    const Color c = img.get_pixel(int(at.x), int(at.y));
    const bool red = c.r > 0.5f && c.b < 0.4f, blue = c.b > 0.5f && c.r < 0.4f;
    if (in_vr) {
      EXPECT_TRUE(blue) << "the hand's guard should stand before the card: (" << c.r << ", " << c.g << ", " << c.b << ")";
    } else {
      EXPECT_TRUE(red) << "the hit-point bar should read over the guard: (" << c.r << ", " << c.g << ", " << c.b << ")";
    }
  }
}

}  // namespace
}  // namespace vt
