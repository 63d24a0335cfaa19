// The market's sustained placement rate against the real program over HTTP: SQLite (one process)
// and PostgreSQL (one process, and four processes on one database), beside what each database
// itself commits on this machine in the same run with the same durability (SQLite: WAL,
// synchronous=FULL; PostgreSQL: fsync and synchronous commit on) for a transaction of the same
// statements a resting placement writes: its reference, its order, its rate count and a mail row,
// over as many connections as the backends have clients.
// Each backend process gets eight keep-alive clients, each with a seller and a buyer account and a
// book of its own, placing for VT_BENCH_SECONDS (default 60) seconds: every pair of calls is a
// resting order and the opposite order that fills it, so every second call runs the matcher, the
// escrow and the mail. The rate is printed for every second, with the latency of an order (median,
// 99th percentile) and the share of transactions the database rolled back (lost races and their
// retries). PostgreSQL runs twice: on the bench's own cluster (max_connections=300,
// shared_buffers=64MB, every commit synced) and on one started with the server's defaults.
// VT_BENCH_ACCOUNTS (default two per client, even) sets how many accounts share the load. The last
// benchmark runs the four-process world load (duplicates, lost answers, a process killed halfway)
// for the same time and reports whether gold and goods came through whole.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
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

constexpr int CLIENTS = 8;  // per backend process
constexpr int MAX_PROCS = 4;
// Items the game has, one book per client.
const char* ITEMS[CLIENTS * MAX_PROCS] = {
    "wood", "iron", "coal", "diamond", "amethyst", "coconut", "banana", "iron_ore",
    "amethyst_fang", "axe", "banana_syrup", "bark_belt", "bark_chest", "bark_gloves", "bark_helmet", "black_pearl",
    "bone_axe", "bone_belt", "bone_bow", "bone_chest", "bone_fragment", "bone_gloves", "bone_helmet", "bone_meal",
    "bone_pickaxe", "bone_sword", "bottle_empty", "bow", "captains_compass", "charcoal", "coal_briquette", "crab_claw"};
constexpr double BARE_SECONDS = 5;

int env_int(const char* name, int def) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : def;
}

// 1: the bench's own cluster; 2: one with the server's defaults.
PgCluster* cluster(int which = 1) { return which == 2 ? PgCluster::shared_defaults() : PgCluster::shared(true); }
const char* cluster_name(int which) { return which == 2 ? "PostgreSQL (server defaults)" : "PostgreSQL (bench cluster)"; }

// What the database says of one database's transactions so far.
struct DbCounters {
  int64_t commits = 0, rollbacks = 0;
};

PGconn* connect_to(PgCluster* c, const std::string& db) {
  PGconn* pg = PQconnectdb(c->conninfo(db).c_str());
  if (PQstatus(pg) != CONNECTION_OK) {
    PQfinish(pg);
    return nullptr;
  }
  return pg;
}

int64_t query_int(PGconn* pg, const char* sql) {
  PGresult* r = PQexec(pg, sql);
  int64_t v = r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10) : -1;
  if (r) PQclear(r);
  return v;
}

// Counters of a database nobody else is connected to any more: a server process hands its
// counters over when its session ends, so this waits (bounded) for the others to end first.
DbCounters counters(PgCluster* c, const std::string& db, bool wait_for_others) {
  DbCounters out;
  PGconn* pg = connect_to(c, db);
  if (!pg) return out;
  for (int i = 0; wait_for_others && i < 300; ++i) {
    if (query_int(pg, "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()") == 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  PQclear(PQexec(pg, "SELECT pg_stat_clear_snapshot()"));
  out.commits = query_int(pg, "SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()");
  out.rollbacks = query_int(pg, "SELECT xact_rollback FROM pg_stat_database WHERE datname = current_database()");
  PQfinish(pg);
  return out;
}

int64_t count_lines(const std::string& text, const char* what) {
  int64_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char* BARE_TABLES =
    "CREATE TABLE refs(uid TEXT NOT NULL, ref TEXT NOT NULL, state TEXT NOT NULL, reply TEXT NOT NULL, "
    "created BIGINT NOT NULL, PRIMARY KEY(uid, ref));"
    "CREATE TABLE orders(id BIGINT PRIMARY KEY, uid TEXT NOT NULL, item TEXT NOT NULL, price BIGINT NOT NULL, "
    "left_qty BIGINT NOT NULL);"
    "CREATE TABLE rate(uid TEXT NOT NULL, sec BIGINT NOT NULL, refs BIGINT NOT NULL, PRIMARY KEY(uid, sec));"
    "CREATE TABLE mail(id BIGINT PRIMARY KEY, uid TEXT NOT NULL, item TEXT NOT NULL, amount BIGINT NOT NULL);";

double g_bare_sqlite = 0;
std::map<std::pair<int, int>, double> g_bare_pg;  // (cluster, connections) -> transactions/s
std::map<int, double> g_one_process;               // cluster -> one backend's placements/s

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

// The bare loop: `conns` connections, each running one transaction of the four statements after
// another, for `seconds`; transactions per second, 0 when the database could not be used.
double bare_pg_rate(PgCluster* c, int conns, double seconds) {
  std::string db = c ? c->create_database() : "";
  if (db.empty()) return 0;
  {
    PGconn* pg = PQconnectdb(c->conninfo(db).c_str());
    PQclear(PQexec(pg, BARE_TABLES));
    PQfinish(pg);
  }
  std::atomic<int64_t> total{0};
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> ts;
  for (int k = 0; k < conns; ++k)
    ts.emplace_back([&, k] {
      PGconn* pg = PQconnectdb(c->conninfo(db).c_str());
      if (PQstatus(pg) != CONNECTION_OK) {
        PQfinish(pg);
        return;
      }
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
        std::string id = std::to_string(n * conns + k), sec = std::to_string(n / 100);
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
  return static_cast<double>(total.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

// state.range(0): the cluster; state.range(1): connections.
void BM_BarePostgres(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0)), conns = static_cast<int>(state.range(1));
  PgCluster* c = cluster(which);
  double rate = 0;
  for (auto _ : state) rate = bare_pg_rate(c, conns, BARE_SECONDS);
  if (rate <= 0) {
    state.SkipWithError("no PostgreSQL cluster");
    return;
  }
  g_bare_pg[{which, conns}] = rate;
  std::printf("bare %s, %d connections: %.0f transactions/s; settings: %s\n", cluster_name(which), conns, rate,
              c->settings().c_str());
  state.counters["tx_per_s"] = rate;
}

// state.range(0): 0 SQLite, 1 the bench's PostgreSQL cluster, 2 the one with server defaults;
// state.range(1): processes on the one database, eight clients each.
void BM_MarketSustained(benchmark::State& state) {
  const int store = static_cast<int>(state.range(0));
  const bool pg = store > 0;
  const int procs = static_cast<int>(state.range(1));
  const int clients = CLIENTS * procs;
  const int seconds = env_int("VT_BENCH_SECONDS", 60);
  const int accounts = std::max(2, env_int("VT_BENCH_ACCOUNTS", 2 * clients) / 2 * 2);
  std::vector<std::unique_ptr<BackendProcess>> bs;
  std::string db;
  PgCluster* c = pg ? cluster(store) : nullptr;
  if (pg) {
    db = c ? c->create_database() : "";
    if (db.empty()) {
      state.SkipWithError("no PostgreSQL cluster");
      return;
    }
  }
  for (int i = 0; i < procs; ++i) {
    // The bench signs up every account from one address: the per-address guest limit would refuse most.
    auto b = std::make_unique<BackendProcess>(
        std::vector<std::string>{"--market-per-minute=10000000", "--signups-per-minute=10000000"});
    if (pg) b->share_db(db);
    if (!b->start()) {
      state.SkipWithError("backend did not start");
      return;
    }
    bs.push_back(std::move(b));
  }
  std::vector<Session> sessions;
  for (int i = 0; i < accounts; ++i) {
    sessions.push_back(bs[static_cast<size_t>(i) % bs.size()]->signup());
    if (sessions.back().access.empty()) {
      state.SkipWithError("a sign-up was refused");
      return;
    }
  }
  // The bare loop on the same cluster over as many connections, just before and just after the
  // placements: other work on the machine changes both alike.
  const double bare_before = pg ? bare_pg_rate(c, clients, BARE_SECONDS) : 0;
  const DbCounters before = pg ? counters(c, db, false) : DbCounters{};
  const size_t log_from = pg ? c->log_text().size() : 0;
  std::vector<std::atomic<int64_t>> per_second(static_cast<size_t>(seconds) + 1);
  std::atomic<int64_t> failures{0};
  std::vector<float> latencies;  // milliseconds, of every answered order
  std::mutex latencies_mutex;
  for (auto _ : state) {
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int k = 0; k < clients; ++k)
      threads.emplace_back([&, k] {
        httplib::Client cli("127.0.0.1", bs[static_cast<size_t>(k) % bs.size()]->port());
        cli.set_keep_alive(true);
        cli.set_tcp_nodelay(true);
        cli.set_read_timeout(10, 0);
        std::vector<float> mine;
        int64_t i = 0;
        while (Clock::now() < end) {
          bool sell = (i % 2) == 0;
          // The client's pair of accounts, moving on through all of them.
          size_t pair = (static_cast<size_t>(k) + static_cast<size_t>(i / 2) * static_cast<size_t>(clients)) %
                        (sessions.size() / 2);
          const Session& who = sessions[pair * 2 + (sell ? 0 : 1)];
          Json args{{"p_side", sell ? "sell" : "buy"}, {"p_item", ITEMS[k]}, {"p_price", 10}, {"p_qty", 2},
                    {"p_ref", "bench-" + std::to_string(k) + "-" + std::to_string(i)}};
          ++i;
          httplib::Headers h = {{"apikey", TEST_KEY}, {"Authorization", "Bearer " + who.access}};
          auto sent = Clock::now();
          auto r = cli.Post("/rest/v1/rpc/market_place", h, json_text(args), "application/json");
          auto at = Clock::now();
          if (!r || r->status != 200 || !jbool(json_try_parse(r->body).value_or(Json()), "ok")) {
            ++failures;
            continue;
          }
          mine.push_back(std::chrono::duration<float, std::milli>(at - sent).count());
          auto s = std::chrono::duration_cast<std::chrono::seconds>(at - start).count();
          if (s >= 0 && s < seconds) ++per_second[static_cast<size_t>(s)];
        }
        std::lock_guard<std::mutex> lock(latencies_mutex);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
      });
    for (auto& t : threads) t.join();
  }
  std::vector<int64_t> rates;
  const char* name = pg ? cluster_name(store) : "SQLite";
  std::printf("market_place by second on %s, %d process(es) (%d clients, %d accounts):", name, procs, clients, accounts);
  for (int s = 0; s < seconds; ++s) {
    rates.push_back(per_second[static_cast<size_t>(s)].load());
    std::printf("%s%lld", s % 10 == 0 ? "\n  " : " ", static_cast<long long>(rates.back()));
  }
  std::printf("\n");
  int64_t total = 0;
  for (int64_t r : rates) total += r;
  std::vector<int64_t> sorted = rates;
  std::sort(sorted.begin(), sorted.end());
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double q) {
    return latencies.empty() ? 0.0 : static_cast<double>(latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]);
  };
  double mean = static_cast<double>(total) / seconds;
  double bare = g_bare_sqlite;
  if (pg) {
    const double bare_after = bare_pg_rate(c, clients, BARE_SECONDS);
    bare = (bare_before + bare_after) / 2;
    std::printf("bare %s over %d connections: %.0f transactions/s before, %.0f after\n", name, clients, bare_before,
                bare_after);
  }
  std::printf("mean %.0f/s, slowest second %lld, fastest %lld; bare %s %.0f transactions/s over %d connections (%.2fx); "
              "order latency median %.1f ms, p99 %.1f ms, slowest %.1f ms\n",
              mean, static_cast<long long>(sorted.front()), static_cast<long long>(sorted.back()), name, bare,
              pg ? clients : 1, bare > 0 ? mean / bare : 0.0, pct(0.5), pct(0.99), latencies.empty() ? 0.0 : latencies.back());
  if (pg && procs == 1) g_one_process[store] = mean;
  if (pg && procs > 1 && g_one_process.count(store) && g_one_process[store] > 0)
    std::printf("%d processes place %.2fx what one does\n", procs, mean / g_one_process[store]);
  state.counters["per_s"] = mean;
  state.counters["slowest_s"] = static_cast<double>(sorted.front());
  state.counters["bare_tx_per_s"] = bare;
  state.counters["failures"] = static_cast<double>(failures.load());
  state.counters["p99_ms"] = pct(0.99);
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
  if (pg) {
    // The database's own account of the run: transactions rolled back (a lost race and its
    // retry, or a deadlock) against all it committed.
    for (auto& b : bs) b->stop();
    const DbCounters after = counters(c, db, true);
    const std::string log = c->log_text().substr(std::min(log_from, c->log_text().size()));
    const int64_t commits = after.commits - before.commits, rollbacks = after.rollbacks - before.rollbacks;
    const double share = commits + rollbacks > 0 ? 100.0 * static_cast<double>(rollbacks) / static_cast<double>(commits + rollbacks) : 0;
    std::printf("database, for %lld orders placed: %lld transactions committed, %lld rolled back (%.2f %%); %lld serialisation failures and "
                "%lld deadlocks logged\n",
                static_cast<long long>(latencies.size()), static_cast<long long>(commits), static_cast<long long>(rollbacks), share,
                static_cast<long long>(count_lines(log, "could not serialize")),
                static_cast<long long>(count_lines(log, "deadlock detected")));
    state.counters["rolled_back_pct"] = share;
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
BENCHMARK(BM_BarePostgres)
    ->ArgNames({"cluster", "conns"})
    ->Args({1, CLIENTS})
    ->Args({1, CLIENTS * MAX_PROCS})
    ->Args({2, CLIENTS})
    ->Args({2, CLIENTS * MAX_PROCS})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MarketSustained)
    ->ArgNames({"pg", "procs"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, MAX_PROCS})
    ->Args({2, 1})
    ->Args({2, MAX_PROCS})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WorldLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
