// The interface root in a headless tree: gifts and the first-seen batch, the tray that keeps what a
// full bag cannot take, the equip dispatch, the sword's return to the bag, and the flat-mode keys.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "game/rules/item_table.h"
#include "ui/menu/install.h"
#include "ui/menu/item_wheel.h"
#include "ui/menu/three_menu.h"

namespace vt {
namespace {

struct RootTest : ::testing::Test {
  void SetUp() override {
    Input::reset();
    UiInstall with;
    with.rig.pulse = [this](int hand, double amp, double secs) { pulses.push_back({hand, amp}); };
    with.rig.vr = [this] { return vr; };
    with.world.place_raft = [this](const Vec3&, const Vec3&) { return water_ahead; };
    with.sword = &sword;
    with.bow = &bow;
    ui = install_interface(tree.root(), std::move(with));
    ui->equipped.connect([this](const std::string& id) { equipped.push_back(id); });
    ui->unlocked.connect([this](std::vector<std::string> ids) { unlocked.push_back(ids); });
    tree.step(1.0 / 60);  // the sword and axe come into the bag
    equipped.clear();
    unlocked.clear();
  }
  void TearDown() override { Input::reset(); }

  int64_t total(const std::string& id) { return ui->inventory->count(id) + ui->pending_count(id); }
  void fill_bag() {
    // Every slot a full stack of wood (the sword and axe leave first so nothing sneaks back).
    sword.owned = false;
    tree.step(1.0 / 60);
    ui->inventory->add("wood", 64 * Inventory::SLOTS);
    ASSERT_EQ(ui->inventory->first_free(), -1);
  }
  void key(Key k, bool down) {
    InputEvent ev;
    ev.type = InputEvent::Type::KEY;
    ev.key = k;
    ev.pressed = down;
    Input::dispatch(ev);
  }

  SceneTree tree;
  UiSword sword;
  UiBow bow;
  MonkeUi* ui = nullptr;
  bool vr = false;
  bool water_ahead = false;
  std::vector<std::string> equipped;
  std::vector<std::vector<std::string>> unlocked;
  std::vector<std::pair<int, double>> pulses;
};

TEST_F(RootTest, NewItemsOfOneFrameAreAnnouncedTogetherOnce) {
  ui->give("wood");
  ui->give("iron", 2);
  ui->give("orange");
  ui->give("wood");
  EXPECT_TRUE(unlocked.empty());
  tree.step(1.0 / 60);
  ASSERT_EQ(unlocked.size(), 1u);
  EXPECT_EQ(unlocked[0], (std::vector<std::string>{"wood", "iron", "orange"}));
  ui->give("wood");
  tree.step(1.0 / 60);
  EXPECT_EQ(unlocked.size(), 1u);
  EXPECT_EQ(ui->inventory->count("wood"), 3);
  ui->give("no_such_item");  // an unknown id is refused with a log line, not kept anywhere
  EXPECT_EQ(total("no_such_item"), 0);
}

TEST_F(RootTest, WhatAFullBagCannotTakeWaitsInTheTrayAndIsNeverLost) {
  fill_bag();
  ui->give("iron", 70);      // a reward
  ui->give("wood", 5);       // a pick-up of what the bag already holds in full stacks
  ui->give("bone_helmet");   // a purchase
  EXPECT_EQ(total("iron"), 70);
  EXPECT_EQ(total("wood"), 64 * Inventory::SLOTS + 5);
  EXPECT_EQ(total("bone_helmet"), 1);
  EXPECT_NE(ui->tray_note.find("tray"), std::string::npos);

  // Closing the menu flushes the tray; with no room everything stays waiting.
  ui->open_menu(true);
  ui->open_menu(false);
  EXPECT_EQ(total("iron"), 70);
  EXPECT_EQ(ui->pending.size(), 3u);
  // The tray's entry dropped on a slot of another item takes nothing and keeps waiting.
  EXPECT_FALSE(ui->place_pending(0));
  EXPECT_EQ(ui->pending.front(), ItemPair("iron", 70));

  // Room for one stack: a tap on the tray fills it, the rest keeps waiting.
  ui->inventory->take("wood", 64);
  EXPECT_TRUE(ui->place_pending(-1));
  EXPECT_EQ(ui->inventory->count("iron"), 64);
  EXPECT_EQ(total("iron"), 70);
  ui->inventory->take("wood", 64 * 3);
  ui->flush_pending();
  EXPECT_TRUE(ui->pending.empty());
  EXPECT_TRUE(ui->tray_note.empty());
  EXPECT_EQ(ui->inventory->count("iron"), 70);
  EXPECT_EQ(ui->inventory->count("bone_helmet"), 1);
  EXPECT_EQ(ui->inventory->count("wood"), 64 * (Inventory::SLOTS - 4) + 5);
}

TEST_F(RootTest, TheEquipDispatchActsByCategory) {
  ui->inventory->add("bone_bow");
  ui->inventory->add("bone_sword");
  // A bow in hand: again with the same skin puts it on the back.
  ui->equip("bone_bow");
  EXPECT_EQ(bow.holder, 1);
  EXPECT_EQ(bow.skin, "bone_bow");
  EXPECT_TRUE(sword.stashed);
  ui->equip("bone_bow");
  EXPECT_EQ(bow.holder, -1);
  // A blade bags the bow and goes into the right hand; the same blade again stows it.
  ui->equip("bone_bow");
  ui->equip("sword");
  EXPECT_EQ(bow.holder, -1);
  EXPECT_FALSE(bow.visible);
  EXPECT_FALSE(sword.stashed);
  EXPECT_EQ(sword.holder, 1);
  EXPECT_EQ(ui->last_weapon, "sword");
  ui->equip("bone_sword");
  EXPECT_EQ(sword.held_id, "bone_sword");
  EXPECT_TRUE(ui->holding("bone_sword"));
  ui->equip("bone_sword");
  EXPECT_EQ(sword.holder, -1);
  // A fish: the common ending and nothing else.
  ui->inventory->add("fish_sardine");
  equipped.clear();
  pulses.clear();
  vr = true;
  ui->equip("fish_sardine");
  EXPECT_EQ(equipped, (std::vector<std::string>{"fish_sardine"}));
  EXPECT_EQ(pulses.size(), 1u);
  EXPECT_EQ(ui->inventory->count("fish_sardine"), 1);
  // The raft with no deep water ahead stays in the bag and the menu stays open.
  ui->inventory->add("raft");
  ui->open_menu(true);
  equipped.clear();
  ui->equip("raft");
  EXPECT_TRUE(ui->menu->open);
  EXPECT_EQ(ui->inventory->count("raft"), 1);
  EXPECT_TRUE(equipped.empty());
  water_ahead = true;
  ui->equip("raft");
  EXPECT_FALSE(ui->menu->open);
}

// Fruit tapped in the bag is eaten only when a fruit of it comes into the hand; while no fruit can
// be made (no fruit in the world yet, or not a kind the world makes) it stays in the bag.
TEST_F(RootTest, FruitIsEatenOnlyWhenAFruitCanBeMade) {
  ui->inventory->add("orange", 2);
  ui->inventory->add("banana", 1);
  std::vector<std::string> made;
  struct Case {
    bool world;
    const char* id;
    int64_t left;
    size_t made;
  } cases[] = {{false, "orange", 2, 0}, {true, "banana", 1, 0}, {true, "orange", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.world) {
      ui->world.fruit_kinds = [] { return std::vector<std::string>{"orange", "green"}; };
      ui->world.spawn_fruit = [&made](const std::string& kind) { made.push_back(kind); };
    }
    ui->equip(c.id);
    EXPECT_EQ(ui->inventory->count(c.id), c.left);
    EXPECT_EQ(made.size(), c.made);
  }
  EXPECT_EQ(made, (std::vector<std::string>{"orange"}));
}

TEST_F(RootTest, WornArmourComesOffOnlyWhenTheBagHasRoom) {
  ui->inventory->add("bone_helmet");
  ui->equip("bone_helmet");
  EXPECT_EQ(ui->inventory->armour["helmet"], "bone_helmet");
  EXPECT_EQ(ui->inventory->count("bone_helmet"), 0);
  fill_bag();
  ui->equip("bone_helmet");  // worn and not in the bag: a take-off, refused while full
  EXPECT_EQ(ui->inventory->armour["helmet"], "bone_helmet");
  ui->inventory->take("wood", 63);  // a partial stack of wood is still no room for a helmet
  ui->equip("bone_helmet");
  EXPECT_EQ(ui->inventory->armour["helmet"], "bone_helmet");
  ui->inventory->take("wood", 1);
  ui->equip("bone_helmet");
  EXPECT_EQ(ui->inventory->armour["helmet"], "");
  EXPECT_EQ(ui->inventory->count("bone_helmet"), 1);
}

TEST_F(RootTest, AnOwnedSwordReturnsToTheBagAndCountsAsNewOnce) {
  EXPECT_EQ(ui->inventory->count("sword"), 1);
  for (int round = 0; round < 2; ++round) {
    ui->inventory->take("sword", 1);
    tree.step(1.0 / 60);
    EXPECT_EQ(ui->inventory->count("sword"), 1);
    tree.step(1.0 / 60);
  }
  ASSERT_EQ(unlocked.size(), 1u);  // new the first time only
  EXPECT_EQ(unlocked[0], (std::vector<std::string>{"sword"}));
  sword.owned = false;
  tree.step(1.0 / 60);
  EXPECT_EQ(ui->inventory->count("sword"), 0);
  EXPECT_EQ(ui->inventory->count("axe"), 0);
}

TEST_F(RootTest, FlatKeysOpenTheMenuTapSlotsAndWorkTheWheel) {
  ui->inventory->add("fish_sardine");
  int fifth = 4;
  ui->inventory->move(ui->inventory->first_free() - 1, fifth);  // the fish into the fifth slot
  ASSERT_EQ(ui->inventory->slot(fifth).id, "fish_sardine");
  key(Key::NUM_5, true);
  key(Key::NUM_5, false);
  EXPECT_TRUE(equipped.empty());  // menu closed: key 5 does nothing
  key(Key::TAB, true);
  key(Key::TAB, false);
  ASSERT_TRUE(ui->menu->open);
  key(Key::NUM_5, true);
  key(Key::NUM_5, false);
  EXPECT_EQ(equipped, (std::vector<std::string>{"fish_sardine"}));
  key(Key::TAB, true);
  EXPECT_FALSE(ui->menu->open);
  key(Key::TAB, false);

  // Q pressed and released without moving the mouse equips nothing.
  equipped.clear();
  key(Key::Q, true);
  EXPECT_TRUE(ui->gesture.is_open);
  EXPECT_TRUE(ui->wheel->visible());
  key(Key::Q, false);
  EXPECT_FALSE(ui->wheel->visible());
  EXPECT_TRUE(equipped.empty());
  // With the mouse 80 px above the centre the weapon wedge is chosen and taken on release.
  key(Key::Q, true);
  ui->flat_wheel_follow(Vec2(0, -80));
  EXPECT_EQ(ui->gesture.selected, 0);
  key(Key::Q, false);
  EXPECT_EQ(equipped, (std::vector<std::string>{"sword"}));
  // Key 1 with the menu closed equips the weapon slot (the sword, already in hand: it is stowed).
  key(Key::NUM_1, true);
  EXPECT_EQ(sword.holder, -1);
}

TEST_F(RootTest, InVrTheUpperLeftButtonTogglesTheMenuAndTheStickWorksTheWheel) {
  vr = true;
  bool y = false;
  Vec2 stick(0);
  bool click = false;
  ui->rig.left_upper_button = [&] { return y; };
  ui->rig.right_stick = [&] { return stick; };
  ui->rig.right_stick_click = [&] { return click; };
  y = true;
  tree.step(1.0 / 72);
  tree.step(1.0 / 72);  // held: toggles once, on the frame it goes down
  EXPECT_TRUE(ui->menu->open);
  y = false;
  tree.step(1.0 / 72);
  y = true;
  tree.step(1.0 / 72);
  EXPECT_FALSE(ui->menu->open);
  // Click with the stick pushed up, then let it spring back: the weapon wedge's item is taken.
  equipped.clear();
  stick = Vec2(0, 1);
  click = true;
  tree.step(1.0 / 72);
  EXPECT_TRUE(ui->wheel->visible());
  click = false;
  stick = Vec2(0);
  tree.step(1.0 / 72);
  EXPECT_FALSE(ui->wheel->visible());
  EXPECT_EQ(equipped, (std::vector<std::string>{"sword"}));
}

}  // namespace
}  // namespace vt
