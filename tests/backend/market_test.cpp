// The market: matching by price then time, escrow and mail that neither lose nor duplicate goods,
// idempotent order references, refusals that change nothing.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <thread>

#include "backend_process.h"

// Tables here list the leading fields of aggregates and leave the rest to the members' defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace vt;
using namespace vt::test;

namespace {

// A player as the game's market keeps one: a bag, and the goods it takes out before placing.
struct Trader {
  Session s;
  int64_t gold = 0;
  std::map<std::string, int64_t> items;
  std::string claimed;  // the reference of the last claim whose mail is in the bag
};

class Market : public ::testing::Test {
 protected:
  BackendProcess b{{"--market-per-minute=100000"}};
  int64_t total_gold = 0;
  std::map<std::string, int64_t> total_items;

  void SetUp() override { ASSERT_TRUE(b.start()); }

  Trader trader(int64_t gold, std::map<std::string, int64_t> items = {}) {
    Trader t{b.signup(), gold, items};
    EXPECT_FALSE(t.s.uid.empty());
    total_gold += gold;
    for (auto& [id, n] : items) total_items[id] += n;
    return t;
  }

  // Takes the goods from the bag, places, and puts them back when the market surely refused.
  Json place(Trader& t, const std::string& side, const std::string& item, int64_t price, int64_t qty,
             bool ioc = false, const std::string& ref = "") {
    static int seq = 0;
    std::string r = ref.empty() ? "ref-" + std::to_string(++seq) : ref;
    if (side == "buy") t.gold -= price * qty;
    else t.items[item] -= qty;
    HttpResult res = b.rpc("market_place",
                           Json{{"p_side", side}, {"p_item", item}, {"p_price", price}, {"p_qty", qty}, {"p_ref", r},
                                {"p_ioc", ioc}},
                           t.s.access);
    EXPECT_EQ(res.status, 200);
    if (!jbool(res.body, "ok")) {
      if (side == "buy") t.gold += price * qty;
      else t.items[item] += qty;
    }
    return res.body;
  }

  // Claims as the game does: a new reference each time, naming the last claim it has stored.
  Json claim(Trader& t) {
    static int seq = 0;
    Json args{{"p_ref", "claim-" + std::to_string(++seq)}};
    if (!t.claimed.empty()) args["p_done"] = t.claimed;
    HttpResult res = b.rpc("market_claim", args, t.s.access);
    EXPECT_EQ(res.status, 200);
    if (jbool(res.body, "ok")) t.claimed = jstr(args, "p_ref");
    for (const Json& e : jget(res.body, "mail")) {
      if (jstr(e, "item") == "gold") t.gold += jint(e, "amount");
      else t.items[jstr(e, "item")] += jint(e, "amount");
    }
    return res.body;
  }

  // Every unit is in a bag, in an open order or in the mail: never lost, never made.
  void expect_conserved(const std::vector<Trader*>& all, const char* when) {
    int64_t gold = db_int(b.db_path(), "SELECT COALESCE(SUM(amount), 0) FROM market_mail WHERE item = 'gold'") +
                   db_int(b.db_path(),
                          "SELECT COALESCE(SUM(left_qty * price), 0) FROM market_orders WHERE side = 'buy'");
    for (Trader* t : all) gold += t->gold;
    EXPECT_EQ(gold, total_gold) << when;
    for (auto& [id, n] : total_items) {
      int64_t have = db_int(b.db_path(), "SELECT COALESCE(SUM(amount), 0) FROM market_mail WHERE item = '" + id + "'") +
                     db_int(b.db_path(), "SELECT COALESCE(SUM(left_qty), 0) FROM market_orders WHERE side = 'sell' "
                                         "AND item = '" + id + "'");
      for (Trader* t : all) have += t->items[id];
      EXPECT_EQ(have, n) << when << " " << id;
    }
  }

  Json book(Trader& t, const std::string& item) {
    return b.rpc("market_book", Json{{"p_item", item}}, t.s.access).body;
  }
};

}  // namespace

TEST_F(Market, PriceTimeMatchingPartialFillsCancelAndClaimConserveGoods) {
  Trader alice = trader(0, {{"wood", 100}}), bob = trader(10000), carol = trader(5000, {{"wood", 20}});
  std::vector<Trader*> all = {&alice, &bob, &carol};

  EXPECT_EQ(jint(place(alice, "sell", "wood", 7, 10), "rest"), 10);
  EXPECT_EQ(jint(place(alice, "sell", "wood", 5, 10), "rest"), 10);
  expect_conserved(all, "resting asks");

  // The cheaper ask fills first, then the next; the buyer gets the difference to its limit back.
  Json r = place(bob, "buy", "wood", 8, 15);
  EXPECT_TRUE(jbool(r, "ok"));
  EXPECT_EQ(jint(r, "filled"), 15);
  EXPECT_EQ(jint(r, "gold"), 10 * 5 + 5 * 7);
  EXPECT_EQ(jint(r, "rest"), 0);
  EXPECT_EQ(jint(r, "refunded"), 15 * 8 - 85);
  expect_conserved(all, "after a sweep");
  claim(bob);
  claim(alice);
  EXPECT_EQ(bob.items["wood"], 15);
  EXPECT_EQ(bob.gold, 10000 - 85);
  EXPECT_EQ(alice.gold, 85);

  // A resting bid and a seller who meets it: the maker's price holds.
  EXPECT_EQ(jint(place(carol, "buy", "wood", 6, 10), "rest"), 10);
  r = place(alice, "sell", "wood", 6, 4);
  EXPECT_EQ(jint(r, "filled"), 4);
  EXPECT_EQ(jint(r, "gold"), 24);
  expect_conserved(all, "after a partial fill");

  // Never against one's own orders: Alice's buy at 7 rests beside her own ask at 7.
  r = place(alice, "buy", "wood", 7, 3);
  EXPECT_EQ(jint(r, "filled"), 0);
  EXPECT_EQ(jint(r, "rest"), 3);
  Json bk = book(alice, "wood");
  ASSERT_EQ(jget(bk, "asks").size(), 1u);
  EXPECT_EQ(jint(jget(bk, "asks")[0], "price"), 7);
  EXPECT_EQ(jint(jget(bk, "asks")[0], "qty"), 5);
  EXPECT_EQ(jint(jget(bk, "asks")[0], "oqty"), 0);
  EXPECT_TRUE(jbool(jget(bk, "asks")[0], "mine"));
  ASSERT_EQ(jget(bk, "bids").size(), 2u);
  EXPECT_EQ(jint(jget(bk, "bids")[0], "price"), 7);  // highest first
  EXPECT_EQ(jint(jget(bk, "bids")[1], "oqty"), 6);

  Json mine = b.rpc("market_my_orders", Json::object(), carol.s.access).body;
  ASSERT_EQ(jget(mine, "orders").size(), 1u);
  const Json& order = jget(mine, "orders")[0];
  EXPECT_EQ(jint(order, "price"), 6);
  EXPECT_EQ(jint(order, "qty"), 10);
  EXPECT_EQ(jint(order, "left"), 6);

  // Only the owner may cancel, once; the escrow comes back through the mail.
  Json cancel = Json{{"p_order", jint(order, "id")}};
  EXPECT_EQ(jstr(b.rpc("market_cancel", cancel, bob.s.access).body, "reason"), "not_found");
  EXPECT_TRUE(jbool(b.rpc("market_cancel", cancel, carol.s.access).body, "ok"));
  EXPECT_EQ(jstr(b.rpc("market_cancel", cancel, carol.s.access).body, "reason"), "not_found");
  expect_conserved(all, "after a cancel");
  Json mail = claim(carol);
  EXPECT_EQ(carol.gold, 5000 - 24);
  EXPECT_EQ(carol.items["wood"], 24);
  EXPECT_EQ(jget(claim(carol), "mail").size(), 0u) << "mail is claimed once";

  // Summary: best prices overall and over other players' orders only.
  Json sum = b.rpc("market_summary", Json::object(), bob.s.access).body;
  ASSERT_EQ(jget(sum, "items").size(), 1u);
  const Json& row = jget(sum, "items")[0];
  EXPECT_EQ(jstr(row, "item"), "wood");
  EXPECT_EQ(jint(row, "bid"), 7);
  EXPECT_EQ(jint(row, "ask"), 7);
  EXPECT_EQ(jint(row, "obid"), 7);
  EXPECT_EQ(jint(row, "ask_qty"), 5);
  EXPECT_EQ(jint(row, "vol"), 19);
  EXPECT_EQ(jint(row, "last"), 6);
  Json own = jget(b.rpc("market_summary", Json::object(), alice.s.access).body, "items")[0];
  EXPECT_EQ(jint(own, "obid"), 0);
  EXPECT_EQ(jint(own, "oask"), 0);

  // Immediate-or-cancel: what does not fill at once comes straight back.
  r = place(bob, "buy", "wood", 7, 10, true);
  EXPECT_EQ(jint(r, "filled"), 5);
  EXPECT_EQ(jint(r, "rest"), 0);
  EXPECT_EQ(jint(r, "refunded"), 35);
  r = place(carol, "sell", "wood", 1, 20, true);
  EXPECT_EQ(jint(r, "filled"), 3);  // only Alice's bid of 3 at 7 is left
  EXPECT_EQ(jint(r, "refunded"), 17);
  expect_conserved(all, "after immediate orders");
  for (Trader* t : all) claim(*t);
  expect_conserved(all, "after every claim");
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM market_mail"), 0);
}

TEST_F(Market, BetterPriceFirstThenEarlierOrder) {
  Trader early = trader(0, {{"fish_sardine", 5}}), late = trader(0, {{"fish_sardine", 5}}), cheap = trader(0, {{"fish_sardine", 5}});
  Trader buyer = trader(1000);
  place(early, "sell", "fish_sardine", 10, 5);
  place(late, "sell", "fish_sardine", 10, 5);
  place(cheap, "sell", "fish_sardine", 9, 5);
  Json r = place(buyer, "buy", "fish_sardine", 10, 8);
  EXPECT_EQ(jint(r, "filled"), 8);
  EXPECT_EQ(jint(r, "gold"), 5 * 9 + 3 * 10);
  claim(early);
  claim(late);
  claim(cheap);
  EXPECT_EQ(cheap.gold, 45);
  EXPECT_EQ(early.gold, 30);
  EXPECT_EQ(late.gold, 0);
  Json mine = jget(b.rpc("market_my_orders", Json::object(), late.s.access).body, "orders");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(jint(mine[0], "left"), 5);
  expect_conserved({&early, &late, &cheap, &buyer}, "after time priority");

  // A buy that sweeps more levels than one read of the book holds: the next read goes on from
  // where the fills left it, still cheapest first.
  Trader a = trader(0, {{"bone_meal", 40}}), c = trader(0, {{"bone_meal", 40}}), big = trader(100000);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(jbool(place(a, "sell", "bone_meal", 100 + 2 * i, 1), "ok"));
    ASSERT_TRUE(jbool(place(c, "sell", "bone_meal", 101 + 2 * i, 1), "ok"));
  }
  Json swept = place(big, "buy", "bone_meal", 1000, 75);
  EXPECT_EQ(jint(swept, "filled"), 75);
  EXPECT_EQ(jint(swept, "gold"), 75 * 100 + 75 * 74 / 2) << "the 75 cheapest asks, 100 to 174";
  Json left = jget(b.rpc("market_book", Json{{"p_item", "bone_meal"}}, big.s.access).body, "asks");
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(jint(left[0], "price"), 175);
  claim(a);
  claim(c);
  claim(big);
  expect_conserved({&early, &late, &cheap, &buyer, &a, &c, &big}, "after a sweep of many levels");
}

TEST_F(Market, ReferencesAreIdempotent) {
  Trader alice = trader(0, {{"coal", 50}}), bob = trader(1000);
  // The same reference twice places one order and answers the same.
  Json first = place(alice, "sell", "coal", 3, 5, false, "r-1");
  HttpResult again = b.rpc("market_place", Json{{"p_side", "sell"}, {"p_item", "coal"}, {"p_price", 3}, {"p_qty", 5},
                                                {"p_ref", "r-1"}, {"p_ioc", false}},
                           alice.s.access);
  EXPECT_EQ(again.body, first);
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM market_orders"), 1);
  EXPECT_TRUE(jbool(b.rpc("market_settle", Json{{"p_ref", "r-1"}}, alice.s.access).body, "found"));

  // A reference settled before it was seen can never be placed afterwards.
  Json s = b.rpc("market_settle", Json{{"p_ref", "r-lost"}}, alice.s.access).body;
  EXPECT_TRUE(jbool(s, "ok"));
  EXPECT_FALSE(jbool(s, "found", true));
  Json late = place(alice, "sell", "coal", 3, 5, false, "r-lost");
  EXPECT_EQ(jstr(late, "reason"), "bad");
  EXPECT_FALSE(jbool(b.rpc("market_settle", Json{{"p_ref", "r-lost"}}, alice.s.access).body, "found", true));

  // A refused reference stays refused, even with good arguments later.
  EXPECT_EQ(jstr(place(alice, "sell", "coal", 0, 5, false, "r-bad"), "reason"), "price");
  EXPECT_EQ(jstr(place(alice, "sell", "coal", 3, 5, false, "r-bad"), "reason"), "price");
  EXPECT_FALSE(jbool(b.rpc("market_settle", Json{{"p_ref", "r-bad"}}, alice.s.access).body, "found", true));
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM market_orders"), 1);

  // References belong to their account.
  EXPECT_TRUE(jbool(place(bob, "buy", "coal", 3, 2, false, "r-1"), "ok"));
  EXPECT_FALSE(jbool(b.rpc("market_settle", Json{{"p_ref", "r-never"}}, bob.s.access).body, "found", true));
  for (const Json& bad : {Json{{"p_ref", ""}}, Json{{"p_ref", 5}}, Json::object(), Json{{"p_ref", std::string(65, 'a')}}})
    EXPECT_EQ(jstr(b.rpc("market_settle", bad, bob.s.access).body, "reason"), "bad") << bad;
  expect_conserved({&alice, &bob}, "after reference games");
}

TEST_F(Market, RefusalsChangeNothing) {
  Trader t = trader(100000, {{"wood", 100}});
  struct Case {
    Json args;
    const char* reason;
  } cases[] = {
      {{{"p_side", "hold"}, {"p_item", "wood"}, {"p_price", 5}, {"p_qty", 1}}, "bad"},
      {{{"p_side", "sell"}, {"p_item", "gold"}, {"p_price", 5}, {"p_qty", 1}}, "bad"},
      {{{"p_side", "sell"}, {"p_item", "Wood'); DROP TABLE market_orders;--"}, {"p_price", 5}, {"p_qty", 1}}, "bad"},
      {{{"p_side", "sell"}, {"p_item", ""}, {"p_price", 5}, {"p_qty", 1}}, "bad"},
      {{{"p_side", "sell"}, {"p_item", "wood"}, {"p_price", 5}, {"p_qty", 1}, {"p_ioc", "yes"}}, "bad"},
      {{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 0}, {"p_qty", 1}}, "price"},
      {{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 10000001}, {"p_qty", 1}}, "price"},
      {{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 1.5}, {"p_qty", 1}}, "price"},
      {{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", "5"}, {"p_qty", 1}}, "price"},
      {{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 5}, {"p_qty", 0}}, "qty"},
      {{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 5}, {"p_qty", 10001}}, "qty"},
      {{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 5}, {"p_qty", -3}}, "qty"},
      // Only items the game has, and never more than a full bag of them for sale.
      {{{"p_side", "sell"}, {"p_item", "unobtainium"}, {"p_price", 5}, {"p_qty", 1}}, "item"},
      {{{"p_side", "buy"}, {"p_item", "stone"}, {"p_price", 5}, {"p_qty", 1}}, "item"},
      {{{"p_side", "sell"}, {"p_item", "wood"}, {"p_price", 5}, {"p_qty", 50 * 64 + 1}}, "qty"},
  };
  int n = 0;
  for (Case& c : cases) {
    c.args["p_ref"] = "refuse-" + std::to_string(++n);
    HttpResult r = b.rpc("market_place", c.args, t.s.access);
    EXPECT_EQ(r.status, 200) << c.args;
    EXPECT_FALSE(jbool(r.body, "ok", true)) << c.args;
    EXPECT_EQ(jstr(r.body, "reason"), c.reason) << c.args;
  }
  EXPECT_EQ(b.rpc("market_cancel", Json{{"p_order", "1"}}, t.s.access).status, 400);
  EXPECT_EQ(b.rpc("market_book", Json{{"p_item", 5}}, t.s.access).status, 400);
  EXPECT_EQ(b.rpc("market_place", Json::array(), t.s.access).status, 400);
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM market_orders"), 0);
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM market_mail"), 0);

  // At most 50 open orders; an immediate order still goes through.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(jbool(place(t, "sell", "wood", 100 + i, 1), "ok"));
  EXPECT_EQ(jstr(place(t, "sell", "wood", 99, 1), "reason"), "full");
  EXPECT_TRUE(jbool(place(t, "sell", "wood", 99, 1, true), "ok"));
  expect_conserved({&t}, "after the limits");
}

TEST(MarketRate, TooManyOrdersInAMinuteAreSlow) {
  BackendProcess b({"--market-per-minute=3"});
  ASSERT_TRUE(b.start());
  Session s = b.signup();
  auto place = [&](int i) {
    return b.rpc("market_place", Json{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 1}, {"p_qty", 1},
                                      {"p_ref", "rate-" + std::to_string(i)}},
                 s.access)
        .body;
  };
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(jbool(place(i), "ok"));
  EXPECT_EQ(jstr(place(3), "reason"), "slow");
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM market_orders"), 3);

  // New references are bounded too (4 a placeable order): refused and settled ones are kept for
  // ever, so a flood of them is turned away with 429 and leaves nothing behind.
  for (int i = 0; i < 8; ++i)
    EXPECT_FALSE(jbool(b.rpc("market_settle", Json{{"p_ref", "never-" + std::to_string(i)}}, s.access).body, "found", true));
  EXPECT_EQ(b.rpc("market_settle", Json{{"p_ref", "never-more"}}, s.access).status, 429);
  EXPECT_EQ(b.rpc("market_place", Json{{"p_side", "buy"}, {"p_item", "wood"}, {"p_price", 1}, {"p_qty", 1},
                                       {"p_ref", "rate-new"}}, s.access).status, 429);
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM market_refs"), 12);
  // References already known are still answered as before.
  EXPECT_TRUE(jbool(place(0), "ok"));
  EXPECT_EQ(jstr(place(3), "reason"), "slow");
  EXPECT_TRUE(jbool(b.rpc("market_settle", Json{{"p_ref", "rate-1"}}, s.access).body, "found"));
  EXPECT_EQ(db_int(b.db_path(), "SELECT COUNT(*) FROM market_orders"), 3);
}

TEST_F(Market, ConcurrentTradersConserveGoods) {
  constexpr int TRADERS = 4, ORDERS = 25;
  std::vector<Trader> ts;
  for (int i = 0; i < TRADERS; ++i) ts.push_back(trader(100000, {{"iron_ore", 1000}}));
  std::vector<std::thread> threads;
  for (int i = 0; i < TRADERS; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < ORDERS; ++k) {
        bool buy = (i + k) % 2 == 0;
        place(ts[i], buy ? "buy" : "sell", "iron_ore", 10 + (k * 7 + i) % 5, 1 + (k + i) % 4, k % 5 == 0,
              "c-" + std::to_string(i) + "-" + std::to_string(k));
      }
    });
  for (auto& th : threads) th.join();
  std::vector<Trader*> all;
  for (auto& t : ts) all.push_back(&t);
  expect_conserved(all, "after concurrent trading");
  EXPECT_GT(db_int(b.db_path(), "SELECT COALESCE(SUM(vol), 0) FROM market_stats"), 0) << "some orders must have met";
  for (auto* t : all) claim(*t);
  expect_conserved(all, "after claiming");
}

TEST_F(Market, LostClaimAnswersAreAskedAgainAndNothingIsPaidTwice) {
  Trader seller = trader(0, {{"wood", 10}}), buyer = trader(1000);
  place(seller, "sell", "wood", 5, 10);
  place(buyer, "buy", "wood", 5, 4);
  auto ask = [&](Trader& t, const std::string& ref, const std::string& done = "") {
    Json args{{"p_ref", ref}};
    if (!done.empty()) args["p_done"] = done;
    HttpResult r = b.rpc("market_claim", args, t.s.access);
    EXPECT_EQ(r.status, 200);
    return r.body;
  };
  auto credit = [](Trader& t, const Json& reply, const std::string& ref) {
    for (const Json& e : jget(reply, "mail")) {
      if (jstr(e, "item") == "gold") t.gold += jint(e, "amount");
      else t.items[jstr(e, "item")] += jint(e, "amount");
    }
    t.claimed = ref;
  };

  // The first answer is lost on the way; the repeat under the same reference gets the same one.
  Json lost = ask(seller, "s-1");
  ASSERT_EQ(jget(lost, "mail"), Json::parse(R"([{"item":"gold","amount":20}])"));
  place(buyer, "buy", "wood", 5, 1);  // more mail meanwhile waits for the next claim
  Json again = ask(seller, "s-1");
  EXPECT_EQ(again, lost);
  credit(seller, again, "s-1");
  expect_conserved({&seller, &buyer}, "after a repeated claim");
  // The next claim tells the backend the first one is stored and takes only what came since.
  Json next = ask(seller, "s-2", "s-1");
  EXPECT_EQ(jget(next, "mail"), Json::parse(R"([{"item":"gold","amount":5}])"));
  credit(seller, next, "s-2");
  EXPECT_EQ(ask(seller, "s-1"), lost) << "a late repeat changes nothing";
  EXPECT_EQ(jget(ask(seller, "s-3", "s-2"), "mail").size(), 0u);
  seller.claimed = "s-3";
  EXPECT_EQ(seller.gold, 25);

  // A claim whose answer was lost is handed out under its own reference alone: a claim under
  // another reference gets only what came since, and the client, which keeps the reference it
  // asked under until it has the answer (across a restart too), gets the goods by asking again.
  Json lost_again = ask(buyer, "b-1");
  ASSERT_EQ(jget(lost_again, "mail"), Json::parse(R"([{"item":"wood","amount":5}])"));
  EXPECT_EQ(jget(ask(buyer, "b-2"), "mail").size(), 0u) << "another reference never gets them again";
  Json kept = ask(buyer, "b-1");
  EXPECT_EQ(kept, lost_again);
  credit(buyer, kept, "b-1");
  EXPECT_EQ(jget(ask(buyer, "b-3", "b-1"), "mail").size(), 0u);
  buyer.claimed = "b-3";
  expect_conserved({&seller, &buyer}, "after a forgotten claim");
  EXPECT_EQ(buyer.items["wood"], 5);

  for (const Json& bad : {Json::object(), Json{{"p_ref", ""}}, Json{{"p_ref", 5}}, Json{{"p_ref", "ok"}, {"p_done", 3}},
                          Json{{"p_ref", std::string(65, 'a')}}})
    EXPECT_EQ(jstr(b.rpc("market_claim", bad, buyer.s.access).body, "reason"), "bad") << bad;
}

TEST_F(Market, TwoClientsOfOneAccountEachGetTheMailOnce) {
  // Two copies of the game on one user folder: one account, one session, two bags, each copy
  // naming only its own last stored claim.
  Trader a = trader(1000), seller = trader(0, {{"wood", 5}});
  Trader b2{a.s, 0, {}};
  claim(a);
  claim(b2);  // both have stored a claim of their own before the mail comes
  place(seller, "sell", "wood", 3, 5);
  place(a, "buy", "wood", 3, 5);
  for (int round = 0; round < 4; ++round) {
    claim(a);
    claim(b2);
  }
  EXPECT_EQ(a.items["wood"] + b2.items["wood"], 5) << "the 5 wood mailed once must be handed out once";
  claim(seller);
  expect_conserved({&a, &b2, &seller}, "after two clients claimed in turn");

  // One copy's claim answer is lost and that copy restarts with the reference it saved before
  // asking: asking again under it brings the lost claim's goods, once; the other copy gets nothing.
  Trader seller2 = trader(0, {{"wood", 2}});
  place(seller2, "sell", "wood", 3, 2);
  place(a, "buy", "wood", 3, 2);
  const std::string stored = a.claimed;
  Json lost = b.rpc("market_claim", Json{{"p_ref", "lost-1"}, {"p_done", stored}}, a.s.access).body;
  ASSERT_EQ(jget(lost, "mail"), Json::parse(R"([{"item":"wood","amount":2}])"));
  EXPECT_EQ(jget(claim(b2), "mail").size(), 0u) << "the other copy's open claim is not this copy's";
  Json again = b.rpc("market_claim", Json{{"p_ref", "lost-1"}, {"p_done", stored}}, a.s.access).body;
  EXPECT_EQ(again, lost) << "the restarted copy gets its lost claim's goods";
  for (const Json& e : jget(again, "mail")) a.items[jstr(e, "item")] += jint(e, "amount");
  a.claimed = "lost-1";
  EXPECT_EQ(jget(claim(a), "mail").size(), 0u);
  EXPECT_EQ(jget(claim(b2), "mail").size(), 0u);
  claim(seller2);
  expect_conserved({&a, &b2, &seller, &seller2}, "after a lost claim of one copy");
}

TEST_F(Market, CopiesClaimingFromOneStoredClaimGetEachUnitOnce) {
  // Two fresh installs on one account (neither has stored a claim), then two copies of one save
  // (both name the same stored claim): whichever asks first, each unit mailed is handed out once.
  Trader seller = trader(0, {{"wood", 40}});
  std::deque<Trader> held;  // every bag so far, for the count
  std::vector<Trader*> all{&seller};
  for (bool same_save : {false, true}) {
    Trader& a = held.emplace_back(trader(1000));
    Trader& copy = held.emplace_back(Trader{a.s, 0, {}});
    all.push_back(&a);
    all.push_back(&copy);
    if (same_save) {
      claim(a);
      copy.claimed = a.claimed;
    }
    for (int round = 0; round < 4; ++round) {
      place(seller, "sell", "wood", 3, 5);
      place(a, "buy", "wood", 3, 5);
      // The copies take turns in asking first.
      if (round % 2 == 0) {
        claim(a);
        claim(copy);
      } else {
        claim(copy);
        claim(a);
      }
    }
    EXPECT_EQ(a.items["wood"] + copy.items["wood"], 20) << (same_save ? "copies of one save" : "fresh installs");
    claim(seller);
    expect_conserved(all, same_save ? "after copies of one save claimed" : "after two fresh installs claimed");
  }
}
