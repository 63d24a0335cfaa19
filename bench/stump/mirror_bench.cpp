// The stump mirror's cost on the offscreen renderer: a frame of a site with its mirror and twin,
// drawn with the head in front of the glass looking at it (the mirror's picture drawn as well) and
// with the head turned away (the mirror's view draws nothing, so the frame costs what the room
// alone costs). The counter "mirror_pictures" says how many mirror pictures each run drew.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "game/rules/stump.h"
#include "player/monke_avatar.h"
#include "tools/shot/shot.h"
#include "world/stump/stump_mirror.h"
#include "world/stump/stump_site.h"

namespace vt {
namespace {

void mirror_frames(benchmark::State& state, bool looked_at) {
  Shot shot;
  if (!shot.begin({640, 360})) {
    state.SkipWithError("no offscreen GL here");
    return;
  }
  PhysicsServer physics(shot.tree());
  Stump::reset();
  auto* site = static_cast<StumpSite*>(shot.add(std::make_unique<StumpSite>()));
  auto own = MonkeAvatar::create();
  MonkeAvatar* avatar = own ? static_cast<MonkeAvatar*>(shot.add(std::move(own))) : nullptr;
  StumpMirror* m = StumpMirror::install(site, nullptr, avatar, nullptr);
  const Transform3D g = m->global_transform() * Transform3D(Basis(), Vec3(0, StumpMirror::GLASS_Y, 0));
  Transform3D head;
  head.origin = g.xform(Vec3(0.1f, 0.05f, 1.4f));
  head.basis = Basis::looking_at(looked_at ? g.origin - head.origin : head.origin - g.origin);
  if (avatar) avatar->set_global_position(head.origin - Vec3(0, 0.45f, 0));
  m->head = [head]() -> std::optional<Transform3D> { return head; };
  shot.look(head.origin, head.origin + (-head.basis.z()));
  for (int i = 0; i < 3; ++i) shot.tree()->step(1.0 / 72);
  const int64_t before = m->renders();
  for (auto _ : state) {
    shot.tree()->step(1.0 / 72);
    benchmark::DoNotOptimize(shot.render());
  }
  state.counters["mirror_pictures"] = double(m->renders() - before);
}

void BM_StumpFrameMirrorLookedAt(benchmark::State& state) { mirror_frames(state, true); }
void BM_StumpFrameMirrorNotLookedAt(benchmark::State& state) { mirror_frames(state, false); }
BENCHMARK(BM_StumpFrameMirrorLookedAt)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_StumpFrameMirrorNotLookedAt)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
