// Motes, fireflies and the head light in a real scene tree with the shared day and night clock,
// and the firefly field on the generated hub in the real physics world.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/scene3d/label_3d.h"

#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "engine/physics/physics_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "world/hub/hub_map.h"
#include "world/nature/ambient.h"
#include "world/nature/beta_markers.h"
#include "world/nature/hub_nature.h"
#include "world/nature/waterfall_splash.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/core/camera3d.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {

constexpr double FRAME = 1.0 / 60.0;

TEST(NatureAmbient, MotesTakeTheirNightLookByTheClockInFiveSteps) {
  SceneTree tree;
  auto* sky = tree.root()->create_child<DayNight>();
  sky->force(0.95f);
  auto* motes = tree.root()->create_child<Motes>();
  motes->day_night = sky;
  motes->build({Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(0, 1, 1)});
  ASSERT_TRUE(motes->material());
  EXPECT_EQ(motes->multimesh()->instance_count(), 3);
  EXPECT_FLOAT_EQ(motes->visibility_range_end(), Motes::VIEW);
  ASSERT_TRUE(sky->is_night());
  // Five steps of at least half a second each; the ticker calls far objects in turn.
  int frames = 0;
  float last = 0.0f;
  while (motes->night() < 1.0f && frames < 60 * 20) {
    tree.step(FRAME);
    ++frames;
    EXPECT_LE(motes->night() - last, Motes::STEP + 1e-4f);
    last = motes->night();
  }
  EXPECT_FLOAT_EQ(motes->night(), 1.0f);
  EXPECT_GE(frames, 100);
  EXPECT_FLOAT_EQ(std::get<float>(motes->material()->params().at("night")), 1.0f);
  sky->force(0.5f);
  frames = 0;
  while (motes->night() > 0.0f && frames < 60 * 20) tree.step(FRAME), ++frames;
  EXPECT_FLOAT_EQ(motes->night(), 0.0f);
}

TEST(NatureAmbient, ASwarmIsScoopedEmptyAndGrowsBackOneEveryForty) {
  SceneTree tree;
  auto* swarm = tree.root()->create_child<FireflySwarm>();
  EXPECT_TRUE(swarm->is_in_group(FireflySwarm::GROUP));
  EXPECT_GT(swarm->emitter()->alive_count(), 0);  // already full when first shown
  for (int i = 0; i < FireflySwarm::MAX; ++i) EXPECT_TRUE(swarm->take());
  EXPECT_FALSE(swarm->take());
  EXPECT_EQ(swarm->count, 0);
  EXPECT_FALSE(swarm->emitter()->emitting);
  double t = 0.0;
  int back = 0;
  // Field steps of 0.5 s; 39.5 s is not yet enough, and the surplus of a long step is dropped.
  for (int i = 0; i < 79; ++i) swarm->step(0.5), t += 0.5;
  EXPECT_EQ(swarm->count, 0);
  swarm->step(3.0);
  EXPECT_EQ(swarm->count, 1);
  EXPECT_TRUE(swarm->emitter()->emitting);
  for (back = 1; swarm->count < FireflySwarm::MAX && back < 100;) {
    swarm->step(0.5);
    t += 0.5;
    if (swarm->count > back) back = swarm->count;
  }
  EXPECT_EQ(swarm->count, FireflySwarm::MAX);
  EXPECT_GE(t + 3.0, 8 * FireflySwarm::REGROW - 1e-6);
}

TEST(NatureAmbient, IslandsGetThreeSwarmsAtMostSpreadAlongTheirWilds) {
  struct Case {
    int points, swarms;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{9, 3}}) {
    SceneTree tree;
    FireflyField::Wilds w;
    w.xf = Transform3D(Basis(), Vec3(100, 0, 0));
    for (int i = 0; i < c.points; ++i) w.points.push_back(Vec3(float(i), 0, 0));
    FireflyField* f = FireflyField::install(tree.root(), nullptr, nullptr, {w});
    ASSERT_EQ(int(f->swarms.size()), c.swarms);
    if (c.points == 9) {
      EXPECT_EQ(f->swarms[1]->global_position(), Vec3(103, 1.2f, 0));
      EXPECT_EQ(f->swarms[2]->global_position(), Vec3(106, 1.2f, 0));
    }
  }
}

// The waterfall's swarm hovers beside the bottom centre of the fall (its box's lowest corner height,
// at the corners' mean x and z), and the splash stands across the fall's foot, throwing away from
// the water, asleep while no camera is near.
TEST(NatureAmbient, TheWaterfallHasItsSwarmAndItsSplashAtItsFoot) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto view = MapView::load();
  ASSERT_TRUE(view);
  MapView* hub = tree.root()->add_child(std::move(view));
  tree.step(FRAME);
  ASSERT_TRUE(hub->map && hub->map->_fall);
  MeshInstance3D* fall = hub->map->_fall;
  const AABB box = fall->mesh()->aabb().transformed(fall->global_transform());
  const Vec3 bottom_centre(box.position.x + box.size.x / 2, box.position.y, box.position.z + box.size.z / 2);
  FireflyField* f = FireflyField::install(tree.root(), hub->map, nullptr);
  ASSERT_FALSE(f->swarms.empty());
  const Vec3 at = f->swarms[0]->global_position();
  EXPECT_NEAR(glm::distance(at, bottom_centre + Vec3(2.0f, 1.2f, 2.0f)), 0.0f, 1e-3f);

  auto* splash = hub->map->create_child<WaterfallSplash>();
  splash->build(*fall);
  ASSERT_TRUE(splash->drops() && splash->mist());
  EXPECT_GT(splash->drops()->alive_count(), 0) << "started full";
  // Both draw on the splash shader just over the water; drops shrink as they fall, mist swells.
  for (CPUParticles3D* e : {splash->drops(), splash->mist()}) {
    auto mat = std::dynamic_pointer_cast<ShaderMaterial>(e->mesh()->surface_material(0));
    ASSERT_TRUE(mat && mat->shader) << e->name();
    EXPECT_NE(mat->shader->path().find("splash.glsl"), std::string::npos);
    EXPECT_TRUE(mat->is_transparent());
    ASSERT_EQ(e->scale_curve.size(), 3u);
  }
  EXPECT_LT(splash->drops()->scale_curve.back().second, splash->drops()->scale_curve.front().second);
  EXPECT_GT(splash->mist()->scale_curve.back().second, splash->mist()->scale_curve.front().second);
  // Across the foot: the fall's foot row lies along the splash's x, its water behind it.
  const MeshArrays& a = fall->mesh()->surface_arrays(0);
  Vec3 top(0.0f);
  int tops = 0;
  for (size_t i = 0; i < a.positions.size(); ++i) {
    const Vec3 w = fall->global_transform().xform(a.positions[i]);
    if (a.uvs[i].y > WaterfallSplash::FOOT_V) {
      EXPECT_LT(std::abs(splash->global_transform().affine_inverse().xform(w).z), 0.05f);
    } else if (a.uvs[i].y < WaterfallSplash::TOP_V) {
      top += w, ++tops;
    }
  }
  ASSERT_GT(tops, 0);
  top /= float(tops);
  const Vec3 z = splash->global_transform().basis.z();
  EXPECT_LT(glm::dot(Vec3(z.x, 0, z.z), Vec3(top.x - splash->middle.x, 0, top.z - splash->middle.z)), 0.0f)
      << "throws away from the falling water";
  const Vec3 far = splash->middle + Vec3(0, 0, WaterfallSplash::SLEEP_DIST + 5.0f);
  const Vec3 near = splash->middle + Vec3(0, 0, 10.0f);
  splash->_check(&far);
  EXPECT_FALSE(splash->awake());
  EXPECT_FALSE(splash->drops()->emitting);
  splash->_check(&near);
  EXPECT_TRUE(splash->awake());
  EXPECT_TRUE(splash->mist()->emitting);
}

TEST(NatureAmbient, HubSwarmsWakeAndSettleAsThePlayerComes) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto view = MapView::load();
  ASSERT_TRUE(view);
  MapView* hub = tree.root()->add_child(std::move(view));
  tree.step(FRAME);
  ASSERT_TRUE(hub->map);
  hub->map->place(&physics);
  auto* player = tree.root()->create_child<Node3D>("Player");
  player->set_position(hub->map->spawn + Vec3(0, 0, 400));  // out at sea
  FireflyField* f = FireflyField::install(tree.root(), hub->map, player);
  ASSERT_EQ(f->swarms.size(), 5u);  // the waterfall's foot and four round the spawn
  ASSERT_EQ(f->ring.size(), 4u);
  for (int i = 0; i < 60; ++i) tree.step(FRAME);
  for (FireflySwarm* s : f->swarms) EXPECT_FALSE(s->is_visible_in_tree());
  EXPECT_EQ(f->ring.size(), 4u);
  player->set_position(hub->map->spawn);
  for (int i = 0; i < 60 && !f->ring.empty(); ++i) tree.step(FRAME);
  EXPECT_TRUE(f->ring.empty());
  for (size_t i = 1; i < f->swarms.size(); ++i) {
    FireflySwarm* s = f->swarms[i];
    EXPECT_TRUE(s->is_visible_in_tree());
    Vec3 p = s->global_position();
    float ground = hub->map->ground_height(&physics, Vec3(p.x, hub->map->spawn.y, p.z));
    EXPECT_NEAR(p.y, ground + 1.2f, 1e-3f);
    const float d = std::hypot(p.x - hub->map->spawn.x, p.z - hub->map->spawn.z);
    EXPECT_GT(d, 13.9f);
    EXPECT_LT(d, 34.1f);
  }
  // Set once: walking about never moves them again.
  const Vec3 first = f->swarms[1]->global_position();
  player->set_position(hub->map->spawn + Vec3(20, 5, 0));
  for (int i = 0; i < 60; ++i) tree.step(FRAME);
  EXPECT_EQ(f->swarms[1]->global_position(), first);
}

TEST(NatureAmbient, TheHeadLightFollowsAndShinesByNightOrUnderground) {
  SceneTree tree;
  auto* sky = tree.root()->create_child<DayNight>();
  sky->force(0.5f);
  auto* head = tree.root()->create_child<Node3D>("Head");
  head->set_position(Vec3(3, 1.7f, 2));
  auto* orb = tree.root()->create_child<LightOrb>();
  orb->head = head;
  orb->snap();
  EXPECT_NEAR(glm::distance(orb->global_position(), Vec3(3.32f, 1.82f, 2.28f)), 0.0f, 1e-4f);
  tree.step(FRAME);
  EXPECT_NEAR(orb->energy(), LightOrb::ENERGY * (1.0f - sky->daylight), 1e-4f);
  ASSERT_GT(sky->daylight, 0.99f);
  EXPECT_FALSE(orb->light()->is_visible_in_tree());
  EXPECT_TRUE(orb->ball()->is_visible_in_tree());
  // Into a cave: the full light within half a second.
  sky->set_dungeon(true);
  for (int i = 0; i < 31; ++i) tree.step(FRAME);
  EXPECT_FLOAT_EQ(orb->energy(), LightOrb::ENERGY);
  EXPECT_TRUE(orb->light()->is_visible_in_tree());
  sky->set_dungeon(false);
  // A short step follows smoothly; a long one jumps.
  head->set_position(Vec3(4, 1.7f, 2));
  tree.step(FRAME);
  const float gap = glm::distance(orb->global_position(), orb->target());
  EXPECT_GT(gap, 0.5f);
  EXPECT_LT(gap, 1.0f);
  head->set_position(Vec3(40, 1.7f, 2));
  tree.step(FRAME);
  EXPECT_NEAR(glm::distance(orb->global_position(), orb->target()), 0.0f, 1e-4f);
  // Night outdoors: the wanted light grows with the dark.
  sky->force(0.0f);
  EXPECT_NEAR(orb->wanted_energy(), LightOrb::ENERGY * (1.0f - sky->daylight), 1e-4f);
  EXPECT_GT(orb->wanted_energy(), 0.3f);
  // While the sky tutorial shows, by day as well, the light is full.
  sky->force(0.5f);
  bool shown = true;
  LightOrb::tutorial_shown = [&shown] { return shown; };
  EXPECT_FLOAT_EQ(orb->wanted_energy(), LightOrb::ENERGY);
  shown = false;
  EXPECT_LT(orb->wanted_energy(), 0.01f);
  LightOrb::tutorial_shown = nullptr;
}

TEST(NatureAmbient, IslandMarkersAreOffAndFadeByDistanceWhenBuilt) {
  SceneTree tree;
  EXPECT_EQ(BetaMarkers::install(tree.root(), nullptr, {}), nullptr);  // the feature is off
  // The spots file: free spots and listed islands; a malformed file gives none.
  const auto dir = std::filesystem::temp_directory_path() / "vt_nature_spots";
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "spots.json").string(), bad = (dir / "bad.json").string();
  std::ofstream(good) << R"({"spots": [{"island": "k2"}, {"pos": [500, 0]}, {"pos": "x"}, 7]})";
  std::ofstream(bad) << "{\"spots\": [";
  EXPECT_TRUE(BetaMarkers::load_spots(bad).empty());
  const Json spots = BetaMarkers::load_spots(good);
  ASSERT_EQ(spots.size(), 4u);
  auto* m = tree.root()->create_child<BetaMarkers>();
  auto* player = tree.root()->create_child<Node3D>("Player");
  m->player = player;
  int open = 1;
  bool mod = false;
  m->moderator = [&mod] { return mod; };
  m->build({{"k1", Vec3(0, 0, 0), 200.0f, [&open] { return open; }}, {"k2", Vec3(2000, 0, 0), 200.0f, nullptr}}, spots);
  ASSERT_EQ(m->marks.size(), 3u);  // one free spot and two islands
  const Label3D* k1 = m->marks[1].label;
  struct Case {
    float at;
    bool shown;
  };
  for (const Case c : {Case{240, false}, Case{249, false}, Case{300, true}, Case{420, true}}) {
    player->set_position(Vec3(c.at, 1.5f, 0));
    tree.step(FRAME);
    EXPECT_EQ(k1->is_visible_in_tree(), c.shown) << c.at;
    if (c.shown) {
      const float d = glm::distance(k1->global_position(), player->global_position());
      EXPECT_FLOAT_EQ(k1->modulate_color.a, BetaMarkers::far_fade(d, 4000.0f));
    }
  }
  // Only moderators see the listed island and the free spot; the quests' island needs open quests.
  EXPECT_FALSE(m->marks[2].on);
  mod = true;
  for (int i = 0; i < 150 && !m->marks[2].on; ++i) tree.step(FRAME);
  EXPECT_TRUE(m->marks[2].on);
  EXPECT_TRUE(m->marks[0].on);
  open = 0;
  m->refresh();
  EXPECT_FALSE(m->marks[1].on);
  // The curves.
  EXPECT_FLOAT_EQ(BetaMarkers::fade(50.0f), 0.0f);
  EXPECT_FLOAT_EQ(BetaMarkers::fade(100.0f), 1.0f);
  EXPECT_FLOAT_EQ(BetaMarkers::screen_scale(100.0f), 1.0f);
  EXPECT_GT(BetaMarkers::screen_scale(500.0f), 1.0f);
  EXPECT_NEAR(BetaMarkers::screen_scale(469.0f), 1.0f, 0.01f);
  EXPECT_FLOAT_EQ(BetaMarkers::far_fade(0.0f, 4000.0f), 1.0f);
  EXPECT_FLOAT_EQ(BetaMarkers::far_fade(3800.0f, 4000.0f), 0.0f);
}

}  // namespace
}  // namespace vt
