// The item models' warm-up on the work train: every item and skill icon built from nothing, with the
// gear models lending their meshes and the model files loaded in the background first. Reports the
// whole warm-up (wall time, and the main thread's time in its jobs) and the longest single job the
// main thread ran, for the model jobs (a gear model's mesh, a build, an outline smoothing) and the
// file jobs apart, and whether the first warm-up's
// longest job kept to the playing budget of the build lane (1.25 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstring>

#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "game/core/perf_log.h"
#include "game/core/train.h"
#include "sword/gear_install.h"
#include "sword/gear_models.h"
#include "ui/item_models.h"

using namespace vt;

namespace {

constexpr double BUDGET_MS = 1.25;

void BM_ItemWarmUp(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  SceneTree tree;
  RenderingServer::get().attach(tree);
  Train* train = Train::install(tree);
  // At the playing budget a frame runs few enough jobs for the performance log to list every one.
  train->loading = false;
  PerfLog::on = true;
  install_gear_models();
  double longest_model = 0.0, longest_file = 0.0, total_ms = 0.0, job_ms = 0.0;
  std::string longest_name;
  std::string longest_file_name;
  double longest_gear_material = 0.0;
  std::string longest_gear_material_name;
  std::string first_name;
  int frames = 0, runs = 0;
  // Every model job's times over the runs: on a busy machine one job now and then waits for a core,
  // so the median of each job's runs says what the job itself costs.
  std::map<std::string, std::vector<double>> times;
  for (auto _ : state) {
    ItemModels::reset();
    GearModels::reset();
    PerfLog::take_row();
    auto t0 = std::chrono::steady_clock::now();
    double run_longest = 0.0, run_longest_gear = 0.0;
    std::string run_longest_name;
    ItemModels::warm();
    for (int f = 0; f < 100000 && train->busy("build"); ++f) {
      tree.step(1.0 / 60.0);
      ++frames;
      for (const std::string& entry : PerfLog::take_row()) {
        size_t cut = entry.rfind(':');
        if (cut == std::string::npos) continue;
        double ms = std::stod(entry.substr(cut + 1));
        if (entry.rfind("item ", 0) == 0) job_ms += ms;
        // A model's jobs: its gear mesh, its build and its outline smoothing.
        std::string id;
        for (const char* prefix : {"item model ", "item outline ", "item gear "})
          if (entry.rfind(prefix, 0) == 0) id = entry.substr(std::strlen(prefix), cut - std::strlen(prefix));
        if (id.empty()) {
          if (entry.rfind("item file ", 0) == 0 && ms > longest_file) {
            longest_file = ms;
            longest_file_name = entry.substr(0, cut);
          }
          // The gear's shared materials, made once ahead of the builds.
          if (entry.rfind("gear ", 0) == 0 && ms > longest_gear_material) {
            longest_gear_material = ms;
            longest_gear_material_name = entry.substr(0, cut);
          }
          continue;
        }
        times[entry.substr(0, cut)].push_back(ms);
        if (GearModels::has(id)) run_longest_gear = std::max(run_longest_gear, ms);
        if (ms > run_longest) {
          run_longest = ms;
          run_longest_name = entry.substr(0, cut);
        }
        if (ms > longest_model) {
          longest_model = ms;
          longest_name = entry.substr(0, cut);
        }
      }
    }
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
    // The first warm-up of a process is the one players meet; later runs find warm caches.
    if (runs == 1) {
      state.counters["first_run_longest_model_job_ms"] = run_longest;
      state.counters["first_run_within_budget"] = run_longest <= BUDGET_MS ? 1 : 0;
      state.counters["first_run_longest_gear_job_ms"] = run_longest_gear;
      first_name = run_longest_name;
    }
  }
  PerfLog::on = false;
  state.counters["warm_ms"] = total_ms / std::max(runs, 1);
  state.counters["warm_job_ms"] = job_ms / std::max(runs, 1);
  state.counters["frames"] = double(frames) / std::max(runs, 1);
  state.counters["longest_model_job_ms"] = longest_model;
  double typical = 0.0;
  std::string typical_name;
  for (auto& [name, v] : times) {
    std::sort(v.begin(), v.end());
    if (v[v.size() / 2] > typical) typical = v[v.size() / 2], typical_name = name;
  }
  state.counters["longest_median_model_job_ms"] = typical;
  state.SetLabel("longest: " + longest_name + ", " + longest_file_name + ", " + longest_gear_material_name +
                 "; by median: " + typical_name +
                 "; first warm-up: " + first_name +
                 (state.counters["first_run_within_budget"] > 0 ? " within" : " OVER") + " the budget");
  state.counters["longest_file_job_ms"] = longest_file;
  state.counters["longest_gear_material_job_ms"] = longest_gear_material;
  state.counters["main_thread_loads"] = ItemModels::main_thread_loads();
  uninstall_gear_models();
  RenderingServer::get().detach();
}
BENCHMARK(BM_ItemWarmUp)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every gear mesh built alone from files already loaded: the longest single build, and which.
void BM_GearBuilds(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  for (const std::string& id : GearModels::ids()) GearModels::mesh(id);  // the files load once
  double longest = 0.0;
  std::string name;
  for (auto _ : state) {
    GearModels::reset();
    for (const std::string& id : GearModels::ids()) {
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(GearModels::mesh(id));
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (ms > longest) longest = ms, name = id;
    }
  }
  state.counters["longest_build_ms"] = longest;
  state.SetLabel("longest: " + name);
}
BENCHMARK(BM_GearBuilds)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
