/*
 * Opens and serves the one connection to a relay: it looks up the host, connects, says hello and,
 * once accepted, fills in Net's room, peer id and peer list. Incoming events are drained by poll,
 * which hands messages on to Net and its members and, during a handshake, stores the relay's
 * verdict in _answer for the waiting task to read. A handshake therefore advances only while poll
 * keeps being called. Each link gets a serial number, compared after anything that may have closed
 * or replaced the link.
 */
#include "net/relay_link.h"

#include <algorithm>

#include "engine/core/bytes.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/net/ipv4_lookup.h"
#include "game/progress/boosts.h"
#include "net/game_server.h"
#include "net/net.h"
#include "net/protocol.h"

namespace vt {

namespace k = protocol::kind;
using protocol::int_field;
using protocol::KIND;

Pending<bool> RelayLink::handshake(const std::string& host, int port, const std::string& want) {
  Pending<bool> out;
  _net.start(_handshake_task(host, port, want, out));
  return out;
}

// Lookup, connection and hello each have their own 5 second limit, so a silent relay given by name
// can hold a join for about 15 seconds.
Task RelayLink::_handshake_task(std::string host, int port, std::string want, Pending<bool> out) {
  Net& net = _net;
  const std::string where = strf("%s:%d", host.c_str(), port);
  const int gen = net._gen;
  std::string address = host;
  if (!Ipv4Lookup::is_address(host)) {
    auto look = std::make_shared<Ipv4Lookup>();
    look->start(host);
    ++_lookups;
    double waited = 0.0;
    while (look->poll() == Ipv4Lookup::PENDING && waited < Net::SERVER_TIMEOUT && gen == net._gen) {
      co_await net.tree()->next_frame();
      waited += net.tree()->last_dt();
    }
    --_lookups;
    // A changed generation means the player left or started another join meanwhile; fail_why is
    // left alone because it now belongs to that newer attempt.
    if (gen != net._gen) co_return out.set(false);
    if (look->state() != Ipv4Lookup::DONE) {
      net.fail_why = "CAN'T OPEN UDP TO " + where;
      co_return out.set(false);
    }
    address = look->address();
  }
  // The old link is kept through the lookup and closed only here, so a host name that cannot be
  // resolved does not cost the player a working connection.
  close();
  _link = std::make_unique<EnetHost>();
  const int serial = ++_serial;
  _peer = 0;
  if (_link->create_client()) _peer = _link->connect(address, port);
  if (_peer == 0) {
    _link.reset();
    net.fail_why = "CAN'T OPEN UDP TO " + where;
    co_return out.set(false);
  }
  _up = false;
  _handshaking = true;
  // False once this task's link is closed or another handshake has put its own in place; from then
  // on _link and _peer must not be used as this task's.
  auto mine = [this, serial] { return _link && _serial == serial; };
  double waited = 0.0;
  while (mine() && !_up && waited < Net::SERVER_TIMEOUT) {
    co_await net.tree()->next_frame();
    waited += net.tree()->last_dt();
  }
  if (!mine()) {
    if (gen == net._gen) net.fail_why = strf("NO ANSWER FROM %s (DOWN, OR UDP BLOCKED)", where.c_str());
    co_return out.set(false);
  }
  if (!_up) {
    close();
    net.fail_why = strf("NO ANSWER FROM %s (DOWN, OR UDP BLOCKED)", where.c_str());
    co_return out.set(false);
  }
  GameServer::no_throttle(*_link, _peer);
  // Both are reset before the hello goes out, so that whatever is found in them afterwards was
  // said in reply to it.
  _answer = Json();
  net.server_mod = false;
  _say_hello(want);

  waited = 0.0;
  while (mine() && _answer.is_null() && waited < Net::SERVER_TIMEOUT) {
    co_await net.tree()->next_frame();
    waited += net.tree()->last_dt();
  }
  _handshaking = false;
  // A lost link alone is not a failure without a reason: a relay that refuses sends its answer and
  // then closes, and that answer is still read below.
  if (!mine() && _answer.is_null()) {
    if (gen == net._gen) net.fail_why = "SERVER NEVER SAID HELLO";
    co_return out.set(false);
  }
  std::string kind = jstr(_answer, KIND);
  if (kind != k::HELLO) {
    if (kind == k::OLD) {
      net.fail_why = strf("PLEASE UPDATE VANTORRA (SERVER %s, YOU %s)", text_cut(jstr(_answer, "ver", "?"), 32).c_str(),
                          protocol::VERSION);
      // Closed before the signal, so listeners already find the link gone.
      close();
      net.outdated.emit();
    } else if (kind == k::FULL) {
      net.fail_why = "SERVER ROOM FULL";
    } else if (kind == k::NO_SPECTATOR) {
      net.fail_why = jstr(_answer, "why") == "empty" ? "NO PLAYERS ONLINE YET" : "THIS ACCOUNT IS NOT A VERIFIED MOD";
    } else {
      net.fail_why = "SERVER NEVER SAID HELLO";
    }
    close();
    co_return out.set(false);
  }
  // An accepted spectator hello is confirmed with "spec"; without it the relay has taken this
  // client for a player, so the link is dropped.
  if (net.spectator && !jbool(_answer, "spec")) {
    net.fail_why = "THIS SERVER IS TOO OLD FOR SPECTATORS (REDEPLOY THE RELAY)";
    close();
    co_return out.set(false);
  }
  // A spectator may have asked for any room, so the name comes from the relay's answer; a player
  // keeps the name asked for.
  std::string r = net.spectator ? text_cut(jstr(_answer, "room", want), protocol::ROOM_CHARS) : want;
  net.room = r.empty() ? want : r;
  net.my_peer = int_field(jget(_answer, "peer"));
  _server = Net::_server_addr(host, port);
  // A quick login check can verify the moderator before this handshake resumes: its notice came
  // after the hello's answer but is handled first, so it is kept rather than undone here.
  net.server_mod = net.server_mod || jbool(_answer, "mod");
  net.link = "dedicated";
  net._line = net._room_line();
  net._direct.clear_failures();
  net._doctor.restart();
  net._set_status(net._line);
  const Json& peers = jget(_answer, "peers");
  // Filled before joined is emitted and before the peers are announced, so listeners can already
  // tell those who were here from newcomers.
  net.here_before.clear();
  if (peers.is_array())
    for (const auto& p : peers)
      if (p.is_object()) net.here_before.insert(int_field(jget(p, "peer")));
  net.joined.emit(net.room);
  if (peers.is_array())
    for (const auto& p : peers)
      if (p.is_object())
        net._announce(int_field(jget(p, "peer")), jstr(p, "name", protocol::DEFAULT_NAME), jstr(p, "user"));
  out.set(true);
}

void RelayLink::_say_hello(const std::string& want) {
  Json hi{{KIND, k::HI},     {"ver", protocol::VERSION}, {"pv", protocol::NUMBER},
          {"room", want},    {"name", _net.name()},      {"user", _net.my_uid()}};
  Json fr = Json::array();
  for (const auto& id : _net.friend_ids()) fr.push_back(id);
  hi["fr"] = fr;
  // The spectator's room overrides the one set above, with an empty wish becoming "*".
  if (_net.spectator) {
    hi["spec"] = true;
    hi["room"] = want.empty() ? protocol::ANY_ROOM : want;
  }
  // The login goes with every hello, not only a moderator's: the relay trusts an account id for
  // presence and invitations only once the backend has confirmed that this login holds it.
  std::string tok = _net._login_token();
  if (!tok.empty()) hi["tok"] = tok;
  send(hi, true);
}

void RelayLink::send(const Json& m, bool reliable) {
  // Messages sent before the connection is up, or after it has closed, are dropped, not queued.
  if (!_link || !_up) return;
  _link->send(_peer, bytes_encode(m), reliable);
}

void RelayLink::send_room(int peer, const Json& data, bool reliable) {
  if (!_up) return;
  // An avatar state is binary and goes as the bare pair [peer, bytes], which spares the envelope's
  // keys on the most compact messages; anything else is wrapped as "to".
  Json env = data.is_binary() ? Json::array({peer, data}) : Json{{KIND, k::TO}, {"p", peer}, {"d", data}};
  Bytes b = bytes_encode(env);
  if (Net::_fits(b)) _link->send(_peer, b, reliable);
}

void RelayLink::flush() {
  if (_link) _link->flush();
}

// Does nothing without a link, so it can be called twice. The disconnect must be flushed before
// the host closes, or the relay would not hear of it. Net's room is left as it is.
void RelayLink::close() {
  if (!_link) return;
  if (_up && _link->is_connected(_peer)) {
    _link->disconnect(_peer, false);
    _link->flush();
  }
  _link->close();
  _link.reset();
  _up = false;
  _peer = 0;
  _handshaking = false;
}

// Needs an existing link. Handling one event may close or replace it, hence the serial check
// before each further event.
void RelayLink::poll() {
  std::vector<NetEvent> events;
  _link->poll(events);
  const int serial = _serial;
  for (auto& e : events) {
    if (!_link || _serial != serial) return;  // the link was closed by an earlier message (an AFK kick)
    if (e.type == NetEvent::CONNECT) {
      _up = true;
      continue;
    }
    if (e.type == NetEvent::DISCONNECT) {
      // In a room the loss is reported here, with the reason written after leave_world so that it
      // stands last. With no room yet, closing the link is enough: a waiting handshake notices and
      // reports for itself.
      if (!_net.room.empty()) {
        _net.leave_world();
        _net.link = "failed";
        _net.fail_why = "LOST THE SERVER (IT STOPPED, OR YOUR NETWORK DROPPED)";
        _net._set_status("LOST THE SERVER");
      } else {
        close();
      }
      return;
    }
    // Oversized or undecodable messages are skipped one by one; the link stays up.
    if (e.data.size() > protocol::MAX_MESSAGE) continue;
    auto v = bytes_decode(e.data);
    if (!v) continue;
    const Json& m = *v;
    if (m.is_array() && m.size() == 2 && m[1].is_binary()) {
      _net._deliver(int_field(m[0]), m[1]);
      continue;
    }
    if (m.is_object()) _on_message(m);
  }
}

void RelayLink::_on_message(const Json& m) {
  Net& net = _net;
  std::string kind = jstr(m, KIND);
  if (kind == k::HELLO || kind == k::OLD || kind == k::FULL || kind == k::NO_SPECTATOR) {
    // Only the first verdict of a handshake counts. A "nospec" that comes after it ends a watch
    // already under way.
    if (_handshaking && _answer.is_null()) _answer = m;
    else if (kind == k::NO_SPECTATOR && !_handshaking && net.spectator) net.watch_refused();
  } else if (kind == k::BOOST) {
    Boosts::apply(jget(m, "b"));
  } else if (kind == k::FROM) {
    net._deliver(int_field(jget(m, "p")), jget(m, "d"));
  } else if (kind == k::JOIN) {
    net._announce(int_field(jget(m, "peer")), jstr(m, "name", protocol::DEFAULT_NAME), jstr(m, "user"));
  } else if (kind == k::LEFT) {
    int p = int_field(jget(m, "peer"));
    net.here_before.erase(p);  // an id the relay hands out again is a newcomer's
    // Only an announced peer produces peer_left, so a repeated or unknown departure passes
    // silently.
    if (net._announced.erase(p)) {
      net.peers_info.erase(p);
      net._doctor.forget(p);
      net.peer_left.emit(p);
    }
  } else if (kind == k::WATCH) {
    // A negative or malformed count shows as 0.
    net.watched = std::max(0, int_field(jget(m, "n")));
  } else if (kind == k::AFK) {
    net.afk_kick();
  } else if (kind == k::PONG) {
    net._doctor.answer(LinkDoctor::SERVER_LINK, jget(m, "n"));
  } else if (kind == k::WHERE) {
    net._friends.take_presence(jget(m, "l"));
  } else if (kind == k::INVITE) {
    net._friends.take_invite(m);
  } else if (kind == k::INVITE_SENT) {
    net.invite_sent.emit(text_cut(jstr(m, "to"), protocol::USER_CHARS), jbool(m, "ok"));
  } else if (kind == k::DECLINE) {
    net.invite_declined.emit(text_cut(jstr(m, "from"), protocol::USER_CHARS),
                             text_cut(jstr(m, "name", protocol::DEFAULT_NAME), protocol::NAME_CHARS));
  } else if (kind == k::MOD) {
    net.server_mod = jbool(m, "ok");
    net.mod_changed.emit(net.server_mod);
  } else if (kind == k::STATS) {
    net._doctor.take_server_stats(jget(m, "l"));
  }
}

}  // namespace vt
