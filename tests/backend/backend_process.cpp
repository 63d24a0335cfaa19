/*
 * Runs the backend program as a child process for the tests and looks into its database from
 * outside. A BackendProcess owns a temporary directory and a database; start() launches the
 * program on a free port and waits until it answers, the request helpers talk to it over HTTP, and
 * stop() or crash() ends it. Directory, database and log outlast a stop, so a later start()
 * continues with the same data. The db_ functions and DbSnapshot open connections of their own and
 * choose PostgreSQL or SQLite by the form of the database string.
 */
#include "backend_process.h"
#include "pg_cluster.h"
#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; start() copies the child's environment from it.
extern char** environ;

namespace vt::test {

namespace {

using Clock = std::chrono::steady_clock;

// rfind with position 0 tests the start of the string only. Whatever does not match is treated as
// the path of a SQLite file.
bool is_pg(const std::string& db) { return db.rfind("postgresql://", 0) == 0; }

// A connection of the tests' own to a database of the shared cluster; nullptr when none.
PGconn* pg_connect(const std::string& db) {
  PgCluster* cluster = PgCluster::shared();
  if (!cluster) return nullptr;
  PGconn* c = PQconnectdb(cluster->conninfo(db).c_str());
  if (c && PQstatus(c) == CONNECTION_OK) return c;
  // libpq returns a connection object even when connecting failed, and it must still be freed.
  if (c) PQfinish(c);
  return nullptr;
}

}  // namespace

// Picks the database but starts nothing. Without a PostgreSQL cluster _db stays empty, which
// start() reports as failure.
BackendProcess::BackendProcess(std::vector<std::string> extra) : _extra(std::move(extra)) {
  // mkdtemp writes the final name into this buffer, so it has to be a writable array.
  char tmpl[] = "/tmp/vt-backend-test-XXXXXX";
  const char* d = mkdtemp(tmpl);
  _dir = d ? d : "/tmp";
  if (test_store_is_postgres()) {
    PgCluster* cluster = PgCluster::shared();
    _db = cluster ? cluster->create_database() : "";
  } else {
    _db = _dir + "/backend.sqlite";
  }
}

bool BackendProcess::on_postgres() const { return is_pg(_db); }

BackendProcess::~BackendProcess() {
  // The program must be gone before its directory is removed, or it could still be writing there.
  stop();
  // If mkdtemp failed, _dir is /tmp itself; the prefix test keeps that from being deleted.
  if (_dir.rfind("/tmp/vt-backend-test-", 0) == 0) {
    std::string cmd = "rm -rf '" + _dir + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
}

// Returns true at once if a child is already running. Otherwise it makes up to three attempts,
// each on a new port, because another process can take the port between the search and the child's
// bind.
bool BackendProcess::start() {
  if (_pid > 0) return true;
  if (_db.empty()) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    _port = vt::test::free_tcp_port();
    if (_port == 0) continue;
    std::vector<std::string> args = {std::string(VT_BUILD_DIR) + "/vantorra-backend", "--port=" + std::to_string(_port),
                                     "--db=" + db_path()};
    if (!_shipped_key) args.push_back(std::string("--anon-key=") + TEST_KEY);
    // The test's own options come last, after the standard ones.
    args.insert(args.end(), _extra.begin(), _extra.end());
    // These pointers lead into the strings of args, which must not change until the spawn is done.
    // The same holds for envp and env_store.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The settings come from the arguments alone, never from the tester's environment.
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("VT_SERVER_TOKEN=", 0) == 0 || kv.rfind("VT_ANON_KEY=", 0) == 0 || kv.rfind("PGPASSWORD=", 0) == 0)
        continue;
      env_store.push_back(kv);
    }
    // The cluster's password reaches the program the way an operator gives it: in PGPASSWORD.
    if (is_pg(_db) && PgCluster::shared()) env_store.push_back("PGPASSWORD=" + PgCluster::shared()->password());
    std::vector<char*> envp;
    for (auto& kv : env_store) envp.push_back(kv.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string log = _dir + "/backend.log";
    // Opened for append, so that a restart or another attempt adds to the log instead of wiping
    // it. Standard error is then joined to it, which has to come second.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The program could not be launched at all; another port would not help.
    if (rc != 0) return false;
    _pid = pid;

    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      int status = 0;
      // Returns 0 while the child runs. Once it has ended this call also reaps it, and clearing
      // _pid keeps stop() from signalling a process id that is no longer ours.
      if (waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = 0;  // it gave up (port taken meanwhile?): try another port
        break;
      }
      // Any answer at all (401 included, under another key) means it is serving.
      if (request("GET", "/rest/v1/app_config", "", {}).status != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running here means that the 15 s passed without an answer. That is a failure, not a
    // port clash, so there is no further attempt.
    if (_pid > 0) {
      stop();
      return false;
    }
  }
  return false;
}

// True means that nothing was running or that the program ended by itself with exit code 0 within
// 10 s of SIGTERM. Tests can therefore assert on a clean shutdown.
bool BackendProcess::stop() {
  if (_pid <= 0) return true;
  kill(_pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  bool clean = false;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) == _pid) {
      // Death by a signal or a non-zero exit code does not count as clean.
      clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      _pid = 0;
      return clean;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(_pid, SIGKILL);
  // Can block without a limit, since SIGKILL cannot be caught. It reaps the child so that no
  // zombie is left.
  waitpid(_pid, nullptr, 0);
  _pid = 0;
  return false;
}

// Ends the program with no chance to finish its work or close its database. A start() afterwards
// shows what survived.
void BackendProcess::crash() {
  if (_pid <= 0) return;
  kill(_pid, SIGKILL);
  waitpid(_pid, nullptr, 0);
  _pid = 0;
}

// Holds the output of every run of this object, not only the last; empty when there is no log yet.
std::string BackendProcess::log_text() const {
  std::ifstream in(_dir + "/backend.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Opens a new client for each call, so no connection is carried over a restart. Methods other than
// GET are sent as POST, and a GET ignores the body.
HttpResult BackendProcess::request(const std::string& method, const std::string& path, const std::string& body,
                                   const httplib::Headers& headers) const {
  httplib::Client cli("127.0.0.1", _port);
  cli.set_connection_timeout(1, 0);
  cli.set_read_timeout(10, 0);
  cli.set_write_timeout(10, 0);
  httplib::Result r = method == "GET" ? cli.Get(path, headers) : cli.Post(path, headers, body, "application/json");
  HttpResult out;
  // With no answer the result keeps its default status, which start() reads as 0 while it waits
  // for the port to open.
  if (!r) return out;
  out.status = r->status;
  out.text = r->body;
  out.body = json_parse(r->body);
  return out;
}

// Sends the test key each time. A server running with the shipped key has to be called through
// request() with its own headers.
HttpResult BackendProcess::post(const std::string& path, const Json& body, const std::string& bearer) const {
  httplib::Headers h = {{"apikey", TEST_KEY}};
  if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
  return request("POST", path, json_text(body), h);
}

HttpResult BackendProcess::get(const std::string& path, const std::string& bearer) const {
  httplib::Headers h = {{"apikey", TEST_KEY}};
  if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
  return request("GET", path, "", h);
}

HttpResult BackendProcess::rpc(const std::string& fn, const Json& body, const std::string& bearer) const {
  return post("/rest/v1/rpc/" + fn, body, bearer);
}

// Any status but 200 gives a Session with empty fields, so callers check uid before relying on it.
Session BackendProcess::signup() const {
  HttpResult r = post("/auth/v1/signup", Json::object());
  Session s;
  if (r.status != 200) return s;
  s.uid = jstr(jget(r.body, "user"), "id");
  s.access = jstr(r.body, "access_token");
  s.refresh = jstr(r.body, "refresh_token");
  return s;
}

// Returns the first column of the first row, or -1 when connecting or the query fails or there is
// no row. A test that expects a count of 0 thus cannot pass on an error.
int64_t db_int(const std::string& db, const std::string& sql) {
  if (is_pg(db)) {
    PGconn* c = pg_connect(db);
    int64_t out = -1;
    if (!c) return out;
    PGresult* r = PQexec(c, sql.c_str());
    if (r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
      out = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    if (r) PQclear(r);
    PQfinish(c);
    return out;
  }
  sqlite3* h = nullptr;
  int64_t out = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The backend may hold a lock at this moment; wait up to 2 s instead of failing at once.
    sqlite3_busy_timeout(h, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  // SQLite usually hands out a handle even when opening fails, so it is closed on both paths.
  sqlite3_close(h);
  return out;
}

// A string with several statements runs as one transaction on PostgreSQL, whereas SQLite commits
// each by itself unless the string says BEGIN.
bool db_exec(const std::string& db, const std::string& sql) {
  if (is_pg(db)) {
    PGconn* c = pg_connect(db);
    if (!c) return false;
    PGresult* r = PQexec(c, sql.c_str());
    // Statements that return rows, such as SELECT or a RETURNING clause, end in TUPLES_OK and
    // count as success too.
    bool ok = r && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
    if (r) PQclear(r);
    PQfinish(c);
    return ok;
  }
  sqlite3* h = nullptr;
  bool ok = false;
  // Without the CREATE flag a wrong path fails here instead of making a new, empty database.
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 2000);
    ok = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(h);
  return ok;
}

// Holds one read transaction open for the object's whole life, so that successive value() calls
// see the same state while the backend goes on writing.
DbSnapshot::DbSnapshot(const std::string& db) {
  if (is_pg(db)) {
    PGconn* c = pg_connect(db);
    if (!c) return;
    _pg = c;
    // The snapshot is taken by the first statement after BEGIN: it is taken here.
    PGresult* r = PQexec(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    _ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (r) PQclear(r);
    // value() reads through _pg, so that must be set before this call.
    _ok = _ok && value("SELECT 1") == 1;
    return;
  }
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return;
  }
  sqlite3_busy_timeout(h, 2000);
  _lite = h;
  // In WAL mode a read transaction keeps the snapshot its first read took, and the writer goes on.
  _ok = sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  // BEGIN alone reads nothing in SQLite; this first query fixes the snapshot. A count is never
  // negative, so -1 can only mean failure.
  _ok = _ok && value("SELECT COUNT(*) FROM sqlite_master") >= 0;
}

// Ends the transaction before closing; a handle that was never opened is skipped.
DbSnapshot::~DbSnapshot() {
  if (_pg) {
    PGresult* r = PQexec(static_cast<PGconn*>(_pg), "COMMIT");
    if (r) PQclear(r);
    PQfinish(static_cast<PGconn*>(_pg));
  }
  if (_lite) {
    sqlite3_exec(static_cast<sqlite3*>(_lite), "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(static_cast<sqlite3*>(_lite));
  }
}

// Gives -1 for a failed query, no row or NULL, so a SUM over no rows reads as -1 and not as 0.
int64_t DbSnapshot::value(const std::string& sql) {
  int64_t out = -1;
  if (_pg) {
    PGresult* r = PQexec(static_cast<PGconn*>(_pg), sql.c_str());
    if (r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
      out = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    if (r) PQclear(r);
    return out;
  }
  if (!_lite) return out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(static_cast<sqlite3*>(_lite), sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
    out = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return out;
}

// Writes every non-null value of every table on a line of its own, with no table or column names,
// so that a test can search the text for something that must not be stored. It is empty when the
// database cannot be opened.
std::string db_dump(const std::string& db) {
  std::string out;
  if (is_pg(db)) {
    PGconn* c = pg_connect(db);
    if (!c) return out;
    std::vector<std::string> tables;
    PGresult* r = PQexec(c, "SELECT tablename FROM pg_tables WHERE schemaname = 'public'");
    if (r && PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i) tables.push_back(PQgetvalue(r, i, 0));
    if (r) PQclear(r);
    for (const std::string& t : tables) {
      // The quotes let a table name that is also an SQL keyword, or has capitals, still work.
      r = PQexec(c, ("SELECT * FROM \"" + t + "\"").c_str());
      if (r && PQresultStatus(r) == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(r); ++i)
          for (int k = 0; k < PQnfields(r); ++k)
            if (!PQgetisnull(r, i, k)) out += std::string(PQgetvalue(r, i, k)) + "\n";
      // r is used again for the next table, so each result is freed within its own pass.
      if (r) PQclear(r);
    }
    PQfinish(c);
    return out;
  }
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return out;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const std::string& t : tables) {
    std::string sql = "SELECT * FROM \"" + t + "\"";
    // A failed prepare sets st to null, so there is nothing to finalize before going on.
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // Numbers come back as text here. The pointer is good only until the next step, so the
        // value is copied at once; NULL gives a null pointer.
        const unsigned char* v = sqlite3_column_text(st, i);
        if (v) out += std::string(reinterpret_cast<const char*>(v)) + "\n";
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

}  // namespace vt::test
