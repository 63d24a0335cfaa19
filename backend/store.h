#pragma once
// The backend's store: the one interface every procedure speaks to, whichever database holds the
// world. Statement texts are constants of this program written in the SQL both engines read
// ("?" or "?N" for parameters); values from requests only ever travel as bound parameters.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vt {

// One engine's run of one statement.
class StmtRun {
 public:
  virtual ~StmtRun() = default;
  virtual void bind_int(int idx, int64_t v) = 0;
  virtual void bind_text(int idx, const std::string& v) = 0;
  virtual void bind_null(int idx) = 0;
  virtual bool step() = 0;
  // A statement without rows whose outcome only counts with the change's: the engine may send it
  // together with later ones. The default runs it at once.
  virtual bool send() {
    while (step()) {
    }
    return ok();
  }
  // A statement with rows read later, at its first step: the engine may send it with others.
  // The default runs it then.
  virtual void ask() {}
  virtual bool ok() const = 0;
  virtual int64_t col_int(int idx) const = 0;
  virtual std::string col_text(int idx) const = 0;
  virtual bool col_null(int idx) const = 0;
};

// One run of a statement; what it holds is given back when it goes out of scope.
class Stmt {
 public:
  explicit Stmt(std::unique_ptr<StmtRun> run = nullptr) : _run(std::move(run)) {}

  bool valid() const { return _run != nullptr; }
  Stmt& bind(int idx, int64_t v) {
    if (_run) _run->bind_int(idx, v);
    return *this;
  }
  Stmt& bind(int idx, int v) { return bind(idx, static_cast<int64_t>(v)); }
  Stmt& bind(int idx, const std::string& v) {
    if (_run) _run->bind_text(idx, v);
    return *this;
  }
  Stmt& bind_null(int idx) {
    if (_run) _run->bind_null(idx);
    return *this;
  }

  // True while a row is ready; false at the end or on an error (see ok()).
  bool step() { return _run && _run->step(); }
  // Runs a statement that returns no rows; false on an error.
  bool exec() {
    while (step()) {
    }
    return ok();
  }
  bool ok() const { return _run && _run->ok(); }
  // Runs a statement that returns no rows and whose failure the change need not see at once:
  // inside a change the engine may hold it back and send it with the next statement that returns
  // rows, or with the commit; a failure then undoes the whole change all the same. changes()
  // does not count it. Outside a change it is exec().
  bool send() { return _run && _run->send(); }
  // Sends a statement whose rows the change reads later (at the first step()), so that the engine
  // may send it in one round trip with the statements around it. Inside a change only.
  Stmt& ask() {
    if (_run) _run->ask();
    return *this;
  }

  // A NULL reads as 0 or "".
  int64_t col_int(int idx) const { return _run ? _run->col_int(idx) : 0; }
  std::string col_text(int idx) const { return _run ? _run->col_text(idx) : std::string(); }
  bool col_null(int idx) const { return !_run || _run->col_null(idx); }

 private:
  std::unique_ptr<StmtRun> _run;
};

class Store {
 public:
  virtual ~Store() = default;

  // The store a --db= value names: a libpq connection string ("postgresql://..." or
  // "postgres://...") selects PostgreSQL, anything else is the path of an SQLite file.
  static std::unique_ptr<Store> make(const std::string& db);
  static bool is_postgres(const std::string& db);

  // Connects (creating what is missing) and brings the schema up to date; false with one log line
  // when the database can't be used, e.g. its schema is newer than this program.
  virtual bool open() = 0;
  virtual void close() = 0;
  // "sqlite" or "postgresql".
  virtual const char* engine() const = 0;

  // A statement of this program's constant text. An invalid Stmt when the text does not prepare.
  virtual Stmt prepare(const char* sql) = 0;
  // A statement of text assembled from this program's own identifiers (table reads).
  virtual Stmt prepare_once(const std::string& sql) = 0;

  // How a change is kept apart from the changes other requests and processes run at the same time.
  enum class Isolation {
    // The engine proves that the concurrent changes equal some serial order, whatever they read;
    // one that lost such a race is run again. For changes that read rows no lock could name.
    Serial,
    // The change names what it decides on with lock() (in a fixed order: the account, then the
    // book) and every row it reads to decide is written only under those locks; the engine keeps
    // only each statement whole. Changes of other accounts and books never wait or run again.
    Locked,
  };

  // Runs fn as one transaction: fn returning false, or any failed statement, undoes all it
  // changed. True once the changes are committed. fn may run more than once (a transaction that
  // lost a race with another process is run again), so it sets every result it hands out afresh.
  virtual bool transact(const std::function<bool()>& fn, Isolation how = Isolation::Serial) = 0;

  // Inside a Locked change: waits until no other change of any process holds `key`, then holds it
  // until this change ends. False when the store failed (the change is then lost).
  virtual bool lock(const std::string& key) = 0;

  // A statement of one row: the id the next row of `table` (one of this program's tables with an
  // identity id) may be given, never one a row had before. Inside a change it may be asked ahead,
  // so a row's id is known before the round trip that inserts it.
  virtual Stmt next_id(const char* table) = 0;

  // Rows changed by the calling thread's last statement inside transact.
  virtual int64_t changes() const = 0;
};

}  // namespace vt
