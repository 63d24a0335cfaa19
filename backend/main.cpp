// vantorra-backend: the local stand-in of the hosted backend the game signs in to.
//   vantorra-backend --port=54321 --db=PATH|postgresql://... [--bind=127.0.0.1] [--anon-key=KEY] [--server-token=TOKEN]
//                    [--token-ttl=SECONDS] [--refresh-grace=SECONDS] [--min-version=N]
//                    [--market-per-minute=N] [--signups-per-minute=N] [--request-deadline=SECONDS]
//                    [--conns-per-address=N] [--help] [--version]
// The anon key comes from --anon-key=, else VT_ANON_KEY, else net/supabase.cfg; the server token
// from --server-token=, else VT_SERVER_TOKEN (no token: relay-server procedures are refused).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "backend/backend_server.h"
#include "backend/pg_store.h"
#include "backend/sqlite_store.h"
#include "engine/core/args.h"
#include "engine/core/config_file.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/switches.h"
#include "engine/core/version.h"

// Tables here list the leading fields of aggregates and leave the rest to the members' defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace vt;

namespace {

const Switches& switches() {
  using K = Switch::Kind;
  static const Switches table({
      {"--help", K::FLAG, "", "print these switches and exit", 0, 0, false, "-h"},
      {"--version", K::FLAG, "", "print the version and the database schemas it writes, and exit"},
      {"--port", K::WHOLE, "N", "HTTP port (default 54321)", 1, 65535},
      {"--db", K::TEXT, "PATH|URI", "the SQLite file (created when missing) or a postgresql:// connection string (required)"},
      {"--bind", K::TEXT, "ADDR", "address to listen on (default 127.0.0.1)"},
      {"--anon-key", K::TEXT, "KEY", "public key (else VT_ANON_KEY, else net/supabase.cfg)"},
      {"--server-token", K::TEXT, "TOKEN", "relay servers' token (else VT_SERVER_TOKEN)"},
      {"--token-ttl", K::WHOLE, "SECONDS", "access token lifetime", 1, 7 * 24 * 3600},
      {"--refresh-grace", K::WHOLE, "SECONDS", "how long a used refresh token may be reused", 0, 3600},
      {"--min-version", K::WHOLE, "N", "least client build published", 0, 1000000000},
      {"--market-per-minute", K::WHOLE, "N", "market calls allowed per account and minute", 1, 10000000},
      {"--signups-per-minute", K::WHOLE, "N", "guest sign-ups allowed per address and minute", 1, 10000000},
      {"--request-deadline", K::WHOLE, "SECONDS", "time a request has to arrive whole (default 10)", 1, 300},
      {"--conns-per-address", K::WHOLE, "N", "connections one address may hold at once (default 32)", 1, 10000},
  });
  return table;
}

// A value the switch table has already checked.
int64_t number_arg(const char* name, int64_t def) {
  auto v = Args::value(name);
  return v ? std::strtoll(v->c_str(), nullptr, 10) : def;
}

std::string setting(const char* arg, const char* env) {
  if (auto v = Args::value(arg)) return *v;
  const char* e = std::getenv(env);
  return e ? e : "";
}

}  // namespace

int main(int argc, char** argv) {
  Args::init(argc, argv);
  std::string bad = switches().check(Args::all());
  if (!bad.empty()) {
    log_error("Backend: " + bad);
    return 2;
  }
  if (Args::has_any("--help") || Args::has_any("-h")) {
    std::fputs(switches().help("usage: vantorra-backend --db=PATH|postgresql://... [switches]").c_str(), stdout);
    return 0;
  }
  if (Args::has_any("--version")) {
    std::printf("vantorra-backend %s (SQLite schema %d, PostgreSQL schema %d)\n", PROGRAM_VERSION,
                SqliteStore::SCHEMA_VERSION, PgStore::SCHEMA_VERSION);
    return 0;
  }
  BackendSettings s;
  auto port = number_arg("--port", 54321);
  auto ttl = number_arg("--token-ttl", Auth::DEFAULT_ACCESS_TTL);
  auto grace = number_arg("--refresh-grace", Auth::DEFAULT_REUSE_GRACE);
  auto min_version = number_arg("--min-version", 1);
  auto per_minute = number_arg("--market-per-minute", Exchange::DEFAULT_PER_MINUTE);
  auto signups = number_arg("--signups-per-minute", BackendSettings{}.signups_per_minute);
  s.signups_per_minute = signups;
  s.request_deadline = static_cast<int>(number_arg("--request-deadline", s.request_deadline));
  s.conns_per_address = static_cast<int>(number_arg("--conns-per-address", s.conns_per_address));
  s.refresh_grace = grace;
  s.port = static_cast<int>(port);
  s.access_ttl = ttl;
  s.min_version = min_version;
  s.market_per_minute = per_minute;
  if (auto b = Args::value("--bind")) s.bind = *b;
  auto db = Args::value("--db");
  if (!db || db->empty()) {
    log_error("Backend: --db=PATH (an SQLite file) or --db=postgresql://... is required");
    return 2;
  }
  s.db_path = *db;
  s.anon_key = setting("--anon-key", "VT_ANON_KEY");
  if (s.anon_key.empty()) {
    ConfigFile cfg;
    if (cfg.load(Paths::res("net/supabase.cfg"))) {
      Json k = cfg.get_value("supabase", "anon_key");
      if (k.is_string()) s.anon_key = k.get<std::string>();
    }
  }
  if (s.anon_key.empty() || s.anon_key[0] == '<') {
    log_error("Backend: no anon key (--anon-key=, VT_ANON_KEY or net/supabase.cfg)");
    return 2;
  }
  s.server_token = setting("--server-token", "VT_SERVER_TOKEN");
  if (s.server_token.empty()) print("Backend: no server token set: relay heartbeats are refused");

  // Stop cleanly on SIGINT/SIGTERM: a dedicated thread waits for them while the others never see them.
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  BackendServer server(s);
  if (!server.start()) return 1;
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_set, &sig);
    server.stop();
  });
  server.run();
  // run() also ends when listening fails; wake the waiter so it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  print("Backend: stopped");
  return 0;
}
