// The spectator watching a live room, end to end: the real relay on 127.0.0.1 with the real local
// backend, two players that are copies of this program running the real main scene headless, and
// this process started as "--spectator" with a moderator account. The relay checks the
// moderator's login with the backend, the spectator joins the busiest room as a watcher, sees both
// players' puppets where the players stand, follows each in turn and records the watch.
//
// The processes talk through marker files in a shared folder; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backend_process.h"
#include "engine/core/args.h"
#include "engine/core/atomic_file.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "mod/mod_access.h"
#include "mod/spectator.h"
#include "mod/spectator_replay.h"
#include "net/backend.h"
#include "net/game_server.h"
#include "net/net.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "player/monke_player.h"
#include "tests/program/child_process.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

constexpr const char* ROLE = "VT_SPECTATOR_ROLE";
constexpr const char* RELAY = "VT_SPECTATOR_RELAY";
constexpr const char* BACKEND = "VT_SPECTATOR_BACKEND";
constexpr const char* SHARED = "VT_SPECTATOR_DIR";

std::string env(const char* k) {
  const char* v = std::getenv(k);
  return v ? v : "";
}

void mark(const fs::path& dir, const std::string& name, const std::string& text = "") {
  std::ofstream(dir / (name + ".tmp")) << text;
  fs::rename(dir / (name + ".tmp"), dir / name);
}

bool marked(const fs::path& dir, const std::string& name) { return fs::exists(dir / name); }

// One game process: the services the program makes, then the main scene, headless.
struct Game {
  SceneTree tree;
  double game_time = 0.0;
  PhysicsServer physics{&tree};
  MainScene* main = nullptr;
  Backend* backend = nullptr;

  Game(const fs::path& dir, int backend_port, const std::string& account_file) {
    Train::install(tree);
    Settings::install(tree);
    std::string cfg = (dir / "supabase.cfg").string();
    std::ofstream(cfg) << "[supabase]\nurl=\"http://127.0.0.1:" << backend_port << "\"\nanon_key=\""
                       << vt::test::TEST_KEY << "\"\n";
    auto b = std::make_unique<Backend>();
    b->config_path = cfg;
    if (!account_file.empty()) b->account_path = account_file;
    backend = tree.root()->add_child(std::move(b));
    Net* n = Net::install(tree);
    n->loopback_only = true;
  }
  void start_scene() {
    auto m = std::make_unique<MainScene>();
    main = m.get();
    tree.set_current_scene(m.get());
    tree.root()->add_child(std::move(m));
  }
  MonkeNet* hub() const { return main ? dynamic_cast<MonkeNet*>(main->net) : nullptr; }
  // Steps the tree (at most 50 ms a frame) until pred holds or the game time runs out.
  bool until(const std::function<bool()>& pred, double seconds) {
    const double end = game_time + seconds;
    auto last = std::chrono::steady_clock::now();
    while (game_time < end) {
      if (pred()) return true;
      auto now = std::chrono::steady_clock::now();
      double dt = std::clamp(std::chrono::duration<double>(now - last).count(), 0.001, 0.05);
      last = now;
      game_time += dt;
      if (!tree.step(dt)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }
};

const Vec3 AT[2] = {Vec3(6.0f, 30.0f, 6.0f), Vec3(-6.0f, 32.0f, 9.0f)};  // high above the hub

Spectator* spectator_of(MainScene* m) { return m ? dynamic_cast<Spectator*>(m->find_child("Spectator")) : nullptr; }

}  // namespace

// A player: run by the watching test as a child process; it stands still until told to go.
TEST(SpectatorLiveHelper, Player) {
  if (env(ROLE) != "0" && env(ROLE) != "1") GTEST_SKIP() << "run by SpectatorLive.FollowsEachPlayerOfARoom";
  const int me = std::atoi(env(ROLE).c_str());
  fs::path dir = env(SHARED);
  Args::set({strf("--server-addr=127.0.0.1:%s", env(RELAY).c_str())});
  Game g(dir / strf("p%d", me), std::atoi(env(BACKEND).c_str()), "");
  g.start_scene();
  ASSERT_TRUE(g.until([&] { return g.main->world_done && g.hub() && Net::main->in_world(); }, 240.0));
  MonkePlayer* p = g.main->player;
  p->set_physics_process(false);
  p->teleport(AT[me]);
  p->loco.hand_pos = {AT[me] + Vec3(-0.25f, -0.35f, -0.3f), AT[me] + Vec3(0.25f, -0.35f, -0.3f)};
  Vec3 head = p->head_transform().origin;
  mark(dir, strf("in%d", me), strf("%.4f %.4f %.4f %s", head.x, head.y, head.z, Net::main->room.c_str()));
  // Watched by a spectator the player never sees as a puppet.
  ASSERT_TRUE(g.until([&] { return Net::main->watched > 0; }, 240.0));
  EXPECT_EQ(g.hub()->remotes.size(), 1u);
  mark(dir, strf("watched%d", me));
  g.until([&] { return marked(dir, "done"); }, 240.0);
  Net::main->leave_world();
  g.until([] { return false; }, 0.3);
}

TEST(SpectatorLive, FollowsEachPlayerOfARoom) {
  vt::testing::TempDir shared("spectator-live");
  vt::testing::TempDir home("spectator-home"), home0("spectator-p0"), home1("spectator-p1");
  for (const auto& d : {shared.path / "p0", shared.path / "p1", shared.path / "s"}) fs::create_directories(d);
  setenv("VANTORRA_USER_DIR", home.path.c_str(), 1);
  setenv("VT_BIND", "127.0.0.1", 1);
  Paths::reset();
  SaveGame::reset();
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());

  // The moderator's account is made first, so that the relay's list can name it.
  const std::string account = (shared.path / "s" / "account.cfg").string();
  std::string mod_uid;
  {
    Game first(shared.path / "s", be.port(), account);
    ASSERT_TRUE(first.until([&] { return first.backend->online(); }, 60.0));
    mod_uid = first.backend->uid;
  }
  ASSERT_FALSE(mod_uid.empty());
  const std::string mods = (shared.path / "mods.json").string();
  ASSERT_TRUE(AtomicFile::write(mods, json_text(Json{{"uids", {mod_uid}}})));
  setenv("VT_MOD_ACCOUNTS", mods.c_str(), 1);

  Args::set({"--spectator", "--server-addr=127.0.0.1:9"});
  Game s(shared.path / "s", be.port(), account);
  auto srv = std::make_unique<GameServer>();
  srv->port = 0;
  srv->url = strf("http://127.0.0.1:%d", be.port());
  srv->key = vt::test::TEST_KEY;
  srv->per_address = GameServer::AddressLimits::for_players(GameServer::MAX_CLIENTS);
  GameServer* relay = s.tree.root()->add_child(std::move(srv));
  ASSERT_TRUE(relay->listening());
  ASSERT_TRUE(relay->listed_mod(mod_uid));
  Net::main->opt.server_host = "127.0.0.1";
  Net::main->opt.server_port = relay->local_port();
  ModAccess::mods_path_override = mods;  // the client's own list names the account too

  // The players first: a spectator finds no room while nobody plays.
  vt::testing::Child kids[2];
  for (int i = 0; i < 2; ++i) {
    vt::testing::Launch l;
    l.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=SpectatorLiveHelper.Player"};
    l.env = {{ROLE, std::to_string(i)}, {RELAY, std::to_string(relay->local_port())}, {BACKEND, std::to_string(be.port())},
             {SHARED, shared.path.string()}, {"VT_BIND", "127.0.0.1"}, {"VT_MOD_ACCOUNTS", ""}};
    l.user_dir = i == 0 ? home0.path : home1.path;
    l.log = shared.path / strf("p%d.log", i);
    vt::testing::start(kids[i], l);
  }
  auto kids_out = [&] { return kids[0].out() + "\n----\n" + kids[1].out(); };
  ASSERT_TRUE(s.until([&] {
    return (marked(shared.path, "in0") && marked(shared.path, "in1")) || kids[0].wait(0) >= 0 || kids[1].wait(0) >= 0;
  }, 280.0)) << kids_out();
  ASSERT_TRUE(marked(shared.path, "in0") && marked(shared.path, "in1")) << kids_out();
  Vec3 heads[2];
  std::string rooms[2];
  for (int i = 0; i < 2; ++i) {
    char room[64] = {0};
    ASSERT_EQ(std::sscanf(vt::testing::slurp(shared.path / strf("in%d", i)).c_str(), "%f %f %f %63s", &heads[i].x,
                          &heads[i].y, &heads[i].z, room),
              4);
    rooms[i] = room;
  }
  ASSERT_EQ(rooms[0], rooms[1]);

  // Now the spectator starts, signs in, passes the gate and joins as a watcher.
  s.start_scene();
  ASSERT_TRUE(s.until([&] { return spectator_of(s.main) != nullptr; }, 240.0)) << Net::main->status;
  Spectator* spec = spectator_of(s.main);
  EXPECT_TRUE(Spectator::on);
  EXPECT_TRUE(Net::main->spectator);
  ASSERT_TRUE(s.until([&] { return spec->targets().size() == 2; }, 120.0)) << spec->status_text();
  EXPECT_EQ(Net::main->room, rooms[0]);
  EXPECT_TRUE(Net::main->server_mod);
  EXPECT_NE(Net::main->status.find("2 PLAYERS"), std::string::npos) << Net::main->status;
  EXPECT_NE(Net::main->status.find("SPECTATING"), std::string::npos) << Net::main->status;
  // Both players learn they are watched; the spectator is no puppet of theirs.
  ASSERT_TRUE(s.until([&] { return marked(shared.path, "watched0") && marked(shared.path, "watched1"); }, 120.0))
      << kids_out();

  // It follows each in turn: the first by peer order, then Tab. The puppets stand where the
  // players stand, and the focus sits on the followed head.
  auto head_of = [&](RemoteMonke* r) {
    for (int i = 0; i < 2; ++i)
      if (glm::length(r->head - heads[i]) < 0.05f) return i;
    return -1;
  };
  std::set<int> followed;
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    if (turn) spec->key(Key::TAB);
    RemoteMonke* r = spec->current();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->peer, spec->targets()[size_t(turn)]->peer);
    ASSERT_TRUE(s.until([&] { return head_of(r) >= 0 && glm::length(spec->focus() - r->head) < 0.05f; }, 30.0))
        << r->head.x << " " << r->head.y << " " << r->head.z;
    followed.insert(head_of(r));
    // The camera looks at the head from at most the follow distance (a body in the way pulls it in).
    Vec3 look = r->head + Vec3(0.0f, 0.15f, 0.0f);
    Transform3D cam = spec->cam->global_transform();
    EXPECT_LE(glm::length(cam.origin - look), spec->dist + 0.05f);
    EXPECT_GT(glm::dot(-cam.basis.orthonormalized().z(), glm::normalize(look - cam.origin)), 0.999f);
    EXPECT_NE(spec->status_text().find(strf("%d/2  %s", turn + 1, r->display_name.c_str())), std::string::npos)
        << spec->status_text();
  }
  EXPECT_EQ(followed.size(), 2u);
  // The relay counts two players in the room, and the watcher apart.
  int players = 0, watchers = 0;
  for (const auto& [id, c] : relay->clients)
    if (c.admitted && c.room == rooms[0]) (c.spectator ? watchers : players)++;
  EXPECT_EQ(players, 2);
  EXPECT_EQ(watchers, 1);

  // The watch was recorded: both players' states are in the replay file.
  ASSERT_NE(spec->recorder, nullptr);
  std::string file = spec->recorder->path;
  EXPECT_EQ(file.rfind(SpectatorReplay::dir() + "/", 0), 0u) << file;
  s.until([] { return false; }, 0.5);
  spec->recorder->close();
  SpectatorReplay replay;
  ASSERT_TRUE(replay.load_file(file));
  EXPECT_EQ(replay.peers().size(), 2u);
  EXPECT_GT(replay.frames.size(), 5u);

  mark(shared.path, "done");
  for (auto& k : kids) EXPECT_TRUE(s.until([&] { return k.wait(0) >= 0; }, 60.0));
  for (auto& k : kids) EXPECT_EQ(k.wait(0), 0) << kids_out();
  Spectator::on = false;
  Spectator::replay_path.clear();
}
