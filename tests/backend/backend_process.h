#pragma once
// Test helper: runs the real vantorra-backend on 127.0.0.1 with a free port and a database of its
// own (an SQLite file in a fresh temporary folder, or, with VT_TEST_STORE=postgresql, a new
// database in the test program's throw-away PostgreSQL cluster), and talks to it over HTTP.
// Every wait is bounded.
#include <httplib.h>

#include <string>
#include <vector>

#include "engine/core/json.h"

namespace vt::test {

inline const char* TEST_KEY = "test-anon-key";

struct HttpResult {
  int status = 0;  // 0: no answer
  Json body;       // null when empty or not JSON
  std::string text;
};

struct Session {
  std::string uid, access, refresh;
};

class BackendProcess {
 public:
  // extra: further arguments for the program (e.g. "--server-token=...").
  explicit BackendProcess(std::vector<std::string> extra = {});
  ~BackendProcess();

  // Start with the key from the shipped net/supabase.cfg instead of the test key.
  void use_shipped_key() { _shipped_key = true; }
  bool start();       // on a new free port; waits (bounded) until it answers
  bool stop();        // SIGTERM, then SIGKILL after a bounded wait; true when it exited by itself
  bool restart() { return stop(), start(); }
  void crash();       // SIGKILL: no chance to tidy up
  bool running() const { return _pid > 0; }

  int port() const { return _port; }
  const std::string& dir() const { return _dir; }
  // What --db= names: the SQLite file's path or the PostgreSQL database's URI.
  const std::string& db_path() const { return _db; }
  bool on_postgres() const;
  // Serve the database of another backend instead (several processes on one world).
  void share_db(const std::string& db) { _db = db; }
  std::string log_text() const;  // everything the program printed so far

  HttpResult request(const std::string& method, const std::string& path, const std::string& body,
                     const httplib::Headers& headers) const;
  HttpResult post(const std::string& path, const Json& body, const std::string& bearer = "") const;
  HttpResult get(const std::string& path, const std::string& bearer = "") const;
  HttpResult rpc(const std::string& fn, const Json& body, const std::string& bearer) const;
  // A fresh guest account (asserts nothing; an empty uid means it failed).
  Session signup() const;

 private:
  std::vector<std::string> _extra;
  std::string _dir;
  std::string _db;
  int _port = 0;
  int _pid = 0;
  bool _shipped_key = false;
};

// Direct looks into (and, for the operator's own tables, writes to) the database of a db_path().
int64_t db_int(const std::string& db, const std::string& sql);
bool db_exec(const std::string& db, const std::string& sql);
// Every text value in every table, joined: to prove that no secret is stored in the clear.
std::string db_dump(const std::string& db);

// One look at the database: every value it answers comes from the moment it was opened, whatever
// the backend commits meanwhile (a read transaction on one connection). Separate db_int calls see
// a change that lands between them half before and half after.
class DbSnapshot {
 public:
  explicit DbSnapshot(const std::string& db);
  ~DbSnapshot();
  DbSnapshot(const DbSnapshot&) = delete;
  DbSnapshot& operator=(const DbSnapshot&) = delete;
  bool ok() const { return _ok; }
  // The first column of the first row, or -1 (no row, a null, a failed query or no snapshot).
  int64_t value(const std::string& sql);

 private:
  void* _pg = nullptr;  // PGconn
  void* _lite = nullptr;  // sqlite3
  bool _ok = false;
};

}  // namespace vt::test
