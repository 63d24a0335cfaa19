#include "main_scene.h"

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/core/atomic_file.h"
#include "game/avatar/synth_sfx.h"
#include "game/core/event_hub.h"
#include "game/progress/stats.h"
#include "game/rules/island_quests.h"
#include "game/rules/player_health.h"
#include "net/game_server.h"

namespace vt {

void MainScene::enter_tree() {
  print(strf("[load] %6d ms  boot", static_cast<int>(Time::ticks_msec())));
  if (GameServer::wanted()) {
    // A server builds nothing of the world: the relay takes over and the main scene leaves.
    SceneTree* t = tree();
    t->call_deferred([t]() {
      auto server = std::make_unique<GameServer>();
      server->set_name("GameServer");
      server->port = GameServer::port_arg();
      t->root()->add_child(std::move(server));
    });
    queue_free();
    return;
  }
  start(_start());
}

void MainScene::exit_tree() {
  // The event hubs outlive the scene: listeners that die with it must not stay connected.
  EventHub::disconnect_every_hub();
  // Nothing written before leaving may be lost.
  Stats::save_now();
  AtomicFile::flush();
}

Task MainScene::_start() {
  // The rules' seams to the stores and sounds that this scene owns.
  IslandQuests::install();
  PlayerHealth::stand_in_hit = [] { return SynthSfx::wood_thunk(); };
  co_await tree()->next_frame();
  print("[load] the world's subsystems are not built yet; the program idles");
  world_done = true;
}

}  // namespace vt
