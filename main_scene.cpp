#include "main_scene.h"

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/core/atomic_file.h"
#include "game/avatar/synth_sfx.h"
#include "game/core/event_hub.h"
#include "game/core/settings.h"
#include "game/progress/stats.h"
#include "game/rules/island_quests.h"
#include "game/rules/player_health.h"
#include "net/backend.h"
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

namespace {
void say_signed_in(const Backend& b) {
  Settings* s = Settings::get();
  print(strf("Backend: signed in as %s (account %s)", s ? s->player_name.c_str() : "?", b.uid.substr(0, 8).c_str()));
}
}  // namespace

// One line says whether this run plays online and as whom; sign-in failures have their own lines.
void MainScene::_say_sign_in() {
  Backend* b = Backend::main;
  if (!b) return;
  if (b->online()) {
    say_signed_in(*b);
  } else if ((Args::has_user("--offline") || Args::has_any("--script")) && !Args::value("--online")) {
    print(strf("Backend: offline (%s): not signed in", Args::has_user("--offline") ? "--offline" : "--script"));
  } else if (b->last_error == Backend::NO_KEY) {
    print(strf("Backend: not signed in (%s)", b->last_error.c_str()));
  } else {
    b->status_changed.connect(this, [b](bool online) {
      if (online) say_signed_in(*b);
    });
  }
}

Task MainScene::_start() {
  // The rules' seams to the stores and sounds that this scene owns.
  IslandQuests::install();
  PlayerHealth::stand_in_hit = [] { return SynthSfx::wood_thunk(); };
  co_await tree()->next_frame();
  _say_sign_in();
  print("[load] the world's subsystems are not built yet; the program idles");
  world_done = true;
}

}  // namespace vt
