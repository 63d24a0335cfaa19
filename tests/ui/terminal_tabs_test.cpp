// Every tab of the desk's terminal through its keys, acting on the real Settings (saved into a
// temporary user folder) and on a real room of the relay on 127.0.0.1; bad input is refused on
// the screen and never reaches the settings or the network.
#include <gtest/gtest.h>

#include "engine/core/atomic_file.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/core/settings.h"
#include "net/game_server.h"
#include "net/net.h"
#include "tests/net/net_test_env.h"
#include "ui/terminal/computer.h"

namespace vt {
namespace {
using test::run_until;

class Terminal : public test::NetEnv {
 protected:
  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<PhysicsServer> physics;
  Settings* settings = nullptr;
  GameServer* server = nullptr;
  Net* net = nullptr;
  Computer* desk = nullptr;

  void SetUp() override {
    NetEnv::SetUp();
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    tree = std::make_unique<SceneTree>();
    physics = std::make_unique<PhysicsServer>(tree.get());
    settings = Settings::install(*tree);
    auto s = std::make_unique<GameServer>();
    s->port = 0;
    s->url = "http://127.0.0.1:1";
    server = tree->root()->add_child(std::move(s));
    ASSERT_TRUE(server->listening());
    auto n = std::make_unique<Net>();
    n->opt.local = "tester";
    n->opt.server_host = "127.0.0.1";
    n->opt.server_port = server->local_port();
    n->local_root = (dir / "sig").string();
    n->ice.clear();
    n->region_probes.clear();
    n->loopback_only = true;
    net = tree->root()->add_child(std::move(n));
    desk = install_computer(tree->root(), Transform3D());
    ASSERT_NE(desk, nullptr);
    tree->step(1.0 / 60.0);
  }
  void TearDown() override {
    tree.reset();
    physics.reset();
    NetEnv::TearDown();
  }
  void keys(std::initializer_list<const char*> labels) {
    for (const char* l : labels) desk->press(l);
  }
  void go(int tab) {
    while (desk->tabs.tab != tab) desk->press("DOWN");
  }
  std::string screen() const { return desk->body()->text + "|" + desk->values()->text + "|" + desk->help()->text; }
  // What a fresh load of the settings file holds.
  std::unique_ptr<Settings> reloaded() {
    AtomicFile::flush();
    auto s = std::make_unique<Settings>();
    s->load();
    return s;
  }
};

TEST_F(Terminal, RoomJoinsByCodeShowsPlayersAndDisconnects) {
  EXPECT_EQ(desk->values()->text, "_\n0");  // not in a room: no players
  keys({"A", "B", "C"});
  EXPECT_EQ(desk->values()->text, "ABC_\n0");
  // Changing tab clears the code.
  keys({"UP", "DOWN"});
  EXPECT_EQ(desk->tabs.typed, "");
  // ENTER with no code is refused on the screen and joins nothing.
  keys({"ENTER"});
  EXPECT_NE(desk->help()->text.find("TYPE A ROOM CODE FIRST"), std::string::npos);
  EXPECT_FALSE(net->in_world());
  keys({"K", "E", "L", "P", "4", "2", "ENTER"});
  EXPECT_EQ(desk->tabs.typed, "KELP42");  // stays for a retry
  ASSERT_TRUE(run_until(*tree, [&] { return net->in_world(); }, 20.0));
  EXPECT_EQ(net->room, "P:KELP42");
  ASSERT_TRUE(run_until(*tree, [&] { return desk->values()->text == "KELP42_\n1"; }, 10.0)) << screen();
  EXPECT_NE(desk->help()->text.find(net->status), std::string::npos);  // redrawn on the status
  keys({"OPT2"});
  EXPECT_FALSE(net->in_world());
  EXPECT_EQ(desk->values()->text, "KELP42_\n0");
  EXPECT_NE(desk->help()->text.find("NOT CONNECTED"), std::string::npos);
  // Past ten characters nothing more is typed, and the screen says why.
  keys({"DEL", "DEL", "DEL", "DEL", "DEL", "DEL"});
  for (int i = 0; i < 12; ++i) desk->press("Q");
  EXPECT_EQ(desk->tabs.typed, "QQQQQQQQQQ");
  EXPECT_NE(desk->help()->text.find("10 CHARACTERS AT MOST"), std::string::npos);
  keys({"OPT1"});  // the public room
  ASSERT_TRUE(run_until(*tree, [&] { return net->in_world(); }, 20.0)) << net->status;
  EXPECT_EQ(net->room.rfind("P:", 0), std::string::npos);
}

TEST_F(Terminal, NameIsTrimmedLimitedAndSaved) {
  go(TerminalTabs::NAME);
  keys({"SPACE", "K", "I", "SPACE", "P", "SPACE", "ENTER"});
  EXPECT_EQ(settings->player_name, "KI P");
  EXPECT_EQ(reloaded()->player_name, "KI P");
  EXPECT_EQ(desk->values()->text, "KI P\n_");
  // Spaces only: refused, the name stays.
  keys({"SPACE", "SPACE", "ENTER"});
  EXPECT_EQ(settings->player_name, "KI P");
  EXPECT_NE(desk->help()->text.find("TYPE A NAME FIRST"), std::string::npos);
  keys({"DEL", "DEL"});
  for (int i = 0; i < 14; ++i) desk->press("M");
  EXPECT_EQ(desk->tabs.typed.size(), TerminalTabs::MAX_NAME);
  // A character the keys do not carry (typed on a real keyboard, say) is refused.
  desk->tabs.type('#');
  desk->tabs.type('\xc3');
  EXPECT_EQ(desk->tabs.typed, std::string(12, 'M'));
  keys({"ENTER"});
  EXPECT_EQ(reloaded()->player_name, std::string(12, 'M'));
}

TEST_F(Terminal, TurnMicColourAndGraphicsKeys) {
  struct Case {
    int tab;
    std::vector<const char*> keys;
    std::function<bool(const Settings&)> holds;
    const char* shows;
  };
  const std::vector<Case> cases = {
      {TerminalTabs::TURN, {"OPT2", "0"}, [](const Settings& s) { return s.turn_mode == "SMOOTH" && s.turn_speed == 10; },
       "SMOOTH\n10"},
      {TerminalTabs::TURN, {"OPT3", "7"}, [](const Settings& s) { return s.turn_mode == "NONE" && s.turn_speed == 7; },
       "NONE\n7"},
      {TerminalTabs::TURN, {"OPT1", "X"}, [](const Settings& s) { return s.turn_mode == "SNAP" && s.turn_speed == 7; },
       "SNAP\n7"},
      {TerminalTabs::MIC, {"OPT2"}, [](const Settings& s) { return s.mic_mode == "PUSH TO TALK"; }, "PUSH TO TALK"},
      {TerminalTabs::MIC, {"OPT3"}, [](const Settings& s) { return s.mic_mode == "OFF"; }, "OFF"},
      {TerminalTabs::COLOR, {"OPT2", "3", "OPT3", "0"},
       [](const Settings& s) { return s.fur == Settings::Fur{9, 3, 0}; }, "9\n3\n0"},
      {TerminalTabs::GRAPHICS, {"3"},
       [](const Settings& s) { return s.gfx_preset == "HIGH" && s.grass == "DENSE" && s.shadows && s.view == "FAR"; },
       "HIGH\nDENSE\nON\nFAR\nON 2PX"},
      {TerminalTabs::GRAPHICS, {"OPT1", "OPT2", "OPT3", "4", "5"},
       [](const Settings& s) { return s.gfx_preset == "HIGH" && s.grass == "OFF" && !s.shadows && s.view == "NEAR" && !s.outlines && s.outline_px == 3; },
       "HIGH\nOFF\nOFF\nNEAR\nOFF 3PX"},
      {TerminalTabs::GRAPHICS, {"5"}, [](const Settings& s) { return s.outline_px == 1; }, "HIGH\nOFF\nOFF\nNEAR\nOFF 1PX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    go(c.tab);
    for (const char* k : c.keys) desk->press(k);
    EXPECT_TRUE(c.holds(*settings));
    EXPECT_TRUE(c.holds(*reloaded()));
    EXPECT_EQ(desk->values()->text, c.shows);
  }
  // The selected channel survives leaving the tab and is marked.
  go(TerminalTabs::INFO);
  go(TerminalTabs::COLOR);
  EXPECT_EQ(desk->body()->text, "RED\nGREEN\n>BLUE");
  // A change made elsewhere redraws the values.
  go(TerminalTabs::MIC);
  settings->mic_mode = "ALL CHAT";
  settings->save();
  EXPECT_EQ(desk->values()->text, "ALL CHAT");
}

TEST_F(Terminal, InfoShowsTheAccountAndStatusWhole) {
  go(TerminalTabs::INFO);
  EXPECT_EQ(desk->body()->text.rfind("ID: " + net->my_uid().substr(0, 8) + "\nNOT CONNECTED\n\n", 0), 0u)
      << desk->body()->text;
  EXPECT_EQ(desk->body()->font_size, 30);
  EXPECT_FALSE(desk->values()->visible());
  for (const char* k : {"OPT1", "OPT2", "A", "ENTER"}) desk->press(k);
  EXPECT_FALSE(net->in_world());
}

}  // namespace
}  // namespace vt
