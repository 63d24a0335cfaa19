// The hub slime field on the real generated hub in the real physics world: where the slimes stand,
// the grass kept off the ground they roam, splitting, respawning in game time, the giant's count and
// the quiet kills of the land-foe sync.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/core/json.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "enemies/hit_fx.h"
#include "enemies/slime_spawner.h"
#include "game/progress/player_xp.h"
#include "game/rules/player_health.h"
#include "game/save/save_game.h"
#include "world/hub/hub_map.h"
#include "world/nature/grass_field.h"
#include "world/nature/hub_nature.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class HubField : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree = new SceneTree();
    physics = new PhysicsServer(tree);
    auto view = MapView::load();
    ASSERT_TRUE(view);
    hub = tree->root()->add_child(std::move(view));
    tree->step(DT);
    ASSERT_TRUE(hub->map);
    hub->map->place(physics);
    tree->step(DT);
  }
  static void TearDownTestSuite() {
    delete tree;
    delete physics;
    tree = nullptr;
    physics = nullptr;
  }

  void SetUp() override {
    std::filesystem::remove(Paths::user(SlimeSpawner::COUNT_FILE));
    SaveGame::reset();
    PlayerXp::reset();
    at = Vec3(0.0f, -500.0f, 0.0f);  // the player stands far below everything unless a test moves it
  }
  void TearDown() override {
    if (field) field->queue_free();
    field = nullptr;
    tree->step(DT);
  }

  SlimeSpawner* make_field(int count = SlimeSpawner::CAP) {
    auto f = std::make_unique<SlimeSpawner>();
    f->map = hub->map;
    f->space = physics;
    f->rig.body = [this] { return at; };
    SlimeSpawner* raw = tree->root()->add_child(std::move(f));
    raw->build(count);
    return raw;
  }

  void steps(int n) {
    for (int i = 0; i < n; ++i) tree->step(DT);
  }

  static inline SceneTree* tree = nullptr;
  static inline PhysicsServer* physics = nullptr;
  static inline MapView* hub = nullptr;
  SlimeSpawner* field = nullptr;
  Vec3 at{0.0f};
};

TEST_F(HubField, NineSlimesOnDryGentleGroundApartInTheirZonesTheSameEveryTime) {
  field = make_field();
  ASSERT_EQ(field->slimes.size(), 9u);
  std::array<int, 3> per{};
  for (size_t i = 0; i < field->spots.size(); ++i) {
    const Vec3 s = field->spots[i];
    const int z = field->zone_of[i];
    ++per[size_t(z)];
    EXPECT_TRUE(SlimeSpawner::in_zone(z, s)) << i;
    EXPECT_FALSE(std::isnan(field->ground_in_zone(s, z))) << "wet or off the ground: " << i;
    EXPECT_NEAR(field->ground_at(s), s.y, 0.01f) << i;
    for (Vec3 d : {Vec3(0.7f, 0, 0), Vec3(-0.7f, 0, 0), Vec3(0, 0, 0.7f), Vec3(0, 0, -0.7f)}) {
      const float g = field->ground_in_zone(s + d, z);
      if (!std::isnan(g)) {
        EXPECT_LE(std::fabs(g - s.y), SlimeSpawner::STEEP_RISE + 1e-4f) << i;
      }
    }
    for (size_t j = 0; j < i; ++j) EXPECT_GE(glm::length(field->spots[j] - s), SlimeSpawner::APART) << i << " " << j;
    const SlimeSpawner::Zone& zone = SlimeSpawner::ZONES[size_t(z)];
    EXPECT_GE(field->level_of[i], zone.lo);
    EXPECT_LE(field->level_of[i], zone.hi);
    EXPECT_EQ(field->slimes[i]->level, field->level_of[i]);
    EXPECT_TRUE(field->slimes[i]->alive());
  }
  EXPECT_EQ(per, (std::array<int, 3>{3, 3, 3}));
  // The list the sync names foes by: field slimes, the giant, the six minis.
  EXPECT_EQ(field->all.size(), 9u + 1u + 6u);
  EXPECT_FALSE(field->giant->alive());

  const std::vector<Vec3> first = field->spots;
  const std::vector<int> levels = field->level_of;
  field->queue_free();
  steps(1);
  field = make_field();
  EXPECT_EQ(field->spots, first);
  EXPECT_EQ(field->level_of, levels);
}

// Grass half a metre tall hides a slime a fifth of that: the hub's grass, grown as the main scene
// grows it, keeps every zone bare, and with it the ground round every slime's home.
TEST_F(HubField, NoGrassGrowsWhereTheSlimesRoam) {
  HubStations at;
  at.grounds = SlimeSpawner::grass_clearings();
  auto* grass = tree->root()->create_child<GrassField>();
  grow_hub_grass(grass, hub, at);
  ASSERT_GT(grass->grass_nodes(), 1000) << "the hub grows grass elsewhere";
  for (int zi = 0; zi < int(SlimeSpawner::ZONES.size()); ++zi) {
    const SlimeSpawner::Zone& z = SlimeSpawner::ZONES[size_t(zi)];
    SCOPED_TRACE(z.name);
    int tufts = 0;
    for (float u = -1.0f; u <= 1.0f; u += 0.05f)
      for (float v = -1.0f; v <= 1.0f; v += 0.05f)
        if (u * u + v * v <= 1.0f) tufts += grass->density_at(z.cx + u * z.rx, z.cz + v * z.rz) > 0.0f;
    EXPECT_EQ(tufts, 0);
  }
  field = make_field();
  for (size_t i = 0; i < field->spots.size(); ++i) {
    const Vec3 s = field->spots[i];
    for (float dx = -Slime::WANDER; dx <= Slime::WANDER; dx += 0.5f) {
      for (float dz = -Slime::WANDER; dz <= Slime::WANDER; dz += 0.5f) {
        if (dx * dx + dz * dz <= Slime::WANDER * Slime::WANDER && SlimeSpawner::in_zone(field->zone_of[i], s + Vec3(dx, 0, dz))) {
          EXPECT_LE(grass->density_at(s.x + dx, s.z + dz), 0.0f) << "slime " << i;
        }
      }
    }
  }
  grass->queue_free();
  steps(1);
}

TEST_F(HubField, StrongSlimesSplitIntoMinisAndTheFieldRespawnsInGameTimeAwayFromThePlayer) {
  field = make_field();
  size_t strong = field->slimes.size();
  for (size_t i = 0; i < field->slimes.size(); ++i)
    if (field->level_of[i] >= SlimeSpawner::SPLIT_FROM) {
      strong = i;
      break;
    }
  ASSERT_LT(strong, field->slimes.size());
  Slime* s = field->slimes[strong];
  EXPECT_TRUE(s->take_hit(1000, Vec3(0)));
  int minis = 0;
  for (Slime* m : field->minis)
    if (m->alive()) {
      ++minis;
      EXPECT_LT(distance_xz(m->global_position(), s->global_position()), 0.2f);
      EXPECT_EQ(m->st.hp, field->mini_stats[size_t(s->level - 3)].hp);
    }
  EXPECT_EQ(minis, 2);
  // A minis' parent of level 3 has 6 hit points, 5 of 11, 5 18.
  EXPECT_EQ(field->mini_stats[0].hp, 6);
  EXPECT_EQ(field->mini_stats[1].xp, 5);
  EXPECT_NEAR(field->mini_stats[2].hop, 0.64f, 1e-5f);

  // Standing on the spot, it never comes back; stepping away after 25 s, it comes back at once.
  at = field->spots[strong];
  steps(int(26.0 / DT));
  EXPECT_FALSE(s->alive());
  at = field->spots[strong] + Vec3(4.5f, 0, 0);
  steps(1);
  EXPECT_TRUE(s->alive());
  EXPECT_LT(glm::length(s->global_position() - field->spots[strong]), 0.01f);
  EXPECT_EQ(s->hp, s->st.hp);

  // With every mini alive, a strong death makes none.
  for (Slime* m : field->minis)
    if (!m->alive()) m->revive(field->centre);
  EXPECT_TRUE(s->take_hit(1000, Vec3(0)));
  EXPECT_EQ(field->split(*s), 0);
}

TEST_F(HubField, TheTenthStrongKillWakesTheGiantAndItsDeathResetsTheCountInTheFile) {
  field = make_field();
  size_t strong = field->slimes.size();
  for (size_t i = 0; i < field->slimes.size(); ++i)
    if (field->level_of[i] >= SlimeSpawner::GIANT_FROM) strong = i;
  ASSERT_LT(strong, field->slimes.size());
  Slime* s = field->slimes[strong];
  for (int k = 0; k < SlimeSpawner::GIANT_AFTER; ++k) {
    EXPECT_FALSE(field->giant->alive()) << k;
    s->revive(field->spots[strong]);
    EXPECT_TRUE(s->take_hit(1000, Vec3(0)));
  }
  EXPECT_EQ(field->high_kills, 10);
  EXPECT_TRUE(field->giant->alive());
  auto read = [] {
    std::ifstream in(Paths::user(SlimeSpawner::COUNT_FILE));
    return Json::parse(in, nullptr, false);
  };
  EXPECT_EQ(read()["high_kills"], 10);
  EXPECT_EQ(SlimeSpawner::load_count(), 10);
  // A mirror's copy of the giant dying (the host's word, a quiet kill) leaves this player's count alone.
  field->set_net_mirror(true);
  FoeSpawner::quiet_kill = true;
  EXPECT_TRUE(field->giant->take_hit(1000000, Vec3(0)));
  FoeSpawner::quiet_kill = false;
  field->set_net_mirror(false);
  EXPECT_EQ(field->high_kills, 10);
  EXPECT_EQ(read()["high_kills"], 10);
  field->giant->revive(field->giant_spot);
  // This player's own kill of it starts the count again.
  EXPECT_TRUE(field->giant->take_hit(1000, Vec3(0)));
  EXPECT_EQ(field->high_kills, 0);
  EXPECT_EQ(read()["high_kills"], 0);

  // Quiet kills pay nothing. Where the field runs one is a guest's forwarded kill, which counts
  // toward this field's giant; a mirror's (the host's word) never moves this player's count.
  const int64_t xp = PlayerXp::total;
  struct Case {
    const char* what;
    bool mirror;
    int count;
  };
  for (const Case& c : {Case{"where the field runs", false, 1}, Case{"on a mirror", true, 1}}) {
    SCOPED_TRACE(c.what);
    field->set_net_mirror(c.mirror);
    s->revive(field->spots[strong]);
    FoeSpawner::quiet_kill = true;
    EXPECT_TRUE(s->take_hit(1000, Vec3(0)));
    FoeSpawner::quiet_kill = false;
    field->set_net_mirror(false);
    EXPECT_EQ(field->high_kills, c.count);
    EXPECT_EQ(PlayerXp::total, xp);
  }
  // An own kill pays the slime's experience.
  s->revive(field->spots[strong]);
  EXPECT_TRUE(s->take_hit(1000, Vec3(0)));
  EXPECT_GT(PlayerXp::total, xp);
  EXPECT_EQ(field->high_kills, 2);
}

TEST_F(HubField, AMissingOrBrokenCountFileCountsAsZero) {
  struct Case {
    const char* text;
    int want;
  };
  for (Case c : {Case{nullptr, 0}, Case{"{\"high_kills\": 7}", 7}, Case{"[1,2]", 0}, Case{"not json", 0},
                 Case{"{\"high_kills\": -4}", 0}, Case{"{\"high_kills\": \"9\"}", 0}}) {
    std::filesystem::remove(Paths::user(SlimeSpawner::COUNT_FILE));
    if (c.text) std::ofstream(Paths::user(SlimeSpawner::COUNT_FILE)) << c.text;
    EXPECT_EQ(SlimeSpawner::load_count(), c.want) << (c.text ? c.text : "(none)");
  }
}

}  // namespace
}  // namespace vt
