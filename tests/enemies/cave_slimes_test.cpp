// The mine caves' pool of seven purple slimes: rooms take slimes by depth as they wake, give them
// back as they rest, a cleared room stays clear until left, and kills are paid on this peer alone.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "enemies/cave_spawner.h"
#include "enemies/combat.h"
#include "enemies/hit_fx.h"
#include "game/progress/player_xp.h"

namespace vt {
namespace {

// A cave of rooms along x, room r at x = 10 r, with a flat floor; rows of foes by depth as the
// caves have them.
class Rooms : public CaveRooms {
 public:
  std::map<int, int> depth;
  int level_of(int room) const override { return depth.at(room); }
  std::vector<Vec3> foe_spots(int room) const override {
    const float x = 10.0f * float(room);
    return {Vec3(x, 0, 0), Vec3(x + 1, 0, 0), Vec3(x, 0, 1), Vec3(x + 1, 0, 1)};
  }
  float floor_at(const Vec3& at, int room) const override {
    return std::fabs(at.x - 10.0f * float(room) - 0.5f) < 4.0f ? 0.0f : std::numeric_limits<float>::quiet_NaN();
  }
  int foes_at(int d) const override {
    static const int rows[5] = {2, 2, 3, 3, 4};
    return rows[std::clamp(d, 1, 5) - 1];
  }
};

struct Cave {
  SceneTree tree;
  Combat* combat = nullptr;
  CaveSpawner* pool = nullptr;
  Vec3 body{0, 0, -30};
  Cave() {
    CombatSetup s;
    s.parent = tree.root();
    s.rig.body = [this] { return body; };
    combat = Combat::install(std::move(s));
    pool = CaveSpawner::install(*combat, Vec3(0.0f));
  }
  int in_room(const Rooms& r, int room) const {
    int n = 0;
    for (auto& [s, p] : pool->placed)
      if (p.cave == &r && p.room == room && s->alive()) ++n;
    return n;
  }
};

TEST(CaveSlimes, RoomsTakeSlimesByDepthAndGiveThemBack) {
  Cave c;
  ASSERT_EQ(c.pool->foes.size(), size_t(CaveSpawner::POOL));
  EXPECT_EQ(c.pool->parent()->name(), "Combat");
  EXPECT_FALSE(c.pool->synced());
  EXPECT_FALSE(c.pool->is_physics_processing());
  Rooms cave;
  cave.depth = {{0, 5}, {1, 4}, {2, 1}};
  c.pool->wake(&cave, 0);
  EXPECT_EQ(c.in_room(cave, 0), 4);
  for (auto& [s, p] : c.pool->placed) EXPECT_EQ(s->level, 5);
  EXPECT_TRUE(c.pool->is_physics_processing());
  c.pool->wake(&cave, 1);
  EXPECT_EQ(c.in_room(cave, 1), 3);
  // The whole pool is out: a third room gets none.
  c.pool->wake(&cave, 2);
  EXPECT_EQ(c.in_room(cave, 2), 0);
  c.pool->rest(&cave, 0);
  c.pool->rest(&cave, 1);
  EXPECT_TRUE(c.pool->placed.empty());
  EXPECT_FALSE(c.pool->is_physics_processing());
  c.pool->wake(&cave, 2);
  EXPECT_EQ(c.in_room(cave, 2), 2);
  for (auto& [s, p] : c.pool->placed) EXPECT_EQ(s->level, 2);
}

TEST(CaveSlimes, AClearedRoomStaysClearUntilLeftAndEveryKillPays) {
  Cave c;
  Rooms cave;
  cave.depth = {{0, 2}};
  c.pool->wake(&cave, 0);
  ASSERT_EQ(c.in_room(cave, 0), 2);
  int paid = 0;
  c.pool->killed.connect([&](Vec3, int, int) { ++paid; });
  for (auto& [s, p] : std::map<Slime*, CaveSpawner::Placed>(c.pool->placed)) {
    s->hit_cd = 0.0;
    // Even inside a quiet kill (which the sync never makes here) the cave pays.
    FoeSpawner::quiet_kill = true;
    EXPECT_TRUE(s->take_hit(1000, Vec3(0)));
    FoeSpawner::quiet_kill = false;
  }
  EXPECT_EQ(paid, 2);
  // The dead stay placed: the room stays clear while the player is in it.
  EXPECT_EQ(c.pool->placed.size(), 2u);
  EXPECT_EQ(c.in_room(cave, 0), 0);
  c.pool->rest(&cave, 0);
  c.pool->wake(&cave, 0);
  EXPECT_EQ(c.in_room(cave, 0), 2);
}

}  // namespace
}  // namespace vt
