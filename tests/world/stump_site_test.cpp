// The player's stump with the real generated model, the real physics world, the real bag and the
// real save file in a temp folder: the safe zone's edges, seating on uneven ground, the public
// furnace's card and mouth on the game clock, opening by touch and closing by walking away, and
// the public furnace kept across a restart (a damaged record kept as read, with one line).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/rendering_server.h"
#include "game/rules/furnace_logic.h"
#include "game/rules/inventory.h"
#include "game/rules/stump.h"
#include "game/save/save_game.h"
#include "../game/progress_fixture.h"
#include "player/monke_player.h"
#include "ui/cards/furnace_card.h"
#include "ui/cards/ui_button.h"
#include "world/stump/stump_site.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class StumpSiteTest : public vt::testing::ProgressTest {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  void SetUp() override {
    ProgressTest::SetUp();
    Stump::reset();
  }
  void TearDown() override {
    for (Node* n : made) n->queue_free();
    tree.step(DT);
    ProgressTest::TearDown();
  }
  // A static box of ground whose top is at `top`, centred at (x, z).
  void ground(float x, float z, Vec3 size, float top) {
    auto b = std::make_unique<StaticBody3D>("Ground");
    b->set_collision_layer(1);
    b->create_child<CollisionShape3D>("Shape", Shape3D::box(size));
    b->set_position(Vec3(x, top - size.y * 0.5f, z));
    made.push_back(tree.root()->add_child(std::move(b)));
  }
  // The site as the start-up puts it: placed, seated, its furnace added and moved to its spot.
  StumpSite* site_at(Vec3 at) {
    rig = tree.root()->add_child(std::make_unique<MonkePlayer>());
    rig->set_physics_process(false);
    rig->set_process(false);
    rig->set_position(Vec3(at.x + 30.0f, at.y, at.z));
    rig->loco.hand_pos = {Vec3(1000.0f), Vec3(1000.0f)};
    made.push_back(rig);
    site = StumpSite::add_to(tree.root(), at, rig, nullptr, &bag);
    made.push_back(site);
    site->clock = [this] { return clock; };
    frames(2);
    site->seat(&physics);
    site->add_public_furnace(Vec3(-9.0f, 0.0f, 0.0f));
    site->public_auto = true;
    site->rebuild();
    return site;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  SceneTree tree;
  PhysicsServer physics{&tree};
  Inventory bag;
  MonkePlayer* rig = nullptr;
  StumpSite* site = nullptr;
  std::vector<Node*> made;
  double clock = 2.0e9;
};

TEST_F(StumpSiteTest, TheModelIsMeasuredSoItsFloorRingIsTheStumpsRadius) {
  const StumpModel& m = StumpSite::model();
  ASSERT_TRUE(m.ok) << "the generated stump model is read";
  EXPECT_NEAR(m.floor_r * StumpSite::scale_k(), Stump::radius(), 1e-4);
  EXPECT_GT(StumpSite::outer_radius(), Stump::radius()) << "the bark stands outside the floor ring";
  EXPECT_GT(StumpSite::top_y(), 2.0f) << "a monke stands up inside with room to spare";
  EXPECT_LT(m.floor_y, m.ceil_y);
  EXPECT_GT(StumpSite::floor_height(), 0.0f) << "the floor stands on the ground, not in it";
}

TEST_F(StumpSiteTest, TheSafeZoneEndsAtTheBarkAndTwoBelowAndSixAbove) {
  const Vec3 c(0.0f, 2.0f, 0.0f);  // on the axis, so a point at the bark is exactly at it in floats
  const float r = StumpSite::outer_radius();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Vec3 p, centre;
    bool safe;
    const char* what;
  } cases[] = {
      {c + Vec3(0, 1, 0), c, true, "the middle"},
      {c + Vec3(r - 0.01f, 0, 0), c, true, "just inside the bark"},
      {c + Vec3(r, 0, 0), c, false, "exactly at the bark"},
      {c + Vec3(0, 0, r + 0.5f), c, false, "outside"},
      {c + Vec3(0, -2.0f, 0), c, false, "exactly 2 m below"},
      {c + Vec3(0, -1.99f, 0), c, true, "just above 2 m below"},
      {c + Vec3(0, 6.0f, 0), c, false, "exactly 6 m above"},
      {c + Vec3(0, 5.99f, 0), c, true, "just below 6 m above"},
      {c, Vec3(inf), false, "no stump"},
  };
  for (const Case& k : cases) EXPECT_EQ(StumpSite::in_safe_zone(k.p, k.centre), k.safe) << k.what;
}

// Ground at 0 with a 0.5 m mound under part of the disc: the floor clears the mound by 0.08 m;
// on ground far below it never sinks.
TEST_F(StumpSiteTest, SeatingRisesClearOfTheHighestGroundButNeverSinks) {
  ground(0, 0, Vec3(60, 1, 60), 0.0f);
  ground(1.5f, 1.0f, Vec3(1.0f, 1.0f, 1.0f), 0.5f);
  frames(1);
  site_at(Vec3(0, 0, 0));
  EXPECT_NEAR(site->ground_top, 0.5f, 1e-3);
  EXPECT_NEAR(site->global_position().y + StumpSite::floor_height(), 0.5f + StumpSite::FLOOR_CLEAR, 1e-3);
  // The public furnace: on the site's -x axis past the bark, 0.02 m into the ground under it.
  const Vec3 f = site->public_node()->position();
  EXPECT_NEAR(f.x, -(StumpSite::outer_radius() + 2.6f), 1e-3);
  EXPECT_NEAR(f.z, 0.0f, 1e-4);
  EXPECT_NEAR(site->public_node()->global_position().y, -0.02f, 1e-3);
}

TEST_F(StumpSiteTest, PlacedHighAboveTheGroundItStaysWhereItWasPut) {
  ground(0, 0, Vec3(60, 1, 60), 0.0f);
  frames(1);
  site_at(Vec3(0, 3.0f, 0));
  EXPECT_NEAR(site->global_position().y, 3.0f, 1e-4);
}

TEST_F(StumpSiteTest, TheStumpIsWalkableFromInsideAndOut) {
  ground(0, 0, Vec3(60, 1, 60), 0.0f);
  frames(1);
  site_at(Vec3(0, 0, 0));
  frames(1);
  // Straight down inside the hollow lands on its floor; through the wall from outside hits bark.
  RayQuery q;
  q.from = site->global_position() + Vec3(0.3f, 1.5f, 0.2f);
  q.to = q.from - Vec3(0, 5, 0);
  RayResult hit;
  ASSERT_TRUE(physics.ray(q, hit) && hit.hit);
  EXPECT_EQ(hit.collider, site->body());
  EXPECT_NEAR(hit.point.y, site->global_position().y + StumpSite::floor_height(), 0.02f);
  q.from = site->global_position() + Vec3(10.0f, 1.2f, 0.0f);
  q.to = site->global_position() + Vec3(0.0f, 1.2f, 0.0f);
  ASSERT_TRUE(physics.ray(q, hit) && hit.hit);
  EXPECT_EQ(hit.collider, site->body()) << "the wall stops a walk from the side away from the door";
  // The doorway faces the site's +z: the way in is open.
  q.from = site->global_position() + Vec3(0.0f, StumpSite::floor_height() + 0.4f, 10.0f);
  q.to = site->global_position() + Vec3(0.0f, StumpSite::floor_height() + 0.4f, 0.0f);
  EXPECT_FALSE(physics.ray(q, hit) && hit.hit && hit.collider == site->body()) << "the doorway is open";
}

// Ore put in through the card lights the mouth within a game second; after its smelting time on the
// clock the bars come out into the bag and the mouth goes cold.
TEST_F(StumpSiteTest, OreInThePublicFurnaceLightsItsMouthAndComesOutAsBars) {
  ground(0, 0, Vec3(60, 1, 60), 0.0f);
  frames(1);
  site_at(Vec3(0, 0, 0));
  bag.add("iron_ore", 3);
  rig->set_global_position(site->public_node()->global_position() + Vec3(0, 0, 1.2f));
  site->open_piece(site->public_node());
  FurnaceCard* card = site->furnace_card;
  ASSERT_TRUE(card->is_visible_in_tree());
  ASSERT_EQ(card->offered().size(), 1u) << "only what can be smelted is offered; coal never for the public furnace";
  bag.add("coal", 2);
  card->refresh();
  EXPECT_EQ(card->offered().size(), 1u);
  EXPECT_EQ(card->coal_button(), nullptr);
  card->held = card->offered()[0];
  card->in_button()->click();
  EXPECT_EQ(bag.count("iron_ore"), 0);
  EXPECT_FALSE(site->mouth_lit(site->public_mouth()));
  frames(61);
  EXPECT_TRUE(site->mouth_lit(site->public_mouth())) << "lit within a second";
  clock += 3 * Stump::smelt_time("iron_ore", true) + 0.5;
  frames(61);
  EXPECT_FALSE(site->mouth_lit(site->public_mouth())) << "cold once the slot has no input left";
  EXPECT_EQ(card->out_button()->label(), "OUT: Iron Ingot x3");
  card->out_button()->click();
  EXPECT_EQ(bag.count("iron"), 3);
}

TEST_F(StumpSiteTest, TouchOpensTheCardWalkingAwayClosesItTouchingAgainReopens) {
  ground(0, 0, Vec3(60, 1, 60), 0.0f);
  frames(1);
  site_at(Vec3(0, 0, 0));
  const Vec3 f = site->public_node()->global_position();
  rig->set_global_position(f + Vec3(0, 0, 1.2f));
  rig->loco.hand_pos[1] = f + Vec3(0, 0.3f, 1.0f);
  frames(2);
  ASSERT_EQ(site->open_node(), site->public_node());
  EXPECT_TRUE(site->furnace_card->is_visible_in_tree());
  rig->loco.hand_pos[1] = Vec3(1000.0f);
  rig->set_global_position(f + Vec3(0, 0, 3.6f));
  frames(2);
  EXPECT_EQ(site->open_node(), nullptr);
  EXPECT_FALSE(site->furnace_card->is_visible_in_tree());
  rig->set_global_position(f + Vec3(0, 0, 1.2f));
  rig->loco.hand_pos[0] = f + Vec3(0.5f, 0.3f, 0.8f);
  frames(2);
  EXPECT_TRUE(site->furnace_card->is_visible_in_tree());
}

TEST_F(StumpSiteTest, OreInThePublicFurnaceIsThereAfterARestart) {
  SaveGame::load_all();
  SaveGame::start(nullptr, &bag, nullptr);
  bag.add("gold_ore", 4);
  int slot = -1;
  for (int i = 0; i < Inventory::SLOTS; ++i)
    if (bag.slots[size_t(i)].id == "gold_ore") slot = i;
  ASSERT_TRUE(FurnaceLogic::put(bag, StumpSite::public_furnace(), slot, clock));
  ASSERT_TRUE(SaveGame::save_now());
  SaveGame::reset();
  Stump::reset();
  EXPECT_TRUE(FurnaceLogic::input(StumpSite::public_furnace()).empty());
  SaveGame::load_all();
  const ItemStack in = FurnaceLogic::input(StumpSite::public_furnace());
  EXPECT_EQ(in.id, "gold_ore");
  EXPECT_EQ(in.count, 4);
}

TEST_F(StumpSiteTest, ADamagedPublicFurnaceIsKeptAsReadAndReportedOnce) {
  const Json bad = Json{{"players", Json{{"local", Json{{"in", "lots of ore"}, {"out", Json::object()}}}}}};
  std::vector<std::string> warned;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l == LogLevel::Warn) warned.push_back(m);
  });
  Stump::load_save(Json{{"public", bad}});
  set_log_sink(nullptr);
  int said = 0;
  for (const auto& w : warned) said += w.find("public furnace") != std::string::npos;
  EXPECT_EQ(said, 1);
  EXPECT_EQ(Stump::to_save()["public_damaged"], bad) << "kept exactly as it was read";
  EXPECT_TRUE(FurnaceLogic::input(StumpSite::public_furnace()).empty()) << "the furnace starts empty beside it";
  // Saved and read again, the damaged record is still there, untouched.
  const Json again = Stump::to_save();
  Stump::load_save(again);
  EXPECT_EQ(Stump::to_save()["public_damaged"], bad);
}

}  // namespace
}  // namespace vt
