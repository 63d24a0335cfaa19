// The market's sustained placement rate against the real program over HTTP, beside what bare
// SQLite commits on this machine with the same durability (WAL, synchronous=FULL, one row a
// transaction) in the same run.
// Eight clients, each with a seller and a buyer account, place for VT_BENCH_SECONDS (default 60)
// seconds: every pair of calls is a resting order and the opposite order that fills it, so every
// second call runs the matcher, the escrow and the mail. The rate is printed for every second.
// VT_BENCH_ACCOUNTS (default 16, even) sets how many accounts share the load.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend_process.h"

using namespace vt;
using namespace vt::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int CLIENTS = 8;
// Items the game has, one book per client.
const char* ITEMS[CLIENTS] = {"wood", "iron", "coal", "diamond", "amethyst", "coconut", "banana", "iron_ore"};

int env_int(const char* name, int def) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : def;
}

double g_bare_rate = 0;

void BM_BareSqlite(benchmark::State& state) {
  char dir[] = "/tmp/vt-bench-sqlite-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temp folder");
    return;
  }
  std::string path = std::string(dir) + "/bare.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES('a placement-sized row of text')", -1, &ins, nullptr);
  int64_t n = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    auto end = start + std::chrono::seconds(5);
    while (Clock::now() < end) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      ++n;
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(ins);
  sqlite3_close(db);
  std::string rm = std::string("rm -rf '") + dir + "'";
  [[maybe_unused]] int rc = std::system(rm.c_str());
  g_bare_rate = static_cast<double>(n) / secs;
  state.counters["tx_per_s"] = g_bare_rate;
}

void BM_MarketSustained(benchmark::State& state) {
  const int seconds = env_int("VT_BENCH_SECONDS", 60);
  const int accounts = std::max(2, env_int("VT_BENCH_ACCOUNTS", 2 * CLIENTS) / 2 * 2);
  BackendProcess b({"--market-per-minute=10000000"});
  if (!b.start()) {
    state.SkipWithError("backend did not start");
    return;
  }
  std::vector<Session> sessions;
  for (int i = 0; i < accounts; ++i) sessions.push_back(b.signup());
  std::vector<std::atomic<int64_t>> per_second(static_cast<size_t>(seconds) + 1);
  std::atomic<int64_t> failures{0};
  for (auto _ : state) {
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c)
      clients.emplace_back([&, c] {
        httplib::Client cli("127.0.0.1", b.port());
        cli.set_keep_alive(true);
        cli.set_tcp_nodelay(true);
        cli.set_read_timeout(10, 0);
        int64_t i = 0;
        while (Clock::now() < end) {
          bool sell = (i % 2) == 0;
          // The client's pair of accounts, moving on through all of them.
          size_t pair = (static_cast<size_t>(c) + static_cast<size_t>(i / 2) * CLIENTS) % (sessions.size() / 2);
          const Session& who = sessions[pair * 2 + (sell ? 0 : 1)];
          Json args{{"p_side", sell ? "sell" : "buy"}, {"p_item", ITEMS[c]}, {"p_price", 10}, {"p_qty", 2},
                    {"p_ref", "bench-" + std::to_string(c) + "-" + std::to_string(i)}};
          ++i;
          httplib::Headers h = {{"apikey", TEST_KEY}, {"Authorization", "Bearer " + who.access}};
          auto r = cli.Post("/rest/v1/rpc/market_place", h, json_text(args), "application/json");
          auto at = Clock::now();
          if (!r || r->status != 200 || !jbool(json_try_parse(r->body).value_or(Json()), "ok")) {
            ++failures;
            continue;
          }
          auto s = std::chrono::duration_cast<std::chrono::seconds>(at - start).count();
          if (s >= 0 && s < seconds) ++per_second[static_cast<size_t>(s)];
        }
      });
    for (auto& t : clients) t.join();
  }
  std::vector<int64_t> rates;
  std::printf("market_place by second (%d clients, %d accounts):", CLIENTS, accounts);
  for (int s = 0; s < seconds; ++s) {
    rates.push_back(per_second[static_cast<size_t>(s)].load());
    std::printf("%s%lld", s % 10 == 0 ? "\n  " : " ", static_cast<long long>(rates.back()));
  }
  std::printf("\n");
  int64_t total = 0;
  for (int64_t r : rates) total += r;
  std::vector<int64_t> sorted = rates;
  std::sort(sorted.begin(), sorted.end());
  double mean = static_cast<double>(total) / seconds;
  std::printf("mean %.0f/s, slowest second %lld, fastest %lld; bare SQLite %.0f transactions/s (%.2fx)\n", mean,
              static_cast<long long>(sorted.front()), static_cast<long long>(sorted.back()), g_bare_rate,
              g_bare_rate > 0 ? mean / g_bare_rate : 0.0);
  state.counters["per_s"] = mean;
  state.counters["slowest_s"] = static_cast<double>(sorted.front());
  state.counters["bare_tx_per_s"] = g_bare_rate;
  state.counters["failures"] = static_cast<double>(failures.load());
}

}  // namespace

BENCHMARK(BM_BareSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketSustained)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
