#pragma once
// The backend's one SQLite file: opening, the schema, prepared statements and transactions.
// Every statement text is a constant of this program; values from requests only ever travel as
// bound parameters.
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt {

class Store;

// One run of a cached prepared statement; resets and clears its bindings when it goes out of scope.
class Stmt {
 public:
  Stmt(Store* store, sqlite3_stmt* stmt, bool owned = false) : _store(store), _stmt(stmt), _owned(owned) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& o) noexcept : _store(o._store), _stmt(o._stmt), _owned(o._owned), _failed(o._failed) {
    o._stmt = nullptr;
  }
  ~Stmt();

  bool valid() const { return _stmt != nullptr; }
  Stmt& bind(int idx, int64_t v);
  Stmt& bind(int idx, int v) { return bind(idx, static_cast<int64_t>(v)); }
  Stmt& bind(int idx, const std::string& v);
  Stmt& bind_null(int idx);

  // True while a row is ready; false at the end or on an error (see ok()).
  bool step();
  // Runs a statement that returns no rows; false on an error.
  bool exec();
  bool ok() const { return !_failed; }

  int64_t col_int(int idx) const;
  std::string col_text(int idx) const;
  bool col_null(int idx) const;
  int col_type(int idx) const;
  int col_count() const;
  std::string col_name(int idx) const;

 private:
  Store* _store;
  sqlite3_stmt* _stmt;
  bool _owned = false;  // a one-off statement, finalised here rather than cached
  bool _failed = false;
};

// One SQLite file, written by one thread and read by many. Reads run on a connection of the
// calling thread's own (WAL lets them run beside the writer); every change goes through transact,
// which hands it to the writer thread. The writer runs each change in a savepoint of a transaction
// it shares with the other changes waiting at that moment and commits them together, so one sync
// to disk makes many answers durable; transact returns only after that commit.
class Store {
 public:
  // Changes one commit takes at most: enough to cover every request thread.
  static constexpr size_t MAX_BATCH = 256;

  ~Store();
  // Opens (creating when missing) the file and brings its schema up to date. A file that is no
  // database or a damaged one is kept aside as PATH.bad and a new database is made.
  bool open(const std::string& path);
  void close();

  // A statement from the cache of the calling thread's connection (the writer's inside transact).
  // An invalid Stmt when the text does not prepare.
  Stmt prepare(const char* sql);
  // A one-off statement for text assembled from this program's own identifiers (table reads).
  Stmt prepare_once(const std::string& sql);
  // Runs sql text made only of constants (schema, pragmas) on the writer's connection; only while
  // opening or inside transact.
  bool exec_script(const char* sql);

  // Runs fn on the writer thread; fn returning false, or any failed statement, rolls back its own
  // changes, so a multi-row change lands whole or not at all. True once the changes are committed.
  bool transact(const std::function<bool()>& fn);

  // Of the calling thread's connection: rows changed by its last statement, its last row id.
  int64_t changes() const;
  int64_t last_insert_id() const;
  void note_failure(const char* what);

 private:
  struct Conn {
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> cache;
    bool failed = false;
    ~Conn();
  };
  struct Job;

  std::string _path;
  Conn _writer;
  uint64_t _generation = 0;  // tells a thread's remembered reader from one of an earlier open
  std::mutex _readers_mutex;
  std::map<std::thread::id, std::unique_ptr<Conn>> _readers;

  std::mutex _queue_mutex;
  std::condition_variable _queue_cv, _done_cv;
  std::deque<Job*> _queue;
  bool _stopping = false;
  std::thread _writer_thread;

  bool _damaged = false;  // the last open found no database, or a broken one, in the file
  bool _open(const std::string& path);
  bool migrate();
  Conn* conn() const;
  Conn* reader();
  void write_loop();
  void run_batch(const std::vector<Job*>& batch);
  bool run_job(Job& job);
  bool script(Conn& c, const char* sql);
};

}  // namespace vt
