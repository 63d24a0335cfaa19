// Pictures of the wrist menu's pages and of the frame-time display into <build>/pictures/mod/,
// each checked to show the panel in several colours.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/atomic_file.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "mod/frame_hud.h"
#include "mod/mod_access.h"
#include "mod/mod_menu.h"
#include "net/net.h"
#include "tools/shot/shot.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// Creates the folder when it is absent, so saving works in a fresh build tree; "frame_hud" becomes
// frame_hud.png there.
std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "mod";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

struct WristPictures : ::testing::Test {
  Shot shot;
  Net net;
  fs::path dir;
  void SetUp() override {
    // A skip returns from SetUp before any override is set; the test body is then not run, but
    // TearDown still is.
    if (!shot.begin({960, 640})) GTEST_SKIP() << "no offscreen GL here";
    // The process id keeps test runs going on at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("vt_wrist_pics_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ModAccess::mods_path_override = (dir / "mods.json").string();
    // The listed uid has to stay equal to net.opt.local below.
    AtomicFile::write(ModAccess::mods_path_override, R"({"uids": ["moderator-account-0001"]})");
    net.opt.local = "moderator-account-0001";
    net.link = "p2p";
    net.room = "forest-1";
    ModAccess::net_override = &net;
  }
  void TearDown() override {
    // The override is static and points at this fixture's net, so it must be cleared before the
    // fixture is destroyed.
    ModAccess::net_override = nullptr;
    ModAccess::mods_path_override.clear();
    fs::remove_all(dir);
  }
  // Steps three frames before rendering. A failed ASSERT leaves only this helper, so the caller
  // goes on to its next picture.
  void take(const std::string& name, float min_cover) {
    for (int i = 0; i < 3; ++i) shot.tree()->step(1.0 / 60);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(name));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), min_cover) << name;
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 4) << name;
  }
};

TEST_F(WristPictures, EveryPageAndTheFrameTimes) {
  PhysicsServer physics(shot.tree());  // the menu's platforms are bodies
  auto made = std::make_unique<ModMenu>();
  made->seams.raft_speed = [] { return std::make_optional(std::make_pair(-4.25f, 12.0f)); };
  ModMenu* menu = shot.tree()->root()->add_child(std::move(made));
  shot.tree()->step(1.0 / 60);
  menu->press("FLY");
  menu->press("SPEED");
  menu->set_open(true);
  shot.look(Vec3(0, 0, 0.36f), Vec3(0, -0.01f, 0), 50.0f);
  const int n = int(menu->pages().size());
  for (int p = 0; p < n; ++p) {
    menu->page = p;
    menu->refresh();
    // Pages count from 0 but file names from 1: page 0 is saved as wrist_page_1.png.
    take("wrist_page_" + std::to_string(p + 1), 0.25f);
  }
  menu->set_open(false);

  FrameHud* hud = menu->frame_hud;
  ASSERT_NE(hud, nullptr);
  hud->set_visible(true);
  hud->set_global_position(Vec3(0, 0, 0));
  // Frames 0, 40 and 80 take 34 ms and the other 117 about 11.1 ms, some 1.4 s in all with a few
  // slow frames among them.
  for (int i = 0; i < 120; ++i) shot.tree()->step(i % 40 == 0 ? 0.034 : 1.0 / 90);
  // Matches the line break and spacing around the "10%" label, not any measured figure.
  EXPECT_NE(hud->text().find(" ms\n10%  "), std::string::npos) << hud->text();
  shot.look(Vec3(0, 0, 0.45f), Vec3(0, 0, 0), 40.0f);
  take("frame_hud", 0.005f);
}

}  // namespace
}  // namespace vt
