// The trader's card over the real vantorra-backend on 127.0.0.1, pressed as a player presses it: a
// two-tap buy from another player's order, posting and cancelling, and the bad answers. The
// backend stands behind a small pass-through on 127.0.0.1 that can hold the market's answers back
// or garble them; stopped, slowed or garbled, the card says so in its note and nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "engine/core/atomic_file.h"
#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "game/rules/inventory.h"
#include "game/save/save_game.h"
#include "net/backend.h"
#include "tests/net/net_test_env.h"
#include "ui/cards/ui_button.h"
#include "world/town/market.h"
// After the game's headers: the HTTP library's system headers define words the game uses as names.
#include <httplib.h>

#include "backend_process.h"
#include "tests/world/market_passage.h"

namespace vt {
namespace {

using vt::test::BackendProcess;
using vt::test::Passage;

class MarketFlow : public vt::test::NetEnv {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  BackendProcess be;
  std::unique_ptr<Passage> passage;
  SceneTree tree;
  Backend* client = nullptr;
  Inventory bag;
  Market* card = nullptr;
  vt::test::Session other;

  void SetUp() override {
    NetEnv::SetUp();
    ASSERT_TRUE(be.start());
    passage = std::make_unique<Passage>(be.port());
    ASSERT_GT(passage->port, 0);
    const std::string cfg = (dir / "supabase.cfg").string();
    std::ofstream(cfg) << "[supabase]\nurl=\"" << strf("http://127.0.0.1:%d", passage->port) << "\"\nanon_key=\""
                       << vt::test::TEST_KEY << "\"\n";
    auto b = std::make_unique<Backend>();
    b->config_path = cfg;
    b->account_path = (dir / "account.cfg").string();
    client = tree.root()->add_child(std::move(b));
    ASSERT_TRUE(vt::test::run_until(tree, [&] { return client->online(); })) << client->last_error;
    Market::drop_book();
    auto m = std::make_unique<Market>();
    m->inventory.reset(&bag);
    card = tree.root()->add_child(std::move(m));
    card->setup(Vec3(0), Vec3(0, 0, 1), nullptr);
    other = be.signup();
    ASSERT_FALSE(other.uid.empty());
  }
  void TearDown() override {
    if (passage) passage->release = true;
    Market::drop_book();
    NetEnv::TearDown();
  }
  // Until the card's action is done, in frames.
  bool settle() {
    return vt::test::run_until(tree, [&] { return !card->working() && !Market::sync_running(); }, 60.0);
  }
  void other_places(const std::string& side, const std::string& item, int64_t price, int64_t qty) {
    static int seq = 0;
    auto r = be.rpc("market_place",
                    Json{{"p_side", side}, {"p_item", item}, {"p_price", price}, {"p_qty", qty},
                         {"p_ref", "other-" + std::to_string(++seq)}, {"p_ioc", false}},
                    other.access);
    ASSERT_TRUE(jbool(r.body, "ok")) << r.text;
  }
  void refresh() {
    auto p = Market::get_book()->refresh();
    ASSERT_TRUE(vt::test::run_until(tree, [&] { return p.ready(); }));
  }
  void press(const std::string& label) {
    card->redraw();
    UiButton* b = card->button_labelled(label);
    ASSERT_NE(b, nullptr) << label;
    b->click();
    tree.step(1.0 / 60.0);
  }
};

TEST_F(MarketFlow, TwoTapsBuyFromAnotherPlayerAndTheOrdersComeBackOnCancel) {
  bag.add(Inventory::COIN, 20);
  bag.add("wood", 5);
  other_places("sell", "wood", 4, 3);
  refresh();
  card->set_tab("plants");
  card->redraw();
  ASSERT_EQ(card->selected(), "wood") << "items other players sell come first";
  EXPECT_EQ(card->price(), 4) << "the start price is the book's";
  // First tap asks; the row's Buy reads "Sure?"; the second trades.
  card->instant("buy");
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "Buy 1 Wood for 4 gold? Tap Buy again");
  card->redraw();
  EXPECT_NE(card->button_labelled("Sure?"), nullptr);
  EXPECT_EQ(bag.purse, 20) << "a quote takes nothing";
  // Tapping Sell while Buy is armed asks anew instead of trading.
  card->instant("sell");
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "No buy orders: post a sell order");
  EXPECT_FALSE(card->armed("buy"));
  // As the player presses it: the row's Buy, then the same button reading "Sure?".
  press("Buy");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(card->armed("buy")) << card->note();
  press("Sure?");
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "Bought 1 Wood for 4 gold");
  EXPECT_EQ(bag.purse, 16);
  EXPECT_EQ(bag.count("wood"), 6);
  // The armed offer runs out after its 6 s of game time.
  card->instant("buy");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(card->armed("buy"));
  for (int i = 0; i < int((Market::ARM_TIME + 0.2) * 60); ++i) tree.step(1.0 / 60.0);
  EXPECT_FALSE(card->armed("buy"));

  // A resting sell order, then cancelled: the goods come back through the mail.
  card->set_qty(8);
  card->nudge_price(5);  // 9 gold: above the other player's ask, so nothing trades at once
  card->post("sell");
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "You have none") << "8 asked, 6 held";
  card->set_qty(1);
  card->post("sell");
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "Order placed: sell 1 Wood @ 9");
  EXPECT_EQ(bag.count("wood"), 5);
  card->redraw();
  card->cancel_mine();
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "Cancelled 1 order: the goods are back");
  EXPECT_EQ(bag.count("wood"), 6);
  card->cancel_mine();
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "No orders to cancel");
  card->collect();
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "Nothing to collect");
}

TEST_F(MarketFlow, StoppedBackendLosesNothing) {
  bag.add(Inventory::COIN, 30);
  bag.add("wood", 4);
  card->set_tab("plants");
  ASSERT_TRUE(be.stop());
  // Whether a request reached the market cannot be told from a dead line: each order is either
  // back at once (offline) or held safe until the market answers again.
  const std::string offline = "Market offline: nothing lost", held = "Market not answering: held safe, settles later";
  card->set_qty(1);
  card->post("sell");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(card->note() == offline || card->note() == held) << card->note();
  card->post("buy");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(card->note() == offline || card->note() == held) << card->note();
  OrderBook* book = Market::get_book();
  auto held_wood = [&] {
    int64_t n = 0;
    for (const auto& j : book->pending)
      if (jstr(j, "side") == "sell") n += jint(j, "qty");
    return n;
  };
  auto held_gold = [&] {
    int64_t n = 0;
    for (const auto& j : book->pending)
      if (jstr(j, "side") == "buy") n += jint(j, "qty") * jint(j, "price");
    return n;
  };
  EXPECT_EQ(bag.count("wood") + held_wood(), 4);
  EXPECT_EQ(bag.purse + held_gold(), 30);
  card->collect();
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "Market offline: try again soon");
  card->instant("sell");
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), offline);
  // The market comes back: the sync settles what was held, and everything is in the bag.
  ASSERT_TRUE(be.start());
  passage->backend_port = be.port();
  auto s = Market::sync(&bag);
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return s.ready(); }));
  EXPECT_TRUE(book->pending.empty()) << book->to_save().dump();
  EXPECT_EQ(bag.count("wood"), 4);
  EXPECT_EQ(bag.purse, 30);
}

TEST_F(MarketFlow, SlowAnswersKeepTheCardWorkingAndThenLand) {
  bag.add("wood", 4);
  card->set_tab("plants");
  passage->mode = Passage::SLOW;
  card->set_qty(1);
  card->nudge_price(6);
  card->post("sell");
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return passage->held > 0; }));
  // Held: the card says it is working, the four actions ignore taps, the other controls work.
  for (int i = 0; i < 30; ++i) tree.step(1.0 / 60.0);
  EXPECT_TRUE(card->working());
  EXPECT_EQ(card->note(), "Posting...");
  card->collect();
  card->post("sell");
  EXPECT_EQ(card->note(), "Posting...");
  card->set_qty(8);
  EXPECT_EQ(card->qty(), 8);
  EXPECT_EQ(bag.count("wood"), 3) << "the goods wait in the held order";
  EXPECT_EQ(Market::get_book()->pending.size(), 1u);
  passage->release = true;
  passage->mode = Passage::PASS;
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "Order placed: sell 1 Wood @ 7");
  EXPECT_TRUE(Market::get_book()->pending.empty());
  // A second sync while one is held back returns nothing at once and changes nothing.
  passage->release = false;
  passage->mode = Passage::SLOW;
  auto first = Market::sync(&bag);
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return passage->held > 0; }));
  auto second = Market::sync(&bag);
  ASSERT_TRUE(second.ready());
  EXPECT_TRUE(second.value().empty());
  EXPECT_FALSE(first.ready());
  passage->release = true;
  passage->mode = Passage::PASS;
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return first.ready(); }));
  EXPECT_EQ(bag.count("wood"), 3);
}

TEST_F(MarketFlow, GarbledAnswersHoldTheGoodsUntilASyncSettlesThem) {
  bag.add("wood", 4);
  bag.add(Inventory::COIN, 10);
  card->set_tab("plants");
  passage->mode = Passage::JUNK;
  card->set_qty(1);
  card->post("sell");
  ASSERT_TRUE(settle());
  EXPECT_EQ(card->note(), "Market not answering: held safe, settles later");
  EXPECT_EQ(bag.count("wood"), 3);
  ASSERT_EQ(Market::get_book()->pending.size(), 1u) << "nothing said what became of it: kept";
  card->instant("buy");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(card->armed("buy"));
  card->collect();
  ASSERT_TRUE(settle());
  // A sync through garbage decides nothing either.
  auto s = Market::sync(&bag);
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return s.ready(); }));
  EXPECT_EQ(Market::get_book()->pending.size(), 1u);
  EXPECT_EQ(bag.count("wood"), 3);
  EXPECT_EQ(bag.purse, 10);
  // Sound answers again: the backend never saw the order, so the sync gives the wood back.
  passage->mode = Passage::PASS;
  auto s2 = Market::sync(&bag);
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return s2.ready(); }));
  EXPECT_TRUE(Market::get_book()->pending.empty());
  EXPECT_EQ(bag.count("wood"), 4);
}

// A sync (the poll, a reconnect) that starts while a new order waits for its save: the settle
// finds no such order and refunds it. The placement, held on its way until the sync is over, is
// then refused by the backend (the reference is settled) or never sent: the goods come back once.
TEST_F(MarketFlow, ASyncWhileAnOrderWaitsForItsSaveRefundsItOnce) {
  SaveGame::reset();
  SaveGame::load_all();
  ASSERT_TRUE(SaveGame::owns);
  bag.add("wood", 4);
  passage->mode = Passage::HOLD_PLACE;
  Pending<Json> posted = Market::post_order(&bag, "wood", "sell", 3, 4);
  Pending<MailDelivery> synced = Market::sync(&bag);
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return synced.ready(); }, 30.0));
  EXPECT_EQ(bag.count("wood"), 4) << "the settle gave the goods back";
  passage->release = true;
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return posted.ready() && passage->held == 0; }, 30.0));
  passage->mode = Passage::PASS;
  EXPECT_FALSE(jbool(posted.value(), "ok")) << posted.value().dump();
  EXPECT_TRUE(Market::get_book()->pending.empty());
  EXPECT_EQ(Market::get_book()->mail_items["wood"], 0) << Market::get_book()->to_save().dump();
  EXPECT_EQ(bag.count("wood"), 4) << "4 posted, 4 back";
  refresh();
  EXPECT_TRUE(Market::get_book()->own_orders("wood").empty()) << "the order never reached the book";
  SaveGame::save_now();
  SaveGame::reset();
}

// A claim that no save could hold is neither asked nor told to the market as stored: after a crash
// the mail comes again instead of being gone.
TEST_F(MarketFlow, MailAClaimCouldNotSaveComesAgainAfterACrash) {
  Market::keep_save_section();
  SaveGame::reset();
  SaveGame::load_all();
  ASSERT_TRUE(SaveGame::owns);
  SaveGame::restore_bag(&bag);
  bag.add("wood", 4);
  Pending<Json> posted = Market::post_order(&bag, "wood", "sell", 900, 3);
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return posted.ready(); }, 30.0));
  ASSERT_TRUE(jbool(posted.value(), "ok")) << posted.value().dump();
  for (int i = 0; i < 3; ++i) tree.step(1.0 / 60.0);
  AtomicFile::flush();
  // From here no save reaches the disk: folders stand where the write and every place it would
  // move them aside should be.
  const std::filesystem::path file = dir / "savegame.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  std::vector<std::filesystem::path> blocks{file.string() + ".tmp", file.string() + ".tmp.bad"};
  for (int n = 2; n <= 9; ++n) blocks.push_back(file.string() + ".tmp.bad." + std::to_string(n));
  for (const auto& b : blocks) std::filesystem::create_directories(b / "x");
  Pending<int> cancelled = Market::cancel_orders(&bag, "wood");
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return cancelled.ready(); }, 30.0));
  EXPECT_EQ(cancelled.value(), 1);
  // A claim goes out only once its reference is saved: while nothing saves, the goods wait in the mail.
  EXPECT_EQ(bag.count("wood"), 1) << "a claim went out that no save holds";
  Pending<MailDelivery> collected = Market::collect_mail(&bag);
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return collected.ready(); }, 60.0));
  AtomicFile::flush();
  // The crash: the game starts again from what the disk holds, and its sync brings the mail.
  for (const auto& b : blocks) std::filesystem::remove_all(b);
  SaveGame::reset();
  SaveGame::load_all();
  Inventory restored;
  SaveGame::restore_bag(&restored);
  EXPECT_EQ(restored.count("wood"), 1) << "the disk holds the bag from before the cancel";
  Pending<MailDelivery> synced = Market::sync(&restored);
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return synced.ready(); }, 30.0));
  EXPECT_EQ(restored.count("wood"), 4) << "3 cancelled, 3 back after the crash";
  SaveGame::save_now();
  SaveGame::unregister_section("bazaar");
  SaveGame::reset();
}

}  // namespace
}  // namespace vt
