// Hostile input answers 4xx and changes nothing; everything committed survives a restart or a crash.
#include <gtest/gtest.h>

#include "backend_process.h"

using namespace vt;
using namespace vt::test;

namespace {
// The first two tests loop over this list, so a name added here must answer 400 to every malformed
// body and 401 without a live login; server_heartbeat is the one name exempt from the login check.
const char* PROCS[] = {"join_room", "join_public", "leave_room", "room_heartbeat", "rtc_send", "rtc_take",
                       "is_bug_hunter", "bug_hunter_count", "log_moderator", "server_heartbeat", "market_summary",
                       "market_my_orders", "market_book", "market_place", "market_settle", "market_cancel",
                       "market_claim"};

// Adds up the row counts of eight tables in one statement, read straight from the database, so one
// number taken before and after a batch of refused requests shows a stray insert or delete.
int64_t rows(const BackendProcess& b) {
  return db_int(b.db_path(),
                "SELECT (SELECT COUNT(*) FROM users) + (SELECT COUNT(*) FROM room_members) + "
                "(SELECT COUNT(*) FROM rtc_mail) + (SELECT COUNT(*) FROM market_orders) + "
                "(SELECT COUNT(*) FROM market_refs) + (SELECT COUNT(*) FROM market_mail) + "
                "(SELECT COUNT(*) FROM game_servers) + (SELECT COUNT(*) FROM moderator_log)");
}
}  // namespace

TEST(BackendHostile, MalformedBodiesAreRefusedEverywhere) {
  BackendProcess b({"--server-token=hostile-token"});
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  // Taken after signup, because the new account is itself a row in users.
  int64_t before = rows(b);
  // Arrays opened 60000 deep and never closed, which would exhaust the stack of a parser that
  // recurses without a limit. The length must stay under the size limit, or the answer would be
  // 413 instead of 400.
  const std::string deep(60000, '[');
  // Broken JSON, valid JSON that is not an object, bytes that are not UTF-8, and two objects in a
  // row.
  const std::string bodies[] = {"{", "[]", "5", "\"text\"", "null", "{\"p_code\":\"\xff\xfe\"}", deep,
                                "{\"a\":1}{\"b\":2}"};
  httplib::Headers h = {{"apikey", TEST_KEY}, {"Authorization", "Bearer " + s.access}};
  for (const char* fn : PROCS)
    for (const std::string& body : bodies) {
      // Goes through request() because rpc() takes a Json and could not carry broken text. No
      // server token is sent, yet server_heartbeat must answer 400 as well, so the body is judged
      // first.
      int status = b.request("POST", std::string("/rest/v1/rpc/") + fn, body, h).status;
      EXPECT_EQ(status, 400) << fn << " " << body.substr(0, 20);
    }
  for (const std::string& body : bodies)
    EXPECT_EQ(b.request("POST", "/auth/v1/signup", body, {{"apikey", TEST_KEY}}).status, 400) << body.substr(0, 20);
  EXPECT_EQ(rows(b), before);
  EXPECT_EQ(b.get("/auth/v1/user", s.access).status, 200) << "still serving";
}

TEST(BackendHostile, OversizedUnknownAndWrongMethodRequests) {
  BackendProcess b;
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  int64_t before = rows(b);
  // 71680 letters inside well-formed JSON, so only the size can be the reason for the 413.
  std::string big = "{\"p_item\":\"" + std::string(70 * 1024, 'a') + "\"}";
  httplib::Headers h = {{"apikey", TEST_KEY}, {"Authorization", "Bearer " + s.access}};
  EXPECT_EQ(b.request("POST", "/rest/v1/rpc/market_book", big, h).status, 413);
  EXPECT_EQ(b.request("POST", "/auth/v1/signup", big, {{"apikey", TEST_KEY}}).status, 413);
  EXPECT_EQ(b.rpc("drop_everything", Json::object(), s.access).status, 404);
  // Procedure names are case-sensitive: market_claim exists, this spelling does not.
  EXPECT_EQ(b.rpc("Market_Claim", Json::object(), s.access).status, 404);
  EXPECT_EQ(b.get("/rest/v1/rpc/market_claim", s.access).status, 404);
  EXPECT_EQ(b.request("POST", "/rest/v1/app_config", "{}", h).status, 404);
  EXPECT_EQ(b.get("/nowhere").status, 404);
  // Every player procedure needs a live login.
  for (const char* fn : PROCS) {
    if (std::string(fn) == "server_heartbeat") continue;
    // The empty object lacks arguments that some procedures need; 401 rather than 400 shows that
    // the login is checked before them.
    EXPECT_EQ(b.rpc(fn, Json::object(), "").status, 401) << fn;
    EXPECT_EQ(b.rpc(fn, Json::object(), "forged-token").status, 401) << fn;
  }
  EXPECT_EQ(rows(b), before);
  EXPECT_EQ(b.get("/auth/v1/user", s.access).status, 200);
}

TEST(BackendHostile, StateSurvivesRestartAndCrash) {
  BackendProcess b({"--market-per-minute=1000"});
  ASSERT_TRUE(b.start());
  Session seller = b.signup(), buyer = b.signup();
  auto place = [&](const Session& s, const char* side, int price, int qty, const char* ref) {
    return b.rpc("market_place", Json{{"p_side", side}, {"p_item", "fish_sardine"}, {"p_price", price}, {"p_qty", qty},
                                      {"p_ref", ref}},
                 s.access)
        .body;
  };
  ASSERT_TRUE(jbool(place(seller, "sell", 4, 10, "s1"), "ok"));
  // Leaves 7 of the seller's 10 on offer and 3 fish in the buyer's mail, the numbers checked after
  // the restart and the crash.
  ASSERT_EQ(jint(place(buyer, "buy", 4, 3, "b1"), "filled"), 3);
  int64_t pa = jint(b.rpc("join_room", Json{{"p_code", "KEEP"}, {"p_name", "S"}}, seller.access).body, "peer_id");
  b.rpc("join_room", Json{{"p_code", "KEEP"}, {"p_name", "B"}}, buyer.access);
  // Left untaken on purpose, so the message has to outlive the restart.
  ASSERT_TRUE(jbool(b.rpc("rtc_send", Json{{"p_to", buyer.uid}, {"p_payload", Json{{"kind", "offer"}, {"peer", pa}}}},
                          seller.access)
                        .body,
                    "ok"));

  ASSERT_TRUE(b.stop()) << "a clean stop on SIGTERM";
  ASSERT_TRUE(b.start());
  EXPECT_EQ(jstr(b.get("/auth/v1/user", seller.access).body, "id"), seller.uid);
  Json mine = jget(b.rpc("market_my_orders", Json::object(), seller.access).body, "orders");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(jint(mine[0], "left"), 7);
  Json waiting = b.rpc("rtc_take", Json::object(), buyer.access).body;
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(jstr(waiting[0], "from"), seller.uid);

  b.crash();
  ASSERT_TRUE(b.start());
  // Refresh tokens, the reference ledger and the mail all came through the kill.
  HttpResult t = b.post("/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", buyer.refresh}});
  ASSERT_EQ(t.status, 200);
  std::string access = jstr(t.body, "access_token");
  EXPECT_EQ(b.rpc("market_place", Json{{"p_side", "buy"}, {"p_item", "fish_sardine"}, {"p_price", 4}, {"p_qty", 3},
                                       {"p_ref", "b1"}},
                  access)
                .body.value("filled", -1),
            3)
      << "a replayed reference is answered, not placed again";
  // The replayed answer alone proves little, since a second order for 3 would also fill from the 7
  // left. It would leave 4 here, so 7 shows that nothing was traded again.
  EXPECT_EQ(db_int(b.db_path(), "SELECT left_qty FROM market_orders"), 7);
  Json mail = jget(b.rpc("market_claim", Json{{"p_ref", "claim-1"}}, access).body, "mail");
  EXPECT_EQ(mail, Json::parse(R"([{"item":"fish_sardine","amount":3}])"));
}

TEST(BackendHostile, ADatabaseOfANewerSchemaIsRefusedAndKept) {
  BackendProcess b;
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  ASSERT_FALSE(s.uid.empty());
  // Stopped first, so the version is changed while no backend has the database open.
  ASSERT_TRUE(b.stop());
  // As a later build would leave it.
  ASSERT_TRUE(db_exec(b.db_path(), b.on_postgres() ? "UPDATE vantorra_schema SET version = 99" : "PRAGMA user_version=99"));
  EXPECT_FALSE(b.start()) << "a database this build does not know must not be served";
  std::string log = b.log_text();
  EXPECT_NE(log.find("database schema 99 is newer than this program"), std::string::npos) << log;
  // The one account from signup is still there, so the refused start neither emptied nor recreated
  // the database.
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM users"), 1) << "nothing of it is touched";
}
