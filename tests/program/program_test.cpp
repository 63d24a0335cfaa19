// The built program on a machine without a display: it says so plainly, runs on the null renderer,
// and quits cleanly on SIGTERM as a window's close button would make it. On a private X server it
// opens its window, quits cleanly, and does not hang when the X server goes away under it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/private_x.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct ProgramRun {
  int code = -1;
  std::string out;
};

// Starts the program with no display named, waits (bounded) for its boot line, then stops it.
ProgramRun run_without_display(const std::vector<std::string>& args) {
  fs::path dir = fs::temp_directory_path() / ("vt-program-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "user");
  fs::path log = dir / "out.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("VANTORRA_USER_DIR", (dir / "user").c_str(), 1);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> argv{const_cast<char*>(VT_PROGRAM)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VT_PROGRAM, argv.data());
    ::_exit(127);
  }
  ProgramRun r;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && slurp(log).find("[load]") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(log);
  fs::remove_all(dir);
  return r;
}

// A private X server on a free display number, or none when Xvfb is missing.
struct XServer : vt::testing::PrivateX {
  XServer() : vt::testing::PrivateX("640x480x24") {}
};

struct Child {
  pid_t pid = -1;
  fs::path dir, log;
};

Child start_on(const std::string& display, const std::vector<std::string>& extra = {}) {
  Child c;
  c.dir = fs::temp_directory_path() / ("vt-program-x-" + std::to_string(::getpid()));
  fs::remove_all(c.dir);
  fs::create_directories(c.dir / "user");
  c.log = c.dir / "out.txt";
  c.pid = ::fork();
  if (c.pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("VANTORRA_USER_DIR", (c.dir / "user").c_str(), 1);
    int fd = ::open(c.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<std::string> args{VT_PROGRAM, "--offline"};
    // "@" in an argument stands for the child's own folder.
    for (std::string a : extra) {
      if (size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, c.dir.string());
      args.push_back(a);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(VT_PROGRAM, argv.data());
    ::_exit(127);
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && slurp(c.log).find("[load]") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return c;
}

// The child's exit code, or -1 when it is still running after `seconds` (it is then killed).
int wait_for(pid_t pid, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(Program, OnADisplayOpensItsWindowAndNeverHangsWhenTheDisplayGoes) {
  if (!fs::exists(VT_PROGRAM)) GTEST_SKIP() << "the program is not built";
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "no Xvfb to stand in for a desktop";

  Child quit = start_on(x.display);
  ::kill(quit.pid, SIGTERM);
  int code = wait_for(quit.pid, 20);
  std::string out = slurp(quit.log);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out.find("no display found"), std::string::npos) << out;
  EXPECT_EQ(out.find("[render] null"), std::string::npos) << out;
  fs::remove_all(quit.dir);

  // The X server going away ends the program, after a last save, instead of leaving it spinning on
  // a dead connection.
  Child lost = start_on(x.display);
  x.stop();
  EXPECT_NE(wait_for(lost.pid, 20), -1) << slurp(lost.log);
  EXPECT_NE(slurp(lost.log).find("connection to the X server was lost; saving"), std::string::npos)
      << slurp(lost.log);
  fs::remove_all(lost.dir);
}

// In a window, "--perf-out" logs every frame from the start, each row with the time of each of
// the renderer's passes; the software rasteriser's are timed on the CPU.
TEST(Program, PerfOutLogsTheTimeOfEachRenderPassInAWindow) {
  if (!fs::exists(VT_PROGRAM)) GTEST_SKIP() << "the program is not built";
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "no Xvfb to stand in for a desktop";
  Child run = start_on(x.display, {"--perf-out=@/perf.csv"});
  const fs::path csv = run.dir / "perf.csv";
  // Rows are written about once a second: wait (bounded) for a few with the passes in them.
  auto rows_with_passes = [&] {
    std::istringstream in(slurp(csv));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
      if (line.find("passes=") != std::string::npos) rows.push_back(line);
    return rows;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until && rows_with_passes().size() < 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(wait_for(run.pid, 30), 0) << slurp(run.log);
  const std::string out = slurp(run.log);
  std::vector<std::string> rows = rows_with_passes();
  ASSERT_GE(rows.size(), 5u) << slurp(csv) << out;
  EXPECT_EQ(slurp(csv).rfind("frame,time_s,ms,", 0), 0u) << "the log's header";
  // A late row has timed its passes: the scene's opaque pass and the composite take time, and the
  // passes together fit in the frame's own time.
  const std::string& row = rows.back();
  const std::string passes = row.substr(row.find("passes=") + 7);
  double sum = 0.0, opaque = -1.0, composite = -1.0;
  for (const char* name : {"shadow", "sky", "opaque", "transparent", "overlay", "glow", "composite", "present"}) {
    const size_t at = passes.find(std::string(name) + ":");
    ASSERT_NE(at, std::string::npos) << name << " in " << row;
    const double ms = std::atof(passes.c_str() + at + std::strlen(name) + 1);
    EXPECT_GE(ms, 0.0) << name;
    sum += ms;
    if (std::string(name) == "opaque") opaque = ms;
    if (std::string(name) == "composite") composite = ms;
  }
  EXPECT_GT(opaque, 0.0) << row;
  EXPECT_GT(composite, 0.0) << row;
  double frame_ms = 0.0;
  int n = 0;
  ASSERT_EQ(std::sscanf(row.c_str(), "%d,%*[^,],%lf", &n, &frame_ms), 2) << row;
  const bool software = out.find("(software)") != std::string::npos;
  // Timed on the CPU, the passes are the frame's own (a GPU's readings are a frame or two older).
  if (software) {
    EXPECT_LE(sum, frame_ms * 1.05 + 1.0) << row;
  }
  EXPECT_NE(row.find(software ? "pass_clock=cpu" : "pass_clock=gpu"), std::string::npos) << row;
  fs::remove_all(run.dir);
}

TEST(Program, WithoutADisplaySaysSoAndRunsHeadless) {
  if (!fs::exists(VT_PROGRAM)) GTEST_SKIP() << "the program is not built";
  // Offline: no request may reach a backend some other run has on the usual port.
  ProgramRun r = run_without_display({"--offline"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("no display found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[render] null"), std::string::npos) << r.out;
  // Asked for headless, it does not complain about the display.
  ProgramRun h = run_without_display({"--headless", "--offline"});
  EXPECT_EQ(h.code, 0) << h.out;
  EXPECT_EQ(h.out.find("no display found"), std::string::npos) << h.out;
}

}  // namespace
