#pragma once
// The whole game's main scene in the picture tool's offscreen tree, as the picture tests of the hub
// take it: the tool's own sky and sun removed (the world brings its own), the services the program
// makes, and the main scene loaded.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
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
#include "tests/support/picture_kit.h"
#include "tests/support/returning_player.h"
#include "tools/shot/shot.h"

namespace vt::test {

struct HubShot {
  Shot shot;
  std::unique_ptr<PhysicsServer> physics;  // freed before the tree it steps
  MainScene* main = nullptr;
  // A new player's folder: the game starts on the sky island.
  bool first_run = false;
  // Started as in a window: the loading card, the entry drop and the shader warm-up behind them.
  bool as_window = false;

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
    if (as_window) t.set_has_display(true);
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

  // The pictures' folder under <build>/pictures/ and the view they are taken from (made by the
  // first snap, or by view()).
  std::string family = "hub";
  int frames = 4;   // frames a new view runs before its picture
  int colours = 7;  // colours besides the sky a picture must show
  Camera3D* view() {
    if (!_view) _view = tree().root()->add_child(std::make_unique<Camera3D>("PictureView"));
    return _view;
  }
  // A picture from eye toward at with that field of view, after `settle` frames (else `frames`)
  // for what the new view brings in to settle, kept as <family>/<name>.png; it must show `colours`
  // colours besides the sky. The picture (empty, with a failure, when none came).
  Image snap(const std::string& name, const Vec3& eye, const Vec3& at, float fov, int settle = -1) {
    SCOPED_TRACE(name);
    Image img = aimed_picture(tree(), view(), shot, eye, at, fov, settle >= 0 ? settle : frames);
    const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
    keep_picture(img, family, (png ? name : name + ".png").c_str(), colours);
    return img;
  }

  // Steps until the world is loaded, at most frames frames; whether it is.
  bool load(int frames = 3000) {
    for (int i = 0; i < frames && !main->world_done; ++i) tree().step(1.0 / 60);
    return main->world_done;
  }

 private:
  Camera3D* _view = nullptr;
};

}  // namespace vt::test
