// Pictures of the carried menu open on each of its seven tabs over a lived-in save (thirty items in
// the bag, gear worn, quests under way, a few skills and hauls), and of the item wheel, into
// <build>/pictures/ui/, each checked to show the cards in several colours.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "game/core/friends.h"
#include "game/progress/stats.h"
#include "engine/core/json.h"
#include "game/rules/collections.h"
#include "game/rules/island_quests.h"
#include "game/rules/kingdom_specs.h"
#include "game/rules/quest_book.h"
#include "sword/gear_install.h"
#include "tools/shot/shot.h"
#include "ui/menu/install.h"
#include "ui/menu/item_wheel.h"
#include "ui/menu/three_menu.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// Creates the folder on every call, so a caller can save to the returned path straight away;
// nothing is written to the file here.
std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "ui";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

// A bag as a player has it some hours in: 30 kinds of item, armour worn, the purse filled.
Json lived_in_save() {
  const char* ids[] = {"sword", "axe", "bone_sword", "bow", "bone_bow", "raft", "iron_pickaxe", "whip", "wood",
                       "iron", "gold_ingot", "iron_ore", "gold_ore", "orange", "green", "banana", "coconut",
                       "fish_sardine", "fish_snapper", "fish_golden", "bone_fragment", "serpent_scale",
                       "crab_claw", "shark_tooth", "water_gem", "empty_jar", "firefly_jar", "potion_giant",
                       "lucky_doubloon", "black_pearl"};
  Json bag = Json::array();
  int n = 0;
  // Counts run from 1 to 40 and differ for all thirty ids, as 7 and 40 share no factor: the first
  // gets 1, the second 8, the seventh 1 + 42 % 40 = 3.
  for (const char* id : ids) bag.push_back({{"id", id}, {"count", 1 + (n++ * 7) % 40}});
  return {{"bag", bag},
          {"purse", 1284},
          {"armour", {{"helmet", "bone_helmet"}, {"chest", "cbone_chest"}, {"belt", ""}, {"gloves", "rope_gloves"}}}};
}

// SetUp builds one populated interface with its menu open, and each test poses it and calls take.
// When SetUp skips for want of GL, the test body does not run but TearDown still does, and ui is
// still null.
struct Pictures : ::testing::Test {
  void SetUp() override {
    if (!shot.begin({1280, 800})) GTEST_SKIP() << "no offscreen GL here";
    install_gear_models();
    UiInstall with;
    with.rig.head = [] { return Transform3D(Basis(), Vec3(0, 1.6f, 0)); };
    with.net.peers = [] { return std::vector<UiNet::Peer>{{"acc-7f3a9c21", "PEBBLE"}, {"", "KELP"}}; };
    // Gives the three friends added below different states: PEBBLE is among the peers, MOSSY has a
    // room elsewhere, and DRIFTWOOD has neither.
    with.net.presence_room = [](const std::string& id) { return id == "acc-2b81ee04" ? "P:4821" : ""; };
    with.net.status = [] { return std::string("CONNECTED  (dedicated)"); };
    with.net.link = [] { return std::string("dedicated"); };
    with.net.in_world = [] { return true; };
    // Answers inside the call itself, so the server list needs no waiting or network.
    with.net.list_servers = [](std::function<void(Json)> done) {
      done(Json::parse(R"([{"addr":"127.0.0.1","port":7777,"players":5},{"addr":"127.0.0.2","port":7778,"players":11}])"));
    };
    // Handed over by address, so the held_id and holder set further down are written to the same
    // object the interface was given.
    with.sword = &sword;
    ui = install_interface(shot.tree()->root(), std::move(with));
    shot.tree()->step(1.0 / 60);
    ui->inventory->load_save(lived_in_save());
    ui->last_weapon = "bone_sword";
    sword.held_id = "bone_sword";
    sword.holder = 1;
    Friends::add("acc-7f3a9c21", "PEBBLE");
    Friends::add("acc-2b81ee04", "MOSSY");
    Friends::add("acc-91c0d3aa", "DRIFTWOOD");
    KingdomSpecs::source = [] {
      return json_parse(R"([
        {"id": "port", "title": "Port Plantain", "pos": [0, 0, 500], "quests": [
          {"id": "grog", "giver": "barkeep", "kind": "craft", "what": "armour", "count": 3},
          {"id": "fishy", "giver": "harbourmaster", "kind": "fish", "count": 3, "gold": 10, "xp": 5},
          {"id": "slimy", "giver": "guard", "kind": "slay", "what": "goblin", "count": 3, "title": "Goblin Trouble"},
          {"id": "nuts", "giver": "cook", "kind": "gather", "what": "coconut", "count": 8}]},
        {"id": "fort", "title": "Fort Cinder", "pos": [500, 0, 0], "quests": [
          {"id": "bow", "giver": "smith", "kind": "craft", "what": "timber_bow", "count": 2},
          {"id": "ore", "giver": "miner", "kind": "mine", "what": "iron_ore", "count": 20}]}
      ])");
    };
    // The reloads come after the source is set and before the quests are accepted, so the book
    // being walked is built from the kingdoms above.
    IslandQuests::reload();
    QuestBook::reload();
    int q = 0;
    for (const Json& row : QuestBook::all()) {
      // q advances only on rows in the NEW tab, because && stops early on the others. Of six such
      // rows the first, third and fifth are accepted, leaving both new quests and ones under way
      // to show.
      if (QuestBook::tab_of(row) == QuestBook::NEW && q++ % 2 == 0) QuestBook::accept(row.value("qid", ""));
    }
    const char* skills[] = {"woodcutting", "archery", "sailing", "fishing", "strength"};
    for (const char* s : skills) Stats::add(s, 900.0);
    Collections::gain("wood", 6200);
    Collections::gain("iron_ore", 400);
    ui->open_menu(true);
    for (int i = 0; i < 60; ++i) shot.tree()->step(1.0 / 60);
    // Level with the head given to the rig and 0.12 behind it, looking slightly down along -Z.
    shot.look(Vec3(0, 1.6f, 0.12f), Vec3(0, 1.57f, -0.77f), 62.0f);
  }

  // The picture is saved before the two checks, so a failing one can still be looked at. An empty
  // image leaves only this function, and the calling test goes on.
  void take(const std::string& name) {
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(name));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.3f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 6);
  }

  void TearDown() override {
    uninstall_gear_models();
    // The source is static and outlives the fixture, so it is cleared first and the reloads then
    // drop this test's kingdoms.
    KingdomSpecs::source = nullptr;
    IslandQuests::reload();
    QuestBook::reload();
  }

  Shot shot;
  UiSword sword;
  MonkeUi* ui = nullptr;
};

TEST_F(Pictures, TheMenuOnEachTab) {
  // All tabs share one interface, so what is hovered, paged or pressed on one tab is not reset
  // before the next.
  for (int t = 0; t < 7; ++t) {
    SCOPED_TRACE(t);
    ui->menu->set_tab(t);
    if (t == 0) ui->menu->pointer(ui->menu->slot_pos(2), false, 0.0);  // the info card shows an item
    if (t == 1) ui->menu->quests().set_page(1);
    if (t == 4) ui->menu->row_buttons()[0]->press();                    // a friend selected
    for (int i = 0; i < 3; ++i) shot.tree()->step(1.0 / 60);
    take(std::string("menu-") + text_lower(ThreeMenu::TABS[size_t(t)]));
  }
}

TEST_F(Pictures, TheWheelAndAFullBag) {
  ui->open_menu(false);
  for (int i = 0; i < 30; ++i) shot.tree()->step(1.0 / 60);
  // The vector is held off centre with the flag true while the wheel is photographed; afterwards
  // it returns to zero first, and the flag drops in a second call.
  ui->step_wheel(Vec2(0, 1), true, 1.0 / 60);
  for (int i = 0; i < 20; ++i) shot.tree()->step(1.0 / 60);
  shot.look(Vec3(0, 1.6f, 0), Vec3(0, 1.58f, -0.32f), 50.0f);
  take("wheel");
  ui->step_wheel(Vec2(0), true, 1.0 / 60);
  ui->step_wheel(Vec2(0), false, 1.0 / 60);
  // A bag with no room left: the reward waits in the tray and the info card says so.
  ui->inventory->add("wood", 64 * 50);
  // Goes through the interface, not straight to the inventory as the 3200 wood did, since the tray
  // and its note are what is being tested.
  ui->give("kraken_ink", 12);
  ui->open_menu(true);
  for (int i = 0; i < 60; ++i) shot.tree()->step(1.0 / 60);
  shot.look(Vec3(0, 1.6f, 0.12f), Vec3(0, 1.57f, -0.77f), 62.0f);
  // Read after a simulated second with the menu open; a miss does not stop the picture from being
  // taken.
  EXPECT_NE(ui->menu->note_text().find("tray"), std::string::npos);
  take("menu-bag-full");
}

}  // namespace
}  // namespace vt
