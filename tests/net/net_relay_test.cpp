// The connection service on a dedicated link: real Net nodes and a real GameServer in one tree on
// 127.0.0.1. Joins, room messages and avatar states both ways, presence over a one-shot link,
// refusals for version and a full room, the lone player's link, spectators and the link report.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>

#include "backend_process.h"
#include "net/backend.h"
#include "engine/net/webrtc_peer.h"
#include "net/game_server.h"
#include "net/net.h"
#include "net/voice.h"
#include "net_test_env.h"
#include "loopback_net.h"
#include "signed_in_guest.h"
#include "relay_test_client.h"
#include "net/protocol.h"

namespace kind = vt::protocol::kind;
using vt::protocol::KIND;

using namespace vt;
using vt::test::run_until;

namespace {

class NetRelay : public vt::test::NetEnv {
 protected:
  std::unique_ptr<SceneTree> tree = std::make_unique<SceneTree>();
  GameServer* server = nullptr;

  void TearDown() override {
    tree.reset();
    unsetenv("VT_MIN_PROTO");
    unsetenv("VT_MAX_PLAYERS");
    NetEnv::TearDown();
  }
  // The relay checks logins with the backend at url (nothing answers there by default).
  void boot(const std::string& url = "http://127.0.0.1:1", const std::string& key = "anon") {
    auto s = std::make_unique<GameServer>();
    s->port = 0;
    s->url = url;
    s->key = key;
    s->per_address = GameServer::AddressLimits::for_players(GameServer::MAX_CLIENTS);  // every client is 127.0.0.1
    server = tree->root()->add_child(std::move(s));
    ASSERT_TRUE(server->listening());
  }
  Backend* guest(const std::string& who, const vt::test::BackendProcess& be) {
    return vt::test::signed_in_guest(*tree, dir, be, who);
  }
  // A client pointed at the test's relay: its account id is its local name, or the guest's account.
  Net* client(const std::string& who, Backend* account = nullptr) {
    auto n = vt::test::loopback_net(who, server->local_port(), dir);
    if (account) {
      n->opt.local.clear();
      n->backend = account;
    }
    return tree->root()->add_child(std::move(n));
  }
  bool join(Net* n, const std::string& code = "") {
    Pending<bool> p = code.empty() ? n->join_public("forest") : n->join_code(code);
    EXPECT_TRUE(run_until(*tree, [&] { return p.ready(); }));
    return p.ready() && p.value();
  }
};

TEST_F(NetRelay, TwoPlayersShareARoomAndItsMessages) {
  boot();
  Net* a = client("alice");
  Net* b = client("bob");
  b->opt.server_host = "localhost";  // a name, looked up without blocking the frame
  std::vector<std::pair<int, Json>> got_a, got_b;
  a->packet.connect([&](int p, Json d) { got_a.emplace_back(p, d); });
  b->packet.connect([&](int p, Json d) { got_b.emplace_back(p, d); });
  std::vector<int> joined_a;
  a->peer_joined.connect([&](int p, Json) { joined_a.push_back(p); });

  ASSERT_TRUE(join(a, "abc"));
  EXPECT_EQ(a->room, "P:ABC");
  EXPECT_EQ(a->link, "dedicated");
  ASSERT_TRUE(join(b, "abc"));
  ASSERT_TRUE(run_until(*tree, [&] { return a->peers().size() == 1 && b->peers().size() == 1; }));
  EXPECT_EQ(joined_a, std::vector<int>{b->my_peer});
  EXPECT_EQ(jstr(a->peers_info[b->my_peer], "user"), "bob");
  EXPECT_EQ(jstr(a->peers_info[b->my_peer], "name"), "P_bob");
  EXPECT_EQ(a->status, "IN ROOM ABC - 2 PLAYERS - SERVER");

  a->send(0, Json{{"t", "tap"}, {"p", {1, 2, 3}}}, true);
  Json avatar = Json::binary({1, 2, 3, 4, 5});
  b->send(a->my_peer, avatar, false);
  ASSERT_TRUE(run_until(*tree, [&] { return !got_a.empty() && !got_b.empty(); }));
  EXPECT_EQ(got_b[0].first, a->my_peer);
  EXPECT_EQ(jstr(got_b[0].second, "t"), "tap");
  EXPECT_EQ(got_a[0].first, b->my_peer);
  ASSERT_TRUE(got_a[0].second.is_binary());
  EXPECT_EQ(got_a[0].second.get_binary(), avatar.get_binary());

  // The link doctor measures the server link once a second.
  ASSERT_TRUE(run_until(*tree, [&] { return jint(a->doctor, "ping", -1) >= 0; }, 60.0));
  std::string text = a->doctor_text();
  EXPECT_EQ(text.rfind("LINK: DEDICATED SERVER\nPING ", 0), 0u) << text;
  EXPECT_NE(text.find(" P_bob: "), std::string::npos) << text;

  // Leaving is seen by the other side.
  int left = 0;
  a->peer_left.connect([&](int p) { left = p; });
  int bob_peer = b->my_peer;
  b->leave_world();
  EXPECT_EQ(b->status, "NOT CONNECTED");
  EXPECT_EQ(b->link, "");
  ASSERT_TRUE(run_until(*tree, [&] { return left != 0; }));
  EXPECT_EQ(left, bob_peer);
  EXPECT_EQ(a->status, "IN ROOM ABC - 1 PLAYER - SERVER");
}

TEST_F(NetRelay, PresenceOverTheRoomLinkAndAOneShotLink) {
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  boot(strf("http://127.0.0.1:%d", be.port()), vt::test::TEST_KEY);
  Backend* ba = guest("alice", be);
  Backend* bc = guest("carol", be);
  ASSERT_TRUE(ba->online() && bc->online());
  // Everybody's saved friends: each lists the other (one file, shared by the clients of this process).
  Friends::add(ba->uid, "A");
  Friends::add(bc->uid, "C");
  Net* a = client("alice", ba);
  Net* c = client("carol", bc);
  ASSERT_TRUE(join(a));
  EXPECT_EQ(a->room, "C:DS");
  // Carol is in no room: her query goes over its own short link to the relay, with her login.
  Pending<Json> p = c->refresh_presence();
  ASSERT_TRUE(run_until(*tree, [&] { return p.ready(); }));
  ASSERT_TRUE(c->presence.contains(ba->uid)) << c->presence.dump();
  EXPECT_EQ(jstr(c->presence[ba->uid], "room"), "C:DS");
  EXPECT_EQ(jstr(c->presence[ba->uid], "name"), "P_alice");
  EXPECT_FALSE(c->has_server_link());

  // A client that only claims carol's account id, without her login, learns nothing.
  Net* liar = client(bc->uid);
  Pending<Json> q = liar->refresh_presence({ba->uid});
  ASSERT_TRUE(run_until(*tree, [&] { return q.ready(); }));
  EXPECT_TRUE(liar->presence.empty()) << liar->presence.dump();

  // A friend who is not there.
  Pending<bool> g = c->join_friend("nobody-at-all");
  ASSERT_TRUE(run_until(*tree, [&] { return g.ready(); }));
  EXPECT_FALSE(g.value());
  EXPECT_EQ(c->status, "FRIEND NOT ONLINE");
  EXPECT_EQ(c->fail_why, "FRIEND NOT ONLINE (OR HASN'T ADDED YOU BACK)");

  // Following her joins her room on her server.
  Pending<bool> f = c->join_friend(ba->uid);
  ASSERT_TRUE(run_until(*tree, [&] { return f.ready(); }));
  EXPECT_TRUE(f.value());
  EXPECT_EQ(c->room, "C:DS");
  EXPECT_LE(c->presence.size(), 1u);
  // Over the room link now: alice is in the answer again.
  Pending<Json> r = c->refresh_presence();
  ASSERT_TRUE(run_until(*tree, [&] { return r.ready(); }));
  EXPECT_TRUE(c->presence.contains(ba->uid)) << c->presence.dump();

  // Invitations: carol, in a room of her own, declines the first and accepts the second.
  ASSERT_TRUE(join(c, "solo"));
  auto got = std::make_shared<std::vector<std::string>>();  // outlives the body: the tree goes later
  c->invited.connect([got](std::string from, std::string name) { got->push_back("invited " + from + " " + name); });
  a->invite_sent.connect([got](std::string to, bool ok) { got->push_back(strf("sent %s %d", to.c_str(), ok)); });
  a->invite_declined.connect([got](std::string by, std::string name) { got->push_back("declined " + by + " " + name); });
  ASSERT_TRUE(a->invite(bc->uid));
  ASSERT_TRUE(run_until(*tree, [&] { return got->size() == 2; }, 30.0));
  EXPECT_NE(std::find(got->begin(), got->end(), "invited " + ba->uid + " P_alice"), got->end());
  EXPECT_NE(std::find(got->begin(), got->end(), "sent " + bc->uid + " 1"), got->end());
  EXPECT_EQ(jstr(c->invites[ba->uid], "room"), "C:DS");
  c->decline_invite(ba->uid);
  EXPECT_FALSE(c->invites.contains(ba->uid));
  ASSERT_TRUE(run_until(*tree, [&] { return got->size() == 3; }, 30.0));
  EXPECT_EQ(got->back(), "declined " + bc->uid + " P_carol");
  // The relay takes one invitation a second from a player, counted in its frame time.
  ASSERT_TRUE(run_until(*tree, [&] {
    auto it = server->clients.find(a->my_peer);
    return it != server->clients.end() && it->second.invite_wait <= 0.0;
  }, 30.0));
  ASSERT_TRUE(a->invite(bc->uid));
  ASSERT_TRUE(run_until(*tree, [&] { return c->invites.contains(ba->uid); }, 30.0));
  Pending<bool> acc = c->accept_invite(ba->uid);
  ASSERT_TRUE(run_until(*tree, [&] { return acc.ready(); }));
  EXPECT_TRUE(acc.value());
  EXPECT_EQ(c->room, "C:DS");
  EXPECT_TRUE(c->invites.empty());
  tree.reset();  // closes the clients' kept-alive connections before the backend stops
}

TEST_F(NetRelay, AFullRelaySaysSoAtOnce) {
  setenv("VT_MAX_PLAYERS", "1", 1);
  boot();
  Net* a = client("alice");
  Net* b = client("bob");
  ASSERT_TRUE(join(a, "abc"));
  EXPECT_EQ(a->link, "dedicated");
  Pending<bool> p = b->join_code("abc");
  ASSERT_TRUE(run_until(*tree, [&] { return p.ready(); }, 30.0));
  // The relay's answer, not a connection that timed out.
  EXPECT_NE(b->fail_why.find("SERVER ROOM FULL"), std::string::npos) << b->fail_why;
  EXPECT_TRUE(logged("full  ")) << all_lines();
}

TEST_F(NetRelay, AreaSwitchesEndInTheLastWishAndPrivateRoomsStay) {
  boot();
  Net* a = client("alice");
  Pending<bool> first = a->enter_area("store");
  a->enter_area("forest");  // while the first switch runs: it aims for this one now
  ASSERT_TRUE(run_until(*tree, [&] { return first.ready(); }));
  EXPECT_EQ(a->room, "C:DS");
  EXPECT_EQ(a->area(), "forest");
  ASSERT_TRUE(join(a, "mine"));
  a->enter_area("store");
  vt::test::run_for(*tree, 0.3);
  EXPECT_EQ(a->room, "P:MINE");

  // A long code typed in lower case: shown as typed, asked for as its first ten, upper-cased.
  std::vector<std::string> statuses;
  a->status_changed.connect([&](std::string s) { statuses.push_back(s); });
  ASSERT_TRUE(join(a, "abcdefghijkl"));
  EXPECT_EQ(a->room, "P:ABCDEFGHIJ");
  EXPECT_EQ(server->clients[a->my_peer].room, "P:ABCDEFGHIJ");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "JOINING ROOM abcdefghijkl..."), statuses.end());
  EXPECT_TRUE(run_until(*tree, [&] { return a->status == "IN ROOM ABCDEFGHIJ - 1 PLAYER - SERVER"; })) << a->status;
  a->status_changed.disconnect_all();  // the list goes before the node does
}

TEST_F(NetRelay, UnverifiedSpectatorIsRefusedWithoutADirectAttempt) {
  boot();
  Net* a = client("alice");
  a->spectator = true;
  a->spectate_room = "*";
  EXPECT_FALSE(join(a));
  EXPECT_EQ(a->fail_why, "THIS ACCOUNT IS NOT A VERIFIED MOD");
  EXPECT_EQ(a->status, "SPECTATOR: THIS ACCOUNT IS NOT A VERIFIED MOD");
  EXPECT_EQ(a->link, "failed");
  EXPECT_FALSE(a->in_world());
}

TEST_F(NetRelay, OutdatedServerStopsTheJoinWithoutADirectAttempt) {
  setenv("VT_MIN_PROTO", "9", 1);  // read when the relay starts
  boot();
  ASSERT_EQ(server->min_proto, 9);
  Net* a = client("alice");
  int outdated = 0;
  a->outdated.connect([&] { ++outdated; });
  EXPECT_FALSE(join(a));
  EXPECT_EQ(outdated, 1);
  EXPECT_EQ(a->link, "failed");
  EXPECT_EQ(a->fail_why.rfind("PLEASE UPDATE VANTORRA (SERVER vt-net-2", 0), 0u) << a->fail_why;
  EXPECT_EQ(a->status, a->fail_why);
  EXPECT_FALSE(a->has_server_link());
  EXPECT_FALSE(a->in_world());
}

TEST_F(NetRelay, FullServerRoomFallsBackToADirectRoom) {
  boot();
  std::vector<std::unique_ptr<vt::test::RelayClient>> fill;
  for (int i = 0; i < GameServer::ROOM_MAX; ++i) {
    fill.push_back(std::make_unique<vt::test::RelayClient>());
    ASSERT_TRUE(fill.back()->open(server->local_port()));
  }
  std::vector<vt::test::RelayClient*> raw;
  for (auto& c : fill) raw.push_back(c.get());
  ASSERT_TRUE(vt::test::pump(*tree, raw, [&] {
    for (auto* c : raw) if (!c->connected) return false;
    return true;
  }));
  for (int i = 0; i < GameServer::ROOM_MAX; ++i)
    raw[i]->send(Json{{KIND, kind::HI}, {"ver", "vt-net-2"}, {"pv", 5}, {"room", "C:DS"}, {"name", "F"}, {"user", strf("filler%02d", i)}});
  ASSERT_TRUE(vt::test::pump(*tree, raw, [&] {
    for (auto* c : raw) if (!c->has(kind::HELLO)) return false;
    return true;
  }));
  Net* a = client("alice");
  // Pumping the fillers too keeps them from going idle while alice joins.
  Pending<bool> p = a->join_public("forest");
  ASSERT_TRUE(run_until(*tree, [&] {
    for (auto* c : raw) c->poll();
    return p.ready();
  }));
  EXPECT_TRUE(p.value());
  EXPECT_EQ(a->fail_why, "SERVER: SERVER ROOM FULL - USING P2P");
  EXPECT_EQ(a->room, "C:LOCAL");
  EXPECT_EQ(a->link, "p2p");
  EXPECT_EQ(a->my_peer, 2);
}

TEST_F(NetRelay, LonePlayerSendsReachTheServerAndSpectatorsSendNothing) {
  boot();
  Net* a = client("alice");
  ASSERT_TRUE(join(a, "solo"));
  ASSERT_EQ(server->clients.count(a->my_peer), 1u);
  // Alone in the room, sends still go to the server, which resets its idle timer on each.
  for (int i = 0; i < 6; ++i) {
    a->send(0, Json{{"t", "here"}}, false);
    vt::test::run_for(*tree, 0.5);
  }
  EXPECT_LT(server->clients[a->my_peer].idle, 1.0);
  EXPECT_TRUE(a->send_server(Json{{KIND, kind::FRIENDS}, {"l", Json::array()}}));
  vt::test::run_for(*tree, 2.0);
  EXPECT_GT(server->clients[a->my_peer].idle, 1.5);  // the silent player ages toward the idle kick

  a->spectator = true;
  EXPECT_FALSE(a->send_server(Json{{KIND, kind::FRIENDS}, {"l", Json::array()}}));
  double before = server->clients[a->my_peer].idle;
  a->send(0, Json{{"t", "here"}}, true);
  vt::test::run_for(*tree, 0.3);
  EXPECT_GE(server->clients[a->my_peer].idle, before);  // nothing left
  a->spectator = false;

  // The relay's idle kick leaves the room and remembers the area to come back to.
  server->clients[a->my_peer].idle = GameServer::AFK_KICK - 0.05;
  ASSERT_TRUE(run_until(*tree, [&] { return !a->in_world(); }));
  EXPECT_FALSE(a->has_server_link());
  EXPECT_EQ(a->status, "AFK - MOVE TO REJOIN");
  EXPECT_EQ(a->afk_area, "forest");
  EXPECT_EQ(a->fail_why, "DISCONNECTED FOR BEING AFK - MOVE TO REJOIN");
  a->afk_area.clear();
  a->afk_kick();  // outside a room: nothing
  EXPECT_EQ(a->afk_area, "");
}

TEST_F(NetRelay, LostServerLeavesTheRoomAndSaysWhy) {
  boot();
  Net* a = client("alice");
  Net* b = client("bob");
  ASSERT_TRUE(join(a, "gone"));
  ASSERT_TRUE(join(b, "gone"));
  ASSERT_TRUE(run_until(*tree, [&] { return a->peers().size() == 1; }));
  int left_world = 0, peer_left = 0;
  a->left_world.connect([&] { ++left_world; });
  a->peer_left.connect([&](int) { ++peer_left; });
  server->stop();  // the relay goes away with both players in the room
  ASSERT_TRUE(run_until(*tree, [&] { return !a->in_world() && !b->in_world(); }, 60.0));
  EXPECT_EQ(left_world, 1);
  EXPECT_EQ(peer_left, 0);  // the room's peers are cleared by leaving, not announced one by one
  EXPECT_EQ(a->status, "LOST THE SERVER");
  EXPECT_EQ(a->fail_why, "LOST THE SERVER (IT STOPPED, OR YOUR NETWORK DROPPED)");
  EXPECT_EQ(a->link, "failed");
  EXPECT_FALSE(a->has_server_link());
  EXPECT_TRUE(a->peers().empty());
  EXPECT_EQ(a->my_peer, 0);
  EXPECT_TRUE(a->doctor.empty());
  // Sending after the loss goes nowhere and breaks nothing.
  a->send(0, Json{{"t", "here"}}, true);
  vt::test::run_for(*tree, 0.2);
  EXPECT_FALSE(a->in_world());
  EXPECT_EQ(a->status, "LOST THE SERVER");
  a->left_world.disconnect_all();
  a->peer_left.disconnect_all();
}

TEST_F(NetRelay, AServerThatAnnouncesTooManyPlayersIsBelievedOnlyForARoomsWorth) {
  // A hostile relay on the real transport: it admits the client and then claims a crowd.
  boot();  // the real relay stays unused: the client is pointed at the stand-in below
  EnetHost fake;
  ASSERT_TRUE(fake.create_server(0, 4, "127.0.0.1"));
  Net* a = client("alice");
  a->opt.server_port = fake.local_port();
  int joined = 0;
  a->peer_joined.connect([&](int, Json) { ++joined; });
  Pending<bool> p = a->join_code("crowd");
  int conn = 0;
  bool said_hello = false;
  ASSERT_TRUE(run_until(*tree, [&] {
    std::vector<NetEvent> ev;
    fake.poll(ev);
    for (auto& e : ev) {
      if (e.type == NetEvent::CONNECT) conn = e.peer;
      auto v = e.type == NetEvent::RECEIVE ? bytes_decode(e.data) : std::nullopt;
      if (v && jstr(*v, KIND) == kind::HI && !said_hello) {
        said_hello = true;
        Json peers = Json::array();
        for (int i = 0; i < 20; ++i) peers.push_back(Json{{"peer", 10 + i}, {"name", "X"}, {"user", strf("u%d", i)}});
        fake.send(conn, bytes_encode(Json{{KIND, kind::HELLO}, {"ver", "vt-net-2"}, {"peer", 2}, {"peers", peers},
                                          {"mod", false}, {"pv", 5}}), true);
        for (int i = 0; i < 10; ++i)
          fake.send(conn, bytes_encode(Json{{KIND, kind::JOIN}, {"peer", 50 + i}, {"name", "Y"}, {"user", "y"}}), true);
        fake.flush();
      }
    }
    return p.ready() && joined >= 15;
  }));
  EXPECT_TRUE(p.value());
  vt::test::run_for(*tree, 0.2);
  EXPECT_EQ(joined, 15);
  EXPECT_EQ(a->peers().size(), 15u);
  EXPECT_EQ(a->peers_info.size(), 15u);
  EXPECT_EQ(a->status, "IN ROOM CROWD - 16 PLAYERS - SERVER");
  EXPECT_TRUE(logged("announced more players than a room holds"));
  a->peer_joined.disconnect_all();
  a->leave_world();
}

TEST_F(NetRelay, TheBackendsServerListPicksTheRelayAndAChosenServerGoesFirst) {
  vt::test::BackendProcess be({"--server-token=list-token-123456"});
  ASSERT_TRUE(be.start());
  // The relay's first-frame heartbeat puts it on the backend's list under its public address.
  setenv("VT_SERVER_TOKEN", "list-token-123456", 1);
  setenv("VT_PUBLIC_ADDR", "127.0.0.1", 1);
  boot(strf("http://127.0.0.1:%d", be.port()), vt::test::TEST_KEY);
  Backend* ba = guest("alice", be);
  Net* a = client("alice", ba);
  a->opt.server_host.clear();  // no "--server-addr=": the backend's list decides
  Pending<Json> listed = a->list_servers();
  ASSERT_TRUE(run_until(*tree, [&] {
    if (!listed.ready()) return false;
    if (!listed.value().empty()) return true;
    listed = a->list_servers();  // the heartbeat may still be on its way; one list per frame at most
    return false;
  }, 30.0));
  unsetenv("VT_SERVER_TOKEN");
  unsetenv("VT_PUBLIC_ADDR");
  ASSERT_EQ(listed.value().size(), 1u) << listed.value().dump();
  EXPECT_EQ(jstr(listed.value()[0], "addr"), "127.0.0.1");
  EXPECT_EQ(jint(listed.value()[0], "port"), server->local_port());
  ASSERT_TRUE(join(a));
  EXPECT_EQ(a->link, "dedicated");
  EXPECT_EQ(jint(a->friends_server(), "port"), server->local_port());

  // Under "--p2p" nothing is picked by itself, but a server chosen from the list is still used, once.
  a->leave_world();
  a->opt.p2p = true;
  a->preferred_server = Json{{"host", "127.0.0.1"}, {"port", server->local_port()}};
  ASSERT_TRUE(join(a, "chosen"));
  EXPECT_EQ(a->link, "dedicated");
  EXPECT_TRUE(a->preferred_server.is_null());
  a->leave_world();
  tree.reset();  // the clients close before the backend stops
}

TEST_F(NetRelay, ASilentServerIsGivenUpAfterFiveSecondsForADirectRoom) {
  boot();
  Net* a = client("alice");
  // A UDP port that nobody answers on: the relay is stopped, its port stays where it was.
  int port = server->local_port();
  server->stop();
  a->opt.server_port = port;
  Pending<bool> p = a->join_code("quiet");
  ASSERT_TRUE(run_until(*tree, [&] { return p.ready(); }, 60.0));
  EXPECT_TRUE(p.value());
  EXPECT_EQ(a->fail_why, strf("SERVER: NO ANSWER FROM 127.0.0.1:%d (DOWN, OR UDP BLOCKED) - USING P2P", port));
  EXPECT_EQ(a->link, "p2p");
  EXPECT_EQ(a->room, "P:QUIET");
  EXPECT_FALSE(a->has_server_link());
  a->leave_world();
}

TEST_F(NetRelay, AServerThatNeverSaysHelloAndAHostThatDoesNotResolve) {
  boot();
  // A stand-in on the real transport that accepts the link and then stays silent.
  EnetHost mute;
  ASSERT_TRUE(mute.create_server(0, 4, "127.0.0.1"));
  Net* a = client("alice");
  a->opt.server_port = mute.local_port();
  Pending<bool> p = a->join_code("mute");
  ASSERT_TRUE(run_until(*tree, [&] {
    std::vector<NetEvent> ev;
    mute.poll(ev);
    return p.ready();
  }, 60.0));
  EXPECT_TRUE(p.value());
  EXPECT_EQ(a->fail_why, "SERVER: SERVER NEVER SAID HELLO - USING P2P");
  EXPECT_EQ(a->link, "p2p");
  a->leave_world();

  Net* b = client("bob");
  b->opt.server_host = "no-such-relay.invalid";
  Pending<bool> q = b->join_code("nowhere");
  ASSERT_TRUE(run_until(*tree, [&] { return q.ready(); }, 60.0));
  EXPECT_TRUE(q.value());
  EXPECT_EQ(b->fail_why, strf("SERVER: CAN'T OPEN UDP TO no-such-relay.invalid:%d - USING P2P", b->opt.server_port));
  b->leave_world();
}

TEST_F(NetRelay, AFallbackThatTheRelayRefusesSaysBothFailures) {
  boot();
  std::vector<std::unique_ptr<vt::test::RelayClient>> fill;
  std::vector<vt::test::RelayClient*> raw;
  for (int i = 0; i < GameServer::ROOM_MAX; ++i) {
    fill.push_back(std::make_unique<vt::test::RelayClient>());
    ASSERT_TRUE(fill.back()->open(server->local_port()));
    raw.push_back(fill.back().get());
  }
  ASSERT_TRUE(vt::test::pump(*tree, raw, [&] {
    for (auto* c : raw) if (!c->connected) return false;
    return true;
  }));
  for (auto* c : raw) c->send(Json{{KIND, kind::HI}, {"ver", "vt-net-2"}, {"pv", 5}, {"room", "P:BUSY"}, {"name", "F"}, {"user", ""}});
  ASSERT_TRUE(vt::test::pump(*tree, raw, [&] {
    for (auto* c : raw) if (!c->has(kind::HELLO)) return false;
    return true;
  }));
  // A player in a direct room of that name falls back to the relay, whose room is full.
  Net* a = client("alice");
  a->opt.server_host.clear();
  ASSERT_TRUE(join(a, "busy"));
  ASSERT_EQ(a->link, "p2p");
  Pending<bool> f = a->fallback_to_relay(Json{{"host", "127.0.0.1"}, {"port", server->local_port()}});
  ASSERT_TRUE(run_until(*tree, [&] {
    for (auto* c : raw) c->poll();
    return f.ready();
  }));
  EXPECT_FALSE(f.value());
  EXPECT_EQ(a->link, "failed");
  EXPECT_EQ(a->fail_why, "P2P FAILED AND THE SERVER ANSWERED: SERVER ROOM FULL");
  EXPECT_EQ(a->status, "COULDN'T CONNECT: P2P FAILED AND THE SERVER ANSWERED: SERVER ROOM FULL");
  EXPECT_FALSE(a->in_world());
  EXPECT_FALSE(a->has_server_link());
}

TEST_F(NetRelay, SpectatorRefusalsFromTheServerBecomeTheirTexts) {
  boot();  // unused: each case talks to a scripted stand-in on the real transport
  struct Case {
    const char* what;
    Json answer;
    const char* why;
  } cases[] = {
      {"an old relay answers a plain hello", Json{{KIND, kind::HELLO}, {"ver", "vt-net-2"}, {"peer", 2}, {"peers", Json::array()}, {"mod", false}, {"pv", 5}},
       "THIS SERVER IS TOO OLD FOR SPECTATORS (REDEPLOY THE RELAY)"},
      {"nobody plays", Json{{KIND, kind::NO_SPECTATOR}, {"why", "empty"}}, "NO PLAYERS ONLINE YET"},
      {"not a moderator", Json{{KIND, kind::NO_SPECTATOR}, {"why", "mod"}}, "THIS ACCOUNT IS NOT A VERIFIED MOD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnetHost fake;
    ASSERT_TRUE(fake.create_server(0, 4, "127.0.0.1"));
    Net* a = client(strf("spec%d", static_cast<int>(&c - cases)));
    a->spectator = true;
    a->spectate_room = "*";
    a->opt.server_port = fake.local_port();
    Pending<bool> p = a->join_public("forest");
    Json hi;
    ASSERT_TRUE(run_until(*tree, [&] {
      std::vector<NetEvent> ev;
      fake.poll(ev);
      for (auto& e : ev) {
        auto v = e.type == NetEvent::RECEIVE ? bytes_decode(e.data) : std::nullopt;
        if (v && jstr(*v, KIND) == kind::HI) {
          hi = *v;
          fake.send(e.peer, bytes_encode(c.answer), true);
          fake.flush();
        }
      }
      return p.ready();
    }));
    EXPECT_FALSE(p.value());
    EXPECT_EQ(hi["spec"], true);
    EXPECT_EQ(hi["room"], "*");
    EXPECT_EQ(a->fail_why, c.why);
    EXPECT_EQ(a->status, std::string("SPECTATOR: ") + c.why);
    EXPECT_EQ(a->link, "failed");
    EXPECT_FALSE(a->in_world());  // no direct attempt follows
    EXPECT_FALSE(a->has_server_link());
  }
}

// A watch the relay ends later (the account came off its moderators' list) leaves the room and
// says why, rather than reading as a lost server to retry.
TEST_F(NetRelay, AWatchEndedByTheRelaySaysWhy) {
  boot();  // unused: the spectator talks to a scripted stand-in on the real transport
  EnetHost fake;
  ASSERT_TRUE(fake.create_server(0, 4, "127.0.0.1"));
  Net* a = client("spec");
  a->spectator = true;
  a->spectate_room = "*";
  a->opt.server_port = fake.local_port();
  Pending<bool> p = a->join_public("forest");
  int peer = -1;
  auto serve = [&] {
    std::vector<NetEvent> ev;
    fake.poll(ev);
    for (auto& e : ev) {
      auto v = e.type == NetEvent::RECEIVE ? bytes_decode(e.data) : std::nullopt;
      if (v && jstr(*v, KIND) == kind::HI) {
        peer = e.peer;
        fake.send(e.peer, bytes_encode(Json{{KIND, kind::HELLO}, {"ver", protocol::VERSION}, {"peer", 3}, {"peers", Json::array()},
                                            {"mod", true}, {"spec", true}, {"room", "b-room"}}),
                  true);
        fake.flush();
      }
    }
  };
  ASSERT_TRUE(run_until(*tree, [&] {
    serve();
    return p.ready();
  }));
  ASSERT_TRUE(p.value());
  ASSERT_TRUE(a->in_world());
  fake.send(peer, bytes_encode(Json{{KIND, kind::NO_SPECTATOR}, {"why", "mod"}}), true);
  fake.flush();
  ASSERT_TRUE(run_until(*tree, [&] {
    serve();
    return !a->in_world();
  }));
  EXPECT_EQ(a->fail_why, "THIS ACCOUNT IS NOT A VERIFIED MOD");
  EXPECT_EQ(a->status, "SPECTATOR: THIS ACCOUNT IS NOT A VERIFIED MOD");
  vt::test::run_for(*tree, 1.0);
  EXPECT_FALSE(a->in_world());
  EXPECT_EQ(a->fail_why, "THIS ACCOUNT IS NOT A VERIFIED MOD");
}

TEST_F(NetRelay, GarbageFromTheServerIsSkippedAndTheRoomGoesOn) {
  boot();  // unused: the client talks to a hostile stand-in on the real transport
  EnetHost fake;
  ASSERT_TRUE(fake.create_server(0, 4, "127.0.0.1"));
  Net* a = client("alice");
  a->opt.server_port = fake.local_port();
  std::vector<std::pair<int, Json>> got;
  a->packet.connect([&](int p, Json d) { got.emplace_back(p, d); });
  Pending<bool> p = a->join_code("junk");
  int conn = 0;
  auto serve = [&] {
    std::vector<NetEvent> ev;
    fake.poll(ev);
    for (auto& e : ev) {
      if (e.type == NetEvent::CONNECT) conn = e.peer;
      auto v = e.type == NetEvent::RECEIVE ? bytes_decode(e.data) : std::nullopt;
      if (!v || jstr(*v, KIND) != kind::HI) continue;
      auto send = [&](const Json& m) { fake.send(conn, bytes_encode(m), true); };
      send(Json{{KIND, kind::HELLO}, {"ver", "vt-net-2"}, {"peer", 2}, {"peers", "everyone"}, {"mod", "yes"}, {"pv", 5}});
      send(Json{{KIND, kind::JOIN}, {"peer", 7}, {"name", 12}, {"user", Json::array()}});
      fake.send(conn, Bytes{0xff, 0x00, 0x13}, true);
      fake.send(conn, Bytes(20000, 0x41), true);
      send(Json::array({1, 2, 3}));
      send(Json{{KIND, kind::FROM}, {"p", "7"}, {"d", {{"t", "tap"}}}});
      send(Json{{KIND, kind::FROM}, {"p", 99}, {"d", {{"t", "tap"}}}});  // never announced
      send(Json::array({99, Json::binary({1, 2})}));
      send(Json{{KIND, kind::STATS}, {"l", {{1}, "x", {7, "slow", 1.0}, {7, 20, std::numeric_limits<double>::infinity()}}}});
      send(Json{{KIND, kind::WATCH}, {"n", -5}});
      send(Json{{KIND, kind::WHERE}, {"l", {{"u", 5}}}});
      send(Json{{KIND, kind::INVITE}, {"from", 3}, {"room", Json::object()}});
      send(Json{{KIND, kind::BOOST}, {"b", "lots"}});
      send(Json{{KIND, kind::LEFT}, {"peer", 99}});
      send(Json{{KIND, "nonsense"}});
      send(Json{{KIND, kind::FROM}, {"p", 7}, {"d", {{"t", "tap"}, {"ok", true}}}});
      fake.flush();
    }
  };
  ASSERT_TRUE(run_until(*tree, [&] {
    serve();
    return p.ready() && !got.empty();
  }));
  vt::test::run_for(*tree, 0.2);
  EXPECT_TRUE(p.value());
  EXPECT_TRUE(a->in_world());
  EXPECT_EQ(a->peers(), std::vector<int>{7});
  EXPECT_EQ(jstr(a->peers_info[7], "name"), "MONKE");
  EXPECT_FALSE(a->server_mod);
  EXPECT_EQ(a->watched, 0);
  EXPECT_TRUE(a->invites.empty());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 7);
  EXPECT_TRUE(jbool(got[0].second, "ok"));
  a->packet.disconnect_all();
  a->leave_world();
}

}  // namespace

namespace {

// "stun://host:port" or "turn://user:pass@host:port" -> whether host is a 127.0.0.0/8 address.
bool on_this_machine(const std::string& server) {
  std::string rest = server.substr(server.find("://") == std::string::npos ? 0 : server.find("://") + 3);
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  return rest.rfind("127.", 0) == 0;
}

}  // namespace

// The loopback stack as scripts/run starts it: the real backend and relay on 127.0.0.1, and two
// players whose connection services read the settings the game ships, with no test overrides. The
// voice channels beside the relay and a direct room's connections ask no server off this machine
// (the ICE agent's servers as the WebRTC element holds them), and no region is looked up.
TEST_F(NetRelay, ARoomJoinInTheLoopbackStackAsksNoServerOffThisMachine) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  boot(strf("http://127.0.0.1:%d", be.port()), vt::test::TEST_KEY);
  Net* n[2];
  Voice* v[2];
  for (int i = 0; i < 2; ++i) {
    auto made = std::make_unique<Net>();
    made->set_name(strf("Net_%d", i));
    made->backend = guest(std::to_string(i), be);
    made->opt.server_host = "127.0.0.1";
    made->opt.server_port = server->local_port();
    EXPECT_TRUE(made->ice.empty());
    EXPECT_TRUE(made->turn.empty());
    EXPECT_TRUE(made->region_probes.empty());
    n[i] = tree->root()->add_child(std::move(made));
    auto voice = std::make_unique<Voice>();
    voice->net = n[i];
    v[i] = tree->root()->add_child(std::move(voice));
  }
  auto check = [](WebRtcPeer* c) {
    ASSERT_NE(c, nullptr);
    for (const std::string& s : c->ice_servers()) EXPECT_TRUE(on_this_machine(s)) << s;
  };
  ASSERT_TRUE(join(n[0], "home"));
  ASSERT_TRUE(join(n[1], "home"));
  EXPECT_EQ(n[0]->link, "dedicated");
  ASSERT_TRUE(run_until(*tree, [&] { return v[0]->connection(n[1]->my_peer) && v[1]->connection(n[0]->my_peer); },
                        30.0));
  check(v[0]->connection(n[1]->my_peer));
  check(v[1]->connection(n[0]->my_peer));

  // A direct room, signalled through the backend.
  for (Net* x : n) {
    x->leave_world();
    x->opt.p2p = true;
  }
  ASSERT_TRUE(join(n[0], "away"));
  ASSERT_TRUE(join(n[1], "away"));
  EXPECT_EQ(n[0]->link, "p2p");
  ASSERT_TRUE(run_until(*tree, [&] {
    return n[0]->direct_connection(n[1]->my_peer) && n[1]->direct_connection(n[0]->my_peer);
  }, 30.0));
  check(n[0]->direct_connection(n[1]->my_peer));
  check(n[1]->direct_connection(n[0]->my_peer));
  EXPECT_TRUE(n[0]->region.empty());
  tree.reset();  // closes the connections before the backend stops
}

// An operator's "net/turn.cfg" names the servers, and only well-formed entries count.
TEST_F(NetRelay, TheOperatorsLinkFileNamesTheAddressTurnAndRegionServers) {
  std::string path = (dir / "turn.cfg").string();
  std::ofstream(path) << "[ice]\nstun = [\"stun:127.0.0.1:3478\", \"http://nope\", 7]\n"
                         "[turn]\nurls = \" turn:127.0.0.1:3479 , turns:127.0.0.1:5349, turn:127.0.0.1:3480?transport=tcp\"\n"
                         "username = \"game\"\ncredential = \"secret\"\n"
                         "[region]\nprobes = {\"EU\": \"http://127.0.0.1:1/ping\"}\n";
  Net n;
  n.load_link_settings(path);
  EXPECT_EQ(n.ice, std::vector<std::string>{"stun:127.0.0.1:3478"});
  ASSERT_EQ(n.turn.size(), 1u);
  EXPECT_EQ(n.turn[0].url, "turn:127.0.0.1:3479");
  EXPECT_EQ(n.turn[0].username, "game");
  EXPECT_EQ(n.turn[0].credential, "secret");
  ASSERT_EQ(n.region_probes.size(), 1u);
  EXPECT_EQ(n.region_probes[0].first, "EU");
  EXPECT_TRUE(logged("[ice] stun entry \"http://nope\" is no stun: address"));
  // Voice asks the first address server alone; a direct link also the TURN relay.
  EXPECT_EQ(n.rtc_config(false).turn.size(), 0u);
  EXPECT_EQ(n.rtc_config(true).turn.size(), 1u);
  if (WebRtcPeer::available()) {
    WebRtcPeer c;
    ASSERT_TRUE(c.initialize(n.rtc_config(true)));
    EXPECT_EQ(c.ice_servers(), (std::vector<std::string>{"stun://127.0.0.1:3478", "turn://127.0.0.1:3479"}));
  }
  // A file that is gone leaves nothing behind.
  n.load_link_settings((dir / "none.cfg").string());
  EXPECT_TRUE(n.ice.empty() && n.turn.empty() && n.region_probes.empty());
}
