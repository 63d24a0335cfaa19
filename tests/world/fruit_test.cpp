// Fruit on the real physics with the real flat rig, its hands and grips, the real held blade, the
// real bag and player health: taking, throwing, landing whole or bursting, punching, cutting into
// two flying halves, eating (which heals only when hit points were lost), bagging over the
// shoulder (a full bag throws instead), growing back; a cut along a zero normal; the baskets' seeded
// piles (a near-empty basket too small for its loose fruit lays fewer instead of searching on);
// the batch; the banana boost, which ends by taking off only its own part of the move tuning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/settings.h"
#include "game/rules/inventory.h"
#include "game/rules/player_health.h"
#include "player/monke_player.h"
#include "sword/gear_install.h"
#include "sword/monke_sword.h"
#include "world/fruit/fruit.h"
#include "world/fruit/fruit_basket.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class FruitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }

  std::filesystem::path dir;
  SceneTree tree;
  PhysicsServer physics{&tree};
  MonkePlayer* rig = nullptr;
  Inventory bag;
  PlayerHealth* health = nullptr;

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vt_fruit_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    tree.set_physics_ticks_per_second(60);
    Settings::install(tree);
    box(Vec3(0, -0.5f, 0), Vec3(40, 1, 40));
    auto r = std::make_unique<MonkePlayer>();
    r->set_position(Vec3(0, 1.2f, 0));
    rig = tree.root()->add_child(std::move(r));
    Fruit::bag = &bag;
    Fruit::claimed = {nullptr, nullptr};
    step(120);  // the body comes to stand on the floor
  }
  void TearDown() override {
    Fruit::bag = nullptr;
    ::unsetenv("VANTORRA_USER_DIR");
  }

  StaticBody3D* box(const Vec3& c, const Vec3& size) {
    auto b = std::make_unique<StaticBody3D>("Box");
    b->set_position(c);
    b->create_child<CollisionShape3D>("Shape", Shape3D::box(size));
    return tree.root()->add_child(std::move(b));
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  // A fruit resting where hand i is now.
  Fruit* fruit_at(const Vec3& at, const std::string& kind = "orange", bool one_shot = false) {
    auto f = std::make_unique<Fruit>();
    f->kind = kind;
    f->one_shot = one_shot;
    f->player = rig;
    f->set_position(at);
    return tree.root()->add_child(std::move(f));
  }
  Vec3 hand(int i) const { return rig->hand_transform(i).origin; }
  // Moves hand i by d (head-level frame) over n steps.
  void move_hand(int i, const Vec3& d, int n) {
    for (int k = 0; k < n; ++k) {
      rig->flat_local[size_t(i)] += d / float(n);
      step();
    }
  }
  Fruit* held_in(int i) {
    Fruit* f = fruit_at(hand(i));
    step();
    rig->grip[size_t(i)] = true;
    step(2);
    return f;
  }
};

TEST_F(FruitTest, AGripTakesTheNearestFruitOnceAndAReleaseThrowsWithTheHandsMotion) {
  rig->flat_local[1] = Vec3(0.28f, 0.2f, -0.45f);  // well above the floor
  step(30);
  Fruit* near = fruit_at(hand(1) + Vec3(0.05f, 0, 0));
  Fruit* far = fruit_at(hand(1) + Vec3(-0.12f, 0, 0));
  step();
  rig->grip[1] = true;
  step(2);
  EXPECT_EQ(near->_held, 1);
  EXPECT_EQ(far->_held, -1);
  EXPECT_EQ(Fruit::claimed[1], near);
  EXPECT_TRUE(near->_body->frozen());
  // Held, it follows the hand (away from the other fruit).
  move_hand(1, Vec3(0.25f, 0.1f, 0), 20);
  EXPECT_LT(glm::length(near->body_position() - near->grip_point(1).origin), 1e-3f);
  // A slow release drops it whole onto the floor.
  rig->grip[1] = false;
  step();
  EXPECT_EQ(near->_held, -1);
  EXPECT_EQ(Fruit::claimed[1], nullptr);
  EXPECT_FALSE(near->_body->frozen());
  step(120);
  EXPECT_FALSE(near->gone);
  EXPECT_NEAR(near->body_position().y, Fruit::SIZE * 0.5f, 0.02f);
  // The second fruit was not taken by the same press; a new press takes it.
  EXPECT_EQ(far->_held, -1);
}

TEST_F(FruitTest, AFastThrowBurstsOnTheWallButALobUnderTheSmashSpeedLandsWhole) {
  box(Vec3(0, 1.0f, -1.6f), Vec3(4, 2, 0.2f));
  rig->flat_local[1] = Vec3(0.28f, 0.3f, -0.3f);
  step(30);
  Fruit* f = held_in(1);
  ASSERT_EQ(f->_held, 1);
  int smashed = 0;
  f->smashed.connect([&] { ++smashed; });
  // Swing forward at about 6 m/s and let go mid-swing.
  for (int k = 0; k < 6; ++k) {
    rig->flat_local[1] += Vec3(0, 0, -0.1f);
    step();
  }
  rig->grip[1] = false;
  step();
  EXPECT_GT(glm::length(f->_body->linear_velocity()), Fruit::SMASH_SPEED);
  for (int k = 0; k < 90 && !f->gone; ++k) step();
  EXPECT_TRUE(f->gone);
  EXPECT_EQ(smashed, 1);
  // A juice stain lies on the floor.
  bool stain = false;
  tree.root()->walk([&](Node* n) { stain = stain || n->class_name() == "FruitStain"; });
  EXPECT_TRUE(stain);
  // A gentle lob lands whole.
  rig->flat_local[1] = Vec3(0.28f, 0.3f, -0.3f);
  step(5);
  Fruit* lob = held_in(1);
  move_hand(1, Vec3(0, 0, -0.02f), 2);
  rig->grip[1] = false;
  step(120);
  EXPECT_FALSE(lob->gone);
}

TEST_F(FruitTest, AnEmptyHandPunchesAFruitToPulpButTheHandThatThrewItCannotAtOnce) {
  Fruit* f = fruit_at(hand(0) + Vec3(0, 0, -0.25f));
  step();
  move_hand(0, Vec3(0, 0, -0.3f), 6);  // about 3 m/s through it
  EXPECT_TRUE(f->gone);
  // The hand that just threw a fruit cannot punch it until it has been away from it once.
  rig->flat_local[0] = Vec3(-0.28f, -0.3f, -0.45f);
  step(10);
  Fruit* g = held_in(0);
  ASSERT_EQ(g->_held, 0);
  rig->grip[0] = false;
  step();
  ASSERT_EQ(g->_held, -1);
  g->_body->set_freeze(true);  // it hangs where it was let go
  step(int(Fruit::THROW_GRACE / DT) + 2);
  move_hand(0, Vec3(0, 0.06f, 0), 2);  // fast, but never away from it
  EXPECT_FALSE(g->gone);
  // The other, empty hand can punch it.
  const Vec3 to = g->body_position() - hand(1);
  move_hand(1, to * 1.4f, 5);
  EXPECT_TRUE(g->gone);
}

TEST_F(FruitTest, TheHeldBladeCutsAFruitIntoTwoFlyingHalves) {
  install_gear_models();
  auto* sword = tree.root()->add_child(std::make_unique<MonkeSword>());
  sword->holder = 1;
  Fruit* f = fruit_at(Vec3(0.3f, 0.9f, -1.0f));
  f->sword = sword;
  step();
  std::vector<Vec3> normals;
  f->cut_open.connect([&](Vec3 n) { normals.push_back(n); });
  // A vertical blade swept sideways at 6 m/s through the fruit.
  for (int k = 0; k < 12 && !f->gone; ++k) {
    const float x = -0.3f + 0.1f * float(k);
    sword->set_global_transform(Transform3D(Basis(), Vec3(x, 0.9f - 0.2f, -1.0f)));
    sword->set_process(false);
    sword->set_physics_process(false);
    step();
  }
  ASSERT_TRUE(f->gone);
  ASSERT_EQ(normals.size(), 1u);
  EXPECT_NEAR(std::fabs(normals[0].z), 1.0f, 1e-3f);  // up x sideways: across the blade's path
  std::vector<RigidBody3D*> pieces_now;
  tree.root()->walk([&](Node* n) {
    if (n->name() == "FruitPieceA" || n->name() == "FruitPieceB") pieces_now.push_back(static_cast<RigidBody3D*>(n));
  });
  ASSERT_EQ(pieces_now.size(), 2u);
  step(12);
  for (RigidBody3D* b : pieces_now) EXPECT_TRUE(b->global_transform().is_finite());
  EXPECT_GT(glm::length(pieces_now[0]->global_position() - pieces_now[1]->global_position()), 0.3f) << "the halves fly apart";
  int pieces = 0;
  // The halves go after their time and the basket fruit grows back whole at home.
  step(int(Fruit::COME_BACK / DT) + 10);
  EXPECT_FALSE(f->gone);
  pieces = 0;
  tree.root()->walk([&](Node* n) { pieces += n->name() == "FruitPieceA" || n->name() == "FruitPieceB"; });
  EXPECT_EQ(pieces, 0);
  uninstall_gear_models();
}

TEST_F(FruitTest, ACutAlongAZeroOrBrokenNormalStillMakesTwoFiniteHalves) {
  const float nan = std::nanf("");
  for (Vec3 n : {glm::cross(Vec3(0, -1, 0), Vec3(0, 1, 0)), Vec3(0.0f), Vec3(nan, 0, 0), Vec3(1e-9f, 0, 0)}) {
    Fruit* f = fruit_at(Vec3(1, 1, 1));
    step();
    f->slice(n, Vec3(0, -30, 0));
    ASSERT_TRUE(f->gone);
    step(5);
    int pieces = 0;
    tree.root()->walk([&](Node* c) {
      if (c->name() == "FruitPieceA" || c->name() == "FruitPieceB") {
        ++pieces;
        auto* b = static_cast<RigidBody3D*>(c);
        EXPECT_TRUE(b->global_transform().is_finite());
        EXPECT_TRUE(is_finite(b->linear_velocity()));
        EXPECT_NEAR(b->global_transform().basis.determinant(), 1.0f, 1e-3f);
        c->queue_free();
      }
    });
    EXPECT_EQ(pieces, 2);
    f->queue_free();
    step();
  }
}

TEST_F(FruitTest, EatingHealsOnlyWhatWasLostAndSaysSo) {
  auto h = std::make_unique<PlayerHealth>();
  health = tree.root()->add_child(std::move(h));
  health->add_to_group("player_health");
  health->hp = 5;
  Fruit* f = held_in(1);
  std::vector<std::string> eaten;
  f->eaten.connect([&](std::string k) { eaten.push_back(k); });
  // Brought to the mouth, it is eaten once it has been held long enough.
  for (int k = 0; k < 60 && !f->gone; ++k) {
    rig->flat_local[1] += (Vec3(0.0f, -0.12f, -0.1f) - rig->flat_local[1]) * 0.3f;
    step();
  }
  EXPECT_TRUE(f->gone);
  EXPECT_EQ(eaten, std::vector<std::string>{"orange"});
  EXPECT_EQ(health->hp, 6);
  // At full health nothing is healed, and heal says so.
  health->hp = PlayerHealth::MAX;
  EXPECT_FALSE(Fruit::heal(&tree, 1, rig));
  health->hp = 3;
  EXPECT_TRUE(Fruit::heal(&tree, 1, rig));
  // Without a health node nothing heals.
  health->remove_from_group("player_health");
  EXPECT_FALSE(Fruit::heal(&tree, 1, rig));
}

TEST_F(FruitTest, ReleasedOverTheShoulderAFruitGoesIntoTheBagAndAFullBagThrowsItInstead) {
  Fruit* f = held_in(1);
  // Over the right shoulder, behind the head.
  for (int k = 0; k < 40; ++k) {
    rig->flat_local[1] += (Vec3(0.16f, 0.02f, 0.14f) - rig->flat_local[1]) * 0.3f;
    step();
  }
  ASSERT_TRUE(Fruit::over_shoulder(rig->head_transform(), f->grip_point(1).origin, rig->body_scale));
  rig->grip[1] = false;
  step();
  EXPECT_TRUE(f->gone);
  EXPECT_EQ(bag.count("orange"), 1);
  // A full bag: the fruit is thrown, nothing lost or doubled.
  ASSERT_TRUE(bag.take("orange", 1));
  while (bag.add("wood", 64) > 0) {
  }
  rig->flat_local[1] = Vec3(0.28f, -0.3f, -0.45f);
  step(5);
  Fruit* g = held_in(1);
  ASSERT_EQ(g->_held, 1);
  for (int k = 0; k < 40; ++k) {
    rig->flat_local[1] += (Vec3(0.16f, 0.02f, 0.14f) - rig->flat_local[1]) * 0.3f;
    step();
  }
  rig->grip[1] = false;
  step();
  EXPECT_FALSE(g->gone);
  EXPECT_EQ(g->_held, -1);
  EXPECT_EQ(bag.count("orange"), 0);
}

TEST_F(FruitTest, TheBananaBoostEndsByTakingOffOnlyItsOwnPartOfTheTuning) {
  const float jump = rig->loco.jump_multiplier;
  const float cap = rig->loco.max_jump_speed;
  Fruit::boost(rig, 12.0);
  EXPECT_TRUE(Fruit::boosted(rig));
  EXPECT_NEAR(rig->loco.jump_multiplier, jump + Fruit::BOOST_JUMP, 1e-5f);
  EXPECT_NEAR(rig->loco.max_jump_speed, cap + Fruit::BOOST_SPEED, 1e-5f);
  // A second banana 10 s in: boosted once, not twice; the end moves to 12 s after it.
  step(int(10.0 / DT));
  Fruit::boost(rig, 12.0);
  EXPECT_NEAR(rig->loco.jump_multiplier, jump + Fruit::BOOST_JUMP, 1e-5f);
  // Meanwhile the wrist menu switches SPEED on, which sets the jump numbers outright.
  MoveTuning::Combination c;
  c.speed = true;
  rig->tuning.combination = c;
  rig->retune();
  const MoveTuning::Numbers menu = MoveTuning::combined(c);
  EXPECT_NEAR(rig->loco.jump_multiplier, menu.jump_multiplier + Fruit::BOOST_JUMP, 1e-5f);
  step(int(3.0 / DT));  // 13 s after the first: still boosted
  EXPECT_TRUE(Fruit::boosted(rig));
  // Paused, the boost's time waits.
  tree.set_paused(true);
  step(int(20.0 / DT));
  EXPECT_TRUE(Fruit::boosted(rig));
  tree.set_paused(false);
  step(int(10.0 / DT));
  EXPECT_FALSE(Fruit::boosted(rig));
  EXPECT_NEAR(rig->loco.jump_multiplier, menu.jump_multiplier, 1e-5f);
  EXPECT_NEAR(rig->loco.max_jump_speed, menu.max_jump_speed, 1e-5f);
  // Ending again changes nothing.
  Fruit::end_boost(rig);
  EXPECT_NEAR(rig->loco.jump_multiplier, menu.jump_multiplier, 1e-5f);
}

TEST_F(FruitTest, AFarBasketFruitNapsAndWakesWhenThePlayerComesNearOrItIsMoved) {
  Fruit* f = fruit_at(Vec3(8, 0.1f, 0));
  step(3);
  EXPECT_TRUE(f->napping());
  EXPECT_FALSE(f->is_physics_processing());
  rig->teleport(Vec3(7, 1.2f, 0));
  step(3);
  EXPECT_FALSE(f->napping());
  rig->teleport(Vec3(0, 1.2f, 0));
  step(3);
  ASSERT_TRUE(f->napping());
  f->_body->set_global_position(Vec3(8, 0.5f, 0));
  EXPECT_FALSE(f->napping());
}

TEST(FruitBasketTest, PilesAreSeededAndANearEmptyBasketTooSmallLaysFewerInsteadOfSearchingOn) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  struct Case {
    std::string fill;
    Vec2 inner;
    int bed, real;
    size_t spots_at_most, spots_at_least;
  };
  const Case cases[] = {
      {"full", Vec2(1.44f, 3.04f), 170, 38, 38, 38},
      {"bananas", Vec2(1.44f, 3.04f), 170, 38, 20, 20},
      {"near_empty", Vec2(1.44f, 3.04f), 170, 38, 3, 3},
      {"near_empty", Vec2(0.34f, 0.34f), 60, 6, 2, 1},  // no room for three 0.204 m apart
      {"near_empty", Vec2(0.05f, 0.05f), 60, 6, 1, 1},
      {"empty", Vec2(1.44f, 3.04f), 170, 38, 0, 0},
  };
  for (const Case& c : cases) {
    FruitBasket a, b;
    for (FruitBasket* k : {&a, &b}) {
      k->fill = c.fill;
      k->inner = c.inner;
      k->bed_count = c.bed;
      k->real_count = c.real;
      k->mix_seed = 3;
    }
    auto sa = a.spots(), sb = b.spots();
    SCOPED_TRACE(c.fill);
    EXPECT_LE(sa.size(), c.spots_at_most);
    EXPECT_GE(sa.size(), c.spots_at_least);
    ASSERT_EQ(sa.size(), sb.size());
    for (size_t i = 0; i < sa.size(); ++i) {
      EXPECT_EQ(sa[i].kind, sb[i].kind);
      EXPECT_EQ(sa[i].at.origin, sb[i].at.origin);
    }
    if (c.fill == "full") {
      // The top fruit lie on the bed, crowning its middle.
      auto pile = a._pile();
      float bed_top = 0.0f;
      for (int i = 0; i < c.bed; ++i) bed_top = std::max(bed_top, pile[size_t(i)].at.origin.y);
      float top_mean = 0.0f;
      for (const auto& s : sa) top_mean += s.at.origin.y / float(sa.size());
      EXPECT_GT(top_mean, Fruit::SIZE);
      int oranges = 0;
      for (const auto& s : pile) oranges += s.kind == "orange";
      EXPECT_NEAR(float(oranges) / float(pile.size()), 0.55f, 0.1f);
    }
  }
}

TEST_F(FruitTest, TheBatchDrawsRestingFruitSixtyFourAKindAndSkipsFramesWithoutAStir) {
  std::vector<Fruit*> oranges;
  for (int i = 0; i < 65; ++i) oranges.push_back(fruit_at(Vec3(float(i % 13) * 0.2f - 1.3f, 0.07f, -1.0f - float(i / 13) * 0.2f)));
  auto* batch = tree.root()->add_child(std::make_unique<FruitBatch>());
  step(2);
  EXPECT_EQ(batch->drawn("orange"), 64);
  int batched = 0;
  for (Fruit* f : oranges) batched += batch->batched(f);
  EXPECT_EQ(batched, 64);
  // Taken in hand, a fruit leaves the batch and shows its own meshes.
  Fruit* f = oranges.front();
  ASSERT_TRUE(f->hold(1));
  rig->grip[1] = true;
  step();
  EXPECT_FALSE(batch->batched(f));
  // With everything asleep and still, no redraw runs.
  f->queue_free();
  rig->grip[1] = false;
  rig->teleport(Vec3(8, 1.2f, 8));
  step(30);
  const int before = batch->redraws;
  step(10);
  EXPECT_EQ(batch->redraws, before);
}

}  // namespace
}  // namespace vt
