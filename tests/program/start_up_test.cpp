// The built game starts into a playable world and, with --load-time, quits there with exit code 0:
// headless, and on a virtual X display when one can be made here.
#include <gtest/gtest.h>

#include "child_process.h"

namespace vt::testing {
namespace {

bool built() { return fs::exists(VT_PROGRAM); }

// Each run is a test of its own, so each has the whole of the test runner's time (a loaded machine
// and the sanitizers make a run take minutes); the child's own bound only ends a run that hangs.
struct LoadRun {
  const char* what;
  std::vector<std::string> argv;
};
void PrintTo(const LoadRun& r, std::ostream* os) { *os << r.what; }
constexpr int RUN_BOUND = 295;  // seconds: just inside the runner's 300, so the output is still shown

class LoadTime : public ::testing::TestWithParam<LoadRun> {};

TEST_P(LoadTime, LoadTimeRunReachesPlayableAndExitsCleanly) {
  if (!built()) GTEST_SKIP() << "the program is not built";
  const LoadRun& r = GetParam();
  if (r.argv.front() != VT_PROGRAM && !fs::exists(r.argv.front())) GTEST_SKIP() << r.argv.front() << " is not installed";
  TempDir dir("load-time");
  fs::create_directories(dir / "user");
  std::string out;
  int code = run_to_end({r.argv, {}, dir / "user", {}, dir / "out.txt"}, &out, RUN_BOUND);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("save + hide world: PLAYABLE"), std::string::npos) << out;
  EXPECT_NE(out.find("work train + prewarm frames"), std::string::npos) << out;
  EXPECT_NE(out.find("gate: offline, open for solo play"), std::string::npos) << out;
  EXPECT_NE(out.find("load time measured; quitting"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(StartUp, LoadTime,
                         ::testing::Values(LoadRun{"headless", {VT_PROGRAM, "--headless", "--offline", "--load-time"}},
                                           LoadRun{"window", {"/usr/bin/xvfb-run", "-a", VT_PROGRAM, "--offline",
                                                          "--load-time"}}),
                         [](const ::testing::TestParamInfo<LoadRun>& i) { return std::string(i.param.what); });

// A hub scene that cannot be read ends the program with one clear line and exit code 1, not a crash.
TEST(StartUp, AnUnreadableHubSceneEndsTheProgramCleanly) {
  if (!built()) GTEST_SKIP() << "the program is not built";
  TempDir dir("no-hub");
  fs::create_directories(dir / "user");
  fs::create_directories(dir / "res/world");
  std::ofstream(dir / "res/world/map_view.glb", std::ios::binary) << "not a scene at all";
  std::string out;
  int code = run_to_end({{VT_PROGRAM, "--headless", "--offline"}, {{"VANTORRA_RES_DIR", (dir / "res").string()}},
                         dir / "user", {}, dir / "out.txt"},
                        &out, 60);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("the hub scene \"world/map_view\" is missing or cannot be read"), std::string::npos) << out;
  EXPECT_EQ(out.find("PLAYABLE"), std::string::npos) << out;
}

}  // namespace
}  // namespace vt::testing
