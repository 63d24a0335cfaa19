// The giant monke between two real games: this test and a copy of this program as the second
// player, each with the real main scene headless, in one room on the real relay at 127.0.0.1 with
// the real local backend. Both accounts are moderators the relay verifies; only the first is a
// creator, named in the second game's own data folder. The second's command, which even claims the
// first's account id, is refused by the first's giant; the first summons the giant and
// it rises on the second; when the first leaves the room, the second forgets it as its creator
// and keeps the giant as it was. The two talk through marker files; every wait is bounded, and a
// wait for the other game is long in this game's time, since either may run much slower.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "startup/steps.h"
#include "two_players.h"
#include "world/giant/giant_monke.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* GIANT_ROLE = "VT_TWO_GIANT_ROLE";
constexpr const char* CREATOR_UID = "VT_TWO_GIANT_CREATOR";
constexpr const char* ACCOUNT = "VT_TWO_GIANT_ACCOUNT";  // the second's account, made ahead

// Signs an account in once, in a tree of its own, keeping it in account_file; its id, or "".
std::string make_account(const fs::path& dir, int backend_port, const fs::path& account_file) {
  SceneTree tree;
  const std::string cfg = (dir / "supabase.cfg").string();
  std::ofstream(cfg) << "[supabase]\nurl=\"http://127.0.0.1:" << backend_port << "\"\nanon_key=\""
                     << vt::test::TEST_KEY << "\"\n";
  auto b = std::make_unique<Backend>();
  b->config_path = cfg;
  b->account_path = account_file.string();
  Backend* backend = tree.root()->add_child(std::move(b));
  for (int i = 0; i < 6000 && !backend->online(); ++i) {
    tree.step(1.0 / 60.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return backend->online() ? backend->uid : "";
}

// Both in the room and both verified moderators of the relay.
void settle(Player& p, const std::string& me, const fs::path& dir) {
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub() && giant_of(*p.main); }, 120.0));
  p.main->player->set_physics_process(false);
  p.hold_at(p.main->spawn + Vec3(me == "a" ? 1.0f : -1.0f, 1.6f, 0.0f));
  ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr && Net::main->server_mod; }, 300.0))
      << "server_mod " << Net::main->server_mod << " uid " << Net::main->my_uid();
  mark(dir, me + "_ready", std::to_string(Net::main->my_peer));
}

}  // namespace

// The second player: run by the first as a child process, its data folder naming the first as creator.
TEST(TwoPlayersGiantHelper, SecondPlayer) {
  if (env(GIANT_ROLE) != "b") GTEST_SKIP() << "run by TwoPlayersGiant.ACreatorSummonsItForTheRoom";
  fs::path dir = env(SHARED);
  // This program's own user folder is fresh: the account made ahead comes into it.
  fs::copy_file(env(ACCOUNT), Paths::user(Backend::ACCOUNT_FILE), fs::copy_options::overwrite_existing);
  Player p(dir, std::atoi(env(BACKEND).c_str()), std::atoi(env(RELAY).c_str()));
  settle(p, "b", dir);
  if (HasFatalFailure()) return;
  GiantMonke* g = giant_of(*p.main);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(GiantMonke::is_creator(env(CREATOR_UID)));
  EXPECT_FALSE(GiantMonke::is_creator());  // not this account
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "a_ready"); }, 300.0));
  const int a_peer = std::atoi(marker_text(dir, "a_ready").c_str());
  // A command of its own, claiming the creator's id: the first game refuses it.
  EXPECT_FALSE(GiantMonke::request(true));
  Net::main->send(0, Json{{"t", "gm"}, {"on", true}, {"calm", false}, {"u", env(CREATOR_UID)}}, true);
  mark(dir, "b_sent");
  // The creator's summons arrives: the giant rises here and becomes solid.
  ASSERT_TRUE(p.play_until([&] { return g->shown && !g->peaceful; }, 300.0));
  EXPECT_EQ(g->creator_peer, a_peer);
  ASSERT_TRUE(p.play_until([&] { return g->solid; }, 10.0));
  mark(dir, "b_saw");
  // The creator leaves the room: forgotten here, the giant as it was.
  ASSERT_TRUE(p.play_until([&] { return g->creator_peer < 0; }, 300.0));
  EXPECT_TRUE(g->shown);
  mark(dir, "b_forgot");
  EXPECT_TRUE(leave_when_done(p, dir, 300.0));
}

TEST(TwoPlayersGiant, ACreatorSummonsItForTheRoom) {
  GamePair pair("two-giant");
  std::string uid_a, uid_b;
  const fs::path res = pair.shared / "res";
  pair.before_games = [&] {
    uid_a = make_account(pair.shared.path, pair.be.port(), pair.home_a / Backend::ACCOUNT_FILE);
    uid_b = make_account(pair.shared.path, pair.be.port(), pair.home_b / Backend::ACCOUNT_FILE);
    if (uid_a.empty() || uid_b.empty()) return false;
    // Both are moderators to the relay; only the first is a creator, here and in the second's data.
    const std::string mods = (pair.shared / "mods.json").string();
    const Json only_a{{"uids", {uid_a}}};
    fs::create_directories(res / "data");
    setenv("VT_MOD_ACCOUNTS", mods.c_str(), 1);
    return AtomicFile::write(mods, json_text(Json{{"uids", {uid_a, uid_b}}})) &&
           AtomicFile::write((pair.shared / "creators_a.json").string(), json_text(only_a)) &&
           AtomicFile::write((res / GiantMonke::CREATORS_FILE).string(), json_text(only_a));
  };
  ASSERT_TRUE(pair.start("TwoPlayersGiantHelper.SecondPlayer", GIANT_ROLE));
  pair.launch.env.push_back({"VANTORRA_RES_DIR", res.string()});
  pair.launch.env.push_back({CREATOR_UID, uid_a});
  pair.launch.env.push_back({ACCOUNT, (pair.home_b / Backend::ACCOUNT_FILE).string()});
  pair.launch.env.push_back({"VT_MOD_ACCOUNTS", ""});
  GiantMonke::creators_path = (pair.shared / "creators_a.json").string();
  GiantMonke::forget_creators();
  Player& a = *pair.a;
  const fs::path& dir = pair.shared.path;
  vt::testing::Child& child = pair.child;
  ASSERT_TRUE(a.until([&] { return a.main->world_done && a.hub() && giant_of(*a.main); }, 120.0));
  // What the giant answers the second's commands, counted from the start (it may send as soon as it
  // sees this game ready); the receiving table turns a refusal into its drop line.
  std::vector<std::string> refused;
  auto to_giant = a.hub()->giant_packet;
  a.hub()->giant_packet = [&, to_giant](int sender, const std::string& user, const Json& m) -> const char* {
    const char* why = to_giant(sender, user, m);
    if (why) refused.push_back(why);
    return why;
  };
  pair.launch_second();
  settle(a, "a", dir);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  GiantMonke* g = giant_of(*a.main);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(GiantMonke::is_creator());
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_ready"); }, 300.0)) << child.out();

  // The second's command reaches this game and is refused: nothing changes.
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_sent") && !refused.empty(); }, 300.0)) << child.out();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(std::string(refused[0]), "giant command from an account that is no creator");
  EXPECT_FALSE(g->shown);
  EXPECT_EQ(g->creator_peer, -1);

  // The creator summons it and lets it slam: it rises here and there.
  ASSERT_TRUE(GiantMonke::request(true));
  ASSERT_TRUE(GiantMonke::request_slam(true));
  EXPECT_TRUE(g->shown);
  EXPECT_FALSE(g->peaceful);
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_saw"); }, 300.0)) << child.out();

  // Leaving the room: the second forgets this peer as its creator.
  Net::main->leave_world();
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_forgot"); }, 300.0)) << child.out();
  EXPECT_EQ(pair.finish(), 0) << child.out();
  GiantMonke::creators_path.clear();
  GiantMonke::forget_creators();
  unsetenv("VT_MOD_ACCOUNTS");
}
