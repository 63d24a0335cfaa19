#pragma once
// Test helper: several backend processes serving one world (one PostgreSQL database) and clients
// spread over them, trading as the game's market client does: goods leave the bag before an order
// goes out, an order whose answer was lost is asked again under its reference or settled, a claim
// keeps its reference until answered. On top the load sends some requests twice at once through
// two processes and throws some answers away, and a process may be SIGKILLed and restarted in the
// middle. At the end every client settles, cancels and claims everything, so all goods are back
// in the bags and can be counted.
#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "backend_process.h"

namespace vt::test {

struct WorldLoadSettings {
  int processes = 4;
  int clients = 8;
  int ops_per_client = 400;  // operations of the load phase, per client
  double seconds = 0;        // > 0: run the load phase this long instead (benchmarks)
  bool kill_one = false;     // SIGKILL one process halfway through the load and restart it
  int duplicate_percent = 10;
  int lost_percent = 15;
};

struct WorldLoadResult {
  bool started = false;
  int64_t gold_expected = 0, gold_found = 0;
  std::map<std::string, int64_t> items_expected, items_found;
  int64_t placed = 0;         // orders the clients know were placed
  int64_t placed_stored = 0;  // placed references the database holds
  int64_t open_orders_left = 0, mail_left = 0;
  int64_t duplicates = 0, duplicate_mismatches = 0;
  int64_t lost = 0, failed_calls = 0, unresolved = 0;
  int64_t ops = 0;
  double load_seconds = 0;
  bool killed = false, restarted = false;
  std::string why;  // what went wrong when something did
};

class WorldLoad {
 public:
  explicit WorldLoad(WorldLoadSettings s) : _s(s) {}
  // Starts the processes on one fresh database of the test program's PostgreSQL cluster.
  bool start();
  WorldLoadResult run();
  BackendProcess& process(int i) { return *_procs[static_cast<size_t>(i)]; }

 private:
  WorldLoadSettings _s;
  std::vector<std::unique_ptr<BackendProcess>> _procs;
  std::vector<std::unique_ptr<std::shared_mutex>> _guards;  // held shared by calls, alone by a restart
  HttpResult call(int proc, const std::string& fn, const Json& body, const std::string& bearer);
  friend struct WorldClient;
};

}  // namespace vt::test
