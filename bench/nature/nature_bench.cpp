// The hub's grass: the near ring's refill per frame while walking across the generated island at
// a run (the worst frame is reported as a counter; the budget is 250 microseconds), and growing
// the field over the hub's ground.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/physics/physics_server.h"
#include "world/hub/hub_map.h"
#include "world/nature/grass_field.h"
#include "world/nature/hub_nature.h"

using namespace vt;

namespace {

struct Hub {
  SceneTree tree;
  PhysicsServer physics{&tree};
  MapView* view = nullptr;
  bool load() {
    auto v = MapView::load();
    if (!v) return false;
    view = tree.root()->add_child(std::move(v));
    tree.step(1.0 / 60.0);
    if (!view->map) return false;
    view->map->place(&physics);
    return true;
  }
};

}  // namespace

static void BM_GrassRingWalkAcrossIsland(benchmark::State& state) {
  Hub hub;
  if (!hub.load()) {
    state.SkipWithError("no hub scene");
    return;
  }
  auto* walker = hub.tree.root()->create_child<Node3D>("Walker");
  auto* field = hub.tree.root()->create_child<GrassField>();
  field->target = walker;
  field->high = state.range(0) != 0;
  grow_hub_grass(field, hub.view);
  // Corner to corner of the grid at 6 m/s, 90 frames a second.
  const Vec2 o = field->origin();
  const Vec3 from(o.x + 10.0f, 0.0f, o.y + 10.0f);
  const Vec3 to(o.x + float(field->nx()) - 10.0f, 0.0f, o.y + float(field->nz()) - 10.0f);
  const float step = 6.0f / 90.0f;
  const int frames = int(glm::distance(from, to) / step);
  walker->set_position(from);
  field->update_ring();  // the first sight fills the whole ring at once; walking is what is timed
  std::vector<uint64_t> times;
  times.reserve(size_t(frames) * 4);
  int k = 1;
  for (auto _ : state) {
    walker->set_position(from + (to - from) * (float(k % frames) / float(frames)));
    if (k % frames == 0) field->update_ring();  // the jump back is a teleport, not walking
    else {
      const uint64_t t0 = Time::ticks_usec();
      field->update_ring();
      times.push_back(Time::ticks_usec() - t0);
    }
    ++k;
  }
  // The worst frame, and the frame that only one in a thousand exceeds (a loaded machine's
  // preemptions land in the worst).
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["worst_us"] = double(times.back());
    state.counters["p999_us"] = double(times[times.size() * 999 / 1000]);
  }
  state.counters["ring_slots"] = double(field->ring_width() * field->ring_width());
}
BENCHMARK(BM_GrassRingWalkAcrossIsland)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

static void BM_GrowHubGrass(benchmark::State& state) {
  Hub hub;
  if (!hub.load()) {
    state.SkipWithError("no hub scene");
    return;
  }
  for (auto _ : state) {
    auto* field = hub.tree.root()->create_child<GrassField>();
    grow_hub_grass(field, hub.view);
    benchmark::DoNotOptimize(field->grass_nodes());
    field->queue_free();
    hub.tree.step(1.0 / 60.0);
  }
}
BENCHMARK(BM_GrowHubGrass)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
