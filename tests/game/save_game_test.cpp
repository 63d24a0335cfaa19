#include "game/save/save_game.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <limits>

#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "engine/math/rng.h"
#include "game/save/away_place.h"
#include "game/core/friends.h"
#include "game/core/settings.h"
#include "game/rules/collections.h"
#include "game/rules/inventory.h"
#include "game/rules/kingdom_specs.h"
#include "game/rules/open_world.h"
#include "game/rules/order_book.h"
#include "game/rules/stump.h"
#include "progress_fixture.h"

using namespace vt;
using vt::testing::ProgressTest;

namespace {

// A stand-in store for a section whose owner registers itself.
struct FakeCosmetics {
  Json value = Json{{"owned", Json::array()}, {"worn", Json::array()}};
  int migrations = 0;
  SaveSection section() {
    return SaveSection{[this](const Json& v) { value = v; }, [this] { return value; },
                       [this] { value = Json{{"owned", Json::array()}, {"worn", Json::array()}}; },
                       [this] { ++migrations; }, nullptr, ""};
  }
};

class SaveGameTest : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    Stump::reset();
    Collections::reset();
  }
  void TearDown() override {
    SaveGame::unregister_section("cosmetics");
    SaveGame::unregister_section("bazaar");
    ProgressTest::TearDown();
  }
  Json save_file() { return get_json("savegame.json"); }
  FakeCosmetics cos;
};

// The bag's reading of the record the save game carries until a bag takes it.
BagSave held() { return Inventory::read_save(SaveGame::held_bag); }

class Cave : public Node, public AwayPlace {
 public:
  bool inside = false;
  bool holds_player() const override { return inside; }
};

}  // namespace

TEST_F(SaveGameTest, FirstStartWritesAFreshSave) {
  SaveGame::load_all();
  EXPECT_TRUE(SaveGame::owns);
  Json s = save_file();
  EXPECT_EQ(jint(s, "version"), 3);
  EXPECT_EQ(s["bag"], Json::array());
  EXPECT_EQ(jint(s, "purse"), 0);
  EXPECT_EQ(jint(s["xp"], "level"), 1);
  EXPECT_FALSE(s.contains("pos"));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(SaveGameTest, WrittenSaveLoadsBackEqualSectionBySection) {
  SaveGame::register_section("cosmetics", cos.section());
  // The market account through the real order book, as the market registers it.
  auto book = std::make_unique<OrderBook>();
  SaveSection bazaar;
  bazaar.load = [&book](const Json& v) { book->load_save(v); };
  bazaar.save = [&book] { return book->to_save(); };
  bazaar.reset = [&book] { book = std::make_unique<OrderBook>(); };
  SaveGame::register_section("bazaar", bazaar);
  SaveGame::load_all();
  book->hold("sell", "wood", 4, 3);
  book->mail_gold = 17;
  book->mail_items["iron"] = 2;
  // The stump's table smelter mid-way, pieces bought, and collections with flags and crafts.
  FurnaceRecord& smelter = Stump::table_furnace();
  smelter["in"] = Json{{"id", "iron_ore"}, {"count", 3}};
  smelter["out"] = Json{{"id", "iron"}, {"count", 2}};
  smelter["t"] = 1000.5;
  Stump::data()["pending"]["chest"] = 2;
  Stump::data()["guests"].push_back("friend_1");
  Collections::gain("wood", 300);
  Collections::grant("quest:old_man");
  Collections::note_crafted("timber_sword");
  Inventory inv;
  SaveGame::start(nullptr, &inv, nullptr);
  for (int i = 0; i < Inventory::SLOTS; ++i) inv.slots[i] = ItemStack{i % 2 ? "wood" : "orange", 1 + i};
  inv.purse = 1234;
  inv.grid[4] = ItemStack{"iron", 500};
  inv.armour["helmet"] = "iron_helmet";
  inv.armour["belt"] = "bark_belt";
  inv.tool_pick = "axe";
  inv.recount();
  PlayerXp::set_values(12, 30, 5000);
  QuestState::advance("sunstone_slimes", 2);
  QuestState::set_flag("voyages", "done_reef", true);
  cos.value = Json{{"owned", Json::array({"tophat"})}, {"worn", Json::array({"tophat"})}};
  SaveGame::giant_kills = 7;
  Node3D who;
  who.set_position(Vec3(10, 2, -30));
  SaveGame::player.reset(&who);
  ASSERT_TRUE(SaveGame::save_now());
  Json before = SaveGame::snapshot();
  ASSERT_EQ(save_file(), json_parse(json_text(before)));

  reset_stores();
  cos.value = Json();
  SaveGame::load_all();
  Inventory back;
  SaveGame::restore_bag(&back);
  Json after = SaveGame::snapshot();
  for (auto it = before.begin(); it != before.end(); ++it) EXPECT_EQ(after[it.key()], it.value()) << it.key();
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(book->pending.size(), 1u);
  EXPECT_EQ(book->mail_gold, 17);
  EXPECT_EQ(Collections::level("wood"), 1);
  EXPECT_EQ(jint(Stump::table_furnace()["in"], "count"), 3);
  EXPECT_EQ(back.count("orange"), inv.count("orange"));
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  // A current save is not rewritten at load.
  std::filesystem::remove(user("savegame.json.bak"));
  reset_stores();
  SaveGame::load_all();
  EXPECT_FALSE(Paths::exists(user("savegame.json.bak")));
  SaveGame::unregister_section("bazaar");  // before the book it reads goes away
}

TEST_F(SaveGameTest, UpgradesOldFormsAndMovesGoldToThePurse) {
  put("savegame.json", R"({"bag": [{"id": "gold", "count": 30}, {"id": "nope", "count": 2}, {"id": "orange", "count": 300},
      {"id": "wood", "count": -3}, "junk", {"id": "bone_legs", "count": 1}], "purse": 5,
      "armour": {"legs": "iron_legs", "helmet": "bark_belt"}, "grid": [{"id": "iron", "count": 5000}]})");
  SaveGame::load_all();
  EXPECT_EQ(held().purse, 35);
  ASSERT_EQ(held().bag.size(), 6u);
  EXPECT_EQ(held().bag[0], Json::object());
  EXPECT_EQ(held().bag[1], Json::object());
  EXPECT_EQ(held().bag[2], (Json{{"id", "orange"}, {"count", 64}}));
  EXPECT_EQ(held().bag[3], Json::object());
  EXPECT_EQ(held().bag[5], (Json{{"id", "bone_belt"}, {"count", 1}}));
  EXPECT_EQ(held().grid[0], (Json{{"id", "iron"}, {"count", 999}}));
  EXPECT_EQ(held().armour.at("belt"), "iron_belt");
  EXPECT_EQ(held().armour.count("helmet"), 0u);
  EXPECT_TRUE(warned_about("nope"));
  EXPECT_EQ(jint(save_file(), "version"), 3);  // an old form is written at once
  // Its counts are outside what any game writes: damage in a file of any version, so the file is
  // kept aside, not made the backup.
  EXPECT_TRUE(Paths::exists(user("savegame.json.bad")));
  EXPECT_FALSE(Paths::exists(user("savegame.json.bak")));

  SaveGame::reset();
  put("savegame.json", R"({"version": 2, "armour": {"legs": "iron_legs", "belt": "bark_belt"}})");
  SaveGame::load_all();
  EXPECT_EQ(held().armour.at("belt"), "bark_belt");
}

TEST_F(SaveGameTest, BadSectionsAreDroppedOthersKept) {
  SaveGame::register_section("cosmetics", cos.section());
  put("savegame.json", R"({"version": 3, "xp": {"level": "ten", "xp": 50, "total": 1e300},
      "quests": {"good": {"stage": 2}, "bad": [1]}, "cosmetics": {"owned": ["tophat"]}, "giant_kills": "many",
      "bag": {"id": "orange"}, "purse": -40, "grid": 12, "armour": ["iron_helmet"], "collections": 5,
      "tool": 3, "pos": [1, "x", 3], "bazaar": {"mail_items": {"iron_legs": 2}, "pending": [{"id": "bark_legs"}]}})");
  SaveGame::load_all();
  EXPECT_EQ(PlayerXp::level, 1);
  EXPECT_EQ(PlayerXp::xp, 50);
  EXPECT_EQ(QuestState::stage("good"), 2);
  EXPECT_EQ(QuestState::records().count("bad"), 0u);
  EXPECT_EQ(cos.value, json_parse(R"({"owned": ["tophat"]})"));
  EXPECT_EQ(SaveGame::giant_kills, 0);
  EXPECT_EQ(held().purse, 0);
  EXPECT_TRUE(held().bag.empty());
  EXPECT_TRUE(held().armour.empty());
  EXPECT_EQ(held().tool, "");
  EXPECT_FALSE(SaveGame::pos.has_value());
  EXPECT_EQ(SaveGame::snapshot()["bazaar"], json_parse(R"({"mail_items": {"iron_belt": 2}, "pending": [{"id": "bark_belt"}]})"));
  for (const char* named : {"\"bad\"", "giant_kills", "\"bag\"", "\"grid\"", "\"armour\"", "\"pos\""})
    EXPECT_TRUE(warned_about(named)) << named;
}

TEST_F(SaveGameTest, RecoveryKeepsTheGoodBackup) {
  std::string good = R"({"version": 3, "xp": {"level": 4, "xp": 0, "total": 400}, "purse": 9})";
  put("savegame.json.bak", good);
  put("savegame.json", "{\"version\": 3, \"xp\": {\"lev");
  SaveGame::load_all();
  EXPECT_EQ(PlayerXp::level, 4);
  EXPECT_EQ(jint(save_file()["xp"], "level"), 4);
  EXPECT_EQ(get("savegame.json.bak"), good);  // not replaced by the broken file
  EXPECT_TRUE(Paths::exists(user("savegame.json.bad")));

  // Neither file readable: the older files migrate and the broken save is kept aside, not lost.
  reset_stores();
  put("savegame.json", "garbage");
  put("savegame.json.bak", "garbage too");
  put("xp.json", R"({"level": 6, "xp": 1, "total": 900})");
  put("quests.json", R"({"tutorial": {"stage": 3, "flags": {"step": 3}}})");
  put("giant_slime.json", R"({"high_kills": 4})");
  SaveGame::register_section("cosmetics", cos.section());
  SaveGame::load_all();
  EXPECT_EQ(PlayerXp::level, 6);
  EXPECT_EQ(QuestState::stage("tutorial"), 3);
  EXPECT_EQ(SaveGame::giant_kills, 4);
  EXPECT_EQ(cos.migrations, 1);
  EXPECT_EQ(jint(save_file(), "giant_kills"), 4);
  EXPECT_EQ(get("savegame.json.bad"), "garbage");
  EXPECT_EQ(get("savegame.json.bak"), "garbage too");
}

// A write whose last rename failed left the newest save in the ".tmp" sibling.
TEST_F(SaveGameTest, NewestCompleteCopyWinsAfterAFailedRename) {
  SaveGame::load_all();
  PlayerXp::set_values(2, 0, 40);
  ASSERT_TRUE(SaveGame::save_now());
  PlayerXp::set_values(5, 0, 500);
  std::string newest = json_text(SaveGame::snapshot());
  std::filesystem::rename(user("savegame.json"), user("savegame.json.bak"));
  put("savegame.json.tmp", newest);
  reset_stores();
  SaveGame::load_all();
  EXPECT_EQ(PlayerXp::level, 5);
  EXPECT_EQ(jint(save_file()["xp"], "level"), 5);
  EXPECT_FALSE(Paths::exists(user("savegame.json.tmp")));

  // The save file is still there and older (its move to the backup failed): the newer copy wins.
  reset_stores();
  PlayerXp::set_values(7, 0, 900);
  std::string newer = json_text(Json{{"version", 3}, {"xp", {{"level", 8}, {"xp", 0}, {"total", 1000}}}});
  std::filesystem::last_write_time(user("savegame.json"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  put("savegame.json.tmp", newer);
  SaveGame::load_all();
  EXPECT_EQ(PlayerXp::level, 8);

  // A torn ".tmp" from a crash mid-write is ignored.
  reset_stores();
  put("savegame.json.tmp", "{\"version\": 3, \"xp\": {");
  SaveGame::load_all();
  EXPECT_EQ(PlayerXp::level, 8);
}

TEST_F(SaveGameTest, UnreadableWithoutKnownKeysMigrates) {
  put("savegame.json", R"({"hello": 1})");
  // The cosmetics store is not up yet: its older file still reaches the save, and the store later.
  put("cosmetics.json", R"({"owned": ["tophat"], "worn": ["tophat"]})");
  SaveGame::load_all();
  EXPECT_EQ(jint(save_file(), "version"), 3);
  EXPECT_EQ(get("savegame.json.bad"), R"({"hello": 1})");
  EXPECT_EQ(save_file()["cosmetics"], json_parse(R"({"owned": ["tophat"], "worn": ["tophat"]})"));
  SaveGame::register_section("cosmetics", cos.section());
  EXPECT_EQ(cos.value["owned"], Json::array({"tophat"}));
}

TEST_F(SaveGameTest, PositionOnlyInTheOpenWorld) {
  SceneTree tree;
  auto* who = tree.root()->create_child<Node3D>();
  auto* cave = tree.root()->create_child<Cave>();
  cave->add_to_group("mine_caves");
  SaveGame::player.reset(who);
  struct Case {
    Vec3 at;
    bool in_cave;
    bool has_pos;
  } cases[] = {
      {{10, 5, 10}, false, true},   {{10, 5, 10}, true, false}, {{0, 160, 0}, false, false},
      {{4001, 0, 0}, false, false}, {{0, -70, 0}, false, false}, {{3000, 0, 2000}, false, true},
  };
  for (const auto& c : cases) {
    who->set_position(c.at);
    cave->inside = c.in_cave;
    EXPECT_EQ(SaveGame::snapshot().contains("pos"), c.has_pos) << c.at.x << "," << c.at.y;
  }
  EXPECT_FALSE(OpenWorld::contains(Vec3(NAN, 0, 0)));
}

TEST_F(SaveGameTest, BurstOfSavesLandsTheNewest) {
  SaveGame::load_all();
  QuestState::advance("a", 1);
  QuestState::set_flag("a", "n", 2);
  PlayerXp::add(15);
  AtomicFile::flush();
  Json s = save_file();
  EXPECT_EQ(jint(s["quests"]["a"], "stage"), 1);
  EXPECT_EQ(jint(s["quests"]["a"]["flags"], "n"), 2);
  EXPECT_EQ(jint(s["xp"], "total"), 15);
  EXPECT_FALSE(Paths::exists(user("quests.json")));
  EXPECT_FALSE(Paths::exists(user("xp.json")));
}

TEST_F(SaveGameTest, AutosaveAndCloseSaves) {
  SaveGame::load_all();
  Inventory inv;
  SceneTree tree;
  SaveGame* node = SaveGame::start(tree.root(), &inv, nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->name(), "SaveGame");
  inv.add("orange", 3);
  for (int i = 0; i < 59; ++i) tree.step(1.0);
  AtomicFile::flush();
  EXPECT_EQ(save_file()["bag"], Json::array());
  tree.step(1.0);
  AtomicFile::flush();
  EXPECT_EQ(save_file()["bag"][0], (Json{{"id", "orange"}, {"count", 3}}));

  inv.add("wood", 2);
  Stats::add("fishing", 1);
  Stats::add("fishing", 1);  // inside the skill file's write gap
  tree.notify_all(NOTIFICATION_WM_CLOSE_REQUEST);
  EXPECT_EQ(save_file()["bag"][1], (Json{{"id", "wood"}, {"count", 2}}));
  Stats::reset();
  EXPECT_DOUBLE_EQ(Stats::value("fishing"), 2.0);
}

TEST_F(SaveGameTest, NearestDock) {
  Vec3 home(0, 0, 0);
  EXPECT_EQ(KingdomSpecs::nearest_dock(Vec3(500, 0, 0), home), home);
  // An island straight down +x: its yaw turns local +z toward the origin.
  KingdomSpecs::source = [] {
    return json_parse(R"([{"id": "a", "pos": [1000, 0, 0], "docks": [[0, 50, 0, 10], "bad"]}, {"id": "b", "pos": "x"}])");
  };
  Vec3 d = KingdomSpecs::nearest_dock(Vec3(900, 0, 0), home);
  EXPECT_NEAR(d.x, 950.0, 1e-3);
  EXPECT_NEAR(d.y, 2.5, 1e-6);
  EXPECT_NEAR(d.z, 0.0, 1e-3);
  EXPECT_EQ(KingdomSpecs::nearest_dock(Vec3(475, 0, 0), home), home);  // a tie keeps home
  EXPECT_FALSE(SaveGame::launch_point(home).has_value());
  KingdomSpecs::source = nullptr;
}

TEST_F(SaveGameTest, HugeValuesAreBounded) {
  put("savegame.json", R"({"version": 3, "xp": {"level": 1e30, "xp": 1e30, "total": -1e30}, "purse": 1e30,
      "giant_kills": 1e300, "bag": [{"id": "wood", "count": 1e30}, {"id": "gold", "count": 1e30},
                                    {"id": "gold", "count": 9e18}, {"id": "gold", "count": 9e18}],
      "grid": [{"id": "iron", "count": 1e30}]})");
  SaveGame::load_all();
  EXPECT_EQ(PlayerXp::level, 99);
  EXPECT_GE(PlayerXp::xp, 0);
  EXPECT_EQ(PlayerXp::total, 0);
  EXPECT_EQ(held().purse, Inventory::PURSE_CAP);
  EXPECT_EQ(SaveGame::giant_kills, SaveGame::MAX_COUNT);
  EXPECT_EQ(held().bag[0], (Json{{"id", "wood"}, {"count", 64}}));
  EXPECT_EQ(held().grid[0], (Json{{"id", "iron"}, {"count", 999}}));
  PlayerXp::add(1000);  // no overflow past the cap
  EXPECT_GE(PlayerXp::xp, 0);
  Inventory bag;
  SaveGame::restore_bag(&bag);
  EXPECT_EQ(bag.count("wood"), 64);
  EXPECT_EQ(bag.purse, Inventory::PURSE_CAP);
  // The bag's own reader adds saved coins the same way.
  Inventory other;
  other.load_save(json_parse(R"({"bag": [{"id": "gold", "count": 9e18}, {"id": "gold", "count": 9e18}], "purse": 9e18})"));
  EXPECT_EQ(other.purse, Inventory::PURSE_CAP);
}

TEST_F(SaveGameTest, GiantCountSavesThroughTheSaveOnlyOnceItOwnsTheStores) {
  EXPECT_FALSE(SaveGame::set_giant_kills(3)) << "before the load the field keeps its own file";
  EXPECT_EQ(SaveGame::giant_kills, 0);
  SaveGame::load_all();
  EXPECT_TRUE(SaveGame::set_giant_kills(7));
  EXPECT_EQ(jint(save_file(), "giant_kills"), 7) << "saved at once";
  EXPECT_TRUE(SaveGame::set_giant_kills(-4));
  EXPECT_EQ(jint(save_file(), "giant_kills"), 0);
}

// Every field of a current save, one at a time, given every wrong type: the loader keeps every
// other section, leaves the file on disk as it was, and the next save still writes.
TEST_F(SaveGameTest, AnyWrongTypeAnywhereKeepsEveryOtherSection) {
  const Json good = json_parse(R"({"version": 3, "xp": {"level": 7, "xp": 3, "total": 900},
      "quests": {"hub_a": {"stage": 2, "flags": {"n": 1}}}, "cosmetics": {"owned": ["tophat"], "worn": []},
      "giant_kills": 4, "bag": [{"id": "wood", "count": 5}, {}], "purse": 30, "grid": [{"id": "iron", "count": 3}],
      "armour": {"helmet": "iron_helmet", "chest": "", "belt": "", "gloves": ""},
      "stump": {"level": 1, "pending": {"chest": 2}, "table": {"kind": "furnace", "in": {"id": "iron_ore", "count": 4},
                "out": {}, "t": 10.0, "public": true}},
      "collections": {"counts": {"wood": 300}, "flags": {"boss:serpent": true}, "crafted": {"r1": 2}},
      "bazaar": {"v": 2, "mail_gold": 9}, "tool": "axe", "pos": [1, 2, 3]})");
  using Check = std::function<bool()>;
  const std::vector<std::pair<std::string, Check>> sections = {
      {"xp", [] { return PlayerXp::level == 7 && PlayerXp::total == 900; }},
      {"quests", [] { return QuestState::stage("hub_a") == 2; }},
      {"cosmetics", [this] { return cos.value["owned"] == Json::array({"tophat"}); }},
      {"giant_kills", [] { return SaveGame::giant_kills == 4; }},
      {"bag", [] { return held().bag.size() == 2 && held().bag[0] == Json{{"id", "wood"}, {"count", 5}}; }},
      {"purse", [] { return held().purse == 30; }},
      {"grid", [] { return !held().grid.empty() && held().grid[0] == Json{{"id", "iron"}, {"count", 3}}; }},
      {"armour", [] { return held().armour.count("helmet") && held().armour["helmet"] == "iron_helmet"; }},
      {"stump", [] { return jint(Stump::to_save()["pending"], "chest") == 2 &&
                            Stump::to_save()["table"]["in"] == Json{{"id", "iron_ore"}, {"count", 4}}; }},
      {"collections", [] { return Collections::count("wood") == 300 && Collections::has_flag("boss:serpent") &&
                                  Collections::times_crafted("r1") == 2; }},
      {"bazaar", [] { return SaveGame::snapshot()["bazaar"] == Json{{"v", 2}, {"mail_gold", 9}}; }},
      {"tool", [] { return held().tool == "axe"; }},
      {"pos", [] { return SaveGame::pos && *SaveGame::pos == Vec3(1, 2, 3); }},
  };
  // Where a wrong value goes: a whole section, or one field inside it (a JSON pointer).
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"xp", "/xp"}, {"xp", "/xp/level"}, {"xp", "/xp/total"},
      {"quests", "/quests"}, {"quests", "/quests/hub_a"}, {"quests", "/quests/hub_a/stage"},
      {"quests", "/quests/hub_a/flags"}, {"cosmetics", "/cosmetics"}, {"cosmetics", "/cosmetics/owned"},
      {"giant_kills", "/giant_kills"}, {"bag", "/bag"}, {"bag", "/bag/0"}, {"bag", "/bag/0/id"},
      {"bag", "/bag/0/count"}, {"purse", "/purse"}, {"grid", "/grid"}, {"grid", "/grid/0"}, {"grid", "/grid/0/count"},
      {"armour", "/armour"}, {"armour", "/armour/helmet"}, {"stump", "/stump"}, {"stump", "/stump/pending"},
      {"stump", "/stump/table"}, {"stump", "/stump/table/in"}, {"stump", "/stump/table/t"}, {"stump", "/stump/pieces"},
      {"stump", "/stump/guests"}, {"stump", "/stump/minion_chest"}, {"collections", "/collections"},
      {"collections", "/collections/counts"}, {"collections", "/collections/flags"},
      {"collections", "/collections/crafted"}, {"bazaar", "/bazaar"}, {"tool", "/tool"}, {"pos", "/pos"},
      {"pos", "/pos/1"}, {"", "/version"},
  };
  auto right_kind = [](const std::string& key, const Json& v) {
    if (key == "bag" || key == "grid") return v.is_array();
    if (key == "giant_kills" || key == "purse") return v.is_number();
    if (key == "tool") return v.is_string();
    if (key == "pos") {  // one value: three numbers
      if (!v.is_array() || v.size() != 3) return false;
      for (const auto& c : v)
        if (!c.is_number()) return false;
      return true;
    }
    return v.is_object();
  };
  // The numbers whose range the game knows: a number outside it (or a fraction) is damage.
  auto out_of_range = [](const std::string& where, const Json& w) {
    const std::pair<const char*, std::pair<double, double>> ranges[] = {
        {"/xp/level", {1, 99}}, {"/xp/total", {0, 1e15}}, {"/giant_kills", {0, 9007199254740992.0}},
        {"/bag/0/count", {1, 64}}, {"/purse", {0, 9007199254740992.0}}, {"/grid/0/count", {1, 999}}};
    for (const auto& [at, r] : ranges)
      if (where == at && w.is_number())
        return w.get<double>() < r.first || w.get<double>() > r.second || w.get<double>() != std::floor(w.get<double>());
    // A quest record is a whole record: one of the wrong kind, a stage that is no whole number
    // from 0 to the largest stage, or flags that are not an object are damage.
    if (where == "/quests/hub_a") return !w.is_object();
    if (where == "/quests" && w.is_object())
      for (const auto& record : w)
        if (!record.is_object()) return true;
    if (where == "/quests/hub_a/flags") return !w.is_object();
    if (where == "/quests/hub_a/stage")
      return !w.is_null() && !(w.is_number() && w.get<double>() >= 0 && w.get<double>() <= double(QuestState::MAX_STAGE) &&
                               w.get<double>() == std::floor(w.get<double>()));
    return false;
  };
  auto intact_on_disk = [&](const std::string& key) {
    return key == "stump" ? Json(save_file()["stump"]["pending"]) == good["stump"]["pending"] : save_file()[key] == good[key];
  };
  const std::vector<Json> wrong = {Json("text"), Json(-5), Json(1e300), Json(2.5), Json::array({1, "x", Json::object()}),
                                   Json{{"k", Json::array()}}, Json(nullptr), Json(true)};
  for (const auto& [owner, where] : targets) {
    for (const Json& w : wrong) {
      SCOPED_TRACE(where + " = " + w.dump());
      reset_stores();
      Stump::reset();
      Collections::reset();
      SaveGame::register_section("cosmetics", cos.section());
      Json bad = good;
      bad[Json::json_pointer(where)] = w;
      const std::string text = bad.dump();
      put("savegame.json", text);
      put("savegame.json.bak", good.dump());
      ASSERT_NO_THROW(SaveGame::load_all());
      EXPECT_TRUE(SaveGame::owns);
      // A whole section of the wrong kind, or a number the game never writes, comes back from the
      // backup; a field of the wrong kind inside one costs only what that field held.
      const bool repaired = owner != "" && (!right_kind(owner, bad[owner]) || out_of_range(where, w));
      for (const auto& [key, intact] : sections)
        if (key != owner || repaired) { EXPECT_TRUE(intact()) << "section " << key << " was lost"; }
      if (repaired) {
        // Written at once; the damaged file is set aside and the backup it came from stays.
        EXPECT_TRUE(warned_about("savegame.json is damaged (\"" + owner + "\""));
        EXPECT_TRUE(warned_about("took \"" + owner + "\""));
        EXPECT_EQ(get("savegame.json.bad"), text);
        EXPECT_EQ(get("savegame.json.bak"), good.dump());
        EXPECT_TRUE(intact_on_disk(owner));
      } else if (owner != "") {
        // The file is current: the loader reads it and writes nothing over it or its backup.
        EXPECT_EQ(get("savegame.json"), text);
        EXPECT_EQ(get("savegame.json.bak"), good.dump());
      }
      ASSERT_NO_THROW(SaveGame::snapshot());
      EXPECT_TRUE(SaveGame::save_now());
      EXPECT_EQ(jint(save_file(), "version"), 3);
    }
  }
}

// A replay loads its own copy of the save; everything it saves goes to that copy and its
// siblings, never over the player's own save.
TEST_F(SaveGameTest, AReplaysSaveNeverTouchesThePlayersOwn) {
  const std::string own = R"({"version": 3, "xp": {"level": 9, "xp": 0, "total": 2000}, "purse": 77})";
  put("savegame.json", own);
  put("replay_save.json", R"({"version": 2, "xp": {"level": 3, "xp": 0, "total": 100}, "purse": 5})");
  SaveGame::main_path = "replay_save.json";
  SaveGame::load_all(SaveGame::main_path);
  EXPECT_EQ(PlayerXp::level, 3);
  EXPECT_EQ(held().purse, 5);
  // The older copy was upgraded and written at once, beside itself.
  EXPECT_EQ(jint(get_json("replay_save.json"), "version"), 3);
  EXPECT_TRUE(Paths::exists(user("replay_save.json.bak")));
  PlayerXp::set_values(4, 0, 200);
  EXPECT_TRUE(SaveGame::save_now());
  SaveGame::request_save();
  QuestState::advance("hub_b", 1);  // a quest change saves in the background too
  SaveGame::save_dirty();
  AtomicFile::flush();
  EXPECT_EQ(jint(get_json("replay_save.json")["xp"], "level"), 4);
  EXPECT_EQ(QuestState::stage("hub_b"), 1);
  EXPECT_EQ(jint(get_json("replay_save.json")["quests"]["hub_b"], "stage"), 1);
  EXPECT_EQ(get("savegame.json"), own);
  EXPECT_FALSE(Paths::exists(user("savegame.json.bak")));
  EXPECT_FALSE(Paths::exists(user("savegame.json.tmp")));
}

// A current save whose bag is not a list: the bag comes back from the backup, the repaired save is
// written at once without giving up that backup, and later saves rotate as usual.
TEST_F(SaveGameTest, ADamagedSectionComesBackFromTheBackup) {
  const std::string older = R"({"version": 3, "xp": {"level": 2, "xp": 0, "total": 50},
      "bag": [{"id": "wood", "count": 40}, {"id": "iron", "count": 2}], "purse": 11})";
  const std::string damaged = R"({"version": 3, "xp": {"level": 5, "xp": 0, "total": 300}, "bag": "oops", "purse": 20})";
  put("savegame.json.bak", older);
  put("savegame.json", damaged);
  SaveGame::load_all();
  EXPECT_TRUE(warned_about("savegame.json is damaged (\"bag\" not a list): took \"bag\" from"));
  EXPECT_EQ(PlayerXp::level, 5);  // the rest is the newer file's
  EXPECT_EQ(held().purse, 20);
  ASSERT_EQ(held().bag.size(), 2u);
  EXPECT_EQ(held().bag[0], (Json{{"id", "wood"}, {"count", 40}}));
  EXPECT_EQ(save_file()["bag"][1], (Json{{"id", "iron"}, {"count", 2}}));
  EXPECT_EQ(get("savegame.json.bak"), older);
  EXPECT_EQ(get("savegame.json.bad"), damaged);
  // From here on the backup is the previous save again.
  const std::string repaired = get("savegame.json");
  PlayerXp::add(5);
  ASSERT_TRUE(SaveGame::save_now());
  EXPECT_EQ(get("savegame.json.bak"), repaired);
  EXPECT_EQ(get("savegame.json.bad"), damaged);

  // Without a backup that holds the section, it is dropped; the damaged file is set aside.
  reset_stores();
  std::filesystem::remove(user("savegame.json.bak"));
  std::filesystem::remove(user("savegame.json.bad"));
  put("savegame.json", damaged);
  SaveGame::load_all();
  EXPECT_TRUE(held().bag.empty());
  EXPECT_EQ(get("savegame.json.bad"), damaged);
  EXPECT_EQ(save_file()["bag"], Json::array());
  EXPECT_FALSE(Paths::exists(user("savegame.json.bak")));
  const std::string broken_bak = R"({"version": 3, "xp": {"level": 1}, "bag": {"also": "broken"}})";
  put("savegame.json.bak", broken_bak);
  put("savegame.json", damaged);
  reset_stores();
  SaveGame::load_all();
  EXPECT_TRUE(held().bag.empty());
  EXPECT_TRUE(warned_about("no sound backup holds them"));
  EXPECT_EQ(get("savegame.json.bad"), damaged);
  EXPECT_EQ(get("savegame.json.bak"), broken_bak);
}

namespace {

// Every value inside a JSON document, as pointers.
void all_pointers(const Json& v, const Json::json_pointer& at, std::vector<Json::json_pointer>& out) {
  out.push_back(at);
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it) all_pointers(it.value(), at / it.key(), out);
  else if (v.is_array())
    for (size_t i = 0; i < v.size(); ++i) all_pointers(v[i], at / i, out);
}

Json random_value(Rng& rng) {
  switch (rng.randi_range(0, 9)) {
    case 0: return Json(nullptr);
    case 1: return Json(rng.randi_range(0, 1) == 1);
    case 2: return Json(rng.randi_range(-3, 70));
    case 3: return Json(std::numeric_limits<int64_t>::max());
    case 4: return Json(-1e300);
    case 5: return Json(std::string(rng.randi_range(0, 1) ? "iron_legs" : "?\xff"));
    case 6: return Json::array({1, "wood", Json::object()});
    case 7: return Json{{"id", "wood"}, {"count", rng.randi_range(-5, 900)}};
    case 8: return Json{{"id", "gold"}, {"count", 9e18}};
    default: return Json::object();
  }
}

}  // namespace

// Saves mangled at random places load without harm, and what the game then writes loads back the
// same.
TEST_F(SaveGameTest, RandomlyMangledSavesLoadAndWriteBackStable) {
  const Json good = json_parse(R"({"version": 3, "xp": {"level": 7, "xp": 3, "total": 900},
      "quests": {"hub_a": {"stage": 2, "flags": {"n": 1}}, "tutorial": {"stage": 5, "flags": {"step": 5}}},
      "cosmetics": {"owned": ["tophat"], "worn": ["tophat"]}, "giant_kills": 4,
      "bag": [{"id": "wood", "count": 5}, {}, {"id": "iron_helmet", "count": 1}, {"id": "gold", "count": 3}],
      "purse": 30, "grid": [{"id": "iron", "count": 3}, {}, {"id": "coal", "count": 12}],
      "armour": {"helmet": "iron_helmet", "chest": "", "belt": "iron_legs", "gloves": ""},
      "stump": {"level": 1, "pending": {"chest": 2}, "whip_given": true, "guests": ["ann"],
                "pieces": [{"kind": "chest", "x": 0, "z": 0, "rot": 1, "slots": [{"id": "wood", "count": 9}]},
                           {"kind": "minion_slime", "x": 1, "z": 0, "born": 5.0, "last": 9.0, "stored": 3},
                           {"kind": "furnace", "x": 0, "z": 0, "in": {"id": "iron_ore", "count": 2}, "q": {}, "coal": 2}],
                "table": {"kind": "furnace", "in": {"id": "iron_ore", "count": 4}, "out": {}, "t": 10.0, "public": true},
                "minion_chest": {"slime_ball": 4}, "minion_made": {"minion_slime": 9}, "minion_seen": 100.0},
      "collections": {"counts": {"wood": 300}, "flags": {"boss:serpent": true}, "crafted": {"r1": 2}},
      "bazaar": {"v": 2, "mail_gold": 9, "mail_items": {"bark_legs": 1}, "pending": [
                 {"ref": "a-1-2", "side": "buy", "item": "wood", "price": 3, "qty": 2}]},
      "tool": "axe", "pos": [1, 2, 3]})");
  Rng rng(77);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    reset_stores();
    Stump::reset();
    Collections::reset();
    SaveGame::register_section("cosmetics", cos.section());
    Json bad = good;
    int changes = static_cast<int>(rng.randi_range(1, 4));
    for (int c = 0; c < changes; ++c) {
      std::vector<Json::json_pointer> ptrs;
      all_pointers(bad, Json::json_pointer(), ptrs);
      const auto& at = ptrs[static_cast<size_t>(rng.randi_range(1, static_cast<int64_t>(ptrs.size()) - 1))];
      if (rng.randi_range(0, 3) == 0 && !at.empty()) {
        Json& parent = bad[at.parent_pointer()];
        if (parent.is_object()) parent.erase(at.back());
        else bad[at] = random_value(rng);
      } else {
        bad[at] = random_value(rng);
      }
    }
    put("savegame.json", bad.dump(-1, ' ', false, Json::error_handler_t::replace));
    ASSERT_NO_THROW(SaveGame::load_all());
    Inventory bag;
    SaveGame::restore_bag(&bag);
    Json first;
    ASSERT_NO_THROW(first = SaveGame::snapshot());
    ASSERT_TRUE(SaveGame::save_now());
    // The file the game wrote loads back to the same snapshot.
    reset_stores();
    Stump::reset();
    Collections::reset();
    SaveGame::register_section("cosmetics", cos.section());
    ASSERT_NO_THROW(SaveGame::load_all());
    Inventory again;
    SaveGame::restore_bag(&again);
    EXPECT_EQ(SaveGame::snapshot(), first);
    EXPECT_EQ(again.slots, bag.slots);
    EXPECT_EQ(again.purse, bag.purse);
  }
}

// A count beyond any whole number the game keeps is refused, never wrapped to a negative count:
// that slot is dropped with a log line and nothing else is lost. Saved before a bag exists, the
// bag's section goes back as it came.
TEST_F(SaveGameTest, AnOutOfRangeCountDropsOnlyItsSlot) {
  const std::string text = R"({"version": 3, "xp": {"level": 6, "xp": 7, "total": 500}, "purse": 42,
      "bag": [{"id": "wood", "count": 18446744073709551615}, {"id": "iron", "count": 3}],
      "grid": [{}, {"id": "coal", "count": 5}], "armour": {"helmet": "iron_helmet"}, "tool": "axe"})";
  put("savegame.json", text);
  SaveGame::load_all();
  ASSERT_TRUE(SaveGame::save_now());
  for (const char* key : {"bag", "purse", "grid", "armour", "tool"}) EXPECT_EQ(save_file()[key], json_parse(text)[key]) << key;
  Inventory bag;
  SaveGame::restore_bag(&bag);
  EXPECT_TRUE(bag.slots[0].empty());
  EXPECT_EQ(bag.slots[1], (ItemStack{"iron", 3}));
  EXPECT_EQ(bag.count("wood"), 0);
  EXPECT_EQ(bag.purse, 42);
  EXPECT_EQ(bag.grid[1], (ItemStack{"coal", 5}));
  EXPECT_EQ(bag.armour["helmet"], "iron_helmet");
  EXPECT_EQ(PlayerXp::level, 6);
  EXPECT_EQ(PlayerXp::total, 500);
  EXPECT_TRUE(warned_about("bad count"));
}

// A save recovered from its newer ".tmp" copy is moved into place, never written again through
// ".tmp": a start-up killed at any moment of the recovery leaves the recovered state on disk.
TEST_F(SaveGameTest, AStartKilledDuringRecoveryKeepsTheRecoveredSave) {
  const std::string older = json_text(Json{{"version", 3}, {"xp", {{"level", 2}, {"xp", 0}, {"total", 40}}}});
  const std::string newer = json_text(Json{{"version", 3}, {"xp", {{"level", 8}, {"xp", 0}, {"total", 1000}}}});
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(user("savegame.json.bak"));
    put("savegame.json", older);
    std::filesystem::last_write_time(user("savegame.json"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    put("savegame.json.tmp", newer);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SaveGame::load_all();
      _exit(0);
    }
    usleep(static_cast<useconds_t>(round * 50));  // a different moment of the start each round
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reset_stores();
    SaveGame::load_all();
    EXPECT_EQ(PlayerXp::level, 8);
    EXPECT_EQ(jint(save_file()["xp"], "level"), 8);
  }
}

// A current save holding a number the game never writes was damaged after it was written: the
// section comes back from the backup, the damaged file is kept as ".bad" and one line names it.
TEST_F(SaveGameTest, ANumberOutOfRangeIsDamageMendedFromTheBackup) {
  const Json good = json_parse(R"({"version": 3, "xp": {"level": 7, "xp": 3, "total": 900},
      "quests": {"hub_a": {"stage": 2}}, "giant_kills": 4, "bag": [{"id": "wood", "count": 5}], "purse": 30,
      "grid": [{"id": "iron", "count": 3}]})");
  const struct {
    const char* where;
    Json value;
    const char* section;
  } cases[] = {
      {"/xp/level", -3, "xp"},     {"/xp/level", 0, "xp"},         {"/xp/level", 150, "xp"},
      {"/xp/total", -1, "xp"},     {"/xp/xp", 2.5, "xp"},          {"/purse", -5, "purse"},
      {"/bag/0/count", -2, "bag"}, {"/bag/0/count", 65, "bag"},    {"/bag/0/count", 0, "bag"},
      {"/grid/0/count", 1000, "grid"}, {"/giant_kills", -1, "giant_kills"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " = " + c.value.dump());
    reset_stores();
    warnings.clear();
    std::filesystem::remove(user("savegame.json.bad"));
    Json bad = good;
    bad[Json::json_pointer(c.where)] = c.value;
    bad["quests"]["hub_a"]["stage"] = 3;  // newer than the backup, and not damaged
    const std::string text = bad.dump();
    put("savegame.json", text);
    put("savegame.json.bak", good.dump());
    SaveGame::load_all();
    EXPECT_EQ(QuestState::stage("hub_a"), 3) << "the sound sections are the newer file's";
    EXPECT_EQ(PlayerXp::level, 7);
    EXPECT_EQ(PlayerXp::total, 900);
    EXPECT_EQ(SaveGame::giant_kills, 4);
    EXPECT_EQ(held().purse, 30);
    EXPECT_EQ(held().bag[0], (Json{{"id", "wood"}, {"count", 5}}));
    EXPECT_EQ(held().grid[0], (Json{{"id", "iron"}, {"count", 3}}));
    EXPECT_EQ(save_file()[c.section], good[c.section]) << "the mended save is written at once";
    EXPECT_EQ(get("savegame.json.bad"), text);
    EXPECT_EQ(get("savegame.json.bak"), good.dump()) << "the backup that mended it stays";
    std::string said;
    for (const auto& w : warnings) said += w + "\n";
    ASSERT_EQ(warnings.size(), 1u) << said;
    EXPECT_NE(warnings[0].find(user("savegame.json") + " is damaged (\"" + c.section + "\""), std::string::npos) << warnings[0];
  }

  // No backup: the numbers load corrected, and the damaged file is still kept.
  reset_stores();
  warnings.clear();
  std::filesystem::remove(user("savegame.json.bak"));
  Json bad = good;
  bad["xp"]["level"] = -3;
  put("savegame.json", bad.dump());
  SaveGame::load_all();
  EXPECT_EQ(PlayerXp::level, 1);
  EXPECT_EQ(get("savegame.json.bad"), bad.dump());
  EXPECT_EQ(jint(save_file()["xp"], "level"), 1);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warned_about("no sound backup holds them"));
}

// Every section is range-checked, in a file of any version: a stump chest, the minion chest, the
// bazaar's mail and pending orders and a quest's step holding numbers the game never writes are
// taken from the backup, and the good backup is kept, not rotated out by the damaged start. Parts
// of the wrong kind inside a section are damage too, named with the file and the key.
TEST_F(SaveGameTest, EverySectionIsRangeCheckedInAFileOfAnyVersion) {
  const Json good = json_parse(R"({"version": 3, "xp": {"level": 4, "xp": 0, "total": 300},
      "quests": {"hub_a": {"stage": 2, "flags": {}}, "tutorial": {"stage": 2, "flags": {"step": 2}}},
      "bag": [{"id": "wood", "count": 5}], "purse": 30,
      "stump": {"pieces": [{"kind": "chest", "x": 0, "z": 0, "rot": 0,
                            "slots": [{"id": "iron", "count": 12}]}],
                "minion_chest": {"banana": 7}},
      "bazaar": {"v": 2, "pending": [{"ref": "a-1", "side": "sell", "item": "wood", "price": 3, "qty": 4}],
                 "mail_gold": 9, "mail_items": {"coal": 2}}})");
  const struct {
    const char* where;
    Json value;
    const char* section;
  } cases[] = {
      {"/stump/pieces/0/slots/0/count", 1000000, "stump"}, {"/stump/pieces/0/slots/0/count", -4, "stump"},
      {"/stump/minion_chest/banana", 5000, "stump"},       {"/stump/minion_chest/banana", 2.5, "stump"},
      {"/bazaar/mail_gold", -9, "bazaar"},                 {"/bazaar/mail_items/coal", -2, "bazaar"},
      {"/bazaar/pending/0/qty", 0, "bazaar"},              {"/bazaar/pending/0/price", -3, "bazaar"},
      {"/bazaar/pending", "oops", "bazaar"},               {"/quests/hub_a/stage", -1, "quests"},
      {"/quests/hub_a", 7, "quests"},                      {"/quests/tutorial/flags/step", 40, "quests"},
  };
  for (const int version : {3, -3, 1}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.where) + " = " + c.value.dump() + ", version " + std::to_string(version));
      reset_stores();
      Stump::reset();
      warnings.clear();
      std::filesystem::remove(user("savegame.json.bad"));
      Json bad = good;
      bad["version"] = version;
      bad[Json::json_pointer(c.where)] = c.value;
      bad["purse"] = 31;  // newer than the backup, and not damaged
      put("savegame.json", bad.dump());
      put("savegame.json.bak", good.dump());
      SaveGame::load_all();
      EXPECT_EQ(held().purse, 31) << "the sound sections are the newer file's";
      const Json saved = save_file();
      if (std::string(c.section) == "stump") {
        EXPECT_EQ(jint(saved["stump"]["pieces"][0]["slots"][0], "count"), 12);
        EXPECT_EQ(jint(saved["stump"]["minion_chest"], "banana"), 7);
      } else if (std::string(c.section) == "bazaar") {
        EXPECT_EQ(jint(saved["bazaar"], "mail_gold"), 9);
        EXPECT_EQ(jint(saved["bazaar"]["mail_items"], "coal"), 2);
        ASSERT_EQ(saved["bazaar"]["pending"].size(), 1u);
        EXPECT_EQ(jint(saved["bazaar"]["pending"][0], "qty"), 4);
      } else {
        EXPECT_EQ(QuestState::stage("hub_a"), 2);
        EXPECT_EQ(jas_int(QuestState::flag("tutorial", "step", 0), -1), 2);
      }
      EXPECT_EQ(get("savegame.json.bak"), good.dump()) << "the backup that mended it stays";
      EXPECT_EQ(get("savegame.json.bad"), bad.dump()) << "the damaged file is kept aside";
      EXPECT_TRUE(warned_about(user("savegame.json") + " is damaged (\"" + c.section + "\"")) << ::testing::PrintToString(warnings);
    }
  }
}

// Quitting the game saves on the close request, at the program's end and as the save node
// leaves; what the player did is written once, so the backup is the save from before the quit.
TEST_F(SaveGameTest, AQuitWritesOnce) {
  const std::string before = R"({"version": 3, "xp": {"level": 2, "xp": 0, "total": 50}, "bag": [{"id": "wood", "count": 1}]})";
  const std::string older = R"({"version": 3, "xp": {"level": 1, "xp": 0, "total": 10}})";
  put("savegame.json", before);
  put("savegame.json.bak", older);
  SaveGame::load_all();
  ASSERT_EQ(get("savegame.json"), before) << "a current file is not written at load";
  Inventory inv;
  {
    SceneTree tree;
    SaveGame::start(tree.root(), &inv, nullptr);
    inv.add("coconut", 2);
    tree.notify_all(NOTIFICATION_WM_CLOSE_REQUEST);
    SaveGame::save_now();  // the program's last save after its frame loop
  }  // the save node leaves with the tree
  EXPECT_EQ(get("savegame.json.bak"), before);
  EXPECT_EQ(jint(save_file()["bag"][1], "count"), 2);

  // Nothing changed since the last write: a quit writes nothing and the backup stays.
  const std::string last = get("savegame.json");
  {
    SceneTree tree;
    SaveGame::start(tree.root(), &inv, nullptr);
    tree.notify_all(NOTIFICATION_WM_CLOSE_REQUEST);
    SaveGame::save_now();
  }
  EXPECT_EQ(get("savegame.json"), last);
  EXPECT_EQ(get("savegame.json.bak"), before);
}

// A folder where a store's ".tmp" sibling should be blocks none of its saves: it is moved aside
// and the save lands, for the save file, the settings, the skills and the friends list alike.
TEST_F(SaveGameTest, AFolderAtAStoresTemporaryFileIsMovedAsideAndTheSaveLands) {
  SceneTree tree;
  Settings* settings = Settings::install(tree);
  ASSERT_NE(settings, nullptr);
  SaveGame::load_all();
  const struct {
    const char* file;
    std::function<void()> save;
    std::function<bool()> landed;
  } stores[] = {
      {"savegame.json", [] { PlayerXp::add(20); SaveGame::save_now(); },
       [this] { return jint(save_file()["xp"], "total") == 20; }},
      {"zembrit.cfg", [settings] { settings->player_name = "FOLDERTEST"; settings->save(); },
       [this] { return get("zembrit.cfg").find("FOLDERTEST") != std::string::npos; }},
      {"stats.json", [] { Stats::add("fishing", 3); Stats::save_now(); },
       [this] { return get("stats.json").find("fishing") != std::string::npos; }},
      {"friends.json", [] { Friends::add("u7", "Bongo"); },
       [this] { return get("friends.json").find("Bongo") != std::string::npos; }},
  };
  for (const auto& st : stores) {
    SCOPED_TRACE(st.file);
    warnings.clear();
    const std::string tmp = user(std::string(st.file) + ".tmp");
    std::filesystem::create_directories(tmp);
    std::ofstream(tmp + "/left") << "left";
    st.save();
    AtomicFile::flush();
    EXPECT_TRUE(st.landed());
    EXPECT_EQ(get(std::string(st.file) + ".tmp.bad/left"), "left");
    EXPECT_TRUE(warned_about(tmp + " should be; moved it aside"));
  }
  Friends::reset();
}
