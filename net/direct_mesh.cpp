/*
 * Runs a room in which players connect directly: a signalling channel passes offers, answers and
 * candidates between accounts, and WebRTC connections then carry the messages. After
 * make_channel() and open(), poll() does the regular work: it sends what the connections produced,
 * announces or drops peers and starts the next read of signalling rows. A peer's state is spread
 * over the mesh, _direct and tables in Net, and _drop() clears them together. Signals and awaits
 * can lead to the room being left, so code that continues after them compares _net._gen and _mesh
 * first.
 */
#include "net/direct_mesh.h"

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"
#include "net/local_signal.h"
#include "net/net.h"
#include "net/protocol.h"
#include "net/supabase_signal.h"

namespace vt {

using protocol::int_field;

void DirectMesh::make_channel() {
  if (!_net.opt.local.empty())
    _channel = std::make_unique<LocalSignal>(_net.opt.local, _net.tree(), _net.local_root);
  else
    _channel = std::make_unique<SupabaseSignal>(_net._backend());
}

void DirectMesh::drop_channel() { _channel.reset(); }

// Lets poll() fall back to the relay once more, with its waiting time starting from zero.
void DirectMesh::reset_fallback() {
  _fell_back = false;
  _p2p_wait = 0.0;
}

WebRtcConfig DirectMesh::_rtc_config() const {
  WebRtcConfig cfg = _net.rtc_config(true);
  cfg.relay_only = _net.opt.relay_only;
  return cfg;
}

// The newcomer sends an offer to each player already in the room and those players answer, so the
// two sides of a pair do not both offer.
void DirectMesh::open(const Json& result) {
  _net.my_peer = int_field(jget(result, "peer_id"));
  _mesh = std::make_unique<WebRtcMesh>();
  _poll_left = 0.0;
  _heartbeat_left = HEARTBEAT;
  _net._doctor.restart();
  const Json& peers = jget(result, "peers");
  // Cleared before the array check, so an answer without peers does not leave the previous room's
  // ids behind.
  _net.here_before.clear();
  if (!peers.is_array()) return;
  for (const auto& p : peers) {
    if (!p.is_object()) continue;
    int id = int_field(jget(p, "peer_id"));
    if (id <= 0) continue;
    _net.here_before.insert(id);
    _add(id,
         Json{{"user", text_cut(jstr(p, "user_id"), protocol::USER_CHARS)},
              {"name", jstr(p, "name", protocol::DEFAULT_NAME)}},
         true);
  }
}

// The byes go first, while peers_info still knows the accounts and the channel is open. A second
// call finds null pointers and empty maps and does nothing.
void DirectMesh::close(bool say_bye) {
  if (say_bye && _channel) {
    for (auto& [peer, d] : _direct) {
      auto it = _net.peers_info.find(peer);
      std::string to = it != _net.peers_info.end() ? jstr(it->second, "user") : "";
      if (!to.empty()) _channel->send(to, Json{{"kind", SignalChannel::BYE}, {"peer", _net.my_peer}});
    }
  }
  if (_mesh) _mesh->close();
  _mesh.reset();
  _direct.clear();
  _early.clear();
  if (_channel) {
    _channel->leave();
    _channel.reset();
  }
}

void DirectMesh::send(int peer, const Bytes& b, bool reliable) {
  if (_mesh) _mesh->send(peer, b, reliable);
}

// The peer is entered in peers_info and _direct only after its connection has initialized, so a
// failed attempt leaves no half-made entry.
void DirectMesh::_add(int peer, const Json& info, bool offer) {
  if (!_mesh || peer == _net.my_peer || _mesh->has_peer(peer)) return;
  std::string user = jstr(info, "user");
  if (user.empty()) return;  // nobody to send the offer to
  // ROOM_MAX includes this player, hence the minus 1: with a limit of 10, nine connections fill
  // the room.
  if (static_cast<int>(_direct.size()) >= protocol::ROOM_MAX - 1) {
    log_warn(strf("Net: a direct room holds %d players - no connection for peer %d", protocol::ROOM_MAX, peer));
    return;
  }
  auto conn = std::make_unique<WebRtcPeer>();
  if (!conn->initialize(_rtc_config())) {
    log_warn("Net: cannot make a direct connection: " + conn->error());
    ++_fail_count;
    return;
  }
  // Pings travel unordered and without retransmission, so a lost one never holds back the next.
  int ping_channel = conn->create_channel("ping", false, 0, PING_STREAM_ID);
  _net.peers_info[peer] = info;
  WebRtcPeer* c = _mesh->add_peer(peer, std::move(conn));
  _direct[peer] = Direct{};
  _direct[peer].ping_channel = ping_channel;
  // The offer comes after the entries above because poll() skips events of peers missing from
  // _direct or peers_info, and the description would be lost.
  if (offer) c->create_offer();
}

void DirectMesh::send_ping(int peer, const Json& m) {
  if (!_mesh) return;
  Bytes b = bytes_encode(m);
  auto d = _direct.find(peer);
  WebRtcPeer* c = _mesh->peer(peer);
  // Until the ping channel is open, or when it could not be made, the ping goes through the mesh
  // as an unreliable message.
  if (d != _direct.end() && c && d->second.ping_channel >= 0 && c->channel_open(d->second.ping_channel)) {
    c->send(d->second.ping_channel, b);
    return;
  }
  _mesh->send(peer, b, false);
}

void DirectMesh::_drop(int peer) {
  if (_mesh) _mesh->remove_peer(peer);
  _direct.erase(peer);
  _net._doctor.forget(peer);
  _net.here_before.erase(peer);
  // peer_left is sent only for a peer that was announced, so it pairs with peer_joined. It comes
  // before the peers_info entry is erased, so a handler can still read the name.
  if (_net._announced.erase(peer)) _net.peer_left.emit(peer);
  _net.peers_info.erase(peer);
}

Task DirectMesh::_take_task() {
  _taking = true;
  SignalChannel* ch = _channel.get();
  const int gen = _net._gen;
  Pending<Json> taken = ch->take();
  Json rows = co_await taken;
  // Cleared before the stale check; otherwise an early return would leave it set and poll() would
  // start no further reads.
  _taking = false;
  if (gen != _net._gen || !_mesh || _channel.get() != ch) co_return;  // the room was left meanwhile
  _take_signals(rows);
}

void DirectMesh::_take_signals(const Json& rows) {
  if (!rows.is_array()) return;
  auto& peers_info = _net.peers_info;
  const int gen = _net._gen;
  for (const auto& row : rows) {
    // Handling the previous row may have dropped a peer, and a peer_left handler may leave the
    // room. The remaining rows then belong to a session that is over.
    if (gen != _net._gen || !_mesh) return;
    if (!row.is_object()) continue;
    const Json& msg = jget(row, "payload");
    if (!msg.is_object()) continue;
    std::string from = text_cut(jstr(row, "from"), protocol::USER_CHARS);
    std::string kind = jstr(msg, "kind");
    int peer = int_field(jget(msg, "peer"));
    if (kind == SignalChannel::KICK) {
      // Only the room service may kick, and it never speaks as a player's account.
      bool service = _channel && _channel->carries_service_kicks() && from.empty();
      if (!service) {
        log_warn("Net: ignored a kick that did not come from the room service");
        continue;
      }
      std::string reason = text_upper(text_cut(jstr(msg, "reason"), 64));
      _net.leave_world();
      // Set after leaving, so the reason for the kick is the last status written.
      _net._set_status(reason.empty() ? "KICKED" : reason);
      return;
    }
    if (peer <= 0 || peer == _net.my_peer || from.empty()) continue;
    auto it = _direct.find(peer);
    auto info = peers_info.find(peer);
    // The peer id is only a claim inside the payload. It is checked against the account the row
    // came from before the row may touch an existing peer.
    bool held_by_sender = info != peers_info.end() && jstr(info->second, "user") == from;
    // Candidates can arrive ahead of the description they belong to, and WebRTC cannot use them
    // before that is set, so they are parked in _early.
    if (kind == SignalChannel::ICE && (it == _direct.end() || !it->second.remote_set)) {
      // Held only for a peer id that is free or that this account holds.
      if (info != peers_info.end() && !held_by_sender) continue;
      // Both limits bound the memory that senders can fill. When the table is full a new peer id
      // gets no list, while an id already in it may still add rows up to its own limit.
      if (!_early.count(peer) && _early.size() >= MAX_EARLY_PEERS) continue;
      auto& held = _early[peer];
      if (held.size() < MAX_EARLY_ICE) held.push_back(row);
      continue;
    }
    if (kind == SignalChannel::OFFER) {
      // A new offer may replace a connection only when it comes from the account that holds the id.
      if (info != peers_info.end() && !held_by_sender) {
        log_warn(strf("Net: ignored an offer for peer %d from another account", peer));
        continue;
      }
      if (_mesh->has_peer(peer) || it != _direct.end()) _drop(peer);
      std::string nm = text_cut(jstr(msg, "name", "Monke"), protocol::NAME_CHARS);
      _add(peer, Json{{"user", from}, {"name", nm.empty() ? "Monke" : nm}}, false);
      // _drop() and _add() change both maps, so the earlier iterators may be stale, and _add() may
      // have declined the peer. Both are looked up again.
      it = _direct.find(peer);
      info = peers_info.find(peer);
    }
    // From here on a row needs a live connection held by its sender. An answer, candidate or bye
    // for anyone else ends here.
    if (it == _direct.end() || !_mesh->has_peer(peer) || info == peers_info.end() ||
        jstr(info->second, "user") != from)
      continue;
    WebRtcPeer* c = _mesh->peer(peer);
    Direct& d = it->second;
    if (kind == SignalChannel::ANSWER && d.remote_set) continue;
    if (kind == SignalChannel::OFFER || kind == SignalChannel::ANSWER) {
      // A description that is not accepted leaves remote_set false, so candidates go on being
      // parked and a later one can still be used.
      if (!c->set_remote_description(kind, jstr(msg, "sdp"))) continue;
      d.remote_set = true;
      for (const auto& held : _early[peer]) {
        // While the id was free, another account may have parked candidates under it; those are
        // skipped.
        if (jstr(held, "from") != from) continue;
        const Json& p = jget(held, "payload");
        c->add_ice_candidate(jstr(p, "media"), int_field(jget(p, "index")), jstr(p, "cand"));
      }
      _early.erase(peer);
    } else if (kind == SignalChannel::ICE) {
      c->add_ice_candidate(jstr(msg, "media"), int_field(jget(msg, "index")), jstr(msg, "cand"));
    } else if (kind == SignalChannel::BYE) {
      _drop(peer);
    }
  }
}

void DirectMesh::_take_message(int peer, const Bytes& data) {
  if (!_net._announced.count(peer)) return;
  // Counted before the size check, so oversized messages count as well, and neither kind reaches
  // the decoder.
  bool ok = _net._count(peer);
  if (!ok || data.size() > protocol::MAX_MESSAGE) return;
  auto v = bytes_decode(data);
  if (!v) return;
  const Json& m = *v;
  if (m.is_object()) {
    std::string t = jstr(m, protocol::TYPE);
    if (t == protocol::type::DIRECT_PING) {
      // The number is echoed so the asking side can match the pong to its ping. Neither message is
      // passed on through packet.
      send_ping(peer, Json{{protocol::TYPE, protocol::type::DIRECT_PONG}, {"n", jget(m, "n")}});
      return;
    }
    if (t == protocol::type::DIRECT_PONG) {
      _net._doctor.answer(peer, jget(m, "n"));
      return;
    }
  }
  _net.packet.emit(peer, m);
}

// Needs an open mesh, which the caller must ensure.
void DirectMesh::poll(double dt) {
  std::vector<WebRtcMesh::Event> events;
  _mesh->poll(events);
  const int gen = _net._gen;
  for (auto& e : events) {
    if (gen != _net._gen || !_mesh) return;
    auto info = _net.peers_info.find(e.peer);
    // A peer dropped since its event was gathered is no longer in the tables.
    if (!_direct.count(e.peer) || info == _net.peers_info.end()) continue;
    std::string to = jstr(info->second, "user");
    auto& ev = e.ev;
    if (ev.type == WebRtcPeer::Event::DESCRIPTION) {
      if (_channel)
        _channel->send(to, Json{{"kind", ev.sdp_type}, {"peer", _net.my_peer}, {"name", _net.name()}, {"sdp", ev.sdp}});
    } else if (ev.type == WebRtcPeer::Event::CANDIDATE) {
      // Host and reflexive candidates would show this machine's addresses to the other player, so
      // in relay-only mode just the relay ones are sent.
      if (_net.opt.relay_only && ev.candidate.find(" typ relay") == std::string::npos) continue;
      if (_channel)
        _channel->send(to, Json{{"kind", SignalChannel::ICE}, {"peer", _net.my_peer}, {"media", ev.media},
                                {"index", ev.index}, {"cand", ev.candidate}});
    } else if (ev.type == WebRtcPeer::Event::MESSAGE) {
      _take_message(e.peer, ev.data);
    }
  }
  if (gen != _net._gen || !_mesh) return;

  int pending = 0;
  // Loops over a copy of the ids, as _drop() removes peers from the mesh on the way.
  for (int peer : std::vector<int>(_mesh->peer_ids())) {
    WebRtcPeer* c = _mesh->peer(peer);
    if (!c) continue;
    WebRtcPeer::State st = c->state();
    bool up = _mesh->connected(peer);
    if (up) {
      if (!_net._announced.count(peer)) {
        // Entered before the signal, so a handler already finds the peer announced. Until this
        // point _take_message() ignores its messages.
        _net._announced.insert(peer);
        // The same field times later interruptions, so the time spent on the first connection must
        // not count towards them.
        _direct[peer].age = 0.0;
        _net.peer_joined.emit(peer, _net.peers_info[peer]);
        if (gen != _net._gen || !_mesh) return;
      }
    } else if (st == WebRtcPeer::FAILED || st == WebRtcPeer::CLOSED) {
      _drop(peer);
    } else {
      ++pending;
      auto& d = _direct[peer];
      d.age += dt;
      if (d.age > CONNECT_TIMEOUT) {
        ++_fail_count;
        --pending;
        _drop(peer);
      }
    }
  }

  // Falls back only while nobody has connected and someone is still trying. The wait adds up over
  // such steps and is not reset between them. Local rooms and the p2p option rule the fallback
  // out.
  if (pending > 0 && _net._announced.empty() && !_fell_back && _net.opt.local.empty() && !_net.opt.p2p) {
    _p2p_wait += dt;
    if (_p2p_wait > P2P_FALLBACK) {
      _fell_back = true;
      fallback_to_relay(Json());
      return;
    }
  }

  if (!_net.room.empty()) {
    // The 1 is this player: two announced peers give "3 PLAYERS", none gives "1 PLAYER".
    int n = static_cast<int>(_net._announced.size()) + 1;
    std::string line = strf("%s - %d PLAYER%s", _net._line.c_str(), n, n == 1 ? "" : "S");
    if (pending > 0) {
      line += strf(" - CONNECTING %d...", pending);
    } else if (_fail_count > 0) {
      line += strf(" - %d COULDN'T CONNECT", _fail_count);
      _net.fail_why =
          strf("%d PLAYER%s NEVER CONNECTED: FIREWALL / NO TURN RELAY", _fail_count, _fail_count == 1 ? "" : "S");
    }
    // The line is rebuilt on each poll, but the status is set only when the text differs.
    if (line != _net.status) _net._set_status(line);
  }

  _poll_left -= dt;
  if (_poll_left <= 0.0 && _channel) {
    // The interval depends on whether someone is still connecting, since answers and candidates
    // are then awaited. If the previous read is still out, this turn is skipped.
    _poll_left = pending > 0 ? POLL_PENDING : POLL_IDLE;
    if (!_taking) _net.start(_take_task());
  }
  _heartbeat_left -= dt;
  if (_heartbeat_left <= 0.0 && _channel) {
    _heartbeat_left = HEARTBEAT;
    _channel->heartbeat();
  }
}

Pending<bool> DirectMesh::fallback_to_relay(const Json& server) {
  Pending<bool> out;
  // Anything but an object, like the null that poll() passes, selects the default relay.
  _net.start(_fallback_task(server.is_object() ? server : Net::default_relay(), out));
  return out;
}

Task DirectMesh::_fallback_task(Json server, Pending<bool> out) {
  Net& net = _net;
  // The wanted room is copied before leaving and put back afterwards, and _fell_back is set again,
  // so leaving can lose neither the room to join nor the mark against a second fallback.
  std::string want = net._wanted_room;
  net.leave_world();
  _fell_back = true;
  net._wanted_room = want;
  net.link.clear();
  net._set_status("P2P FAILED - CONNECTING VIA SERVER...");
  Pending<bool> hs = net._relay.handshake(jstr(server, "host"), net._port_of(server), want);
  bool ok = co_await hs;
  if (ok) {
    net.fail_why.clear();
  } else {
    net.link = "failed";
    net.fail_why = "P2P FAILED AND THE SERVER ANSWERED: " + net.fail_why;
    net._set_status("COULDN'T CONNECT: " + net.fail_why);
  }
  out.set(ok);
}

}  // namespace vt
