// The raft on the sea: one fixed physics step of the player's own raft sailing with its rider aboard
// (the real rig carried along) beside fifteen copies of other players' rafts, each following states
// at the room's rate with its hull; goal: under 0.3 ms a step, since it runs at the physics rate all
// the time. And the raft's room message as it goes on the wire, in bytes a second to each peer.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "player/monke_player.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

using namespace vt;

namespace {

constexpr int COPIES = 15;
constexpr float DT = 1.0f / 90.0f;
constexpr int SEND_EVERY = 6;  // 90 steps a second, 15 states a second

struct Water {
  SceneTree tree;
  PhysicsServer physics{&tree};
  Raft* own = nullptr;
  MonkePlayer* rig = nullptr;
  std::vector<Raft*> copies;
  std::vector<Vec3> sailing;  // where each copy's owner is
  int tick = 0;

  Water() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    Sea::reset();
    own = tree.root()->add_child(std::make_unique<Raft>("Own"));
    rig = tree.root()->add_child(std::make_unique<MonkePlayer>());
    rig->set_physics_process(false);
    rig->set_process(false);
    MonkePlayer* r = rig;
    own->player_at = [r]() -> std::optional<Vec3> { return r->global_position(); };
    own->rider.hand_points = [r] { return r->loco.hand_pos; };
    own->rider.touching = [r] { return r->loco.touching; };
    own->rider.carry = [r](const Transform3D& d) { r->carry(d); };
    own->setup(Vec3(-400, 0, -380), 0.0f);
    rig->teleport(own->global_position() + Vec3(0, 1.2f, 0));
    own->pull_starter();
    own->tilt = Raft::TILT_MAX;
    own->steer = 0.2f;
    for (int i = 0; i < COPIES; ++i) {
      auto c = std::make_unique<Raft>("Copy");
      c->remote = true;
      Raft* copy = tree.root()->add_child(std::move(c));
      copy->player_at = own->player_at;
      copy->rider = own->rider;
      copy->setup(Vec3(0, -500, 0), 0.0f);
      copy->_show(false);
      copy->hull->net_apply(72);
      copies.push_back(copy);
      // Clear of the circle the own raft sails, so nobody bumps or boards another.
      sailing.push_back(Vec3(-460.0f + 12.0f * float(i % 5), 0.05f, -300.0f + 12.0f * float(i / 5)));
    }
    for (int i = 0; i < 90; ++i) step();
  }
  ~Water() { Sea::reset(); }
  void step() {
    if (tick++ % SEND_EVERY == 0)
      for (int i = 0; i < COPIES; ++i) {
        Vec3& p = sailing[size_t(i)];
        p.x += 5.0f * DT * SEND_EVERY;
        copies[size_t(i)]->apply_net({p.x, p.y, p.z, 0.0f, 1.0f, 0.1f, 5.0f, 1.0f});
      }
    own->physics_process(DT);
    own->hull->physics_process(DT);
    for (Raft* c : copies) {
      c->physics_process(DT);
      c->hull->physics_process(DT);
    }
  }
};

void BM_RaftStepWithRiderAndFifteenCopies(benchmark::State& state) {
  Water w;
  for (auto _ : state) w.step();
  state.counters["copies_shown"] = double(std::count_if(w.copies.begin(), w.copies.end(), [](Raft* c) { return c->shown(); }));
  state.counters["rider_aboard"] = w.own->aboard ? 1.0 : 0.0;
}
BENCHMARK(BM_RaftStepWithRiderAndFifteenCopies)->Unit(benchmark::kMicrosecond);

void BM_RaftStateBytesPerSecondPerPeer(benchmark::State& state) {
  Water w;
  size_t bytes = 0;
  for (auto _ : state) {
    Json m{{"t", "raft"}, {"d", w.own->net_state()}, {"hd", w.own->hull->pack()}};
    bytes = bytes_encode(m).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes_per_message"] = double(bytes);
  state.counters["bytes_per_second_per_peer"] = double(bytes) * 15.0;
}
BENCHMARK(BM_RaftStateBytesPerSecondPerPeer);

}  // namespace

BENCHMARK_MAIN();
