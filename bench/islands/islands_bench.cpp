// The kingdom islands at start-up and at play, in the real main scene, headless and offline:
// - start-up to playable with all nineteen islands built whole (goal: at most 8 s), beside the same
//   start-up without the islands (today's hub alone), with the kingdoms' worst time slice (goal: none
//   over the slice's 6.4 ms budget; in wall time, and in the main thread's own time, which leaves out
//   what a loaded machine's scheduler gave other processes) and the time slices that still run once
//   the world is playable (goal: none, the islands are built before it);
// - the hub frame with every far proxy in view beside the same frame with the islands hidden, in
//   the same run (goal: at most 1.15 times);
// - the resident memory with all islands built beside without them (goal: at most 400 MB above);
// - the frames of the scenes a player is in out there, each beside the hub's frame in the same run:
//   standing in Port Plantain's town (the biggest) looking round it, and swimming at sea between
//   two islands with them in view.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/bench_game.h"
#include "engine/core/process_stats.h"
#include "player/monke_player.h"
#include "world/islands/island_build.h"

namespace vt {
namespace {

double resident_mb() { return double(resident_bytes()) / (1024.0 * 1024.0); }

using Game = bench::BenchGame;

// From above the spawn, looking along yaw (radians) out to the horizon.
double round_the_horizon_ms(Game& game, Camera3D* cam, float yaw) {
  const Vec3 eye = game.main->spawn + Vec3(0, 30, 0);
  return game.frame_ms(cam, eye, eye + Vec3(std::sin(yaw), -0.04f, std::cos(yaw)) * 100.0f);
}

// The kingdoms' worst time slice while loading, from the log: wall time and the main thread's own.
void worst_kingdom_slice(const Game& game, double& wall_ms, double& own_ms) {
  wall_ms = own_ms = 0.0;
  for (const std::string& l : game.lines)
    if (auto at = l.find("stream worst slice "); at != std::string::npos) {
      wall_ms = std::atof(l.c_str() + at + 19);
      if (auto own = l.find("own time at most ", at); own != std::string::npos) own_ms = std::atof(l.c_str() + own + 17);
    }
}

void BM_StartUpToPlayableWithAllIslands(benchmark::State& state) {
  double with_s = 0, without_s = 0, worst = 0, worst_cpu = 0;
  int built = 0;
  for (auto _ : state) {
    {
      Game hub;
      if (!hub.open("islands", {.islands = false})) {
        state.SkipWithError("the hub alone did not become playable");
        return;
      }
      without_s = hub.start_s;
    }
    Game game;
    if (!game.open("islands", {})) {
      state.SkipWithError("the world did not become playable");
      return;
    }
    with_s = game.start_s;
    worst_kingdom_slice(game, worst, worst_cpu);
    built = 0;
    for (Node* n : game.main->kingdoms)
      if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->built) ++built;
    state.SetIterationTime(with_s);
  }
  state.counters["islands_built"] = built;
  state.counters["playable_s"] = with_s;
  state.counters["hub_alone_s"] = without_s;
  state.counters["worst_kingdom_slice_ms"] = worst;
  state.counters["worst_kingdom_slice_own_ms"] = worst_cpu;
  state.counters["goal_playable_s"] = 8.0;
  state.counters["goal_slice_ms"] = 6.4;
}
BENCHMARK(BM_StartUpToPlayableWithAllIslands)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HubFrameWithEveryFarProxyInView(benchmark::State& state) {
  Game game;
  if (!game.open("islands", {})) {
    state.SkipWithError("the world did not become playable");
    return;
  }
  auto* cam = game.tree->root()->create_child<Camera3D>("BenchEye");
  cam->far = 4000.0f;
  cam->make_current();
  const int train_jobs_at_play = Train::main ? Train::main->total_queued() : 0;
  // While playable, the build lane's worst frame (the islands were built before; nothing of theirs
  // may come back as a slice over its budget).
  double lane_worst = 0.0;
  for (int i = 0; i < 60; ++i) {
    game.tree->step(1.0 / 60);
    if (Train::main) lane_worst = std::max(lane_worst, Train::main->lane_stats("build").ms);
  }
  // Round the horizon: every island's proxy comes into view; then the same with the islands hidden.
  auto round = [&](int frames) {
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) ms.push_back(round_the_horizon_ms(game, cam, 2.0f * PI * float(i % 8) / 8.0f));
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  double with = 0, without = 0;
  for (auto _ : state) {
    for (Node* n : game.main->kingdoms) static_cast<Node3D*>(n)->show();
    with = round(80);
    for (Node* n : game.main->kingdoms) static_cast<Node3D*>(n)->hide();
    without = round(80);
    state.SetIterationTime(with / 1000.0);
  }
  state.counters["frame_ms_with_proxies"] = with;
  state.counters["frame_ms_hub_alone"] = without;
  state.counters["ratio"] = without > 0 ? with / without : 0;
  state.counters["goal_ratio"] = 1.15;
  state.counters["train_jobs_queued_at_play"] = train_jobs_at_play;
  state.counters["build_lane_worst_ms_playing"] = lane_worst;
  state.counters["goal_slice_ms"] = 6.4;
}
BENCHMARK(BM_HubFrameWithEveryFarProxyInView)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

KingdomIsland* island_called(Game& game, const std::string& id) {
  for (Node* n : game.main->kingdoms)
    if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->id == id) return k;
  return nullptr;
}

// The median of frames from eye, turning the view by a fifth of a turn either side of `toward`.
double median_looking_round(Game& game, Camera3D* cam, const Vec3& eye, const Vec3& toward, int frames,
                            double* draws = nullptr) {
  std::vector<double> ms;
  double kept = 0.0;
  const float a0 = std::atan2(toward.x - eye.x, toward.z - eye.z);
  for (int i = 0; i < frames; ++i) {
    const float a = a0 + (float(i % 5) - 2.0f) * 0.4f;
    ms.push_back(game.frame_ms(cam, eye, eye + Vec3(std::sin(a), -0.05f, std::cos(a)) * 100.0f));
    kept += double(game.last_draws);
  }
  if (draws) *draws = kept / double(std::max(frames, 1));
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The hub's frame in the same game: the player back at the spawn, looking round from eye height.
double hub_frame_ms(Game& game, Camera3D* cam, MonkePlayer* p, int frames, double* draws) {
  p->teleport(game.main->spawn + Vec3(0, 1.0f, 0));
  for (int i = 0; i < 120; ++i) game.tree->step(1.0 / 60);
  const Vec3 eye = p->global_position() + Vec3(0, 1.6f, 0);
  return median_looking_round(game, cam, eye, eye + Vec3(0, 0, 1), frames, draws);
}

void BM_FrameInAnIslandTown(benchmark::State& state) {
  Game game;
  if (!game.open("town", {})) {
    state.SkipWithError("the world did not become playable");
    return;
  }
  KingdomIsland* k = island_called(game, "port_plantain");
  auto* p = dynamic_cast<MonkePlayer*>(game.main->player);
  if (!k || !k->built || !p) {
    state.SkipWithError("Port Plantain was not built");
    return;
  }
  auto* cam = game.tree->root()->create_child<Camera3D>("BenchEye");
  cam->far = 4000.0f;
  cam->make_current();
  // Ashore at the first dock's root, twenty metres in toward the town's middle.
  const Json& d = jget(k->spec, "docks")[0];
  const double rx = d[0].get<double>(), rz = d[1].get<double>(), len = std::max(std::hypot(rx, rz), 1.0);
  const double x = rx - rx / len * 20.0, z = rz - rz / len * 20.0;
  const Vec3 stand = k->to_world(x, k->ground_at(x, z) + 1.0, z);
  double town = 0, hub = 0, town_draws = 0, hub_draws = 0;
  bool near = false;
  for (auto _ : state) {
    hub = hub_frame_ms(game, cam, p, 80, &hub_draws);
    p->teleport(stand);
    for (int i = 0; i < 240; ++i) game.tree->step(1.0 / 60);  // the near features switch on, the body settles
    near = k->near_on();
    town = median_looking_round(game, cam, stand + Vec3(0, 1.6f, 0), k->to_world(0, stand.y, 0), 80, &town_draws);
    state.SetIterationTime(town / 1000.0);
  }
  state.counters["frame_ms_in_town"] = town;
  state.counters["frame_ms_at_hub"] = hub;
  state.counters["ratio_to_hub"] = hub > 0 ? town / hub : 0;
  state.counters["draws_in_town"] = town_draws;
  state.counters["draws_at_hub"] = hub_draws;
  state.counters["near_on"] = near ? 1 : 0;
  state.counters["resident_mb"] = double(resident_bytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FrameInAnIslandTown)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FrameAtSeaWithTheIslandsInView(benchmark::State& state) {
  Game game;
  if (!game.open("sea", {})) {
    state.SkipWithError("the world did not become playable");
    return;
  }
  auto* p = dynamic_cast<MonkePlayer*>(game.main->player);
  std::vector<KingdomIsland*> all;
  for (Node* n : game.main->kingdoms)
    if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->built) all.push_back(k);
  if (all.size() < 2 || !p) {
    state.SkipWithError("fewer than two islands were built");
    return;
  }
  // Midway between the two islands nearest each other, where the water is open: both in view.
  KingdomIsland *a = nullptr, *b = nullptr;
  float best = 1e9f;
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) {
      const Vec3 ai = all[i]->global_position(), bj = all[j]->global_position();
      const Vec3 mid = (ai + bj) * 0.5f;
      const float dist = glm::length(Vec2(ai.x - bj.x, ai.z - bj.z));
      const std::optional<float> floor = game.main->ground_at(Vec3(mid.x, 50.0f, mid.z));
      if (dist < best && (!floor || *floor < -3.0f)) best = dist, a = all[i], b = all[j];
    }
  if (!a) {
    state.SkipWithError("no open water between two islands");
    return;
  }
  auto* cam = game.tree->root()->create_child<Camera3D>("BenchEye");
  cam->far = 4000.0f;
  cam->make_current();
  const Vec3 mid = (a->global_position() + b->global_position()) * 0.5f;
  const Vec3 at_sea(mid.x, 0.3f, mid.z);
  double sea = 0, hub = 0, sea_draws = 0, hub_draws = 0;
  for (auto _ : state) {
    hub = hub_frame_ms(game, cam, p, 80, &hub_draws);
    p->teleport(at_sea);
    for (int i = 0; i < 240; ++i) game.tree->step(1.0 / 60);
    // A swimmer's eye, looking round toward one island and then the other.
    const Vec3 eye = p->global_position() + Vec3(0, 0.6f, 0);
    const double one = median_looking_round(game, cam, eye, a->global_position(), 40, &sea_draws);
    double draws_b = 0;
    const double two = median_looking_round(game, cam, eye, b->global_position(), 40, &draws_b);
    sea = 0.5 * (one + two);
    sea_draws = 0.5 * (sea_draws + draws_b);
    state.SetIterationTime(sea / 1000.0);
  }
  state.counters["frame_ms_at_sea"] = sea;
  state.counters["frame_ms_at_hub"] = hub;
  state.counters["ratio_to_hub"] = hub > 0 ? sea / hub : 0;
  state.counters["draws_at_sea"] = sea_draws;
  state.counters["draws_at_hub"] = hub_draws;
  state.counters["islands_apart_m"] = best;
  state.SetLabel(a->id + " and " + b->id);
}
BENCHMARK(BM_FrameAtSeaWithTheIslandsInView)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResidentMemoryWithAllIslands(benchmark::State& state) {
  double with = 0, without = 0;
  for (auto _ : state) {
    {
      Game hub;
      if (!hub.open("islands", {.islands = false})) {
        state.SkipWithError("the hub alone did not become playable");
        return;
      }
      without = resident_mb();
    }
    Game game;
    if (!game.open("islands", {})) {
      state.SkipWithError("the world did not become playable");
      return;
    }
    with = resident_mb();
    state.SetIterationTime(0.001);
  }
  state.counters["resident_mb"] = with;
  state.counters["hub_alone_mb"] = without;
  state.counters["above_mb"] = with - without;
  state.counters["goal_above_mb"] = 400.0;
}
BENCHMARK(BM_ResidentMemoryWithAllIslands)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
