#pragma once
// Test helper: runs a built program (or script) as a child with its own temporary folder, its own
// user folder and its own process group, its output in a file; every wait is bounded.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/returning_player.h"

namespace vt::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool wait_until(const std::function<bool()>& pred, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// Waits on what a child says rather than on the clock: true once pred holds; false once the
// child has ended without it, its output has not grown for `quiet` seconds, or `most` seconds have
// gone by. A slow or loaded machine only makes the wait longer while the child still talks.
template <class C>
bool wait_while_talking(const C& child, const std::function<bool()>& pred, int quiet, int most) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::seconds(most);
  auto heard = clock::now();
  std::uintmax_t said = 0;
  while (clock::now() < end) {
    if (pred()) return true;
    std::error_code ec;
    const std::uintmax_t now_said = std::filesystem::file_size(child.log, ec);
    if (!ec && now_said != said) {
      said = now_said;
      heard = clock::now();
    } else if (clock::now() - heard > std::chrono::seconds(quiet)) {
      break;
    }
    if (::kill(child.pid, 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// A fresh folder under the temp folder, removed with the object.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    std::string t = (fs::temp_directory_path() / ("vt-" + tag + "-XXXXXX")).string();
    path = ::mkdtemp(t.data()) ? fs::path(t) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string& rel) const { return path / rel; }
};

struct Child {
  pid_t pid = -1;
  fs::path log;
  int code = -2;  // exit code once ended (128 + signal for a signal), -2 while running

  std::string out() const { return slurp(log); }
  bool has(const std::string& text) const { return out().find(text) != std::string::npos; }
  // The exit code, or -1 when it is still running after `seconds`.
  int wait(int seconds) {
    if (code != -2) return code;
    int status = 0;
    bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) return -1;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code;
  }
  // Whether any process of the child's group (it and whatever it started) is still alive.
  bool group_alive() const { return ::kill(-pid, 0) == 0; }
  ~Child() {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    if (code == -2) ::waitpid(pid, nullptr, 0);
  }
};

struct Launch {
  std::vector<std::string> argv;                           // program first
  std::vector<std::pair<std::string, std::string>> env;    // set (an empty value unsets)
  fs::path user_dir;                                       // VANTORRA_USER_DIR
  fs::path cwd;                                            // empty: unchanged
  fs::path log;
  bool first_run = false;  // a new player's folder (else the first run is marked finished in it)
};

// The display is never named: programs run on the null renderer unless a test says otherwise.
inline void start(Child& c, const Launch& l) {
  c.log = l.log;
  if (!l.first_run) vt::testing::returning_player_in(l.user_dir);
  c.pid = ::fork();
  if (c.pid == 0) {
    ::setpgid(0, 0);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("VANTORRA_USER_DIR", l.user_dir.c_str(), 1);
    for (auto& [k, v] : l.env) {
      if (v.empty()) ::unsetenv(k.c_str());
      else ::setenv(k.c_str(), v.c_str(), 1);
    }
    if (!l.cwd.empty() && ::chdir(l.cwd.c_str()) != 0) ::_exit(126);
    int fd = ::open(l.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    std::vector<char*> argv;
    for (auto& a : l.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(c.pid, c.pid);  // both sides, so the group exists whichever runs first
}

// Runs to the end (bounded); the exit code, or -1 when it did not end in time.
inline int run_to_end(const Launch& l, std::string* out, int seconds = 30) {
  Child c;
  start(c, l);
  int code = c.wait(seconds);
  if (out) *out = c.out();
  return code;
}

// CPU time (user + system) the process has used so far, in seconds; negative when unknown.
inline double cpu_seconds(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace vt::testing
