// The order book over the program's backend client against the real vantorra-backend on
// 127.0.0.1: two players trade through resting and immediate orders, what the market owes comes
// back only through its mail, a reference whose reply was lost settles without a second refund,
// and a client that is gone or signed out refuses before anything is sent.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "backend_process.h"
#include "game/rules/market_backend.h"
#include "game/rules/order_book.h"
#include "net/backend.h"
#include "net_test_env.h"

using namespace vt;
using vt::test::BackendProcess;
using vt::test::run_until;

namespace {

// One player: a backend client in its own tree, and that player's book over it.
struct Player {
  SceneTree tree;
  Backend* client = nullptr;
  MarketBackendOf<Backend> seam;
  OrderBook book;

  template <class T>
  T wait(Pending<T> p) {
    EXPECT_TRUE(run_until(tree, [&] { return p.ready(); }, 10.0));
    return p.ready() ? p.value() : T{};
  }
};

class MarketOverBackend : public vt::test::NetEnv {
 protected:
  BackendProcess be;
  std::string cfg;

  void SetUp() override {
    NetEnv::SetUp();
    ASSERT_TRUE(be.start());
    cfg = (dir / "supabase.cfg").string();
    std::ofstream(cfg) << "[supabase]\nurl=\"" << strf("http://127.0.0.1:%d", be.port()) << "\"\nanon_key=\""
                       << vt::test::TEST_KEY << "\"\n";
  }

  std::unique_ptr<Player> join(const std::string& name) {
    auto p = std::make_unique<Player>();
    auto b = std::make_unique<Backend>();
    b->config_path = cfg;
    b->account_path = (dir / (name + "_account.cfg")).string();
    p->client = p->tree.root()->add_child(std::move(b));
    EXPECT_TRUE(run_until(p->tree, [&] { return p->client->online(); })) << p->client->last_error;
    p->seam.reset(p->client);
    p->book.net = &p->seam;
    return p;
  }
};

TEST_F(MarketOverBackend, TwoPlayersTradeAndEveryUnitComesBackThroughMail) {
  auto seller = join("seller");
  auto buyer = join("buyer");
  ASSERT_TRUE(seller->client->online() && buyer->client->online());

  // A resting sell of 3 wood at 4 gold.
  Json sell = seller->book.hold("sell", "wood", 4, 3);
  Json placed = seller->wait(seller->book.place(sell));
  ASSERT_TRUE(jbool(placed, "ok")) << placed.dump();
  EXPECT_EQ(jint(placed, "rest"), 3);
  EXPECT_TRUE(seller->book.pending.empty());
  ASSERT_TRUE(seller->wait(seller->book.refresh()));
  EXPECT_EQ(seller->book.best_ask("wood"), 4);
  EXPECT_EQ(seller->book.best_ask_other("wood"), 0) << "the seller's own order is not another player's";
  ASSERT_EQ(seller->book.own_orders("wood").size(), 1u);

  // The buyer reads the depth, quotes 2 units and trades at once.
  Json depth = buyer->wait(buyer->book.depth("wood"));
  ASSERT_TRUE(jbool(depth, "ok")) << depth.dump();
  Json q = OrderBook::quote(depth["asks"], 2, 100);
  EXPECT_EQ(q, (Json{{"n", 2}, {"gold", 8}, {"worst", 4}}));
  Json buy = buyer->book.hold("buy", "wood", jint(q, "worst"), jint(q, "n"));
  Json filled = buyer->wait(buyer->book.place(buy, true));
  ASSERT_TRUE(jbool(filled, "ok")) << filled.dump();
  EXPECT_EQ(jint(filled, "n"), 2);
  EXPECT_EQ(jint(filled, "gold"), 8);

  // Fills arrive through mail: the buyer's wood, the seller's gold.
  Json got = buyer->wait(buyer->book.claim());
  EXPECT_EQ(jint(got["items"], "wood"), 2) << got.dump();
  EXPECT_EQ(buyer->book.mail_items["wood"], 2);
  got = seller->wait(seller->book.claim());
  EXPECT_EQ(jint(got, "gold"), 8) << got.dump();

  // Cancelling the rest of the sell returns the last unit through mail, once.
  ASSERT_TRUE(seller->wait(seller->book.refresh()));
  Json mine = seller->book.own_orders("wood");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(jint(mine[0], "n"), 1);
  EXPECT_TRUE(seller->wait(seller->book.cancel(jint(mine[0], "id"))));
  EXPECT_TRUE(seller->book.mine.empty());
  got = seller->wait(seller->book.claim());
  EXPECT_EQ(jint(got["items"], "wood"), 1) << got.dump();
  got = seller->wait(seller->book.claim());
  EXPECT_EQ(got, (Json{{"gold", 0}, {"items", Json::object()}})) << "mail is claimed only once";
}

TEST_F(MarketOverBackend, SettleResolvesLostRepliesWithoutDoubleRefunds) {
  auto p = join("solo");
  // A placement whose reply was lost: the order reached the book, the job is still pending.
  Json reached = p->book.hold("buy", "iron", 5, 2);
  ASSERT_TRUE(jbool(p->wait(p->book.place(reached)), "ok"));
  p->book.pending.push_back(reached);
  // A job whose call never left: the backend has never seen its reference.
  p->book.hold("sell", "wood", 3, 4);
  ASSERT_EQ(p->book.pending.size(), 2u);

  EXPECT_EQ(p->wait(p->book.settle()), 1);
  EXPECT_TRUE(p->book.pending.empty());
  EXPECT_EQ(p->book.mail_gold, 0) << "the order that reached the book is not refunded";
  EXPECT_EQ(p->book.mail_items["wood"], 4);

  // A job a settle refunded is never placed afterwards: the goods came back once.
  Json again = p->book.hold("sell", "wood", 3, 4);
  EXPECT_EQ(p->wait(p->book.settle()), 1);
  EXPECT_EQ(p->book.mail_items["wood"], 8);
  Json refused = p->wait(p->book.place(again));
  EXPECT_EQ(refused, (Json{{"ok", false}, {"reason", "settled"}, {"refund", false}}));
}

TEST_F(MarketOverBackend, GoneOrSignedOutClientRefusesBeforeSending) {
  // A client that has not signed in: the call is refused before it is sent, and the goods refunded.
  {
    Backend idle;
    MarketBackendOf<Backend> seam(&idle);
    OrderBook book;
    book.net = &seam;
    Json job = book.hold("buy", "wood", 2, 3);
    Pending<Json> r = book.place(job);
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(r.value(), (Json{{"ok", false}, {"reason", "offline"}, {"refund", true}}));
    book.refund(job);
    EXPECT_EQ(book.mail_gold, 6);
  }
  auto p = join("leaver");
  Json job = p->book.hold("sell", "wood", 2, 1);
  // The client leaves the tree and is freed: the seam answers offline, and the goods are refunded.
  p->client->queue_free();
  p->tree.step(0.016);
  ASSERT_EQ(p->seam.client(), nullptr);
  Json r = p->wait(p->book.place(job));
  EXPECT_EQ(r, (Json{{"ok", false}, {"reason", "offline"}, {"refund", true}}));
  EXPECT_TRUE(p->book.offline);
  EXPECT_TRUE(p->book.pending.empty());
}

}  // namespace
