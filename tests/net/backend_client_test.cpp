// The backend client against the real vantorra-backend on 127.0.0.1 with a database in a temp
// folder: guest sign-up, refresh on the next start, owner-only account file, procedure calls and
// table reads, and an account that survives answers that do not refuse its token.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "backend_process.h"
#include "engine/core/args.h"
#include "tests/support/ports.h"
#include "engine/core/config_file.h"
#include "net/backend.h"
#include "net/supabase_signal.h"
#include "net_test_env.h"

using namespace vt;
using vt::test::BackendProcess;
using vt::test::run_until;

namespace {

class BackendClient : public vt::test::NetEnv {
 protected:
  std::string write_cfg(const std::string& url, const std::string& key) {
    std::string p = (dir / "supabase.cfg").string();
    std::ofstream(p) << "[supabase]\nurl=\"" << url << "\"\nanon_key=\"" << key << "\"\n";
    return p;
  }
  // A Backend in its own tree, reading cfg.
  Backend* make(SceneTree& tree, const std::string& cfg, double wait_scale = 1.0) {
    auto b = std::make_unique<Backend>();
    b->config_path = cfg;
    b->wait_scale = wait_scale;
    return tree.root()->add_child(std::move(b));
  }
  void write_account(const std::string& token, const std::string& uid) {
    ConfigFile acc;
    acc.set_value("auth", "refresh_token", token);
    acc.set_value("auth", "uid", uid);
    acc.set_value("meta", "version", 1);
    ASSERT_TRUE(acc.save(Paths::user("account.cfg")));
  }
  ConfigFile account() {
    ConfigFile acc;
    acc.load(Paths::user("account.cfg"));
    return acc;
  }
  // Awaits a pending value by stepping the tree (bounded).
  template <class T>
  T wait(SceneTree& tree, Pending<T> p) {
    EXPECT_TRUE(run_until(tree, [&] { return p.ready(); }, 60.0));
    return p.ready() ? p.value() : T{};
  }
};

TEST_F(BackendClient, SignsUpKeepsTheAccountPrivateAndRefreshesOnTheNextStart) {
  BackendProcess be;
  ASSERT_TRUE(be.start());
  std::string cfg = write_cfg(strf("http://127.0.0.1:%d/", be.port()), vt::test::TEST_KEY);
  std::string uid, token;
  {
    SceneTree tree;
    Backend* b = make(tree, cfg);
    bool signalled = false;
    b->status_changed.connect([&](bool on) { signalled = on; });
    ASSERT_TRUE(run_until(tree, [&] { return b->online(); })) << b->last_error;
    EXPECT_TRUE(signalled);
    EXPECT_EQ(b->url, strf("http://127.0.0.1:%d", be.port()));  // the trailing "/" is gone
    uid = b->uid;
    token = b->access_token;
    ASSERT_FALSE(uid.empty());

    struct stat st{};
    ASSERT_EQ(::stat(b->account_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ConfigFile acc = account();
    EXPECT_EQ(acc.get_value("auth", "uid", ""), uid);
    EXPECT_FALSE(acc.get_value("auth", "refresh_token", "").get<std::string>().empty());
    EXPECT_EQ(acc.get_value("meta", "version", 0), 1);
    auto text = Paths::read_text(b->account_path);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find(token), std::string::npos) << "the access token is never stored";

    // Procedure results: an object passes as it came, a bare value is wrapped, an error is "server".
    Json r = wait(tree, b->rpc_call("is_bug_hunter"));
    EXPECT_EQ(r, (Json{{"ok", true}, {"value", false}}));
    EXPECT_FALSE(wait(tree, b->is_bug_hunter()));
    EXPECT_EQ(wait(tree, b->bug_hunter_count()), 0);
    r = wait(tree, b->rpc_call("no_such_procedure"));
    EXPECT_EQ(jstr(r, "reason"), "server");
    EXPECT_EQ(jint(r, "code"), 404);
    r = wait(tree, b->rpc_call("join_room", Json{{"p_code", "abc"}, {"p_name", "ZED"}}));
    EXPECT_TRUE(jbool(r, "ok")) << r.dump();
    EXPECT_TRUE(jget(r, "peers").is_array());
    Json rows = wait(tree, b->rest_get("/rest/v1/game_servers?select=addr,port,players&version=eq.vt-net-2"));
    EXPECT_TRUE(rows.is_array());

    // A stale access token: the 401 refreshes the session and the call goes out again.
    b->access_token = "stale";
    r = wait(tree, b->rpc_call("is_bug_hunter"));
    EXPECT_TRUE(jbool(r, "ok")) << r.dump();
    EXPECT_NE(b->access_token, "stale");
    EXPECT_EQ(b->uid, uid);
    // An empty 204 answer is a null value; a bare array is wrapped as the value.
    r = wait(tree, b->rpc_call("log_moderator", Json{{"p_name", "MODDY"}}));
    EXPECT_EQ(r, (Json{{"ok", true}, {"value", nullptr}}));
    r = wait(tree, b->rpc_call("rtc_take"));
    EXPECT_EQ(r, (Json{{"ok", true}, {"value", Json::array()}}));
    // A refusal of the procedure itself comes back as its own object, unchanged.
    r = wait(tree, b->rpc_call("join_room", Json{{"p_code", "!!"}, {"p_name", "ZED"}}));
    EXPECT_EQ(r, (Json{{"ok", false}, {"reason", "bad_code"}}));
  }
  // The next start refreshes with the saved token and keeps the same account.
  {
    SceneTree tree;
    Backend* b = make(tree, cfg);
    ASSERT_TRUE(run_until(tree, [&] { return b->online(); })) << b->last_error;
    EXPECT_EQ(b->uid, uid);
    EXPECT_NE(b->access_token, token);
  }
  // No token ever reaches the log.
  EXPECT_EQ(all_lines().find(token), std::string::npos);
}

TEST_F(BackendClient, SignallingTakesKeepTheirMessagesUntilTheNextTakeSaysTheyArrived) {
  BackendProcess be;
  ASSERT_TRUE(be.start());
  std::string cfg = write_cfg(strf("http://127.0.0.1:%d", be.port()), vt::test::TEST_KEY);
  SceneTree tree;
  Backend* b = make(tree, cfg);
  ASSERT_TRUE(run_until(tree, [&] { return b->online(); })) << b->last_error;
  ASSERT_TRUE(jbool(wait(tree, b->rpc_call("join_room", Json{{"p_code", "TAKE"}, {"p_name", "ME"}})), "ok"));
  vt::test::Session other = be.signup();
  int64_t peer = jint(be.rpc("join_room", Json{{"p_code", "TAKE"}}, other.access).body, "peer_id");
  auto offer = [&](int i) {
    return jbool(be.rpc("rtc_send", Json{{"p_to", b->uid}, {"p_payload", Json{{"kind", "ice"}, {"peer", peer}, {"index", i}}}},
                        other.access)
                     .body,
                 "ok");
  };
  SupabaseSignal ch(b);
  ASSERT_TRUE(offer(1));
  Json got = wait(tree, ch.take());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(jint(jget(got[0], "payload"), "index"), 1);
  // The answered take is kept under its reference (a lost answer would be asked again) until the
  // next take names it as arrived.
  EXPECT_EQ(vt::test::db_int(be.db_path(), "SELECT COUNT(*) FROM rtc_takes WHERE open = 1"), 1);
  ASSERT_TRUE(offer(2));
  got = wait(tree, ch.take());
  ASSERT_EQ(got.size(), 1u) << "each message comes once";
  EXPECT_EQ(jint(jget(got[0], "payload"), "index"), 2);
  EXPECT_EQ(vt::test::db_int(be.db_path(), "SELECT COUNT(*) FROM rtc_takes WHERE open = 1"), 1);
  EXPECT_EQ(wait(tree, ch.take()).size(), 0u);
}

TEST_F(BackendClient, ConcurrentCallsNearExpiryShareOneRefresh) {
  BackendProcess be;
  ASSERT_TRUE(be.start());
  std::string cfg = write_cfg(strf("http://127.0.0.1:%d", be.port()), vt::test::TEST_KEY);
  SceneTree tree;
  Backend* b = make(tree, cfg);
  ASSERT_TRUE(run_until(tree, [&] { return b->online(); }));
  std::string before = account().get_value("auth", "refresh_token", "").get<std::string>();
  // Make the token look about to run out: both calls refresh first, through the same request.
  Pending<bool> first = b->refresh_session();
  Pending<bool> second = b->refresh_session();
  ASSERT_TRUE(run_until(tree, [&] { return first.ready() && second.ready(); }));
  EXPECT_TRUE(first.value());
  EXPECT_TRUE(second.value());
  std::string after = account().get_value("auth", "refresh_token", "").get<std::string>();
  EXPECT_NE(after, before);
  // One rotation only: the token taken by the shared refresh is the live one, and a further refresh works.
  Pending<bool> third = b->refresh_session();
  ASSERT_TRUE(run_until(tree, [&] { return third.ready(); }));
  EXPECT_TRUE(third.value());
}

// A stand-in that answers every refresh with one status (the real backend has no rate limit to hit).
struct StatusServer {
  httplib::Server srv;
  std::thread th;
  int port = 0;
  std::atomic<int> refreshes{0}, signups{0};
  explicit StatusServer(int status) {
    srv.Post("/auth/v1/token", [this, status](const httplib::Request&, httplib::Response& rs) {
      ++refreshes;
      rs.status = status;
      rs.set_content("{\"message\":\"slow down\"}", "application/json");
    });
    srv.Post("/auth/v1/signup", [this](const httplib::Request&, httplib::Response& rs) {
      ++signups;
      rs.status = 500;
    });
    srv.set_keep_alive_max_count(1);
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
    for (int i = 0; i < 200 && !srv.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~StatusServer() {
    srv.stop();
    th.join();
  }
};

TEST_F(BackendClient, OnlyADefiniteRefusalReplacesTheSavedAccount) {
  struct Case {
    const char* what;
    int status;  // 0: nothing listens
    bool replaced;
  };
  for (const Case& c : {Case{"rate limited", 429, false}, Case{"timed out", 408, false}, Case{"server error", 503, false},
                        Case{"unreachable", 0, false}}) {
    SCOPED_TRACE(c.what);
    write_account("saved-token", "saved-uid");
    std::unique_ptr<StatusServer> srv;
    int port = 1;  // nothing listens on port 1
    if (c.status) {
      srv = std::make_unique<StatusServer>(c.status);
      port = srv->port;
    }
    SceneTree tree;
    Backend* b = make(tree, write_cfg(strf("http://127.0.0.1:%d", port), "k"), 0.01);
    vt::test::run_for(tree, 1.0);
    EXPECT_FALSE(b->online());
    if (srv) {
      EXPECT_GE(srv->refreshes.load(), 2);  // it kept trying
      EXPECT_EQ(srv->signups.load(), 0);    // and never made a new guest
    }
    ConfigFile acc = account();
    EXPECT_EQ(acc.get_value("auth", "refresh_token", ""), "saved-token");
    EXPECT_EQ(acc.get_value("auth", "uid", ""), "saved-uid");
    EXPECT_EQ(b->uid, "saved-uid");
  }
  // The real backend refuses an unknown token with 400: a new guest replaces it.
  BackendProcess be;
  ASSERT_TRUE(be.start());
  write_account("dead-token", "old-uid");
  SceneTree tree;
  Backend* b = make(tree, write_cfg(strf("http://127.0.0.1:%d", be.port()), vt::test::TEST_KEY), 0.01);
  ASSERT_TRUE(run_until(tree, [&] { return b->online(); }));
  EXPECT_NE(b->uid, "old-uid");
  EXPECT_TRUE(logged("saved login was rejected"));
  EXPECT_EQ(account().get_value("auth", "uid", ""), b->uid);
}

TEST_F(BackendClient, StaysOfflineWhenConfiguredOrToldTo) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* key;
    bool signs_in;
  };
  BackendProcess be;
  ASSERT_TRUE(be.start());
  std::string url = strf("http://127.0.0.1:%d", be.port());
  for (const Case& c : {Case{"template key", {}, "<anon key here>", false},
                        Case{"offline switch", {"vantorra", "--offline"}, vt::test::TEST_KEY, false},
                        Case{"relay server", {"vantorra", "--server"}, vt::test::TEST_KEY, false},
                        Case{"test account overrides offline", {"vantorra", "--offline", "--online=alt"}, vt::test::TEST_KEY, true},
                        Case{"hostile test account name", {"vantorra", "--online=../x"}, vt::test::TEST_KEY, false}}) {
    SCOPED_TRACE(c.what);
    Args::set(c.args);
    SceneTree tree;
    Backend* b = make(tree, write_cfg(url, c.key));
    if (c.signs_in) {
      ASSERT_TRUE(run_until(tree, [&] { return b->online(); }));
      EXPECT_EQ(Paths::file_name(b->account_path), "test_account_alt.cfg");
      EXPECT_TRUE(Paths::exists(b->account_path));
    } else {
      vt::test::run_for(tree, 0.3);
      EXPECT_FALSE(b->online());
      Pending<Json> r = b->rpc_call("is_bug_hunter");
      ASSERT_TRUE(r.ready());
      EXPECT_EQ(r.value(), (Json{{"ok", false}, {"reason", "offline"}}));
    }
    if (std::string(c.key)[0] == '<') {
      EXPECT_TRUE(b->key.empty());
      EXPECT_FALSE(b->url.empty());
    }
  }
  Args::set({});
  // The relay server keeps url and key for its own requests.
  Args::set({"vantorra", "--server"});
  SceneTree tree;
  Backend* b = make(tree, write_cfg(url, vt::test::TEST_KEY));
  tree.step(0.01);
  EXPECT_EQ(b->url, url);
  EXPECT_EQ(b->key, vt::test::TEST_KEY);
  Args::set({});
}

TEST(BackendRules, ResultHelpersAndFailureTexts) {
  EXPECT_EQ(Backend::bug_count_of(Json{{"ok", true}, {"value", 250000}}), 100000);
  EXPECT_EQ(Backend::bug_count_of(Json{{"ok", true}, {"value", -3}}), 0);
  EXPECT_EQ(Backend::bug_count_of(Json{{"ok", true}, {"value", "7"}}), 0);
  EXPECT_EQ(Backend::bug_count_of(Json{{"ok", false}, {"value", 7}}), 0);
  EXPECT_TRUE(Backend::bug_hunter_of(Json{{"ok", true}, {"value", true}}));
  EXPECT_FALSE(Backend::bug_hunter_of(Json{{"ok", true}, {"value", 1}}));
  EXPECT_EQ(Backend::failure_text(Json{{"code", 400}, {"data", {{"error", "e"}, {"msg", "m"}}}}), "m");
  EXPECT_EQ(Backend::failure_text(Json{{"code", 502}, {"data", nullptr}, {"text", std::string(200, 'x')}}),
            "HTTP 502 " + std::string(120, 'x'));
  for (int code : {400, 401, 403}) EXPECT_TRUE(Backend::refusal(code)) << code;
  for (int code : {0, 404, 408, 413, 429, 500, 503}) EXPECT_FALSE(Backend::refusal(code)) << code;
}

}  // namespace

// Steps the tree in fixed game-time steps (0.01 s, paced loosely to real time so the backend's
// answers keep up) and records the game time of every failed sign-in, until `count` or the bound.
std::vector<double> failure_times(SceneTree& tree, Backend* b, size_t count, double game_bound) {
  std::vector<double> at;
  double game = 0.0;
  int seen = 0;
  for (int i = 0; i < int(game_bound / 0.01) && at.size() < count; ++i) {
    tree.step(0.01);
    game += 0.01;
    if (b->failed_sign_ins > seen) {
      seen = b->failed_sign_ins;
      at.push_back(game);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return at;
}

TEST_F(BackendClient, SignInRetriesDoubleTheirPauseUpToThirtySeconds) {
  // The real backend turns away a second guest from this address within the minute.
  BackendProcess be({"--signups-per-minute=1"});
  ASSERT_TRUE(be.start());
  ASSERT_FALSE(be.signup().uid.empty());
  SceneTree tree;
  // Pauses scaled by 0.05: 2, 4, 8, 16, 30, 30 s become 0.1, 0.2, 0.4, 0.8, 1.5, 1.5 s of game time.
  constexpr double K = 0.05;
  Backend* b = make(tree, write_cfg(strf("http://127.0.0.1:%d", be.port()), vt::test::TEST_KEY), K);
  std::vector<double> fails = failure_times(tree, b, 7, 60.0);
  ASSERT_GE(fails.size(), 7u);
  const double want[] = {2, 4, 8, 16, 30, 30};
  // A pause starts in the step that took the failure, so a gap is at least the pause less a step.
  for (int i = 0; i < 6; ++i) EXPECT_GE(fails[i + 1] - fails[i], want[i] * K - 0.011) << "pause " << i;
  // The sixth pause is held at 30 s, well short of the 64 s that doubling without a cap would give.
  EXPECT_LT(fails[6] - fails[5], 64 * K);
  EXPECT_FALSE(b->online());
  EXPECT_TRUE(logged("too many new accounts"));
  // Seven failures for one reason: said once.
  size_t said = 0;
  for (const auto& l : lines) said += l.find("Backend: sign-in failed: ") != std::string::npos;
  EXPECT_EQ(said, 1u) << all_lines();
  EXPECT_FALSE(Paths::exists(Paths::user("account.cfg")));
}

TEST_F(BackendClient, NoBackendAnsweringIsSaidOnceWithWhatToDo) {
  SceneTree tree;
  const std::string url = strf("http://127.0.0.1:%d", vt::test::free_tcp_port());
  Backend* b = make(tree, write_cfg(url, vt::test::TEST_KEY), 0.05);
  std::vector<double> fails = failure_times(tree, b, 3, 60.0);
  ASSERT_GE(fails.size(), 3u);
  size_t said = 0;
  for (const auto& l : lines)
    if (l.find("Backend: sign-in failed: HTTP 0") != std::string::npos) {
      ++said;
      EXPECT_NE(l.find("no backend answers at " + url + ": start it with scripts/run, or play with --offline"),
                std::string::npos)
          << l;
    }
  EXPECT_EQ(said, 1u) << all_lines();
}

TEST_F(BackendClient, TheRunsBackendAddressComesBeforeTheConfigurationFiles) {
  struct Case {
    const char* env;
    const char* want;
  };
  const Case cases[] = {{"http://127.0.0.1:5999/", "http://127.0.0.1:5999"},
                        {"127.0.0.1:5999", "http://127.0.0.1:1"},  // no scheme: the file's address stays
                        {"", "http://127.0.0.1:1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    setenv(Backend::URL_ENV, c.env, 1);
    SceneTree tree;
    Args::set({"vantorra", "--offline"});
    Backend* b = make(tree, write_cfg("http://127.0.0.1:1", vt::test::TEST_KEY));
    tree.step(0.01);
    EXPECT_EQ(b->url, c.want);
  }
  unsetenv(Backend::URL_ENV);
  EXPECT_TRUE(logged("VT_BACKEND_URL is no http:// or https:// address"));
}
