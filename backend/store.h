#pragma once
// The backend's one SQLite file: opening, the schema, prepared statements and transactions.
// Every statement text is a constant of this program; values from requests only ever travel as
// bound parameters.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

class Store {
 public:
  ~Store();
  // Opens (creating when missing) the file and brings its schema up to date. A file that is no
  // database or a damaged one is kept aside as PATH.bad and a new database is made.
  bool open(const std::string& path);
  void close();

  // A statement from the cache (prepared once per text). An invalid Stmt when the text does not prepare.
  Stmt prepare(const char* sql);
  // A one-off statement for text assembled from this program's own identifiers (table reads).
  Stmt prepare_once(const std::string& sql);
  // Runs sql text made only of constants (schema, pragmas).
  bool exec_script(const char* sql);

  // Runs fn inside BEGIN IMMEDIATE ... COMMIT; fn returning false, or any failed statement, rolls
  // back, so a multi-row change lands whole or not at all.
  bool transact(const std::function<bool()>& fn);

  // Every request holds this while it touches the database: one connection, one writer.
  std::mutex& mutex() { return _mutex; }

  int64_t changes() const;
  int64_t last_insert_id() const;
  void note_failure(const char* what);
  bool failed_since_begin() const { return _failed; }

 private:
  sqlite3* _db = nullptr;
  std::map<std::string, sqlite3_stmt*> _cache;
  std::mutex _mutex;
  bool _failed = false;
  bool _damaged = false;  // the last open found no database, or a broken one, in the file
  bool _open(const std::string& path);
  bool migrate();
};

}  // namespace vt
