// Guest accounts: sign-up, refresh-token rotation, the user check and the public key.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend_process.h"
#include "engine/core/config_file.h"
#include "engine/core/paths.h"

using namespace vt;
using namespace vt::test;

// The grace is set to 0 so that a refresh token is spent the moment it is used; the refusal below
// would otherwise have to wait for the grace to pass.
TEST(BackendAuth, SignUpRefreshAndUserCheck) {
  BackendProcess b({"--refresh-grace=0"});
  ASSERT_TRUE(b.start());
  HttpResult r = b.post("/auth/v1/signup", Json::object());
  ASSERT_EQ(r.status, 200);
  std::string uid = jstr(jget(r.body, "user"), "id");
  std::string access = jstr(r.body, "access_token"), refresh = jstr(r.body, "refresh_token");
  // 36 characters is the length of a UUID in text form, 32 hex digits and 4 hyphens.
  EXPECT_EQ(uid.size(), 36u);
  EXPECT_GE(access.size(), 40u);
  EXPECT_GE(refresh.size(), 40u);
  // No --token-ttl is given, so this is the lifetime the program uses by default, in seconds.
  EXPECT_EQ(jint(r.body, "expires_in"), 3600);

  HttpResult u = b.get("/auth/v1/user", access);
  ASSERT_EQ(u.status, 200);
  EXPECT_EQ(jstr(u.body, "id"), uid);

  // A refresh keeps the account and rotates the refresh token.
  HttpResult t = b.post("/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", refresh}});
  ASSERT_EQ(t.status, 200);
  EXPECT_EQ(jstr(jget(t.body, "user"), "id"), uid);
  std::string refresh2 = jstr(t.body, "refresh_token");
  EXPECT_NE(refresh2, refresh);
  EXPECT_EQ(jstr(b.get("/auth/v1/user", jstr(t.body, "access_token")).body, "id"), uid);
  // The order matters: the old token is tried after the rotation, and its successor after that,
  // which shows that replaying a spent token does not end the session.
  EXPECT_EQ(b.post("/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", refresh}}).status, 400)
      << "a spent refresh token must die";
  EXPECT_EQ(b.post("/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", refresh2}}).status, 200);

  // Two sign-ups are two accounts.
  EXPECT_NE(b.signup().uid, uid);
}

// Covers both sides of the grace: a repeat inside it gets a working answer with a token of its
// own, and a repeat after it is refused.
TEST(BackendAuth, SpentRefreshTokenWorksOnlyWithinItsGrace) {
  // A client whose refresh answer got lost repeats the refresh with the same token.
  BackendProcess b({"--refresh-grace=2"});
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  Json body{{"refresh_token", s.refresh}};
  HttpResult first = b.post("/auth/v1/token?grant_type=refresh_token", body);
  // Sent straight after the first, as both must arrive within the two seconds.
  HttpResult again = b.post("/auth/v1/token?grant_type=refresh_token", body);
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(jstr(jget(again.body, "user"), "id"), s.uid);
  EXPECT_NE(jstr(again.body, "refresh_token"), jstr(first.body, "refresh_token"));
  int status = 200;
  // Polls for at least 8 s before giving up. Each poll uses the spent token again, so the loop
  // could not end in 400 if a use inside the grace prolonged it.
  for (int i = 0; i < 80 && status == 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = b.post("/auth/v1/token?grant_type=refresh_token", body).status;
  }
  EXPECT_EQ(status, 400);
  // The token from the first answer must outlive all those repeats, each of which got a different
  // answer.
  EXPECT_EQ(b.post("/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", jstr(first.body, "refresh_token")}})
                .status,
            200);
}

// Ties two places together: the key in the shipped config file and the one the program falls back
// on when no --anon-key is passed. Changing one alone fails here.
TEST(BackendAuth, ShippedConfigGivesTheDefaultKey) {
  ConfigFile cfg;
  ASSERT_TRUE(cfg.load(Paths::res("net/supabase.cfg")));
  std::string key = cfg.get_value("supabase", "anon_key").get<std::string>();
  EXPECT_EQ(cfg.get_value("supabase", "url"), Json("http://127.0.0.1:54321"));
  BackendProcess b;
  // Must come before start(), which builds the argument list.
  b.use_shipped_key();
  ASSERT_TRUE(b.start());
  EXPECT_EQ(b.request("POST", "/auth/v1/signup", "{}", {{"apikey", key}}).status, 200);
  // The key the other tests use must not work beside the default one.
  EXPECT_EQ(b.request("POST", "/auth/v1/signup", "{}", {{"apikey", TEST_KEY}}).status, 401);
}

// Runs a table of bad requests against one server. Missing or unknown access tokens give 401,
// while refresh requests and sign-up bodies that cannot be accepted give 400.
TEST(BackendAuth, RefusesUnknownTokensAndBadRequests) {
  BackendProcess b;
  ASSERT_TRUE(b.start());
  struct Case {
    const char* what;
    std::string method, path, body, bearer;
    int status;
  } cases[] = {
      {"user without a token", "GET", "/auth/v1/user", "", "", 401},
      {"user with an unknown token", "GET", "/auth/v1/user", "", "not-a-token", 401},
      {"user with an oversized token", "GET", "/auth/v1/user", "", std::string(5000, 'a'), 401},
      {"unknown refresh token", "POST", "/auth/v1/token?grant_type=refresh_token", R"({"refresh_token":"nope"})", "", 400},
      {"refresh token of the wrong type", "POST", "/auth/v1/token?grant_type=refresh_token", R"({"refresh_token":7})", "", 400},
      {"other grant", "POST", "/auth/v1/token?grant_type=password", R"({"refresh_token":"x"})", "", 400},
      {"sign-up body that is no object", "POST", "/auth/v1/signup", "[1,2]", "", 400},
      {"sign-up body that is no JSON", "POST", "/auth/v1/signup", "{oops", "", 400},
  };
  for (const Case& c : cases) {
    // Every case carries the right API key, so the status comes from the fault under test and not
    // from the key check.
    httplib::Headers h = {{"apikey", TEST_KEY}};
    if (!c.bearer.empty()) h.emplace("Authorization", "Bearer " + c.bearer);
    EXPECT_EQ(b.request(c.method, c.path, c.body, h).status, c.status) << c.what;
  }
  // Read straight from the database, as a refused sign-up could still have left a row.
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM users"), 0) << "refusals must create nothing";
}

// Sends a valid access token with each bad key, so a 401 can only come from the key. The paths
// cover accounts, table reads and function calls.
TEST(BackendAuth, EveryPathNeedsTheApiKey) {
  BackendProcess b;
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  // signup() returns an empty Session on failure, which would make the checks below pass for the
  // wrong reason.
  ASSERT_FALSE(s.uid.empty());
  for (const char* key : {"", "wrong-key", "test-anon-key-but-longer"}) {
    httplib::Headers h;
    // The empty string stands for a request with no apikey header at all.
    if (*key) h.emplace("apikey", key);
    h.emplace("Authorization", "Bearer " + s.access);
    EXPECT_EQ(b.request("POST", "/auth/v1/signup", "{}", h).status, 401) << key;
    EXPECT_EQ(b.request("GET", "/auth/v1/user", "", h).status, 401) << key;
    EXPECT_EQ(b.request("GET", "/rest/v1/app_config?select=value", "", h).status, 401) << key;
    EXPECT_EQ(b.request("POST", "/rest/v1/rpc/market_claim", "{}", h).status, 401) << key;
  }
  // Only the account made at the start; the refused sign-ups added none.
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM users"), 1);
}

// An expired access token has to be refused by the user check, the function calls and the table
// reads alike, while the refresh token lives on and yields a new access token that works.
TEST(BackendAuth, ExpiredAccessTokenIsRefusedAndRefreshRecovers) {
  BackendProcess b({"--token-ttl=2"});
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  ASSERT_EQ(b.get("/auth/v1/user", s.access).status, 200);
  // Poll, bounded, until the two-second token has lapsed.
  int status = 200;
  // Stops at the first status other than 200. The check for 401 after the loop tells expiry from
  // another failure, or from a token that never lapsed.
  for (int i = 0; i < 60 && status == 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = b.get("/auth/v1/user", s.access).status;
  }
  EXPECT_EQ(status, 401);
  EXPECT_EQ(b.rpc("market_claim", Json::object(), s.access).status, 401);
  EXPECT_EQ(b.get("/rest/v1/game_servers?select=addr", s.access).status, 401);
  HttpResult t = b.post("/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", s.refresh}});
  ASSERT_EQ(t.status, 200);
  EXPECT_EQ(b.rpc("market_claim", Json::object(), jstr(t.body, "access_token")).status, 200);
}

// Uses each kind of secret once, then searches the database and the log for its plain text.
TEST(BackendAuth, TokensAreStoredHashedAndNeverLogged) {
  BackendProcess b({"--server-token=relay-secret-123456"});
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  HttpResult t = b.post("/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", s.refresh}});
  ASSERT_EQ(t.status, 200);
  b.rpc("server_heartbeat", Json{{"p_token", "relay-secret-123456"}, {"p_port", 7777}, {"p_version", "vt-net-2"},
                                 {"p_players", 0}},
        "");
  // The heartbeat is sent with the right and a wrong token, so both paths get the chance to log.
  // Their answers do not matter here.
  b.rpc("server_heartbeat", Json{{"p_token", "wrong"}, {"p_port", 7777}, {"p_version", "vt-net-2"}, {"p_players", 0}},
        "");
  // A clean stop comes first, so that the log and the database are complete when they are read.
  ASSERT_TRUE(b.stop());
  std::string stored = db_dump(b.db_path()), log = b.log_text();
  // Covers the tokens from before and after the refresh as well as the server token.
  for (const std::string& secret : {s.access, s.refresh, jstr(t.body, "access_token"), jstr(t.body, "refresh_token"),
                                    std::string("relay-secret-123456")}) {
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
  EXPECT_EQ(log.find(TEST_KEY), std::string::npos);
}

// With a limit of 3, signup() and the loop use up the allowance, and the next request is the
// fourth and gets 429. All of them come from the same local address.
TEST(BackendAuth, NewGuestsFromOneAddressAreBoundedPerMinute) {
  BackendProcess b({"--signups-per-minute=3"});
  ASSERT_TRUE(b.start());
  Session first = b.signup();
  ASSERT_FALSE(first.uid.empty());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(b.post("/auth/v1/signup", Json::object()).status, 200);
  HttpResult refused = b.post("/auth/v1/signup", Json::object());
  EXPECT_EQ(refused.status, 429);
  EXPECT_FALSE(jstr(refused.body, "message").empty());
  // The refused request must not have stored an account.
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM users"), 3);
  // Accounts already made keep working.
  EXPECT_EQ(b.get("/auth/v1/user", first.access).status, 200);
  EXPECT_EQ(b.post("/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", first.refresh}}).status, 200);
}
