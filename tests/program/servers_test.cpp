// The servers as scripts/run starts them: a relay or backend that cannot listen ends with a clear
// line and a failing code instead of idling beside the one that holds the port; the relay's
// published state goes into the user folder; a damaged backend database is kept aside; and
// scripts/run ends everything it started when it is stopped or when one of its servers dies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "tests/support/ports.h"
#include "child_process.h"

namespace vt::testing {
namespace {

// Holds a UDP port on 127.0.0.1 for as long as it lives.
struct HeldUdp {
  int fd = -1;
  int port = 0;
  HeldUdp() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~HeldUdp() { ::close(fd); }
};

bool built() { return fs::exists(VT_PROGRAM) && fs::exists(VT_BACKEND); }

// A resource folder whose backend configuration names the test's own backend port, so that no
// request reaches a backend some other run has on the usual port.
fs::path own_backend_config(const TempDir& dir, int port) {
  fs::create_directories(dir / "res/net");
  std::ofstream(dir / "res/net/supabase.cfg")
      << "[supabase]\nurl=\"http://127.0.0.1:" << port << "\"\nanon_key=\"test-key\"\n";
  return dir / "res";
}

std::vector<std::pair<std::string, std::string>> relay_env(const fs::path& res) {
  return {{"VT_BIND", "127.0.0.1"}, {"VT_LIVE", ""}, {"VT_SERVER_TOKEN", ""}, {"VT_MIN_PROTO", ""},
          {"VANTORRA_RES_DIR", res.string()}};
}

TEST(Servers, RelayPublishesIntoTheUserFolderAndASecondOnItsPortEnds) {
  if (!built()) GTEST_SKIP() << "the programs are not built";
  TempDir dir("relay");
  fs::create_directories(dir / "user");
  fs::create_directories(dir / "cwd");
  int port = vt::test::free_tcp_udp_port();
  ASSERT_GT(port, 0);
  const std::string p = "--port=" + std::to_string(port);
  const fs::path res = own_backend_config(dir, vt::test::free_tcp_udp_port());
  Child first;
  start(first, {{VT_PROGRAM, "--server", p}, relay_env(res), dir / "user", dir / "cwd", dir / "first.txt"});
  ASSERT_TRUE(wait_until([&] { return first.has("listening on UDP " + std::to_string(port)); }, 30)) << first.out();
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "user/live.json"); }, 20)) << first.out();
  EXPECT_TRUE(fs::is_empty(dir / "cwd")) << "nothing is written into the current folder";

  std::string out;
  int code = run_to_end({{VT_PROGRAM, "--server", p}, relay_env(res), dir / "user", dir / "cwd", dir / "second.txt"}, &out);
  EXPECT_NE(code, 0) << out;
  EXPECT_NE(code, -1) << "a relay that cannot listen must not stay alive\n" << out;
  EXPECT_NE(out.find("GameServer: can't listen on UDP " + std::to_string(port)), std::string::npos) << out;
  EXPECT_EQ(first.wait(0), -1) << "the first relay keeps serving";
  ::kill(first.pid, SIGTERM);
  EXPECT_EQ(first.wait(20), 0) << first.out();
}

TEST(Servers, BackendRefusesATakenPortAndKeepsADamagedDatabaseAside) {
  if (!built()) GTEST_SKIP() << "the programs are not built";
  TempDir dir("backend");
  fs::create_directories(dir / "user");
  const std::string garbage = "this is not a database, and never was one";
  std::ofstream(dir / "one.sqlite", std::ios::binary) << garbage;
  int port = vt::test::free_tcp_udp_port();
  ASSERT_GT(port, 0);
  auto args = [&](const std::string& db) {
    return std::vector<std::string>{VT_BACKEND, "--port=" + std::to_string(port), "--db=" + (dir / db).string(),
                                    "--anon-key=test-key"};
  };
  Child first;
  start(first, {args("one.sqlite"), {{"VT_SERVER_TOKEN", ""}}, dir / "user", {}, dir / "first.txt"});
  ASSERT_TRUE(wait_until([&] { return first.has("Backend: listening on"); }, 30)) << first.out();
  EXPECT_EQ(slurp(dir / "one.sqlite.bad"), garbage);
  EXPECT_NE(first.out().find("was damaged; kept it as " + (dir / "one.sqlite.bad").string()), std::string::npos)
      << first.out();

  // A second one, with its own database, on the same port.
  std::string out;
  int code = run_to_end({args("two.sqlite"), {{"VT_SERVER_TOKEN", ""}}, dir / "user", {}, dir / "second.txt"}, &out);
  EXPECT_NE(code, 0) << out;
  EXPECT_NE(code, -1) << "it must not serve beside the first\n" << out;
  EXPECT_NE(out.find("Backend: can't listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << out;
  EXPECT_EQ(first.wait(0), -1) << "the first backend keeps serving";
  ::kill(first.pid, SIGTERM);
  EXPECT_EQ(first.wait(20), 0) << first.out();

  // Bad switches are refused before anything opens.
  for (const char* bad : {"--port=abc", "--bogus", "--db"}) {
    int c = run_to_end({{VT_BACKEND, bad, "--db=" + (dir / "three.sqlite").string()}, {}, dir / "user", {},
                        dir / "third.txt"}, &out);
    EXPECT_EQ(c, 2) << bad << "\n" << out;
  }
  EXPECT_FALSE(fs::exists(dir / "three.sqlite"));
  EXPECT_EQ(run_to_end({{VT_BACKEND, "--help"}, {}, dir / "user", {}, dir / "help.txt"}, &out), 0) << out;
  EXPECT_NE(out.find("--db=PATH"), std::string::npos) << out;
}

// Signed in, the game says so in one line, with the player's name and account.
TEST(Servers, GameSaysAsWhomItSignedIn) {
  if (!built()) GTEST_SKIP() << "the programs are not built";
  TempDir dir("signin");
  fs::create_directories(dir / "user");
  int port = vt::test::free_tcp_udp_port();
  ASSERT_GT(port, 0);
  const fs::path res = own_backend_config(dir, port);
  Child be;
  start(be, {{VT_BACKEND, "--port=" + std::to_string(port), "--db=" + (dir / "b.sqlite").string(), "--anon-key=test-key"},
             {{"VT_SERVER_TOKEN", ""}}, dir / "user", {}, dir / "backend.txt"});
  ASSERT_TRUE(wait_until([&] { return be.has("Backend: listening on"); }, 30)) << be.out();
  std::ofstream(dir / "user/zembrit.cfg") << "[settings]\nname=\"ZAZA\"\n";
  Child game;
  start(game, {{VT_PROGRAM, "--headless"}, {{"VANTORRA_RES_DIR", res.string()}}, dir / "user", {},
               dir / "game.txt"});
  ASSERT_TRUE(wait_until([&] { return game.has("Backend: signed in as ZAZA (account "); }, 30)) << game.out();
  ::kill(game.pid, SIGTERM);
  EXPECT_EQ(game.wait(20), 0) << game.out();
  ::kill(be.pid, SIGTERM);
  EXPECT_EQ(be.wait(20), 0) << be.out();
}

struct RunScript {
  TempDir dir{"run"};
  int backend_port = vt::test::free_tcp_udp_port();
  int relay_port = 0;
  Child c;
  RunScript() { fs::create_directories(dir / "user"); }
  void launch() {
    if (relay_port == 0) relay_port = vt::test::free_tcp_udp_port();
    start(c, {{"/bin/bash", VT_RUN_SCRIPT, "--headless", "--offline"},
              {{"VT_RUN_NO_BUILD", "1"},
               {"VT_RUN_BUILD", VT_BUILD_DIR},
               {"VT_BACKEND_PORT", std::to_string(backend_port)},
               {"VT_RELAY_PORT", std::to_string(relay_port)},
               {"VT_LIVE", ""},
               {"VANTORRA_RES_DIR", own_backend_config(dir, backend_port).string()},
               {"XDG_DATA_HOME", ""}},
              dir / "user", {}, dir / "out.txt"});
  }
};

TEST(Servers, RunScriptEndsAllItStartedWhenStopped) {
  if (!built()) GTEST_SKIP() << "the programs are not built";
  RunScript r;
  std::ofstream(r.dir / "user/backend.sqlite", std::ios::binary) << "garbage, not a database";
  r.launch();
  // However long a loaded machine takes to build the world, the script and its game keep saying
  // how far they are: wait for the word, not for a time.
  ASSERT_TRUE(wait_while_talking(r.c, [&] { return r.c.has("save + hide world: PLAYABLE") && r.c.has("listening on UDP"); },
                                 90, 280))
      << r.c.out();
  EXPECT_NE(r.c.out().find("backend.sqlite was damaged; kept it as"), std::string::npos) << r.c.out();
  // Only the script is told; the game and both servers go with it.
  ::kill(r.c.pid, SIGTERM);
  EXPECT_NE(r.c.wait(30), -1) << r.c.out();
  EXPECT_TRUE(wait_until([&] { return !r.c.group_alive(); }, 20)) << "something it started is still running\n"
                                                                   << r.c.out();
  EXPECT_NE(r.c.out().find("scripts/run: stopped by SIGTERM"), std::string::npos) << r.c.out();
}

TEST(Servers, RunScriptStopsWhenAServerCannotStart) {
  if (!built()) GTEST_SKIP() << "the programs are not built";
  HeldUdp held;
  ASSERT_GT(held.port, 0);
  RunScript r;
  r.relay_port = held.port;
  r.launch();
  int code = r.c.wait(60);
  EXPECT_NE(code, -1) << "the script must not carry on without its relay\n" << r.c.out();
  EXPECT_NE(code, 0) << r.c.out();
  EXPECT_NE(r.c.out().find("scripts/run: the relay ended (exit 1); stopping the rest"), std::string::npos)
      << r.c.out();
  EXPECT_TRUE(wait_until([&] { return !r.c.group_alive(); }, 20)) << r.c.out();
}

}  // namespace
}  // namespace vt::testing
