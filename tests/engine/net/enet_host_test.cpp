#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/net/enet_host.h"
#include "engine/net/ipv4_lookup.h"

using namespace vt;

namespace {

struct Pair {
  EnetHost server, client;
  std::vector<NetEvent> sev, cev;
  int to_server = 0;  // the client's id of its server
  int to_client = 0;  // the server's id of the client

  bool until(const std::function<bool()>& pred, int max_ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < end; ++i) {
      server.poll(sev);
      client.poll(cev);
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return pred();
  }
  static int count(const std::vector<NetEvent>& ev, NetEvent::Type t) {
    int n = 0;
    for (auto& e : ev) n += e.type == t ? 1 : 0;
    return n;
  }
  bool open() {
    if (!server.create_server(0, 64, "127.0.0.1") || !client.create_client()) return false;
    to_server = client.connect("127.0.0.1", server.local_port());
    if (!until([&] { return count(sev, NetEvent::CONNECT) == 1 && count(cev, NetEvent::CONNECT) == 1; })) return false;
    to_client = sev[0].peer;
    sev.clear();
    cev.clear();
    return true;
  }
};

TEST(EnetHost, ConnectsWithPositiveIdsAndCarriesBothChannels) {
  Pair p;
  ASSERT_TRUE(p.open());
  EXPECT_EQ(p.to_server, EnetHost::SERVER_PEER);
  EXPECT_GE(p.to_client, 2);
  EXPECT_TRUE(p.server.is_connected(p.to_client));
  p.server.throttle_configure(p.to_client, 5000, EnetHost::THROTTLE_SCALE, 0);

  Bytes big(10000, 0x5a);
  ASSERT_TRUE(p.client.send(p.to_server, Bytes{1, 2, 3}, true));
  ASSERT_TRUE(p.client.send(p.to_server, Bytes{4}, false));
  ASSERT_TRUE(p.client.send(p.to_server, big, true));
  p.client.flush();
  ASSERT_TRUE(p.until([&] { return p.sev.size() == 3; }));
  EXPECT_EQ(p.sev[0].data, (Bytes{1, 2, 3}));
  EXPECT_TRUE(p.sev[0].reliable());
  EXPECT_FALSE(p.sev[1].reliable());
  EXPECT_EQ(p.sev[2].data, big);
  EXPECT_EQ(p.sev[0].peer, p.to_client);
  EXPECT_LT(p.server.packet_loss(p.to_client), EnetHost::LOSS_SCALE);
  EXPECT_EQ(p.server.round_trip_ms(999), 0u);
  EXPECT_FALSE(p.server.send(999, Bytes{1}, true));
  EXPECT_NE(p.server.peer_address(p.to_client).find("127.0.0.1:"), std::string::npos);
}

TEST(EnetHost, DisconnectLaterDeliversTheQueueFirstAndNowIsImmediate) {
  Pair p;
  ASSERT_TRUE(p.open());
  p.server.send(p.to_client, Bytes{9, 9}, true);
  p.server.disconnect(p.to_client, true);
  ASSERT_TRUE(p.until([&] { return Pair::count(p.cev, NetEvent::DISCONNECT) == 1; }));
  ASSERT_GE(p.cev.size(), 2u);
  EXPECT_EQ(p.cev[0].type, NetEvent::RECEIVE);
  EXPECT_EQ(p.cev[0].data, (Bytes{9, 9}));
  ASSERT_TRUE(p.until([&] { return Pair::count(p.sev, NetEvent::DISCONNECT) == 1; }));

  Pair q;
  ASSERT_TRUE(q.open());
  q.server.disconnect(q.to_client, false);
  EXPECT_FALSE(q.server.has_peer(q.to_client));
  q.server.poll(q.sev);
  ASSERT_EQ(Pair::count(q.sev, NetEvent::DISCONNECT), 1);  // reported at the next poll
  ASSERT_TRUE(q.until([&] { return Pair::count(q.cev, NetEvent::DISCONNECT) == 1; }));
}

// Junk from another address, sent while the server does not poll: random bytes, a datagram that
// names the honest client's slot, a cut-off connection request. The socket holds it all; one poll
// reads it dry, drops every junk datagram on its header and still hands over the honest message
// that came behind the flood.
TEST(EnetHost, JunkIsDroppedOnItsHeaderAndAFloodHidesNoHonestMessage) {
  Pair p;
  ASSERT_TRUE(p.open());
  if (p.server.receive_buffer() < EnetHost::RECEIVE_BUFFER)
    GTEST_SKIP() << "this system caps a socket's receive buffer at " << p.server.receive_buffer() << " bytes";
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000003);  // 127.0.0.3
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(p.server.local_port()));
  auto spray = [&](const std::vector<uint8_t>& d) {
    return ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(d.size());
  };
  uint32_t seed = 11;
  int sent = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> d(1 + (seed = seed * 1664525u + 1013904223u) % 120);
    for (auto& b : d) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    d[0] &= 0x8f;  // never the slot of a connection request
    sent += spray(d) ? 1 : 0;
  }
  // The honest client's slot (the first), a reliable send's command: from the wrong address.
  sent += spray({0x00, 0x00, 0x86, 0x00, 0x00, 0x01, 0x00, 0x02, 0x41, 0x42}) ? 1 : 0;
  // A connection request cut short.
  sent += spray({0x0f, 0xff, 0x82, 0xff, 0x00, 0x01, 0x00, 0x00}) ? 1 : 0;
  ::close(fd);
  ASSERT_TRUE(p.client.send(p.to_server, Bytes{7, 7, 7}, false));
  p.client.flush();
  // One poll once everything is in the socket: the honest datagram is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  p.server.poll(p.sev);
  ASSERT_EQ(p.sev.size(), 1u);
  EXPECT_EQ(p.sev[0].data, (Bytes{7, 7, 7}));
  EXPECT_EQ(p.server.junk_dropped(), uint64_t(sent));
  EXPECT_EQ(p.client.junk_dropped(), 0u);
  // The honest pair talks on as before.
  ASSERT_TRUE(p.server.send(p.to_client, Bytes{8}, true));
  ASSERT_TRUE(p.until([&] { return Pair::count(p.cev, NetEvent::RECEIVE) == 1; }));
  EXPECT_EQ(Pair::count(p.sev, NetEvent::CONNECT), 0);
}

TEST(EnetHost, ListenFailuresAreReported) {
  EnetHost a, b;
  ASSERT_TRUE(a.create_server(0, 4, "127.0.0.1"));
  EXPECT_FALSE(b.create_server(a.local_port(), 4, "127.0.0.1"));
  EXPECT_FALSE(b.error().empty());
  EXPECT_FALSE(b.create_server(0, 4, "not-an-address"));
  EXPECT_FALSE(b.create_server(70000));
  EXPECT_FALSE(b.is_open());
}

TEST(Ipv4Lookup, ResolvesWithoutBlocking) {
  Ipv4Lookup l;
  l.start("127.0.0.1");
  EXPECT_EQ(l.poll(), Ipv4Lookup::DONE);
  EXPECT_EQ(l.address(), "127.0.0.1");
  l.start("localhost");
  for (int i = 0; i < 500 && l.poll() == Ipv4Lookup::PENDING; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(l.state(), Ipv4Lookup::DONE);
  EXPECT_EQ(l.address().rfind("127.", 0), 0u);
  l.start("");
  EXPECT_EQ(l.poll(), Ipv4Lookup::FAILED);
  EXPECT_FALSE(Ipv4Lookup::resolve_now(""));
  EXPECT_TRUE(Ipv4Lookup::is_address("10.1.2.3"));
  EXPECT_FALSE(Ipv4Lookup::is_address("10.1.2"));
}

}  // namespace
