// Loading the harbour kit and the prop library, building walkways, and dressing 500 props through
// the work train (its longest merge job is reported as longest_job_us in wall time and as
// longest_job_cpu_us in the job's own thread CPU time; the budget of 900 holds for the CPU time).
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "game/core/train.h"
#include "world/kit/custom_kit.h"
#include "world/kit/custom_paths.h"
#include "world/kit/prop_kit.h"

using namespace vt;

// Times four stages of the harbour scenery on the null rendering backend: loading the kit, loading
// the props, building walkways and dressing a place with props. The two loading benchmarks drop
// cached state inside the timed loop, so each pass loads again. The other two fill the caches
// before their loops, which keeps loading out of their times.
static void BM_LoadCustomKit(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  for (auto _ : state) {
    CustomKit::use_kit(CustomKit::KIT_PATH);
    CustomPaths::reset();
    CustomPaths::warm();
    benchmark::DoNotOptimize(CustomKit::has("tavern"));
  }
  // A run that ends without the tavern is reported as an error, not as a load time.
  if (!CustomKit::has("tavern")) state.SkipWithError("no harbour kit");
}
BENCHMARK(BM_LoadCustomKit)->Unit(benchmark::kMillisecond);

static void BM_LoadPropLibrary(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  for (auto _ : state) {
    PropKit::reset();
    for (const char* key : PropKit::PIECES) benchmark::DoNotOptimize(PropKit::unit(key));
  }
}
BENCHMARK(BM_LoadPropLibrary)->Unit(benchmark::kMillisecond);

static void BM_BuildWalkways(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  CustomPaths::warm();
  WalkGrid g;
  g.x0 = -32, g.z0 = -32, g.cell = 1.0f, g.nx = 65, g.nz = 65;
  // Heights go in row by row with x running fastest, 65 x 65 = 4225 samples. At a spacing of 1
  // from -32 they reach 32 on both axes.
  for (int j = 0; j < g.nz; ++j)
    for (int i = 0; i < g.nx; ++i) g.hs.push_back(0.5f * std::sin(float(i) * 0.3f) + 0.4f * std::cos(float(j) * 0.25f));
  WalkwaySpec a, b, c, d;
  a.pts = {{-28, -2}, {0, 3}, {28, -4}};
  b.pts = {{-3, -28}, {2, 0}, {-4, 28}};
  b.kind = "tile";
  c.kind = "boardwalk";
  c.pts = {{-20, 20}, {-5, 22}, {0, 26}};
  d.kind = "dock";
  d.pts = {{10, 10}, {14, 24}};
  WalkwayOptions opt;
  opt.grid = &g;
  // The callback and opt.grid both refer to g itself, so g must outlive every build.
  auto ground = CustomPaths::Ground([&g](float x, float z) { return CustomPaths::ground_at(g, x, z); });
  size_t tris = 0;
  for (auto _ : state) {
    WalkwayBuild r = CustomPaths::build({a, b, c, d}, ground, opt);
    tris = r.tris();
    benchmark::DoNotOptimize(r.v.data());
  }
  state.counters["tris"] = double(tris);
}
BENCHMARK(BM_BuildWalkways)->Unit(benchmark::kMillisecond);

static void BM_Dress500(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  SceneTree tree;
  // With loading off, the train works at its playing budget, which spreads the jobs over more
  // frames.
  Train::install(tree)->loading = false;
  auto* place = tree.root()->create_child<Node3D>("Place");
  std::vector<PropItem> items;
  // Positions fill 25 columns by 20 rows: item 499 lands at x = 24, z = 19, because i / 25 is an
  // integer division.
  for (int i = 0; i < 500; ++i)
    items.push_back(PropKit::item(PropKit::PIECES[size_t(i * 7) % PropKit::PIECES.size()], 0.12f + float(i % 9) * 0.12f,
                                  Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(i)), Vec3(float(i % 25), 0, float(i / 25)))));
  for (const PropItem& it : items) PropKit::unit(it.file);  // the unit meshes are made once per process
  // Declared outside the loop so that the counter can read it afterwards; it holds the last pass's
  // count, not a sum.
  int frames = 0;
  for (auto _ : state) {
    Node3D* node = PropKit::dress(place, "Dressed", items);
    // Dressing finishes over later frames, so the tree is stepped until the Props child appears,
    // with a cap of 10000 frames to bound the wait.
    for (frames = 0; frames < 10000 && !node->find_child("Props", false); ++frames) tree.step(1.0 / 60.0);
    node->queue_free();
    // The queued free needs a step to take effect before the next pass dresses the same place
    // again.
    tree.step(1.0 / 60.0);
  }
  state.counters["frames"] = double(frames);
  state.counters["longest_job_us"] = PropKit::longest_merge_us();
  state.counters["longest_job_cpu_us"] = PropKit::longest_merge_cpu_us();
  state.SetLabel(PropKit::longest_merge_cpu_us() <= PropKit::BUDGET_US ? "longest job within budget (CPU time)"
                                                                       : "longest job OVER budget (CPU time)");
}
BENCHMARK(BM_Dress500)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
