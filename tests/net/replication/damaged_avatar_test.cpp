// A damaged avatar model in the game's data: every pooled puppet and the local body ask for it, and
// the log says so once for the file instead of once an avatar. A program of its own, since the
// resource cache keeps the first reading of a file for the whole process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "player/monke_avatar.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(DamagedAvatar, TheFileIsNamedOnceHoweverManyPuppetsArePooled) {
  // A data folder searched before the generated one, holding a cut-off avatar model.
  const fs::path dir = fs::temp_directory_path() / ("vt_damaged_avatar_" + std::to_string(getpid()));
  fs::create_directories(dir / "player");
  {
    std::ofstream f(dir / "player" / "monke_avatar.glb", std::ios::binary);
    f << "glTF\x02\x00\x00\x00" << std::string(40, '\x7f');
  }
  ASSERT_EQ(setenv("VANTORRA_RES_DIR", dir.c_str(), 1), 0);
  Paths::reset();

  std::map<std::string, int> lines;
  set_log_sink([&](LogLevel level, const std::string& line) {
    if (level != LogLevel::Info) ++lines[line];
  });
  set_log_echo(false);
  SceneTree tree;
  int made = 0;
  auto make = [&] {
    RemoteMonke* p = tree.root()->add_child(std::make_unique<RemoteMonke>());
    EXPECT_EQ(p->avatar, nullptr) << "no body from a damaged model";
    ++made;
  };
  make();
  const auto after_one = lines;
  for (int i = 1; i < MonkeNet::POOL; ++i) make();
  EXPECT_EQ(MonkeAvatar::create(), nullptr);
  set_log_sink(nullptr);
  set_log_echo(true);
  fs::remove_all(dir);
  unsetenv("VANTORRA_RES_DIR");
  Paths::reset();

  EXPECT_EQ(lines, after_one) << "more avatars add no lines";
  int naming = 0;
  for (const auto& [line, n] : lines) {
    EXPECT_EQ(n, 1) << line;
    if (line.find("player/monke_avatar.glb") != std::string::npos) ++naming;
  }
  // The loader's reason and what it means for the game, each once.
  EXPECT_GE(naming, 1);
  EXPECT_LE(naming, 2);
  EXPECT_EQ(made, MonkeNet::POOL);
}

}  // namespace
}  // namespace vt
