#pragma once
// The store in one SQLite file, written by one thread and read by many. Reads run on a connection
// of the calling thread's own (WAL lets them run beside the writer); every change goes through
// transact, which hands it to the writer thread. The writer runs each change in a savepoint of a
// transaction it shares with the other changes waiting at that moment and commits them together,
// so one sync to disk makes many answers durable; transact returns only after that commit.
#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/store.h"

namespace vt {

class SqliteStore : public Store {
 public:
  // The version of the file's tables this program writes (PRAGMA user_version).
  static constexpr int SCHEMA_VERSION = 4;
  // Changes one commit takes at most: enough to cover every request thread.
  static constexpr size_t MAX_BATCH = 256;

  explicit SqliteStore(std::string path) : _path(std::move(path)) {}
  ~SqliteStore() override;
  // Opens (creating when missing) the file and brings its schema up to date. A file that is no
  // database or a damaged one is kept aside as PATH.bad and a new database is made.
  bool open() override;
  void close() override;
  const char* engine() const override { return "sqlite"; }

  Stmt prepare(const char* sql) override;
  Stmt prepare_once(const std::string& sql) override;
  Stmt next_id(const char* table) override;
  bool transact(const std::function<bool()>& fn, Isolation how = Isolation::Serial) override;
  bool lock(const std::string& key) override;
  int64_t changes() const override;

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
  bool _open();
  bool migrate();
  // Runs sql text made only of constants (schema, pragmas) on the writer's connection; only while
  // opening or inside transact.
  bool exec_script(const char* sql);
  Conn* conn() const;
  Conn* reader();
  void write_loop();
  void run_batch(const std::vector<Job*>& batch);
  bool run_job(Job& job);
  bool script(Conn& c, const char* sql);
};

}  // namespace vt
