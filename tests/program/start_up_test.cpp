// The built game starts into a playable world and, with --load-time, quits there with exit code 0:
// headless, and on a virtual X display when one can be made here.
#include <gtest/gtest.h>

#include "child_process.h"

namespace vt::testing {
namespace {

bool built() { return fs::exists(VT_PROGRAM); }

TEST(StartUp, LoadTimeRunReachesPlayableAndExitsCleanly) {
  if (!built()) GTEST_SKIP() << "the program is not built";
  struct Run {
    const char* what;
    std::vector<std::string> argv;
  };
  std::vector<Run> runs{{"headless", {VT_PROGRAM, "--headless", "--offline", "--load-time"}}};
  if (fs::exists("/usr/bin/xvfb-run"))
    runs.push_back({"virtual display", {"/usr/bin/xvfb-run", "-a", VT_PROGRAM, "--offline", "--load-time"}});
  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    TempDir dir("load-time");
    fs::create_directories(dir / "user");
    std::string out;
    int code = run_to_end({r.argv, {}, dir / "user", {}, dir / "out.txt"}, &out, 140);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("save + hide world: PLAYABLE"), std::string::npos) << out;
    EXPECT_NE(out.find("work train + prewarm frames"), std::string::npos) << out;
    EXPECT_NE(out.find("gate: offline, open for solo play"), std::string::npos) << out;
    EXPECT_NE(out.find("load time measured; quitting"), std::string::npos) << out;
  }
}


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
