// The fights' costs. A combat frame: the hub's whole slime field awake (nine slimes, the giant and
// the six minis) round the player, both hands and a held blade sweeping through them and twelve
// arrows in flight, on the real hub map and physics world: the sleep scan, the slimes' steps with
// their ground probes, the hit tests and the feedback. Goal: under 0.5 ms a frame. And the land-foe
// sync's state message for a peer among the whole field: its bytes and its cost; at ten a second
// the bytes per second per peer.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/core/bytes.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "enemies/hit_fx.h"
#include "enemies/slime_spawner.h"
#include "net/foes/enemy_net.h"
#include "world/hub/hub_map.h"

using namespace vt;

namespace {

struct Field {
  SceneTree tree;
  PhysicsServer physics{&tree};
  SlimeSpawner* field = nullptr;
  CombatGear gear;
  Vec3 body{0.0f};
  float t = 0.0f;
  std::array<ArrowSlot, 12> arrows{};

  int frame = 0;
  Vec3 aim() const {
    Slime* s = field->all[size_t(frame / 4) % field->all.size()];
    return s->center();
  }
  float swing() const { return frame % 2 ? 0.07f : -0.07f; }

  bool build() {
    auto view = MapView::load();
    if (!view) return false;
    MapView* hub = tree.root()->add_child(std::move(view));
    tree.step(1.0 / 60.0);
    hub->map->place(&physics);
    auto f = std::make_unique<SlimeSpawner>();
    f->map = hub->map;
    f->space = &physics;
    f->gear = &gear;
    f->rig.body = [this] { return body; };
    // Both hands and the blade swing to and fro through one slime after another at about 8 m/s.
    f->rig.hand = [this](int h) -> std::optional<Vec3> { return aim() + Vec3(swing() * (h ? 1.0f : -1.0f), 0, 0); };
    gear.blade = [this] {
      HeldBlade b;
      b.holder = 1;
      b.visible = true;
      b.xf = Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), PI / 2), aim() + Vec3(0, 0, swing() - 0.22f));
      return b;
    };
    gear.arrow_count = [] { return 12; };
    gear.arrow = [this](int i) { return arrows[size_t(i)]; };
    field = tree.root()->add_child(std::move(f));
    field->build();
    // The whole field awake and gathered round the player in the low zone.
    body = field->spots.empty() ? Vec3(0.0f) : field->spots.front();
    field->giant->revive(body + Vec3(2, 0, 0));
    int k = 0;
    for (Slime* s : field->all) {
      const float a = float(k++) * 0.8f;
      if (!s->alive()) s->revive(body + Vec3(std::cos(a), 0, std::sin(a)) * 1.5f);
      s->set_physics_process(true);
    }
    for (int i = 0; i < 60; ++i) step();
    return true;
  }
  void step() {
    t += 1.0f / 60.0f;
    ++frame;
    for (int i = 0; i < 12; ++i) {
      ArrowSlot& a = arrows[size_t(i)];
      const float ph = t * 2.0f + float(i);
      a.flying = true;
      a.vel = Vec3(std::cos(ph), 0.1f, std::sin(ph)) * 30.0f;
      a.nock = body + Vec3(float(i) - 6.0f, 1.2f, -8.0f + std::fmod(t * 30.0f, 16.0f));
      a.tip = a.nock + glm::normalize(a.vel) * 0.72f;
    }
    // Hits keep landing: pauses end at once so every frame tests and shows something.
    for (Slime* s : field->all)
      if (!s->alive()) s->revive(body + Vec3(1, 0, 1));
    tree.step(1.0 / 60.0);
  }
};

}  // namespace

static void BM_CombatFrameWholeFieldAwake(benchmark::State& state) {
  Field f;
  if (!f.build()) {
    state.SkipWithError("no hub scene");
    return;
  }
  const int before = f.field->strikes;
  for (auto _ : state) f.step();
  state.counters["strikes/frame"] = double(f.field->strikes - before) / double(state.iterations());
  state.counters["foes"] = double(f.field->all.size());
}
BENCHMARK(BM_CombatFrameWholeFieldAwake)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_FoeSyncStatePerPeer(benchmark::State& state) {
  Field f;
  if (!f.build()) {
    state.SkipWithError("no hub scene");
    return;
  }
  auto* sync = f.tree.root()->create_child<EnemyNet>();
  size_t bytes = 0;
  for (auto _ : state) {
    Json s = sync->pack_near(f.body);
    bytes = 0;
    for (auto& [k, v] : s.items()) bytes += k.size() + v.get_binary().size();
    benchmark::DoNotOptimize(s);
  }
  // The whole message as it goes out: the type and field names and the per-key framing added.
  const Json whole{{"t", "en"}, {"s", sync->pack_near(f.body)}};
  const size_t wire = bytes_encode(whole).size();
  state.counters["record_bytes"] = double(bytes);
  state.counters["wire_bytes"] = double(wire);
  state.counters["bytes_per_s_per_peer"] = double(wire) * EnemyNet::RATE;
}
BENCHMARK(BM_FoeSyncStatePerPeer)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
