// Direct rooms: two real Net nodes connect over WebRTC on loopback (UPnP off, 127.0.0.1 the only
// local address, no STUN or TURN), with signalling through the real vantorra-backend and through
// local files; hostile names, offers and kicks in the local mailbox are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "backend_process.h"
#include "engine/net/webrtc_peer.h"
#include "engine/core/atomic_file.h"
#include "net/backend.h"
#include "net/game_server.h"
#include "net/local_signal.h"
#include "net/net.h"
#include "net_test_env.h"
#include "signed_in_guest.h"
#include "relay_test_client.h"
#include "net/protocol.h"

namespace kind = vt::protocol::kind;
using vt::protocol::KIND;

using namespace vt;
using vt::test::run_until;

// GLib keeps a buffer from its library constructor for the whole process: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

class NetDirect : public vt::test::NetEnv {
 protected:
  std::unique_ptr<SceneTree> tree = std::make_unique<SceneTree>();
  void TearDown() override {
    tree.reset();
    NetEnv::TearDown();
  }
  Net* client(const std::string& who, Backend* b) {
    auto n = std::make_unique<Net>();
    n->set_name("Net_" + who);
    n->player_name = "P_" + who;
    n->ice.clear();            // no STUN server is ever asked
    n->region_probes.clear();  // no region search leaves this machine
    n->loopback_only = true;
    n->local_root = (dir / "sig").string();
    if (b) {
      n->backend = b;
      n->opt.p2p = true;  // no relay is picked and none is fallen back to
    } else {
      n->opt.local = who;
    }
    return tree->root()->add_child(std::move(n));
  }
  bool wait_join(Pending<bool> p) {
    EXPECT_TRUE(run_until(*tree, [&] { return p.ready(); }, 60.0));
    return p.ready() && p.value();
  }
  // Both sides see each other and a message travels each way.
  void talk(Net* a, Net* b) {
    ASSERT_TRUE(run_until(*tree, [&] { return a->peers().size() == 1 && b->peers().size() == 1; }, 60.0))
        << a->status << " / " << b->status;
    std::vector<std::pair<int, Json>> got_a, got_b;
    a->packet.connect([&](int p, Json d) { got_a.emplace_back(p, d); });
    b->packet.connect([&](int p, Json d) { got_b.emplace_back(p, d); });
    a->send(0, Json{{"t", "tap"}, {"s", 1}}, true);
    b->send(a->my_peer, Json::binary({9, 8, 7}), false);
    ASSERT_TRUE(run_until(*tree, [&] { return !got_a.empty() && !got_b.empty(); }, 60.0));
    EXPECT_EQ(got_b[0].first, a->my_peer);
    EXPECT_EQ(jstr(got_b[0].second, "t"), "tap");
    EXPECT_EQ(got_a[0].first, b->my_peer);
    EXPECT_TRUE(got_a[0].second.is_binary());
    a->packet.disconnect_all();
    b->packet.disconnect_all();
  }
};

TEST_F(NetDirect, TwoPlayersConnectWithBackendSignalling) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  Backend* bk[2] = {vt::test::signed_in_guest(*tree, dir, be, "0"), vt::test::signed_in_guest(*tree, dir, be, "1")};
  ASSERT_TRUE(bk[0]->online() && bk[1]->online());
  Net* a = client("a", bk[0]);
  Net* b = client("b", bk[1]);
  ASSERT_TRUE(wait_join(a->join_code("Crew7")));
  EXPECT_EQ(a->link, "p2p");
  ASSERT_TRUE(wait_join(b->join_code("Crew7")));
  EXPECT_EQ(a->room, b->room);
  talk(a, b);
  EXPECT_EQ(jstr(a->peers_info[b->my_peer], "user"), bk[1]->uid);
  EXPECT_EQ(a->status.rfind(strf("IN ROOM %s - 2 PLAYERS", a->room_code().c_str()), 0), 0u) << a->status;

  // Pings on the direct link feed the report.
  ASSERT_TRUE(run_until(*tree, [&] { return jint(a->doctor, "ping", -1) >= 0; }, 60.0));
  EXPECT_EQ(a->doctor_text().rfind("LINK: P2P (DIRECT)\nPING ", 0), 0u) << a->doctor_text();

  // A "bye" takes the leaver out on the other side.
  int left = 0;
  a->peer_left.connect([&](int p) { left = p; });
  int bp = b->my_peer;
  b->leave_world();
  ASSERT_TRUE(run_until(*tree, [&] { return left != 0; }, 60.0));
  EXPECT_EQ(left, bp);
  tree.reset();  // closes kept-alive connections before the backend stops
}

TEST_F(NetDirect, LocalSignallingJoinsAndRefusesForgedMail) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  Net* a = client("a", nullptr);
  Net* b = client("b", nullptr);
  ASSERT_TRUE(wait_join(a->join_code("abc")));
  ASSERT_TRUE(wait_join(b->join_code("abc")));
  EXPECT_EQ(a->room, "P:ABC");
  EXPECT_EQ(a->my_peer, 2);
  EXPECT_EQ(b->my_peer, 3);
  talk(a, b);

  // Another local user forges an offer for b's peer id, and a kick, into a's mailbox.
  int left = 0;
  a->peer_left.connect([&](int p) { left = p; });
  std::string box = (dir / "sig" / "mail" / "a").string();
  AtomicFile::write(box + "/mallory_000000000001_000001.json",
                    json_text(Json{{"from", "mallory"},
                                   {"payload", {{"kind", "offer"}, {"peer", b->my_peer}, {"name", "M"}, {"sdp", "v=0"}}}}));
  AtomicFile::write(box + "/mallory_000000000002_000002.json",
                    json_text(Json{{"from", "mallory"}, {"payload", {{"kind", "kick"}, {"reason", "bye"}}}}));
  // A row whose sender is not the one its file name names.
  AtomicFile::write(box + "/b_000000000003_000003.json",
                    json_text(Json{{"from", "mallory"}, {"payload", {{"kind", "bye"}, {"peer", b->my_peer}}}}));
  vt::test::run_for(*tree, 2.5);
  EXPECT_TRUE(a->in_world()) << a->status;
  EXPECT_EQ(left, 0);
  EXPECT_EQ(a->peers().size(), 1u);
  EXPECT_EQ(jstr(a->peers_info[b->my_peer], "user"), "b");
  EXPECT_TRUE(logged("ignored an offer for peer"));
  EXPECT_TRUE(logged("ignored a kick"));
}

TEST_F(NetDirect, ThreePlayersMakeOneMeshAndEachMessageReachesBothOthers) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  Net* n[3] = {client("a", nullptr), client("b", nullptr), client("c", nullptr)};
  int lefts = 0;
  for (Net* x : n) x->peer_left.connect([&](int) { ++lefts; });
  for (Net* x : n) ASSERT_TRUE(wait_join(x->join_code("tri")));
  EXPECT_EQ(n[2]->my_peer, 4);
  // The newcomer offers to everyone already there and nobody offers back: one connection a pair,
  // none replaced on the way.
  ASSERT_TRUE(run_until(*tree, [&] {
    for (Net* x : n) if (x->peers().size() != 2) return false;
    return true;
  }, 60.0)) << n[0]->status << " / " << n[1]->status << " / " << n[2]->status;
  EXPECT_EQ(lefts, 0);
  EXPECT_EQ(n[0]->status, "IN ROOM TRI - 3 PLAYERS");
  std::map<int, std::vector<int>> heard;  // receiver's peer id -> senders
  for (Net* x : n) {
    int me = x->my_peer;
    x->packet.connect([&heard, me](int from, Json) { heard[me].push_back(from); });
  }
  n[2]->send(0, Json{{"t", "tap"}}, true);
  n[0]->send(n[1]->my_peer, Json{{"t", "tap"}}, true);
  ASSERT_TRUE(run_until(*tree, [&] { return heard[2].size() == 1 && heard[3].size() == 2; }, 60.0));
  vt::test::run_for(*tree, 0.2);
  EXPECT_EQ(heard[2], std::vector<int>{4});
  EXPECT_EQ(heard[4].size(), 0u);  // a's message went to b alone
  for (Net* x : n) {
    x->packet.disconnect_all();
    x->peer_left.disconnect_all();
  }
}

TEST_F(NetDirect, OffersBeyondARoomsWorthMakeNoConnections) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  Net* a = client("a", nullptr);
  ASSERT_TRUE(wait_join(a->join_code("mob")));
  // Twenty other local users offer at once; a room holds sixteen players.
  std::string box = (dir / "sig" / "mail" / "a").string();
  for (int i = 0; i < 20; ++i) {
    std::string who = strf("m%02d", i);
    AtomicFile::write(strf("%s/%s_000000000001_000001.json", box.c_str(), who.c_str()),
                      json_text(Json{{"from", who}, {"payload", {{"kind", "offer"}, {"peer", 10 + i}, {"name", who}, {"sdp", "v=0"}}}}));
  }
  ASSERT_TRUE(run_until(*tree, [&] { return logged("a direct room holds 16 players"); }, 60.0));
  EXPECT_EQ(a->peers_info.size(), 15u);
  EXPECT_TRUE(a->in_world());
}

TEST_F(NetDirect, GarbageCandidatesBeforeTheOfferDoNotSpoilTheConnection) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  Net* a = client("a", nullptr);
  ASSERT_TRUE(wait_join(a->join_code("early")));
  // Before b has even joined, a's mailbox fills with candidates for b's coming peer id: more than a
  // peer may hold, malformed lines among them, and some from an account that will not hold the id.
  std::string box = (dir / "sig" / "mail" / "a").string();
  const char* lines[] = {"candidate:1 1 UDP 1 127.0.0.1 9 typ host", "garbage", "", "candidate:x y z"};
  for (int i = 0; i < 80; ++i) {
    std::string who = i % 10 == 9 ? "mallory" : "b";
    AtomicFile::write(strf("%s/%s_%012d_%06d.json", box.c_str(), who.c_str(), i, i),
                      json_text(Json{{"from", who},
                                     {"payload", {{"kind", "ice"}, {"peer", 3}, {"media", i % 3 ? "0" : "bogus"},
                                                  {"index", i % 5 - 1}, {"cand", lines[i % 4]}}}}));
  }
  vt::test::run_for(*tree, 1.2);  // a takes and holds them
  Net* b = client("b", nullptr);
  ASSERT_TRUE(wait_join(b->join_code("early")));
  ASSERT_EQ(b->my_peer, 3);
  talk(a, b);
}

TEST_F(NetDirect, TheFirstRegionToAnswerNamesThePublicLobby) {
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  Backend* b = vt::test::signed_in_guest(*tree, dir, be, "a");
  ASSERT_TRUE(b->online());
  Net* a = client("a", b);
  // Only the probe that reaches something answers (any HTTP status counts); the others find nothing.
  a->region_probes = {{"UE", "http://127.0.0.1:1/ping"},
                      {"AU", strf("http://127.0.0.1:%d/ping", be.port())},
                      {"EU", "http://127.0.0.1:1/ping"}};
  ASSERT_TRUE(wait_join(a->join_public("forest")));
  EXPECT_EQ(a->region, "ASIA");
  EXPECT_EQ(a->room, "C:ASIA1");  // the backend's lobby for the region the join passed
  EXPECT_EQ(a->area(), "forest");
  EXPECT_EQ(a->status, "IN FOREST LOBBY - 1 PLAYER");
  a->leave_world();
  tree.reset();
}

TEST_F(NetDirect, RefusedSignallingJoinsSayWhy) {
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  Backend* b = vt::test::signed_in_guest(*tree, dir, be, "a");
  ASSERT_TRUE(b->online());
  Net* a = client("a", b);
  EXPECT_FALSE(wait_join(a->join_code("!!")));
  EXPECT_EQ(a->status, "COULDN'T JOIN: BAD CODE");
  EXPECT_EQ(a->fail_why, "ROOM SERVICE: BAD CODE");
  EXPECT_EQ(a->link, "failed");
  EXPECT_FALSE(a->in_world());

  // A backend that never signed in: the join is refused as offline without a call.
  auto off = std::make_unique<Backend>();
  off->set_name("Offline");
  off->config_path = (dir / "none.cfg").string();
  off->account_path = (dir / "account_off.cfg").string();
  Backend* ob = tree->root()->add_child(std::move(off));
  Net* o = client("o", ob);
  EXPECT_FALSE(wait_join(o->join_code("abc")));
  EXPECT_EQ(o->status, "COULDN'T JOIN: OFFLINE");
  EXPECT_EQ(o->fail_why, "ROOM SERVICE: OFFLINE");
  tree.reset();
}

TEST_F(NetDirect, ANewOfferFromTheSameAccountReplacesItsConnection) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  Net* a = client("a", nullptr);
  Net* b = client("b", nullptr);
  ASSERT_TRUE(wait_join(a->join_code("again")));
  ASSERT_TRUE(wait_join(b->join_code("again")));
  talk(a, b);
  std::vector<std::string> seen;  // a's view of peer 3, in order
  a->peer_left.connect([&](int p) { seen.push_back(strf("left %d", p)); });
  a->peer_joined.connect([&](int p, Json) { seen.push_back(strf("joined %d", p)); });
  // The same account comes back from a second instance (its first never said goodbye): it takes
  // the same peer id and offers again. The first is gone as a crashed game is: it takes no more
  // mail, which would otherwise race the second for the answers of their shared mailbox.
  b->set_process_mode(ProcessMode::Disabled);
  Net* b2 = client("b", nullptr);
  ASSERT_TRUE(wait_join(b2->join_code("again")));
  ASSERT_EQ(b2->my_peer, 3);
  ASSERT_TRUE(run_until(*tree, [&] { return seen.size() >= 2 && b2->peers().size() == 1; }, 60.0)) << a->status;
  EXPECT_EQ(seen, (std::vector<std::string>{"left 3", "joined 3"}));
  EXPECT_EQ(a->peers(), std::vector<int>{3});
  EXPECT_EQ(jstr(a->peers_info[3], "user"), "b");
  a->peer_left.disconnect_all();  // the list goes before the nodes do
  a->peer_joined.disconnect_all();
}

TEST_F(NetDirect, LocalSignalKeepsHostileNamesInsideItsFolder) {
  std::string root = (dir / "sig").string();
  // A name that is no plain token is refused at once.
  LocalSignal bad("../x", nullptr, root);
  EXPECT_FALSE(bad.valid());
  EXPECT_FALSE(Paths::exists((dir / "x").string()));

  LocalSignal a("a", nullptr, root);
  ASSERT_TRUE(a.valid());
  // Presence files whose names would make paths outside the folder, or that lie about whose they are.
  std::string here = root + "/here/";
  double now = Time::unix_time();
  AtomicFile::write(here + "evil.json", json_text(Json{{"user_id", "../../evil"}, {"peer_id", 2}, {"room", "P:ABC"}, {"seen", now}}));
  AtomicFile::write(here + "liar.json", json_text(Json{{"user_id", "b"}, {"peer_id", 2}, {"room", "P:ABC"}, {"seen", now}}));
  AtomicFile::write(here + "old.json", json_text(Json{{"user_id", "old"}, {"peer_id", 2}, {"room", "P:ABC"}, {"seen", now - 31}}));
  AtomicFile::write(here + "c.json", json_text(Json{{"user_id", "c"}, {"peer_id", 2}, {"name", "CCCCCCCCCCCCCCC"}, {"room", "P:ABC"}, {"seen", now}}));
  Pending<Json> j = a.join(RoomAsk::private_room("abc", "ME"));
  ASSERT_TRUE(j.ready());
  EXPECT_TRUE(jbool(j.value(), "ok"));
  EXPECT_EQ(jint(j.value(), "peer_id"), 3);  // 2 is taken by the one honest, fresh record
  ASSERT_EQ(j.value()["peers"].size(), 1u);
  EXPECT_EQ(jstr(j.value()["peers"][0], "user_id"), "c");
  EXPECT_EQ(jstr(j.value()["peers"][0], "name"), "CCCCCCCCCCCC");

  // Sending to a hostile id writes nothing anywhere.
  a.send("../../escape", Json{{"kind", "bye"}, {"peer", 3}});
  EXPECT_FALSE(Paths::exists((dir / "escape").string()));
  EXPECT_FALSE(Paths::exists(root + "/escape"));
  EXPECT_TRUE(logged("refused a message to an account id"));

  // Mail between two plain names arrives in order, and only once.
  LocalSignal b("b", nullptr, root);
  ASSERT_TRUE(b.valid());
  for (int i = 0; i < 3; ++i) a.send("b", Json{{"kind", "ice"}, {"peer", 3}, {"n", i}});
  Pending<Json> t = b.take();
  ASSERT_TRUE(t.ready());
  ASSERT_EQ(t.value().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(jstr(t.value()[i], "from"), "a");
    EXPECT_EQ(jint(t.value()[i]["payload"], "n"), i);
  }
  EXPECT_TRUE(b.take().value().empty());
  a.leave();
  EXPECT_FALSE(Paths::exists(here + "a.json"));
}

TEST_F(NetDirect, NobodyConnectingDirectlyFallsBackToTheRelay) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  auto gs = std::make_unique<GameServer>();
  gs->port = 0;
  gs->per_address = GameServer::AddressLimits::for_players(GameServer::MAX_CLIENTS);  // every client is 127.0.0.1
  GameServer* server = tree->root()->add_child(std::move(gs));
  ASSERT_TRUE(server->listening());
  // The shipped default relay is this test's relay.
  std::filesystem::create_directories(dir / "res" / "data");
  std::ofstream((dir / "res" / "data" / "server.json").string())
      << strf("{\"host\": \"127.0.0.1\", \"port\": %d}", server->local_port());
  setenv("VANTORRA_RES_DIR", (dir / "res").c_str(), 1);
  Paths::reset();
  struct ResetRes {
    ~ResetRes() {
      unsetenv("VANTORRA_RES_DIR");
      Paths::reset();
    }
  } reset_res;

  // The relay's room is full, so the join goes direct; the one player there never answers.
  std::vector<std::unique_ptr<vt::test::RelayClient>> fill;
  std::vector<vt::test::RelayClient*> raw;
  for (int i = 0; i < GameServer::ROOM_MAX; ++i) {
    fill.push_back(std::make_unique<vt::test::RelayClient>());
    ASSERT_TRUE(fill.back()->open(server->local_port()));
    raw.push_back(fill.back().get());
  }
  auto poll_fill = [&] {
    for (auto* c : raw) c->poll();
  };
  ASSERT_TRUE(run_until(*tree, [&] {
    poll_fill();
    for (auto* c : raw) if (!c->connected) return false;
    return true;
  }));
  for (int i = 0; i < GameServer::ROOM_MAX; ++i)
    raw[i]->send(Json{{KIND, kind::HI}, {"ver", "vt-net-2"}, {"pv", 5}, {"room", "P:CREW7"}, {"name", "F"}, {"user", ""}});
  ASSERT_TRUE(run_until(*tree, [&] {
    poll_fill();
    for (auto* c : raw) if (!c->has(kind::HELLO)) return false;
    return true;
  }));
  vt::test::Session silent = be.signup();
  ASSERT_TRUE(jbool(be.rpc("join_room", Json{{"p_code", "crew7"}, {"p_name", "SILENT"}}, silent.access).body, "ok"));

  Backend* bk = vt::test::signed_in_guest(*tree, dir, be, "a");
  ASSERT_TRUE(bk->online());
  Net* a = client("a", bk);
  a->opt.p2p = false;  // may fall back
  auto seen = std::make_shared<std::vector<std::string>>();  // outlives the test body: the tree goes later
  a->status_changed.connect([seen](std::string s) { seen->push_back(s); });
  const std::vector<std::string>& statuses = *seen;
  Pending<bool> j = a->join_code("crew7");
  ASSERT_TRUE(run_until(*tree, [&] {
    poll_fill();
    return j.ready();
  }, 60.0));
  ASSERT_TRUE(j.value()) << a->status;
  EXPECT_EQ(statuses.at(0), "JOINING ROOM crew7...");  // the code as typed
  EXPECT_EQ(a->fail_why, "SERVER: SERVER ROOM FULL - USING P2P");
  EXPECT_EQ(a->link, "p2p");
  EXPECT_EQ(a->room, "P:CREW7");

  // A place frees up on the relay; once nobody has connected directly for a while, the relay takes over.
  raw.back()->host.disconnect(raw.back()->server, true);
  raw.back()->host.flush();
  ASSERT_TRUE(run_until(*tree, [&] {
    poll_fill();
    return a->link == "dedicated";
  }, 60.0)) << a->status;
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "P2P FAILED - CONNECTING VIA SERVER..."), statuses.end());
  EXPECT_EQ(a->fail_why, "");
  EXPECT_EQ(a->room, "P:CREW7");
  ASSERT_TRUE(run_until(*tree, [&] {
    poll_fill();
    return a->peers().size() == GameServer::ROOM_MAX - 1;
  }));
  tree.reset();  // closes kept-alive connections before the backend stops
}

TEST_F(NetDirect, RelayOnlySendsNoDirectCandidates) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  for (bool relay_only : {false, true}) {
    SCOPED_TRACE(relay_only ? "relay only" : "any candidate");
    std::string root = (dir / strf("sig%d", relay_only ? 1 : 0)).string();
    // The other side is a bare mailbox that reads what the client sends.
    LocalSignal other("other", nullptr, root);
    ASSERT_TRUE(jbool(other.join(RoomAsk::private_room("rel", "OTHER")).value(), "ok"));
    Net* a = client(relay_only ? "ra" : "aa", nullptr);
    a->local_root = root;
    a->opt.relay_only = relay_only;
    ASSERT_TRUE(wait_join(a->join_code("rel")));
    EXPECT_EQ(a->link, relay_only ? "relay" : "p2p");
    std::map<std::string, int> kinds;
    auto take = [&] {
      Json rows = other.take().value();
      for (const auto& row : rows) ++kinds[jstr(row["payload"], "kind")];
    };
    // The offer, and where any candidate may go, the first candidate.
    ASSERT_TRUE(run_until(*tree, [&] {
      take();
      return kinds["offer"] >= 1 && (relay_only || kinds["ice"] > 0);
    }, 60.0));
    // Two seconds of game time more, in which a relay-only client still sends no candidate.
    double game = 0.0;
    run_until(*tree, [&] {
      take();
      game += tree->last_dt();
      return game >= 2.0;
    }, 60.0);
    EXPECT_EQ(kinds["offer"], 1);
    if (relay_only)
      EXPECT_EQ(kinds["ice"], 0);
    else
      EXPECT_GT(kinds["ice"], 0);
    a->leave_world();
    a->queue_free();
  }
}

}  // namespace
