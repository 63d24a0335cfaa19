// Crates of the building kit on the real physics with the real rig's scripted hands: what a smash
// gives (1 to 3 of one fruit, the same sequence at the same place in every run), a crate broken with
// no bag keeping its loot for the next, a full bag's fruit waiting in the tray, what breaks one and
// what does not, and its return once the player is away. Time is counted in steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/rules/inventory.h"
#include "player/monke_player.h"
#include "world/kit/hex_kit.h"
#include "world/loot/crate.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class CrateWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    HexKit::warm();
  }
  SceneTree tree;
  PhysicsServer physics{&tree};
  MonkePlayer* rig = nullptr;
  Inventory bag;

  void SetUp() override {
    rig = tree.root()->add_child(std::make_unique<MonkePlayer>());
    rig->set_physics_process(false);
    rig->set_process(false);
    stand(Vec3(0, 0, 1.5f));
    tree.step(DT);
  }
  void stand(const Vec3& at) {
    rig->set_position(at);
    rig->loco.hand_pos = {at + Vec3(-0.3f, 0.6f, 0), at + Vec3(0.3f, 0.6f, 0)};
  }
  Crate* crate(const Vec3& at, Inventory* into) {
    Crate* c = tree.root()->add_child(std::make_unique<Crate>());
    c->player = rig;
    c->inventory = into;
    EXPECT_TRUE(c->setup("crate_A_small", Transform3D(Basis::from_scale(Vec3(4.0f)), at), {}));
    return c;
  }
  // The right hand goes from `from` to the crate's middle in n steps.
  void hand_into(Crate* c, const Vec3& from, int n) {
    const Vec3 mid = c->global_transform().xform(c->box().center());
    for (int i = 0; i <= n && !c->broken; ++i) {
      rig->loco.hand_pos[1] = from + (mid - from) * (float(i) / float(n));
      tree.step(DT);
    }
  }
  void restore(Crate* c) {
    const Vec3 was = rig->global_position();
    stand(Vec3(40, 0, 40));
    for (int i = 0; i < int((Crate::COME_BACK + 1.0) / DT); ++i) c->step(DT);
    stand(was);
  }
};

TEST_F(CrateWorld, ASmashGivesOneToThreeOfOneFruitInTheSameSequenceAtTheSamePlace) {
  Inventory other;
  Crate* a = crate(Vec3(2, 0, 0), &bag);
  std::vector<std::pair<std::string, int64_t>> seq;
  for (int k = 0; k < 6; ++k) {
    std::map<std::string, int64_t> before;
    for (const char* f : Crate::LOOT) before[f] = bag.count(f);
    const int n = a->smash();
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 3);
    int kinds = 0;
    for (const char* f : Crate::LOOT)
      if (bag.count(f) != before[f]) {
        ++kinds;
        EXPECT_EQ(bag.count(f), before[f] + n);
        seq.emplace_back(f, n);
      }
    EXPECT_EQ(kinds, 1) << "one kind a smash";
    EXPECT_EQ(a->smash(), 0) << "a broken crate gives nothing";
    restore(a);
    ASSERT_FALSE(a->broken);
  }
  // A crate standing at the same place again (the next run) rolls the same.
  a->queue_free();
  tree.step(DT);
  Crate* b = crate(Vec3(2, 0, 0), &other);
  for (const auto& [kind, n] : seq) {
    (void)kind;
    EXPECT_EQ(b->smash(), n);
    restore(b);
  }
  for (const char* f : Crate::LOOT) EXPECT_EQ(other.count(f), bag.count(f)) << f;
}

TEST_F(CrateWorld, BrokenWithNoBagItKeepsItsLootAndAFullBagsFruitWaitsInTheTray) {
  Crate* c = crate(Vec3(2, 0, 0), nullptr);
  const int n = c->smash();
  ASSERT_GT(n, 0);
  EXPECT_EQ(c->kept(), n) << "nothing was lost";
  const std::string kind = c->kept_kind();
  restore(c);
  c->inventory = &bag;
  const int m = c->smash();
  EXPECT_EQ(c->kept(), 0);
  EXPECT_GE(bag.count(kind), n) << "the kept fruit came with the next smash";
  int64_t total = 0;
  for (const char* f : Crate::LOOT) total += bag.count(f);
  EXPECT_EQ(total, n + m);
  // A full bag: what does not fit waits in the tray.
  while (bag.first_free() >= 0) bag.add("wood", Inventory::MAX_STACK);
  int64_t waiting = 0;
  c->tray = [&](const std::string&, int64_t k) {
    waiting += k;
    return true;
  };
  restore(c);
  const int64_t before = bag.count("orange") + bag.count("green") + bag.count("banana");
  const int k = c->smash();
  EXPECT_EQ(bag.count("orange") + bag.count("green") + bag.count("banana") - before + waiting, k);
  EXPECT_EQ(c->kept(), 0);
}

TEST_F(CrateWorld, AFastHandBreaksItARestingOrSlowOneDoesNot) {
  Crate* c = crate(Vec3(0, 0, 0), &bag);
  tree.step(DT);
  const Vec3 mid = c->global_transform().xform(c->box().center());
  // A hand put straight inside, in the first step the player is near: it was not tracked before.
  stand(Vec3(20, 0, 0));
  tree.step(DT);
  stand(Vec3(0, 0, 1.5f));
  rig->loco.hand_pos[1] = mid;
  for (int i = 0; i < 30; ++i) tree.step(DT);
  EXPECT_FALSE(c->broken) << "a hand resting inside never breaks it";
  rig->loco.hand_pos[1] = mid + Vec3(0.6f, 0.3f, 0.6f);
  tree.step(DT);
  hand_into(c, mid + Vec3(0.6f, 0.0f, 0.0f), 40);  // about 0.9 m/s
  EXPECT_FALSE(c->broken);
  rig->loco.hand_pos[1] = mid + Vec3(0.6f, 0.3f, 0.6f);
  tree.step(DT);
  hand_into(c, mid + Vec3(0.6f, 0.0f, 0.0f), 15);  // 2.4 m/s
  EXPECT_TRUE(c->broken);
  // Broken while the player stays near: it stays broken past its time, and returns once he is away.
  for (int i = 0; i < int((Crate::COME_BACK + 5.0) / DT); ++i) c->step(DT);
  EXPECT_TRUE(c->broken);
  stand(Vec3(0, 0, Crate::AWAY + 1.0f));
  c->step(DT);
  EXPECT_FALSE(c->broken);
}

}  // namespace
}  // namespace vt
