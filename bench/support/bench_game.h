#pragma once
// One whole headless game for the benchmarks: a temp user folder whose player finished the first
// run (so it starts at the hub's spawn, not on the sky island), the offline main scene on the null
// renderer, its log lines kept, and a frame timed with the renderer's culling of its view.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/render_backend.h"
#include "engine/render/rendering_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "main_scene.h"
#include "net/backend.h"
#include "tests/support/returning_player.h"

namespace vt::bench {

struct BenchGame {
  struct Options {
    bool islands = true;       // false: the far islands' step builds nothing (the hub alone)
    bool train_idle = false;   // also wait, once playable, until the work train has nothing queued
  };

  std::string dir;
  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<PhysicsServer> physics;
  MainScene* main = nullptr;
  double start_s = 0.0;  // wall time from adding the main scene to the playable world
  size_t last_draws = 0;  // what the culling of the last timed frame kept, opaque and transparent
  std::vector<std::string> lines;

  // Builds the game and steps it to the playable world; false when it never gets there.
  bool open(const char* tag, Options o) {
    std::string t = (std::filesystem::temp_directory_path() / (std::string("vt-bench-") + tag + "-XXXXXX")).string();
    if (!::mkdtemp(t.data())) return false;
    dir = t;
    testing::returning_player_in(dir);
    ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    Paths::reset();
    Args::set({"--offline"});
    set_log_echo(false);
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    MainScene::install_defaults();
    _no_islands = !o.islands;
    if (_no_islands) MainInstall::fill("far islands", [](MainScene&) -> Node* { return nullptr; });
    tree = std::make_unique<SceneTree>();
    physics = std::make_unique<PhysicsServer>(tree.get());
    Train::install(*tree);
    Settings::install(*tree);
    Backend::install(*tree);
    auto m = std::make_unique<MainScene>();
    main = m.get();
    tree->set_current_scene(main);
    const auto t0 = std::chrono::steady_clock::now();
    tree->root()->add_child(std::move(m));
    for (int i = 0; i < 200000 && !main->world_done && !tree->quit_requested(); ++i) tree->step(1.0 / 60);
    start_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.train_idle)
      for (int i = 0; i < 3000 && Train::main && Train::main->busy(); ++i) tree->step(1.0 / 60);
    return main->world_done && main->player;
  }

  ~BenchGame() {
    main = nullptr;
    tree.reset();
    physics.reset();
    if (_no_islands) MainInstall::clear("far islands");
    set_log_sink(nullptr);
    set_log_echo(true);
    Args::set({});
    ::unsetenv("VANTORRA_USER_DIR");
    Paths::reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  // One frame with the camera at eye looking at `at`: the scene's step and the renderer's culling
  // of that view, in milliseconds.
  double frame_ms(Camera3D* cam, const Vec3& eye, const Vec3& at) {
    cam->set_position(eye);
    cam->look_at(at);
    const auto t0 = std::chrono::steady_clock::now();
    tree->step(1.0 / 60);
    FrameView v;
    v.rt = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
    v.has_camera = true;
    v.camera.transform = cam->global_transform();
    v.camera.projection = cam->projection(16.0f / 9.0f);
    v.camera.far = cam->far;
    RenderingServer::get().build_view(v);
    last_draws = v.opaque.size() + v.transparent.size();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  bool _no_islands = false;
};

}  // namespace vt::bench
