#pragma once
// The store on a PostgreSQL server, which several backend processes of one world share. Each
// change runs as one transaction on a pooled connection: a Serial one as SERIALIZABLE (the server
// makes the concurrent changes of every process behave as if run one after the other, and one that
// lost such a race is rolled back and run again, a bounded number of times), a Locked one as READ
// COMMITTED under transaction-scoped advisory locks on the keys it names, so changes of different
// accounts and books neither wait for each other nor fail. Reads outside a change run on their own
// on any pooled connection.
#include <libpq-fe.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend/store.h"

namespace vt {

class PgStmt;

class PgStore : public Store {
 public:
  // The version of the database's tables this program writes (the table vantorra_schema).
  static constexpr int SCHEMA_VERSION = 1;
  // Connections one process holds at most; its request threads wait their turn for one.
  static constexpr int MAX_CONNS = 16;
  // Runs of one change at most, and the time they may take, when it keeps losing races with other
  // processes (a burst of trades on one book, a stalled disk).
  static constexpr int MAX_TRIES = 100;
  static constexpr double MAX_RETRY_SECONDS = 10;

  // conninfo: a libpq connection string or URI. It may carry a password, so it is never logged;
  // the password is best left to PGPASSWORD or a .pgpass file, which libpq reads itself.
  explicit PgStore(std::string conninfo) : _conninfo(std::move(conninfo)) {}
  ~PgStore() override;
  bool open() override;
  void close() override;
  const char* engine() const override { return "postgresql"; }

  Stmt prepare(const char* sql) override;
  Stmt prepare_once(const std::string& sql) override;
  Stmt next_id(const char* table) override;
  bool transact(const std::function<bool()>& fn, Isolation how = Isolation::Serial) override;
  bool lock(const std::string& key) override;
  int64_t changes() const override;

  // "?" and "?N" become "$N"; text inside quotes is left alone. Public for the tests of the seam.
  static std::string dollar_params(const std::string& sql, int* count);

 private:
  friend class PgStmt;
  struct Conn {
    PGconn* pg = nullptr;
    std::map<std::string, std::string> prepared;  // statement text and types -> server-side name
    bool failed = false;        // a statement of the running change failed
    std::string sqlstate;       // the first failure's code, to tell a lost race from a fault
    int64_t changes = 0;
    // A change runs in pipeline mode: statements whose answers it does not need yet go out with
    // the next one that returns rows, or with the commit, in one round trip.
    struct Sent {
      std::string prepared;     // a statement prepared by this command, forgotten when it fails
      bool commit = false;
      PgStmt* rows = nullptr;   // the statement the answer's rows go to, if still wanted
    };
    std::vector<Sent> sent;      // commands of the running change sent, their answers not read
    bool commit_sent = false;    // the running change's COMMIT has gone out
    bool broken = false;         // the connection lost its way: closed when given back
    ~Conn();
  };

  std::string _conninfo;
  std::mutex _pool_mutex;
  std::condition_variable _pool_cv;
  std::vector<Conn*> _idle;
  int _conns = 0;  // open connections, idle or leased
  bool _open_ok = false;

  std::mutex _text_mutex;
  std::map<std::string, std::pair<std::string, int>> _texts;  // constant text -> translated, params

  Conn* connect();
  Conn* lease();
  void give_back(Conn* c);
  Conn* current() const;
  bool run(PgStmt& s);
  bool send(PgStmt& s);
  bool run_on(Conn& c, PgStmt& s, bool in_tx, bool* dropped);
  // Pipeline mode: queue one command of the running change; read the answers of all queued ones
  // (the last one's rows go to `last`). False once any command of the change has failed.
  bool queue(Conn& c, PgStmt& s, bool rows);
  bool queue_text(Conn& c, const char* sql, bool commit = false);
  bool drain(Conn& c);
  bool ask(PgStmt& s);
  bool collect(PgStmt& s);
  void forget(PgStmt& s);
  void note_failure(Conn& c, PGresult* r);
  bool simple(Conn& c, const char* sql, std::string* sqlstate = nullptr);
  bool migrate(Conn& c);
  std::string where() const;
};

}  // namespace vt
