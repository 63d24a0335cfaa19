// The mine cave on a flat test ground with the real physics and the real cave-slime pool: the helix
// path and its inverse, the rooms' queries, the staged build run in any order, hits needed by pick
// tier, a vein mined to empty and grown back on the cave's clock, and the slimes waking per room.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "enemies/cave_spawner.h"
#include "enemies/combat.h"
#include "game/progress/quest_state.h"
#include "game/rules/gear_stats.h"
#include "game/rules/inventory.h"
#include "ui/menu/monke_ui.h"
#include "world/mine/mine_cave.h"

namespace vt {
namespace {

// The user folder of the test's own: nothing the miner's flag or the bag does reaches a real one.
struct UserDir {
  std::string dir;
  UserDir() {
    char tmpl[] = "/tmp/vt_mine_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    Paths::reset();
  }
  ~UserDir() {
    unsetenv("VANTORRA_USER_DIR");
    Paths::reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Mine {
  UserDir user;
  SceneTree tree;
  PhysicsServer physics{&tree};
  Inventory bag;
  Combat* combat = nullptr;
  MineCave* cave = nullptr;
  double clock = 1000.0;
  Vec3 body{0.0f, -500.0f, 0.0f};

  // With a tray: the interface root's bag and tray stand in for the bare bag.
  MonkeUi* ui = nullptr;

  explicit Mine(bool foes = false, MonkeUi* with_ui = nullptr) : ui(with_ui) {
    MineSite site;
    site.parent = tree.root();
    site.spawn = Vec3(0.0f);
    site.ground = [](const Vec3&) { return 1.0f; };
    site.bag = [this] { return ui ? ui->inventory : &bag; };
    if (ui) site.ui = [this] { return ui; };
    if (foes) {
      CombatSetup s;
      s.parent = tree.root();
      s.rig.body = [this] { return body; };
      combat = Combat::install(std::move(s));
      site.foes = CaveSpawner::install(*combat, Vec3(0.0f));
    }
    auto made = MineCave::install(site, "hub");
    EXPECT_EQ(made.size(), size_t(1));
    cave = made.empty() ? nullptr : made.front();
    if (cave) cave->clock = [this] { return clock; };
  }
};

TEST(MineCave, HelixPathAndItsInverseAgreeAlongTheWholeTunnel) {
  Mine m;
  MineCave& c = *m.cave;
  ASSERT_EQ(c.room_count(), 5);
  EXPECT_NEAR(c.total_len(), 10.0f + 5.0f * 60.31857894892403f, 1e-3f);
  // The straight entry, then a helix about the axis on the walker's right, 14 m down a turn.
  EXPECT_NEAR(glm::length(MineCave::path_local(4.0f) - Vec3(0, 0, -4)), 0.0f, 1e-5f);
  const float turn = 10.0f + 2.0f * float(M_PI) * 16.0f;
  EXPECT_NEAR(glm::length(MineCave::path_local(turn) - Vec3(0, -14.0f, -10.0f)), 0.0f, 1e-3f);
  EXPECT_NEAR(glm::length(MineCave::path_right(20.0f) - glm::cross(MineCave::path_fwd(20.0f), Vec3(0, 1, 0))), 0.0f, 1e-5f);
  for (float s = 0.0f; s <= c.total_len(); s += 0.37f) {
    EXPECT_NEAR(c.path_s(c.point(s)), s, 2e-3f) << "at s " << s;
    // Standing on the floor or a metre up it reads the same.
    EXPECT_NEAR(c.path_s(c.point(s, 0.5f, 1.0f)), s, 0.05f) << "at s " << s;
  }
  // Level with the straight entry: its depth into it, clamped to 0 .. 10.
  EXPECT_NEAR(c.path_s(c.origin + Vec3(0, 0.5f, 3.0f)), 0.0f, 1e-4f);
  EXPECT_NEAR(c.path_s(c.origin + Vec3(0, 0.5f, -6.0f)), 6.0f, 1e-4f);
}

TEST(MineCave, TheHubGateFallsFromItsSpotToTheRingAndThenBehindTheSpawn) {
  const Vec3 spawn(10.0f, 2.0f, 20.0f);
  const Vec3 gate = spawn + MineCave::HUB_GATE;
  struct Case {
    const char* what;
    GroundProbe ground;
    std::function<bool(const MineCave::Spot&, bool)> clear;
    bool at_gate, near_gate, in_ring;
  };
  const GroundProbe high = [](const Vec3&) { return 3.0f; };
  // Low (0.4 m, the sea's edge) round the gate spot, high elsewhere: the nearest ring round it.
  const GroundProbe low_gate = [gate](const Vec3& p) { return glm::length(Vec2(p.x - gate.x, p.z - gate.z)) < 10.0f ? 0.4f : 3.0f; };
  // Only the ground round the spawn is high: the ring round the spawn.
  const GroundProbe only_spawn = [spawn](const Vec3& p) { return glm::length(Vec2(p.x - spawn.x, p.z - spawn.z)) < 50.0f ? 3.0f : 0.2f; };
  // A steep slope everywhere: nothing is level enough.
  const GroundProbe steep = [](const Vec3& p) { return 3.0f + 0.5f * p.x; };
  const auto anywhere = [](const MineCave::Spot&, bool) { return true; };
  const auto nowhere = [](const MineCave::Spot&, bool) { return false; };
  const Case cases[] = {
      {"the spot", high, anywhere, true, false, false},
      {"near the spot", low_gate, anywhere, false, true, false},
      {"the ring", only_spawn, anywhere, false, false, true},
      {"ring blocked", only_spawn, nowhere, false, false, false},
      {"too steep", steep, anywhere, false, false, false},
  };
  for (const Case& k : cases) {
    const MineCave::Spot s = MineCave::hub_spot(spawn, k.ground, k.clear);
    const float d = distance_xz(s.at, spawn);
    if (k.at_gate) {
      EXPECT_NEAR(distance_xz(s.at, gate), 0.0f, 1e-4f) << k.what;
      EXPECT_NEAR(glm::length(s.face - MineCave::HUB_FACE), 0.0f, 1e-5f) << k.what;
    } else if (k.near_gate) {
      const float dg = distance_xz(s.at, gate);
      EXPECT_GE(dg, 7.9f) << k.what;
      EXPECT_LE(dg, 24.1f) << k.what;
    } else if (k.in_ring) {
      EXPECT_GE(d, 13.9f) << k.what;
      EXPECT_LE(d, 38.1f) << k.what;
      EXPECT_GT(glm::dot(s.face, glm::normalize(Vec3(spawn.x - s.at.x, 0, spawn.z - s.at.z))), 0.999f) << "faces the spawn";
    } else {
      EXPECT_NEAR(distance_xz(s.at, spawn + Vec3(-6, 0, -6)), 0.0f, 1e-4f) << k.what;
      EXPECT_NEAR(glm::length(s.face - glm::normalize(Vec3(1, 0, 1))), 0.0f, 1e-5f) << k.what;
    }
  }
}

TEST(MineCave, RoomsFloorsAndTheStartDepth) {
  Mine m;
  MineCave& c = *m.cave;
  struct Case {
    float distance;
    int start;
  };
  for (const Case& k : {Case{147.0f, 0}, Case{930.0f, 2}, Case{5000.0f, 3}}) EXPECT_EQ(MineCave::start_level(k.distance), k.start);
  for (int i = 0; i < c.room_count(); ++i) {
    const float mid = 10.0f + MineCave::LVL_ARC * (float(i) + 0.5f);
    EXPECT_EQ(c.level_at(mid), i);
    EXPECT_NEAR(c.chamber(mid), 1.0f, 1e-5f) << "a room swells into a chamber at its middle";
    EXPECT_NEAR(c.floor_at(c.point(mid, 1.0f, 0.5f), i), c.point(mid).y, 1e-4f);
    EXPECT_TRUE(std::isnan(c.floor_at(c.point(mid, 1.0f, 0.5f), (i + 1) % c.room_count()))) << "another room's floor";
    EXPECT_TRUE(std::isnan(c.floor_at(c.point(mid, c.dims(mid).x - 0.3f, 0.5f), i))) << "hugging the wall";
    EXPECT_EQ(c.foe_spots(i).size(), size_t(4));
    for (const Vec3& f : c.foe_spots(i)) EXPECT_FALSE(std::isnan(c.floor_at(f + Vec3(0, 0.3f, 0), i)));
  }
  EXPECT_NEAR(c.dims(c.total_len()).x, 1.6f, 1e-4f) << "the dead end narrows";
  EXPECT_EQ(c.gate->get_node_as<Node>("Sign") != nullptr, true);
}

TEST(MineCave, TheStagedBuildGivesTheSameTunnelInAnyOrder) {
  Mine a, b;
  a.cave->ensure_built();
  // The other runs its jobs from the last one back, as a busy train might.
  for (int j = b.cave->job_count() - 1; j >= 0; j -= 3) b.cave->run_job(j);
  b.cave->ensure_built();
  ASSERT_TRUE(a.cave->is_built());
  ASSERT_TRUE(b.cave->is_built());
  EXPECT_EQ(a.cave->stats["built"], double(a.cave->job_count()));
  EXPECT_EQ(b.cave->stats["built"], double(b.cave->job_count())) << "each job runs once";
  ASSERT_EQ(a.cave->ores.size(), b.cave->ores.size());
  // Four veins a room, a geode on the two deepest depths.
  EXPECT_EQ(a.cave->ores.size(), size_t(4 + 4 + 4 + 3 + 3 + 2));
  for (const auto& [key, v] : a.cave->ores) {
    ASSERT_TRUE(b.cave->ores.count(key)) << key;
    EXPECT_NEAR(glm::length(v.pos - b.cave->ores[key].pos), 0.0f, 1e-4f) << key;
    EXPECT_EQ(v.kind, b.cave->ores[key].kind);
  }
  EXPECT_EQ(a.cave->lanterns.size(), b.cave->lanterns.size());
  EXPECT_GT(a.cave->lanterns.size(), size_t(20));
  // The tunnel's floor holds a walker: a ray down from a metre over the path meets the rock.
  for (int i = 0; i < 4; ++i) a.tree.step(1.0 / 60.0);
  for (float s : {5.0f, 55.0f, 130.0f, 250.0f}) {
    RayQuery q;
    q.from = a.cave->point(s, 0.3f, 1.0f);
    q.to = a.cave->point(s, 0.3f, -1.0f);
    RayResult r;
    ASSERT_TRUE(a.physics.ray(q, r)) << "floor at s " << s;
    EXPECT_NEAR(r.point.y, a.cave->point(s).y, 0.05f);
  }
}

TEST(MineCave, HitsNeededByPickTier) {
  Mine m;
  struct Case {
    const char* held;
    const char* kind;
    int hits;
  };
  const Case cases[] = {
      {"timber_pickaxe", "coal", 5},     {"iron_pickaxe", "coal", 4},        {"gilded_pickaxe", "coal", 3},
      {"diamond_pickaxe", "coal", 3},    {"iron_pickaxe", "gold_ore", 5},    {"gilded_pickaxe", "gold_ore", 4},
      {"serpent_pickaxe", "gold_ore", 3}, {"serpent_pickaxe", "diamond", 5}, {"diamond_pickaxe", "diamond", 4},
      {"diamond_pickaxe", "geode", 8},   {"excavator", "geode", 6},
  };
  for (const Case& k : cases) {
    GearStats::reset();
    GearStats::held = k.held;
    EXPECT_EQ(m.cave->hits_needed(k.kind), k.hits) << k.held << " on " << k.kind;
  }
  struct Ghost {
    int tier;
    const char* pick;
  };
  for (const Ghost& g : {Ghost{1, "timber_pickaxe"}, Ghost{2, "bone_pickaxe"}, Ghost{4, "serpent_pickaxe"}, Ghost{5, "diamond_pickaxe"}})
    EXPECT_EQ(MineCave::pick_for(g.tier), g.pick) << g.tier;
  GearStats::reset();
}

TEST(MineCave, AVeinMinedToEmptyGrowsBackOnTheCaveClock) {
  Mine m;
  MineCave& c = *m.cave;
  c.ensure_built();
  GearStats::reset();
  OreVein* gold = nullptr;
  for (auto& [key, v] : c.ores)
    if (v.kind == "gold_ore" && !gold) gold = &v;
  ASSERT_NE(gold, nullptr);
  // A timber pick cannot mine gold: blocked, and the count does not move.
  GearStats::held = "timber_pickaxe";
  EXPECT_FALSE(c.hit_ore(gold));
  EXPECT_EQ(gold->hits, 0);
  EXPECT_EQ(c.stats["blocked"], 1.0);
  // The ghost of the pick gold wants shows by the vein and is gone within its life.
  auto* ghost = dynamic_cast<Node3D*>(c.get_node("MineFx/NeedsPick"));
  ASSERT_NE(ghost, nullptr);
  EXPECT_TRUE(ghost->visible());
  for (int i = 0; i < 60; ++i) m.tree.step(1.0 / 60.0);
  EXPECT_FALSE(ghost->visible());
  EXPECT_EQ(c.ore_at(gold->pos + Vec3(0.2f, 0, 0)), gold);
  // An iron pick: five hits and it breaks, giving gold into the bag.
  GearStats::held = "iron_pickaxe";
  const int need = c.hits_needed("gold_ore");
  ASSERT_EQ(need, 5);
  for (int k = 1; k < need; ++k) {
    EXPECT_FALSE(c.hit_ore(gold));
    EXPECT_FALSE(gold->broken);
    // Knocked in, it settles a little smaller with every hit.
    EXPECT_LT(gold->node->scale().x, 0.9f);
    for (int i = 0; i < 20; ++i) m.tree.step(1.0 / 60.0);
    EXPECT_NEAR(gold->node->scale().x, 1.0f - 0.14f * float(k) / float(need), 1e-3f);
  }
  EXPECT_TRUE(c.hit_ore(gold));
  EXPECT_TRUE(gold->broken);
  EXPECT_FALSE(gold->node->visible());
  const int64_t got = m.bag.count("gold_ore");
  EXPECT_GE(got, 1);
  EXPECT_LE(got, 2);
  EXPECT_EQ(c.ore_at(gold->pos), nullptr) << "a broken vein is out of reach";
  EXPECT_FALSE(c.hit_ore(gold)) << "hitting the empty vein gives nothing";
  EXPECT_EQ(m.bag.count("gold_ore"), got);
  // It grows back 240 s of the cave's clock later, not before.
  m.clock += 239.0;
  c.regrow_due();
  EXPECT_TRUE(gold->broken);
  m.clock += 1.0;
  c.regrow_due();
  EXPECT_FALSE(gold->broken);
  EXPECT_TRUE(gold->node->visible());
  EXPECT_EQ(c.stats["regrown"], 1.0);
  GearStats::reset();
}

// Ore mined into a full bag waits in the tray, every piece of it.
TEST(MineCave, OreMinedIntoAFullBagWaitsInTheTray) {
  MonkeUi ui;
  for (int i = 0; i < Inventory::SLOTS; ++i) ui.inventory->slots[size_t(i)] = ItemStack{"wood", Inventory::MAX_STACK};
  ui.inventory->recount();
  Mine m(false, &ui);
  MineCave& c = *m.cave;
  c.ensure_built();
  GearStats::reset();
  GearStats::held = "iron_pickaxe";
  OreVein* vein = nullptr;
  for (auto& [key, v] : c.ores)
    if (v.kind == "coal" && !vein) vein = &v;
  ASSERT_NE(vein, nullptr);
  bool broke = false;
  for (int k = 0; k < 20 && !broke; ++k) {
    broke = c.hit_ore(vein);
    for (int i = 0; i < 20; ++i) m.tree.step(1.0 / 60.0);
  }
  ASSERT_TRUE(broke);
  EXPECT_EQ(ui.inventory->count("coal"), 0);
  EXPECT_GE(c.stats["mined"], 1.0);
  EXPECT_EQ(ui.pending_count("coal"), int64_t(c.stats["mined"])) << "no mined ore is lost";
  GearStats::reset();
}

// A strike lights the vein's rock for a blink and knocks rock bits out of it: they fall to the
// tunnel floor under the vein, bounce there rather than sink, and are gone once their life is up.
// The breaking strike knocks out six.
TEST(MineCave, AStrikeFlashesTheVeinAndKnocksBitsOntoItsFloor) {
  Mine m;
  MineCave& c = *m.cave;
  c.ensure_built();
  GearStats::reset();
  GearStats::held = "timber_pickaxe";
  OreVein* coal = nullptr;
  for (auto& [key, v] : c.ores)
    if (v.kind == "coal" && !coal) coal = &v;
  ASSERT_NE(coal, nullptr);
  std::vector<MeshInstance3D*> bits;
  for (int k = 0; k < MineCave::BITS; ++k) {
    auto* b = dynamic_cast<MeshInstance3D*>(c.get_node("MineFx/Bit" + std::to_string(k)));
    ASSERT_NE(b, nullptr) << k;
    bits.push_back(b);
  }
  auto shown = [&] {
    int n = 0;
    for (auto* b : bits) n += b->visible() ? 1 : 0;
    return n;
  };
  auto flashed = [&] {
    int n = 0;
    for (auto* l : coal->lumps) n += l->material_overlay() == c.mat("flash") ? 1 : 0;
    return n;
  };
  const float step = 1.0f / 60.0f;
  // Steps until every bit is gone, checking each stays on or above the floor; true when one landed.
  auto watch = [&](int steps) {
    bool landed = false;
    for (int i = 0; i < steps; ++i) {
      m.tree.step(step);
      for (auto* b : bits) {
        if (!b->visible()) continue;
        const float y = b->global_position().y;
        EXPECT_GE(y, coal->floor - 1e-3f) << "a bit sinks through the floor";
        landed = landed || y < coal->floor + 0.04f;
      }
    }
    return landed;
  };
  ASSERT_EQ(shown(), 0);
  ASSERT_EQ(flashed(), 0);
  ASSERT_GT(c.hits_needed("coal"), 1);
  EXPECT_FALSE(c.hit_ore(coal));
  const int first = shown();
  EXPECT_GE(first, 2);
  EXPECT_LE(first, 3);
  EXPECT_EQ(size_t(flashed()), coal->lumps.size()) << "the whole vein flashes";
  // The flash lasts 0.09 s of game time: on after five frames, off after six.
  for (int i = 0; i < 5; ++i) m.tree.step(step);
  EXPECT_EQ(size_t(flashed()), coal->lumps.size());
  m.tree.step(step);
  EXPECT_EQ(flashed(), 0);
  // The bits live 0.8 s: all still out at 0.4 s, and gone just after their life.
  for (int i = 0; i < 18; ++i) m.tree.step(step);
  EXPECT_EQ(shown(), first);
  bool landed = watch(26);
  EXPECT_EQ(shown(), 0) << "the bits are gone after their life";
  // Each strike lands its bits on the floor; the breaking one knocks out six.
  while (!coal->broken) {
    c.hit_ore(coal);
    if (coal->broken) {
      EXPECT_EQ(shown(), 6) << "bits of the breaking strike";
    } else {
      EXPECT_GE(shown(), 2);
      EXPECT_LE(shown(), 3);
    }
    landed = watch(50) || landed;
    EXPECT_EQ(shown(), 0);
  }
  EXPECT_TRUE(landed) << "no bit reached the floor under the vein";
  GearStats::reset();
}

TEST(MineCave, GeodesAreRolledPerClockHourAndStayBrokenForAnHour) {
  Mine a, b;
  a.cave->ensure_built();
  b.cave->ensure_built();
  auto geodes = [](MineCave& c) {
    std::vector<OreVein*> out;
    for (auto& [key, v] : c.ores)
      if (v.kind == "geode") out.push_back(&v);
    return out;
  };
  ASSERT_EQ(geodes(*a.cave).size(), size_t(2));
  // Over a day of hours the two players always agree, and some hours show a geode.
  int shown = 0;
  for (int hour = 0; hour < 200; ++hour) {
    a.clock = b.clock = 3600.0 * (400000.0 + hour) + 17.0 * hour;
    a.cave->roll_geodes();
    b.cave->roll_geodes();
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(geodes(*a.cave)[k]->absent, geodes(*b.cave)[k]->absent) << "hour " << hour;
      EXPECT_EQ(geodes(*a.cave)[k]->node->visible(), !geodes(*a.cave)[k]->absent);
      shown += geodes(*a.cave)[k]->absent ? 0 : 1;
    }
  }
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 100) << "a geode is a rare find";
  // One made present breaks after eight hits of the diamond pick and gives amethyst and diamonds.
  OreVein* g = geodes(*a.cave)[0];
  g->absent = false;
  g->node->show();
  GearStats::reset();
  GearStats::held = "diamond_pickaxe";
  for (int k = 0; k < 7; ++k) EXPECT_FALSE(a.cave->hit_ore(g));
  int shown_crystals = 0;
  for (auto* c : g->crystals) shown_crystals += c->visible() ? 1 : 0;
  EXPECT_EQ(shown_crystals, 1) << "the crystals go as it cracks";
  int flying = 0;
  for (int k = 0; k < MineCave::SHARDS; ++k)
    if (auto* sh = dynamic_cast<Node3D*>(a.cave->get_node("MineFx/Shard" + std::to_string(k))); sh && sh->visible()) ++flying;
  EXPECT_GE(flying, 6) << "each lost crystal flies off as a shard";
  EXPECT_TRUE(a.cave->hit_ore(g));
  EXPECT_GE(a.bag.count("amethyst"), 3);
  EXPECT_GE(a.bag.count("diamond"), 1);
  EXPECT_EQ(a.cave->stats["geodes"], 1.0);
  a.clock += 3599.0;
  a.cave->regrow_due();
  EXPECT_TRUE(g->broken) << "a geode stays broken for an hour";
  a.clock += 1.0;
  a.cave->regrow_due();
  EXPECT_FALSE(g->broken);
  for (auto* c : g->crystals) EXPECT_TRUE(c->visible());
  GearStats::reset();
}

TEST(MineCave, TheMinerGivesAFirstPickOnceAndOnlyToThoseWithout) {
  struct Case {
    const char* what;
    const char* had;  // "" for nothing
    bool given;
  };
  for (const Case& k : {Case{"no pick", "", true}, Case{"a pick already", "iron_pickaxe", false}}) {
    QuestState::reset();
    Mine m;
    if (k.had[0]) m.bag.add(k.had, 1);
    EXPECT_EQ(m.cave->give_pick(), k.given) << k.what;
    EXPECT_EQ(m.bag.count(MineCave::STARTER_PICK), k.given ? 1 : 0) << k.what;
    EXPECT_TRUE(json_truthy(QuestState::flag("miner", "pick"))) << "the offer is used up at the first check";
    // Losing the pick later never brings another.
    if (k.had[0]) m.bag.take(k.had, 1);
    EXPECT_FALSE(m.cave->give_pick()) << k.what;
    EXPECT_EQ(m.cave->stats["picks_given"], k.given ? 1.0 : 0.0);
  }
  QuestState::reset();
}

TEST(MineCave, SlimesWakeRoomByRoomAsThePlayerGoesDeeper) {
  Mine m(true);
  MineCave& c = *m.cave;
  auto* pool = dynamic_cast<CaveSpawner*>(m.combat->get_node(CaveSpawner::NAME));
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 30 && pool->foes.size() < size_t(CaveSpawner::POOL); ++i) m.tree.step(1.0 / 60.0);
  ASSERT_EQ(pool->foes.size(), size_t(CaveSpawner::POOL));
  auto up_in = [&](int room) {
    int n = 0;
    for (auto& [s, p] : pool->placed)
      if (p.cave == &c && p.room == room && s->alive()) ++n;
    return n;
  };
  struct Step {
    float frac;  // through the room
    int room;
    std::vector<int> awake;
  };
  // Early in a room the one behind stays up; past its middle the one ahead wakes.
  const Step walk[] = {{0.3f, 0, {0}}, {0.6f, 0, {0, 1}}, {0.1f, 1, {0, 1}}, {0.3f, 1, {1}}, {0.7f, 2, {2, 3}}, {0.9f, 4, {4}}};
  for (const Step& st : walk) {
    c.sync_rooms(c.point(10.0f + MineCave::LVL_ARC * (float(st.room) + st.frac), 0.0f, 0.5f));
    EXPECT_EQ(c.room_i, st.room);
    EXPECT_EQ(std::vector<int>(c.awake.begin(), c.awake.end()), st.awake) << "room " << st.room << " at " << st.frac;
    for (int r = 0; r < c.room_count(); ++r) {
      const bool up = std::find(st.awake.begin(), st.awake.end(), r) != st.awake.end();
      const int want = up ? std::min(c.foes_at(c.level_of(r)), CaveSpawner::POOL) : 0;
      EXPECT_EQ(up_in(r), want) << "room " << r;
    }
  }
}

}  // namespace
}  // namespace vt
