#pragma once
// RelayLink: Net's link to a dedicated relay server. It opens the reliable-UDP link, says hello
// for the wanted room, and then reads the relay's envelopes: room messages and avatar states of
// the announced players go out through Net's packet signal, the relay's notices change Net's
// state (peers joining and leaving, spectators, the idle kick, boosts, presence, invitations).
#include <memory>
#include <string>

#include "engine/core/json.h"
#include "engine/core/pending.h"
#include "engine/net/enet_host.h"

namespace vt {

class Net;

class RelayLink {
 public:
  explicit RelayLink(Net& net) : _net(net) {}

  // A link is open or being opened (from the start of the handshake until it closes).
  bool exists() const { return _link != nullptr; }
  bool resolving() const { return _lookups > 0; }
  bool up() const { return _link && _up; }
  // The last server that said hello: {"host", "port"}, or null.
  const Json& server() const { return _server; }

  // Opens the link and says hello; true once the relay has admitted this client to the room.
  // On failure Net's fail_why says why.
  Pending<bool> handshake(const std::string& host, int port, const std::string& want);
  // A relay envelope (a dictionary or a raw pair), when the link is up.
  void send(const Json& m, bool reliable);
  // A room message or an avatar state for one peer (0: the room).
  void send_room(int peer, const Json& data, bool reliable);
  void flush();
  void close();
  void poll();

 private:
  Task _handshake_task(std::string host, int port, std::string want, Pending<bool> out);
  void _on_message(const Json& m);
  void _say_hello(const std::string& want);

  Net& _net;
  std::unique_ptr<EnetHost> _link;
  int _peer = 0;
  int _serial = 0;
  bool _up = false;
  bool _handshaking = false;
  int _lookups = 0;  // handshakes still resolving their server's name
  Json _answer;      // the handshake's answer
  Json _server;
};

}  // namespace vt
