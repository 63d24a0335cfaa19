// A visit to the hub's mine at the desk: the real main scene, offline and headless, the real rig in
// flat mode on the generated hub and the real physics. The player walks through the gate into the
// tunnel 260 m above it, mines an iron vein with the held pick by mouse strokes, finds the first
// room's cave slimes awake, and walks back out of the mouth to stand in front of the gate. Every
// wait is counted in physics frames.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/camera3d.h"
#include "enemies/cave_spawner.h"
#include "enemies/combat.h"
#include "game/rules/player_health.h"
#include "startup/steps.h"
#include "sword/monke_sword.h"
#include "tests/program/hub_session.h"
#include "ui/menu/monke_ui.h"
#include "world/mine/mine_cave.h"
#include "world/nature/grass_field.h"
#include "world/town/npc.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct MineVisit : HubSession {
  // Turns the view to look along a horizontal direction.
  void face(const Vec3& dir) { p->look_yaw = std::atan2(-dir.x, -dir.z); }
  std::string gate_local() const {
    const Vec3 l = hub_mine(*main)->gate->global_transform().xform_inv(p->global_position());
    return std::to_string(l.x) + ", " + std::to_string(l.y) + ", " + std::to_string(l.z);
  }
  // Holds W for up to n frames, until done says so.
  bool walk(int n, const std::function<bool()>& done) {
    hub_key(Key::W, true);
    bool ok = false;
    for (int i = 0; i < n && !(ok = done()); ++i) steps(1);
    hub_key(Key::W, false);
    steps(2);
    return ok || done();
  }
  // Walks in through the gate, as the visit below does; the first room's slimes are up then.
  void walk_in(MineCave* mine) {
    const Transform3D g = mine->gate->global_transform();
    p->teleport(g.origin + g.basis.z() * 3.0f + Vec3(0, 0.3f, 0));
    face(-g.basis.z());
    steps(30);
    ASSERT_TRUE(walk(600, [&] { return mine->room_i >= 0; })) << "at " << gate_local() << "\n" << tail();
  }
  // No harm to the player while it lives (the slimes' blows are not what these walks are about).
  struct Unharmed {
    Unharmed() { PlayerHealth::god = true; }
    ~Unharmed() { PlayerHealth::god = false; }
  };
  CaveSpawner* cave_foes() {
    return dynamic_cast<CaveSpawner*>(Combat::of(main) ? Combat::of(main)->get_node(CaveSpawner::NAME) : nullptr);
  }
};

TEST_F(MineVisit, WalkInMineAVeinAndWalkBackOut) {
  MineCave* mine = hub_mine(*main);
  ASSERT_NE(mine, nullptr) << tail();
  EXPECT_TRUE(mine->mound_built()) << "the loading waits for the mound";
  ASSERT_NE(mine->npc, nullptr);
  EXPECT_EQ(mine->npc->name(), "Miner");
  EXPECT_LT(distance_xz(mine->door_world(), main->spawn), 200.0f);
  EXPECT_EQ(mine->room_i, -1);

  // In through the doorway between the posts.
  const Transform3D g = mine->gate->global_transform();
  // The grass grew before the cave stood; it gave way in the doorway, on the walk up to it and
  // where the miner stands.
  auto* grass = dynamic_cast<GrassField*>(main->find_child("Grass", false));
  ASSERT_NE(grass, nullptr);
  const Vec3 npc_at = mine->npc->global_position();
  const struct {
    const char* where;
    Vec3 at;
  } bare[] = {{"doorway", g.xform(Vec3(0, 0, -1.0f))}, {"approach", g.xform(Vec3(0, 0, 3.0f))}, {"miner", npc_at}};
  for (const auto& b : bare) EXPECT_LE(grass->density_at(b.at.x, b.at.z), 0.0f) << b.where;
  p->teleport(g.origin + g.basis.z() * 3.0f + Vec3(0, 0.3f, 0));
  face(-g.basis.z());
  steps(30);
  ASSERT_TRUE(walk(600, [&] { return mine->room_i >= 0; })) << "the gate takes the walker in; at "
                                                            << gate_local() << "\n" << tail();
  EXPECT_TRUE(mine->is_built()) << "entering finishes the tunnel";
  EXPECT_TRUE(mine->cave->visible());
  EXPECT_EQ(mine->stats["entered"], 1.0);
  EXPECT_TRUE(SaveGame::away(&tree)) << "a save inside records no position";
  steps(60);
  EXPECT_GE(mine->room_i, 0) << "standing inside";
  EXPECT_NEAR(mine->path_s(p->global_position()), 4.0f, 1.5f);
  EXPECT_TRUE(p->on_floor()) << "on the tunnel's floor";
  EXPECT_GT(glm::dot(yaw().xform(Vec3(0, 0, -1)), MineCave::path_fwd(4.0f)), 0.99f) << "looking down the tunnel";

  // The first room's slimes are up.
  auto* pool = dynamic_cast<CaveSpawner*>(Combat::of(main) ? Combat::of(main)->get_node(CaveSpawner::NAME) : nullptr);
  ASSERT_NE(pool, nullptr);
  int up = 0;
  for (auto& [s, pl] : pool->placed)
    if (pl.cave == mine && pl.room == 0) ++up;
  EXPECT_EQ(up, mine->foes_at(mine->level_of(0)));

  // The pick out: R draws, the wheel's tool wedge puts the iron pick in the hand.
  auto* sword = dynamic_cast<MonkeSword*>(main->sword);
  ASSERT_NE(sword, nullptr);
  ASSERT_TRUE(draw_weapon(sword));
  sword->set_tool("iron_pickaxe");
  steps(2);
  // The first room's iron vein lowest on the wall; the player stands on the floor before it and
  // looks at it, as a desk player aims.
  OreVein* vein = nullptr;
  for (auto& [key, v] : mine->ores)
    if (v.room == 0 && v.kind == "iron_ore" && (!vein || v.pos.y - v.floor < vein->pos.y - vein->floor)) vein = &v;
  ASSERT_NE(vein, nullptr);
  const float s = mine->path_s(vein->pos);
  const Vec3 into = glm::normalize(Vec3(vein->pos.x - mine->point(s).x, 0.0f, vein->pos.z - mine->point(s).z));
  Vec3 stand = vein->pos - into * 1.3f;
  stand.y = vein->floor + 0.6f;
  p->teleport(stand);
  face(into);
  steps(30);
  ASSERT_TRUE(p->on_floor());
  ASSERT_NE(p->flat_cam, nullptr);
  const Vec3 eye = p->flat_cam->global_position();
  p->look_pitch = std::atan2(vein->pos.y - eye.y, distance_xz(vein->pos, eye));
  steps(2);
  EXPECT_EQ(mine->desk_aim(p->flat_cam->global_transform()), vein) << "the view is on the vein";
  // A slow drag of the hand strikes nothing.
  hub_button(MouseButton::LEFT, true);
  for (int i = 0; i < 20; ++i) {
    hub_motion(Vec2(3.0f, 0.0f));
    steps(1);
  }
  hub_button(MouseButton::LEFT, false);
  steps(20);
  EXPECT_EQ(vein->hits, 0) << "too slow to strike";
  int strokes = 0;
  for (; strokes < 20 && !vein->broken; ++strokes) stroke();
  ASSERT_TRUE(vein->broken) << "after " << strokes << " strokes, " << vein->hits << " hits; " << tail();
  EXPECT_GE(mine->stats["mined"], 2.0);
  // The ore pops out as chunks that fly to the player and are gone about a second later.
  auto chunks_shown = [&] {
    int n = 0;
    for (int k = 0; k < MineCave::CHUNKS; ++k)
      if (auto* c = dynamic_cast<Node3D*>(mine->get_node("MineFx/Chunk" + std::to_string(k))); c && c->visible()) ++n;
    return n;
  };
  int most = 0;
  for (int i = 0; i < 90; ++i) {
    steps(1);
    most = std::max(most, chunks_shown());
  }
  EXPECT_GE(most, 2) << "a chunk for each unit mined";
  EXPECT_EQ(chunks_shown(), 0) << "all flown home";
  if (MonkeUi* ui = main->interface_root(); ui && ui->inventory) {
    EXPECT_GE(ui->inventory->count("iron_ore"), 2);
  }
  Input::set_mouse_captured(false);

  // Back to the entry and out of the mouth.
  p->teleport(mine->point(3.5f, 0.0f, 0.3f));
  face(Vec3(0, 0, 1));
  steps(10);
  ASSERT_TRUE(walk(600, [&] { return mine->room_i < 0; })) << "the mouth lets the walker out\n" << tail();
  steps(30);
  EXPECT_EQ(mine->stats["left"], 1.0);
  EXPECT_FALSE(mine->cave->visible());
  const Vec3 out = g.xform_inv(p->global_position());
  EXPECT_GT(out.z, 1.5f) << "standing in front of the gate";
  EXPECT_LT(out.z, 12.0f);
  EXPECT_LT(std::abs(out.y), 3.0f);
  EXPECT_GT(glm::dot(yaw().xform(Vec3(0, 0, -1)), g.basis.z()), 0.99f) << "facing away from the mound";
  // The doorway does not take the walker straight back in.
  p->teleport(g.origin - g.basis.z() * 0.5f + Vec3(0, 0.2f, 0));
  steps(30);
  EXPECT_EQ(mine->room_i, -1) << "the cool-down holds the door";
  int asleep = 0;
  for (auto& [sl, pl] : pool->placed)
    if (pl.cave == mine) ++asleep;
  EXPECT_EQ(asleep, 0) << "leaving rests every room";
  EXPECT_EQ(mine->room_i, -1);
  EXPECT_FALSE(SaveGame::away(&tree));
}

// A cave slime hops at the player and sits close by, low on the floor; a desk player who turns to
// it and strokes with the held sword kills it.
TEST_F(MineVisit, ADeskPlayerFacingACaveSlimeKillsItWithStrokes) {
  MineCave* mine = hub_mine(*main);
  ASSERT_NE(mine, nullptr) << tail();
  walk_in(mine);
  if (HasFatalFailure()) return;
  CaveSpawner* pool = cave_foes();
  ASSERT_NE(pool, nullptr);
  const Unharmed unharmed;  // the fight is about reaching it, not about surviving it
  auto* sword = dynamic_cast<MonkeSword*>(main->sword);
  ASSERT_NE(sword, nullptr);
  ASSERT_TRUE(draw_weapon(sword)) << "R draws the sword from the hip";

  // Into the first room's middle, where its slimes notice the player and come.
  const float mid = MineCave::ENT + MineCave::LVL_ARC * 0.55f;
  p->teleport(mine->point(mid, 0.0f, 1.0f));
  face(-MineCave::path_fwd(mid));
  steps(30);
  ASSERT_GE(mine->room_i, 0);
  Slime* slime = nullptr;
  auto near_slime = [&] {
    Slime* best = nullptr;
    for (auto& [s, pl] : pool->placed)
      if (pl.cave == mine && s->alive() &&
          (!best || glm::length(s->foe_position() - p->global_position()) < glm::length(best->foe_position() - p->global_position())))
        best = s;
    return best;
  };
  for (int i = 0; i < 1200; ++i) {
    slime = near_slime();
    if (slime && distance_xz(slime->foe_position(), p->global_position()) < 1.2f) break;
    steps(1);
  }
  ASSERT_NE(slime, nullptr);
  ASSERT_LT(distance_xz(slime->foe_position(), p->global_position()), 1.2f) << "a slime came at the player";
  const int hp0 = slime->hp;
  // Turning the view to and fro fast with the blade out, the slime in view, is no stroke.
  look_at(slime->center());
  float turned = 0.0f;
  for (int i = 0; i < 12; ++i) {
    const float was = p->look_yaw;
    hub_motion(Vec2(i % 2 == 0 ? 150.0f : -150.0f, 0.0f));
    steps(1);
    turned = std::max(turned, std::abs(p->look_yaw - was));
  }
  EXPECT_GT(turned, 0.15f) << "the mouse turns the view";
  EXPECT_EQ(slime->hp, hp0) << "a turn strikes nothing";
  int strokes = 0;
  for (; strokes < 25 && slime->alive(); ++strokes) {
    // The mouse turns the view to it, then the stroke.
    look_at(slime->center());
    stroke();
  }
  EXPECT_FALSE(slime->alive()) << "after " << strokes << " strokes, " << slime->hp << " of " << hp0 << " hit points left";
  Input::set_mouse_captured(false);
}

// From the deepest room back up the helix to the mouth by W alone, the view turned along the
// tunnel as a desk player turns it with the mouse.
TEST_F(MineVisit, WalkFromTheDeepestRoomUpToTheMouth) {
  MineCave* mine = hub_mine(*main);
  ASSERT_NE(mine, nullptr) << tail();
  walk_in(mine);
  if (HasFatalFailure()) return;
  const Unharmed unharmed;  // the rooms' slimes on the way do not end the walk
  const float deep = mine->total_len() - 6.0f;
  p->teleport(mine->point(deep, 0.0f, 1.0f));
  steps(30);
  ASSERT_EQ(mine->room_i, mine->room_count() - 1);
  ASSERT_TRUE(p->on_floor());
  float s = mine->path_s(p->global_position()), best = s;
  int since = 0;
  auto off_path = [&] {
    const Vec3 d = p->global_position() - mine->point(s);
    return std::to_string(d.x) + ", " + std::to_string(d.y) + ", " + std::to_string(d.z);
  };
  hub_key(Key::W, true);
  int frames = 0;
  for (; frames < 60 * 240 && mine->room_i >= 0 && since < 60 * 5; ++frames) {
    // Up the tunnel a metre right of its middle line, past the rooms' carts on the rails.
    s = mine->path_s(p->global_position());
    const Vec3 c = mine->point(std::max(s - 2.0f, 0.0f), s > 4.0f ? 1.0f : 0.0f);
    Vec3 to = c - p->global_position();
    to.y = 0.0f;
    if (glm::length(to) > 1e-3f) face(glm::normalize(to));
    steps(1);
    if (s < best - 0.5f) {
      best = s;
      since = 0;
    } else {
      ++since;
    }
  }
  hub_key(Key::W, false);
  EXPECT_LT(mine->room_i, 0) << "stuck at s = " << s << " (" << mine->path_s(p->global_position()) << ") of "
                             << mine->total_len() << " after " << frames << " frames, at "
                             << off_path() << " from the path";
  EXPECT_EQ(mine->stats["left"], 1.0);
}

}  // namespace
