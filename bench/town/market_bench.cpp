// The Bazaar card's redraw with 50 orders in the book: the card redraws every 0.5 s while it
// shows and after every action, so one redraw must stay within 2 ms (an eighth of a 72 Hz frame),
// reported as within_budget. The book's view holds 50 of the player's own orders on the shown
// item and prices on every tradeable item, as a sync leaves it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "game/rules/inventory.h"
#include "world/town/market.h"

using namespace vt;

namespace {

constexpr double BUDGET_US = 2000.0;
constexpr int ORDERS = 50;

struct Stall {
  SceneTree tree;
  Inventory bag;
  Market* trader = nullptr;
  Stall() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    Market::drop_book();
    OrderBook* book = Market::get_book();
    int64_t k = 0;
    for (const char* tab : Market::TABS)
      for (const std::string& id : Market::items_in(tab)) {
        ++k;
        book->summary[id] = Json{{"bid", k % 3 ? k : 0}, {"ask", k + 2}, {"obid", k % 3 ? k : 0}, {"oask", k + 2},
                                 {"bid_qty", 4}, {"ask_qty", 9}, {"vol", 0}, {"last", 0}};
      }
    Json mine = Json::array();
    for (int i = 0; i < ORDERS; ++i)
      mine.push_back(Json{{"id", i + 1}, {"side", i % 2 ? "buy" : "sell"}, {"item", "iron_ore"}, {"p", 10 + i},
                          {"qty", 5}, {"n", 1 + i % 5}});
    book->mine = mine;
    bag.add(Inventory::COIN, 5000);
    bag.add("iron_ore", 40);
    bag.add("coal", 12);
    auto m = std::make_unique<Market>();
    m->inventory.reset(&bag);
    trader = tree.root()->add_child(std::move(m));
    trader->setup(Vec3(0), Vec3(0, 0, 1), nullptr);
    trader->set_tab("ores");
    trader->redraw();
  }
};

}  // namespace

static void BM_BazaarCardRedraw(benchmark::State& state) {
  Stall s;
  double worst = 0.0;
  int round = 0;
  for (auto _ : state) {
    s.bag.purse = 5000 + (++round % 7);  // a change on the gold line, as after a trade
    const auto t0 = std::chrono::steady_clock::now();
    s.trader->redraw();
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    worst = std::max(worst, us);
  }
  state.counters["worst_us"] = worst;
  state.counters["within_budget"] = worst <= BUDGET_US ? 1.0 : 0.0;
  state.SetLabel("50 orders, ores tab");
}
BENCHMARK(BM_BazaarCardRedraw)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
