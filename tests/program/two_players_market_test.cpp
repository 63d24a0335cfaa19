// The trader's market between real games on the real local backend at 127.0.0.1. Two processes
// (this test and a copy of this program), each with the real main scene headless: the first posts
// a sell order at the trader's card, the second buys it with the card's two taps, the first
// collects the gold; each game then starts again from its save, and both bags hold what the trade
// gave right away. And a game killed (SIGKILL) after its goods left the bag but before the
// backend heard of the order: started again, the goods are in the bag or in the held order, and
// the first sync puts them back. The processes talk through marker files; waits are bounded.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "engine/core/paths.h"
#include "game/rules/inventory.h"
#include "game/save/save_game.h"
#include "net/game_server.h"
#include "two_players.h"
#include "ui/menu/monke_ui.h"
#include "world/town/market.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* MARKET_ROLE = "VT_TWO_MARKET_ROLE";
constexpr const char* KILL_ROLE = "VT_MARKET_KILL_ROLE";
constexpr const char* KILL_HOME = "VT_MARKET_KILL_HOME";

Inventory* bag_of(Player& p) {
  MonkeUi* ui = p.main->interface_root();
  return ui ? ui->inventory : nullptr;
}

Market* trader_of(Player& p) { return dynamic_cast<Market*>(p.main->market); }

// Until the trader is live, signed in and its first sync is done.
void ready(Player& p) {
  ASSERT_TRUE(p.until([&] { return p.main->world_done && trader_of(p) && bag_of(p); }, 120.0));
  ASSERT_TRUE(p.play_until([&] { return Backend::main && Backend::main->online(); }, 60.0));
  ASSERT_TRUE(p.play_until([&] { return !Market::sync_running() && !Market::get_book()->busy; }, 60.0));
}

bool done_working(Player& p) {
  Market* t = trader_of(p);
  return p.play_until([&] { return !t->working() && !Market::sync_running(); }, 60.0);
}

struct Counts {
  int64_t wood = 0, gold = 0;
};
Counts counts(Player& p) {
  Inventory* b = bag_of(p);
  return b ? Counts{b->count("wood"), b->purse} : Counts{};
}

// A game again from its own save in the same user folder: the old one leaves (saving as it goes).
std::unique_ptr<Player> again(std::unique_ptr<Player> old, const fs::path& dir, int backend_port) {
  old.reset();
  Paths::reset();
  SaveGame::reset();
  return std::make_unique<Player>(dir, backend_port, 0);
}

}  // namespace

using TwoPlayersMarket = FirstGame;

TEST(TwoPlayersMarketHelper, SecondPlayer) {
  if (env(MARKET_ROLE) != "b") GTEST_SKIP() << "run by TwoPlayersMarket.SellBuyAndBothBagsAfterARestart";
  const fs::path dir = env(SHARED);
  const int backend = std::atoi(env(BACKEND).c_str());
  auto p = std::make_unique<Player>(env("VANTORRA_USER_DIR"), backend, std::atoi(env(RELAY).c_str()));
  ready(*p);
  if (::testing::Test::HasFatalFailure()) return;
  Inventory* bag = bag_of(*p);
  bag->add(Inventory::COIN, 20);
  const Counts before = counts(*p);
  mark(dir, "b_ready");
  ASSERT_TRUE(p->play_until([&] { return marked(dir, "a_posted"); }, 120.0));
  Market* t = trader_of(*p);
  auto r = Market::get_book()->refresh();
  ASSERT_TRUE(p->play_until([&] { return r.ready(); }, 30.0));
  t->show_item("wood");
  t->set_qty(-1);
  t->instant("buy");
  ASSERT_TRUE(done_working(*p));
  ASSERT_EQ(t->note(), "Buy 3 Wood for 18 gold? Tap Buy again");
  t->instant("buy");
  ASSERT_TRUE(done_working(*p));
  ASSERT_EQ(t->note(), "Bought 3 Wood for 18 gold");
  const Counts after = counts(*p);
  ASSERT_EQ(after.wood, before.wood + 3);
  ASSERT_EQ(after.gold, before.gold - 18);
  // Started again: the bag holds the purchase before anything else happens.
  p = again(std::move(p), env("VANTORRA_USER_DIR"), backend);
  ASSERT_TRUE(p->until([&] { return p->main->world_done && bag_of(*p); }, 120.0));
  const Counts restarted = counts(*p);
  mark(dir, "b_done", strf("%lld %lld %lld %lld", (long long)after.wood, (long long)after.gold,
                           (long long)restarted.wood, (long long)restarted.gold));
}

TEST_F(TwoPlayersMarket, SellBuyAndBothBagsAfterARestart) {
  ASSERT_TRUE(start("two-market", "TwoPlayersMarketHelper.SecondPlayer", MARKET_ROLE));
  const fs::path dir = pair->shared.path;
  ready(*pair->a);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  pair->launch_second();
  Player& a = *pair->a;
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_ready"); }, 240.0)) << pair->child.out();
  Inventory* bag = bag_of(a);
  bag->add("wood", 3);
  const Counts before = counts(a);
  Market* t = trader_of(a);
  t->show_item("wood");
  t->set_qty(-1);
  t->nudge_price(6 - t->price());
  t->post("sell");
  ASSERT_TRUE(done_working(a));
  ASSERT_EQ(t->note(), "Order placed: sell 3 Wood @ 6");
  EXPECT_EQ(counts(a).wood, before.wood - 3);
  mark(dir, "a_posted");
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_done"); }, 240.0)) << pair->child.out();
  long long bw = 0, bg = 0, rbw = 0, rbg = 0;
  ASSERT_EQ(std::sscanf(marker_text(dir, "b_done").c_str(), "%lld %lld %lld %lld", &bw, &bg, &rbw, &rbg), 4);
  EXPECT_EQ(rbw, bw) << "the buyer's wood after its restart";
  EXPECT_EQ(rbg, bg) << "the buyer's gold after its restart";
  EXPECT_EQ(pair->child.wait(60), 0) << pair->child.out();
  // The seller's gold comes through the market's mail.
  t->collect();
  ASSERT_TRUE(done_working(a));
  EXPECT_EQ(t->note(), "Collected 18 gold");
  const Counts sold = counts(a);
  EXPECT_EQ(sold.gold, before.gold + 18);
  pair->relay = nullptr;
  pair->a = again(std::move(pair->a), pair->home_a.path, pair->be.port());
  Player& a2 = *pair->a;
  ASSERT_TRUE(a2.until([&] { return a2.main->world_done && bag_of(a2); }, 120.0));
  const Counts restarted = counts(a2);
  EXPECT_EQ(restarted.gold, sold.gold);
  EXPECT_EQ(restarted.wood, sold.wood);
  EXPECT_TRUE(Market::get_book()->pending.empty());
}

// ------------------------------------------------------------------ killed between the two

TEST(MarketKillHelper, Victim) {
  if (env(KILL_ROLE) != "victim") GTEST_SKIP() << "run by MarketKill.GoodsSurviveAKillBeforeTheOrderIsPlaced";
  const fs::path dir = env(SHARED);
  // The folder the killing test reads afterwards, in place of this program's own test home.
  setenv("VANTORRA_USER_DIR", env(KILL_HOME).c_str(), 1);
  Paths::reset();
  Player p(env(KILL_HOME), std::atoi(env(BACKEND).c_str()), 0);
  ready(p);
  if (::testing::Test::HasFatalFailure()) return;
  Inventory* bag = bag_of(p);
  bag->add("wood", 5);
  ASSERT_TRUE(SaveGame::owns);
  ASSERT_TRUE(SaveGame::save_now());
  // Just before the backend hears of the order, the process says so and waits to be killed.
  Market::before_place = [&](const Json& job) {
    mark(dir, "placing", strf("%lld %lld", (long long)bag->count("wood"), (long long)jint(job, "qty")));
    for (int i = 0; i < 1200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  auto r = Market::post_order(bag, "wood", "sell", 5, 3);
  p.play_until([&] { return r.ready(); }, 120.0);
}

TEST(MarketKill, GoodsSurviveAKillBeforeTheOrderIsPlaced) {
  vt::testing::TempDir shared("market-kill"), home("market-kill-home");
  vt::test::BackendProcess be;
  setenv("VT_BIND", "127.0.0.1", 1);
  ASSERT_TRUE(be.start());
  vt::testing::Child child;
  vt::testing::Launch launch;
  launch.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=MarketKillHelper.Victim"};
  launch.env = {{KILL_ROLE, "victim"}, {KILL_HOME, home.path.string()}, {BACKEND, std::to_string(be.port())}, {SHARED, shared.path.string()},
                {"VT_BIND", "127.0.0.1"}};
  launch.user_dir = home.path;
  launch.log = shared / "victim.log";
  vt::testing::start(child, launch);
  ASSERT_TRUE(vt::testing::wait_until([&] { return marked(shared.path, "placing"); }, 240)) << child.out();
  long long in_bag = -1, held = -1;
  ASSERT_EQ(std::sscanf(marker_text(shared.path, "placing").c_str(), "%lld %lld", &in_bag, &held), 2);
  EXPECT_EQ(in_bag + held, 5);
  const std::string at_kill = vt::testing::slurp(home / "savegame.json");
  ::kill(-child.pid, SIGKILL);
  EXPECT_EQ(child.wait(30), 128 + SIGKILL);

  // The game again, in the killed one's folder: the goods are in the bag or in the held order.
  setenv("VANTORRA_USER_DIR", home.path.c_str(), 1);
  Paths::reset();
  SaveGame::reset();
  Player p(home.path, be.port(), 0);
  ASSERT_TRUE(p.until([&] { return p.main->world_done && bag_of(p); }, 120.0));
  int64_t pending = 0;
  for (const auto& j : Market::get_book()->pending) pending += jint(j, "qty");
  EXPECT_EQ(bag_of(p)->count("wood") + pending, 5)
      << Market::to_save().dump() << "\n" << at_kill;
  EXPECT_EQ(pending, 3) << "the order was held on disk before the backend was asked";
  // Once the trader syncs, the market (which never heard of the order) gives the goods back.
  ASSERT_TRUE(p.play_until([&] { return Market::get_book()->pending.empty() && bag_of(p)->count("wood") == 5; }, 90.0))
      << Market::to_save().dump();
}
