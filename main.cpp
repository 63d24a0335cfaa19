// The vantorra program: the game, the spectator, or the headless relay server.
#include <csignal>
#include <cstdlib>

#include <atomic>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/audio/audio_server.h"
#include "engine/physics/physics_server.h"
#include "engine/xr/xr_server.h"
#include "game/atomic_file.h"
#include "game/settings.h"
#include "game/stats.h"
#include "game/train.h"
#include "main_scene.h"
#include "net/game_server.h"

namespace {
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

bool display_available() {
  if (vt::Args::headless_flag() || vt::GameServer::wanted()) return false;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}
}  // namespace

int main(int argc, char** argv) {
  vt::Args::init(argc, argv);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  vt::SceneTree tree;
  tree.set_has_display(display_available());
  if (!tree.has_display() && !vt::GameServer::wanted())
    vt::print("vantorra: no display; running headless");

  // Engine servers: declared after the tree so that they go before it. A relay server builds no
  // world, so it runs none of them.
  const bool server = vt::GameServer::wanted();
  std::unique_ptr<vt::PhysicsServer> physics;
  std::unique_ptr<vt::XRServer> xr;
  std::unique_ptr<vt::AudioServer> audio;
  if (!server) {
    physics = std::make_unique<vt::PhysicsServer>(&tree);
    xr = std::make_unique<vt::XRServer>(&tree);
    xr->initialize();
    audio = std::make_unique<vt::AudioServer>(vt::AudioServer::Output::DEVICE);
    audio->attach(tree);
  }

  // Process-wide services exist before any scene and outlive the main scene.
  vt::Train::install(tree);
  vt::Settings::install(tree);

  tree.set_scene_factory([] { return std::make_unique<vt::MainScene>(); });
  auto scene = std::make_unique<vt::MainScene>();
  tree.set_current_scene(scene.get());
  tree.root()->add_child(std::move(scene));

  // A signal asks for a quit the same way the window's close button does.
  tree.add_phase_hook(vt::FramePhase::Input, [&tree](double) {
    if (g_stop.exchange(false)) {
      tree.notify_all(vt::NOTIFICATION_WM_CLOSE_REQUEST);
      tree.quit(0);
    }
  });

  int code = tree.run();
  if (audio) audio->detach();
  // Nothing the player gained may be lost at quit.
  vt::Stats::save_now();
  vt::AtomicFile::flush();
  return code;
}
