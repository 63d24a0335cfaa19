// Pictures of the reward effects into <build>/pictures/ui/: a reveal with copies and a gain text
// in flight, the loot card with four rows and a note, and the health card at a level-up.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/scene_tree.h"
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

}  // namespace
}  // namespace vt
