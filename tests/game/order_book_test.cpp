#include "game/rules/order_book.h"

#include <gtest/gtest.h>

#include <limits>

#include <deque>

#include "engine/core/log.h"

using namespace vt;

namespace {

// Answers each procedure from a list of recorded replies, at once or when released.
class RecordedBackend : public MarketBackend {
 public:
  std::map<std::string, std::deque<Json>> answers;
  std::vector<std::pair<std::string, Json>> calls;
  bool defer = false;
  bool signed_in = true;
  std::vector<std::pair<Pending<Json>, Json>> held;

  void answer(const std::string& fn, const std::string& reply) { answers[fn].push_back(json_parse(reply)); }
  Pending<Json> rpc_call(const std::string& fn, const Json& body) override {
    calls.push_back({fn, body});
    Pending<Json> p;
    Json reply = Json{{"ok", false}, {"reason", "server"}, {"code", 0}};
    if (!answers[fn].empty()) {
      reply = answers[fn].front();
      answers[fn].pop_front();
    }
    if (defer)
      held.push_back({p, reply});
    else
      p.set(reply);
    return p;
  }
  void release() {
    auto h = std::move(held);
    held.clear();
    for (auto& [p, r] : h) p.set(r);
  }
  bool reports_online() const override { return true; }
  bool online() const override { return signed_in; }
};

class OrderBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_echo(false);
    book.net = &net;
  }
  void TearDown() override { set_log_echo(true); }
  RecordedBackend net;
  OrderBook book;
};

}  // namespace

TEST(OrderBookQuote, WalksLevelsWithinBudget) {
  Json asks = json_parse(R"([{"price": 10, "qty": 5, "oqty": 5}, {"price": 12, "qty": 10, "oqty": 10}])");
  EXPECT_EQ(OrderBook::quote(asks, 8, 100), json_parse(R"({"n": 8, "gold": 86, "worst": 12})"));
  EXPECT_EQ(OrderBook::quote(asks, 8, 90), json_parse(R"({"n": 7, "gold": 74, "worst": 12})"));
  Json own = json_parse(R"([{"price": 9, "qty": 3, "oqty": 0}, {"price": 10, "qty": 5, "oqty": 5}])");
  EXPECT_EQ(OrderBook::quote(own, 2), json_parse(R"({"n": 2, "gold": 20, "worst": 10})"));
  EXPECT_EQ(OrderBook::quote(Json::array(), 2), json_parse(R"({"n": 0, "gold": 0, "worst": 0})"));
}

TEST(OrderBookRules, SurelyNotDone) {
  struct Case {
    const char* reply;
    bool sure;
  } cases[] = {{R"({"reason": "offline"})", true},       {R"({"reason": "server", "code": 404})", true},
               {R"({"reason": "server", "code": 500})", false}, {R"({"reason": "server", "code": 0})", false},
               {R"({"reason": "slow"})", true},          {R"({"reason": "server"})", false}};
  for (auto c : cases) EXPECT_EQ(OrderBook::surely_not_done(json_parse(c.reply)), c.sure) << c.reply;
}

TEST_F(OrderBookTest, RefreshPricesAndOwnOrders) {
  net.answer("market_summary", R"({"ok": true, "items": [{"item": "wood", "bid": 10, "ask": 13}, {"item": "iron", "bid": 10},
      {"item": "coal"}, "junk"]})");
  net.answer("market_my_orders", R"({"ok": true, "orders": [{"id": 4, "side": "sell", "item": "wood", "price": 13, "qty": 5, "left": 2}]})");
  auto done = book.refresh();
  ASSERT_TRUE(done.ready());
  EXPECT_TRUE(done.value());
  EXPECT_EQ(book.price("wood"), 12);
  EXPECT_EQ(book.price("iron"), 10);
  EXPECT_EQ(book.price("coal"), 0);
  EXPECT_FALSE(book.has_orders("coal"));
  ASSERT_EQ(book.own_orders("wood").size(), 1u);
  EXPECT_EQ(book.own_orders("wood")[0]["n"], 2);

  // A failed summary keeps what was known.
  auto again = book.refresh();
  EXPECT_FALSE(again.value());
  EXPECT_EQ(book.price("wood"), 12);
  EXPECT_TRUE(book.offline);
}

TEST_F(OrderBookTest, PlacementOutcomes) {
  // Refused offline: refunded, nothing held.
  net.signed_in = false;
  Json job = book.hold("buy", "wood", 5, 3);
  auto r = book.place(job);
  EXPECT_EQ(r.value(), json_parse(R"({"ok": false, "reason": "offline", "refund": true})"));
  EXPECT_TRUE(book.pending.empty());
  EXPECT_TRUE(net.calls.empty());
  book.refund(job);
  EXPECT_EQ(book.mail_gold, 15);

  // A server error leaves the job pending; settle resolves it by its reference.
  net.signed_in = true;
  Json a = book.hold("sell", "wood", 7, 2);
  Json b = book.hold("buy", "iron", 3, 4);
  EXPECT_NE(jstr(a, "ref"), jstr(b, "ref"));
  net.answer("market_place", R"({"ok": false, "reason": "server", "code": 500})");
  EXPECT_EQ(book.place(a).value()["reason"], "held");
  net.answer("market_place", R"({"ok": false, "reason": "server", "code": 503})");
  EXPECT_EQ(book.place(b).value()["reason"], "held");
  ASSERT_EQ(book.pending.size(), 2u);
  EXPECT_FALSE(book.pending[0].contains("live"));
  net.answer("market_settle", R"({"ok": true, "found": true})");
  net.answer("market_settle", R"({"ok": true, "found": false})");
  EXPECT_EQ(book.settle().value(), 1);
  EXPECT_TRUE(book.pending.empty());
  EXPECT_EQ(book.mail_gold, 15 + 12);
  EXPECT_EQ(book.mail_items.count("wood"), 0u);

  // Success.
  Json c = book.hold("sell", "wood", 7, 2);
  net.answer("market_place", R"({"ok": true, "filled": 1, "gold": 7, "rest": 1})");
  EXPECT_EQ(book.place(c, true).value(), json_parse(R"({"ok": true, "n": 1, "gold": 7, "rest": 1, "refunded": 0})"));
  EXPECT_EQ(net.calls.back().second["p_ioc"], true);
  EXPECT_TRUE(book.pending.empty());
}

TEST_F(OrderBookTest, SettleSkipsAJobInFlight) {
  Json job = book.hold("sell", "wood", 7, 2);
  net.defer = true;
  auto placed = book.place(job);
  ASSERT_TRUE(jbool(book.pending[0], "live", false));
  net.defer = false;
  auto settled = book.settle();
  EXPECT_EQ(settled.value(), 0);
  EXPECT_EQ(book.pending.size(), 1u);
  net.held.front().second = json_parse(R"({"ok": true, "filled": 2, "gold": 14})");
  net.release();
  ASSERT_TRUE(placed.ready());
  EXPECT_TRUE(jbool(placed.value(), "ok"));
  EXPECT_TRUE(book.pending.empty());
  EXPECT_TRUE(book.mail_items.empty());  // no refund: the fills come through mail
}

// An "ok" that does not say what happened (a garbled answer, as a proxy's error page read as an
// empty success) decides nothing: the order stays pending with its goods, for a later settle.
TEST_F(OrderBookTest, GarbledSuccessKeepsTheOrderPending) {
  const char* const garbled[] = {R"({"ok": true, "value": "<html>oops</html>"})", R"({"ok": true})",
                                 R"({"ok": true, "filled": "2"})"};
  for (const char* reply : garbled) {
    OrderBook b;
    b.net = &net;
    Json job = b.hold("sell", "wood", 7, 2);
    net.answer("market_place", reply);
    Json r = b.place(job).value();
    EXPECT_FALSE(jbool(r, "ok", true)) << reply;
    EXPECT_EQ(jstr(r, "reason"), "held") << reply;
    EXPECT_EQ(b.pending.size(), 1u) << reply;
    // A settle answered the same way leaves it too; a plain "not found" gives the goods back.
    net.answer("market_settle", R"({"ok": true, "value": null})");
    EXPECT_EQ(b.settle().value(), 0) << reply;
    EXPECT_EQ(b.pending.size(), 1u) << reply;
    net.answer("market_settle", R"({"ok": true, "found": false})");
    EXPECT_EQ(b.settle().value(), 1) << reply;
    EXPECT_TRUE(b.pending.empty());
    EXPECT_EQ(b.mail_items["wood"], 2) << reply;
  }
}

TEST_F(OrderBookTest, ClaimAndCancel) {
  net.answer("market_claim", R"({"ok": true, "mail": [{"item": "gold", "amount": 5}, {"item": "", "amount": 2},
      {"item": "wood", "amount": -1}, 7]})");
  Json got = book.claim().value();
  EXPECT_EQ(got, json_parse(R"({"gold": 5, "items": {}})"));
  EXPECT_EQ(book.mail_count(), 5);
  // Absurd amounts from the backend fill the mailbox to the top instead of wrapping it negative.
  net.answer("market_claim", R"({"ok": true, "mail": [{"item": "gold", "amount": 9e18}, {"item": "gold", "amount": 9e18},
      {"item": "iron", "amount": 9e18}, {"item": "iron", "amount": 9e18}]})");
  got = book.claim().value();
  EXPECT_EQ(book.mail_gold, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(book.mail_items["iron"], std::numeric_limits<int64_t>::max());
  EXPECT_EQ(jas_int(got["gold"]), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(book.mail_count(), std::numeric_limits<int64_t>::max());
  book.mail_gold = 5;
  book.mail_items.clear();
  book.mine = json_parse(R"([{"id": 3, "item": "wood"}, {"id": 4, "item": "iron"}])");
  net.answer("market_cancel", R"({"ok": true})");
  EXPECT_TRUE(book.cancel(3).value());
  EXPECT_EQ(book.mine.size(), 1u);
  EXPECT_FALSE(book.cancel(4).value());
  EXPECT_EQ(book.mine.size(), 1u);
}

TEST_F(OrderBookTest, SaveSection) {
  Json job = book.hold("sell", "wood", 7, 2);
  book.mail_gold = 9;
  book.mail_items["iron"] = 3;
  BazaarSave s = book.to_save();
  OrderBook back;
  EXPECT_EQ(back.load_save(s), 0);
  EXPECT_EQ(back.to_save(), s);

  OrderBook bad;
  EXPECT_EQ(bad.load_save(json_parse(R"({"v": 2, "pending": [{"ref": "x", "side": "buy", "item": "wood", "price": 0, "qty": 1}],
      "mail_gold": -5, "mail_items": {"unobtainium": 4, "wood": 2}})")), 0);
  EXPECT_TRUE(bad.pending.empty());
  EXPECT_EQ(bad.mail_gold, 0);
  EXPECT_EQ(bad.mail_items, (ItemCounts{{"wood", 2}}));

  OrderBook old;
  EXPECT_EQ(old.load_save(json_parse(R"({"orders": [{"id": "wood", "side": "sell", "p": 4, "n": 3}, {"id": "wood", "side": "buy", "p": 0, "n": 3}]})")), 1);
  EXPECT_EQ(old.mail_items, (ItemCounts{{"wood", 3}}));
  EXPECT_EQ(OrderBook().load_save(Json("nope")), 0);
}

TEST_F(OrderBookTest, AClaimWhoseAnswerWasLostIsAskedAgainUnderItsReference) {
  // The first answer never comes (no status): nothing is put into the mailbox.
  EXPECT_EQ(book.claim().value(), json_parse(R"({"gold": 0, "items": {}})"));
  ASSERT_EQ(net.calls.size(), 1u);
  std::string ref = jstr(net.calls[0].second, "p_ref");
  EXPECT_FALSE(ref.empty());
  EXPECT_FALSE(net.calls[0].second.contains("p_done"));
  EXPECT_EQ(book.claim_ref, ref);

  // The retry asks under the same reference and gets what the first call took, once.
  net.answer("market_claim", R"({"ok": true, "mail": [{"item": "gold", "amount": 5}, {"item": "wood", "amount": 2}]})");
  EXPECT_EQ(book.claim().value(), json_parse(R"({"gold": 5, "items": {"wood": 2}})"));
  EXPECT_EQ(jstr(net.calls[1].second, "p_ref"), ref);
  EXPECT_EQ(book.mail_gold, 5);
  EXPECT_EQ(book.mail_items, (ItemCounts{{"wood", 2}}));
  EXPECT_EQ(book.claimed, ref);
  EXPECT_TRUE(book.claim_ref.empty());

  // The stored claim is saved with the mailbox, and the next claim names it under a new reference.
  OrderBook back;
  back.load_save(book.to_save());
  EXPECT_EQ(back.claimed, ref);
  net.answer("market_claim", R"({"ok": true, "mail": []})");
  book.claim();
  EXPECT_NE(jstr(net.calls[2].second, "p_ref"), ref);
  EXPECT_EQ(jstr(net.calls[2].second, "p_done"), ref);

  // Two claims in flight at once share one reference; the same answer twice is put in once.
  net.defer = true;
  auto a = book.claim();
  auto c = book.claim();
  ASSERT_EQ(net.held.size(), 2u);
  EXPECT_EQ(jstr(net.calls[3].second, "p_ref"), jstr(net.calls[4].second, "p_ref"));
  for (auto& h : net.held) h.second = json_parse(R"({"ok": true, "mail": [{"item": "gold", "amount": 7}]})");
  net.release();
  EXPECT_EQ(jas_int(a.value()["gold"]) + jas_int(c.value()["gold"]), 7);
  EXPECT_EQ(book.mail_gold, 12);
}

TEST_F(OrderBookTest, AClaimsReferenceIsSavedBeforeItIsAskedAndAskedAgainAfterARestart) {
  // The owner's save: what it would write, and whether it reached the disk.
  std::vector<Json> saves;
  bool lands = false;
  book.keep_claim = [&] {
    saves.push_back(book.to_save());
    Pending<bool> p;
    p.set(lands);
    return p;
  };
  // A save that does not land: the backend is not asked, and the claim waits.
  EXPECT_EQ(book.claim().value(), json_parse(R"({"gold": 0, "items": {}})"));
  EXPECT_TRUE(net.calls.empty());
  ASSERT_EQ(saves.size(), 1u);
  const std::string ref = jstr(saves[0], "claiming");
  EXPECT_EQ(ref, book.claim_ref);

  // Once saved, it is asked under that reference; the answer is lost (no status), and the game
  // stops before the next save.
  lands = true;
  book.claim();
  ASSERT_EQ(net.calls.size(), 1u);
  EXPECT_EQ(jstr(net.calls[0].second, "p_ref"), ref);
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(jstr(saves[1], "claiming"), ref);

  // The restarted game asks under the saved reference without saving again, and gets the goods.
  OrderBook back;
  back.net = &net;
  back.keep_claim = book.keep_claim;
  back.load_save(saves[1]);
  net.answer("market_claim", R"({"ok": true, "mail": [{"item": "wood", "amount": 3}]})");
  EXPECT_EQ(back.claim().value(), json_parse(R"({"gold": 0, "items": {"wood": 3}})"));
  EXPECT_EQ(jstr(net.calls[1].second, "p_ref"), ref);
  EXPECT_EQ(saves.size(), 2u);
  EXPECT_FALSE(back.to_save().contains("claiming"));
  EXPECT_EQ(jstr(back.to_save(), "claimed"), ref);

  // A malformed saved reference is dropped, never sent.
  OrderBook odd;
  odd.load_save(json_parse(R"({"v": 2, "claiming": "no spaces allowed"})"));
  EXPECT_TRUE(odd.claim_ref.empty());
}
