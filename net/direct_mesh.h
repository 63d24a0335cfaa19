#pragma once
// DirectMesh: Net's direct room. A WebRTC connection to every other player, whose offers, answers
// and candidates travel through the signalling channel (the backend's mailboxes or local files).
// A peer is announced once its connection is up; a room whose connections all stay pending falls
// back to the dedicated relay.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/pending.h"
#include "engine/net/webrtc_mesh.h"
#include "net/signal_channel.h"

namespace vt {

class Net;

class DirectMesh {
 public:
  static constexpr double P2P_FALLBACK = 5.0;
  static constexpr double HEARTBEAT = 15.0;
  static constexpr double CONNECT_TIMEOUT = 20.0;
  static constexpr size_t MAX_EARLY_ICE = 64;
  static constexpr size_t MAX_EARLY_PEERS = 64;  // peer ids with held candidates
  static constexpr double POLL_PENDING = 0.25;
  static constexpr double POLL_IDLE = 1.0;
  static constexpr int PING_STREAM_ID = 3;  // negotiated stream of the direct pings, made on both sides

  explicit DirectMesh(Net& net) : _net(net) {}

  bool exists() const { return _mesh != nullptr; }
  WebRtcPeer* connection(int peer) const { return _mesh ? _mesh->peer(peer) : nullptr; }
  // The signalling channel of the room being joined or held; null without one.
  SignalChannel* channel() const { return _channel.get(); }
  void make_channel();
  void drop_channel();

  // A new join: the fallback may happen again and nothing has failed yet.
  void reset_fallback();
  void clear_failures() { _fail_count = 0; }

  // Opens the mesh from a signalling join's result and offers to the players already there.
  void open(const Json& result);
  // Closes every connection and leaves the channel; say_bye tells the connected players first.
  void close(bool say_bye);
  void send(int peer, const Bytes& b, bool reliable);
  void send_ping(int peer, const Json& m);
  void poll(double dt);
  Pending<bool> fallback_to_relay(const Json& server);

 private:
  struct Direct {
    double age = 0.0;
    bool remote_set = false;
    int ping_channel = -1;  // unordered, never retransmitted; -1: pings use the unreliable channel
  };

  WebRtcConfig _rtc_config() const;
  void _add(int peer, const Json& info, bool offer);
  void _drop(int peer);
  Task _take_task();
  void _take_signals(const Json& rows);
  void _take_message(int peer, const Bytes& data);
  Task _fallback_task(Json server, Pending<bool> out);

  Net& _net;
  std::unique_ptr<SignalChannel> _channel;
  std::unique_ptr<WebRtcMesh> _mesh;
  std::map<int, Direct> _direct;
  std::map<int, std::vector<Json>> _early;  // candidates that came before their connection's description
  bool _taking = false;
  double _poll_left = 0.0;
  double _heartbeat_left = HEARTBEAT;
  double _p2p_wait = 0.0;
  bool _fell_back = false;
  int _fail_count = 0;
};

}  // namespace vt
