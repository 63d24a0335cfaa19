// The stump's minion workers with their switch on (it is off in this build, and then nothing of
// them exists): the plots' slot layout, the catch-up after time away, a fighter waiting while all its
// slimes are dead, a palm with no ripe fruit shaken again without a pick, every working kind filling
// the minion chest on game time, a hand emptying the chest (what does not fit stays), the whip
// collecting from a producer piece, and the minions' records kept across a restart. The real site,
// generated avatar and props, bag, physics world and save file in a temp folder.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/label_3d.h"
#include "enemies/slime.h"
#include "game/core/features.h"
#include "game/rules/inventory.h"
#include "game/rules/item_hooks.h"
#include "game/rules/stump.h"
#include "game/save/save_game.h"
#include "../game/progress_fixture.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "world/stump/stump_minion.h"
#include "world/stump/stump_site.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;
constexpr double T0 = 2.0e9;

class StumpMinions : public vt::testing::ProgressTest {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  void SetUp() override {
    ProgressTest::SetUp();
    Stump::reset();
    ItemHooks::minions_on = [] { return true; };
  }
  void TearDown() override {
    for (Node* n : made) n->queue_free();
    tree.step(DT);
    ItemHooks::minions_on = nullptr;
    ItemHooks::stump_build_on = nullptr;
    set_log_sink(nullptr);
    ProgressTest::TearDown();
  }
  // The site at the origin with the player standing outside it, its hands far away.
  StumpSite* make_site() {
    rig = tree.root()->add_child(std::make_unique<MonkePlayer>());
    rig->set_physics_process(false);
    rig->set_process(false);
    rig->set_global_position(Vec3(30.0f, 0.0f, 0.0f));
    rig->loco.hand_pos = {Vec3(1000.0f), Vec3(1000.0f)};
    made.push_back(rig);
    site = StumpSite::add_to(tree.root(), Vec3(0.0f), rig, nullptr, &bag);
    made.push_back(site);
    site->clock = [this] { return clock; };
    frames(2);
    return site;
  }
  // Walks the player into the hollow (the plot switches on at the next once-a-second tick).
  void step_inside() {
    rig->set_global_position(site->global_transform().xform(Vec3(0.6f, StumpSite::floor_height() + 0.1f, -0.4f)));
    site->tick(clock);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      tree.step(DT);
      clock += DT;
    }
  }
  StumpMinion* worker(const std::string& kind) const {
    for (StumpMinion* m : site->minions)
      if (m->kind == kind) return m;
    return nullptr;
  }
  SceneTree tree;
  PhysicsServer physics{&tree};
  Inventory bag;
  MonkePlayer* rig = nullptr;
  StumpSite* site = nullptr;
  std::vector<Node*> made;
  double clock = T0;
};

TEST(StumpMinionLayout, SlotsOfTheFiveByFiveGridAndPlotsPerLevel) {
  struct Row {
    int slot;
    float x, z;
  };
  const Row rows[] = {{0, -1.2f, 1.2f}, {1, 0.4f, 1.2f},  {2, -1.2f, -0.4f}, {3, -1.2f, -2.0f},
                      {4, -1.2f, -3.6f}, {5, -1.2f, -5.2f}, {6, -1.2f, -6.8f}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.slot);
    const Vec3 c = StumpMinion::slot_center(r.slot, 5);
    EXPECT_NEAR(c.x, r.x, 1e-5f);
    EXPECT_NEAR(c.z, r.z, 1e-5f);
    EXPECT_EQ(c.y, 0.0f);
  }
  EXPECT_FLOAT_EQ(StumpMinion::plot_size(), 1.6f);
  const std::pair<int, int> levels[] = {{0, 3}, {1, 3}, {2, 5}, {3, 7}, {9, 7}};
  for (auto [level, plots] : levels) EXPECT_EQ(StumpMinion::plots_for(level), plots) << level;
}

TEST_F(StumpMinions, SwitchedOffNothingOfThemExists) {
  ItemHooks::minions_on = [] { return false; };
  ItemHooks::stump_build_on = [] { return true; };
  make_site();
  EXPECT_EQ(site->plot, nullptr);
  EXPECT_EQ(site->get_node("MinionPlot"), nullptr);
  EXPECT_TRUE(site->minions.empty());
  Stump::data()["minion_chest"]["banana"] = 4;
  EXPECT_EQ(site->open_minion_chest(), 0);
  Stump::data()["pieces"].push_back(Json{{"kind", "bush_berry"}, {"x", 0}, {"z", 0}, {"rot", 0}, {"born", T0 - 86400.0},
                                          {"last", T0 - 86400.0}, {"progress", 0.0}, {"stored", 5}, {"boost_until", 0.0}});
  bag.add("whip", 1);
  EXPECT_EQ(site->whip_at(site->global_transform().xform(Vec3(0.0f, StumpSite::floor_height() + 0.3f, 0.0f))), 0);
  step_inside();
  frames(5);
  EXPECT_EQ(site->plot, nullptr) << "walking in makes no plot";
  bag.purse = 1000;
  EXPECT_FALSE(Stump::buy(bag, "minion_slime"));
  Stump::data()["pending"]["minion_slime"] = 1;
  EXPECT_FALSE(Stump::place("minion_slime", 1, 1));
  for (const char* id : {"whip", "spiked_whip", "coal_briquette", "ember_fuel", "minion_crate", "minion_vault", "minion_anything"})
    EXPECT_TRUE(ItemHooks::item_off(id)) << id;
  EXPECT_FALSE(ItemHooks::item_off("wood"));
}

TEST_F(StumpMinions, ThePlotsStandOnTheirSlotsAndOnlyTheFirstThreeWork) {
  make_site();
  ASSERT_NE(site->plot, nullptr);
  EXPECT_EQ(site->plot->name(), "MinionPlot");
  ASSERT_EQ(site->plots.size(), 7u);
  // The fighter's plot and the goo scooper's share a name; the second of the siblings is numbered.
  const char* names[] = {"MinionPlot", "SlimePlot", "BananaPlot", "CoconutPlot", "OrePlot", "SlimePlot2", "BonesPlot"};
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(site->plots[i]->name(), names[i]) << i;
  ASSERT_EQ(site->minions.size(), 7u) << "without the work train every worker is made at once";
  EXPECT_EQ(site->minion->name(), "Minion");
  ASSERT_NE(site->fighter, nullptr);
  EXPECT_EQ(site->fighter->name(), "Fighter");
  EXPECT_EQ(site->fighter->slimes.size(), 3u);
  for (StumpMinion* m : site->minions) {
    ASSERT_NE(m->avatar, nullptr) << m->kind;
    EXPECT_FALSE(m->avatar->is_in_group(MonkeAvatar::GROUP)) << "a worker is no player";
  }
  EXPECT_FALSE(site->plot->visible()) << "the plot starts switched off";
  // The first plot at slot 0 on the floor, the others placed from it.
  const Vec3 p0 = site->plot->position();
  EXPECT_NEAR(p0.x, -1.2f, 1e-5f);
  EXPECT_NEAR(p0.z, 1.2f, 1e-5f);
  EXPECT_NEAR(p0.y, StumpSite::floor_height(), 1e-5f);
  EXPECT_NEAR(site->plots[2]->position().z, -1.6f, 1e-5f);
  ASSERT_NE(site->minion_chest, nullptr);
  EXPECT_NEAR(site->minion_chest->position().x, -0.548f, 1e-5f);
  step_inside();
  EXPECT_TRUE(site->minions_on());
  EXPECT_TRUE(site->plot->visible());
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(site->plots[i]->visible(), i < 3) << i;
    StumpMinion* m = worker(StumpMinion::ORDER[i]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->running(), i < 3) << m->kind;
  }
  EXPECT_EQ(site->minion->label->text, "Woodcutter\nLv 1");
  // Walking out switches it off again.
  rig->set_global_position(Vec3(30.0f, 0.0f, 0.0f));
  site->tick(clock);
  EXPECT_FALSE(site->minions_on());
  EXPECT_FALSE(site->plot->visible());
  EXPECT_FALSE(site->minion->running());
}

TEST_F(StumpMinions, CatchUpAfterTimeAway) {
  struct Case {
    const char* what;
    double away;  // seconds; 0: never seen
    int64_t wood_jobs, combat_jobs, banana_jobs;
    int64_t chest_wood;
  };
  const Case cases[] = {
      {"never seen before", 0.0, 0, 0, 0, 0},
      {"a minute away", 60.0, 6, 7, 6, 6},
      {"ten hours away, eight counted", 10.0 * 3600.0, 3200, 3600, 2880, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!site) make_site();
    rig->set_global_position(Vec3(30.0f, 0.0f, 0.0f));
    site->tick(clock);
    Stump::reset();
    if (c.away > 0.0) Stump::data()["minion_seen"] = clock - c.away;
    step_inside();
    const Json& made = Stump::data()["minion_made"];
    EXPECT_EQ(jint(made, "wood"), c.wood_jobs);
    EXPECT_EQ(jint(made, "combat"), c.combat_jobs);
    EXPECT_EQ(jint(made, "banana"), c.banana_jobs);
    EXPECT_EQ(jint(made, "coconut"), 0) << "a hidden plot makes nothing";
    EXPECT_EQ(jint(Stump::data()["minion_chest"], "wood"), c.chest_wood);
    EXPECT_DOUBLE_EQ(jnum(Stump::data(), "minion_seen"), clock);
  }
  // The label shows the level of the jobs done.
  EXPECT_EQ(site->minion->label->text, "Woodcutter\nLv 10");
}

TEST_F(StumpMinions, EveryWorkingKindFillsTheChestOnGameTime) {
  make_site();
  step_inside();
  // Within two cycles each of the three has made something of its own.
  for (int i = 0; i < 60 * 20 && (jint(Stump::data()["minion_chest"], "wood") == 0 ||
                                  jint(Stump::data()["minion_chest"], "slime_ball") == 0 ||
                                  jint(Stump::data()["minion_chest"], "banana") == 0);
       ++i)
    frames(1);
  const Json& chest = Stump::data()["minion_chest"];
  EXPECT_GT(jint(chest, "wood"), 0);
  EXPECT_GT(jint(chest, "slime_ball"), 0);
  EXPECT_GT(jint(chest, "banana"), 0);
  EXPECT_EQ(jint(chest, "iron_ore"), 0) << "the miner's plot is hidden and does not run";
  EXPECT_GT(site->minion->made, 0);
  EXPECT_GT(site->minion->chops, 0);
  EXPECT_GT(site->fighter->kills, 0);
  EXPECT_GT(jnum(Stump::data(), "minion_seen"), T0) << "each job notes the time";
  // A dead slime stands up again within its respawn time.
  bool revived = false;
  for (int i = 0; i < 60 * 6 && !revived; ++i) {
    frames(1);
    revived = true;
    for (Slime* s : site->fighter->slimes) revived = revived && s->alive();
  }
  EXPECT_TRUE(revived);
}

TEST_F(StumpMinions, AFighterWaitsAtHomeWhileEverySlimeIsDead) {
  make_site();
  step_inside();
  StumpMinion* f = site->fighter;
  ASSERT_NE(f, nullptr);
  for (size_t i = 0; i < f->slimes.size(); ++i) {
    f->slimes[i]->park();
    f->respawn[i] = StumpMinion::RESPAWN;
  }
  // Three seconds of game time: it rests at home, far past its rest.
  for (int i = 0; i < 180; ++i) {
    frames(1);
    ASSERT_EQ(f->state, StumpMinion::State::REST) << "frame " << i;
  }
  EXPECT_LT(glm::length(f->pos - f->home), 1e-4f);
  EXPECT_EQ(f->kills, 0);
  // Once one stands up again it goes out to it.
  int out = -1;
  for (int i = 0; i < 120 && out < 0; ++i) {
    frames(1);
    if (f->state == StumpMinion::State::WALK_OUT) out = i;
  }
  EXPECT_GE(out, 0) << "it went out once a slime revived";
}

TEST_F(StumpMinions, APalmWithNoRipeFruitIsShakenAgainWithoutAPick) {
  make_site();
  step_inside();
  StumpMinion* b = worker("banana");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->fruit.size(), 3u);
  // Walk it out to the palm.
  for (int i = 0; i < 600 && b->state != StumpMinion::State::CHOP; ++i) frames(1);
  ASSERT_EQ(b->state, StumpMinion::State::CHOP);
  for (float& g : b->growth) g = 0.0f;
  // Shaking past the shake time with nothing ripe: the shake goes back, nothing is picked.
  double most = 0.0;
  bool went_back = false;
  for (int i = 0; i < 150; ++i) {
    const double before = b->clock;
    frames(1);
    most = std::max(most, b->clock);
    went_back = went_back || b->clock < before;
  }
  EXPECT_TRUE(went_back);
  EXPECT_LT(most, StumpMinion::SHAKE_T + 0.05);
  EXPECT_EQ(b->made, 0);
  EXPECT_EQ(b->dropping, -1);
  // The fruit ripens within its regrowth time and the next shake picks one.
  for (int i = 0; i < 60 * 6 && b->made == 0; ++i) frames(1);
  EXPECT_EQ(b->made, 1);
  EXPECT_EQ(jint(Stump::data()["minion_chest"], "banana"), 1);
}

TEST_F(StumpMinions, AHandAtTheChestTakesWhatFitsAndTheRestStays) {
  make_site();
  Stump::data()["minion_chest"] = Json{{"wood", 10}, {"banana", 5}};
  // A bag full but for room for three more wood.
  for (int i = 0; i < Inventory::SLOTS; ++i) bag.slots[size_t(i)] = {"coal", 64};
  bag.slots[0] = {"wood", 61};
  bag.recount();
  const Vec3 at = site->minion_chest->global_position();
  // While the plot is off the chest does nothing.
  rig->loco.hand_pos[1] = at + Vec3(0.0f, 0.2f, 0.3f);
  frames(3);
  EXPECT_EQ(bag.count("wood"), 61);
  step_inside();
  rig->loco.hand_pos[1] = at + Vec3(0.0f, 0.2f, 0.3f);
  frames(2);
  EXPECT_EQ(bag.count("wood"), 64);
  EXPECT_EQ(bag.count("banana"), 0);
  const Json& left = Stump::data()["minion_chest"];
  EXPECT_EQ(jint(left, "wood"), 7);
  EXPECT_EQ(jint(left, "banana"), 5);
  // Room made, the next touch takes the rest.
  bag.slots[5] = {};
  bag.slots[6] = {};
  bag.recount();
  frames(2);
  EXPECT_EQ(bag.count("wood"), 71);
  EXPECT_EQ(bag.count("banana"), 5);
  EXPECT_TRUE(Stump::data()["minion_chest"].empty());
}

TEST_F(StumpMinions, AWhipCrackedAtAProducerCollectsItAndBoostsIt) {
  ItemHooks::stump_build_on = [] { return true; };
  make_site();
  Stump::data()["pieces"].push_back(Json{{"kind", "bush_berry"}, {"x", 1}, {"z", -1}, {"rot", 0}, {"born", T0 - 86400.0},
                                          {"last", T0 - 86400.0}, {"progress", 0.0}, {"stored", 0}, {"boost_until", 0.0}});
  site->rebuild();
  auto* sword = tree.root()->add_child(std::make_unique<MonkeSword>());
  made.push_back(sword);
  site->sword = sword;
  bag.add("whip", 1);
  // The tip over the bush.
  const Vec3 bush = site->global_transform().xform(Stump::cell_pos(1, -1) + Vec3(0.0f, StumpSite::floor_height() + 0.3f, 0.0f));
  sword->set_global_position(bush - MonkeSword::TIP);
  sword->holder = 1;
  sword->speed = 3.0f;
  // Not a whip in hand: nothing.
  sword->whip = "";
  frames(3);
  EXPECT_EQ(bag.count("orange"), 0);
  sword->whip = "whip";
  // Too slow: nothing.
  sword->speed = 1.5f;
  frames(3);
  EXPECT_EQ(bag.count("orange"), 0);
  sword->speed = 3.0f;
  frames(1);
  // A day's growth, one orange per 180 s, held up to the store's 64.
  EXPECT_EQ(bag.count("orange"), 64);
  EXPECT_EQ(jint(Stump::data()["pieces"][0], "stored"), 0);
  EXPECT_NEAR(jnum(Stump::data()["pieces"][0], "boost_until"), clock + 30.0, 0.1);
  // Within the half second cooldown another crack does nothing; after it, a spiked whip boosts longer.
  bag.add("spiked_whip", 1);
  frames(20);
  EXPECT_NEAR(jnum(Stump::data()["pieces"][0], "boost_until"), clock - 20 * DT + 30.0, 0.1);
  frames(20);
  EXPECT_NEAR(jnum(Stump::data()["pieces"][0], "boost_until"), clock + 120.0, 0.5);
  // Away from the bush the tip finds nothing.
  sword->set_global_position(bush + Vec3(0.0f, 3.0f, 0.0f));
  const double boost = jnum(Stump::data()["pieces"][0], "boost_until");
  frames(60);
  EXPECT_DOUBLE_EQ(jnum(Stump::data()["pieces"][0], "boost_until"), boost);
}

TEST_F(StumpMinions, TheMinionsRecordsSurviveARestartAndDamageIsKeptAsRead) {
  SaveGame::load_all();
  SaveGame::start(nullptr, &bag, nullptr);
  StumpData& d = Stump::data();
  d["minion_chest"] = Json{{"wood", 12}, {"banana", 64}};
  d["minion_made"] = Json{{"wood", 40}, {"combat", 3}};
  d["minion_seen"] = T0 - 120.0;
  d["whip_given"] = true;
  d["pieces"].push_back(Json{{"kind", "minion_slime"}, {"x", -1}, {"z", 2}, {"rot", 1}, {"born", T0 - 500.0},
                             {"last", T0 - 60.0}, {"progress", 0.25}, {"stored", 7}, {"boost_until", T0 + 10.0}});
  const Json before = d;
  ASSERT_TRUE(SaveGame::save_now());
  SaveGame::reset();
  Stump::reset();
  EXPECT_TRUE(Stump::data()["minion_chest"].empty());
  SaveGame::load_all();
  const StumpData& after = Stump::data();
  for (const char* k : {"minion_chest", "minion_made", "minion_seen", "whip_given", "pieces"}) EXPECT_EQ(after[k], before[k]) << k;

  // Damaged records: each kept exactly as read with one line, the rest going on from fresh.
  struct Case {
    const char* key;
    Json bad;
  };
  const Case cases[] = {{"minion_chest", Json{{"wood", "a lot"}}}, {"minion_made", Json::array({1, 2})}, {"minion_seen", "yesterday"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<std::string> warned;
    set_log_sink([&](LogLevel l, const std::string& m) {
      if (l == LogLevel::Warn) warned.push_back(m);
    });
    Json saved = before;
    saved[c.key] = c.bad;
    Stump::load_save(saved);
    set_log_sink(nullptr);
    int said = 0;
    for (const auto& w : warned) said += w.find(c.key) != std::string::npos;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(Stump::to_save()[std::string(c.key) + "_damaged"], c.bad);
    const Json again = Stump::to_save();
    Stump::load_save(again);
    EXPECT_EQ(Stump::to_save()[std::string(c.key) + "_damaged"], c.bad) << "saved back untouched";
  }
  // A producer piece with a damaged clock stays on its cell, empty, its record kept as read.
  Json saved = before;
  saved["pieces"][0]["last"] = "soon";
  std::vector<std::string> warned;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l == LogLevel::Warn) warned.push_back(m);
  });
  Stump::load_save(saved);
  set_log_sink(nullptr);
  EXPECT_EQ(warned.size(), 1u);
  ASSERT_EQ(Stump::data()["pieces"].size(), 1u);
  EXPECT_EQ(jint(Stump::data()["pieces"][0], "stored"), 0);
  ASSERT_EQ(Stump::data()["pieces_damaged"].size(), 1u);
  EXPECT_EQ(Stump::data()["pieces_damaged"][0], saved["pieces"][0]);
}

}  // namespace
}  // namespace vt
