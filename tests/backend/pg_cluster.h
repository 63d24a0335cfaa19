#pragma once
// Test helper: a throw-away PostgreSQL cluster in a temporary folder, for the tests that run the
// backend on PostgreSQL. It listens on a free port of 127.0.0.1 (its unix socket stays in the
// folder), asks a password of every connection, and is stopped and removed when the test program
// ends. Run as root, the cluster's programs run as the "postgres" user, which the server demands.
#include <string>

namespace vt::test {

class PgCluster {
 public:
  // The cluster of this test program, started on first use; nullptr (with a line on stderr) when
  // none could be started. Tests run it without syncing to disk; durable (for benchmarks, on the
  // first call only) it syncs every commit, as the SQLite store does.
  static PgCluster* shared(bool durable = false);
  // A second cluster for benchmarks, started with the server's own defaults for everything but
  // where it listens (100 connections, 128 MB of shared buffers, every commit synced).
  static PgCluster* shared_defaults();
  // The settings it was started with, as given to the server.
  const std::string& settings() const { return _opts; }
  ~PgCluster();

  // A new empty database; its URI names no password (that goes in PGPASSWORD). Empty on failure.
  std::string create_database();
  const std::string& password() const { return _password; }
  // Stops the server (dropping every connection) and starts it again on the same port.
  bool restart();
  // An outage: the server stops (its files stay) until resume() starts it again on the same port.
  bool halt();
  bool resume();
  int port() const { return _port; }
  // What the server has logged so far (its errors are written as they happen).
  std::string log_text() const;
  // libpq keywords for the tests' own connections to the database of `uri`, password included.
  std::string conninfo(const std::string& uri) const;

 private:
  std::string _dir, _bin, _password, _opts;
  int _port = 0;
  int _databases = 0;
  int _watch_fd = -1;  // closes when this program ends, however it ends: the watchdog then tidies up
  bool _running = false;
  enum class Kind { Test, Durable, Defaults };
  bool start(Kind kind);
  void watch();
  void stop();
};

// Whether this test program runs the backend on PostgreSQL (VT_TEST_STORE=postgresql).
bool test_store_is_postgres();

}  // namespace vt::test
