// The vantorra program: the game, the spectator, or the headless relay server.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <string>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/switches.h"
#include "engine/core/version.h"
#include "engine/window/display_server.h"
#include "engine/audio/audio_server.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "engine/xr/headset_presenter.h"
#include "engine/xr/xr_server.h"
#include "engine/core/atomic_file.h"
#include "engine/core/file_lock.h"
#include "engine/core/paths.h"
#include "game/core/perf_ab.h"
#include "game/core/settings.h"
#include "game/progress/stats.h"
#include "game/core/train.h"
#include "main_scene.h"
#include "mod/spectator.h"
#include "mod/spectator_replay.h"
#include "mod/move_replay.h"
#include "net/backend.h"
#include "net/game_server.h"
#include "net/net.h"
#include "player/headset_view.h"

// Tables here list the leading fields of aggregates and leave the rest to the members' defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

// Nothing the player gained may be lost when the program ends, however it ends.
void save_everything() { vt::MainScene::save_everything(); }

constexpr const char* VERSION = vt::PROGRAM_VERSION;

// Every switch the program knows, the engine's and the game's; some belong to features that are
// not built yet and are accepted so that scripts written for them keep working.
const vt::Switches& switches() {
  using K = vt::Switch::Kind;
  static const vt::Switches table({
      {"--help", K::FLAG, "", "print these switches and exit", 0, 0, false, "-h"},
      {"--version", K::FLAG, "", "print the version and exit"},
      {"--headless", K::FLAG, "", "no window: run on the null renderer"},
      {"--resolution", K::SIZE, "WxH", "window size (default 1280x720)", 1, 16384, true},
      {"--verbose", K::FLAG, "", "also show the OpenXR loader's and the sound libraries' own messages", 0, 0, false,
       "-v"},
      {"--script", K::TEXT, "PATH", "run a script instead of signing in"},
      {"--offline", K::FLAG, "", "stay off the backend"},
      {"--online", K::TEXT, "NAME", "sign in with the test account NAME (user folder: test_account_NAME.cfg)"},
      {"--private-net", K::FLAG, "", "use the private backend (net/supabase_private.cfg)"},
      {"--relay-only", K::FLAG, "", "join rooms only through a relay server"},
      {"--p2p", K::FLAG, "", "join rooms only by direct connections"},
      {"--netlocal", K::TEXT, "NAME", "direct connections through files in the temp folder, as NAME"},
      {"--server-addr", K::HOST_PORT, "HOST[:PORT]", "use this relay server"},
      {"--artstyle-off", K::FLAG, "", "switch the matte art style off"},
      {"--ab-off", K::TEXT, "NAMES", "switch single optimisations off (comma-separated)"},
      {"--fly", K::FLAG, "", "free flight from behind the spawn, the avatar seen from outside"},
      {"--load-time", K::FLAG, "", "quit as soon as the world is playable (measures the loading time)"},
      {"--stream-stats", K::FLAG, "", "more loading output (what the start-up waits on, island streaming)"},
      {"--stream-hold", K::NUMBER, "SECONDS", "hold island streaming (not built yet)", 0, 86400},
      {"--spectator", K::FLAG, "", "desktop spectator window for moderators (watches the busiest room)"},
      {"--room", K::TEXT, "ROOM", "spectator: watch this room (a private code, or a full room name with ':')"},
      {"--auto", K::FLAG, "", "spectator: the automatic director (changes player and shot every 25 s)"},
      {"--replay", K::TEXT, "FILE", "play a spectator replay (.vtreplay, or \"latest\") or a movement recording"},
      {"--no-quit", K::FLAG, "", "replay: stay open at the end"},
      {"--snap", K::TEXT, "N", "replay: put the body back on the recording every N ticks (default 30; 0: first only)"},
      {"--perf-out", K::TEXT, "PATH", "the performance log's file, every frame from the start (a replay's: default replay_perf_NAME.csv)"},
      {"--stream-drone", K::FLAG, "", "streaming drone camera in a window of its own (\"Vantorra Drone\")"},
      {"--drone-free", K::FLAG, "", "drone: start in free flight"},
      {"--drone-wide", K::FLAG, "", "drone: a landscape picture instead of a portrait one"},
      {"--server", K::FLAG, "", "run as the dedicated relay server (headless, no world)"},
      {"--port", K::WHOLE, "N", "relay: UDP port (default 7777; 0 = any free port)", 0, 65535, true},
      {"--min-proto", K::WHOLE, "N", "relay: least client protocol accepted (VT_MIN_PROTO wins)", 0, 1000000},
      {"--boosts", K::TEXT, "FILE", "relay: the boosts file (default user folder boosts.json)"},
  });
  return table;
}

// Two games on one user folder would sign in as one account and write over each other's save: the
// first holds the folder's lock while it runs. A test account (--online=NAME) has a lock of its own.
std::unique_ptr<vt::FileLock> lock_user_folder() {
  std::string name = "game.lock";
  if (auto profile = vt::Args::value("--online")) {
    const bool plain = !profile->empty() && profile->size() <= 64 &&
                       std::all_of(profile->begin(), profile->end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                       });
    if (plain) name = "game_" + *profile + ".lock";
  }
  vt::Paths::make_dirs(vt::Paths::user_dir());
  return std::make_unique<vt::FileLock>(vt::Paths::user(name), vt::FileLock::Mode::TRY);
}

// "--replay=FILE" names a spectator replay (with --spectator, by its ".vtreplay" name or by the
// file's own header) or a movement recording (by its magic; anything else too, so that its reader
// names what is wrong with it). A movement replay is prepared before the main scene loads the save
// (it plays from the recorded save, on copies of the save and the settings).
enum class ReplayKind { NONE, SPECTATOR, MOVEMENT };
ReplayKind replay_kind() {
  auto v = vt::Args::value("--replay");
  if (!v || v->empty()) return ReplayKind::NONE;
  if (vt::Spectator::wanted()) return ReplayKind::SPECTATOR;
  if (vt::MoveReplay::is_moves_file(*v)) return ReplayKind::MOVEMENT;
  const std::string ext = vt::SpectatorReplay::EXT;
  const bool named = v->size() > ext.size() && v->compare(v->size() - ext.size(), ext.size(), ext) == 0;
  return named || vt::SpectatorReplay::is_replay_file(*v) ? ReplayKind::SPECTATOR : ReplayKind::MOVEMENT;
}

void prepare_replay() {
  if (replay_kind() == ReplayKind::MOVEMENT) vt::MoveReplay::prepare(vt::MoveReplay::wanted());
}

bool display_named() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  const char* d = std::getenv("SDL_VIDEODRIVER");  // an explicit driver (offscreen, kmsdrm) needs no name
  return (x && *x) || (w && *w) || (d && *d);
}
}  // namespace

int main(int argc, char** argv) {
  vt::Args::init(argc, argv);
  // A mistyped switch or value must not quietly run on a default (a wrong port, a wrong account).
  std::string bad = switches().check(vt::Args::all());
  if (!bad.empty()) {
    std::fprintf(stderr, "vantorra: %s\n", bad.c_str());
    return 2;
  }
  if (vt::Args::has_any("--help") || vt::Args::has_any("-h")) {
    std::fputs(switches().help("usage: vantorra [switches]   (the game; --server for the relay)").c_str(), stdout);
    return 0;
  }
  if (vt::Args::has_any("--version")) {
    std::printf("vantorra %s (relay %s, protocol %d)\n", VERSION, vt::GameServer::NET_VERSION, vt::GameServer::PROTO);
    return 0;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  const bool server = vt::GameServer::wanted();
  std::unique_ptr<vt::FileLock> folder_lock;
  if (!server) {
    folder_lock = lock_user_folder();
    if (folder_lock->taken()) {
      std::fprintf(stderr,
                   "vantorra: another game is already running on the user folder %s; one game per folder "
                   "(give this one its own with VANTORRA_USER_DIR=FOLDER, or a test account with --online=NAME)\n",
                   vt::Paths::user_dir().c_str());
      return 1;
    }
  }

  // A spectator replay opens the spectator window even without --spectator.
  if (replay_kind() == ReplayKind::SPECTATOR) vt::Spectator::replay_given = true;

  vt::SceneTree tree;
  tree.set_has_display(false);
  if (!server) {
    // The game draws into a window when there is a display, else on the null renderer with the
    // same scene code.
    bool want = !vt::Args::headless_flag();
    if (want && !display_named()) {
      vt::print("vantorra: no display found (DISPLAY and WAYLAND_DISPLAY are unset); running headless without a window");
      want = false;
    }
    vt::Vec2i size{1280, 720};
    if (auto r = vt::Args::resolution()) size = {r->first, r->second};
    vt::DisplayServer::get().set_lost_hook(save_everything);
    bool drawing = vt::RenderingServer::get().boot(tree, "Vantorra", size, want);
    if (vt::PerfAB::off("views")) vt::RenderingServer::get().set_count_undrawn_views(false);
    if (want && !tree.has_display())
      vt::print("vantorra: the display could not be opened; running headless without a window");
    else if (want && !drawing)
      vt::print("vantorra: OpenGL 3.3 is not available; the window stays blank");
    if (vt::Spectator::wanted()) vt::Spectator::setup_window();
  }

  // Engine servers: declared after the tree so that they go before it. A relay server builds no
  // world, so it runs none of them.
  std::unique_ptr<vt::PhysicsServer> physics;
  std::unique_ptr<vt::XRServer> xr;
  std::unique_ptr<vt::AudioServer> audio;
  std::unique_ptr<vt::HeadsetPresenter> headset;
  if (!server) {
    physics = std::make_unique<vt::PhysicsServer>(&tree);
    xr = std::make_unique<vt::XRServer>(&tree);
    xr->initialize();
    // A rig that goes VR hands its viewport to the headset.
    headset = std::make_unique<vt::HeadsetPresenter>(xr.get());
    vt::HeadsetView::start = [&headset](vt::Viewport* v) { headset->start(v); };
    audio = std::make_unique<vt::AudioServer>(vt::AudioServer::Output::DEVICE);
    audio->attach(tree);
  }

  // Process-wide services exist before any scene and outlive the main scene.
  vt::Train::install(tree);
  vt::Settings::install(tree);
  // The backend client reads its configuration for the relay too; only a player signs in and
  // joins rooms.
  vt::Backend::install(tree);
  if (!server) vt::Net::install(tree);
  if (!server) prepare_replay();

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
  vt::HeadsetView::start = nullptr;
  headset.reset();
  if (audio) audio->detach();
  if (!server) {
    vt::RenderingServer::get().shutdown();
    vt::DisplayServer::get().shutdown();
  }
  save_everything();
  return code;
}
