#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/args.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "main_scene.h"
#include "net/game_server.h"

using namespace vt;

TEST(MainScene, ServerProcessBuildsNoWorldAndHandsOverToTheRelay) {
  char dir[] = "/tmp/vt_main_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("VANTORRA_USER_DIR", dir, 1);
  setenv("VT_BIND", "127.0.0.1", 1);
  setenv("VT_LIVE", (std::string(dir) + "/live.json").c_str(), 1);
  Paths::reset();
  Args::set({"--server", "--port=0"});
  {
    SceneTree tree;
    auto* main = tree.root()->create_child<MainScene>();
    ObjectRef<Node> ref(main);
    tree.step(1.0 / 60);
    EXPECT_FALSE(ref.valid());
    auto* server = dynamic_cast<GameServer*>(tree.root()->get_node("GameServer"));
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->listening());
    EXPECT_GT(server->local_port(), 0);
    EXPECT_EQ(tree.root()->child_count(), 1u);
  }
  Args::set({});
  unsetenv("VT_BIND");
  unsetenv("VT_LIVE");
  unsetenv("VANTORRA_USER_DIR");
  Paths::reset();
}
