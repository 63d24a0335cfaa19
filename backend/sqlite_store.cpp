#include "backend/sqlite_store.h"

#include <atomic>
#include <cstdio>

#include "engine/core/log.h"

namespace vt {

namespace {

// Version 1 of the schema. Money and counts are whole numbers; times are Unix seconds.
const char* SCHEMA_V1 = R"SQL(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS access_tokens (
  hash TEXT PRIMARY KEY,
  uid TEXT NOT NULL,
  expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS access_tokens_expires ON access_tokens(expires);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  hash TEXT PRIMARY KEY,
  uid TEXT NOT NULL,
  expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS refresh_tokens_expires ON refresh_tokens(expires);
CREATE TABLE IF NOT EXISTS app_config (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS game_servers (
  addr TEXT NOT NULL,
  port INTEGER NOT NULL,
  version TEXT NOT NULL,
  players INTEGER NOT NULL,
  region TEXT NOT NULL,
  seen INTEGER NOT NULL,
  PRIMARY KEY (addr, port)
);
CREATE TABLE IF NOT EXISTS room_members (
  uid TEXT PRIMARY KEY,
  room TEXT NOT NULL,
  peer_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  seen INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS room_members_room ON room_members(room);
CREATE TABLE IF NOT EXISTS room_left (
  uid TEXT PRIMARY KEY,
  room TEXT NOT NULL,
  peer_id INTEGER NOT NULL,
  at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS rtc_mail (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  to_uid TEXT NOT NULL,
  from_uid TEXT NOT NULL,
  payload TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS rtc_mail_to ON rtc_mail(to_uid, id);
CREATE TABLE IF NOT EXISTS bug_hunters (
  uid TEXT PRIMARY KEY,
  bugs INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS moderator_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL,
  name TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS market_orders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL,
  side TEXT NOT NULL,
  item TEXT NOT NULL,
  price INTEGER NOT NULL,
  qty INTEGER NOT NULL,
  left_qty INTEGER NOT NULL,
  ref TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS market_orders_book ON market_orders(item, side, price, id);
CREATE INDEX IF NOT EXISTS market_orders_uid ON market_orders(uid);
CREATE TABLE IF NOT EXISTS market_refs (
  uid TEXT NOT NULL,
  ref TEXT NOT NULL,
  state TEXT NOT NULL,
  reply TEXT NOT NULL,
  created INTEGER NOT NULL,
  PRIMARY KEY (uid, ref)
);
CREATE INDEX IF NOT EXISTS market_refs_recent ON market_refs(uid, created);
CREATE TABLE IF NOT EXISTS market_mail (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL,
  item TEXT NOT NULL,
  amount INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS market_mail_uid ON market_mail(uid);
CREATE TABLE IF NOT EXISTS market_stats (
  item TEXT PRIMARY KEY,
  vol INTEGER NOT NULL,
  last INTEGER NOT NULL
);
)SQL";

// Version 2: a spent refresh token is kept for a short grace, so a client whose refresh answer was
// lost on the way can repeat the refresh instead of losing its account.
const char* SCHEMA_V2 = R"SQL(
ALTER TABLE refresh_tokens ADD COLUMN spent_at INTEGER;
)SQL";

// Version 3: the market's rate limits count per account and second instead of scanning every
// reference of the last minute, and a claim of the market's mail is kept under the client's
// reference until the client has stored it, so a lost answer can be asked for again.
const char* SCHEMA_V3 = R"SQL(
CREATE TABLE IF NOT EXISTS market_rate (
  uid TEXT NOT NULL,
  sec INTEGER NOT NULL,
  refs INTEGER NOT NULL,
  placed INTEGER NOT NULL,
  PRIMARY KEY (uid, sec)
) WITHOUT ROWID;
INSERT INTO market_rate(uid, sec, refs, placed)
  SELECT uid, created, COUNT(*), SUM(state = 'placed') FROM market_refs
  WHERE created > CAST(strftime('%s', 'now') AS INTEGER) - 60 GROUP BY uid, created;
DROP INDEX IF EXISTS market_refs_recent;
CREATE TABLE IF NOT EXISTS market_claims (
  uid TEXT NOT NULL,
  ref TEXT NOT NULL,
  reply TEXT NOT NULL,
  open INTEGER NOT NULL,
  created INTEGER NOT NULL,
  PRIMARY KEY (uid, ref)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS market_claims_open ON market_claims(uid, open, created);
)SQL";

// Version 4: a claim remembers the claim its client had stored when it was made, so only that
// client's next claim folds it in; signalling messages are handed out under the taker's reference
// until it says it has them; sign-ups are counted per address in the database, which every backend
// process of one world shares.
const char* SCHEMA_V4 = R"SQL(
ALTER TABLE market_claims ADD COLUMN prev TEXT NOT NULL DEFAULT '';
DROP INDEX IF EXISTS market_claims_open;
CREATE INDEX IF NOT EXISTS market_claims_open ON market_claims(uid, open, prev);
CREATE TABLE IF NOT EXISTS rtc_takes (
  uid TEXT NOT NULL,
  ref TEXT NOT NULL,
  prev TEXT NOT NULL,
  reply TEXT NOT NULL,
  open INTEGER NOT NULL,
  created INTEGER NOT NULL,
  PRIMARY KEY (uid, ref)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS rtc_takes_created ON rtc_takes(created);
CREATE TABLE IF NOT EXISTS signup_rate (
  addr TEXT NOT NULL,
  sec INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (addr, sec)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS signup_rate_sec ON signup_rate(sec);
)SQL";

constexpr int SCHEMA_VERSION = SqliteStore::SCHEMA_VERSION;

// The connection the calling thread works on, remembered per store and open.
struct Current {
  const void* store = nullptr;
  uint64_t generation = 0;
  void* conn = nullptr;
};
thread_local Current t_current;
std::atomic<uint64_t> g_generation{0};

}  // namespace

struct SqliteStore::Job {
  const std::function<bool()>* fn = nullptr;
  bool ok = false;
  bool done = false;
};

SqliteStore::Conn::~Conn() {
  for (auto& [sql, stmt] : cache) sqlite3_finalize(stmt);
  if (db) sqlite3_close(db);
}

// One run of a cached prepared statement; resets and clears its bindings when it goes out of scope.
class SqliteStmt : public StmtRun {
 public:
  SqliteStmt(SqliteStore* store, sqlite3_stmt* stmt, bool owned) : _store(store), _stmt(stmt), _owned(owned) {}
  ~SqliteStmt() override {
    if (_owned) {
      sqlite3_finalize(_stmt);
    } else {
      sqlite3_reset(_stmt);
      sqlite3_clear_bindings(_stmt);
    }
  }
  void bind_int(int idx, int64_t v) override {
    if (sqlite3_bind_int64(_stmt, idx, v) != SQLITE_OK) _failed = true;
  }
  void bind_text(int idx, const std::string& v) override {
    if (sqlite3_bind_text(_stmt, idx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      _failed = true;
  }
  void bind_null(int idx) override {
    if (sqlite3_bind_null(_stmt, idx) != SQLITE_OK) _failed = true;
  }
  bool step() override {
    if (_failed) {
      _store->note_failure("statement");
      return false;
    }
    int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
      _failed = true;
      _store->note_failure("step");
    }
    return false;
  }
  bool ok() const override { return !_failed; }
  int64_t col_int(int idx) const override { return sqlite3_column_int64(_stmt, idx); }
  std::string col_text(int idx) const override {
    const unsigned char* t = sqlite3_column_text(_stmt, idx);
    int n = sqlite3_column_bytes(_stmt, idx);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
  }
  bool col_null(int idx) const override { return sqlite3_column_type(_stmt, idx) == SQLITE_NULL; }

 private:
  SqliteStore* _store;
  sqlite3_stmt* _stmt;
  bool _owned;  // a one-off statement, finalised here rather than cached
  bool _failed = false;
};

SqliteStore::~SqliteStore() { close(); }

bool SqliteStore::open() {
  const std::string& path = _path;
  if (_open()) return true;
  if (!_damaged) return false;
  // A file that is no database (or a broken one) would stop the backend on every start: it is kept
  // aside for whoever wants to look at it, and a new database takes its place.
  std::string bad = path + ".bad";
  std::remove(bad.c_str());
  if (std::rename(path.c_str(), bad.c_str()) != 0) {
    log_error(strf("Backend: database %s is damaged and could not be moved aside", path.c_str()));
    return false;
  }
  // Its journal goes with it, under the name SQLite looks for beside the kept file.
  for (const char* side : {"-wal", "-shm"}) {
    std::remove((bad + side).c_str());
    std::rename((path + side).c_str(), (bad + side).c_str());
  }
  log_warn(strf("Backend: database %s was damaged; kept it as %s and started a new one", path.c_str(), bad.c_str()));
  return _open();
}

bool SqliteStore::_open() {
  close();
  _damaged = false;
  const std::string& path = _path;
  _generation = ++g_generation;
  int rc = sqlite3_open_v2(path.c_str(), &_writer.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    log_error(strf("Backend: can't open database %s (%s)", path.c_str(),
                   _writer.db ? sqlite3_errmsg(_writer.db) : "no memory"));
    close();
    return false;
  }
  sqlite3_busy_timeout(_writer.db, 5000);
  // The first read finds out whether the file is a database at all; that is said once, by open().
  int probe = sqlite3_exec(_writer.db, "PRAGMA schema_version;", nullptr, nullptr, nullptr) & 0xff;
  if (probe == SQLITE_NOTADB || probe == SQLITE_CORRUPT) {
    _damaged = true;
    close();
    return false;
  }
  // Until the writer thread runs, the opening thread works on the writer's connection.
  Current saved = t_current;
  t_current = Current{this, _generation, &_writer};
  // WAL keeps readers off the writer's back; FULL sync makes every committed trade survive a crash.
  // The writer walks the order and reference indexes of every placement: they stay in memory.
  bool ok = exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                        "PRAGMA cache_size=-65536;") &&
            migrate();
  t_current = saved;
  if (!ok) {
    int code = sqlite3_errcode(_writer.db) & 0xff;
    _damaged = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    close();
    return false;
  }
  _stopping = false;
  _writer_thread = std::thread([this] { write_loop(); });
  return true;
}

void SqliteStore::close() {
  if (_writer_thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(_queue_mutex);
      _stopping = true;
    }
    _queue_cv.notify_all();
    _writer_thread.join();
  }
  {
    std::lock_guard<std::mutex> lock(_readers_mutex);
    _readers.clear();
  }
  for (auto& [sql, stmt] : _writer.cache) sqlite3_finalize(stmt);
  _writer.cache.clear();
  if (_writer.db) sqlite3_close(_writer.db);
  _writer.db = nullptr;
  _generation = ++g_generation;
}

bool SqliteStore::migrate() {
  int64_t version = -1;
  {
    Stmt v = prepare("PRAGMA user_version");
    version = v.step() ? v.col_int(0) : -1;
    if (!v.ok()) return false;
  }  // reset before the scripts: a statement still running would lock the tables they change
  if (version < 0) return false;
  if (version > SCHEMA_VERSION) {
    log_error(strf("Backend: database schema %lld is newer than this program's %d; refusing to use it",
                   static_cast<long long>(version), SCHEMA_VERSION));
    return false;
  }
  if (version == SCHEMA_VERSION) return true;
  if (!exec_script("BEGIN IMMEDIATE;")) return false;
  bool ok = (version >= 1 || exec_script(SCHEMA_V1)) && (version >= 2 || exec_script(SCHEMA_V2)) &&
            (version >= 3 || exec_script(SCHEMA_V3)) && exec_script(SCHEMA_V4) &&
            exec_script("PRAGMA user_version=4;");
  if (!ok) {
    exec_script("ROLLBACK;");
    return false;
  }
  return exec_script("COMMIT;");
}

SqliteStore::Conn* SqliteStore::conn() const {
  if (t_current.store == this && t_current.generation == _generation) return static_cast<Conn*>(t_current.conn);
  return const_cast<SqliteStore*>(this)->reader();
}

SqliteStore::Conn* SqliteStore::reader() {
  std::lock_guard<std::mutex> lock(_readers_mutex);
  if (_path.empty() || !_writer.db) return nullptr;
  auto& c = _readers[std::this_thread::get_id()];
  if (!c) {
    auto fresh = std::make_unique<Conn>();
    if (sqlite3_open_v2(_path.c_str(), &fresh->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      log_error(strf("Backend: can't open a reader of %s", _path.c_str()));
      _readers.erase(std::this_thread::get_id());
      return nullptr;
    }
    sqlite3_busy_timeout(fresh->db, 5000);
    // A change slipped past transact would race the writer: readers refuse to write at all.
    sqlite3_exec(fresh->db, "PRAGMA query_only=1;", nullptr, nullptr, nullptr);
    c = std::move(fresh);
  }
  t_current = Current{this, _generation, c.get()};
  return c.get();
}

Stmt SqliteStore::prepare(const char* sql) {
  Conn* c = conn();
  if (!c || !c->db) return Stmt();
  auto it = c->cache.find(sql);
  if (it != c->cache.end()) return Stmt(std::make_unique<SqliteStmt>(this, it->second, false));
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(c->db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    log_error(strf("Backend: statement does not prepare (%s)", sqlite3_errmsg(c->db)));
    if (stmt) sqlite3_finalize(stmt);
    c->failed = true;
    return Stmt();
  }
  c->cache.emplace(sql, stmt);
  return Stmt(std::make_unique<SqliteStmt>(this, stmt, false));
}

Stmt SqliteStore::next_id(const char* table) {
  // AUTOINCREMENT keeps the largest id ever given; the one writer runs changes one at a time.
  const std::string sql = std::string("SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = '") + table +
                          "'), 0) + 1";
  return prepare(sql.c_str());
}

Stmt SqliteStore::prepare_once(const std::string& sql) {
  Conn* c = conn();
  if (!c || !c->db) return Stmt();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(c->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    log_error(strf("Backend: statement does not prepare (%s)", sqlite3_errmsg(c->db)));
    if (stmt) sqlite3_finalize(stmt);
    return Stmt();
  }
  return Stmt(std::make_unique<SqliteStmt>(this, stmt, true));
}

bool SqliteStore::script(Conn& c, const char* sql) {
  if (!c.db) return false;
  char* err = nullptr;
  if (sqlite3_exec(c.db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    log_error(strf("Backend: database script failed (%s)", err ? err : "?"));
    sqlite3_free(err);
    return false;
  }
  return true;
}

bool SqliteStore::exec_script(const char* sql) {
  Conn* c = conn();
  if (c != &_writer) {
    log_error("Backend: a database script ran outside a change");
    return false;
  }
  return script(_writer, sql);
}

// One writer runs every change after the other: nothing else can hold what a change decides on.
bool SqliteStore::lock(const std::string&) { return true; }

bool SqliteStore::transact(const std::function<bool()>& fn, Isolation) {
  // Already on the writer (a change inside a change): part of the same savepoint.
  if (t_current.store == this && t_current.generation == _generation && t_current.conn == &_writer) {
    bool ok = fn();
    return ok && !_writer.failed;
  }
  Job job;
  job.fn = &fn;
  std::unique_lock<std::mutex> lock(_queue_mutex);
  if (!_writer_thread.joinable() || _stopping) return false;
  _queue.push_back(&job);
  _queue_cv.notify_one();
  _done_cv.wait(lock, [&] { return job.done; });
  return job.ok;
}

void SqliteStore::write_loop() {
  t_current = Current{this, _generation, &_writer};
  std::vector<Job*> batch;
  for (;;) {
    batch.clear();
    {
      std::unique_lock<std::mutex> lock(_queue_mutex);
      _queue_cv.wait(lock, [&] { return _stopping || !_queue.empty(); });
      if (_queue.empty()) break;  // stopping, and nothing is left to write
      while (!_queue.empty() && batch.size() < MAX_BATCH) {
        batch.push_back(_queue.front());
        _queue.pop_front();
      }
    }
    run_batch(batch);
    {
      std::lock_guard<std::mutex> lock(_queue_mutex);
      for (Job* j : batch) j->done = true;
    }
    _done_cv.notify_all();
  }
  t_current = Current{};
}

bool SqliteStore::run_job(Job& job) {
  _writer.failed = false;
  bool ok = false;
  try {
    ok = (*job.fn)();
  } catch (...) {
    log_error("Backend: a database change failed with an exception");
    ok = false;
  }
  return ok && !_writer.failed;
}

void SqliteStore::run_batch(const std::vector<Job*>& batch) {
  size_t i = 0;
  while (i < batch.size()) {
    size_t first = i;
    if (!script(_writer, "BEGIN IMMEDIATE;")) {
      for (; i < batch.size(); ++i) batch[i]->ok = false;
      return;
    }
    bool lost = false;
    for (; i < batch.size(); ++i) {
      if (!script(_writer, "SAVEPOINT job;")) {
        lost = true;
        break;
      }
      bool ok = run_job(*batch[i]);
      if (sqlite3_get_autocommit(_writer.db)) {
        // SQLite rolled the whole transaction back (a full disk, an I/O error): every change of
        // this commit so far is gone with it.
        lost = true;
        ++i;
        break;
      }
      if (!ok) script(_writer, "ROLLBACK TO job;");
      script(_writer, "RELEASE job;");
      batch[i]->ok = ok;
    }
    if (lost) {
      if (!sqlite3_get_autocommit(_writer.db)) script(_writer, "ROLLBACK;");
      for (size_t k = first; k < i; ++k) batch[k]->ok = false;
      continue;
    }
    if (!script(_writer, "COMMIT;")) {
      if (!sqlite3_get_autocommit(_writer.db)) script(_writer, "ROLLBACK;");
      for (size_t k = first; k < i; ++k) batch[k]->ok = false;
    }
  }
  _writer.failed = false;
}

int64_t SqliteStore::changes() const {
  Conn* c = conn();
  return c && c->db ? sqlite3_changes64(c->db) : 0;
}

void SqliteStore::note_failure(const char* what) {
  Conn* c = conn();
  if (!c) return;
  c->failed = true;
  if (c->db) log_error(strf("Backend: database %s failed (%s)", what, sqlite3_errmsg(c->db)));
}

}  // namespace vt
