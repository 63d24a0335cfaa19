/*
 * Runs simulated traders against several backend processes on one database and adds up what they
 * hold afterwards. start() must succeed before run(), which signs up the clients, gives each a
 * thread of random operations and may crash and restart one process meanwhile. Goods move from a
 * client's bag into a pending job, then to the market or back, and return from the market through
 * claims. Once the threads are joined, each client winds up in turn and adds its bag to the shared
 * result, where found and expected totals can be compared.
 */
#include "world_load.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "pg_cluster.h"

namespace vt::test {

namespace {
using Clock = std::chrono::steady_clock;
const char* const ITEMS[] = {"wood", "iron"};
// These amounts exist only in the clients' own bags; the constructor fills them and run() adds the
// same to the expected totals. With 8 clients that is 800000 gold and 2400 of each item.
constexpr int64_t START_GOLD = 100000, START_UNITS = 300;
}  // namespace

// One trader. Its fields have no lock because one thread at a time uses them: its load thread
// first, then the thread of run() in wind_up().
struct WorldClient {
  struct Job {
    std::string ref;
    Json args;
    int64_t gold = 0;  // what left the bag for it
    std::string item;
    int64_t units = 0;
  };

  WorldLoad& w;
  WorldLoadResult& out;
  std::mutex& out_mutex;
  int id, home, other;
  Session s;
  int64_t gold = START_GOLD;
  std::map<std::string, int64_t> items;
  std::vector<Job> pending;
  // claim_ref is the claim still waiting for its answer, empty if there is none; claimed is the
  // last one whose mail reached the bag.
  std::string claim_ref, claimed;
  int seq = 0;
  std::mt19937 rng;
  int64_t placed = 0, duplicates = 0, mismatches = 0, lost = 0, failed = 0;

  // With 4 processes client 7 has home 3 and other 0. The fixed seed repeats a client's dice,
  // though not the timing between threads.
  WorldClient(WorldLoad& w_, WorldLoadResult& o, std::mutex& m, int id_)
      : w(w_), out(o), out_mutex(m), id(id_), home(id_ % w_._s.processes), other((id_ + 1) % w_._s.processes),
        rng(static_cast<unsigned>(1234 + id_)) {
    for (const char* it : ITEMS) items[it] = START_UNITS;
  }

  int roll() { return static_cast<int>(rng() % 100); }
  // Unique across clients by id and within one by seq: client 3's first order is "o3-1".
  std::string ref(const char* kind) { return std::string(kind) + std::to_string(id) + "-" + std::to_string(++seq); }

  // One call, sometimes sent twice at once through two processes (a client's retry racing the
  // first try); both answers must agree.
  HttpResult send(const std::string& fn, const Json& args) {
    if (w._s.processes > 1 && roll() < w._s.duplicate_percent) {
      HttpResult second;
      std::thread t([&] { second = w.call(other, fn, args, s.access); });
      HttpResult first = w.call(home, fn, args, s.access);
      t.join();
      ++duplicates;
      // A cancel is the one call without a reference: its repeat rightly finds nothing to cancel.
      if (first.status == 200 && second.status == 200 && first.body != second.body && fn != "market_cancel") {
        ++mismatches;
        std::fprintf(stderr, "%s %s: %s vs %s\n", fn.c_str(), json_text(args).c_str(), first.text.c_str(),
                     second.text.c_str());
      }
      // A call counts as failed only if both copies failed, so a duplicate can still be answered
      // while one process is down.
      if (first.status != 200) first = second;
      if (first.status != 200) ++failed;
      return first;
    }
    HttpResult r = w.call(home, fn, args, s.access);
    if (r.status != 200) ++failed;
    return r;
  }

  void refund(const Job& j) {
    gold += j.gold;
    if (!j.item.empty()) items[j.item] += j.units;
  }

  // The answer of a placement: placed (its goods are the market's now) or refused (back in the bag).
  void settled(const Job& j, bool was_placed) {
    if (was_placed) ++placed;
    else refund(j);
  }

  void place_new() {
    Job j;
    bool buy = rng() % 2 == 0;
    const char* item = ITEMS[rng() % 2];
    int64_t price = 8 + static_cast<int64_t>(rng() % 5), qty = 1 + static_cast<int64_t>(rng() % 5);
    // A bag that can't cover the order sends nothing, so no balance goes below zero. The largest
    // buy is 5 units at 12, or 60 gold.
    if (buy && gold < price * qty) return;
    if (!buy && items[item] < qty) return;
    j.ref = ref("o");
    j.args = Json{{"p_side", buy ? "buy" : "sell"}, {"p_item", item}, {"p_price", price}, {"p_qty", qty},
                  {"p_ref", j.ref}, {"p_ioc", rng() % 5 == 0}};
    if (buy) {
      j.gold = price * qty;
      gold -= j.gold;
    } else {
      j.item = item;
      j.units = qty;
      items[item] -= qty;
    }
    pending.push_back(j);
    place(pending.size() - 1);
  }

  void place(size_t k) {
    HttpResult r = send("market_place", pending[k].args);
    if (r.status != 200) return;  // no answer: the job waits to be asked again or settled
    // The order may be stored although its answer is thrown away, so nothing is refunded here. The
    // job stays pending and its reference decides later.
    if (roll() < w._s.lost_percent) {
      ++lost;
      return;
    }
    settled(pending[k], jbool(r.body, "ok"));
    pending.erase(pending.begin() + static_cast<long>(k));
  }

  // Returns false while the order's fate is unknown, and the job stays. A reference the market
  // doesn't know puts the goods back in the bag.
  bool settle(size_t k) {
    HttpResult r = send("market_settle", Json{{"p_ref", pending[k].ref}});
    if (r.status != 200 || !jbool(r.body, "ok")) return false;
    settled(pending[k], jbool(r.body, "found"));
    pending.erase(pending.begin() + static_cast<long>(k));
    return true;
  }

  // Without all, each order is passed over two times in three and at most one is cancelled,
  // perhaps none. Cancelled goods come back through claim(), not here.
  void cancel_one(bool all) {
    HttpResult r = w.call(home, "market_my_orders", Json::object(), s.access);
    if (r.status != 200) return;
    for (const Json& o : jget(r.body, "orders")) {
      if (!all && rng() % 3 != 0) continue;
      send("market_cancel", Json{{"p_order", jint(o, "id")}});
      if (!all) return;
    }
  }

  // As the game claims: one reference, kept (in the save, across restarts) until its answer is in
  // the bag; a lost answer is asked again under it.
  bool claim(bool may_lose) {
    if (claim_ref.empty()) claim_ref = ref("c");
    Json args{{"p_ref", claim_ref}};
    if (!claimed.empty()) args["p_done"] = claimed;
    HttpResult r = send("market_claim", args);
    if (r.status != 200) return false;
    if (may_lose && roll() < w._s.lost_percent) {
      ++lost;
      return false;
    }
    if (!jbool(r.body, "ok")) return false;
    claimed = claim_ref;
    claim_ref.clear();
    bool empty = true;
    for (const Json& e : jget(r.body, "mail")) {
      int64_t n = jint(e, "amount");
      if (n <= 0) continue;
      empty = false;
      if (jstr(e, "item") == "gold") gold += n;
      else items[jstr(e, "item")] += n;
    }
    return empty;
  }

  // With jobs pending, 25% of operations retry or settle one and 40% place a new order; with none,
  // placing takes the whole 65%. Cancels get 15% and claims 20%.
  void op() {
    int r = roll();
    if (!pending.empty() && r < 25) {
      size_t k = rng() % pending.size();
      if (rng() % 2 == 0) place(k);
      else settle(k);
    } else if (r < 65) {
      place_new();
    } else if (r < 80) {
      cancel_one(false);
    } else {
      claim(true);
    }
  }

  // Everything back into the bag: bounded in tries.
  void wind_up() {
    // Settling comes first because it can reveal placed orders that still need cancelling, and
    // claiming comes last to collect what the cancels released.
    for (int t = 0; t < 200 && !pending.empty(); ++t) settle(0);
    for (int t = 0; t < 20; ++t) {
      cancel_one(true);
      HttpResult r = w.call(home, "market_my_orders", Json::object(), s.access);
      if (r.status == 200 && jget(r.body, "orders").empty()) break;
    }
    // Done once a claim under a new reference finds nothing: a repeat of a kept reference answers
    // what it took back then, which may be nothing although mail has come since.
    for (int t = 0; t < 50; ++t) {
      const bool fresh = claim_ref.empty();
      if (claim(false) && fresh) break;
    }
    std::lock_guard<std::mutex> lock(out_mutex);
    out.gold_found += gold;
    for (auto& [item, n] : items) out.items_found[item] += n;
    out.placed += placed;
    out.duplicates += duplicates;
    out.duplicate_mismatches += mismatches;
    out.lost += lost;
    out.failed_calls += failed;
    out.unresolved += static_cast<int64_t>(pending.size());
  }
};

bool WorldLoad::start() {
  PgCluster* cluster = PgCluster::shared();
  std::string db = cluster ? cluster->create_database() : "";
  if (db.empty()) return false;
  for (int i = 0; i < _s.processes; ++i) {
    auto p = std::make_unique<BackendProcess>(std::vector<std::string>{"--market-per-minute=10000000"});
    p->share_db(db);
    if (!p->start()) return false;
    _procs.push_back(std::move(p));
    _guards.push_back(std::make_unique<std::shared_mutex>());
  }
  return true;
}

HttpResult WorldLoad::call(int proc, const std::string& fn, const Json& body, const std::string& bearer) {
  std::shared_lock<std::shared_mutex> lock(*_guards[static_cast<size_t>(proc)]);
  return _procs[static_cast<size_t>(proc)]->rpc(fn, body, bearer);
}

WorldLoadResult WorldLoad::run() {
  WorldLoadResult out;
  if (_procs.empty()) {
    out.why = "no processes";
    return out;
  }
  out.started = true;
  std::mutex out_mutex;
  std::vector<std::unique_ptr<WorldClient>> clients;
  for (int i = 0; i < _s.clients; ++i) {
    auto c = std::make_unique<WorldClient>(*this, out, out_mutex, i);
    c->s = _procs[static_cast<size_t>(c->home)]->signup();
    if (c->s.uid.empty()) {
      out.why = "a sign-up failed";
      return out;
    }
    out.gold_expected += START_GOLD;
    for (const char* it : ITEMS) out.items_expected[it] += START_UNITS;
    clients.push_back(std::move(c));
  }

  std::atomic<int64_t> ops{0};
  const int64_t total = static_cast<int64_t>(_s.ops_per_client) * _s.clients;
  auto begin = Clock::now();
  auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(_s.seconds));
  std::vector<std::thread> threads;
  for (auto& c : clients)
    threads.emplace_back([&, cl = c.get()] {
      for (int k = 0;; ++k) {
        // A timed run ignores the operation count; otherwise k runs from 0 to ops_per_client - 1.
        if (_s.seconds > 0 ? Clock::now() >= end : k >= _s.ops_per_client) break;
        cl->op();
        ++ops;
      }
    });
  if (_s.kill_one && _s.processes > 1) {
    // Halfway (by operations done, or by time for a timed run), bounded by a generous deadline.
    auto deadline = Clock::now() + std::chrono::seconds(600);
    auto half = begin + (end - begin) / 2;
    while (Clock::now() < deadline &&
           (_s.seconds > 0 ? Clock::now() < half : ops.load() < total / 2))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The crash comes before the lock so that it hits calls in flight; taking the lock first would
    // let them finish. The lock then waits for those calls to return and holds new ones back until
    // the process is up again.
    _procs[1]->crash();
    out.killed = true;
    std::unique_lock<std::shared_mutex> lock(*_guards[1]);
    out.restarted = _procs[1]->start();
  }
  for (auto& t : threads) t.join();
  out.load_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  out.ops = ops.load();

  // One after another is enough: winding up places no orders, so a later client can't fill an
  // order of one already done.
  for (auto& c : clients) c->wind_up();
  const std::string& db = _procs[0]->db_path();
  out.open_orders_left = db_int(db, "SELECT COUNT(*) FROM market_orders WHERE left_qty > 0");
  out.mail_left = db_int(db, "SELECT COALESCE(SUM(amount), 0) FROM market_mail");
  out.placed_stored = db_int(db, "SELECT COUNT(*) FROM market_refs WHERE state = 'placed'");
  return out;
}

}  // namespace vt::test
