// The real relay server (vantorra --server) lists itself here through its heartbeat.
// Skipped when the game program has not been built in this build folder.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/ports.h"
#include "backend_process.h"

extern char** environ;

using namespace vt;
using namespace vt::test;

namespace {

}  // namespace

TEST(BackendRelay, RelayHeartbeatListsTheServer) {
  std::string game = std::string(VT_BUILD_DIR) + "/vantorra";
  if (access(game.c_str(), X_OK) != 0) GTEST_SKIP() << "the game program is not built here";
  // The same token is given to the relay below as VT_SERVER_TOKEN; the two must match for its
  // heartbeat to be accepted.
  BackendProcess b({"--server-token=relay-heartbeat-token"});
  ASSERT_TRUE(b.start());

  // The relay reads the backend's address and key from net/supabase.cfg under its data root.
  std::string res = b.dir() + "/res";
  ASSERT_EQ(system(("mkdir -p '" + res + "/net' '" + b.dir() + "/user'").c_str()), 0);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the relay starts.
  std::ofstream(res + "/net/supabase.cfg") << "[supabase]\nurl=\"http://127.0.0.1:" << b.port() << "\"\nanon_key=\""
                                           << TEST_KEY << "\"\n";
  int udp = vt::test::free_udp_port();
  ASSERT_NE(udp, 0);
  std::vector<std::string> args = {game, "--server", "--headless", "--port=" + std::to_string(udp)};
  std::vector<std::string> env;
  // Inherited settings that could steer the relay are dropped, so the shell running the tests
  // cannot change the result. It also keeps the values added below from appearing twice.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("VT_", 0) == 0 || kv.rfind("VANTORRA_", 0) == 0 || kv.rfind("FLY_REGION=", 0) == 0) continue;
    env.push_back(kv);
  }
  for (std::string kv : {"VANTORRA_RES_DIR=" + res, "VANTORRA_USER_DIR=" + b.dir() + "/user",
                         std::string("VT_SERVER_TOKEN=relay-heartbeat-token"), std::string("VT_BIND=127.0.0.1"),
                         std::string("VT_PUBLIC_ADDR=127.0.0.1"), "VT_LIVE=" + b.dir() + "/live.json",
                         std::string("FLY_REGION=loc")})
    env.push_back(kv);
  // Both arrays point into args and env, so those vectors must be complete by now and stay
  // unchanged until the spawn.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string log = b.dir() + "/relay.log";
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  Json rows;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // An empty list only means that no heartbeat has arrived yet, so the query is repeated every 100
  // ms for up to 20 seconds.
  while (std::chrono::steady_clock::now() < deadline) {
    rows = b.get("/rest/v1/game_servers?select=addr,port,players,region&version=eq.vt-net-2").body;
    if (rows.is_array() && !rows.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The relay is stopped before the rows are checked, so a failed comparison leaves no process
  // behind. It gets 100 waits of 50 ms, about five seconds, to exit by itself.
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Zero means the child is still running. If the loop already reaped it, waitpid returns -1 here,
  // and no signal goes to a pid that may since belong to another process.
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Comparing the whole array also proves that there is exactly one row, with only the selected
  // columns. On a timeout rows is still empty or an error body, and this reports it.
  EXPECT_EQ(rows, (Json::array({Json{{"addr", "127.0.0.1"}, {"port", udp}, {"players", 0}, {"region", "loc"}}})));
}
