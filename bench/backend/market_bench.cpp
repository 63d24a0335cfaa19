// The market's sustained placement rate against the real program over HTTP: SQLite (one process)
// and PostgreSQL (one process, and four processes on one database), beside what each database
// itself commits on this machine in the same run with the same durability (SQLite: WAL,
// synchronous=FULL; PostgreSQL: fsync and synchronous commit on) for a transaction of the same
// statements a resting placement writes: its reference, its order, its rate count and a mail row.
// Eight clients, each with a seller and a buyer account, place for VT_BENCH_SECONDS (default 60)
// seconds: every pair of calls is a resting order and the opposite order that fills it, so every
// second call runs the matcher, the escrow and the mail. The rate is printed for every second.
// VT_BENCH_ACCOUNTS (default 16, even) sets how many accounts share the load. The last benchmark
// runs the four-process world load (duplicates, lost answers, a process killed halfway) for the
// same time and reports whether gold and goods came through whole.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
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
#include "pg_cluster.h"
#include "world_load.h"

using namespace vt;
using namespace vt::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int CLIENTS = 8;
// Items the game has, one book per client.
const char* ITEMS[CLIENTS] = {"wood", "iron", "coal", "diamond", "amethyst", "coconut", "banana", "iron_ore"};
constexpr double BARE_SECONDS = 5;

int env_int(const char* name, int def) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : def;
}

PgCluster* cluster() { return PgCluster::shared(true); }

const char* BARE_TABLES =
    "CREATE TABLE refs(uid TEXT NOT NULL, ref TEXT NOT NULL, state TEXT NOT NULL, reply TEXT NOT NULL, "
    "created BIGINT NOT NULL, PRIMARY KEY(uid, ref));"
    "CREATE TABLE orders(id BIGINT PRIMARY KEY, uid TEXT NOT NULL, item TEXT NOT NULL, price BIGINT NOT NULL, "
    "left_qty BIGINT NOT NULL);"
    "CREATE TABLE rate(uid TEXT NOT NULL, sec BIGINT NOT NULL, refs BIGINT NOT NULL, PRIMARY KEY(uid, sec));"
    "CREATE TABLE mail(id BIGINT PRIMARY KEY, uid TEXT NOT NULL, item TEXT NOT NULL, amount BIGINT NOT NULL);";

double g_bare_sqlite = 0, g_bare_pg = 0;

void BM_BareSqlite(benchmark::State& state) {
  char dir[] = "/tmp/vt-bench-sqlite-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temp folder");
    return;
  }
  std::string path = std::string(dir) + "/bare.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, BARE_TABLES, nullptr, nullptr, nullptr);
  const char* texts[] = {"INSERT INTO refs VALUES('u', ?1, 'placed', '{\"ok\":true}', 1)",
                         "INSERT INTO orders VALUES(?1, 'u', 'wood', 10, 2)",
                         "INSERT INTO rate VALUES('u', ?1, 1) ON CONFLICT(uid, sec) DO UPDATE SET refs = rate.refs + 1",
                         "INSERT INTO mail VALUES(?1, 'u', 'gold', 20)"};
  std::vector<sqlite3_stmt*> st(4);
  for (int i = 0; i < 4; ++i) sqlite3_prepare_v2(db, texts[i], -1, &st[i], nullptr);
  int64_t n = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(BARE_SECONDS));
    while (Clock::now() < end) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      ++n;
      for (int i = 0; i < 4; ++i) {
        if (i == 0) sqlite3_bind_text(st[i], 1, std::to_string(n).c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_int64(st[i], 1, n);
        sqlite3_step(st[i]);
        sqlite3_reset(st[i]);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto* s : st) sqlite3_finalize(s);
  sqlite3_close(db);
  std::string rm = std::string("rm -rf '") + dir + "'";
  [[maybe_unused]] int rc = std::system(rm.c_str());
  g_bare_sqlite = static_cast<double>(n) / secs;
  state.counters["tx_per_s"] = g_bare_sqlite;
}

// Eight connections, one transaction of the four statements after another on each.
void BM_BarePostgres(benchmark::State& state) {
  PgCluster* c = cluster();
  std::string db = c ? c->create_database() : "";
  if (db.empty()) {
    state.SkipWithError("no PostgreSQL cluster");
    return;
  }
  {
    PGconn* pg = PQconnectdb(c->conninfo(db).c_str());
    PQclear(PQexec(pg, BARE_TABLES));
    PQfinish(pg);
  }
  std::atomic<int64_t> total{0};
  auto start = Clock::now();
  for (auto _ : state) {
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(BARE_SECONDS));
    std::vector<std::thread> ts;
    for (int k = 0; k < CLIENTS; ++k)
      ts.emplace_back([&, k] {
        PGconn* pg = PQconnectdb(c->conninfo(db).c_str());
        if (PQstatus(pg) != CONNECTION_OK) return;
        const char* texts[] = {"INSERT INTO refs VALUES($1, $2, 'placed', '{\"ok\":true}', 1)",
                               "INSERT INTO orders VALUES($1, 'u', 'wood', 10, 2)",
                               "INSERT INTO rate VALUES($1, $2, 1) ON CONFLICT(uid, sec) DO UPDATE SET refs = rate.refs + 1",
                               "INSERT INTO mail VALUES($1, 'u', 'gold', 20)"};
        const int nparams[] = {2, 1, 2, 1};
        for (int i = 0; i < 4; ++i) PQclear(PQprepare(pg, ("b" + std::to_string(i)).c_str(), texts[i], nparams[i], nullptr));
        int64_t n = 0;
        std::string uid = "u" + std::to_string(k);
        while (Clock::now() < end) {
          ++n;
          std::string id = std::to_string(n * CLIENTS + k), sec = std::to_string(n / 100);
          const char* p0[] = {uid.c_str(), id.c_str()};
          const char* p1[] = {id.c_str()};
          const char* p2[] = {uid.c_str(), sec.c_str()};
          const char** ps[] = {p0, p1, p2, p1};
          PQclear(PQexec(pg, "BEGIN"));
          for (int i = 0; i < 4; ++i)
            PQclear(PQexecPrepared(pg, ("b" + std::to_string(i)).c_str(), nparams[i], ps[i], nullptr, nullptr, 0));
          PQclear(PQexec(pg, "COMMIT"));
        }
        total += n;
        PQfinish(pg);
      });
    for (auto& t : ts) t.join();
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  g_bare_pg = static_cast<double>(total.load()) / secs;
  state.counters["tx_per_s"] = g_bare_pg;
}

// state.range(0): 0 SQLite, 1 PostgreSQL; state.range(1): processes on the one database.
void BM_MarketSustained(benchmark::State& state) {
  const bool pg = state.range(0) == 1;
  const int procs = static_cast<int>(state.range(1));
  const int seconds = env_int("VT_BENCH_SECONDS", 60);
  const int accounts = std::max(2, env_int("VT_BENCH_ACCOUNTS", 2 * CLIENTS) / 2 * 2);
  std::vector<std::unique_ptr<BackendProcess>> bs;
  std::string db;
  if (pg) {
    PgCluster* c = cluster();
    db = c ? c->create_database() : "";
    if (db.empty()) {
      state.SkipWithError("no PostgreSQL cluster");
      return;
    }
  }
  for (int i = 0; i < procs; ++i) {
    auto b = std::make_unique<BackendProcess>(std::vector<std::string>{"--market-per-minute=10000000"});
    if (pg) b->share_db(db);
    if (!b->start()) {
      state.SkipWithError("backend did not start");
      return;
    }
    bs.push_back(std::move(b));
  }
  std::vector<Session> sessions;
  for (int i = 0; i < accounts; ++i) sessions.push_back(bs[static_cast<size_t>(i) % bs.size()]->signup());
  std::vector<std::atomic<int64_t>> per_second(static_cast<size_t>(seconds) + 1);
  std::atomic<int64_t> failures{0};
  for (auto _ : state) {
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c)
      clients.emplace_back([&, c] {
        httplib::Client cli("127.0.0.1", bs[static_cast<size_t>(c) % bs.size()]->port());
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
  const char* name = pg ? "PostgreSQL" : "SQLite";
  std::printf("market_place by second on %s, %d process(es) (%d clients, %d accounts):", name, procs, CLIENTS, accounts);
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
  double bare = pg ? g_bare_pg : g_bare_sqlite;
  std::printf("mean %.0f/s, slowest second %lld, fastest %lld; bare %s %.0f transactions/s (%.2fx)\n", mean,
              static_cast<long long>(sorted.front()), static_cast<long long>(sorted.back()), name, bare,
              bare > 0 ? mean / bare : 0.0);
  state.counters["per_s"] = mean;
  state.counters["slowest_s"] = static_cast<double>(sorted.front());
  state.counters["bare_tx_per_s"] = bare;
  state.counters["failures"] = static_cast<double>(failures.load());
  // Why calls failed, as the programs said it (each distinct line once).
  if (failures.load() > 0)
    for (auto& b : bs) {
      std::string log = b->log_text(), seen;
      for (size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        if (line.find("failed") == std::string::npos && line.find("gave up") == std::string::npos &&
            line.find("given up") == std::string::npos)
          continue;
        if (seen.find(line) != std::string::npos) continue;
        seen += line + "\n";
        std::printf("  backend on port %d: %s\n", b->port(), line.c_str());
      }
    }
}

// Four processes on one PostgreSQL database under the world load, one killed halfway.
void BM_WorldLoad(benchmark::State& state) {
  if (!cluster()) {
    state.SkipWithError("no PostgreSQL cluster");
    return;
  }
  WorldLoadSettings s;
  s.seconds = env_int("VT_BENCH_SECONDS", 60);
  s.kill_one = true;
  WorldLoadResult r;
  for (auto _ : state) {
    WorldLoad w(s);
    if (!w.start()) {
      state.SkipWithError("backends did not start");
      return;
    }
    r = w.run();
  }
  bool whole = r.started && r.gold_found == r.gold_expected && r.items_found == r.items_expected &&
               r.unresolved == 0 && r.placed_stored == r.placed && r.open_orders_left == 0 && r.mail_left == 0 &&
               r.duplicate_mismatches == 0 && r.restarted;
  std::printf("world load: %lld operations in %.0f s over 4 processes, %lld placed, %lld duplicates, %lld answers "
              "lost, %lld calls unanswered around the kill; gold and goods %s\n",
              static_cast<long long>(r.ops), r.load_seconds, static_cast<long long>(r.placed),
              static_cast<long long>(r.duplicates), static_cast<long long>(r.lost),
              static_cast<long long>(r.failed_calls), whole ? "whole" : "NOT WHOLE");
  state.counters["ops_per_s"] = r.load_seconds > 0 ? static_cast<double>(r.ops) / r.load_seconds : 0;
  state.counters["whole"] = whole ? 1 : 0;
  if (!whole) state.SkipWithError("the market did not come through whole");
}

}  // namespace

BENCHMARK(BM_BareSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePostgres)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketSustained)
    ->ArgNames({"pg", "procs"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WorldLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
