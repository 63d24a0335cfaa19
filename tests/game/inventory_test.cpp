/*
 * Tests the player's bag: fixed slots of up to 64 items, a separate purse for gold, a crafting
 * grid and four armour slots. Totals are kept beside the slots, so a test that writes slots
 * directly calls recount() before relying on them. Adding, placing and moving handle partial fits,
 * while take and equip do the whole job or refuse. Bag changes also reach static state in
 * GearStats and ItemTable. The last test runs random operations against a simple tally kept
 * outside the bag.
 */
#include "game/rules/inventory.h"

#include <gtest/gtest.h>

#include "game/rules/monke_height.h"
#include "item_test_env.h"

using namespace vt;

namespace {

class Bag : public test::ItemEnv {
 protected:
  Inventory bag;
  // Counts the changed signals of the fixture's own bag; other Inventory objects in a test are not
  // connected.
  int signals = 0;
  void SetUp() override {
    ItemEnv::SetUp();
    bag.changed.connect([this] { ++signals; });
  }
  // Writes from slot 0 up and leaves the later slots alone. The recount is needed because writing
  // a slot directly does not update the totals.
  void fill_with(const std::string& id, int slots_n, int64_t each = 64) {
    for (int i = 0; i < slots_n; ++i) bag.slots[i] = {id, each};
    bag.recount();
  }
};

}  // namespace

TEST_F(Bag, AddTopsUpStacksBeforeStartingNewOnes) {
  EXPECT_EQ(bag.add("wood", 100), 100);
  EXPECT_EQ(bag.slot(0), (ItemStack{"wood", 64}));
  EXPECT_EQ(bag.slot(1), (ItemStack{"wood", 36}));
  EXPECT_EQ(bag.add("wood", 40), 40);
  EXPECT_EQ(bag.slot(1).count, 64);
  EXPECT_EQ(bag.slot(2).count, 12);
  EXPECT_EQ(bag.count("wood"), 140);

  Inventory b2;
  b2.slots[7] = {"iron", 10};
  b2.slots[2] = {"iron", 64};
  b2.recount();
  // The partial stack in slot 7 takes 54, and the other 6 start a new stack in slot 0, the first
  // free one; the full stack in slot 2 is passed over.
  EXPECT_EQ(b2.add("iron", 60), 60);
  EXPECT_EQ(b2.slot(7).count, 64);
  EXPECT_EQ(b2.slot(0), (ItemStack{"iron", 6}));
  EXPECT_EQ(signals, 2);
}

TEST_F(Bag, FullBagReportsWhatFitted) {
  fill_with("coal", 49);
  bag.slots[49] = {"coal", 60};
  bag.recount();
  EXPECT_EQ(bag.room("coal"), 4);
  EXPECT_EQ(bag.room("wood"), 0);
  EXPECT_EQ(bag.add("coal", 10), 4);
  EXPECT_EQ(bag.add("wood", 5), 0);
  // Only 4 of the 10 went in, which tops up the last stack.
  EXPECT_EQ(bag.count("coal"), 49 * 64 + 64);
  EXPECT_EQ(bag.first_free(), -1);
}

TEST_F(Bag, GoldLivesInThePurse) {
  EXPECT_EQ(bag.add("gold", 500), 500);
  EXPECT_EQ(bag.count("gold"), 500);
  EXPECT_EQ(bag.first_free(), 0);
  // The 500 already held is not taken off this room, nor does it limit add: three times as much
  // goes in at once below.
  EXPECT_EQ(bag.room("gold"), 1073741824);
  // A negative amount adds nothing and says so.
  EXPECT_EQ(bag.add("gold", -20), 0);
  EXPECT_EQ(bag.purse, 500);
  EXPECT_TRUE(bag.take("gold", 200));
  // take is all or nothing: 301 from 300 leaves the purse untouched.
  EXPECT_FALSE(bag.take("gold", 301));
  EXPECT_EQ(bag.purse, 300);
  // Gold put into a slot by hand is moved to the purse at the next recount.
  bag.slots[3] = {"gold", 7};
  bag.recount();
  EXPECT_TRUE(bag.slot(3).empty());
  EXPECT_EQ(bag.purse, 307);
  // place returns what did not fit. Coins ignore the slot number and go to the purse, so nothing
  // is left over.
  EXPECT_EQ(bag.place(5, "gold", 3), 0);
  EXPECT_EQ(bag.purse, 310);
  // A purse beyond what one stack of adds could ever overflow stops at its cap and loads back whole.
  const int64_t big = int64_t(3) << 30;
  EXPECT_EQ(bag.add("gold", big), big);
  // The purse already holds 310 + big, so only the remainder up to the cap is accepted and
  // reported.
  EXPECT_EQ(bag.add("gold", Inventory::PURSE_CAP), Inventory::PURSE_CAP - big - 310);
  EXPECT_EQ(bag.purse, Inventory::PURSE_CAP);
  Inventory back;
  // Goes through text and back, so an amount too large for 32 bits has to survive both writing and
  // parsing.
  back.load_save(json_parse(json_text(Json{{"bag", bag.to_save().bag}, {"purse", bag.purse}})));
  EXPECT_EQ(back.purse, Inventory::PURSE_CAP);
}

TEST_F(Bag, TakeEmptiesHighestSlotsAndRefusesLockedOrShort) {
  bag.slots[0] = {"wood", 64};
  bag.slots[30] = {"wood", 64};
  bag.slots[10] = {"sea_scroll", 1};
  bag.recount();
  // Slot 30 gives its 64 first and slot 0 the other 6, leaving 58.
  EXPECT_TRUE(bag.take("wood", 70));
  EXPECT_EQ(bag.slot(0).count, 58);
  EXPECT_TRUE(bag.slot(30).empty());
  EXPECT_FALSE(bag.take("wood", 59));
  EXPECT_EQ(bag.count("wood"), 58);
  // The scroll is in the bag but locked, so it cannot be taken.
  EXPECT_FALSE(bag.take("sea_scroll", 1));
  EXPECT_EQ(bag.count("sea_scroll"), 1);
}

TEST_F(Bag, MoveMergesOrSwaps) {
  struct Case { ItemStack a, b, want_a, want_b; };
  // Like items merge into the target: 50 onto 40 fills it to 64 and leaves 26 behind. A full
  // target of the same item changes nothing, and different items swap, an empty slot included.
  const Case cases[] = {
      {{"wood", 50}, {"wood", 40}, {"wood", 26}, {"wood", 64}},
      {{"wood", 50}, {"wood", 64}, {"wood", 50}, {"wood", 64}},
      {{"wood", 50}, {"coal", 3}, {"coal", 3}, {"wood", 50}},
      {{"wood", 50}, {}, {}, {"wood", 50}},
  };
  for (const auto& c : cases) {
    Inventory b;
    b.slots[4] = c.a;
    b.slots[9] = c.b;
    b.move(4, 9);
    EXPECT_EQ(b.slot(4), c.want_a);
    EXPECT_EQ(b.slot(9), c.want_b);
  }
  bag.slots[1] = {"wood", 5};
  // Three moves that must do nothing: onto itself, to slot 50, which is one past the end, and from
  // an empty slot, which must not pull the wood across.
  bag.move(1, 1);
  bag.move(1, 50);
  bag.move(2, 1);
  EXPECT_EQ(bag.slot(1).count, 5);
}

TEST_F(Bag, CollectAbsorbsSmallestStacksFirst) {
  bag.slots[0] = {"wood", 20};
  bag.slots[4] = {"wood", 30};
  bag.slots[9] = {"wood", 5};
  bag.slots[12] = {"wood", 30};
  bag.recount();
  // Slot 0 lacks 44. It takes 5 from slot 9, then 30 from slot 4, then 9 from slot 12, which keeps
  // 21. Of the two equal stacks, the lower slot goes first.
  EXPECT_EQ(bag.collect(0), 44);
  EXPECT_EQ(bag.slot(0).count, 64);
  EXPECT_TRUE(bag.slot(9).empty());
  EXPECT_TRUE(bag.slot(4).empty());
  EXPECT_EQ(bag.slot(12).count, 21);
  EXPECT_EQ(bag.collect(20), 0);
}

TEST_F(Bag, PlaceIntoOneSlot) {
  EXPECT_EQ(bag.place(3, "wood", 70), 6);
  EXPECT_EQ(bag.slot(3).count, 64);
  // A slot holding another item takes nothing, so all 5 come back, as they do for a slot number
  // out of range.
  EXPECT_EQ(bag.place(3, "coal", 5), 5);
  EXPECT_EQ(bag.place(60, "coal", 5), 5);
  EXPECT_EQ(bag.count("coal"), 0);
}

TEST_F(Bag, WheelListingAndPicks) {
  bag.sync_sword(true);
  auto w = bag.wheel_slots();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].category, "weapon");
  EXPECT_EQ(w[0].item, "sword");
  EXPECT_EQ(w[1].item, "");
  EXPECT_EQ(w[2].item, "axe");
  EXPECT_EQ(w[3].item, "");
  bag.add("steel_sword");
  bag.add("iron_pickaxe");
  EXPECT_EQ(bag.best("weapon"), "steel_sword");
  // A pick overrides the ranking: steel_sword was the best weapon until the plain sword was
  // picked.
  bag.pick("sword");
  bag.pick("axe");
  bag.pick("wood");  // not a wheel category: ignored
  EXPECT_EQ(bag.best("weapon"), "sword");
  EXPECT_EQ(bag.tool_pick, "axe");
  EXPECT_EQ(bag.best("tool"), "axe");
  bag.take("axe", 1);
  // Once the picked axe has left the bag, best falls back to the tool that remains.
  EXPECT_EQ(bag.best("tool"), "iron_pickaxe");

  bag.add("wood", 3);
  bag.add("gold", 9);
  bag.add("orange", 2);
  auto l = bag.listing();
  // The listing has its own order rather than that of adding: orange comes before wood. Gold is
  // left out, since it lies in the purse.
  std::vector<ItemPair> want = {{"steel_sword", 1}, {"sword", 1}, {"orange", 2}, {"iron_pickaxe", 1}, {"wood", 3}};
  EXPECT_EQ(l, want);
  bag.sync_sword(false);
  EXPECT_EQ(bag.count("sword"), 0);
}

TEST_F(Bag, BowFlagsFollowTheBag) {
  bag.add("triple_bow");
  EXPECT_TRUE(ItemTable::triple_bow);
  EXPECT_FALSE(ItemTable::skeleton_bow);
  bag.take("triple_bow", 1);
  // Taking the last bow must clear the flag too. The flags are static, so a stale one would
  // outlive this bag.
  EXPECT_FALSE(ItemTable::triple_bow);
}

TEST_F(Bag, EquipSwapsAndRefusesWithoutRoom) {
  bag.add("bone_helmet");
  ASSERT_TRUE(bag.equip("bone_helmet"));
  EXPECT_EQ(bag.armour["helmet"], "bone_helmet");
  EXPECT_EQ(bag.count("bone_helmet"), 0);
  // equip also updates the static GearStats, from which the combat figures are read.
  EXPECT_EQ(GearStats::worn["helmet"], "bone_helmet");
  // Wood is no armour, and no iron_helmet is in the bag yet.
  EXPECT_FALSE(bag.equip("wood"));
  EXPECT_FALSE(bag.equip("iron_helmet"));

  // Full bag, two of the new helmet in one stack, no stack of the old one: refused, unchanged.
  fill_with("coal", 49);
  bag.slots[49] = {"iron_helmet", 2};
  bag.recount();
  auto before = bag.slots;
  EXPECT_FALSE(bag.equip("iron_helmet"));
  // Compares every slot, so a refusal that had already taken out the new helmet would show.
  EXPECT_EQ(bag.slots, before);
  EXPECT_EQ(bag.armour["helmet"], "bone_helmet");
  // With one of the new helmet its slot frees up for the old one.
  bag.slots[49] = {"iron_helmet", 1};
  bag.recount();
  EXPECT_TRUE(bag.equip("iron_helmet"));
  EXPECT_EQ(bag.slot(49), (ItemStack{"bone_helmet", 1}));
}

TEST_F(Bag, UnequipNeedsRealRoomOnly) {
  struct Case { int64_t held; bool ok; };
  // A full bag: a partial stack of the piece is room, a full stack or none is not.
  for (Case c : {Case{0, false}, {64, false}, {1, true}, {63, true}}) {
    Inventory b;
    b.armour["chest"] = "bone_chest";
    for (int i = 0; i < Inventory::SLOTS; ++i) b.slots[i] = {"coal", 64};
    if (c.held > 0) b.slots[10] = {"bone_chest", c.held};
    b.recount();
    EXPECT_EQ(b.unequip("chest"), c.ok) << c.held;
    EXPECT_EQ(b.armour["chest"].empty(), c.ok);
  }
  // Two partial stacks summing to 64 still have room.
  Inventory b;
  b.armour["chest"] = "bone_chest";
  for (int i = 0; i < Inventory::SLOTS; ++i) b.slots[i] = {"coal", 64};
  b.slots[3] = {"bone_chest", 32};
  b.slots[4] = {"bone_chest", 32};
  b.recount();
  EXPECT_TRUE(b.unequip("chest"));
  // The 64 held in the two stacks plus the piece just taken off.
  EXPECT_EQ(b.count("bone_chest"), 65);
  // The chest slot is bare by now, and "legs" is not a slot name that unequip knows, although
  // load_save reads it as the belt.
  EXPECT_FALSE(b.unequip("chest"));
  EXPECT_FALSE(b.unequip("legs"));
}

TEST_F(Bag, SpeedAndDefenceOfWornPieces) {
  bag.armour = {{"helmet", "serpent_helmet"}, {"chest", "serpent_chest"}, {"belt", "serpent_belt"}, {"gloves", "serpent_gloves"}};
  bag.add("shell_ward");
  EXPECT_EQ(bag.defence(), 10 + 18 + 14 + 4 + 20 + 4);
  EXPECT_NEAR(bag.speed_bonus(), 0.25 + 0.15, 1e-9);
}

TEST_F(Bag, SplitOldUpgradesGrantsOnce) {
  QuestState::set_flag("sword", "steel", true);
  QuestState::set_flag("old_man", "longbow", true);
  fill_with("coal", 50);
  // With no free slot nothing is granted, and the steel_item flag stays unset, so the upgrade is
  // not lost and a later call can still grant it.
  EXPECT_TRUE(bag.split_old_upgrades().empty());
  EXPECT_FALSE(QuestState::flag("sword", "steel_item").get<bool>());
  bag.slots[0].clear();
  bag.slots[1].clear();
  bag.recount();
  auto got = bag.split_old_upgrades();
  EXPECT_EQ(got, (std::vector<std::string>{"steel_sword", "old_mans_longbow"}));
  // The grant is remembered, so a second call gives nothing more.
  EXPECT_TRUE(bag.split_old_upgrades().empty());
  EXPECT_EQ(bag.count("steel_sword"), 1);
}

TEST_F(Bag, SaveRoundTripAndBadEntries) {
  bag.add("wood", 100);
  bag.add("gold", 12);
  // A grid stack may be larger than a bag stack: 500 has to come back whole, and loading cuts it
  // off only at 999.
  bag.grid[4] = {"iron", 500};
  bag.armour["gloves"] = "rope_gloves";
  bag.tool_pick = "axe";
  BagSave s = bag.to_save();
  Json save{{"bag", s.bag}, {"purse", s.purse}, {"grid", s.grid}, {"armour", s.armour}, {"tool", s.tool}};
  Inventory back;
  back.load_save(save);
  EXPECT_EQ(back.slots, bag.slots);
  EXPECT_EQ(back.grid, bag.grid);
  EXPECT_EQ(back.armour, bag.armour);
  EXPECT_EQ(back.purse, 12);
  EXPECT_EQ(back.tool_pick, "axe");

  Json bad = Json::parse(R"({
    "bag": [{"id": "wood", "count": 80}, {"id": "gold", "count": 30}, {"id": "nope", "count": 3},
            {"id": "coal", "count": -4}, "text", {"id": "coal", "count": "7"}, {}, {"id": "iron", "count": 2.0}],
    "purse": 5,
    "grid": [{"id": "iron", "count": 5000}, 7],
    "armour": {"helmet": "bone_chest", "legs": "iron_belt", "gloves": 4},
    "tool": 12})");
  Inventory b;
  b.load_save(bad);
  EXPECT_EQ(b.slot(0), (ItemStack{"wood", 64}));
  // Unusable entries leave their slots empty instead of moving later ones up, so the iron stays in
  // slot 7. Its count of 2.0 is accepted as 2.
  for (int i : {1, 2, 3, 4, 5, 6}) EXPECT_TRUE(b.slot(i).empty()) << i;
  EXPECT_EQ(b.slot(7), (ItemStack{"iron", 2}));
  // The 30 gold found in a slot joins the 5 in the purse.
  EXPECT_EQ(b.purse, 35);
  EXPECT_EQ(b.grid[0], (ItemStack{"iron", 999}));
  EXPECT_TRUE(b.grid[1].empty());
  // A chest piece in the helmet slot is refused, the old "legs" key fills the belt, and a value
  // that is not text leaves its slot bare.
  EXPECT_EQ(b.armour["helmet"], "");
  EXPECT_EQ(b.armour["belt"], "iron_belt");
  EXPECT_EQ(b.armour["gloves"], "");
  EXPECT_EQ(b.tool_pick, "");

  // A value that is not an object leaves the bag as it was.
  b.load_save(Json("garbage"));
  EXPECT_EQ(b.slot(0).count, 64);
  EXPECT_TRUE(ItemStack::from_json(Json::parse(R"({"id": "wood", "count": 0})")).empty());
}

TEST(MonkeHeight, PanelAndHipScale) {
  EXPECT_DOUBLE_EQ(MonkeHeight::panel_y(0.42), 0.5);
  EXPECT_NEAR(MonkeHeight::panel_y(0.86), 0.64, 1e-12);
  EXPECT_NEAR(MonkeHeight::to_hip(0.4), 0.425, 1e-12);
  // Zero gives a scale of 1.0 and so does not continue the trend from 0.4, which gives 0.425.
  EXPECT_DOUBLE_EQ(MonkeHeight::to_hip(0.0), 1.0);
}

// Long seeded runs of every bag operation: after each one the bag keeps its rules (stacks of 1 to
// 64, no coins in a slot, totals that match the slots) and no item appears or vanishes except by
// what the operation reports.
TEST_F(Bag, RandomRunsKeepTheRulesAndLoseNothing) {
  const std::vector<std::string> ids = {"wood", "iron", "orange", "iron_helmet", "bark_helmet", "bark_gloves",
                                        "sea_scroll", "gold", "triple_bow"};
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Inventory b;
    b.recount();  // the bow flags are process-wide and follow the bag from its first recount
    Rng rng(seed);
    ItemCounts expect;  // what the bag should hold, worn pieces included
    // Worn pieces count as held, because equip and unequip only move them between the bag and the
    // armour slots.
    auto held = [&](const std::string& id) {
      int64_t n = b.count(id);
      for (const auto& [slot, worn] : b.armour)
        if (worn == id) ++n;
      return n;
    };
    for (int step = 0; step < 1500; ++step) {
      const std::string& id = ids[rng.randi_range(0, static_cast<int64_t>(ids.size()) - 1)];
      // Includes zero and negative amounts, for which add has to report 0.
      int64_t n = rng.randi_range(-3, 150);
      // The range runs one past each end, so -1 and SLOTS test the bounds checks.
      int a = static_cast<int>(rng.randi_range(-1, Inventory::SLOTS));
      int c = static_cast<int>(rng.randi_range(-1, Inventory::SLOTS));
      switch (rng.randi_range(0, 7)) {
        case 0: expect[id] += b.add(id, n); break;
        case 1:
          // take reports only success or failure, so the tally drops by the full n or not at all.
          if (n >= 1 && b.take(id, n)) expect[id] -= n;
          break;
        // move, collect, equip and unequip leave the tally alone: whatever they do, the amount
        // held must stay the same.
        case 2: b.move(a, c); break;
        case 3: b.collect(a); break;
        case 4:
          if (n < 0) break;
          if (id == Inventory::COIN) {
            EXPECT_EQ(b.place(a, id, n), 0);  // coins always go to the purse
            expect[id] += n;
          } else {
            // place returns the leftover, so n minus that is what went in.
            expect[id] += n - b.place(a, id, n);
          }
          break;
        case 5: b.equip(id); break;
        case 6: b.unequip(Inventory::ARMOUR_SLOTS[static_cast<size_t>(rng.randi_range(0, 3))]); break;
        case 7: {
          int64_t room = b.room(id);
          // Asking for 5 more than the room must add exactly the room and leave none. Coins are
          // skipped, since their room is not a real limit.
          if (id != Inventory::COIN && room >= 0) { EXPECT_EQ(b.add(id, room + 5), room); }
          if (id != Inventory::COIN) expect[id] += room;
          if (id != Inventory::COIN) { EXPECT_EQ(b.room(id), 0); }
          break;
        }
      }
      ItemCounts slot_totals;
      for (const auto& s : b.slots) {
        if (s.empty()) continue;
        ASSERT_GE(s.count, 1);
        ASSERT_LE(s.count, Inventory::MAX_STACK);
        ASSERT_NE(s.id, Inventory::COIN);
        slot_totals[s.id] += s.count;
      }
      for (const auto& [k, v] : slot_totals) ASSERT_EQ(b.count(k), v) << k;
      // An item that runs out must lose its entry in counts instead of staying at 0. Gold adds one
      // entry while the purse holds any.
      ASSERT_EQ(b.counts.size(), slot_totals.size() + (b.purse > 0 ? 1 : 0));
      for (const auto& item : ids) ASSERT_EQ(held(item), expect[item]) << item << " at step " << step;
      ASSERT_EQ(ItemTable::triple_bow, b.count("triple_bow") > 0);
    }
  }
}
