// Potions at the desk in the real main scene: offline and headless, the real rig in flat mode on
// the generated hub with its waterfall, the real bag and the real physics, driven by key and mouse
// events. A bottle from the waterfall is walked up to, taken with F, drunk with E and its size
// boing and movement follow; a brew thrown with a mouse sweep shatters on the ground and soaks the
// thrower; B puts a bottle in the bag; the pool never takes the slot of a bottle lying as an item.
// Every wait is counted in physics frames.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/input/input.h"
#include "game/rules/inventory.h"
#include "game/rules/potions.h"
#include "startup/steps.h"
#include "main_scene.h"
#include "mod/mod_menu.h"
#include "sword/arrow_pool.h"
#include "sword/monke_bow.h"
#include "player/monke_player.h"
#include "tests/program/hub_session.h"
#include "ui/menu/monke_ui.h"
#include "world/fruit/fruit.h"
#include "world/hub/hub_map.h"
#include "world/town/potion.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct FlatPotions : HubSession {
  PotionSpawner* spawner = nullptr;
  Inventory* bag = nullptr;

  void SetUp() override {
    Potions::clear();
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    spawner = potion_spawner(*main);
    ASSERT_NE(spawner, nullptr);
    ASSERT_NE(main->interface_root(), nullptr);
    bag = main->interface_root()->inventory;
    Input::set_mouse_captured(true);
  }
  void TearDown() override {
    Input::set_mouse_captured(false);
    HubSession::TearDown();
    Potions::clear();
  }
  void look_at(const Vec3& at) {
    const Vec3 d = at - p->head_transform().origin;
    p->look_yaw = std::atan2(-d.x, -d.z);
    p->look_pitch = std::atan2(d.y, std::hypot(d.x, d.z));
    steps(2);
  }
  // Walks up to the bottle as a player would: from a spot a little way off where the player stands
  // at about its height (the first of eight directions that has one), with W, then looks at it and
  // presses F until the left hand holds it. Each wait is a few seconds of frames at most.
  bool take(Potion* b) {
    for (int d = 0; d < 8 && b->held < 0; ++d) {
      const float a = float(d) * float(M_PI) / 4.0f;
      p->teleport(b->pos() + Vec3(std::cos(a), 0.0f, std::sin(a)) * 1.2f + Vec3(0.0f, 0.5f, 0.0f));
      steps(40);
      if (!p->on_floor() || std::fabs(p->global_position().y - b->pos().y) > 0.8f) continue;
      hub_key(Key::W, true);
      for (int i = 0; i < 240 && distance_xz(p->global_position(), b->pos()) > 0.45f; ++i) look_at(b->pos());
      hub_key(Key::W, false);
      steps(10);
      look_at(b->pos());
      hub_key(Key::F, true);
      for (int i = 0; i < 90 && b->held < 0; ++i) steps(1);
      if (b->held < 0) {
        hub_key(Key::F, false);
        steps(2);
      }
    }
    return b->held == 0;
  }
};

}  // namespace

TEST_F(FlatPotions, AWaterfallBottleIsTakenWithFAndDrunkWithE) {
  auto* map = dynamic_cast<HubMap*>(main->map);
  ASSERT_NE(map, nullptr);
  ASSERT_NE(map->_fall, nullptr) << "the hub has its waterfall";
  EXPECT_NEAR(spawner->countdown(), Potions::SPAWN_EVERY, 60.0) << "the first bottle comes five minutes in";
  Potion* b = spawner->spawn_at_waterfall(Potions::GIANT);
  ASSERT_NE(b, nullptr);
  // It stands on dry ground beside the waterfall's pool.
  const AABB fall = map->_fall->mesh()->aabb().transformed(map->_fall->global_transform());
  EXPECT_LT(distance_xz(b->pos(), fall.center()), PotionSpawner::FOOT_RINGS.back() + 0.1f);
  EXPECT_LT(b->pos().y, fall.position.y + PotionSpawner::FOOT_RISE + 0.2f);
  EXPECT_GE(b->pos().y, map->water_y(b->pos()));
  ASSERT_TRUE(take(b)) << tail();
  EXPECT_TRUE(b->corked);
  std::string drank;
  b->drunk.connect(b, [&](const std::string& k) { drank = k; });
  hub_key(Key::E, true);
  for (int i = 0; i < 180 && drank.empty(); ++i) steps(1);
  hub_key(Key::E, false);
  hub_key(Key::F, false);
  ASSERT_EQ(drank, Potions::GIANT) << "E did not drink the bottle";
  EXPECT_FALSE(b->active);
  EXPECT_EQ(Fruit::claimed[0], nullptr) << "the hand is free again";
  // The boing grows the player to the potion's size, and the movement follows through the one tuning.
  EXPECT_TRUE(spawner->boinging());
  for (int i = 0; i < 120 && spawner->boinging(); ++i) steps(1);
  EXPECT_FLOAT_EQ(p->body_scale, 2.0f);
  EXPECT_FLOAT_EQ(p->tuning.scale, 2.0f);
  if (ModMenu::local) {
    ASSERT_TRUE(p->tuning.combination.has_value());
    EXPECT_FLOAT_EQ(p->tuning.combination->scale, 2.0f);
  }
}

TEST_F(FlatPotions, ABrewThrownWithAMouseSweepShattersAndSoaksTheThrower) {
  Potion* b = spawner->give(Potions::SPEED, 0);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(take(b)) << tail();
  int soaked = -1;
  b->shattered.connect(b, [&](const std::string&, int n) { soaked = n; });
  // Down and to the right, fast, letting go during the sweep.
  p->look_pitch = -0.3f;
  hub_button(MouseButton::LEFT, true);
  for (int i = 0; i < 20; ++i) {
    hub_motion(Vec2(-10.0f, -8.0f));
    steps(1);
  }
  for (int i = 0; i < 3; ++i) {
    hub_motion(Vec2(110.0f, 60.0f));
    steps(1);
  }
  hub_key(Key::F, false);
  for (int i = 0; i < 2; ++i) {
    hub_motion(Vec2(110.0f, 60.0f));
    steps(1);
  }
  hub_button(MouseButton::LEFT, false);
  EXPECT_TRUE(b->thrown) << "let go too slowly to break";
  for (int i = 0; i < 240 && soaked < 0; ++i) steps(1);
  EXPECT_EQ(soaked, 1) << "it did not break beside the thrower";
  EXPECT_TRUE(Potions::mine.has("speed"));
  EXPECT_FALSE(b->active);
}

TEST_F(FlatPotions, BPutsABottleInTheBagAndAKeptBottleIsNeverReused) {
  const int64_t before = bag->count(Potions::SMALL);
  Potion* b = spawner->give(Potions::SMALL, 0);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(take(b)) << tail();
  hub_key(Key::B, true);
  for (int i = 0; i < 120 && b->active; ++i) steps(1);
  hub_key(Key::B, false);
  hub_key(Key::F, false);
  steps(3);
  EXPECT_FALSE(b->active);
  EXPECT_EQ(bag->count(Potions::SMALL), before + 1) << "B did not bag the bottle";

  // Four bottles lying as items fill the pool: a waterfall bottle takes no slot, and a bottle given
  // from the bag puts one of them back into the bag before taking its slot.
  std::vector<Potion*> lying;
  for (int i = 0; i < PotionSpawner::POOL; ++i) lying.push_back(spawner->give(Potions::GIANT, 1));
  for (Potion* x : lying) ASSERT_NE(x, nullptr);
  const int64_t giants = bag->count(Potions::GIANT);
  EXPECT_EQ(spawner->spawn_at_waterfall(), nullptr);
  for (Potion* x : lying) EXPECT_TRUE(x->active);
  Potion* more = spawner->give(Potions::SPEED, 1);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->kind, Potions::SPEED);
  EXPECT_EQ(bag->count(Potions::GIANT), giants + 1) << "the bottle whose slot was taken is lost";
}

// A potion used from the bag at the desk hangs where the right grip key closes the hand: G takes it.
TEST_F(FlatPotions, ABottleFromTheBagIsTakenWithG) {
  bag->add(Potions::SPEED, 1);
  const int64_t before = bag->count(Potions::SPEED);
  main->interface_root()->equip(Potions::SPEED);
  EXPECT_EQ(bag->count(Potions::SPEED), before - 1);
  Potion* b = nullptr;
  for (Potion* x : spawner->pool)
    if (x && x->active && x->kind == Potions::SPEED) b = x;
  ASSERT_NE(b, nullptr) << "no bottle came out of the bag";
  hub_key(Key::G, true);
  for (int i = 0; i < 90 && b->held < 0; ++i) steps(1);
  EXPECT_EQ(b->held, 1) << "G did not take it";
  hub_key(Key::G, false);
  steps(3);
}

// An arrow through a brew breaks it; through a size potion it flies on and the bottle stays whole.
TEST_F(FlatPotions, AnArrowBreaksABrewButNotASizePotion) {
  auto* bow = dynamic_cast<MonkeBow*>(main->bow);
  ASSERT_NE(bow, nullptr);
  struct Case {
    const char* kind;
    bool breaks;
  };
  for (const Case& c : {Case{Potions::SPEED, true}, Case{Potions::GIANT, false}}) {
    SCOPED_TRACE(c.kind);
    const Vec3 at = p->global_position() + yaw().xform(Vec3(2.0f, 1.0f, -3.0f));
    Potion* b = spawner->give_at(c.kind, at, false);
    ASSERT_NE(b, nullptr);
    int broke = 0;
    b->shattered.connect(b, [&](const std::string&, int) { ++broke; });
    const Vec3 from = at + yaw().xform(Vec3(-2.0f, 0.0f, 0.0f));  // near enough that it barely drops
    const int a = bow->pool->take();
    ASSERT_GE(a, 0);
    bow->pool->place(a, from, glm::normalize(at - from));
    bow->pool->fire(a, glm::normalize(at - from) * 30.0f);
    for (int i = 0; i < 30; ++i) steps(1);
    EXPECT_EQ(broke, c.breaks ? 1 : 0);
    EXPECT_EQ(b->active, !c.breaks);
    b->deactivate();
  }
}
