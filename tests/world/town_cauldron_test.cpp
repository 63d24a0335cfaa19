// The cauldron on the real physics with the real flat rig, real fruit, the real pool of bottles and
// the real bag: a banana falling into its mouth sets a speed brew of four fillings, a coconut
// replaces it, a fruit held or of another kind is left; four empty bottles fill in turn as the
// liquid sinks, the fifth stays empty, and the dip's depth counts to the centimetre; the keeper
// hands one bottle a grip at his chest and none while his last lies by him; the hint comes once
// in 90 s of the pot's clock; the card shows near and sells for exactly its gold; a brew counts for
// a "brew" quest.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/rendering_server.h"
#include "game/core/settings.h"
#include "game/rules/inventory.h"
#include "game/rules/island_quests.h"
#include "game/rules/kingdom_specs.h"
#include "game/rules/potions.h"
#include "player/monke_player.h"
#include "tests/game/progress_fixture.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "world/fruit/fruit.h"
#include "world/town/cauldron.h"
#include "world/town/craft_merge.h"
#include "world/town/npc.h"
#include "world/town/potion.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;
const Vec3 POT(0.0f, 0.0f, 0.0f);

class CauldronTest : public testing::ProgressTest {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }

  SceneTree tree;
  PhysicsServer physics{&tree};
  MonkePlayer* rig = nullptr;
  PotionSpawner* spawner = nullptr;
  Cauldron* pot = nullptr;
  Inventory bag;

  void SetUp() override {
    ProgressTest::SetUp();
    tree.set_physics_ticks_per_second(60);
    Settings::install(tree);
    auto floor = std::make_unique<StaticBody3D>("Floor");
    floor->set_position(Vec3(0, -0.5f, 0));
    floor->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(40, 1, 40)));
    tree.root()->add_child(std::move(floor));
    auto r = std::make_unique<MonkePlayer>();
    r->set_position(Vec3(6.0f, 1.2f, 6.0f));
    rig = tree.root()->add_child(std::move(r));
    Fruit::bag = &bag;
    Fruit::claimed = {nullptr, nullptr};
    auto s = std::make_unique<PotionSpawner>();
    s->player = rig;
    s->inventory = &bag;
    spawner = tree.root()->add_child(std::move(s));
    Potion::bag = &bag;
    pot = Cauldron::build(tree.root(), POT, rig, nullptr, nullptr, [](const Vec3&) { return 0.0f; });
    ASSERT_NE(pot, nullptr);
    ASSERT_NE(pot->npc, nullptr);
    ASSERT_NE(pot->shop, nullptr);
    pot->shop->inventory = &bag;
    step(60);
  }
  void TearDown() override {
    while (tree.root()->child_count() > 0) tree.root()->remove_child(tree.root()->get_child(0));
    Fruit::bag = nullptr;
    Potion::bag = nullptr;
    ProgressTest::TearDown();
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  Fruit* fruit_at(const Vec3& at, const std::string& kind) {
    auto f = std::make_unique<Fruit>();
    f->kind = kind;
    f->one_shot = true;
    f->player = rig;
    f->set_position(at);
    Fruit* out = tree.root()->add_child(std::move(f));
    out->drop_free();  // loose, as a hand lets it go
    return out;
  }
  // Steps until the pot takes what falls (at most two seconds).
  bool until(const std::function<bool()>& done, int frames = 120) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      step();
    }
    return done();
  }
  // An empty bottle hanging with its mouth at a height over the pot's axis.
  Potion* bottle_with_mouth_at(float y) {
    Potion* b = spawner->give_at(Potions::BOTTLE, Vec3(0.0f, 3.0f, 0.0f), false);
    if (!b) return nullptr;
    const Vec3 off = b->mouth_pos() - b->pos();
    b->activate(Potions::BOTTLE, Transform3D(Basis(), Vec3(0.0f, y, 0.0f) - off));
    return b;
  }
  Vec3 chest() const { return pot->npc->ground + Vec3(0.0f, 0.7f * pot->npc->eye_y(), 0.0f); }
  // Stands the rig so that its hand h is at the point, then waits a few frames.
  void hand_to(int h, const Vec3& at) {
    for (int i = 0; i < 4; ++i) {
      const Vec3 d = at - rig->hand_transform(h).origin;
      rig->teleport(rig->global_position() + d);
      step(2);
    }
  }
  void grip(int h, bool on) {
    rig->grip[size_t(h)] = on;
    step();
  }
};

TEST_F(CauldronTest, ARecipeFruitFallingInSetsABrewAndAnotherFruitReplacesIt) {
  EXPECT_TRUE(pot->recipe.empty()) << "built as water";
  EXPECT_EQ(pot->charges, 0);
  // An orange in the pot is no recipe: it stays and sets nothing.
  Fruit* orange = fruit_at(POT + Vec3(0.05f, 0.9f, 0.0f), "orange");
  step(60);
  EXPECT_FALSE(orange->gone);
  EXPECT_TRUE(pot->recipe.empty());
  orange->vanish();
  std::string brewed;
  pot->brewed.connect(pot, [&](const std::string& id) { brewed = id; });
  Fruit* banana = fruit_at(POT + Vec3(0.1f, 1.4f, 0.0f), "banana");
  ASSERT_TRUE(until([&] { return banana->gone; })) << "the falling banana was not taken";
  EXPECT_EQ(pot->recipe, Potions::SPEED);
  EXPECT_EQ(pot->charges, Cauldron::CHARGES);
  EXPECT_EQ(brewed, Potions::SPEED);
  EXPECT_TRUE(pot->merge->playing()) << "the fruit flies in and pops as the potion";
  EXPECT_EQ(pot->liquid_colour(), Potion::kind_of(Potions::SPEED).liquid);
  // One dip, then a coconut: a fresh feather brew with all four fillings.
  Potion* b = bottle_with_mouth_at(Cauldron::SURFACE_Y - 0.02f);
  ASSERT_NE(b, nullptr);
  step(2);
  EXPECT_EQ(pot->charges, Cauldron::CHARGES - 1);
  b->deactivate();
  Fruit* nut = fruit_at(POT + Vec3(-0.1f, 1.2f, 0.05f), "coconut");
  ASSERT_TRUE(until([&] { return nut->gone; })) << "the falling coconut was not taken";
  EXPECT_EQ(pot->recipe, Potions::LOWGRAV);
  EXPECT_EQ(pot->charges, Cauldron::CHARGES);
  // A banana held over the mouth is the player's still.
  rig->flat_local[1] = Vec3(0.28f, 0.2f, -0.45f);
  step(20);
  auto made = std::make_unique<Fruit>();
  made->kind = "banana";
  made->one_shot = true;
  made->player = rig;
  made->set_position(rig->hand_transform(1).origin);
  Fruit* held = tree.root()->add_child(std::move(made));
  step();
  grip(1, true);
  step(2);
  ASSERT_EQ(held->_held, 1);
  hand_to(1, POT + Vec3(0.0f, 0.8f, 0.0f));
  step(10);
  EXPECT_FALSE(held->gone);
  EXPECT_EQ(pot->recipe, Potions::LOWGRAV);
  // Let go, it drops in.
  grip(1, false);
  ASSERT_TRUE(until([&] { return held->gone; })) << "the banana let go over the pot was not taken";
  EXPECT_EQ(pot->recipe, Potions::SPEED);
}

TEST_F(CauldronTest, FourBottlesFillAsTheLiquidSinksAndTheFifthStaysEmpty) {
  ASSERT_TRUE(pot->add_ingredient("banana"));
  step(2);
  EXPECT_FLOAT_EQ(pot->liquid_y(), Cauldron::SURFACE_Y);
  int filled = 0;
  pot->filled.connect(pot, [&](const std::string& id) {
    EXPECT_EQ(id, Potions::SPEED);
    ++filled;
  });
  const float sunk[] = {0.51f, 0.48f, 0.45f, Cauldron::SURFACE_Y};
  for (int i = 0; i < Cauldron::CHARGES; ++i) {
    SCOPED_TRACE(i);
    // The mouth a little under the liquid as it stands now.
    Potion* b = bottle_with_mouth_at(pot->liquid_y() - 0.05f);
    ASSERT_NE(b, nullptr);
    step(2);
    EXPECT_EQ(b->kind, Potions::SPEED) << "bottle " << i << " was not filled";
    EXPECT_NEAR(pot->liquid_y(), sunk[i], 1e-4f);
    b->deactivate();
  }
  EXPECT_EQ(filled, Cauldron::CHARGES);
  EXPECT_TRUE(pot->recipe.empty()) << "after the fourth the pot is water";
  EXPECT_EQ(pot->charges, 0);
  EXPECT_EQ(pot->liquid_colour(), Cauldron::WATER);
  Potion* fifth = bottle_with_mouth_at(Cauldron::SURFACE_Y - 0.05f);
  ASSERT_NE(fifth, nullptr);
  step(2);
  EXPECT_EQ(fifth->kind, Potions::BOTTLE);
  fifth->deactivate();
  // The dip counts to the centimetre: 5 cm over the surface is out, 3 cm in.
  ASSERT_TRUE(pot->add_ingredient("banana"));
  struct Case {
    float over;
    bool fills;
  };
  for (const Case c : {Case{0.05f, false}, Case{0.03f, true}}) {
    SCOPED_TRACE(c.over);
    Potion* b = bottle_with_mouth_at(Cauldron::SURFACE_Y + c.over);
    ASSERT_NE(b, nullptr);
    step(2);
    EXPECT_EQ(b->kind == Potions::SPEED, c.fills);
    b->deactivate();
  }
}

TEST_F(CauldronTest, TheKeeperHandsOneBottleAtHisChestAndNoneWhileHisLastLiesByHim) {
  int given = 0;
  pot->bottle_given.connect(pot, [&] { ++given; });
  hand_to(0, chest());
  grip(0, true);
  ASSERT_EQ(given, 1) << "a grip at his chest takes a bottle";
  auto* first = dynamic_cast<Potion*>(Fruit::claimed[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->held, 0);
  EXPECT_EQ(first->kind, Potions::BOTTLE);
  // Let go and gripped again at once, inside the gap: nothing more.
  grip(0, false);
  grip(0, true);
  EXPECT_EQ(given, 1);
  grip(0, false);
  step(int(Cauldron::GAP / DT) + 30);
  // It lies by him now: a fresh grip gives nothing.
  ASSERT_FALSE(first->held >= 0);
  hand_to(0, chest());
  grip(0, true);
  EXPECT_EQ(given, 1) << "his last bottle still lies by him";
  grip(0, false);
  // Once it is gone (drunk, bagged, carried off), the next grip gives another.
  first->deactivate();
  grip(0, true);
  EXPECT_EQ(given, 2);
  auto* second = dynamic_cast<Potion*>(Fruit::claimed[0]);
  ASSERT_NE(second, nullptr);
  second->deactivate();
  grip(0, false);
  step(int(Cauldron::GAP / DT) + 5);
  // A hand too far is not at his chest; at body scale 2 a metre is within reach.
  const Vec3 off = glm::normalize(rig->hand_transform(1).origin - chest()) * 0.95f;
  hand_to(1, chest() + off);
  grip(1, true);
  EXPECT_EQ(given, 2) << "0.95 m is out of reach at body scale 1";
  grip(1, false);
  rig->body_scale = 2.0f;
  step(2);
  hand_to(1, chest() + off);
  ASSERT_NEAR(glm::length(rig->hand_transform(1).origin - chest()), 0.95f, 0.02f);
  grip(1, true);

  EXPECT_EQ(given, 3) << "at body scale 2 the reach is a metre";
  grip(1, false);
  rig->body_scale = 1.0f;
}

TEST_F(CauldronTest, TheHintComesOnApproachAtMostEveryNinetySeconds) {
  QuestNpc* npc = pot->npc;
  npc->approached.emit();
  EXPECT_TRUE(npc->talking()) << "the first approach says the hint";
  for (int i = 0; i < 60 * 30 && npc->talking(); ++i) step();
  ASSERT_FALSE(npc->talking());
  npc->approached.emit();
  EXPECT_FALSE(npc->talking()) << "again within 90 s: nothing";
  for (int i = 0; i < 60 * 100 && pot->clock() < Cauldron::HINT_EVERY + 1.0; ++i) step();
  npc->approached.emit();
  EXPECT_TRUE(npc->talking()) << "after 90 s it is said again";
}

TEST_F(CauldronTest, TheCardShowsNearAndSellsForExactlyItsGold) {
  PotionShop* shop = pot->shop;
  EXPECT_EQ(PotionShop::price(Potions::SPEED), 15);
  EXPECT_EQ(PotionShop::price("banana"), -1);
  EXPECT_EQ(PotionShop::label(Potions::LOWGRAV), "Feather: 20 gold");
  // Far: hidden; near: shown with one button a potion.
  step(2);
  EXPECT_FALSE(shop->card_visible());
  const Vec3 card = shop->card()->global_position();
  rig->teleport(card + Vec3(0.0f, -1.0f, 1.5f));
  step(10);
  ASSERT_TRUE(shop->card_visible());
  ASSERT_EQ(shop->buttons().size(), PotionShop::STOCK.size());
  // Refused: not sold, too poor, a full bag; nothing taken.
  EXPECT_FALSE(shop->buy("banana"));
  bag.add(Inventory::COIN, 15);
  EXPECT_FALSE(shop->buy(Potions::LOWGRAV));
  EXPECT_EQ(bag.count(Inventory::COIN), 15);
  for (auto& s : bag.slots) s = {"stone", Inventory::MAX_STACK};
  bag.recount();
  EXPECT_FALSE(shop->buy(Potions::SPEED)) << "no room: the gold stays";
  EXPECT_EQ(bag.count(Inventory::COIN), 15);
  for (auto& s : bag.slots) s.clear();
  bag.recount();
  step(2);
  EXPECT_EQ(shop->buttons()[2]->_base, PotionShop::FULL) << "15 gold covers the speed brew";
  std::string bought;
  shop->bought.connect(shop, [&](const std::string& id) { bought = id; });
  EXPECT_TRUE(shop->buy(Potions::SPEED));
  EXPECT_EQ(bought, Potions::SPEED);
  EXPECT_EQ(bag.count(Inventory::COIN), 0);
  EXPECT_EQ(bag.count(Potions::SPEED), 1);
  step(2);
  for (UiButton* b : shop->buttons()) EXPECT_EQ(b->_base, PotionShop::BTN) << b->label();
  rig->teleport(card + Vec3(0.0f, -1.0f, 6.0f));
  step(10);
  EXPECT_FALSE(shop->card_visible());
}

TEST_F(CauldronTest, EveryFillingCountsForABrewQuest) {
  KingdomSpecs::source = [] {
    return json_parse(R"([{"id": "port", "title": "Port", "pos": [0, 0, 500], "quests": [
        {"id": "brewer", "giver": "barkeep", "kind": "brew", "what": "potion_speed", "count": 3}]}])");
  };
  IslandQuests::reload();
  ASSERT_TRUE(IslandQuests::accept("port_brewer"));
  ASSERT_TRUE(pot->add_ingredient("banana"));
  for (int i = 0; i < 2; ++i) {
    Potion* b = bottle_with_mouth_at(pot->liquid_y() - 0.05f);
    ASSERT_NE(b, nullptr);
    step(2);
    b->deactivate();
  }
  EXPECT_EQ(IslandQuests::count("port_brewer"), 2);
  KingdomSpecs::source = nullptr;
  IslandQuests::reload();
}

}  // namespace
}  // namespace vt
