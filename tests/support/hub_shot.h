#pragma once
// The whole game's main scene in the picture tool's offscreen tree, as the picture tests of the hub
// take it: the tool's own sky and sun removed (the world brings its own), the services the program
// makes, and the main scene loaded.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/world_environment.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/progress/quest_state.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "net/backend.h"
#include "tests/support/returning_player.h"
#include "tools/shot/shot.h"

namespace vt::test {

struct HubShot {
  Shot shot;
  std::unique_ptr<PhysicsServer> physics;  // freed before the tree it steps
  MainScene* main = nullptr;
  // A new player's folder: the game starts on the sky island.
  bool first_run = false;

  SceneTree& tree() { return *shot.tree(); }

  // An offline game in a fresh user folder of its own under /tmp, quiet in the test's output: the
  // folder, or nothing when it cannot be made.
  static std::string offline_in_fresh_folder(const std::string& tag) {
    std::string path = "/tmp/vt_" + tag + "_XXXXXX";
    if (!mkdtemp(path.data())) return {};
    setenv("VANTORRA_USER_DIR", path.c_str(), 1);
    Paths::reset();
    SaveGame::reset();
    QuestState::reset();
    Args::set({"--offline"});
    set_log_echo(false);
    return path;
  }
  // Undoes offline_in_fresh_folder once the picture's tree is gone, and removes the folder.
  static void leave_fresh_folder(const std::string& path) {
    set_log_echo(true);
    Args::set({});
    unsetenv("VANTORRA_USER_DIR");
    Paths::reset();
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }

  // Opens the offscreen tree at that size and adds the main scene; false without an offscreen
  // renderer here.
  bool begin(Vec2i size) {
    if (!shot.begin(size)) return false;
    SceneTree& t = tree();
    for (Node* n : t.root()->find_children([](Node* n) {
           return dynamic_cast<WorldEnvironment*>(n) || dynamic_cast<DirectionalLight3D*>(n);
         }, false))
      n->queue_free();
    physics = std::make_unique<PhysicsServer>(&t);
    Train::install(t);
    Settings::install(t);
    Backend::install(t);
    if (!first_run) vt::testing::returning_player();
    auto m = std::make_unique<MainScene>();
    main = m.get();
    t.set_current_scene(main);
    t.root()->add_child(std::move(m));
    return true;
  }

  // Steps until the world is loaded, at most frames frames; whether it is.
  bool load(int frames = 3000) {
    for (int i = 0; i < frames && !main->world_done; ++i) tree().step(1.0 / 60);
    return main->world_done;
  }
};

}  // namespace vt::test
