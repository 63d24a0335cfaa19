#pragma once
// What the two-player tests share beyond the games' harness: the names of the variables through
// which the first process tells the second its role, the servers and the marker folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/paths.h"
#include "game/save/save_game.h"
#include "game_player.h"
#include "net/game_server.h"

namespace vt::two_players {

using namespace vt::testing::game;

constexpr const char* ROLE = "VT_TWO_PLAYERS_ROLE";
constexpr const char* RELAY = "VT_TWO_PLAYERS_RELAY";
constexpr const char* BACKEND = "VT_TWO_PLAYERS_BACKEND";
constexpr const char* SHARED = "VT_TWO_PLAYERS_DIR";

// The first game of a two-game test and what it stands on: the real backend, the relay in the first
// game's own tree (it runs beside that game's main scene), and the launch of the second game, which
// is this test program again, running one test with its role variable set to "b".
struct GamePair {
  vt::testing::TempDir shared, home_a, home_b;
  vt::test::BackendProcess be;
  std::unique_ptr<Player> a;
  GameServer* relay = nullptr;
  int relay_port = 0;
  vt::testing::Child child;
  vt::testing::Launch launch;

  // Runs once the backend answers, before the first game starts (accounts a test needs ahead).
  std::function<bool()> before_games;

  explicit GamePair(const std::string& tag) : shared(tag), home_a(tag + "-a"), home_b(tag + "-b") {}
  // The next test in this process starts with no switches of this one, even after a failed assert.
  ~GamePair() {
    Args::set({});
    unsetenv("VT_BIND");
  }

  // Starts the backend, the first game and its relay, and readies the launch of second_test;
  // false when a server could not start.
  bool start(const std::string& second_test, const char* role_env) {
    setenv("VANTORRA_USER_DIR", home_a.path.c_str(), 1);
    setenv("VT_BIND", "127.0.0.1", 1);
    Paths::reset();
    SaveGame::reset();
    if (!be.start()) return false;
    if (before_games && !before_games()) return false;
    a = std::make_unique<Player>(home_a.path, be.port(), 0);
    auto srv = std::make_unique<GameServer>();
    srv->port = 0;
    srv->url = strf("http://127.0.0.1:%d", be.port());
    srv->key = vt::test::TEST_KEY;
    relay = a->tree.root()->add_child(std::move(srv));
    if (!relay->listening()) return false;
    relay_port = relay->local_port();
    Net::main->opt.server_host = "127.0.0.1";
    Net::main->opt.server_port = relay_port;
    launch.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + second_test};
    launch.env = {{role_env, "b"}, {RELAY, std::to_string(relay_port)}, {BACKEND, std::to_string(be.port())},
                  {SHARED, shared.path.string()}, {"VT_BIND", "127.0.0.1"}};
    launch.user_dir = home_b.path;
    launch.log = shared / "b.log";
    return true;
  }
  // Starts the second game.
  void launch_second() { vt::testing::start(child, launch); }
  // Once the first game stands at the hub (within 120 s of game time), starts the second.
  bool open() {
    if (!a->until([&] { return a->main->world_done && a->hub(); }, 120.0)) return false;
    launch_second();
    return true;
  }
  // Tells the second game the test is done and waits for its exit code (-1 past `bound` seconds).
  int finish(int bound = 60) {
    mark(shared.path, "done");
    return child.wait(bound);
  }
};

// The first game's test of a pair. `open` starts the servers and the first game, readies the launch
// of the helper test (the second game) with its role variable, and once the first stands at the hub
// launches it; a test that needs more first (accounts, a first run) sets them on `pair` in between
// with start and launch_second.
class FirstGame : public ::testing::Test {
 protected:
  std::optional<GamePair> pair;
  bool start(const std::string& tag, const std::string& helper, const char* role_env) {
    pair.emplace(tag);
    return pair->start(helper, role_env);
  }
  bool open(const std::string& tag, const std::string& helper, const char* role_env) {
    return start(tag, helper, role_env) && pair->open();
  }
};

// The second game of a pair: a helper test that only the first game's test launches (its suite's
// name ends in "Helper", which the test lists leave out). `open` plays it on the first's backend and
// relay, its shared folder in `dir`; run any other way it skips.
class SecondGame : public ::testing::Test {
 protected:
  fs::path dir;
  std::unique_ptr<Player> game;
  bool open(const char* role_env, bool first_run = false) {
    if (env(role_env) != "b") return false;
    dir = env(SHARED);
    game = std::make_unique<Player>(dir, std::atoi(env(BACKEND).c_str()), std::atoi(env(RELAY).c_str()), first_run);
    return true;
  }
};

// A pair in which the second game watches the first: it stands still 3 m beside the spawn, its own
// walk off, and marks "b_ready" once the first player's head has reached it; the first waits for
// that mark. A wait that runs out (120 s of game time) fails the test fatally.
class WatchedGame : public FirstGame {
 protected:
  void open_watched(const std::string& tag, const std::string& helper, const char* role_env) {
    ASSERT_TRUE(open(tag, helper, role_env));
    ASSERT_TRUE(pair->a->play_until([&] { return marked(pair->shared.path, "b_ready"); }, 120.0)) << pair->child.out();
  }
};

class WatchingGame : public SecondGame {
 protected:
  // False when run any other way than by the first game's test (the helper skips).
  bool stand_watching(const char* role_env) {
    if (!open(role_env)) return false;
    _stand();
    return true;
  }

 private:
  void _stand() {
    Player& p = *game;
    ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub(); }, 120.0));
    p.main->player->set_physics_process(false);
    p.hold_at(p.main->spawn + Vec3(-3.0f, 1.6f, 0.0f));
    ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr && p.other()->head != Vec3(0.0f); }, 120.0));
    mark(dir, "b_ready");
  }
};

// The second game's end: once the first marks "done" (within `bound` seconds of game time), it
// leaves the room and lets the leaving go out.
inline bool leave_when_done(Player& p, const fs::path& dir, double bound = 60.0) {
  const bool done = p.play_until([&] { return marked(dir, "done"); }, bound);
  Net::main->leave_world();
  p.until([] { return false; }, 0.3);
  return done;
}

}  // namespace vt::two_players
