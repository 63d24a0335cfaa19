#pragma once
// EnetHost: one UDP host of the reliable-UDP transport, as a server (many connections) or a client
// (one connection to a server). Two channels: 0 reliable-ordered, 1 unreliable-ordered.
// Nothing runs in the background: poll() services the socket and hands back every event, so all
// transport events reach the owner on its own thread.
//
// Junk costs little: the socket's receive buffer holds a flood's worth while the owner is busy
// elsewhere, and a datagram that names no connection from its own address (nor asks for one) is
// dropped on its header, before the transport reads any of its commands.
//
// Connection ids are positive and never reused within a host: a server numbers its clients from 2
// up (1 is how a client names its server).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/bytes.h"

struct _ENetHost;
struct _ENetPeer;

namespace vt {

struct NetEvent {
  enum Type { CONNECT, DISCONNECT, RECEIVE };
  Type type = RECEIVE;
  int peer = 0;
  int channel = 0;      // RECEIVE: 0 reliable, 1 unreliable
  Bytes data;           // RECEIVE only
  bool reliable() const { return channel == CHANNEL_RELIABLE; }
  static constexpr int CHANNEL_RELIABLE = 0;
  static constexpr int CHANNEL_UNRELIABLE = 1;
};

class EnetHost {
 public:
  static constexpr int SERVER_PEER = 1;            // the server, as its clients name it
  static constexpr uint32_t THROTTLE_SCALE = 32;   // the transport's full throttle
  static constexpr uint32_t LOSS_SCALE = 65536;    // packet loss is given against this scale
  static constexpr int CHANNELS = 2;
  // Bytes of datagrams the socket may hold between two polls (the kernel counts its own upkeep in
  // them too): a tenth of a second of 50,000 junk datagrams a second beside the honest ones.
  static constexpr int RECEIVE_BUFFER = 4 << 20;

  EnetHost();
  ~EnetHost();
  EnetHost(const EnetHost&) = delete;
  EnetHost& operator=(const EnetHost&) = delete;

  // Listens on port (0 picks a free one) for at most max_peers connections, on bind_ip when it is
  // a non-empty IPv4 address, else on every address. False with error() set on failure.
  bool create_server(int port, int max_peers = 64, const std::string& bind_ip = "");
  // A client host with one outgoing connection slot, then connect() to a server. bind_ip, when a
  // non-empty IPv4 address, is the local address it sends from (tests speak from 127.0.0.2 and up
  // to stand for other machines).
  bool create_client(const std::string& bind_ip = "");
  // Bounds what one connection can make this host hold: a message longer than max_message bytes
  // is refused while it is still arriving (its fragments are not kept), and a connection may hold
  // at most max_waiting bytes of messages the owner has not taken yet.
  void limit_incoming(size_t max_message, size_t max_waiting);
  // Starts connecting to an IPv4 address or host name (blocking lookup: pass an address already
  // resolved with Ipv4Lookup to stay non-blocking). Returns the connection id, 0 on failure.
  int connect(const std::string& host, int port);
  void close();  // closes the socket at once; every connection is forgotten
  bool is_open() const { return _host != nullptr; }
  const std::string& error() const { return _error; }
  int local_port() const;
  // The receive buffer the kernel gave the socket, in bytes (0 without a socket).
  int receive_buffer() const;
  // Datagrams dropped on their header since the host was made: no connection of theirs here.
  uint64_t junk_dropped() const { return _junk; }

  // Services the socket without waiting and appends every event that happened since the last
  // poll. It reads until the socket is drained (at most MAX_DATAGRAMS_PER_POLL datagrams), so a
  // flood of junk costs time but never hides the datagrams queued behind it.
  void poll(std::vector<NetEvent>& out);
  // Waits up to timeout_usec for a datagram (or an event already due), then polls. Returns whether
  // it woke for something rather than for the time-out.
  bool wait(std::vector<NetEvent>& out, uint64_t timeout_usec);
  static constexpr uint32_t MAX_DATAGRAMS_PER_POLL = 65536;
  // Bytes of messages one poll hands back at most: a flood waits in the socket for the next poll
  // instead of filling memory (one message past the bound still comes, so any message can).
  static constexpr size_t MAX_BYTES_PER_POLL = 8u << 20;
  // Queues a datagram for a connection. False when the connection is unknown or not established.
  bool send(int peer, const Bytes& data, bool reliable);
  bool send(int peer, const uint8_t* data, size_t size, bool reliable);
  // Sends what is queued now rather than at the next poll.
  void flush();

  // later=true: closes after everything queued has gone out (a DISCONNECT event follows);
  // later=false: tells the peer and forgets it at once (its DISCONNECT event comes at the next poll).
  void disconnect(int peer, bool later = true);
  bool is_connected(int peer) const;
  bool has_peer(int peer) const { return _peers.count(peer) != 0; }

  // Packet throttle: interval in ms, acceleration and deceleration against THROTTLE_SCALE.
  void throttle_configure(int peer, uint32_t interval_ms, uint32_t acceleration, uint32_t deceleration);
  // Round-trip time in ms (0 for an unknown connection).
  uint32_t round_trip_ms(int peer) const;
  // Packet loss as the transport counts it, against LOSS_SCALE (0 for an unknown connection).
  uint32_t packet_loss(int peer) const;
  std::string peer_address(int peer) const;
  // The connection's IPv4 address without the port ("" for an unknown connection).
  std::string peer_ip(int peer) const;

 private:
  int _id_of(_ENetPeer* p) const;
  _ENetPeer* _peer(int id) const;
  bool _ensure_init();
  bool _readable(uint64_t timeout_usec) const;
  void _size_receive_buffer();

  _ENetHost* _host = nullptr;
  bool _server = false;
  int _next_id = 2;
  std::map<int, _ENetPeer*> _peers;
  std::vector<int> _dropped;  // disconnected at once; their events go out at the next poll
  std::string _error;
  uint64_t _junk = 0;
};

}  // namespace vt
