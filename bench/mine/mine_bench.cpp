// The mine cave's staged build and a frame inside it. The build: every work-train job of the hub's
// cave (mound rows, rooms, rock chunks, the dressing) run one by one and timed; the longest must fit
// the build lane's budget while playing (counters "worst_ms" and "budget_ms"), so no frame carries
// a whole cave. The frame: one step of the tree with the player in the first room, its slimes and
// the next room's awake, the rooms synchronised and the veins checked for regrowth.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "enemies/cave_spawner.h"
#include "enemies/combat.h"
#include "game/core/train.h"
#include "world/mine/mine_cave.h"

using namespace vt;

namespace {

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

struct Site {
  SceneTree tree;
  PhysicsServer physics{&tree};
  Combat* combat = nullptr;
  MineCave* cave = nullptr;
  Vec3 body{0.0f, 255.0f, -30.0f};

  explicit Site(bool train) {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    if (train) Train::install(tree);
    MineSite s;
    s.parent = tree.root();
    s.ground = [](const Vec3& p) { return 0.8f + 0.05f * p.x; };
    CombatSetup cs;
    cs.parent = tree.root();
    cs.rig.body = [this] { return body; };
    combat = Combat::install(std::move(cs));
    s.foes = CaveSpawner::install(*combat, Vec3(0.0f));
    auto made = MineCave::install(s, "hub");
    cave = made.front();
  }
};

void BM_MineCaveStagedBuildJobs(benchmark::State& state) {
  double worst = 0.0, total = 0.0, mound = 0.0;
  int jobs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto site = std::make_unique<Site>(true);
    state.ResumeTiming();
    const double m0 = cpu_ms();
    site->cave->ensure_mound();
    mound = std::max(mound, cpu_ms() - m0);
    for (int j = 0; j < site->cave->job_count(); ++j) {
      // Thread CPU time: the machine's other work never counts against a job.
      const double t0 = cpu_ms();
      site->cave->run_job(j);
      const double ms = cpu_ms() - t0;
      worst = std::max(worst, ms);
      total += ms;
    }
    jobs = site->cave->job_count();
    state.counters["worst_job"] = site->cave->stats["worst_job"];

    state.PauseTiming();
    site.reset();
    state.ResumeTiming();
  }
  state.counters["worst_ms"] = worst;
  state.counters["mound_all_ms"] = mound;
  state.counters["jobs"] = jobs;
  state.counters["total_ms"] = total / double(std::max<int64_t>(1, state.iterations()));
  state.counters["budget_ms"] = Train::LANES[2].ms_playing;
}
BENCHMARK(BM_MineCaveStagedBuildJobs)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MineCaveFrameInARoomWithItsSlimesAwake(benchmark::State& state) {
  Site site(false);
  MineCave& c = *site.cave;
  c.ensure_built();
  for (int i = 0; i < 10; ++i) site.tree.step(1.0 / 60.0);
  const Vec3 at = c.point(10.0f + MineCave::LVL_ARC * 0.6f, 0.0f, 0.5f);
  site.body = at;
  c.cave->show();
  c.sync_rooms(at);
  int awake = 0;
  for (auto& [s, p] : dynamic_cast<CaveSpawner*>(site.combat->get_node(CaveSpawner::NAME))->placed)
    if (s->alive()) ++awake;
  for (auto _ : state) {
    c.sync_rooms(at);
    c.regrow_due();
    site.tree.step(1.0 / 60.0);
  }
  state.counters["slimes_awake"] = awake;
  state.counters["rooms_awake"] = double(c.awake.size());
}
BENCHMARK(BM_MineCaveFrameInARoomWithItsSlimesAwake)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
