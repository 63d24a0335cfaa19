// The cauldron at the desk in the real main scene: offline and headless, the real rig in flat mode,
// the real kingdom islands built whole, the real pool of bottles and the real bag, driven by key and
// mouse events. On Port Plantain the pot stands beside the first blue home with its keeper; a banana
// from the bag taken with G and let go over the pot sets a speed brew; four times the keeper hands a bottle into
// the hand that grips at his chest, the mouse lowers it into the brew and it fills, and B bags it;
// the price card opens near and a click buys a brew for its gold.
// Every wait is counted in physics frames.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/input/input.h"
#include "game/rules/inventory.h"
#include "game/rules/potions.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "startup/steps.h"
#include "tests/program/hub_session.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "ui/menu/monke_ui.h"
#include "world/fruit/fruit.h"
#include "world/islands/island_build.h"
#include "world/town/cauldron.h"
#include "world/town/npc.h"
#include "world/town/potion.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct FlatCauldron : HubSession {
  Inventory* bag = nullptr;
  Cauldron* pot = nullptr;
  KingdomIsland* port = nullptr;

  void SetUp() override {
    Potions::clear();
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(main->interface_root(), nullptr);
    bag = main->interface_root()->inventory;
    for (int i = 0; i < 20000 && !main->full_done; ++i) steps(1);
    ASSERT_TRUE(main->full_done) << tail();
    for (Node* n : main->kingdoms)
      if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->id == "port_plantain") port = k;
    ASSERT_NE(port, nullptr);
    pot = dynamic_cast<Cauldron*>(port->find_child("Cauldron"));
    ASSERT_NE(pot, nullptr) << "Port Plantain has no cauldron";
    Input::set_mouse_captured(true);
  }
  // Stands `back` metres from a point across the ground (away along `away`), the view on it.
  void stand_by(const Vec3& at, Vec3 away, float back) {
    away.y = 0.0f;
    away = glm::normalize(away);
    p->teleport(at + away * back + Vec3(0.0f, 0.6f, 0.0f));
    steps(40);
    look_at(at);
  }
  void TearDown() override {
    Input::set_mouse_captured(false);
    HubSession::TearDown();
    Potions::clear();
  }
  // Moves the player across the ground so that hand h comes over the point (a few tries).
  void hand_over(int h, const Vec3& at) {
    for (int i = 0; i < 4; ++i) {
      Vec3 d = at - p->hand_transform(h).origin;
      d.y = 0.0f;
      p->teleport(p->global_position() + d + Vec3(0.0f, 0.05f, 0.0f));
      steps(20);
    }
  }
};

}  // namespace

TEST_F(FlatCauldron, ABananaLetGoOverThePotBrewsAndFourBottlesFromTheKeeperFill) {
  // The pot stands beside the first blue home, on the ground, with its keeper and his card.
  ASSERT_NE(pot->npc, nullptr);
  ASSERT_NE(pot->shop, nullptr);
  EXPECT_EQ(pot->npc->name(), Cauldron::NPC_NAME);
  const Vec3 at = pot->global_position();
  EXPECT_LT(glm::length(at - pot->npc->ground), 2.0f) << "the keeper stands by his pot";
  // Stand beside it, facing it, and take a banana with F where the left hand reaches.
  const Vec3 away = glm::normalize(Vec3(pot->npc->ground.x - at.x, 0.0f, pot->npc->ground.z - at.z));
  stand_by(at, away, 1.2f);
  steps(60);
  ASSERT_TRUE(p->on_floor()) << "the player stands beside the pot";
  // A banana out of the bag, laid where the right grip key closes the hand, taken with G.
  MonkeUi* ui = main->interface_root();
  bag->add("banana", 1);
  const size_t had = Fruit::all.size();
  ui->equip("banana");
  steps(2);
  ASSERT_GT(Fruit::all.size(), had);
  Fruit* banana = Fruit::all.back();
  ASSERT_EQ(banana->kind, "banana");
  hub_key(Key::G, true);
  for (int i = 0; i < 90 && banana->_held != 1; ++i) steps(1);
  ASSERT_EQ(banana->_held, 1) << "G did not take the banana" << tail();
  p->look_pitch = 0.0f;  // the view level, the hand rests high enough over the rim
  steps(40);  // the hand comes back
  // The mouse lifts the hand over the rim, the player steps so it is over the pot's mouth, and the
  // key let go drops the banana in.
  hub_button(MouseButton::LEFT, true);
  for (int i = 0; i < 90 && banana->body_position().y < at.y + Cauldron::RIM_Y + 0.15f; ++i) {
    hub_motion(Vec2(0.0f, -8.0f));
    steps(1);
  }
  steps(20);
  const Vec3 held_off = banana->body_position() - p->hand_transform(1).origin;
  hand_over(1, at - Vec3(held_off.x, 0.0f, held_off.z));
  ASSERT_EQ(banana->_held, 1);
  hub_key(Key::G, false);
  steps(1);
  hub_button(MouseButton::LEFT, false);
  for (int i = 0; i < 120 && !banana->gone; ++i) steps(1);
  ASSERT_TRUE(banana->gone) << "the banana let go over the pot was not taken";
  EXPECT_EQ(pot->recipe, Potions::SPEED);
  EXPECT_EQ(pot->charges, Cauldron::CHARGES);

  // Four bottles: gripped from the keeper, lowered into the brew with the mouse, bagged with B.
  const int64_t before = bag->count(Potions::SPEED);
  for (int n = 0; n < Cauldron::CHARGES; ++n) {
    SCOPED_TRACE(n);
    const Vec3 chest = pot->npc->ground + Vec3(0.0f, 0.7f * pot->npc->eye_y(), 0.0f);
    stand_by(Vec3(chest.x, pot->npc->ground.y, chest.z), p->global_position() - chest, 0.6f);
    steps(int(Cauldron::GAP * 60.0) + 5);
    look_at(chest);
    hub_key(Key::F, true);
    Potion* b = nullptr;
    for (int i = 0; i < 90 && !b; ++i) {
      steps(1);
      b = dynamic_cast<Potion*>(Fruit::claimed[0]);
    }
    ASSERT_NE(b, nullptr) << "the keeper gave no bottle";
    EXPECT_EQ(b->kind, Potions::BOTTLE);
    steps(40);
    // The mouse brings the held bottle down, then the player steps so it is over the pot.
    look_at(at + Vec3(0.0f, Cauldron::SURFACE_Y, 0.0f));
    hub_button(MouseButton::LEFT, true);
    const Vec3 surface = pot->surface();
    for (int i = 0; i < 60 && b->mouth_pos().y > surface.y - 0.05f; ++i) {
      hub_motion(Vec2(0.0f, 8.0f));
      steps(1);
    }
    const Vec3 off = b->mouth_pos() - p->hand_transform(0).origin;
    hand_over(0, at - Vec3(off.x, 0.0f, off.z));
    for (int i = 0; i < 30 && b->kind == Potions::BOTTLE; ++i) steps(1);
    hub_button(MouseButton::LEFT, false);
    ASSERT_EQ(b->kind, Potions::SPEED) << "the bottle's mouth at " << b->mouth_pos().y - at.y << " m over the pot's foot, "
                                       << glm::length(Vec2(b->mouth_pos().x - at.x, b->mouth_pos().z - at.z)) << " m off its axis";
    hub_key(Key::B, true);
    for (int i = 0; i < 120 && b->active; ++i) steps(1);
    hub_key(Key::B, false);
    hub_key(Key::F, false);
    steps(3);
    EXPECT_FALSE(b->active) << "B did not bag the brew";
  }
  EXPECT_EQ(bag->count(Potions::SPEED), before + Cauldron::CHARGES);
  EXPECT_TRUE(pot->recipe.empty()) << "four fillings empty the brew";
}

// At the desk the card opens as the player comes near and a click on a price buys that potion: its
// gold leaves the bag and the brew comes in.
TEST_F(FlatCauldron, AClickOnTheCardBuysABrewForItsGold) {
  PotionShop* shop = pot->shop;
  ASSERT_NE(shop, nullptr);
  ASSERT_FALSE(shop->card_visible()) << "shut while the player is far";
  while (bag->count(Inventory::COIN) > 0) bag->take(Inventory::COIN, bag->count(Inventory::COIN));
  bag->add(Inventory::COIN, 15);
  const int64_t had = bag->count(Potions::SPEED);
  const Vec3 card = shop->card()->global_position();
  const Vec3 front = shop->global_transform().basis.xform(Vec3(0, 0, 1));
  stand_by(Vec3(card.x, pot->npc->ground.y, card.z), front, 1.3f);
  for (int i = 0; i < 30 && !shop->card_visible(); ++i) steps(1);
  ASSERT_TRUE(shop->card_visible()) << "the card opens near";
  steps(2);
  ASSERT_EQ(shop->buttons().size(), PotionShop::STOCK.size());
  UiButton* speed = shop->buttons()[2];
  EXPECT_EQ(speed->label(), PotionShop::label(Potions::SPEED));
  look_at(speed->global_position());
  steps(2);
  hub_button(MouseButton::LEFT, true);
  steps(2);
  hub_button(MouseButton::LEFT, false);
  steps(5);
  EXPECT_EQ(bag->count(Inventory::COIN), 0) << "the click did not buy";
  EXPECT_EQ(bag->count(Potions::SPEED), had + 1);
}
