// The built program on a machine without a display: it says so plainly, runs on the null renderer,
// and quits cleanly on SIGTERM as a window's close button would make it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

TEST(Program, WithoutADisplaySaysSoAndRunsHeadless) {
  if (!fs::exists(VT_PROGRAM)) GTEST_SKIP() << "the program is not built";
  ProgramRun r = run_without_display({});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("no display found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[render] null"), std::string::npos) << r.out;
  // Asked for headless, it does not complain about the display.
  ProgramRun h = run_without_display({"--headless"});
  EXPECT_EQ(h.code, 0) << h.out;
  EXPECT_EQ(h.out.find("no display found"), std::string::npos) << h.out;
}

}  // namespace
