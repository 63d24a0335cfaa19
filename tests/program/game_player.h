#pragma once
// Test helper for the tests that run whole games in their own processes (copies of the test
// program, each with the real main scene headless): the services the program makes for one player,
// stepping it on real time with bounded waits, and marker files for the processes to talk through.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "backend_process.h"
#include "child_process.h"
#include "engine/audio/audio_server.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "main_scene.h"
#include "net/backend.h"
#include "net/net.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "net/replication/shared_drops.h"
#include "player/monke_player.h"

namespace vt::testing::game {

namespace fs = std::filesystem;

inline std::string env(const char* k) {
  const char* v = std::getenv(k);
  return v ? v : "";
}

// A marker appears whole or not at all: written beside, then renamed.
inline void mark(const fs::path& dir, const std::string& name, const std::string& text = "") {
  std::ofstream(dir / (name + ".tmp")) << text;
  fs::rename(dir / (name + ".tmp"), dir / name);
}

inline bool marked(const fs::path& dir, const std::string& name) { return fs::exists(dir / name); }

inline std::string marker_text(const fs::path& dir, const std::string& name) { return vt::testing::slurp(dir / name); }

// One player's process: the services the program makes, then the main scene.
struct Player {
  // Sound is never mixed here: the tests read the voice players themselves.
  AudioServer audio{AudioServer::Output::NONE};
  SceneTree tree;
  double game_time = 0.0;  // the sum of the frames' steps
  PhysicsServer physics{&tree};
  MainScene* main = nullptr;

  // relay_port 0: the test points the connection service at its relay afterwards. The backend's
  // configuration is written into dir.
  // first_run: the user folder is a new player's, whose game starts on the sky island.
  Player(const fs::path& dir, int backend_port, int relay_port, bool first_run = false) {
    Args::set({strf("--server-addr=127.0.0.1:%d", relay_port ? relay_port : 9)});
    Train::install(tree);
    Settings::install(tree);
    std::string cfg = (dir / "supabase.cfg").string();
    std::ofstream(cfg) << "[supabase]\nurl=\"http://127.0.0.1:" << backend_port << "\"\nanon_key=\""
                       << vt::test::TEST_KEY << "\"\n";
    auto b = std::make_unique<Backend>();
    b->config_path = cfg;
    tree.root()->add_child(std::move(b));
    Net* n = Net::install(tree);
    // Direct candidates on 127.0.0.1 alone; no address servers are asked by default.
    n->loopback_only = true;
    if (first_run) QuestState::reset();
    else vt::testing::returning_player();
    auto m = std::make_unique<MainScene>();
    main = m.get();
    tree.set_current_scene(m.get());
    tree.root()->add_child(std::move(m));
  }
  MonkeNet* hub() const { return dynamic_cast<MonkeNet*>(main->net); }
  // Steps the tree on real time (at most 50 ms a frame) until pred holds, bounded.
  bool until(const std::function<bool()>& pred, double seconds = 60.0,
             const std::function<void()>& each = nullptr) {
    auto start = std::chrono::steady_clock::now(), last = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
      if (pred()) return true;
      auto now = std::chrono::steady_clock::now();
      double dt = std::clamp(std::chrono::duration<double>(now - last).count(), 0.001, 0.05);
      last = now;
      if (each) each();
      game_time += dt;
      if (!tree.step(dt)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }
  // Steps the tree in fixed frames of game time until pred holds or game_seconds of game time have
  // passed; the other process runs meanwhile at its own pace.
  bool play_until(const std::function<bool()>& pred, double game_seconds, const std::function<void()>& each = nullptr) {
    constexpr double FRAME = 1.0 / 60.0;
    for (int i = 0; i < int(game_seconds / FRAME); ++i) {
      if (pred()) return true;
      if (each) each();
      game_time += FRAME;
      if (!tree.step(FRAME)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }
  RemoteMonke* other() const {
    MonkeNet* h = hub();
    return h && !h->remotes.empty() ? h->remotes.begin()->second : nullptr;
  }
  // Holds the rig where a test puts it: no gravity, no walking.
  void hold_at(const Vec3& head) {
    MonkePlayer* p = main->player;
    p->teleport(head);
    p->loco.hand_pos = {head + Vec3(-0.25f, -0.35f, -0.3f), head + Vec3(0.25f, -0.35f, -0.3f)};
  }
};

// A dropped thing of a player: lies at a point until someone takes it.
struct Dropped : SharedDropNode {
  Vec3 at;
  bool loose = true;
  bool net_loose() const override { return loose; }
  Vec3 net_pos() const override { return at; }
  void net_take() override { loose = false; }
};

}  // namespace vt::testing::game
