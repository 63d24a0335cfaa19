// Linked into every test program: before any test runs, the process gets a home and a user folder
// of its own in a fresh temporary folder, so no test can read or write the developer's files, even
// one that unsets VANTORRA_USER_DIR to try the fallbacks. The folder goes when the process ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TestHome {
  std::string root;
  pid_t owner = 0;

  TestHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    root = pattern;
    owner = ::getpid();
    std::filesystem::create_directories(root + "/user");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("VANTORRA_USER_DIR", (root + "/user").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }

  ~TestHome() {
    // A forked child that exits must not take its parent's folder with it.
    if (root.empty() || ::getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

TestHome test_home;

}  // namespace
