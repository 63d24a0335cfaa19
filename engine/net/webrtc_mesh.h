#pragma once
// WebRtcMesh: the direct connections of one room, one WebRtcPeer per remote peer id. Sends go to
// one peer or, with peer 0, to every peer whose channel is open; poll() gathers every connection's
// events tagged with its peer id.
#include <map>
#include <memory>
#include <vector>

#include "engine/net/webrtc_peer.h"

namespace vt {

class WebRtcMesh {
 public:
  struct Event {
    int peer = 0;
    WebRtcPeer::Event ev;
  };

  // Takes the connection; an older connection of that id is closed.
  WebRtcPeer* add_peer(int peer, std::unique_ptr<WebRtcPeer> conn);
  void remove_peer(int peer);
  WebRtcPeer* peer(int peer) const;
  bool has_peer(int peer) const { return _peers.count(peer) != 0; }
  std::vector<int> peer_ids() const;
  // Whether the peer's standing channels are open.
  bool connected(int peer) const;

  // To one peer, or to every connected peer with peer 0. True when it went to at least one.
  bool send(int peer, const Bytes& data, bool reliable);
  void poll(std::vector<Event>& out);
  void close();

 private:
  std::map<int, std::unique_ptr<WebRtcPeer>> _peers;
};

}  // namespace vt
