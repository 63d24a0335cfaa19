// Several backend processes serving one world on one PostgreSQL database: the market conserves
// every unit of gold and goods under load with duplicated requests and lost answers, and through a
// process killed mid-load.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "pg_cluster.h"
#include "world_load.h"

using namespace vt;
using namespace vt::test;

namespace {

void expect_whole(const WorldLoadResult& r) {
  ASSERT_TRUE(r.started) << r.why;
  EXPECT_EQ(r.gold_found, r.gold_expected) << "gold made or lost";
  EXPECT_EQ(r.items_found, r.items_expected) << "goods made or lost";
  EXPECT_EQ(r.unresolved, 0) << "every order's fate must be learned in the end";
  EXPECT_EQ(r.placed_stored, r.placed) << "an order placed that its client never learned of, or placed twice";
  EXPECT_EQ(r.open_orders_left, 0);
  EXPECT_EQ(r.mail_left, 0);
  EXPECT_EQ(r.duplicate_mismatches, 0) << "a request sent twice through two processes got two answers";
  EXPECT_GT(r.placed, 0);
  EXPECT_GT(r.duplicates, 0);
  EXPECT_GT(r.lost, 0);
}

class BackendWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_store_is_postgres()) GTEST_SKIP() << "several processes share one world on PostgreSQL";
  }
};

}  // namespace

TEST_F(BackendWorld, FourProcessesConserveTheMarketUnderLoad) {
  WorldLoad w(WorldLoadSettings{});
  ASSERT_TRUE(w.start());
  WorldLoadResult r = w.run();
  expect_whole(r);
  std::printf("four processes: %lld operations in %.1f s, %lld placed, %lld duplicates, %lld answers lost\n",
              static_cast<long long>(r.ops), r.load_seconds, static_cast<long long>(r.placed),
              static_cast<long long>(r.duplicates), static_cast<long long>(r.lost));
}

TEST_F(BackendWorld, TradersOfTheirOwnAccountsAndBooksNeverCollide) {
  // Eight clients over four processes, each with its own seller, buyer and item: every second
  // order fills the one before, and both accounts claim now and then. No two clients share a row,
  // so no change may wait on another's, fail or run again; the server logs every such failure.
  WorldLoadSettings s;
  s.processes = 4;
  WorldLoad w(s);
  ASSERT_TRUE(w.start());
  constexpr int CLIENTS = 8, PAIRS = 30;
  const char* items[CLIENTS] = {"wood", "iron", "coal", "diamond", "amethyst", "coconut", "banana", "iron_ore"};
  std::vector<Session> sellers, buyers;
  for (int c = 0; c < CLIENTS; ++c) {
    sellers.push_back(w.process(c % 4).signup());
    buyers.push_back(w.process(c % 4).signup());
    ASSERT_FALSE(sellers.back().uid.empty() || buyers.back().uid.empty());
  }
  const size_t log_from = PgCluster::shared()->log_text().size();
  std::atomic<int> refused{0};
  std::vector<int64_t> goods(CLIENTS, 0), gold(CLIENTS, 0);
  std::vector<std::thread> ts;
  for (int c = 0; c < CLIENTS; ++c)
    ts.emplace_back([&, c] {
      BackendProcess& b = w.process(c % 4);
      auto ok = [&](const HttpResult& r) {
        if (r.status != 200 || !jbool(r.body, "ok")) ++refused;
        return r.body;
      };
      std::map<std::string, std::string> stored;  // each account's last stored claim, as the game names it
      auto claim = [&](const Session& who, int n) {
        Json args{{"p_ref", "c" + std::to_string(n)}};
        if (!stored[who.uid].empty()) args["p_done"] = stored[who.uid];
        stored[who.uid] = jstr(args, "p_ref");
        const Json got = ok(b.rpc("market_claim", args, who.access));
        for (const Json& e : jget(got, "mail"))
          (jstr(e, "item") == "gold" ? gold : goods)[static_cast<size_t>(c)] += jint(e, "amount");
      };
      for (int i = 0; i < PAIRS; ++i) {
        ok(b.rpc("market_place",
                 Json{{"p_side", "sell"}, {"p_item", items[c]}, {"p_price", 10}, {"p_qty", 2}, {"p_ref", "s" + std::to_string(i)}},
                 sellers[static_cast<size_t>(c)].access));
        ok(b.rpc("market_place",
                 Json{{"p_side", "buy"}, {"p_item", items[c]}, {"p_price", 10}, {"p_qty", 2}, {"p_ref", "b" + std::to_string(i)}},
                 buyers[static_cast<size_t>(c)].access));
        if (i % 10 == 9) {
          claim(sellers[static_cast<size_t>(c)], i);
          claim(buyers[static_cast<size_t>(c)], i);
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(refused.load(), 0);
  for (int c = 0; c < CLIENTS; ++c) {
    EXPECT_EQ(gold[static_cast<size_t>(c)], PAIRS * 20) << items[c];
    EXPECT_EQ(goods[static_cast<size_t>(c)], PAIRS * 2) << items[c];
  }
  std::string log = PgCluster::shared()->log_text().substr(log_from), collisions;
  for (const char* what : {"could not serialize", "deadlock detected", "duplicate key"})
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) {
      size_t from = log.rfind('\n', at), to = log.find('\n', at);
      from = from == std::string::npos ? 0 : from + 1;
      collisions += log.substr(from, to == std::string::npos ? std::string::npos : to - from + 1);
    }
  EXPECT_TRUE(collisions.empty()) << collisions.substr(0, 2000);
}

TEST_F(BackendWorld, TwoCopiesOfOneAccountThroughTwoProcessesGetEachUnitOnce) {
  // Two copies of the game on one account, each through its own process, claim while the
  // account's buys fill: first as two fresh installs (neither has stored a claim), then as two
  // copies of one save (both name the same stored claim). Some answers are lost on the way; a copy
  // then asks again under the reference it keeps. Whatever order the answers come in, every unit
  // of wood bought reaches one bag once.
  WorldLoadSettings s;
  s.processes = 2;
  WorldLoad w(s);
  ASSERT_TRUE(w.start());
  Session seller = w.process(0).signup(), buyer = w.process(1).signup();
  ASSERT_FALSE(seller.uid.empty() || buyer.uid.empty());
  constexpr int BUYS = 30;
  struct Copy {
    int proc = 0;
    std::string claim_ref, claimed;
    int64_t wood = 0, gold = 0;
    int seq = 0;
  };
  for (bool same_save : {false, true}) {
    Copy copies[2];
    copies[1].proc = 1;
    if (same_save) {
      // One copy stores a claim; the other is a copy of that save.
      const Json stored = w.process(0).rpc("market_claim", Json{{"p_ref", "saved"}}, buyer.access).body;
      ASSERT_TRUE(jbool(stored, "ok")) << stored;
      for (const Json& e : jget(stored, "mail")) copies[0].wood += jint(e, "amount");
      for (Copy& c : copies) c.claimed = "saved";
    }
    // One claim of a copy, as the game asks: its kept reference, else a new one; the answer may be
    // "lost" (every third one here), and then the reference stays for the next ask.
    auto claim = [&](Copy& c, int n, bool may_lose) {
      if (c.claim_ref.empty())
        c.claim_ref = "c" + std::to_string(c.proc) + "-" + std::to_string(same_save) + "-" + std::to_string(++c.seq);
      Json args{{"p_ref", c.claim_ref}};
      if (!c.claimed.empty()) args["p_done"] = c.claimed;
      HttpResult r = w.process(c.proc).rpc("market_claim", args, buyer.access);
      if (r.status != 200 || !jbool(r.body, "ok") || (may_lose && n % 3 == 0)) return false;
      bool empty = true;
      for (const Json& e : jget(r.body, "mail")) {
        (jstr(e, "item") == "gold" ? c.gold : c.wood) += jint(e, "amount");
        empty = empty && jint(e, "amount") <= 0;
      }
      c.claimed = c.claim_ref;
      c.claim_ref.clear();
      return empty;
    };
    // First in turns: a buy fills, and the copies claim one after the other, each going first in
    // turn, the first one's answer lost now and then.
    for (int i = 0; i < BUYS; ++i) {
      Json sell{{"p_side", "sell"}, {"p_item", "wood"}, {"p_price", 3}, {"p_qty", 1},
                {"p_ref", "ts" + std::to_string(same_save) + "-" + std::to_string(i)}};
      Json buy{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 3}, {"p_qty", 1},
               {"p_ref", "tb" + std::to_string(same_save) + "-" + std::to_string(i)}};
      EXPECT_TRUE(jbool(w.process(0).rpc("market_place", sell, seller.access).body, "ok"));
      EXPECT_EQ(jint(w.process(1).rpc("market_place", buy, buyer.access).body, "filled"), 1);
      Copy& first = copies[i % 2];
      Copy& second = copies[(i + 1) % 2];
      claim(first, i, true);
      claim(second, i, false);
    }
    // Then all at once: buys fill while both copies claim as fast as they can.
    std::atomic<bool> trading{true};
    std::thread market([&] {
      for (int i = 0; i < BUYS; ++i) {
        BackendProcess& b = w.process(i % 2);
        Json sell{{"p_side", "sell"}, {"p_item", "wood"}, {"p_price", 3}, {"p_qty", 1},
                  {"p_ref", "s" + std::to_string(same_save) + "-" + std::to_string(i)}};
        Json buy{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 3}, {"p_qty", 1},
                 {"p_ref", "b" + std::to_string(same_save) + "-" + std::to_string(i)}};
        EXPECT_TRUE(jbool(b.rpc("market_place", sell, seller.access).body, "ok"));
        EXPECT_EQ(jint(b.rpc("market_place", buy, buyer.access).body, "filled"), 1);
      }
      trading = false;
    });
    std::vector<std::thread> claimers;
    for (Copy& c : copies)
      claimers.emplace_back([&, cp = &c] {
        for (int n = 0; n < 400 && trading; ++n) claim(*cp, n, true);
      });
    market.join();
    for (auto& t : claimers) t.join();
    for (Copy& c : copies)
      for (int n = 0; n < 10; ++n) {
        const bool fresh = c.claim_ref.empty();
        if (claim(c, n, false) && fresh) break;
      }
    EXPECT_EQ(copies[0].wood + copies[1].wood, 2 * BUYS) << (same_save ? "copies of one save" : "two fresh installs");
    EXPECT_EQ(copies[0].gold + copies[1].gold, 0) << "every buy filled at its own price";
  }
  EXPECT_EQ(db_int(w.process(0).db_path(), "SELECT COALESCE(SUM(amount), 0) FROM market_mail WHERE uid = '" + buyer.uid + "'"), 0);
}

TEST_F(BackendWorld, AProcessKilledMidLoadLosesNothing) {
  WorldLoadSettings s;
  s.kill_one = true;
  WorldLoad w(s);
  ASSERT_TRUE(w.start());
  WorldLoadResult r = w.run();
  EXPECT_TRUE(r.killed && r.restarted);
  expect_whole(r);
  std::printf("one process killed: %lld operations in %.1f s, %lld placed, %lld calls unanswered\n",
              static_cast<long long>(r.ops), r.load_seconds, static_cast<long long>(r.placed),
              static_cast<long long>(r.failed_calls));
}

TEST_F(BackendWorld, ProcessesShareSignUpLimitsTokensAndReferences) {
  WorldLoadSettings s;
  s.processes = 2;
  WorldLoad w(s);
  ASSERT_TRUE(w.start());
  BackendProcess &a = w.process(0), &b = w.process(1);
  // A session made by one process works on the other, and is refreshed there.
  Session who = a.signup();
  ASSERT_FALSE(who.uid.empty());
  EXPECT_EQ(jstr(b.get("/auth/v1/user", who.access).body, "id"), who.uid);
  HttpResult t = b.post("/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", who.refresh}});
  ASSERT_EQ(t.status, 200);
  // A reference placed through one process is answered, not placed again, by the other.
  Json args{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 5}, {"p_qty", 2}, {"p_ref", "shared-1"}};
  std::string access = jstr(t.body, "access_token");
  Json first = a.rpc("market_place", args, access).body;
  ASSERT_TRUE(jbool(first, "ok"));
  EXPECT_EQ(b.rpc("market_place", args, access).body, first);
  EXPECT_TRUE(jbool(b.rpc("market_settle", Json{{"p_ref", "shared-1"}}, access).body, "found"));
  EXPECT_EQ(db_int(a.db_path(), "SELECT COUNT(*) FROM market_orders"), 1);
  // The sign-up limit of one address counts the sign-ups of every process (60 a minute by default).
  int made = 1;
  for (int i = 0; i < 70; ++i)
    if (!(i % 2 ? a : b).signup().uid.empty()) ++made;
  EXPECT_EQ(made, 60);
}

TEST_F(BackendWorld, ADatabaseRestartIsRiddenOut) {
  BackendProcess b;
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  ASSERT_FALSE(s.uid.empty());
  for (int i = 0; i < 4; ++i)  // several pooled connections, all of which the restart drops
    EXPECT_EQ(b.rpc("join_room", Json{{"p_code", "R" + std::to_string(i)}}, s.access).status, 200);
  ASSERT_TRUE(PgCluster::shared()->restart());
  EXPECT_EQ(jstr(b.get("/auth/v1/user", s.access).body, "id"), s.uid) << "a read on a fresh connection";
  EXPECT_TRUE(jbool(b.rpc("join_room", Json{{"p_code", "AFTER"}}, s.access).body, "ok")) << "a change on a fresh one";
  EXPECT_FALSE(b.signup().uid.empty());
}

TEST_F(BackendWorld, ADatabaseOutageAsksClientsToWaitNotToSignInAgain) {
  BackendProcess b;
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  ASSERT_FALSE(s.uid.empty());
  PgCluster* db = PgCluster::shared();
  ASSERT_TRUE(db->halt());
  // A live login can't be checked: the answer says to wait, never that the login is bad.
  for (const HttpResult& r : {b.get("/auth/v1/user", s.access), b.rpc("market_summary", Json::object(), s.access),
                              b.get("/rest/v1/game_servers?select=addr", s.access)}) {
    EXPECT_EQ(r.status, 503) << r.text;
    EXPECT_NE(jstr(r.body, "message").find("database"), std::string::npos) << r.text;
  }
  ASSERT_TRUE(db->resume());
  EXPECT_EQ(jstr(b.get("/auth/v1/user", s.access).body, "id"), s.uid);
  EXPECT_EQ(b.get("/auth/v1/user", "not-a-token").status, 401);
}

TEST_F(BackendWorld, ThePasswordIsNeverLogged) {
  // Right password from PGPASSWORD: the program serves and says nothing of it.
  BackendProcess b;
  ASSERT_TRUE(b.start());
  ASSERT_FALSE(b.signup().uid.empty());
  EXPECT_EQ(b.log_text().find(PgCluster::shared()->password()), std::string::npos);
  // A wrong password in the connection string itself: one line says the database refused, and the
  // password is not in it.
  const std::string wrong = "not-the-password-4711";
  std::string uri = b.db_path();
  uri.insert(uri.find('@'), ":" + wrong);
  BackendProcess refused;
  refused.share_db(uri);
  EXPECT_FALSE(refused.start());
  std::string log = refused.log_text();
  EXPECT_NE(log.find("can't connect to the PostgreSQL database"), std::string::npos) << log;
  EXPECT_EQ(log.find(wrong), std::string::npos) << log;
}
