// The readable tables: the published minimum build and the relay servers listed by heartbeat.
#include <gtest/gtest.h>

#include "backend_process.h"

using namespace vt;
using namespace vt::test;

namespace {
// This has to carry the same token that beat() puts in p_token, or the heartbeats meant to get 204
// would be answered 403.
const char* TOKEN = "--server-token=relay-token-for-tests";

// A heartbeat that passes every check, so a test can spoil one key and know what caused the
// refusal. An empty addr is still sent, as an empty string.
Json beat(const std::string& addr, int port, const std::string& version, int players) {
  return Json{{"p_token", "relay-token-for-tests"}, {"p_addr", addr}, {"p_port", port}, {"p_version", version},
              {"p_players", players}, {"p_region", "fra"}};
}
}  // namespace

TEST(BackendTables, MinimumVersionIsSeededOnceAndReadable) {
  BackendProcess b({"--min-version=3"});
  ASSERT_TRUE(b.start());
  HttpResult r = b.get("/rest/v1/app_config?select=value&key=eq.min_version");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json::parse(R"([{"value":3}])"));
  EXPECT_EQ(b.get("/rest/v1/app_config?select=value&key=eq.other").body, Json::array());
  // The operator's own value wins over the seed on later starts.
  ASSERT_TRUE(b.stop());
  // The column holds JSON text, so the inner quotes store the string "7", not the number 7. A
  // later start that seeded 3 again would fail the comparison below.
  ASSERT_TRUE(db_exec(b.db_path(), "UPDATE app_config SET value = '\"7\"' WHERE key = 'min_version'"));
  ASSERT_TRUE(b.start());
  EXPECT_EQ(b.get("/rest/v1/app_config?select=value&key=eq.min_version").body, Json::parse(R"([{"value":"7"}])"));
}

TEST(BackendTables, HeartbeatsListServersFewestPlayersFirst) {
  BackendProcess b({TOKEN});
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  const std::string list = "/rest/v1/game_servers?select=addr,port,players&version=eq.vt-net-2&order=players.asc&limit=20";
  EXPECT_EQ(b.get(list, s.access).body, Json::array());

  EXPECT_EQ(b.rpc("server_heartbeat", beat("relay-a.example", 7777, "vt-net-2", 9), "").status, 204);
  EXPECT_EQ(b.rpc("server_heartbeat", beat("relay-b.example", 7778, "vt-net-2", 2), "").status, 204);
  // This one has the fewest players of all, so it would head the list if the version filter let it
  // through.
  EXPECT_EQ(b.rpc("server_heartbeat", beat("relay-c.example", 7777, "vt-net-1", 0), "").status, 204);
  EXPECT_EQ(b.rpc("server_heartbeat", beat("", 7779, "vt-net-2", 5), "").status, 204);  // listed by its own address
  // Same address, port and version as the first heartbeat, so its 9 players become 1 and it moves
  // from last place to first instead of being listed twice.
  EXPECT_EQ(b.rpc("server_heartbeat", beat("relay-a.example", 7777, "vt-net-2", 1), "").status, 204);  // an update

  HttpResult r = b.get(list, s.access);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json::parse(R"([{"addr":"relay-a.example","port":7777,"players":1},
                                    {"addr":"relay-b.example","port":7778,"players":2},
                                    {"addr":"127.0.0.1","port":7779,"players":5}])"));
  Json one = b.get("/rest/v1/game_servers?select=addr,port,players&version=eq.vt-net-2&order=players.asc&limit=1").body;
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(jstr(one[0], "addr"), "relay-a.example");
  // Without a version filter all four rows compete, with 1, 2, 0 and 5 players; descending order
  // puts the 5 first, which is the server that sent an empty address.
  EXPECT_EQ(b.get("/rest/v1/game_servers?select=addr&order=players.desc&limit=1").body,
            Json::parse(R"([{"addr":"127.0.0.1"}])"));
}

TEST(BackendTables, BadQueriesAndHeartbeatsAreRefused) {
  BackendProcess b({TOKEN});
  ASSERT_TRUE(b.start());
  ASSERT_EQ(b.rpc("server_heartbeat", beat("relay.example", 7777, "vt-net-2", 1), "").status, 204);
  // 404 is for a table that isn't offered for reading, 400 for a readable table with a bad query,
  // such as an unknown column, a filter without an operator or a negative limit.
  struct Query {
    const char* path;
    int status;
  } queries[] = {
      {"/rest/v1/users?select=id", 404},
      {"/rest/v1/access_tokens", 404},
      {"/rest/v1/game_servers?select=addr,secret", 400},
      {"/rest/v1/game_servers?select=", 400},
      {"/rest/v1/game_servers?version=like.vt%25", 400},
      {"/rest/v1/game_servers?version=vt-net-2", 400},
      {"/rest/v1/game_servers?order=players.sideways", 400},
      {"/rest/v1/game_servers?order=(select 1)", 400},
      {"/rest/v1/game_servers?limit=-1", 400},
      {"/rest/v1/game_servers?limit=ten", 400},
      {"/rest/v1/game_servers?port=eq.seven", 400},
      {"/rest/v1/game_servers?select=addr;DROP TABLE game_servers", 400},
  };
  for (const Query& q : queries) EXPECT_EQ(b.get(q.path).status, q.status) << q.path;
  // A quote in a value is a value, never SQL.
  EXPECT_EQ(b.get("/rest/v1/game_servers?select=addr&version=eq.x%27%20OR%20%271%27%3D%271").body, Json::array());

  // A different address from the row stored above: a spoiled heartbeat accepted by mistake would
  // add a second row, and the count after the loop would be 2 instead of 1.
  Json good = beat("relay2.example", 7000, "vt-net-2", 1);
  struct Beat {
    const char* what;
    const char* key;
    Json value;
    int status;
  } beats[] = {
      {"wrong token", "p_token", "guess", 403},
      {"no token", "p_token", nullptr, 403},
      {"port 0", "p_port", 0, 400},
      {"port too high", "p_port", 70000, 400},
      {"players as text", "p_players", "many", 400},
      {"address with blanks", "p_addr", "a b", 400},
      {"address as number", "p_addr", 5, 400},
      {"no version", "p_version", nullptr, 400},
  };
  for (const Beat& bt : beats) {
    Json args = good;
    // A null value means the key is left out, so "no token" sends no p_token at all rather than a
    // JSON null.
    if (bt.value.is_null()) args.erase(bt.key);
    else args[bt.key] = bt.value;
    EXPECT_EQ(b.rpc("server_heartbeat", args, "").status, bt.status) << bt.what;
  }
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM game_servers"), 1);

  // Without a configured server token no heartbeat is taken at all.
  BackendProcess open;
  ASSERT_TRUE(open.start());
  EXPECT_EQ(open.rpc("server_heartbeat", good, "").status, 403);
  EXPECT_EQ(db_int(open.db_path(), "SELECT COUNT(*) FROM game_servers"), 0);
}
