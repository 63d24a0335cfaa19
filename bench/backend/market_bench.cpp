// market_place per second against the real program: each pair of calls is a resting order and the
// opposite order that fills it, so every second call runs the matcher, the escrow and the mail.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "backend_process.h"

using namespace vt;
using namespace vt::test;

namespace {

BackendProcess& backend() {
  static std::unique_ptr<BackendProcess> b;
  static std::once_flag once;
  std::call_once(once, [] {
    b = std::make_unique<BackendProcess>(std::vector<std::string>{"--market-per-minute=10000000"});
    b->start();
  });
  return *b;
}

std::atomic<int64_t> g_ref{0};

void BM_MarketPlace(benchmark::State& state) {
  BackendProcess& b = backend();
  if (!b.running()) {
    state.SkipWithError("backend did not start");
    return;
  }
  Session seller = b.signup(), buyer = b.signup();
  httplib::Client cli("127.0.0.1", b.port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(10, 0);
  std::string item = "bench_item_" + std::to_string(state.thread_index());
  int64_t i = 0, failures = 0;
  for (auto _ : state) {
    bool sell = (i++ % 2) == 0;
    const Session& who = sell ? seller : buyer;
    Json args{{"p_side", sell ? "sell" : "buy"}, {"p_item", item}, {"p_price", 10}, {"p_qty", 2},
              {"p_ref", "bench-" + std::to_string(g_ref++)}};
    httplib::Headers h = {{"apikey", TEST_KEY}, {"Authorization", "Bearer " + who.access}};
    auto r = cli.Post("/rest/v1/rpc/market_place", h, json_text(args), "application/json");
    if (!r || r->status != 200) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = static_cast<double>(failures);
}

}  // namespace

BENCHMARK(BM_MarketPlace)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MarketPlace)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(4);

BENCHMARK_MAIN();
