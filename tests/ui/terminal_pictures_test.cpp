// Pictures of the computer desk on each of its tabs, into <build>/pictures/ui/terminal-<tab>.png,
// seen with a monke's eyes from where a player stands at the keyboard. Each is checked to show the green screen and
// the desk in several colours; a person reads the lettering.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/paths.h"
#include "engine/core/text.h"
#include "game/core/settings.h"
#include "tools/shot/shot.h"
#include "ui/terminal/computer.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "ui";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

TEST(TerminalPictures, EveryTab) {
  fs::path home = fs::temp_directory_path() / ("vt_terminal_pictures_" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("VANTORRA_USER_DIR", home.c_str(), 1);
  Paths::reset();
  for (size_t tab = 0; tab < TerminalTabs::TABS.size(); ++tab) {
    std::string name = text_lower(TerminalTabs::TABS[tab]);
    SCOPED_TRACE(name);
    Shot shot;
    if (!shot.begin({1024, 768})) GTEST_SKIP() << "no offscreen GL here";
    Settings* settings = Settings::install(*shot.tree());
    settings->player_name = "PIP";
    auto holder = std::make_unique<Node3D>("Holder");
    Node3D* at = shot.add(std::move(holder));
    Computer* desk = install_computer(at, Transform3D());
    ASSERT_NE(desk, nullptr);
    shot.tree()->step(1.0 / 60.0);
    desk->tabs.tab = int(tab);
    if (tab == TerminalTabs::ROOM) desk->tabs.typed = "KELP42";
    if (tab == TerminalTabs::NAME) desk->tabs.typed = "CAPTAIN";
    desk->redraw();
    shot.look(Vec3(2.0f, 0.6f, 0.0f), Vec3(0.5f, 0.72f, 0.0f), 55.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture("terminal-" + name));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.3f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 4);
    // The screen's green shows.
    int green = 0;
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) {
        Color c = img.get_pixel(x, y);
        if (c.g > 0.6f && c.r < 0.5f && c.b < 0.5f) ++green;
      }
    EXPECT_GT(green, 500);
    if (tab == TerminalTabs::ROOM) {
      // The keys as a player's eyes meet them, and every letter read from the atlas.
      EXPECT_NE(desk->letter_batch(), nullptr);
      shot.look(Vec3(1.4f, 0.55f, 0.0f), Vec3(0.85f, 0.32f, 0.0f), 50.0f);
      Image keys = shot.render();
      keys.save_png(picture("terminal-keyboard"));
      EXPECT_GE(Shot::colour_count(keys, Shot::SKY), 4);
    }
    shot.end();
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace vt
