#include "backend/store.h"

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

}  // namespace

Stmt::~Stmt() {
  if (_stmt && _owned) {
    sqlite3_finalize(_stmt);
  } else if (_stmt) {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
  }
}

Stmt& Stmt::bind(int idx, int64_t v) {
  if (_stmt && sqlite3_bind_int64(_stmt, idx, v) != SQLITE_OK) _failed = true;
  return *this;
}

Stmt& Stmt::bind(int idx, const std::string& v) {
  if (_stmt && sqlite3_bind_text(_stmt, idx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    _failed = true;
  return *this;
}

Stmt& Stmt::bind_null(int idx) {
  if (_stmt && sqlite3_bind_null(_stmt, idx) != SQLITE_OK) _failed = true;
  return *this;
}

bool Stmt::step() {
  if (!_stmt || _failed) {
    _failed = true;
    if (_store) _store->note_failure("statement");
    return false;
  }
  int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    _failed = true;
    if (_store) _store->note_failure("step");
  }
  return false;
}

bool Stmt::exec() {
  while (step()) {
  }
  return ok();
}

int64_t Stmt::col_int(int idx) const { return sqlite3_column_int64(_stmt, idx); }

std::string Stmt::col_text(int idx) const {
  const unsigned char* t = sqlite3_column_text(_stmt, idx);
  int n = sqlite3_column_bytes(_stmt, idx);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

bool Stmt::col_null(int idx) const { return sqlite3_column_type(_stmt, idx) == SQLITE_NULL; }
int Stmt::col_type(int idx) const { return sqlite3_column_type(_stmt, idx); }
int Stmt::col_count() const { return sqlite3_column_count(_stmt); }
std::string Stmt::col_name(int idx) const {
  const char* n = sqlite3_column_name(_stmt, idx);
  return n ? n : "";
}

Store::~Store() { close(); }

bool Store::open(const std::string& path) {
  if (_open(path)) return true;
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
  return _open(path);
}

bool Store::_open(const std::string& path) {
  close();
  _damaged = false;
  int rc = sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    log_error(strf("Backend: can't open database %s (%s)", path.c_str(), _db ? sqlite3_errmsg(_db) : "no memory"));
    close();
    return false;
  }
  sqlite3_busy_timeout(_db, 5000);
  // The first read finds out whether the file is a database at all; that is said once, by open().
  int probe = sqlite3_exec(_db, "PRAGMA schema_version;", nullptr, nullptr, nullptr) & 0xff;
  if (probe == SQLITE_NOTADB || probe == SQLITE_CORRUPT) {
    _damaged = true;
    close();
    return false;
  }
  // WAL keeps readers off the writer's back; FULL sync makes every committed trade survive a crash.
  bool ok = exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;") && migrate();
  if (!ok) {
    int code = sqlite3_errcode(_db) & 0xff;
    _damaged = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    close();
    return false;
  }
  return true;
}

void Store::close() {
  for (auto& [sql, stmt] : _cache) sqlite3_finalize(stmt);
  _cache.clear();
  if (_db) sqlite3_close(_db);
  _db = nullptr;
}

bool Store::migrate() {
  Stmt v = prepare("PRAGMA user_version");
  int64_t version = v.step() ? v.col_int(0) : -1;
  if (!v.ok() || version < 0) return false;
  if (version > 2) {
    log_error(strf("Backend: database schema %lld is newer than this program", static_cast<long long>(version)));
    return false;
  }
  if (version == 2) return true;
  if (!exec_script("BEGIN IMMEDIATE;")) return false;
  bool ok = (version >= 1 || exec_script(SCHEMA_V1)) && exec_script(SCHEMA_V2) && exec_script("PRAGMA user_version=2;");
  if (!ok) {
    exec_script("ROLLBACK;");
    return false;
  }
  return exec_script("COMMIT;");
}

Stmt Store::prepare(const char* sql) {
  if (!_db) return Stmt(this, nullptr);
  auto it = _cache.find(sql);
  if (it != _cache.end()) return Stmt(this, it->second);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    log_error(strf("Backend: statement does not prepare (%s)", sqlite3_errmsg(_db)));
    if (stmt) sqlite3_finalize(stmt);
    _failed = true;
    return Stmt(this, nullptr);
  }
  _cache.emplace(sql, stmt);
  return Stmt(this, stmt);
}

Stmt Store::prepare_once(const std::string& sql) {
  if (!_db) return Stmt(this, nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    log_error(strf("Backend: statement does not prepare (%s)", sqlite3_errmsg(_db)));
    if (stmt) sqlite3_finalize(stmt);
    return Stmt(this, nullptr);
  }
  return Stmt(this, stmt, true);
}

bool Store::exec_script(const char* sql) {
  if (!_db) return false;
  char* err = nullptr;
  if (sqlite3_exec(_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    log_error(strf("Backend: database script failed (%s)", err ? err : "?"));
    sqlite3_free(err);
    return false;
  }
  return true;
}

bool Store::transact(const std::function<bool()>& fn) {
  if (!exec_script("BEGIN IMMEDIATE;")) return false;
  _failed = false;
  bool good = fn() && !_failed;
  if (good && exec_script("COMMIT;")) return true;
  exec_script("ROLLBACK;");
  _failed = false;
  return false;
}

int64_t Store::changes() const { return _db ? sqlite3_changes64(_db) : 0; }
int64_t Store::last_insert_id() const { return _db ? sqlite3_last_insert_rowid(_db) : 0; }

void Store::note_failure(const char* what) {
  _failed = true;
  if (_db) log_error(strf("Backend: database %s failed (%s)", what, sqlite3_errmsg(_db)));
}

}  // namespace vt
