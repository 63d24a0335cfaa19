// The islands' people on real islands without the main scene: who speaks which lines when, the
// quest giver's mark through a quest's stages, the chain moving on to the next giver, people placed
// clear of props or exactly where their row says, and damaged line tables falling back to the
// authored lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "game/rules/island_quests.h"
#include "game/rules/kingdom_specs.h"
#include "player/monke_player.h"
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/islands/people/island_people.h"
#include "world/lod/island_lod.h"
#include "world/town/npc.h"

namespace vt {
namespace {

// Runs real islands in a bare scene tree with no picture drawn. The people reach the player and
// the bag through callbacks in the static `IslandPeople::host`. Those capture this fixture, so
// `TearDown` empties them before the object goes; the bag is destroyed ahead of the tree, and
// nothing may ask for it by then.
class PeopleTalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Done once for the suite, ahead of the first island. The null backend needs neither a window
    // nor a graphics device.
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    Kingdoms::install_source();
    IslandPeople::install();
  }
  void SetUp() override {
    Args::set({});
    // Level of detail, quest stages and the quest list outlive a test, so each one starts by
    // clearing them.
    IslandLod::reset();
    QuestState::reset();
    IslandQuests::reload();
    auto pl = std::make_unique<MonkePlayer>();
    // The tree owns the player from here on, and `player` is only a borrowed pointer.
    player = tree.root()->add_child(std::move(pl));
    // With both kinds of processing off, stepping the tree does not run the player's own movement.
    player->set_physics_process(false);
    player->set_process(false);
    IslandPeople::host.player = [this] { return player; };
    IslandPeople::host.bag = [this] { return &bag; };
  }
  void TearDown() override {
    IslandPeople::host = {};
    QuestState::reset();
    IslandLod::reset();
  }
  // Returns a copy, so a test can rewrite rows without touching the shared specs. An unknown id
  // gives an empty object.
  static IslandSpec spec_of(const std::string& id) {
    for (const IslandSpec& s : Kingdoms::specs())
      if (s["id"] == id) return s;
    return Json::object();
  }
  // An island made from a spec through its far view and people, its people awake.
  IslandPeople* island(const IslandSpec& spec) {
    auto made = std::make_unique<KingdomIsland>();
    KingdomIsland* k = made.get();
    // These calls build on one another: the far view is begun and laid out, then finished, the
    // island joins the tree, and only then come its people and the switch to near. `far_thread` is
    // called directly, so the layout is ready when it returns. The pointer `k` stays good after
    // the move because the tree keeps the same object.
    k->begin_far(spec);
    k->far_thread();
    EXPECT_TRUE(k->finish_far(nullptr).done());
    tree.root()->add_child(std::move(made));
    EXPECT_TRUE(k->build_people(nullptr).done());
    k->switch_near(0.0);
    tree.step(1.0 / 60);
    // Null if the people are of another type, which is why callers assert on the result.
    return dynamic_cast<IslandPeople*>(k->people);
  }
  void hush(QuestNpc* n) {
    // At most 3600 steps of a sixtieth, a minute of game time, so an NPC who never stops talking
    // fails the test instead of hanging it.
    for (int i = 0; i < 60 * 60 && n->talking(); ++i) tree.step(1.0 / 60);
    ASSERT_FALSE(n->talking());
  }
  static std::vector<std::string> said(QuestNpc* n) { return n->speech().lines; }
  SceneTree tree;
  MonkePlayer* player = nullptr;
  Inventory bag;
};

// Plays one chain as a table of steps that lean on the state left by those before, so their order
// can't change. The first quest's stages move the mark: 0 marks the hermit, 1 nobody, 2 the hermit
// again, and 3 the scrounger, who gives the next quest.
TEST_F(PeopleTalk, TheHermitGivesTheFirstAndThirdQuestsAndIdlesBetween) {
  IslandPeople* ppl = island(spec_of("hollow_grove"));
  ASSERT_NE(ppl, nullptr);
  QuestNpc* hermit = ppl->npcs["hermit"];
  QuestNpc* scrounger = ppl->npcs["scrounger"];
  QuestNpc* watchman = ppl->npcs["watchman"];
  ASSERT_TRUE(hermit && scrounger && watchman);
  const IslandSpec spec = spec_of("hollow_grove");
  const Json& q0 = spec["quests"][0];
  const Json& q1 = spec["quests"][1];
  auto pair = [](const Json& a) { return std::vector<std::string>{a[0], a[1]}; };
  auto idle = [&](const std::string& id) {
    for (const Json& n : spec["npcs"])
      if (jstr(n, "id") == id) return pair(n["idle"]);
    return std::vector<std::string>{};
  };
  // One row: `act` runs, the tree steps once, then the stage of `stage_of`, the marks and the
  // speaker's lines are compared. A null `speaker` skips the lines.
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* stage_of;
    int stage;
    const char* marked;  // "" for nobody
    QuestNpc* speaker;
    std::vector<std::string> lines;
  } steps[] = {
      {"at the start", [] {}, "hollow_grove_slime_ruins", 0, "hermit", nullptr, {}},
      {"the hermit asks", [&] { ppl->talk("hermit"); }, "hollow_grove_slime_ruins", 1, "", hermit, pair(q0["ask"])},
      {"again while he speaks: nothing", [&] { ppl->talk("hermit"); }, "hollow_grove_slime_ruins", 1, "", hermit,
       pair(q0["ask"])},
      {"the scrounger idles", [&] { ppl->talk("scrounger"); }, "hollow_grove_slime_ruins", 1, "", scrounger,
       idle("scrounger")},
      {"the hermit reminds", [&] { hush(hermit); ppl->talk("hermit"); }, "hollow_grove_slime_ruins", 1, "", hermit,
       {q0["wait"]}},
      {"six slimes slain", [&] { for (int i = 0; i < 6; ++i) IslandQuests::note("slay", "slime"); },
       "hollow_grove_slime_ruins", 2, "hermit", nullptr, {}},
      {"the hermit pays", [&] { hush(hermit); ppl->talk("hermit"); }, "hollow_grove_slime_ruins", 3, "scrounger", hermit,
       {q0["done"]}},
      {"then idles until the coal is in", [&] { hush(hermit); ppl->talk("hermit"); }, "hollow_grove_lamp_coal", 0,
       "scrounger", hermit, idle("hermit")},
      {"the scrounger asks for coal", [&] { hush(scrounger); ppl->talk("scrounger"); }, "hollow_grove_lamp_coal", 1, "",
       scrounger, pair(q1["ask"])},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    // Gives the people a step to bring their marks in line with the new stage before these are
    // read.
    tree.step(1.0 / 60);
    EXPECT_EQ(QuestState::stage(s.stage_of), s.stage);
    // Looks at each NPC and not just the expected one, so a stale mark left on somebody else fails
    // too.
    for (auto& [id, n] : ppl->npcs) EXPECT_EQ(n->marker, id == s.marked) << id;
    if (s.speaker) EXPECT_EQ(said(s.speaker), s.lines);
  }
  // The hermit was spoken to once more after paying, so a second payment would show here as twice
  // the gold.
  EXPECT_EQ(bag.count(Inventory::COIN), jint(q0, "gold")) << "paid into the bag once";
  // Of the three quests only the first is paid. The coal quest, accepted but unfinished, still
  // counts as open beside the third.
  EXPECT_EQ(ppl->open_quests(), 2);
}

TEST_F(PeopleTalk, WithEveryQuestDoneNobodyIsMarked) {
  IslandPeople* ppl = island(spec_of("icebound"));
  ASSERT_NE(ppl, nullptr);
  EXPECT_TRUE(ppl->npcs["fisher"]->marker);
  const IslandSpec spec = spec_of("icebound");
  // Stages are kept under the island's id joined to the quest's, hence the prefix. Stage 3 closes
  // each quest without playing it.
  for (const Json& q : spec["quests"]) QuestState::advance("icebound_" + jstr(q, "id"), 3);
  tree.step(1.0 / 60);
  for (auto& [id, n] : ppl->npcs) EXPECT_FALSE(n->marker) << id;
  EXPECT_EQ(ppl->open_quests(), 0);
  ppl->talk("fisher");
  EXPECT_EQ(said(ppl->npcs["fisher"]).size(), 2u) << "idle lines once the chain is done";
}

TEST_F(PeopleTalk, PeopleStandClearOfPropsOrExactlyWhereTheirRowSays) {
  IslandSpec spec = spec_of("port_plantain");
  // Where a prop stands once laid out.
  Vec2 prop(0.0f);
  {
    // A throwaway island lays out the unchanged spec just to learn where a barrel stands. It never
    // joins the tree, and only the position is kept after the block.
    KingdomIsland probe;
    probe.begin_far(spec);
    probe.far_thread();
    bool found = false;
    for (const PlacedPiece& p : probe.layout->pl.placed)
      if (p.prop && p.piece == "barrel" && !found) {
        // A ground position in two numbers: `prop.y` holds the island's z, not a height.
        prop = Vec2(p.xf.origin.x, p.xf.origin.z);
        found = true;
      }
    ASSERT_TRUE(found);
  }
  // The first NPC is put right on the barrel with only x and z, so the layout is free to move him.
  // The second also gets a y, which makes his spot fixed.
  spec["npcs"][0]["x"] = prop.x;
  spec["npcs"][0]["z"] = prop.y;
  spec["npcs"][1]["x"] = 3.25;
  spec["npcs"][1]["z"] = 40.5;
  spec["npcs"][1]["y"] = 9.5;
  IslandPeople* ppl = island(spec);
  ASSERT_NE(ppl, nullptr);
  const auto& spots = ppl->island->layout->npc_spots;
  ASSERT_GE(spots.size(), 2u);
  EXPECT_TRUE(ppl->island->layout->npc_spot_ok(spots[0].x, spots[0].z)) << "moved off the barrel";
  // The two bounds belong together: he must have left the barrel, yet still be within 6.5 of it.
  EXPECT_GT(std::hypot(spots[0].x - prop.x, spots[0].z - prop.y), 0.3);
  EXPECT_LT(std::hypot(spots[0].x - prop.x, spots[0].z - prop.y), 6.5);
  EXPECT_TRUE(spots[1].fixed);
  // Exact comparison works because 3.25 and 40.5 have exact binary forms and a fixed spot is not
  // adjusted. The world position below goes through a transform, so it gets a tolerance.
  EXPECT_EQ(spots[1].x, 3.25);
  EXPECT_EQ(spots[1].z, 40.5);
  QuestNpc* held = ppl->npcs[spots[1].id];
  ASSERT_NE(held, nullptr);
  const Vec3 want = ppl->island->to_world(3.25, 9.5, 40.5);
  EXPECT_NEAR(held->ground.x, want.x, 1e-3);
  EXPECT_NEAR(held->ground.y, want.y, 1e-3);
  EXPECT_NEAR(held->ground.z, want.z, 1e-3);
  // Asked for a point 5 m away on both axes, the height for a fixed NPC is still that of his row.
  EXPECT_FLOAT_EQ(ppl->height_at(want + Vec3(5, 0, 5), spots[1].id), want.y) << "whatever the ground";
}

TEST_F(PeopleTalk, DamagedLinesFallBackToTheAuthoredOnesWithOneLine) {
  // Only the id is set: choosing lines needs no layout or scene.
  KingdomIsland k;
  k.id = "port_plantain";
  std::vector<std::string> logged;
  // The sink writes into the local `logged`, so it must be taken off again before the function
  // returns.
  set_log_sink([&](LogLevel, const std::string& s) { logged.push_back(s); });
  const Json grog = Kingdoms::hand_quests("port_plantain")[0];
  const std::vector<std::string> ask{grog["ask"][0], grog["ask"][1]};
  const Json barkeep_idle = Kingdoms::hand_idle("port_plantain")["barkeep"];
  // Feeds one record to `lines` and gives the expected lines and number of log messages. A missing
  // "done" is damage, logged and replaced by the authored line, but a missing or empty "idle"
  // means an NPC with nothing to say and logs nothing.
  struct Case {
    const char* what;
    Json record;
    const char* key;
    const char* npc;
    const char* quest;
    std::vector<std::string> lines;
    size_t logs;
  } cases[] = {
      {"a sound ask", grog, "ask", "barkeep", "grog", ask, 0},
      {"an ask of one line", Json{{"ask", Json::array({"Ahoy."})}}, "ask", "barkeep", "grog", ask, 1},
      {"an ask that is a number", Json{{"ask", 5}}, "ask", "barkeep", "grog", ask, 1},
      {"a wait that is a list", Json{{"wait", Json::array({1, 2})}}, "wait", "barkeep", "grog", {grog["wait"]}, 1},
      {"a missing done", Json::object(), "done", "barkeep", "grog", {grog["done"]}, 1},
      {"idle of the wrong shape", Json{{"idle", "hi"}}, "idle", "barkeep", "", {barkeep_idle[0], barkeep_idle[1]}, 1},
      {"no idle at all: nothing said", Json::object(), "idle", "barkeep", "", {}, 0},
      {"an empty idle list: nothing said", Json{{"idle", Json::array()}}, "idle", "barkeep", "", {}, 0},
      {"damaged, with nothing authored", Json{{"ask", 5}}, "ask", "nobody", "no_such_quest", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, because one that has reported a fault stays quiet about it
    // afterwards. Two cases damage the same barkeep's ask, and each must log once.
    IslandPeople fresh(&k);
    logged.clear();
    EXPECT_EQ(fresh.lines(c.record, c.key, c.npc, c.quest), c.lines);
    EXPECT_EQ(logged.size(), c.logs);
    EXPECT_EQ(fresh.lines(c.record, c.key, c.npc, c.quest), c.lines) << "the same lines again";
    EXPECT_EQ(logged.size(), c.logs) << "and no second line";
  }
  set_log_sink(nullptr);
}

TEST(PeopleFur, TheDefaultFurIsStableAndInItsRanges) {
  const Color a = IslandPeople::npc_fur("barkeep");
  EXPECT_EQ(IslandPeople::npc_fur("barkeep"), a);
  EXPECT_NE(IslandPeople::npc_fur("guard"), a);
  for (const char* id : {"barkeep", "guard", "miller", "x"}) {
    const Color c = IslandPeople::npc_fur(id);
    // Value and saturation as in HSV: the largest channel, and the spread divided by it. A colour
    // of (0.8, 0.6, 0.4) has v = 0.8 and s = 0.4 / 0.8 = 0.5, inside both ranges. The small slack
    // below allows for float rounding.
    const float v = std::max({c.r, c.g, c.b}), s = (v - std::min({c.r, c.g, c.b})) / v;
    EXPECT_GE(s, 0.35f - 1e-4f) << id;
    EXPECT_LE(s, 0.7f + 1e-4f) << id;
    EXPECT_GE(v, 0.45f - 1e-4f) << id;
    EXPECT_LE(v, 0.85f + 1e-4f) << id;
  }
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// Every island's people stand on good spots: out of houses and props, above the sea, and near
// where their rows put them.
TEST(PeopleSpots, EveryIslandsPeopleStandClearAndAshore) {
  // This test has no fixture, so it sets up the renderer itself and can run alone.
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  int people = 0;
  for (const IslandSpec& spec : Kingdoms::specs()) {
    KingdomIsland k;
    // The far steps alone give the layout and its spots; no people are built.
    k.begin_far(spec);
    k.far_thread();
    ASSERT_TRUE(k.layout);
    const auto& spots = k.layout->npc_spots;
    EXPECT_EQ(spots.size(), spec["npcs"].size()) << k.id;
    for (size_t i = 0; i < spots.size(); ++i) {
      const IslandLayout::NpcSpot& s = spots[i];
      SCOPED_TRACE(k.id + " " + s.id);
      ++people;
      // Fixed spots count towards the total but skip the checks, since their rows place them
      // exactly, clear or not.
      if (s.fixed) continue;
      EXPECT_TRUE(k.layout->npc_spot_ok(s.x, s.z)) << "at (" << s.x << ", " << s.z << ")";
      EXPECT_GT(s.y, 0.3) << "above the sea";
      // Spot and row share the index `i`, so the layout must keep the order of the spec. The
      // distance is level, leaving height out.
      const double moved = std::hypot(s.x - jnum(spec["npcs"][i], "x"), s.z - jnum(spec["npcs"][i], "z"));
      EXPECT_LT(moved, 8.0) << "moved far from its row";
    }
  }
  // The 25 authored and 36 settlement NPCs counted in the quest tests; a new NPC changes both
  // places.
  EXPECT_EQ(people, 61);
}

}  // namespace
}  // namespace vt
