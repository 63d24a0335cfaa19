// The spectator's frame while it watches (and records) 16 moving puppets, and loading a replay of
// ten minutes of a full room from a file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "mod/spectator.h"
#include "mod/spectator_replay.h"
#include "net/replication/remote_monke.h"

using namespace vt;

namespace {

constexpr int PLAYERS = 16;

// Lays out 29 floats as three groups of seven, starting at 0, 7 and 14, each a position followed
// by a rotation, then two trailing values. With p = (2, 1.5, 3) the second group starts at (1.6,
// 1.2, 2.7) and the third at (2.4, 1.2, 2.7).
std::vector<float> state_at(const Vec3& p) {
  std::vector<float> s(29, 0.0f);
  for (int k = 0; k < 3; ++k) {
    s[size_t(k)] = p[k];
    s[size_t(7 + k)] = p[k] + (k == 0 ? -0.4f : -0.3f);
    s[size_t(14 + k)] = p[k] + (k == 0 ? 0.4f : -0.3f);
  }
  // The three slots before each of these stay zero, so the one makes every rotation the identity;
  // all zeros would be no valid rotation.
  s[6] = s[13] = s[20] = 1.0f;
  s[27] = -1.0f;
  s[28] = 2.0f;
  return s;
}

std::string folder() {
  auto d = std::filesystem::temp_directory_path() / "vt-bench-spectator";
  std::filesystem::create_directories(d);
  return d.string();
}

void BM_SpectatorFrame16Puppets(benchmark::State& st) {
  // The variable has to be set before the reset, so that paths looked up afterwards can follow it
  // into the temp folder.
  setenv("VANTORRA_USER_DIR", folder().c_str(), 1);
  Paths::reset();
  SceneTree tree;
  PhysicsServer physics{&tree};
  std::map<int, RemoteMonke*> pups;
  for (int i = 0; i < PLAYERS; ++i) {
    auto r = std::make_unique<RemoteMonke>();
    r->peer = i + 2;
    RemoteMonke* p = tree.root()->add_child(std::move(r));
    p->set_process(true);
    pups[i + 2] = p;
  }
  Spectator::Parts parts;
  parts.net = [&pups] { return pups; };
  Spectator* spec = Spectator::attach(tree.root(), parts);
  spec->mode = Spectator::CINEMATIC;
  int frame = 0;
  for (auto _ : st) {
    float t = float(++frame) / 60.0f;
    // Every puppet gets a new state before each step, so building the 16 vectors is part of the
    // measured time.
    for (auto& [peer, r] : pups)
      r->apply_state(state_at(Vec3(float(peer) * 2.0f + std::sin(t + float(peer)), 1.5f, std::cos(t) * 3.0f)));
    tree.step(1.0 / 60.0);
  }
  if (spec->recorder) spec->recorder->close();
}
BENCHMARK(BM_SpectatorFrame16Puppets)->Unit(benchmark::kMicrosecond);

void BM_LoadTenMinuteReplay(benchmark::State& st) {
  std::string dir = folder();
  std::string path;
  {
    SpectatorReplay rec;
    std::tm made{};
    made.tm_year = 125;
    made.tm_mday = 1;
    if (!rec.open(dir, made)) {
      st.SkipWithError("cannot write the replay");
      return;
    }
    path = rec.path;
    const int frames = int(600.0 * SpectatorReplay::RATE);
    for (int f = 0; f < frames; ++f) {
      std::map<int, std::vector<float>> states;
      for (int p = 0; p < PLAYERS; ++p) states[p + 2] = state_at(Vec3(float(p), 1.0f, float(f) * 0.01f));
      SpectatorReplay::Looks looks;
      // Looks go in with the first frame only, under the same ids 2 to 17 as the states; later
      // frames pass an empty set.
      if (f == 0)
        for (int p = 0; p < PLAYERS; ++p)
          looks[p + 2] = Json::array({"P", 1.0, false, Json::array({9, 9, 9}), Json::array(), Json::object()});
      rec.record_frame(f / SpectatorReplay::RATE, 0.5, states, looks);
    }
    rec.close();
  }
  st.counters["bytes"] = double(std::filesystem::file_size(path));
  for (auto _ : st) {
    // A fresh object per pass, so no load starts with frames left from the last one.
    SpectatorReplay r;
    bool ok = r.load_file(path);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(r.frames.data());
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadTenMinuteReplay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
