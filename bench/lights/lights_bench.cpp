// The whole hub at night with every light, headless: the frame cost at the arrival point with the
// door torches, the placed torches and the lanterns (their lights hopping and fading), the day and
// night clock and the physics world all running. Goal: a median frame under 3 ms.
#include <benchmark/benchmark.h>

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "engine/physics/physics_server.h"
#include "world/hub/hub_map.h"
#include "world/lights/hub_lights.h"
#include "world/lights/lanterns.h"
#include "world/sky/day_night.h"

using namespace vt;

static void BM_HubNightFrameAtSpawn(benchmark::State& state) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* clock = tree.root()->create_child<DayNight>();
  clock->force(0.0f);  // midnight
  auto view = MapView::load();
  if (!view) {
    state.SkipWithError("no hub scene");
    return;
  }
  MapView* hub = tree.root()->add_child(std::move(view));
  tree.step(1.0 / 60.0);
  hub->map->place(&physics);
  HubLights lights = install_hub_lights(hub, clock);
  auto* cam = tree.root()->create_child<Camera3D>("Camera");
  tree.root()->set_camera(cam);
  Vec3 eye = hub->map->spawn + Vec3(0, 0.5f, 0);
  int k = 0;
  for (int f = 0; f < 60; ++f) tree.step(1.0 / 60.0);
  for (auto _ : state) {
    // Walk to and fro along the path towards the village so the lantern lights keep hopping.
    float t = float(k++ % 600) / 600.0f;
    float s = t < 0.5f ? 2.0f * t : 2.0f - 2.0f * t;
    cam->set_position(eye + (Vec3(56, eye.y + 1.0f, 20) - eye) * s);
    tree.step(1.0 / 60.0);
  }
  state.counters["lamps"] = lights.lanterns ? double(lights.lanterns->spots.size()) : 0.0;
  state.counters["hops"] = lights.lanterns ? double(lights.lanterns->stats["hops"]) : 0.0;
  state.counters["placed_torches"] = double(lights.placed_torches);
}
BENCHMARK(BM_HubNightFrameAtSpawn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
