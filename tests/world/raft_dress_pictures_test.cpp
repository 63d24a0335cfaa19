// Pictures of the sea's dressing into <build>/pictures/sea/: a raft flying off a jump ramp, the gull
// flocks over the beach, splashes on the open sea and the waterfall's spray, and the raft in its
// pirate-ship form (switched on here only). Each is checked to show something in several colours.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/core/time.h"
#include "engine/physics/physics_server.h"
#include "engine/render/environment.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/world_environment.h"
#include "tools/shot/shot.h"
#include "world/hub/hub_map.h"
#include "world/nature/waterfall_splash.h"
#include "world/raft/raft.h"
#include "world/raft/sea_ramps.h"
#include "world/sea/seagulls.h"
#include "world/sea/splash_fx.h"
#include "world/sea/sea.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "sea";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

// A noon scene with the real hub (and so the real sea) in it.
struct SeaShot {
  Shot shot;
  std::unique_ptr<PhysicsServer> physics;
  MapView* hub = nullptr;
  Color bg;
  bool begin(Vec2i size = {640, 400}) {
    Sea::reset();
    if (!shot.begin(size)) return false;
    physics = std::make_unique<PhysicsServer>(shot.tree());
    auto* envnode = static_cast<WorldEnvironment*>(shot.tree()->root()->find_children(
        [](Node* n) { return dynamic_cast<WorldEnvironment*>(n) != nullptr; }, false)[0]);
    auto env = envnode->environment();
    env->fog_enabled = true;
    env->fog_density = 0.0008f;
    env->fog_light_color = Color(0.72f, 0.84f, 0.93f, 1);
    bg = env->background_color;
    auto* sun = static_cast<DirectionalLight3D*>(shot.tree()->root()->find_child("Sun", false));
    sun->set_transform(Transform3D(Basis::from_euler_yxz(Vec3(deg_to_rad(-55.0f), deg_to_rad(25.0f), 0)), Vec3(0)));
    auto view = MapView::load();
    if (!view) return false;
    hub = static_cast<MapView*>(shot.add(std::move(view)));
    if (hub->map) hub->map->place(physics.get());
    return hub->map != nullptr;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) shot.tree()->step(1.0 / 60.0);
  }
  void save(const std::string& name, int colours = 8, float cover = 0.2f) {
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(name));
    EXPECT_GT(Shot::coverage(img, bg), cover) << name;
    EXPECT_GE(Shot::colour_count(img, bg), colours) << name;
  }
  ~SeaShot() {
    if (auto* s = shot.tree() ? shot.tree()->root()->find_child("Subjects", false) : nullptr)
      for (const auto& c : s->children()) c->queue_free();
    if (shot.tree()) shot.tree()->step(1.0 / 60.0);
    physics.reset();
    shot.end();
    Sea::reset();
  }
};

TEST(SeaDressPictures, ARaftFliesOffAJumpRamp) {
  SeaShot s;
  if (!s.begin()) GTEST_SKIP() << "no offscreen GL here";
  auto* ramps = static_cast<SeaRamps*>(s.shot.add(std::make_unique<SeaRamps>()));
  ASSERT_TRUE(ramps->built);
  // The cluster nearest the hub, its first ramp run up from the hub's side.
  const SeaRamps::Ramp r = ramps->ramps[size_t(ramps->clusters[4].ramps[0])];
  auto* raft = static_cast<Raft*>(s.shot.add(std::make_unique<Raft>()));
  raft->setup(r.pos - r.dir * 40.0f, r.yaw);
  raft->running = true;
  raft->tilt = Raft::TILT_MAX;
  ramps->raft = ObjectRef<Raft>(raft);
  float peak = -1e9f;
  int after = 0;
  for (int i = 0; i < 60 * 30; ++i) {
    s.steps(1);
    if (raft->_ramp_on && raft->_air) {
      const float y = raft->global_position().y;
      if (y < peak - 0.02f || ++after > 40) break;  // just past the top of the flight
      peak = std::max(peak, y);
    }
  }
  ASSERT_TRUE(raft->_ramp_on) << "the ramp kicked it";
  const Vec3 at = raft->global_position();
  const Vec3 side(-r.dir.z, 0, r.dir.x);
  s.shot.look(at + side * 7.0f - r.dir * 2.0f + Vec3(0, 0.4f, 0), at - r.dir * 1.0f + Vec3(0, 0.3f, 0), 50.0f);
  s.save("ramp-jump");
  // The cluster from a little way off, bobbing on the swell.
  s.shot.look(ramps->clusters[4].centre + Vec3(-16, 6, -22), ramps->clusters[4].centre + Vec3(0, 0, 8), 45.0f);
  s.save("ramp-cluster");
}

TEST(SeaDressPictures, GullsOverTheBeach) {
  SeaShot s;
  if (!s.begin()) GTEST_SKIP() << "no offscreen GL here";
  s.shot.add(std::make_unique<Seagulls>());
  s.steps(1);
  // The first flock where the shader flies it now, seen from the hub's shore below it.
  const auto birds = Seagulls::layout();
  const Vec4 f = birds[0].flock;
  // The gulls fly on the renderer's clock: it is pinned so the camera finds them.
  Time::set_fake_usec(uint64_t(100e6));
  const float a = f.x + 100.0f * f.w / f.y;
  const Vec3 flock(std::cos(a) * f.y, f.z, -std::sin(a) * f.y);
  const Vec3 shore = glm::normalize(Vec3(flock.x, 0, flock.z)) * 120.0f + Vec3(0, 4.0f, 0);
  s.shot.look(shore, flock - glm::normalize(Vec3(-std::sin(a), 0, -std::cos(a))) * 12.0f, 4.0f);
  s.save("gulls-flock", 2, 0.0005f);
  s.shot.look(shore, flock * Vec3(1, 0.45f, 1), 60.0f);
  s.save("gulls-over-the-beach");
  s.shot.look(flock + Vec3(0, -20, 30), flock, 60.0f);
  s.save("gulls-near", 2, 0.0003f);
  Time::set_fake_usec(std::nullopt);
}

TEST(SeaDressPictures, SplashesAndTheWaterfallsSpray) {
  SeaShot s;
  if (!s.begin()) GTEST_SKIP() << "no offscreen GL here";
  auto* fx = static_cast<SplashFx*>(s.shot.add(std::make_unique<SplashFx>()));
  const Vec3 c(-60, 0, -250);
  fx->play(c + Vec3(0, 3, 0), true);
  fx->play(c + Vec3(3, 0, 2));
  fx->play(c + Vec3(-2.5f, 0, 1.5f));
  s.steps(14);
  s.shot.look(c + Vec3(0, 2.5f, 10), c + Vec3(0, 1.2f, 0), 50.0f);
  s.save("splashes", 5);
  // The main scene's planting puts the spray at the waterfall's foot; here it is put by hand.
  MeshInstance3D* mesh = s.hub->map->_fall;
  if (!mesh) GTEST_SKIP() << "the hub has no waterfall";
  auto* fall = s.hub->map->create_child<WaterfallSplash>();
  fall->build(*mesh);
  ASSERT_TRUE(fall->drops());
  s.steps(30);
  const Vec3 m = fall->middle;
  s.shot.look(m + fall->outward * 9.0f + Vec3(0, 3.5f, 0), m + Vec3(0, 1.0f, 0), 55.0f);
  s.save("waterfall-splash");
}

TEST(SeaDressPictures, TheShipForm) {
  SeaShot s;
  if (!s.begin()) GTEST_SKIP() << "no offscreen GL here";
  auto* raft = static_cast<Raft*>(s.shot.add(std::make_unique<Raft>()));
  const Vec3 at(-40, 0, -240);
  raft->setup(at, 0.6f);
  raft->prebuild_ship();
  raft->set_ship(true, false);  // only here: in play the ship stays switched off
  s.steps(30);
  const Vec3 p = raft->global_position();
  s.shot.look(p + Vec3(12, 6, 11), p + Vec3(0, 2.5f, 0), 50.0f);
  s.save("ship-form");
  s.shot.look(p + Vec3(-3, 9, -9), p + Vec3(0, 1.8f, 0), 55.0f);
  s.save("ship-deck");
  raft->set_ship(false);
  s.steps(2);
  s.shot.look(p + Vec3(5, 3, 4.5f), p, 50.0f);
  s.save("ship-off-raft");
}

}  // namespace
}  // namespace vt
