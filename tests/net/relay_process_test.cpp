// The real program started as a relay ("vantorra --server") on 127.0.0.1, checking logins with the
// real vantorra-backend, and real transport clients: players meet in a room, exchange room
// messages and avatar states, part; a flood, garbage and a vanished handshake leave the others
// served; an old client and the seventeenth player are refused; the heartbeat lists the server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/ports.h"
#include "backend_process.h"
#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "relay_test_client.h"
#include "net/protocol.h"

namespace kind = vt::protocol::kind;
using vt::protocol::KIND;

using namespace vt;
using vt::test::RelayClient;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr const char* SERVER_TOKEN = "relay-proc-secret";

class RelayProcess : public ::testing::Test {
 protected:
  fs::path dir;
  fs::path out;
  int port = 0;
  pid_t pid = -1;
  std::vector<std::unique_ptr<RelayClient>> clients;
  vt::test::BackendProcess be{{std::string("--server-token=") + SERVER_TOKEN}};

  void SetUp() override {
    fs::path exe = fs::path(VT_BUILD_DIR) / "vantorra";
    if (!fs::exists(exe)) GTEST_SKIP() << "the program is not built in this tree";
    ASSERT_TRUE(be.start());
    dir = fs::temp_directory_path() / strf("vt_relay_proc_%d", static_cast<int>(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "res" / "net");
    // The relay reads the backend's address and key from its resource folder.
    std::ofstream(dir / "res" / "net" / "supabase.cfg")
        << strf("[supabase]\nurl=\"http://127.0.0.1:%d\"\nanon_key=\"%s\"\n", be.port(), vt::test::TEST_KEY);
    port = vt::test::free_udp_port();
    out = dir / "out.txt";
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(126);
      setenv("VT_BIND", "127.0.0.1", 1);
      setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
      setenv("VANTORRA_RES_DIR", (dir / "res").c_str(), 1);
      setenv("VT_SERVER_TOKEN", SERVER_TOKEN, 1);
      setenv("VT_PUBLIC_ADDR", "127.0.0.1", 1);
      setenv("FLY_REGION", "lcl", 1);
      unsetenv("VT_LIVE");
      unsetenv("VT_MIN_PROTO");
      FILE* f = std::freopen(out.c_str(), "w", stdout);
      if (f) ::dup2(::fileno(stdout), 2);
      std::string p = "--port=" + std::to_string(port);
      execl(exe.c_str(), exe.c_str(), "--server", p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(wait_for([&] { return log().find(strf("listening on UDP %d", port)) != std::string::npos; }, 20000))
        << log();
  }
  void TearDown() override {
    clients.clear();
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5000);
      if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      EXPECT_TRUE(ended) << "the relay did not stop on SIGTERM";
    }
    if (!dir.empty()) fs::remove_all(dir);
  }

  std::string log() const { return slurp(out); }

  // Polls every client until pred holds, bounded in time.
  bool wait_for(const std::function<bool()>& pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      for (auto& c : clients) c->poll();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }
  // from: the loopback address it speaks from (another machine's, when not empty).
  RelayClient* connect(const std::string& from = "") {
    clients.push_back(std::make_unique<RelayClient>());
    RelayClient* c = clients.back().get();
    EXPECT_TRUE(c->open(port, from));
    EXPECT_TRUE(wait_for([&] { return c->connected; }, 5000));
    return c;
  }
  static Json hi(const std::string& room, const std::string& name, const std::string& user, Json fr,
                 const std::string& tok, const std::string& ver = "vt-net-2") {
    Json h{{KIND, kind::HI}, {"ver", ver}, {"pv", 5}, {"room", room}, {"name", name}, {"user", user}, {"fr", fr}};
    if (!tok.empty()) h["tok"] = tok;
    return h;
  }
  RelayClient* join(const std::string& room, const std::string& name, const vt::test::Session& s, Json fr,
                    const std::string& from = "") {
    RelayClient* c = connect(from);
    c->send(hi(room, name, s.uid, fr, s.access));
    EXPECT_TRUE(wait_for([&] { return c->has(kind::HELLO) || c->closed; }, 5000));
    return c;
  }
  static int peer_of(RelayClient* c) { return static_cast<int>(jint(c->of(kind::HELLO).at(0), "peer")); }
};

TEST_F(RelayProcess, ServesRoomsRefusesTheWrongAndSurvivesHostileClients) {
  vt::test::Session sa = be.signup(), sb = be.signup(), sc = be.signup();
  ASSERT_FALSE(sa.uid.empty() || sb.uid.empty() || sc.uid.empty());
  RelayClient* a = join("forest", "ALICE", sa, {sb.uid});
  RelayClient* b = join("forest", "BOB", sb, {sa.uid});
  RelayClient* c = join("forest", "CAROL", sc, Json::array());
  ASSERT_TRUE(a->has(kind::HELLO) && b->has(kind::HELLO) && c->has(kind::HELLO));
  EXPECT_EQ(b->of(kind::HELLO)[0]["peers"].size(), 1u);
  ASSERT_TRUE(wait_for([&] { return a->of(kind::JOIN).size() == 2; }, 3000));

  // Room messages and avatar states reach every other member, with the sender's id.
  a->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "chop"}, {"i", 4}}}});
  Bytes state(38, 0x11);
  b->send(Json::array({peer_of(a), Json::binary(state)}), false);
  ASSERT_TRUE(wait_for([&] { return b->has(kind::FROM) && c->has(kind::FROM) && a->has(""); }, 3000));
  EXPECT_EQ(b->of(kind::FROM)[0]["p"], peer_of(a));
  EXPECT_EQ(b->of(kind::FROM)[0]["d"]["t"], "chop");
  EXPECT_EQ(a->of("")[0][0], peer_of(b));
  EXPECT_EQ(a->of("")[0][1].get_binary(), state);
  EXPECT_FALSE(c->has(""));  // a state for one peer goes to that peer alone

  // Presence over a short-lived connection proves the asker with its login (before any hello).
  RelayClient* q = connect();
  q->send(Json{{KIND, kind::WHERE}, {"user", sb.uid}, {"ask", {sa.uid, sc.uid}}, {"tok", sb.access}});
  ASSERT_TRUE(wait_for([&] { return q->has(kind::WHERE); }, 5000));
  Json l = q->of(kind::WHERE)[0]["l"];
  EXPECT_EQ(jstr(jget(l, sa.uid), "room"), "forest") << l.dump();
  EXPECT_FALSE(l.contains(sc.uid));  // carol does not list bob

  // Hostile clients: garbage, a truncated value, oversized data, a wrong but well-formed message,
  // a flood past the rate, and one that vanishes in the middle of its handshake.
  // From a machine of its own: the players of one address share one share of the room, which
  // would bound the burst below before the connection's own rate does.
  RelayClient* bad = join("forest", "MALLORY", be.signup(), Json::array(), "127.0.0.5");
  ASSERT_TRUE(bad->has(kind::HELLO));
  size_t b_from_before = b->of(kind::FROM).size();
  bad->send_raw(Bytes{0xff, 0xfe, 0x00, 0x13, 0x37});
  Bytes trunc = bytes_encode(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "tap"}}}});
  trunc.resize(trunc.size() / 2);
  bad->send_raw(trunc);
  bad->send_raw(Bytes(20000, 0x41));
  bad->send(Json{{KIND, kind::TO}, {"p", "everyone"}, {"d", 12}});
  RelayClient* ghost = connect();
  ghost->host.disconnect(ghost->server, false);
  // Bad input is logged once per sender and second, however much of it comes.
  wait_for([] { return false; }, 1200);
  std::string text = log();
  EXPECT_GE(count_of(text, "GameServer: dropped "), 1u) << text;
  EXPECT_LE(count_of(text, "GameServer: dropped "), 2u) << text;  // the five may straddle a window
  EXPECT_NE(text.find(strf("dropped undecodable data from %d", peer_of(bad))), std::string::npos) << text;
  // A burst of 600 within a window or two: at most 240 a window go through.
  for (int i = 0; i < 600; ++i) bad->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "tap"}, {"n", i}}}});
  ASSERT_TRUE(wait_for([&] { return b->of(kind::FROM).size() >= b_from_before + 200; }, 5000));
  wait_for([] { return false; }, 500);
  size_t flood = 0;
  for (auto& m : b->of(kind::FROM))
    if (m["p"] == peer_of(bad)) ++flood;
  EXPECT_LE(flood, 480u);
  size_t rate_lines = count_of(log(), strf("messages above the rate from %d", peer_of(bad)));
  EXPECT_GE(rate_lines, 1u) << log();
  EXPECT_LE(rate_lines, 2u) << log();

  // Everybody else is still served.
  b->send(Json{{KIND, kind::TO}, {"p", peer_of(a)}, {"d", {{"t", "tap"}, {"after", true}}}});
  ASSERT_TRUE(wait_for([&] {
    for (auto& m : a->of(kind::FROM))
      if (m["d"].contains("after")) return true;
    return false;
  }, 3000));

  // An old client is told to update and closed.
  RelayClient* old = connect();
  old->send(hi("forest", "OLD", "", Json::array(), "", "vt-net-1"));
  ASSERT_TRUE(wait_for([&] { return old->closed; }, 5000));
  ASSERT_TRUE(old->has(kind::OLD));
  EXPECT_EQ(old->of(kind::OLD)[0]["ver"], "vt-net-2");
  EXPECT_EQ(old->of(kind::OLD)[0]["yours"], "vt-net-1");

  // A room of sixteen turns the seventeenth away.
  for (int i = 0; i < 16; ++i) {
    RelayClient* f = connect();
    f->send(hi("store", strf("F%d", i), "", Json::array(), ""));
  }
  RelayClient* last = clients.back().get();
  ASSERT_TRUE(wait_for([&] { return last->has(kind::HELLO); }, 5000));
  RelayClient* extra = connect();
  extra->send(hi("store", "EXTRA", "", Json::array(), ""));
  ASSERT_TRUE(wait_for([&] { return extra->closed; }, 5000));
  EXPECT_TRUE(extra->has(kind::FULL));

  // Parting is seen by the rest of the room.
  int bob = peer_of(b);
  b->host.disconnect(b->server, true);
  b->host.flush();
  ASSERT_TRUE(wait_for([&] {
    for (auto& m : a->of(kind::LEFT))
      if (m["peer"] == bob) return true;
    return false;
  }, 5000));
  EXPECT_NE(log().find(strf("left  %d BOB (forest)", bob)), std::string::npos);

  // The live status file and the backend's server list show the relay; its token is never printed.
  ASSERT_TRUE(wait_for([&] {
    Json j = json_parse(slurp(dir / "live.json"));
    return j.is_object() && jint(j["rooms"], "store") == 16;
  }, 6000));
  ASSERT_TRUE(wait_for([&] {
    return vt::test::db_int(be.db_path(), strf("SELECT COUNT(*) FROM game_servers WHERE port = %d AND region = 'lcl'", port)) == 1;
  }, 5000)) << log();
  EXPECT_EQ(log().find(SERVER_TOKEN), std::string::npos);
}

}  // namespace
