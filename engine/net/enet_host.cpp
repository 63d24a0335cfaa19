/*
 * Wraps one ENet host and turns its transport events into NetEvents addressed by integer
 * connection ids. An id is kept both in the ENet peer's data field and as the key in _peers, and
 * the two have to change together. poll drives everything: it reports the immediate disconnects
 * noted in _dropped, then services the socket, where drop_junk sees each datagram before ENet
 * parses it. wait only sleeps until something is due and then calls poll.
 */
#include "engine/net/enet_host.h"

#include <enet/enet.h>

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <ctime>
#include <mutex>

#include "engine/core/log.h"

namespace vt {

namespace {
constexpr enet_uint32 SERVICE_BATCH = 256;  // datagrams one service reads at most
bool g_enet_ok = false;
std::once_flag g_enet_once;
std::once_flag g_small_buffer_once;

// The junk count of the host being polled on this thread (the transport calls the filter inside
// its service, which only poll runs).
thread_local uint64_t* g_junk = nullptr;

// Called by the transport for every datagram before it reads a command of it: 1 drops it. A
// datagram passes when its header names a live connection slot whose address it comes from (with
// that connection's session), or when it is a whole connection request. Everything else is junk.
int ENET_CALLBACK drop_junk(ENetHost* host, ENetEvent*) {
  const enet_uint8* d = host->receivedData;
  const size_t n = host->receivedDataLength;
  auto junk = [] {
    if (g_junk) ++*g_junk;
    return 1;
  };
  if (!d || n < sizeof(enet_uint16)) return junk();
  // The first two bytes, high byte first, pack flags, session and peer id. For example 0x9005
  // carries the sent-time flag, session 1 and peer 5.
  enet_uint16 word = enet_uint16(enet_uint16(d[0]) << 8 | d[1]);
  const enet_uint16 flags = word & ENET_PROTOCOL_HEADER_FLAG_MASK;
  const enet_uint8 session = enet_uint8((word & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT);
  const enet_uint16 peer_id = word & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  // The sent time is the header's last field and is there only when its flag is set, so the first
  // command starts after 4 bytes or after 2.
  const size_t header = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : offsetof(ENetProtocolHeader, sentTime);
  if (n < header + sizeof(ENetProtocolCommandHeader)) return junk();
  if ((flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) && !host->compressor.context) return junk();
  // The highest id means the sender has no slot yet, so nothing but a connect command of full
  // length is let through.
  if (peer_id == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
    const enet_uint8 command = d[header] & ENET_PROTOCOL_COMMAND_MASK;
    if (command != ENET_PROTOCOL_COMMAND_CONNECT || n < header + sizeof(ENetProtocolConnect)) return junk();
    return 0;
  }
  if (peer_id >= host->peerCount) return junk();
  const ENetPeer& p = host->peers[peer_id];
  if (p.state == ENET_PEER_STATE_DISCONNECTED || p.state == ENET_PEER_STATE_ZOMBIE) return junk();
  // A peer dialled at the broadcast address is answered from some real address, so for it only the
  // port has to match.
  if (p.address.port != host->receivedAddress.port ||
      (p.address.host != host->receivedAddress.host && p.address.host != ENET_HOST_BROADCAST))
    return junk();
  // Until the handshake has filled in outgoingPeerID the session is not settled, so it is compared
  // only from then on.
  if (p.outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID && session != p.incomingSessionID) return junk();
  return 0;
}
}  // namespace

EnetHost::EnetHost() = default;
EnetHost::~EnetHost() { close(); }

bool EnetHost::_ensure_init() {
  // ENet is initialised once per process and the outcome is kept, so after a failure each later
  // host fails the same way.
  std::call_once(g_enet_once, [] {
    g_enet_ok = enet_initialize() == 0;
    if (g_enet_ok) std::atexit(enet_deinitialize);
  });
  if (!g_enet_ok) _error = "transport could not be initialised";
  return g_enet_ok;
}

bool EnetHost::create_server(int port, int max_peers, const std::string& bind_ip) {
  // The old host goes first, so a failed call leaves no open host, not the previous one.
  close();
  if (!_ensure_init()) return false;
  if (port < 0 || port > 65535) {
    _error = strf("bad port %d", port);
    return false;
  }
  ENetAddress addr{};
  addr.host = ENET_HOST_ANY;
  addr.port = static_cast<enet_uint16>(port);
  if (!bind_ip.empty() && enet_address_set_host_ip(&addr, bind_ip.c_str()) != 0) {
    _error = "bad bind address " + bind_ip;
    return false;
  }
  if (max_peers < 1) max_peers = 1;
  // Peer ids are 12 bits wide and 4095 itself means "no id", which leaves 0 to 4094 for slots;
  // ENet refuses to create a host with more.
  if (max_peers > 4095) max_peers = 4095;
  _host = enet_host_create(&addr, static_cast<size_t>(max_peers), CHANNELS, 0, 0);
  if (!_host) {
    _error = "address in use or not available";
    return false;
  }
  _server = true;
  _error.clear();
  _size_receive_buffer();
  return true;
}

bool EnetHost::create_client(const std::string& bind_ip) {
  close();
  if (!_ensure_init()) return false;
  ENetAddress addr{};
  addr.host = ENET_HOST_ANY;
  addr.port = 0;
  if (!bind_ip.empty() && enet_address_set_host_ip(&addr, bind_ip.c_str()) != 0) {
    _error = "bad bind address " + bind_ip;
    return false;
  }
  // With a null address ENet does not bind the socket, and the system assigns a port when the
  // first datagram goes out.
  _host = enet_host_create(bind_ip.empty() ? nullptr : &addr, 1, CHANNELS, 0, 0);
  if (!_host) {
    _error = "no client socket";
    return false;
  }
  _server = false;
  _error.clear();
  _size_receive_buffer();
  return true;
}

// Also installs the datagram filter, so both create functions have to call it, and only once _host
// is set.
void EnetHost::_size_receive_buffer() {
  _host->intercept = drop_junk;
  // A privileged process may go past the system's ceiling; any other gets at most that ceiling.
  int want = RECEIVE_BUFFER;
  if (::setsockopt(_host->socket, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
    enet_socket_set_option(_host->socket, ENET_SOCKOPT_RCVBUF, RECEIVE_BUFFER);
  const int got = receive_buffer();
  if (got < RECEIVE_BUFFER)
    std::call_once(g_small_buffer_once, [got] {
      log_warn(strf("EnetHost: the system gives a socket %d kB to receive into of the %d kB asked; a flood may cost "
                    "honest datagrams (raise net.core.rmem_max)",
                    got >> 10, RECEIVE_BUFFER >> 10));
    });
}

int EnetHost::receive_buffer() const {
  if (!_host) return 0;
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(_host->socket, SOL_SOCKET, SO_RCVBUF, &v, &len) != 0) return 0;
  return v;
}

int EnetHost::connect(const std::string& host, int port) {
  if (!_host) {
    _error = "no host";
    return 0;
  }
  if (port <= 0 || port > 65535) {
    _error = strf("bad port %d", port);
    return 0;
  }
  ENetAddress addr{};
  if (enet_address_set_host(&addr, host.c_str()) != 0) {
    _error = "can't resolve " + host;
    return 0;
  }
  addr.port = static_cast<enet_uint16>(port);
  ENetPeer* p = enet_host_connect(_host, &addr, CHANNELS, 0);
  if (!p) {
    _error = "no free connection slot";
    return 0;
  }
  int id = _server ? _next_id++ : SERVER_PEER;
  if (!_server) {
    // A client has one connection; a new connect replaces the old one.
    for (auto& [old_id, old] : _peers) enet_peer_reset(old);
    _peers.clear();
  }
  // The field holds the id itself, not a pointer to anything. poll reads it back on CONNECT and so
  // tells this outgoing connection from an incoming one, whose field is still null.
  p->data = reinterpret_cast<void*>(static_cast<intptr_t>(id));
  _peers[id] = p;
  return id;
}

// Peers are told before the socket is destroyed, and no DISCONNECT events follow, since both lists
// are emptied. The map has to be cleared because its pointers lead into the destroyed host.
// _next_id is kept, so a server opened later on this object goes on with fresh ids.
void EnetHost::close() {
  if (_host) {
    for (auto& [id, p] : _peers) enet_peer_disconnect_now(p, 0);
    enet_host_flush(_host);
    enet_host_destroy(_host);
    _host = nullptr;
  }
  _peers.clear();
  _dropped.clear();
}

// The limits live in the ENet host, so they have to be set after each create call; without a host
// this does nothing.
void EnetHost::limit_incoming(size_t max_message, size_t max_waiting) {
  if (!_host) return;
  _host->maximumPacketSize = max_message;
  _host->maximumWaitingData = max_waiting;
}

int EnetHost::local_port() const {
  if (!_host) return 0;
  if (_host->address.port != 0) return _host->address.port;
  // A client's socket was bound to any port: the system knows which.
  ENetAddress a{};
  return enet_socket_get_address(_host->socket, &a) == 0 ? a.port : 0;
}

// 0 stands for a null peer or a slot that has no id.
int EnetHost::_id_of(_ENetPeer* p) const {
  return p ? static_cast<int>(reinterpret_cast<intptr_t>(p->data)) : 0;
}

_ENetPeer* EnetHost::_peer(int id) const {
  auto it = _peers.find(id);
  return it == _peers.end() ? nullptr : it->second;
}

void EnetHost::poll(std::vector<NetEvent>& out) {
  // These go out before the socket is serviced, because a freed slot may be taken by a new
  // connection in this same poll.
  for (int id : _dropped) {
    NetEvent e;
    e.type = NetEvent::DISCONNECT;
    e.peer = id;
    out.push_back(std::move(e));
  }
  _dropped.clear();
  if (!_host) return;
  // Points the filter's counter at this host and restores the former pointer on every way out, so
  // hosts polled on one thread count separately.
  struct Counting {
    explicit Counting(uint64_t* c) : before(g_junk) { g_junk = c; }
    ~Counting() { g_junk = before; }
    uint64_t* before;
  } counting(&_junk);
  ENetEvent ev;
  const enet_uint32 first = _host->totalReceivedPackets;
  size_t bytes = 0;
  // One service reads at most a few hundred datagrams and says nothing when none of them made an
  // event: ask the socket itself whether more wait. Bounded, so a flood cannot hold one poll.
  for (int guard = 0; guard < 100000; ++guard) {
    // Unsigned differences of this counter stay right when it wraps: from 4294967290 to 10 counts
    // as 16.
    const enet_uint32 before = _host->totalReceivedPackets;
    if (bytes >= MAX_BYTES_PER_POLL) break;
    int r = enet_host_service(_host, &ev, 0);
    if (r < 0) break;
    if (r == 0) {
      // A service that read fewer than its batch found the socket empty.
      if (_host->totalReceivedPackets - before < SERVICE_BATCH) break;
      if (_host->totalReceivedPackets - first >= MAX_DATAGRAMS_PER_POLL || !_readable(0)) break;
      continue;
    }
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        int id = _id_of(ev.peer);
        if (id == 0) {  // incoming connection: give it the next id
          id = _next_id++;
          if (_next_id <= 1) _next_id = 2;
          ev.peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(id));
        }
        _peers[id] = ev.peer;
        NetEvent e;
        e.type = NetEvent::CONNECT;
        e.peer = id;
        out.push_back(std::move(e));
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        int id = _id_of(ev.peer);
        // ENet reuses slots without clearing this field; a stale id would make the next incoming
        // connection look already numbered.
        ev.peer->data = nullptr;
        // Only a connection still in the map is reported, so none ends twice. An outgoing attempt
        // that times out also ends here, giving a DISCONNECT without any CONNECT before it.
        if (id != 0 && _peers.erase(id)) {
          NetEvent e;
          e.type = NetEvent::DISCONNECT;
          e.peer = id;
          out.push_back(std::move(e));
        }
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        int id = _id_of(ev.peer);
        if (id != 0 && _peers.count(id)) {
          NetEvent e;
          e.type = NetEvent::RECEIVE;
          e.peer = id;
          e.channel = ev.channelID;
          e.data.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          bytes += ev.packet->dataLength;
          out.push_back(std::move(e));
        }
        // A received packet belongs to the receiver. Its bytes were copied above, so it is freed
        // here whether or not the sender was known.
        enet_packet_destroy(ev.packet);
        break;
      }
      default:
        break;
    }
  }
}

bool EnetHost::_readable(uint64_t timeout_usec) const {
  if (!_host) return false;
  pollfd p{};
  p.fd = _host->socket;
  p.events = POLLIN;
  timespec t{};
  t.tv_sec = static_cast<time_t>(timeout_usec / 1000000);
  // The remainder goes from microseconds to nanoseconds: 1500250 gives 1 s and 500250000 ns.
  t.tv_nsec = static_cast<long>(timeout_usec % 1000000) * 1000;
  return ::ppoll(&p, 1, &t, nullptr) > 0 && (p.revents & POLLIN) != 0;
}

bool EnetHost::wait(std::vector<NetEvent>& out, uint64_t timeout_usec) {
  size_t before = out.size();
  // Events the transport already holds (a disconnect at once, a message taken with an earlier
  // datagram) must not wait for the next one.
  bool ready = !_dropped.empty() || (_host && !enet_list_empty(&_host->dispatchQueue));
  // With an event already due the socket wait is skipped. Without a host _readable returns false
  // at once, so the call does not sleep.
  bool woke = ready || _readable(timeout_usec);
  poll(out);
  // Servicing can yield events with no datagram at all, such as a connection timing out, so new
  // entries count as waking too.
  return woke || out.size() > before;
}

bool EnetHost::send(int peer, const Bytes& data, bool reliable) {
  return send(peer, data.data(), data.size(), reliable);
}

bool EnetHost::send(int peer, const uint8_t* data, size_t size, bool reliable) {
  ENetPeer* p = _peer(peer);
  if (!_host || !p || p->state != ENET_PEER_STATE_CONNECTED) return false;
  // ENet copies the bytes into the packet, so the caller's buffer is free again on return.
  ENetPacket* pkt = enet_packet_create(data, size, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (!pkt) return false;
  if (enet_peer_send(p, reliable ? NetEvent::CHANNEL_RELIABLE : NetEvent::CHANNEL_UNRELIABLE, pkt) != 0) {
    // ENet takes over the packet only when the send succeeds; after a failure it is still ours to
    // free.
    enet_packet_destroy(pkt);
    return false;
  }
  return true;
}

void EnetHost::flush() {
  if (_host) enet_host_flush(_host);
}

void EnetHost::disconnect(int peer, bool later) {
  ENetPeer* p = _peer(peer);
  if (!p) return;
  if (later) {
    enet_peer_disconnect_later(p, 0);
  } else {
    enet_peer_disconnect_now(p, 0);
    // ENet has reset the slot and raises no local event for this, so the id is forgotten here and
    // left for poll to report. The delayed path keeps its entry, which the later event needs.
    p->data = nullptr;
    _peers.erase(peer);
    _dropped.push_back(peer);
  }
}

// Stricter than has_peer: a connection still shaking hands or closing is known but not connected.
bool EnetHost::is_connected(int peer) const {
  ENetPeer* p = _peer(peer);
  return p && p->state == ENET_PEER_STATE_CONNECTED;
}

void EnetHost::throttle_configure(int peer, uint32_t interval_ms, uint32_t acceleration, uint32_t deceleration) {
  if (ENetPeer* p = _peer(peer)) enet_peer_throttle_configure(p, interval_ms, acceleration, deceleration);
}

uint32_t EnetHost::round_trip_ms(int peer) const {
  ENetPeer* p = _peer(peer);
  return p ? p->roundTripTime : 0;
}

uint32_t EnetHost::packet_loss(int peer) const {
  ENetPeer* p = _peer(peer);
  return p ? p->packetLoss : 0;
}

std::string EnetHost::peer_address(int peer) const {
  ENetPeer* p = _peer(peer);
  if (!p) return "";
  char buf[64] = {0};
  enet_address_get_host_ip(&p->address, buf, sizeof buf);
  return strf("%s:%u", buf, static_cast<unsigned>(p->address.port));
}

std::string EnetHost::peer_ip(int peer) const {
  ENetPeer* p = _peer(peer);
  if (!p) return "";
  char buf[64] = {0};
  enet_address_get_host_ip(&p->address, buf, sizeof buf);
  return buf;
}

}  // namespace vt
