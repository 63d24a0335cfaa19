// What recording a player's movement costs per physics tick: encoding one 122-byte frame from a
// VR rig (origin, head, two controllers, their buttons and sticks) and buffering it, with the
// once-a-second write to a real file in the temp folder. The budget is 5 us a tick (at 90 ticks a
// second, under 0.05 % of a frame).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/xr/xr_server.h"
#include "mod/move_rec.h"
#include "player/monke_player.h"

namespace vt {
namespace {

void BM_RecordOneTick(benchmark::State& state) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  XRServer xr(&tree);
  xr.add_simulated_trackers();
  tree.set_physics_ticks_per_second(90);
  auto r = std::make_unique<MonkePlayer>();
  r->set_position(Vec3(0.0f, 2.0f, 0.0f));
  MonkePlayer* rig = tree.root()->add_child(std::move(r));
  xr.tracker("head")->set_pose("default", Transform3D(Basis(), Vec3(0, 1.6f, 0)));
  rig->make_vr();
  auto* rec = tree.root()->create_child<MoveRec>();
  rec->player = ObjectRef<MonkePlayer>(rig);
  const auto file = std::filesystem::temp_directory_path() / ("vt_rec_bench_" + std::to_string(::getpid()) + ".bin");
  if (!rec->start(file.string())) {
    state.SkipWithError("the recording could not start");
    return;
  }
  XRTracker* hand = xr.tracker("right_hand");
  float t = 0.0f;
  for (auto _ : state) {
    t += 1.0f / 90.0f;
    hand->set_vector2("primary", Vec2(std::sin(t), std::cos(t)));
    rec->physics_process(1.0 / 90.0);
  }
  rec->stop();
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(file);
}
BENCHMARK(BM_RecordOneTick);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
