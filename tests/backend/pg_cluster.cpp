/*
 * Starts a private PostgreSQL cluster by spawning the server's own command-line tools and hands
 * tests new databases on it. The shared accessors build a cluster once per process and keep it in
 * a function-local static, so its destructor stops it at normal exit. Starting goes in a fixed
 * order: find the tools, make the folder, run initdb, arm the watchdog, then start the server on a
 * port picked at that moment. Whether the server came up is kept in one flag, which the later stop
 * and start calls check first. Databases are created over a libpq connection using the password
 * generated at start.
 */
#include "pg_cluster.h"

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "tests/support/ports.h"

extern char** environ;

namespace vt::test {

namespace {

// Runs argv (as the postgres user when we are root), output to log; its exit code, -1 on failure.
int run(std::vector<std::string> argv, const std::string& log) {
  // The prefix goes in before any pointers are taken, so args[0] becomes runuser itself. Its path
  // is absolute because posix_spawn does not search PATH.
  if (geteuid() == 0) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
  std::vector<char*> args;
  // These pointers refer to the strings inside argv, so argv must not change from here until the
  // spawn has returned.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
  // copied from it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit code and counts as -1, so callers need only compare with
  // 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder of initdb and pg_ctl: VT_PG_BIN, else Debian's newest /usr/lib/postgresql/N/bin.
std::string find_bin() {
  if (const char* b = std::getenv("VT_PG_BIN")) return b;
  glob_t g{};
  std::string found;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
    // glob returns its matches sorted and the last one is taken. Cutting off "/initdb" turns
    // "/usr/lib/postgresql/16/bin/initdb" into "/usr/lib/postgresql/16/bin".
    found = g.gl_pathv[g.gl_pathc - 1];
    found.resize(found.size() - std::string("/initdb").size());
  }
  globfree(&g);
  return found;
}

std::string random_word() {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string out;
  static const char* A = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 24; ++i) out += A[static_cast<unsigned char>(in.get()) % 36];
  return out;
}

}  // namespace

bool test_store_is_postgres() {
  const char* s = std::getenv("VT_TEST_STORE");
  return s && std::string(s) == "postgresql";
}

// The argument matters only on the call that makes the attempt; later calls return the same
// cluster whatever they pass.
PgCluster* PgCluster::shared(bool durable) {
  static std::unique_ptr<PgCluster> cluster;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failed start is not repeated by each test that asks; they get
    // nullptr at once.
    tried = true;
    auto c = std::make_unique<PgCluster>();
    // If start() fails, c is destroyed at the end of this block, and its destructor removes
    // whatever folder had been made.
    if (c->start(durable ? Kind::Durable : Kind::Test)) cluster = std::move(c);
    else std::fprintf(stderr, "PgCluster: no PostgreSQL cluster could be started\n");
  }
  return cluster.get();
}

PgCluster* PgCluster::shared_defaults() {
  static std::unique_ptr<PgCluster> cluster;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto c = std::make_unique<PgCluster>();
    if (c->start(Kind::Defaults)) cluster = std::move(c);
    else std::fprintf(stderr, "PgCluster: no PostgreSQL cluster could be started\n");
  }
  return cluster.get();
}

PgCluster::~PgCluster() { stop(); }

bool PgCluster::start(Kind kind) {
  _bin = find_bin();
  if (_bin.empty()) return false;
  char tmpl[] = "/tmp/vt-pg-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  _dir = tmpl;
  if (geteuid() == 0) {
    passwd* pw = getpwnam("postgres");
    // mkdtemp gives the folder to its creator with mode 0700, so without the change of owner the
    // postgres user could not enter it or create the data folder.
    if (!pw || chown(_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  }
  // One password for every cluster of the program, so the backends it starts need to know only one.
  static const std::string program_password = random_word();
  _password = program_password;
  std::string pwfile = _dir + "/pw";
  {
    std::ofstream out(pwfile);
    out << _password << "\n";
  }
  // When run as root, this process writes the file but initdb reads it as postgres, so others need
  // read permission whatever the umask was.
  chmod(pwfile.c_str(), 0644);
  std::string log = _dir + "/server.log";
  // The log is made in advance because two users may write it: run() opens it as this user, while
  // pg_ctl's -l opens it as postgres. The chmod below undoes what the umask took from 0666.
  int fd = open(log.c_str(), O_WRONLY | O_CREAT, 0666);
  if (fd >= 0) close(fd);
  chmod(log.c_str(), 0666);
  // Every connection, socket or TCP, must bring the password: the backend's way of reading it
  // (PGPASSWORD) is then part of every test.
  if (run({_bin + "/initdb", "-D", _dir + "/data", "-U", "vantorra", "--pwfile=" + pwfile, "-A", "scram-sha-256",
           "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
          log) != 0)
    return false;
  std::remove(pwfile.c_str());
  // Armed before the first start, so a program killed while the server is coming up is still
  // tidied up after.
  watch();
  // A port that was free when probed can be taken before the server binds it, so each of the three
  // attempts picks a new one.
  for (int attempt = 0; attempt < 3 && !_running; ++attempt) {
    _port = free_tcp_port();
    if (_port == 0) continue;
    std::string opts = "-p " + std::to_string(_port) + " -k " + _dir + " -c listen_addresses=127.0.0.1";
    // Tests keep nothing: small, and never waiting for the disk. Benchmarks sync like a real server.
    if (kind == Kind::Test)
      opts += " -c max_connections=300 -c shared_buffers=16MB -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    else if (kind == Kind::Durable)
      opts += " -c max_connections=300 -c shared_buffers=64MB";
    // With -w, pg_ctl returns success only once the server is ready, so _running also means that
    // connections can be made.
    _running = run({_bin + "/pg_ctl", "-D", _dir + "/data", "-l", log, "-w", "-t", "60", "-o", opts, "start"}, log) == 0;
    if (_running) _opts = opts;
  }
  return _running;
}

bool PgCluster::halt() {
  // _running stays true through an outage: it says the cluster was started, not that it is up now.
  // resume() relies on that to pass its own check.
  if (!_running) return false;
  return run({_bin + "/pg_ctl", "-D", _dir + "/data", "-m", "fast", "-w", "-t", "60", "stop"}, _dir + "/server.log") == 0;
}

bool PgCluster::resume() {
  if (!_running) return false;
  // The options are passed again because the port and the socket folder exist only on the command
  // line, not in the data folder's configuration.
  return run({_bin + "/pg_ctl", "-D", _dir + "/data", "-l", _dir + "/server.log", "-w", "-t", "60", "-o", _opts, "start"},
             _dir + "/server.log") == 0;
}

std::string PgCluster::log_text() const {
  std::ifstream in(_dir + "/server.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PgCluster::restart() {
  if (!_running) return false;
  return run({_bin + "/pg_ctl", "-D", _dir + "/data", "-l", _dir + "/server.log", "-m", "fast", "-w", "-t", "60",
              "restart"},
             _dir + "/server.log") == 0;
}

// A test program killed on its timeout never runs its destructors: a small shell waits on a pipe
// only this program holds and, once it closes, stops the server and removes the folder.
void PgCluster::watch() {
  int fds[2];
  // Close-on-exec keeps the write end out of spawned children. A server that inherited it would
  // hold the pipe open, and the shell would never see the end of input.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::string as = geteuid() == 0 ? "/usr/sbin/runuser -u postgres -- " : "";
  // read returns at end of input, which comes when the last write end closes. The semicolons let
  // rm run even if pg_ctl fails, for example because the server is already down.
  std::string script = "read _; " + as + "'" + _bin + "/pg_ctl' -D '" + _dir +
                       "/data' -m immediate -w -t 30 stop >/dev/null 2>&1; rm -rf '" + _dir + "'";
  std::vector<std::string> argv = {"/bin/sh", "-c", script};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) _watch_fd = fds[1];
  else close(fds[1]);
  posix_spawn_file_actions_destroy(&fa);
  // Only the shell reads from the pipe; this process keeps just the write end, in _watch_fd.
  close(fds[0]);
}

void PgCluster::stop() {
  // The output goes to /dev/null because server.log is about to be deleted with the folder. The
  // server is stopped first, while its data files are still there.
  if (_running) run({_bin + "/pg_ctl", "-D", _dir + "/data", "-m", "immediate", "-w", "-t", "30", "stop"}, "/dev/null");
  _running = false;
  // _dir is empty when start() failed early or stop() already ran, and the prefix test then skips
  // the removal.
  if (_dir.rfind("/tmp/vt-pg-", 0) == 0) {
    std::string cmd = "rm -rf '" + _dir + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
  _dir.clear();
  // Closed last, so if the program dies during the steps above the watchdog still finishes the
  // work. After a normal stop, its own commands find nothing left to do.
  if (_watch_fd >= 0) close(_watch_fd);
  _watch_fd = -1;
}

std::string PgCluster::conninfo(const std::string& uri) const {
  // The tests' own URIs are "postgresql://vantorra@127.0.0.1:PORT/NAME".
  std::string db = uri.substr(uri.rfind('/') + 1);
  return "host=127.0.0.1 port=" + std::to_string(_port) + " user=vantorra dbname=" + db + " password=" + _password +
         " connect_timeout=10";
}

std::string PgCluster::create_database() {
  // Process 4242 names its third database "vt4242_3". The counter also rises when creation fails,
  // so a name is not tried twice on this cluster.
  std::string name = "vt" + std::to_string(getpid()) + "_" + std::to_string(++_databases);
  std::string uri = "postgresql://vantorra@127.0.0.1:" + std::to_string(_port) + "/" + name;
  // conninfo() uses only what follows the last slash, so the host "x" is ignored. CREATE DATABASE
  // needs a connection to an existing database, and initdb always makes "postgres".
  PGconn* c = PQconnectdb(conninfo("postgresql://x/postgres").c_str());
  bool ok = c && PQstatus(c) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
    ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (r) PQclear(r);
  }
  // libpq wants PQfinish even for a connection that failed, since the object is allocated either
  // way.
  if (c) PQfinish(c);
  return ok ? uri : std::string();
}

}  // namespace vt::test
