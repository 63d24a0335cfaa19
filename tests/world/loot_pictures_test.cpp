// Pictures of the loot containers into <build>/pictures/loot/: a chest locked and the same chest
// once its lock is pulled off (lid open, lock in the hand), its coins flying with the loot card
// above it, a vase whole and mid-shatter, and a crate with the fruit it gave flying away. Each must
// show its subject (more than the sky, in more than a few colours).
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/camera3d.h"
#include "engine/physics/physics_server.h"
#include "game/rules/inventory.h"
#include "player/monke_player.h"
#include "tests/support/picture_kit.h"
#include "tools/shot/shot.h"
#include "ui/rewards/loot_card.h"
#include "ui/rewards/reward_fx.h"
#include "world/kit/hex_kit.h"
#include "world/loot/chest.h"
#include "world/loot/crate.h"
#include "world/loot/vase.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

void keep(const Image& img, const char* name, int colours = 4) { vt::test::keep_picture(img, "loot", name, colours); }

class LootPictures : public ::testing::Test {
 protected:
  Shot shot;
  std::unique_ptr<PhysicsServer> physics;
  MonkePlayer* rig = nullptr;
  RewardFx* fx = nullptr;
  Inventory bag;

  bool start() {
    if (!shot.begin({900, 600})) return false;
    physics = std::make_unique<PhysicsServer>(shot.tree());
    shot.add(vt::test::picture_ground(8.0f));
    auto p = std::make_unique<MonkePlayer>();
    rig = static_cast<MonkePlayer*>(shot.add(std::move(p)));
    rig->set_physics_process(false);
    rig->set_process(false);
    rig->set_position(Vec3(0.0f, 0.0f, 1.2f));
    park_hands();
    fx = shot.tree()->root()->create_child<RewardFx>("RewardFx");
    fx->bag = &bag;
    RewardRig r;
    r.head = [] { return Transform3D(Basis(), Vec3(0.0f, 1.1f, 1.2f)); };
    r.body = [] { return Vec3(0.0f, 0.5f, 1.2f); };
    fx->setup(r);
    // The picture's own camera looks on, not the rig's.
    Camera3D* cam = nullptr;
    shot.tree()->root()->walk([&](Node* x) {
      if (auto* c = dynamic_cast<Camera3D*>(x); c && c != rig->flat_cam && !cam) cam = c;
    });
    if (cam) cam->make_current();
    return true;
  }
  void park_hands() { rig->loco.hand_pos = {Vec3(-0.3f, 0.6f, 1.4f), Vec3(0.3f, 0.6f, 1.4f)}; }
  void step(double secs) {
    for (int i = 0; i < int(secs / DT + 0.5); ++i) shot.tree()->step(DT);
  }
  Chest* chest(const Vec3& at) {
    auto c = std::make_unique<Chest>();
    c->player = rig;
    c->inventory = &bag;
    c->reward_fx = fx;
    c->set_position(at);
    return static_cast<Chest*>(shot.add(std::move(c)));
  }
};

TEST_F(LootPictures, AChestBeforeAndAfterItsLockIsPulled) {
  if (!start()) GTEST_SKIP() << "no offscreen GL here";
  Chest* c = chest(Vec3(0.0f));
  ASSERT_TRUE(c->is_built());
  step(0.2);
  shot.look(Vec3(0.55f, 0.75f, 1.0f), Vec3(0.0f, 0.18f, 0.0f), 45.0f);
  keep(shot.render(), "chest-locked.png");
  // A hand closes on the padlock and pulls it 0.4 m out: the lock comes away in it.
  const Vec3 grab = c->grab_point();
  const Vec3 from = grab + Vec3(0.1f, 0.1f, 0.4f);
  rig->loco.hand_pos[1] = from;
  step(0.1);
  for (int i = 1; i <= 40; ++i) {
    rig->loco.hand_pos[1] = from + (grab - from) * (float(i) / 40.0f);
    step(DT);
  }
  rig->grip[1] = true;
  step(0.05);
  for (int i = 1; i <= 20; ++i) {
    rig->loco.hand_pos[1] = grab + Vec3(0.05f, 0.1f, 0.4f) * (float(i) / 20.0f);
    step(DT);
  }
  ASSERT_TRUE(c->opened);
  step(0.8);
  keep(shot.render(), "chest-pulled.png");
}

TEST_F(LootPictures, CoinsFlyingAndTheLootCard) {
  if (!start()) GTEST_SKIP() << "no offscreen GL here";
  Chest* c = chest(Vec3(0.0f));
  ASSERT_TRUE(c->is_built());
  c->extra_loot = {{"wood", 3}, {"iron", 1}};
  step(0.2);
  c->break_lock(-1, Vec3(0, 0, 1.5f));
  step(0.45);
  shot.look(Vec3(0.9f, 1.1f, 1.7f), Vec3(0.0f, 0.45f, 0.0f), 55.0f);
  keep(shot.render(), "chest-coins-and-card.png");
}

TEST_F(LootPictures, AVaseWholeAndShattering) {
  if (!start()) GTEST_SKIP() << "no offscreen GL here";
  auto v = std::make_unique<Vase>();
  v->player = rig;
  Vase* vase = static_cast<Vase*>(shot.add(std::move(v)));
  ASSERT_TRUE(vase->ready_vase());
  step(0.1);
  shot.look(Vec3(0.0f, 0.75f, 1.3f), Vec3(0.0f, 0.25f, 0.0f), 45.0f);
  keep(shot.render(), "vase-whole.png");
  vase->shatter();
  step(0.25);
  keep(shot.render(), "vase-shattering.png");
  step(0.6);
  keep(shot.render(), "vase-shards-down.png");
}

TEST_F(LootPictures, ACrateAndItsFruit) {
  if (!start()) GTEST_SKIP() << "no offscreen GL here";
  HexKit::warm();
  auto c = std::make_unique<Crate>();
  Crate* crate = static_cast<Crate*>(shot.add(std::move(c)));
  crate->player = rig;
  crate->inventory = &bag;
  crate->reward_fx = fx;
  std::map<std::string, std::shared_ptr<Material>> mats;
  for (const std::string& k : HexKit::kinds("crate_A_small")) mats[k] = HexKit::material(k, Color(1, 1, 1, 1));
  ASSERT_TRUE(crate->setup("crate_A_small", Transform3D(Basis::from_scale(Vec3(4.0f)), Vec3(0.0f)), mats));
  step(0.1);
  shot.look(Vec3(0.7f, 1.0f, 1.4f), Vec3(0.0f, 0.3f, 0.0f), 45.0f);
  keep(shot.render(), "crate-whole.png");
  ASSERT_GT(crate->smash(), 0);
  step(0.2);
  shot.look(Vec3(1.2f, 1.3f, 1.2f), Vec3(0.0f, 0.6f, 0.5f), 55.0f);
  keep(shot.render(), "crate-fruit.png");
}

}  // namespace
}  // namespace vt
