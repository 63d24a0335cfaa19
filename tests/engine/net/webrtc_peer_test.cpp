// Two real WebRTC peers in one process on loopback: UPnP off, 127.0.0.1 as the only local address,
// no STUN or TURN servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <map>

#include "engine/net/webrtc_mesh.h"
#include "engine/net/webrtc_peer.h"

using namespace vt;

// GLib allocates a buffer in its library constructor and keeps it for the process: not a leak of ours.
// Full stacks are recorded so that the rule can see where the buffer came from.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
// The sanitizer runtime finds this function by its exact name, hence the C linkage.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// One end of a connection with what exchange() has seen it report. The lists grow over the whole
// test, so later waits count messages from the start and not from the last call.
struct Side {
  WebRtcPeer peer;
  std::vector<WebRtcPeer::Event> events;
  std::vector<std::string> candidates;
  std::vector<std::pair<int, Bytes>> messages;
  std::vector<std::string> opened;
};

// Polls both peers and carries descriptions and candidates across, like a signalling channel would.
bool exchange(Side& a, Side& b, const std::function<bool()>& until, int max_ms = 10000) {
  // Stops at the deadline or after 5000 rounds, whichever comes first, and returns whether the
  // condition was met.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  for (int i = 0; i < 5000 && std::chrono::steady_clock::now() < end; ++i) {
    // Each round serves both directions with the same body: first a's events go to b, then b's to
    // a.
    for (auto [me, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      std::vector<WebRtcPeer::Event> ev;
      me->peer.poll(ev);
      for (auto& e : ev) {
        if (e.type == WebRtcPeer::Event::DESCRIPTION) {
          // Nobody asks for an answer in this code: the peer that takes an offer has to produce
          // one itself, and it travels back through this same branch as that peer's own
          // DESCRIPTION event.
          EXPECT_TRUE(other->peer.set_remote_description(e.sdp_type, e.sdp));
        }
        if (e.type == WebRtcPeer::Event::CANDIDATE) {
          me->candidates.push_back(e.candidate);
          other->peer.add_ice_candidate(e.media, e.index, e.candidate);
        }
        if (e.type == WebRtcPeer::Event::MESSAGE) me->messages.emplace_back(e.channel, e.data);
        if (e.type == WebRtcPeer::Event::CHANNEL_OPEN) me->opened.push_back(e.label);
        // The move comes last because the lines above still read the event's fields.
        me->events.push_back(std::move(e));
      }
    }
    if (until()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return until();
}

TEST(WebRtcPeer, LoopbackPeersOpenChannelsAndTalk) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  WebRtcConfig cfg;
  cfg.loopback_only = true;
  Side a, b;
  ASSERT_TRUE(a.peer.initialize(cfg)) << a.peer.error();
  ASSERT_TRUE(b.peer.initialize(cfg)) << b.peer.error();
  // The voice channel: negotiated with a fixed id on both sides, unordered, no retransmission.
  int va = a.peer.create_channel("voice", false, 0, 3);
  int vb = b.peer.create_channel("voice", false, 0, 3);
  // The result is the channel's index, not the id 3 passed in: the reliable and unreliable
  // channels come before it, so the first one added is 2.
  ASSERT_EQ(va, 2);
  ASSERT_EQ(vb, 2);
  // Only one side offers, and both have created the voice channel by then.
  ASSERT_TRUE(a.peer.create_offer());
  auto all_open = [&] {
    for (Side* s : {&a, &b})
      for (int c : {WebRtcPeer::CHANNEL_RELIABLE, WebRtcPeer::CHANNEL_UNRELIABLE, 2})
        if (!s->peer.channel_open(c)) return false;
    return true;
  };
  ASSERT_TRUE(exchange(a, b, all_open));
  EXPECT_FALSE(a.candidates.empty());
  for (auto& c : a.candidates) EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
  for (auto& c : b.candidates) EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;

  ASSERT_TRUE(a.peer.send(WebRtcPeer::CHANNEL_RELIABLE, Bytes{1, 2, 3}));
  ASSERT_TRUE(a.peer.send(WebRtcPeer::CHANNEL_UNRELIABLE, Bytes{4}));
  // Round brackets on purpose: 4096 bytes of value 7. With braces it would be a list of values.
  ASSERT_TRUE(b.peer.send(2, Bytes(4096, 7)));
  ASSERT_TRUE(exchange(a, b, [&] { return b.messages.size() >= 2 && !a.messages.empty(); }));
  // Channels are independent streams: look each message up by its channel.
  auto on = [](Side& s, int ch) {
    // Gives the first message on that channel, or empty bytes when none came, so a missing message
    // fails the comparison below.
    for (auto& [c, d] : s.messages)
      if (c == ch) return d;
    return Bytes{};
  };
  EXPECT_EQ(on(b, WebRtcPeer::CHANNEL_RELIABLE), (Bytes{1, 2, 3}));
  EXPECT_EQ(on(b, WebRtcPeer::CHANNEL_UNRELIABLE), (Bytes{4}));
  EXPECT_EQ(a.messages[0].first, 2);
  EXPECT_EQ(a.messages[0].second.size(), 4096u);
  // The channels can be open before both peers report CONNECTED, so this allows up to 3 s more.
  // The result is not checked here; the next line checks a's state.
  exchange(a, b, [&] { return a.peer.state() == WebRtcPeer::CONNECTED && b.peer.state() == WebRtcPeer::CONNECTED; }, 3000);
  EXPECT_EQ(a.peer.state(), WebRtcPeer::CONNECTED);

  // Nonsense from the other side is refused, and the channels stay up.
  EXPECT_FALSE(b.peer.set_remote_description("offer", "not a description"));
  EXPECT_FALSE(b.peer.set_remote_description("pranswer", "v=0"));
  EXPECT_FALSE(b.peer.add_ice_candidate("", -1, "x"));
  // No channel has index 9, so the send reports false.
  EXPECT_FALSE(a.peer.send(9, Bytes{1}));
  EXPECT_TRUE(a.peer.send(WebRtcPeer::CHANNEL_RELIABLE, Bytes{5}));
  // The third message, {5}, proves the refused input did not break the connection.
  ASSERT_TRUE(exchange(a, b, [&] { return b.messages.size() >= 3; }));

  a.peer.close();
  EXPECT_EQ(a.peer.state(), WebRtcPeer::CLOSED);
  EXPECT_FALSE(a.peer.send(WebRtcPeer::CHANNEL_RELIABLE, Bytes{1}));
  b.peer.close();
}

}  // namespace

namespace {

TEST(WebRtcMesh, SendsToOnePeerOrEveryone) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  WebRtcConfig cfg;
  cfg.loopback_only = true;
  // Mesh of peer 1 with connections to 2 and 3; each of those holds its side alone.
  WebRtcMesh hub;
  // Meshes are created in place by others[id], keyed by the peer number the hub uses for them.
  std::map<int, WebRtcMesh> others;
  for (int id : {2, 3}) {
    auto mine = std::make_unique<WebRtcPeer>();
    auto theirs = std::make_unique<WebRtcPeer>();
    ASSERT_TRUE(mine->initialize(cfg));
    ASSERT_TRUE(theirs->initialize(cfg));
    // The hub makes both offers; the far meshes only respond. Each of them knows the hub as peer
    // 1.
    hub.add_peer(id, std::move(mine))->create_offer();
    others[id].add_peer(1, std::move(theirs));
  }
  std::map<int, std::vector<Bytes>> got;  // by receiving peer
  // Like exchange(), but routed by peer number: an event the hub reports for peer 3 goes to
  // others[3].peer(1), and what mesh 3 reports goes to hub.peer(3). Only messages that reach the
  // far meshes are kept.
  auto pump = [&](const std::function<bool()>& until) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 5000 && std::chrono::steady_clock::now() < end && !until(); ++i) {
      std::vector<WebRtcMesh::Event> ev;
      hub.poll(ev);
      for (auto& e : ev) {
        WebRtcPeer* far = others[e.peer].peer(1);
        if (e.ev.type == WebRtcPeer::Event::DESCRIPTION) far->set_remote_description(e.ev.sdp_type, e.ev.sdp);
        if (e.ev.type == WebRtcPeer::Event::CANDIDATE) far->add_ice_candidate(e.ev.media, e.ev.index, e.ev.candidate);
      }
      for (auto& [id, m] : others) {
        // The vector is shared by all the polls of a round, so the events already handled are
        // dropped first.
        ev.clear();
        m.poll(ev);
        for (auto& e : ev) {
          WebRtcPeer* near = hub.peer(id);
          if (e.ev.type == WebRtcPeer::Event::DESCRIPTION) near->set_remote_description(e.ev.sdp_type, e.ev.sdp);
          if (e.ev.type == WebRtcPeer::Event::CANDIDATE) near->add_ice_candidate(e.ev.media, e.ev.index, e.ev.candidate);
          if (e.ev.type == WebRtcPeer::Event::MESSAGE) got[id].push_back(e.ev.data);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return until();
  };
  ASSERT_TRUE(pump([&] { return hub.connected(2) && hub.connected(3) && others[2].connected(1) && others[3].connected(1); }));
  // Target 0 means every peer, so 2 and 3 both get {1}. The next send reaches 3 alone, and 4 is
  // not in the mesh. That makes one message for 2 and two for 3.
  EXPECT_TRUE(hub.send(0, Bytes{1}, true));
  EXPECT_TRUE(hub.send(3, Bytes{2}, false));
  EXPECT_FALSE(hub.send(4, Bytes{3}, true));
  ASSERT_TRUE(pump([&] { return got[2].size() == 1 && got[3].size() == 2; }));
  EXPECT_EQ(got[2][0], Bytes{1});
  hub.remove_peer(2);
  EXPECT_FALSE(hub.has_peer(2));
  EXPECT_EQ(hub.peer_ids(), std::vector<int>{3});
  hub.close();
  for (auto& [id, m] : others) m.close();
}

}  // namespace

namespace {

TEST(WebRtcPeer, RelayOnlyWithAnUnreachableTurnGathersNothingElse) {
  if (!WebRtcPeer::available()) GTEST_SKIP() << "no WebRTC element on this machine";
  WebRtcConfig cfg;
  cfg.loopback_only = true;
  cfg.relay_only = true;
  // The space in the user name and the @ and : in the password have meaning in a URI, so
  // initialize() has to cope with them.
  cfg.turn.push_back({"turn:127.0.0.1:9", "user name", "p@ss:word"});  // nothing listens there
  WebRtcPeer p;
  ASSERT_TRUE(p.initialize(cfg)) << p.error();
  ASSERT_TRUE(p.create_offer());
  bool described = false;
  std::vector<std::string> cands;
  // Gathering runs 1.5 s past the offer; a loaded machine may take a while to make the offer.
  auto now = std::chrono::steady_clock::now;
  auto give_up = now() + std::chrono::seconds(15);
  // Starts as the full 15 s and is cut to 1.5 s after the offer, never past give_up: an offer at 2
  // s ends the wait at 3.5 s, one at 14.5 s ends it at 15 s.
  auto end = give_up;
  while (now() < end) {
    std::vector<WebRtcPeer::Event> ev;
    p.poll(ev);
    for (auto& e : ev) {
      // Only the first good offer sets the end; a later description must not push it back.
      if (e.type == WebRtcPeer::Event::DESCRIPTION && !described) {
        described = e.sdp_type == "offer" && !e.sdp.empty();
        if (described) end = std::min(give_up, now() + std::chrono::milliseconds(1500));
      }
      if (e.type == WebRtcPeer::Event::CANDIDATE) cands.push_back(e.candidate);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(described);
  // An empty list passes, as is expected with no relay to reach. A host candidate would carry
  // another type and fail here.
  for (auto& c : cands) EXPECT_NE(c.find(" typ relay"), std::string::npos) << c;
  EXPECT_NE(p.state(), WebRtcPeer::CONNECTED);
}

}  // namespace
