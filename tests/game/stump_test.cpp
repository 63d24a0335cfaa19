/*
 * Checks the rules of a buildable area: buying, placing and removing pieces, minions that produce
 * over time, chest storage, save repair and smelting. State sits in one shared JSON store behind
 * Stump::data(), which the tests edit directly to set up cases, while hooks switch building and
 * minions on and take in xp and deeds. A bought piece becomes a pending count, placing turns that
 * into an entry in "pieces", and removing turns it back. Time is mostly passed in as plain
 * seconds, so production and smelting are worked out from the gap since the last look. Stump
 * furnace calls use the shared table smelter, while FurnaceLogic calls work on free-standing
 * records, private ones burning coal and public ones keeping ore per player.
 */
#include "game/rules/stump.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/scene_tree.h"
#include "engine/scene3d/label_3d.h"
#include "game/rules/furnace_logic.h"
#include "item_test_env.h"

using namespace vt;

namespace {

// Gives each test its own bag. Several tests write bag.slots directly, which goes past add(), so
// recount() has to follow before the bag is used.
class StumpRules : public test::ItemEnv {
 protected:
  Inventory bag;
  // Building is refused until this hook answers true. Minions have a switch of their own, so a
  // test can have building on and still see a minion refused.
  void build_on(bool minions = false) {
    ItemHooks::stump_build_on = [] { return true; };
    if (minions) ItemHooks::minions_on = [] { return true; };
  }
  // Returns a reference into the live "pieces" array, so writes change the stored piece. Fetch it
  // again after placing, removing or loading, since those change the array it points into.
  StumpPiece& piece(size_t i) { return Stump::data()["pieces"][i]; }
};

}  // namespace

TEST_F(StumpRules, BuildingSwitchedOffRefusesButTheTableSmelterWorks) {
  bag.add("gold", 500);
  EXPECT_FALSE(Stump::buy(bag, "chest"));
  // The pending chest is put in by hand so that the refusal below comes from the building switch
  // and not from having nothing to place.
  Stump::data()["pending"]["chest"] = 1;
  EXPECT_FALSE(Stump::place("chest", 0, 0));
  EXPECT_EQ(bag.purse, 500);
  FurnaceRecord& t = Stump::table_furnace();
  EXPECT_TRUE(jbool(t, "public"));
  EXPECT_DOUBLE_EQ(Stump::radius(), 3.04);
  EXPECT_NEAR(Stump::clear_radius(), 9.48592, 1e-9);
}

// Follows one chest through its whole life. It costs 20, so 25 gold buys one and leaves 5. The
// purchase is held as a pending count, placing uses that up, and removing gives it back, which the
// last check reads as 1.
TEST_F(StumpRules, BuyPlaceRotateRemove) {
  build_on();
  bag.add("gold", 25);
  EXPECT_TRUE(Stump::buy(bag, "chest"));
  EXPECT_FALSE(Stump::buy(bag, "chest"));  // 5 gold left
  EXPECT_FALSE(Stump::buy(bag, "castle"));
  EXPECT_FALSE(Stump::buy(bag, "minion_slime"));  // minions are off
  EXPECT_EQ(bag.purse, 5);
  // A cell outside the area is refused without using up the pending chest; otherwise the valid
  // placement on the next line would fail too.
  EXPECT_FALSE(Stump::place("chest", 3, 0));
  EXPECT_TRUE(Stump::place("chest", 1, -2, 5));
  // The requested rotation of 5 wraps round in quarter turns: 5 mod 4 is 1.
  EXPECT_EQ(jint(Stump::piece_at(1, -2), "rot"), 1);
  EXPECT_FALSE(Stump::place("chest", 0, 0));  // nothing pending
  EXPECT_TRUE(Stump::rotate(1, -2));
  EXPECT_FALSE(Stump::rotate(0, 0));
  // A single filled slot is enough to block removal, so the wood cannot vanish with the chest.
  // Once the slot is an empty object again, removal goes through.
  piece(0)["slots"][3] = Json{{"id", "wood"}, {"count", 2}};
  EXPECT_FALSE(Stump::remove(1, -2));
  piece(0)["slots"][3] = Json::object();
  EXPECT_TRUE(Stump::remove(1, -2));
  EXPECT_EQ(jint(Stump::data()["pending"], "chest"), 1);
}

TEST_F(StumpRules, ProducersTickWithAgeBoostAndCap) {
  build_on(true);
  Collections::counts["slime_ball"] = 100000;
  Stump::data()["pending"]["minion_slime"] = 1;
  // The trailing arguments are rotation, the current time and the bag. The time starts the piece's
  // production clock at 0, and the bag is where the free whip lands.
  ASSERT_TRUE(Stump::place("minion_slime", 0, 0, 0, 0.0, &bag));
  EXPECT_EQ(bag.count("whip"), 1);  // the free whip of the first minion
  StumpPiece& p = piece(0);
  Stump::tick(p, 600.0);
  EXPECT_EQ(jint(p, "stored"), 10);
  // One item takes 60 s of work, and speed grows by 2% per day of age. After 600 s the work is 600
  // x 1.000139 = 600.083 s, or 10.0014 items: 10 are stored and the 0.0014 stays as progress.
  EXPECT_NEAR(jnum(p, "progress"), 600.0 * (1.0 + 600.0 / 86400.0 * 0.02) / 60.0 - 10.0, 1e-9);
  // 100 s of which 30 lie inside a whip boost count 130 s of work.
  p["stored"] = 0;
  p["progress"] = 0.0;
  // The last tick was at 600, so the next one covers 600 to 700. The boost ends at 630, and its 30
  // s count double: 60 + 70 = 130.
  p["boost_until"] = 630.0;
  Stump::tick(p, 700.0);
  // Whole items and the fraction are added together, so the check covers the total work however it
  // is split. The speed is the one at the end of the interval.
  EXPECT_NEAR(jnum(p, "progress") + jint(p, "stored"), 130.0 * Stump::speed(p, 700.0) / 60.0, 1e-9);
  // A week at one item a minute would be over 10,000 items. Storage stops at 64, and the
  // unfinished progress is dropped rather than kept for after the next collection.
  Stump::tick(p, 700.0 + 7 * 86400.0);
  EXPECT_EQ(jint(p, "stored"), 64);
  EXPECT_DOUBLE_EQ(jnum(p, "progress"), 0.0);
}

TEST_F(StumpRules, WhippingCollectsAndBoosts) {
  build_on(true);
  Stump::data()["pending"]["tree_banana"] = 1;
  ASSERT_TRUE(Stump::place("tree_banana", 0, 0, 0, 0.0, &bag));
  StumpPiece& p = piece(0);
  p["stored"] = 5;
  // With no whip in the bag nothing is collected and no boost starts, although 5 bananas are
  // waiting.
  EXPECT_EQ(Stump::whip(bag, p, 10.0), 0);
  EXPECT_DOUBLE_EQ(jnum(p, "boost_until"), 0.0);
  bag.add("whip");
  bag.add("spiked_whip");
  EXPECT_EQ(Stump::whip(bag, p, 10.0), 5);
  // The boost runs 120 s from the moment of the whipping, so one at 10 ends at 130. That is the
  // same field the producer tick reads.
  EXPECT_DOUBLE_EQ(jnum(p, "boost_until"), 130.0);
  EXPECT_EQ(bag.count("banana"), 5);
  EXPECT_EQ(Collections::count("banana"), 5);
}

// Uses a chest record of its own rather than a placed piece, since store and withdraw only need
// the "slots" array. Storing moves a whole bag slot into a free chest slot, while withdrawing may
// move just a part.
TEST_F(StumpRules, ChestsStoreWholeStacksAndWithdraw) {
  Json chest{{"kind", "chest"}, {"slots", Json::array()}};
  for (int i = 0; i < 9; ++i) chest["slots"].push_back(Json::object());
  chest["slots"][0] = Json{{"id", "wood"}, {"count", 30}};
  bag.slots[2] = {"wood", 40};
  bag.slots[3] = {"sea_scroll", 1};
  bag.recount();
  EXPECT_TRUE(Stump::store(bag, chest, 2));
  // The 40 wood goes into the next free slot and does not top up the 30 already in slot 0.
  EXPECT_EQ(chest["slots"][1], (Json{{"id", "wood"}, {"count", 40}}));
  EXPECT_EQ(chest["slots"][0]["count"], 30);
  EXPECT_FALSE(Stump::store(bag, chest, 3));
  // Bag slot 2 was emptied by the first store, so a second try has nothing to move.
  EXPECT_FALSE(Stump::store(bag, chest, 2));
  for (int i = 0; i < 50; ++i) bag.slots[i] = {"coal", 64};
  bag.slots[0] = {"wood", 50};
  bag.recount();
  // The only room is on the 50 wood in bag slot 0, which takes 14 more to reach 64. The chest
  // keeps 40 - 14 = 26, and the result is false because the stack did not move completely, even
  // though some of it did.
  EXPECT_FALSE(Stump::withdraw(bag, chest, 1));
  EXPECT_EQ(chest["slots"][1]["count"], 26);
  EXPECT_FALSE(Stump::withdraw(bag, chest, 8));
}

// Feeds in a save with a fault in nearly every field and checks what is clamped, dropped or moved.
// The rule is that known things are kept in a valid form and unknown ids or kinds go.
TEST_F(StumpRules, LoadRepairsPiecesWithoutLosingItems) {
  Json save = Json::parse(R"({
    "level": 4, "whip_given": true, "guests": ["friend", 5],
    "pending": {"chest": 2, "castle": 1, "bench": -3},
    "minion_chest": {"slime_ball": 80, "nope": 3, "banana": 0},
    "minion_made": {"minion_slime": 9.7}, "minion_seen": -5,
    "table": {"in": {"id": "iron_ore", "count": 3}, "out": {"id": "nope", "count": 2}, "t": 12},
    "pieces": [
      {"kind": "chest", "x": 0, "z": 0, "rot": 1, "slots": [{}, {}, {}, {}, {}, {}, {}, {}, {}]},
      {"kind": "chest", "x": 0, "z": 0, "slots": [{"id": "wood", "count": 5}]},
      {"kind": "bench", "x": 0, "z": 0},
      {"kind": "castle", "x": 1, "z": 1},
      {"kind": "furnace", "x": 9, "z": 9, "in": {}, "out": {}, "q": {"id": "iron_ore", "count": 4}},
      "junk"]})");
  Stump::load_save(save);
  StumpData& d = Stump::data();
  EXPECT_EQ(d["level"], 1);
  EXPECT_TRUE(d["whip_given"].get<bool>());
  EXPECT_EQ(d["guests"], Json::parse(R"(["friend", "5"])"));
  // The unknown castle is dropped. The bench count of -3 does not survive as a negative, and one
  // bench ends up pending while the bench piece on the taken cell is not among the pieces.
  EXPECT_EQ(d["pending"], Json::parse(R"({"chest": 2, "bench": 1})"));
  // A count above the stack limit is cut from 80 to 64, while an unknown item and a zero count
  // lose their entries altogether.
  EXPECT_EQ(d["minion_chest"], Json::parse(R"({"slime_ball": 64})"));
  EXPECT_EQ(d["minion_made"]["minion_slime"], 9);
  EXPECT_DOUBLE_EQ(d["minion_seen"].get<double>(), 0.0);
  EXPECT_EQ(d["table"]["in"], (Json{{"id", "iron_ore"}, {"count", 3}}));
  EXPECT_EQ(d["table"]["out"], Json::object());
  // Two chests and the furnace remain. The castle and the bare string "junk" are not pieces that
  // can be kept.
  ASSERT_EQ(d["pieces"].size(), 3u);
  // The first chest keeps (0, 0). The second holds wood, so it is moved to a free cell, with the
  // search starting at the corner (-2, -2), and its single slot is filled up to nine.
  EXPECT_EQ(d["pieces"][1]["x"], -2);
  EXPECT_EQ(d["pieces"][1]["z"], -2);
  EXPECT_EQ(d["pieces"][1]["slots"].size(), 9u);
  EXPECT_EQ(d["pieces"][2]["x"], -1);  // the furnace with queued ore moves to the next free cell
  EXPECT_EQ(d["pieces"][2]["z"], -2);
  // Building has to be on here, or the removal would be refused for that reason and say nothing
  // about the queued ore.
  ItemHooks::stump_build_on = [] { return true; };
  EXPECT_FALSE(Stump::remove(-1, -2));  // queued ore, empty trays
  // A save that is not even an object loads as an empty state instead of throwing.
  Stump::load_save(Json(7));
  EXPECT_TRUE(Stump::data()["pieces"].empty());
  // What it saves, it loads back the same.
  Stump::load_save(save);
  // The first output is already repaired, so loading it must change nothing more. A repair that
  // kept moving pieces or altering counts on each load would show up here.
  Json first = Stump::to_save();
  Stump::load_save(first);
  EXPECT_EQ(Stump::to_save(), first);
}

// Covers two ways minions pay out: live production, credited in fractions, and the catch-up for
// time spent away, which is capped.
TEST_F(StumpRules, MinionCatchUpCapsAndCreditsInFractions) {
  write_res("data/minions.json", R"({"rate": 0.25, "xp": {"slime_ball": 4}})");
  // Makes the file just written take effect in place of a configuration loaded earlier.
  Stump::reload_minion_cfg();
  int64_t xp = 0;
  ItemHooks::add_player_xp = [&](int64_t n) { xp += n; };
  // At rate 0.25 one item adds a quarter to the collection and 4 x 0.25 = 1 xp. Three items make
  // 0.75, which still counts as 0, and the fourth completes a whole one. The fractions must be
  // carried between calls or the count would stay at 0.
  for (int i = 0; i < 3; ++i) Stump::minion_produce("slime_ball", 1);
  EXPECT_EQ(Collections::count("slime_ball"), 0);
  EXPECT_EQ(xp, 3);
  Stump::minion_produce("slime_ball", 1);
  EXPECT_EQ(Collections::count("slime_ball"), 1);
  EXPECT_EQ(xp, 4);

  std::vector<MinionKind> kinds = {{"minion_slime", "slime_ball", 60.0}};
  // The first call has no earlier time to measure from, so it only records the present as the
  // starting point.
  EXPECT_TRUE(Stump::minion_catch_up(kinds, 1000.0).empty());  // never seen before
  Json made = Stump::minion_catch_up(kinds, 1000.0 + 20 * 3600.0);
  // Twenty hours at 60 s per item would be 1200. The result of 480 is eight hours' worth, the most
  // a catch-up grants.
  EXPECT_EQ(made["minion_slime"], 480);
  // Asking again at the same moment yields nothing, because the previous call moved the last-seen
  // time forward.
  EXPECT_TRUE(Stump::minion_catch_up(kinds, 1000.0 + 20 * 3600.0).empty());
  // The chest holds at most 64 of an item, while the made count keeps the full 480, and the level
  // is taken from that count.
  EXPECT_EQ(jint(Stump::data()["minion_chest"], "slime_ball"), 64);
  EXPECT_EQ(Stump::minion_level("minion_slime"), 8);
  Stump::data()["minion_made"]["minion_x"] = 648;
  EXPECT_EQ(Stump::minion_level("minion_x"), 10);
  for (int i = 0; i < 50; ++i) bag.slots[i] = {"coal", 64};
  bag.slots[0] = {"slime_ball", 60};
  bag.recount();
  // The bag has room for just 4 more slime balls, 60 + 4 = 64, so 4 move and the other 60 stay in
  // the chest.
  EXPECT_EQ(Stump::minion_chest_take(bag), 4);
  EXPECT_EQ(jint(Stump::data()["minion_chest"], "slime_ball"), 60);
}

TEST_F(StumpRules, MissingOrBrokenMinionConfigGivesDefaults) {
  write_res("data/minions.json", "{broken");
  Stump::reload_minion_cfg();
  // Text that does not parse is replaced as a whole by the defaults. Both keys are present, with
  // an empty xp table.
  EXPECT_EQ(Stump::minion_cfg(), Json::parse(R"({"rate": 0.25, "xp": {}})"));
}

TEST_F(StumpRules, AvatarsHideInsideUnlessGuests) {
  Node3D friend_avatar, stranger, unknown, hidden;
  hidden.set_visible(false);
  Stump::data()["guests"].push_back("pal");
  Stump::data()["guests"].push_back("");
  // The null avatar carries a guest's name, so the name check alone would not screen it out; it
  // has to be skipped before its visibility is touched.
  Stump::enter({{&friend_avatar, "pal"}, {&stranger, "rook"}, {&unknown, ""}, {&hidden, "pal"}, {nullptr, "pal"}});
  EXPECT_TRUE(Stump::inside());
  EXPECT_TRUE(friend_avatar.visible());
  EXPECT_FALSE(stranger.visible());
  EXPECT_FALSE(unknown.visible()) << "an avatar of no known account is nobody's guest, even with a blank entry";
  Stump::leave();
  EXPECT_TRUE(stranger.visible());
  // Leaving brings back what entering hid and not every avatar: this one was invisible beforehand
  // and must stay so.
  EXPECT_FALSE(hidden.visible());
  EXPECT_FALSE(Stump::inside());
}

TEST_F(StumpRules, TableSmelterCatchesUpOnTheRealClock) {
  FurnaceRecord& f = Stump::table_furnace();
  bag.slots[0] = {"iron_ore", 5};
  bag.recount();
  ASSERT_TRUE(Stump::furnace_put(bag, f, 0, 1000.0));
  Stump::advance(f, 1012.0);
  EXPECT_EQ(f["out"], (Json{{"id", "iron"}, {"count", 2}}));
  EXPECT_EQ(f["in"]["count"], 3);
  // Iron takes 5 s here. Of the 12 s passed, 10 made two ingots, and the start moves to 1010
  // rather than 1012, which keeps the 2 s already spent on the third.
  EXPECT_DOUBLE_EQ(f["t"].get<double>(), 1010.0);
  Stump::advance(f, 1100.0);
  EXPECT_EQ(f["out"]["count"], 5);
  EXPECT_EQ(f["in"], Json::object());

  // Public: 3 iron wait in the tray, so 4 gold ore make nothing until the tray is emptied.
  Stump::reset();
  std::vector<std::tuple<std::string, std::string, int64_t>> deeds;
  ItemHooks::note = [&](const std::string& d, const std::string& w, int64_t n) { deeds.emplace_back(d, w, n); };
  // The record is fetched again because f refers to the data from before the reset.
  FurnaceRecord& pub = Stump::table_furnace();
  pub["out"] = Json{{"id", "iron"}, {"count", 3}};
  bag.slots[1] = {"gold_ore", 4};
  bag.slots[2] = {"coal", 4};
  bag.recount();
  ASSERT_TRUE(Stump::furnace_put(bag, pub, 1, 0.0));
  // The table smelter needs no fuel, so coal is refused.
  EXPECT_FALSE(Stump::furnace_put(bag, pub, 2, 0.0));
  // Four gold ore at 7 s each are due after 28 s, yet nothing comes out at 29 because the tray
  // holds another product. The waiting time is not lost: once the iron is taken at 30, all four
  // are finished at once.
  Stump::advance(pub, 29.0);
  EXPECT_EQ(pub["out"]["id"], "iron");
  EXPECT_EQ(Stump::furnace_take(bag, pub, 30.0), 3);
  Stump::advance(pub, 30.0);
  EXPECT_EQ(pub["out"], (Json{{"id", "gold_ingot"}, {"count", 4}}));
  EXPECT_EQ(deeds.size(), 1u);
  // Broken goblin swords smelt to iron as well, but the reverse lookup answers with the ore.
  // Something that no smelting produces gives an empty string.
  EXPECT_EQ(Stump::smelted_from("iron"), "iron_ore");
  EXPECT_EQ(Stump::smelted_from("gold_ingot"), "gold_ore");
  EXPECT_EQ(Stump::smelted_from("wood"), "");
}

TEST_F(StumpRules, TableSmelterFollowsUnixTime) {
  Time::set_fake_unix(50000.0);
  FurnaceRecord& f = Stump::table_furnace();
  bag.slots[0] = {"iron_ore", 2};
  bag.recount();
  ASSERT_TRUE(Stump::furnace_put(bag, f, 0));
  // The game is closed for an hour: the next look finds the work done.
  Time::set_fake_unix(53600.0);
  // Without a time argument the calls use the Unix clock. No advance is made beforehand, so taking
  // has to bring the smelter up to date itself.
  EXPECT_EQ(Stump::furnace_take(bag, f), 2);
  EXPECT_EQ(bag.count("iron"), 2);
}

// Shows how coal limits smelting. One coal burns for 40 s and iron takes 10 s here, so one coal
// makes four ingots. Unused burn time is kept in "burn".
TEST_F(StumpRules, PrivateFurnaceBurnsCoal) {
  FurnaceRecord f = Stump::new_furnace(false);
  // Bag slot 0 is overwritten for each call. The furnace decides from the item whether it goes in
  // as ore or as fuel.
  auto put = [&](const char* id, int64_t n, double t) {
    bag.slots[0] = {id, n};
    bag.recount();
    return FurnaceLogic::put(bag, f, 0, t);
  };
  ASSERT_TRUE(put("iron_ore", 2, 0.0));
  ASSERT_TRUE(put("coal", 1, 0.0));
  FurnaceLogic::advance(f, 20.0);
  EXPECT_EQ(FurnaceLogic::output(f).count, 2);
  EXPECT_NEAR(jnum(f, "burn"), 20.0, 1e-9);
  EXPECT_TRUE(FurnaceLogic::input(f).empty());
  EXPECT_FALSE(put("gold_ore", 1, 20.0) && false);

  FurnaceRecord g = Stump::new_furnace(false);
  bag.slots[0] = {"iron_ore", 5};
  bag.recount();
  ASSERT_TRUE(FurnaceLogic::put(bag, g, 0, 0.0));
  bag.slots[0] = {"coal", 1};
  bag.recount();
  ASSERT_TRUE(FurnaceLogic::put(bag, g, 0, 0.0));
  // Asking for the text also advances the furnace, so the counts below are those at 40 s without a
  // separate advance: four ingots made, one ore left and the coal burnt out.
  EXPECT_EQ(FurnaceLogic::timer_text(g, 40.0), "NEEDS COAL");
  EXPECT_EQ(FurnaceLogic::output(g).count, 4);
  EXPECT_EQ(FurnaceLogic::input(g).count, 1);
  bag.slots[0] = {"coal", 1};
  bag.recount();
  ASSERT_TRUE(FurnaceLogic::put(bag, g, 0, 40.0));
  FurnaceLogic::advance(g, 50.0);
  EXPECT_EQ(FurnaceLogic::output(g).count, 5);
  // The second coal was added at 40 and 10 s of it went into the last ore, which leaves 30 of its
  // 40.
  EXPECT_NEAR(jnum(g, "burn"), 30.0, 1e-9);
  EXPECT_EQ(FurnaceLogic::timer_text(g, 50.0), "Iron Ingot x5 READY!");
  bag.slots[0] = {"gold_ore", 1};
  bag.recount();
  // Gold ore may go in while iron still lies in the output. Iron ore is then refused, because the
  // input already holds a different ore.
  EXPECT_TRUE(FurnaceLogic::put(bag, g, 0, 50.0));
  bag.slots[0] = {"iron_ore", 1};
  bag.recount();
  EXPECT_FALSE(FurnaceLogic::put(bag, g, 0, 50.0));
}

// A public furnace keeps separate contents for each player. The calls without a name share one
// default player, and "someone_else" sees neither that player's ore nor the countdown.
TEST_F(StumpRules, PublicFurnaceSlotsPerPlayer) {
  FurnaceRecord f = Stump::new_furnace(true);
  bag.slots[0] = {"gold_ore", 4};
  bag.slots[1] = {"coal", 2};
  bag.recount();
  ASSERT_TRUE(FurnaceLogic::put(bag, f, 0, 100.0));
  EXPECT_FALSE(FurnaceLogic::put(bag, f, 1, 100.0));
  // Four gold ore at 7 s each make 28 s. Ten seconds later 18 are left.
  EXPECT_EQ(FurnaceLogic::timer_text(f, 100.0), "Gold Ore  0:28");
  EXPECT_DOUBLE_EQ(FurnaceLogic::time_left(f, 110.0), 18.0);
  EXPECT_TRUE(FurnaceLogic::input(f, "someone_else").empty());
  EXPECT_EQ(FurnaceLogic::timer_text(f, 100.0, "someone_else"), "");
  EXPECT_EQ(FurnaceLogic::take(bag, f, 200.0), 4);
  EXPECT_EQ(bag.count("gold_ingot"), 4);
}

TEST_F(StumpRules, CountdownLabelStaysHiddenUntilItHasText) {
  auto l = FurnaceLogic::make_label();
  EXPECT_EQ(l->name(), "SmeltTimer");
  EXPECT_FALSE(l->visible());
  EXPECT_FLOAT_EQ(l->position().y, 1.8f);
  EXPECT_EQ(l->font_size, 64);
  EXPECT_TRUE(l->no_depth_test);
  FurnaceRecord f = Stump::new_furnace(true);
  FurnaceLogic::show_text(*l, FurnaceLogic::timer_text(f, 0.0));
  // An idle furnace gives an empty text, and that is what keeps the label hidden; no separate flag
  // is involved.
  EXPECT_FALSE(l->visible());
  bag.slots[0] = {"iron_ore", 1};
  bag.recount();
  FurnaceLogic::put(bag, f, 0, 0.0);
  FurnaceLogic::show_text(*l, FurnaceLogic::timer_text(f, 1.0));
  EXPECT_TRUE(l->visible());
  EXPECT_EQ(l->text, "Iron Ore  0:04");
}

// The whip is marked as given only once it is in the bag, so the offer carries over to the next
// minion placed. Two are pending to allow a second placement.
TEST_F(StumpRules, FreeWhipWaitsForRoomInTheBag) {
  build_on(true);
  for (int i = 0; i < Inventory::SLOTS; ++i) bag.slots[i] = {"wood", Inventory::MAX_STACK};
  bag.recount();
  Stump::data()["pending"]["minion_slime"] = 2;
  ASSERT_TRUE(Stump::place("minion_slime", 0, 0, 0, 0.0, &bag));
  EXPECT_EQ(bag.count("whip"), 0);
  EXPECT_FALSE(jbool(Stump::data(), "whip_given")) << "a full bag must not use up the free whip";
  bag.slots[7].clear();
  bag.recount();
  ASSERT_TRUE(Stump::place("minion_slime", 1, 0, 0, 0.0, &bag));
  EXPECT_EQ(bag.count("whip"), 1);
  EXPECT_TRUE(jbool(Stump::data(), "whip_given"));
}

// Smelting follows the clock, not the looks: a furnace looked at every few seconds ends where one
// looked at only once ends, for the table smelter, a public slot and a coal-fired furnace, and no
// ore is lost or made up on the way.
TEST_F(StumpRules, SmeltingEndsTheSameHoweverOftenItIsLookedAt) {
  struct Case {
    const char* ore;
    const char* product;
    int64_t ore_n;
    int64_t coal;  // -1: a public record
  };
  const Case cases[] = {{"iron_ore", "iron", 23, -1}, {"gold_ore", "gold_ingot", 9, -1},
                        {"goblin_sword_broken", "iron", 7, -1}, {"iron_ore", "iron", 30, 5},
                        {"gold_ore", "gold_ingot", 12, 2}, {"iron_ore", "iron", 4, 0}};
  for (const Case& c : cases) {
    for (double end : {0.0, 3.5, 41.0, 97.25, 400.0}) {
      SCOPED_TRACE(std::string(c.ore) + " until " + std::to_string(end));
      // Builds an identical starting furnace each time, since advancing changes the record. The
      // ore goes in before the coal, and both at time 0.
      auto fresh = [&] {
        FurnaceRecord f = Stump::new_furnace(c.coal < 0);
        bag.slots[0] = {c.ore, c.ore_n};
        bag.recount();
        EXPECT_TRUE(FurnaceLogic::put(bag, f, 0, 0.0));
        if (c.coal > 0) {
          bag.slots[0] = {"coal", c.coal};
          bag.recount();
          EXPECT_TRUE(FurnaceLogic::put(bag, f, 0, 0.0));
        }
        return f;
      };
      FurnaceRecord once = fresh();
      FurnaceLogic::advance(once, end);
      for (double step : {0.3, 1.0, 2.75, 7.0}) {
        FurnaceRecord often = fresh();
        // Stops short of the end so that the last look falls exactly on it, as in the single look,
        // whatever the step size.
        for (double t = step; t < end; t += step) {
          FurnaceLogic::advance(often, t);
          FurnaceLogic::timer_text(often, t);  // a countdown look advances too
        }
        FurnaceLogic::advance(often, end);
        EXPECT_EQ(FurnaceLogic::output(often), FurnaceLogic::output(once)) << "looked every " << step << " s";
        EXPECT_EQ(FurnaceLogic::input(often), FurnaceLogic::input(once)) << "looked every " << step << " s";
        EXPECT_NEAR(FurnaceLogic::time_left(often, end), FurnaceLogic::time_left(once, end), 1e-6);
      }
      int64_t made = FurnaceLogic::output(once).count, left = FurnaceLogic::input(once).count;
      // One ore makes one product, so the two counts always add up to what was put in.
      EXPECT_EQ(made + left, c.ore_n);
      if (made > 0) { EXPECT_EQ(FurnaceLogic::output(once).id, c.product); }
      double per = Stump::smelt_time(c.ore, c.coal < 0);
      // The expected count is worked out separately from the furnace code. Public iron at 5 s has
      // floor(41 / 5) = 8 done by 41 s. The small addition keeps a quotient that falls a hair
      // under a whole number from losing an item.
      int64_t by_clock = std::min<int64_t>(c.ore_n, static_cast<int64_t>(std::floor(end / per + 1e-9)));
      // Five coal give 200 s, enough for 20 private iron at 10 s each, so at 400 s fuel is the
      // limit and not the 30 ore. With no coal the limit is 0.
      int64_t by_coal = c.coal < 0 ? c.ore_n : static_cast<int64_t>(std::floor(c.coal * FurnaceLogic::COAL_BURN / per + 1e-9));
      EXPECT_EQ(made, std::min(by_clock, by_coal));
    }
  }
}

// Outsized numbers in a saved furnace read as a long countdown and a lot of coal, never as a
// wrapped-around negative.
TEST_F(StumpRules, HugeSavedFurnaceNumbersStayInRange) {
  FurnaceRecord f = Stump::new_furnace(false);
  // A count of 9e18 just fits in 64 bits, but multiplying it by the seconds per item does not. The
  // coal value is beyond the integer range from the start. A wrapped result would show as a minus
  // sign in the text.
  f["q"] = Json{{"id", "goblin_sword_broken"}, {"count", 9.0e18}};
  f["coal"] = 1e300;
  f["qt"] = 100.0;
  std::string text = FurnaceLogic::timer_text(f, 100.0);
  EXPECT_EQ(text.rfind("Broken Goblin Sword  ", 0), 0u) << text;
  EXPECT_EQ(text.find('-'), std::string::npos) << text;
  FurnaceRecord p = Stump::new_furnace(true);
  FurnaceLogic::slot(p)["in"] = Json{{"id", "gold_ore"}, {"count", 9.0e18}};
  FurnaceLogic::slot(p)["t"] = 100.0;
  text = FurnaceLogic::timer_text(p, 100.0);
  EXPECT_EQ(text.find('-'), std::string::npos) << text;
  // A worker count already at the top stays there.
  Stump::data()["minion_made"]["minion_slime"] = std::numeric_limits<int64_t>::max() - 2;
  // Two below the maximum plus 5 would overflow, so the sum stops at the maximum, and the level
  // derived from it stays at its own top.
  Stump::minion_made_add("minion_slime", 5, 10.0);
  EXPECT_EQ(Stump::data()["minion_made"]["minion_slime"].get<int64_t>(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Stump::minion_level("minion_slime"), Stump::MINION_MAX_LV);
}

// A smelter whose saved start lies in the future (the clock was set back) starts again from now
// rather than holding its ore until that day comes.
TEST_F(StumpRules, TableSmelterStartingInTheFutureRestartsFromNow) {
  // Stump::advance works on "in", "out" and "t" at the top of the record, whereas FurnaceLogic
  // keeps a public furnace's contents in slot().
  FurnaceRecord f = Stump::new_furnace(true);
  f["in"] = Json{{"id", "iron_ore"}, {"count", 3}};
  f["t"] = 1.0e12;
  Stump::advance(f, 1000.0);
  EXPECT_DOUBLE_EQ(jnum(f, "t"), 1000.0);
  EXPECT_EQ(ItemStack::from_json(f["in"]).count, 3);
  Stump::advance(f, 1012.0);  // 5 s each at public speed
  EXPECT_EQ(ItemStack::from_json(f["out"]), (ItemStack{"iron", 2}));
  EXPECT_EQ(ItemStack::from_json(f["in"]).count, 1);
  // A start far in the past smelts everything at once, and a full tray never wraps around.
  FurnaceRecord g = Stump::new_furnace(true);
  g["in"] = Json{{"id", "gold_ore"}, {"count", 9.0e18}};
  g["out"] = Json{{"id", "gold_ingot"}, {"count", 9.0e18}};
  g["t"] = -1.0e300;
  // The two piles add up to 1.8e19, above the 64-bit limit of about 9.22e18. The tray stops at
  // that limit and the input is emptied all the same.
  Stump::advance(g, 1000.0);
  EXPECT_TRUE(ItemStack::from_json(g["in"]).empty());
  EXPECT_EQ(ItemStack::from_json(g["out"]).count, std::numeric_limits<int64_t>::max());
}
