/*
 * Finds out where friends are playing and turns the answers into joins and invitations. A query
 * uses the room's relay link when there is one and a short-lived connection of its own otherwise;
 * both ways end in take_presence, which rewrites Net's presence list. Following a friend refreshes
 * that list first and then joins the room it names, while an accepted invitation goes straight to
 * the same join. The waiting is done in tasks that yield once a frame, and callers hold a Pending
 * that the task settles.
 */
#include "net/presence_service.h"

#include <memory>

#include "engine/core/bytes.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/net/enet_host.h"
#include "engine/net/ipv4_lookup.h"
#include "game/core/friends.h"
#include "net/net.h"
#include "net/protocol.h"
#include "net/signal_channel.h"

namespace vt {

namespace k = protocol::kind;
using protocol::KIND;

std::vector<std::string> PresenceService::friend_ids() const {
  std::vector<std::string> out;
  for (const auto& f : Friends::list()) out.push_back(f.id);
  return out;
}

// The hello already carries the friend list, so this is for changes made while in a relay room;
// anywhere else it does nothing.
void PresenceService::sync_friends() {
  if (!_net._relay.exists() || _net.room.empty()) return;
  Json l = Json::array();
  for (const auto& id : friend_ids()) l.push_back(id);
  _net._relay.send(Json{{KIND, k::FRIENDS}, {"l", l}}, true);
}

// Order of choice: the relay connected now, then the one named in the options, then the
// deployment's default.
Json PresenceService::friends_server() const {
  if (_net._relay.exists() && _net._relay.server().is_object()) return _net._relay.server();
  if (!_net.opt.server_host.empty()) return Net::_server_addr(_net.opt.server_host, _net.opt.server_port);
  return Net::default_relay();
}

// Replaces the whole list rather than merging, so a friend missing from the answer drops off it.
// The signal fires even when the answer is malformed and leaves the list empty, because a query on
// the room's link waits for that signal.
void PresenceService::take_presence(const Json& l) {
  Json& presence = _net.presence;
  presence = Json::object();
  if (l.is_object()) {
    for (const auto& [id, v] : l.items()) {
      if (!v.is_object() || presence.size() >= protocol::MAX_FRIENDS) continue;
      std::string nm = text_cut(jstr(v, "name", protocol::DEFAULT_NAME), protocol::NAME_CHARS);
      presence[text_cut(id, protocol::USER_CHARS)] =
          Json{{"room", text_cut(jstr(v, "room"), protocol::ROOM_CHARS)}, {"name", nm.empty() ? protocol::DEFAULT_NAME : nm}};
    }
  }
  _net.presence_changed.emit();
}

Pending<Json> PresenceService::refresh(std::vector<std::string> ids, bool use_friends) {
  if (ids.empty() && use_friends) ids = friend_ids();
  // With nobody to ask about, or while another query runs, the caller gets the present list at
  // once instead of a second query.
  if (ids.empty() || _running) {
    Pending<Json> p;
    p.set(_net.presence);
    return p;
  }
  Pending<Json> out;
  _net.start(_presence_task(std::move(ids), out));
  return out;
}

Task PresenceService::_presence_task(std::vector<std::string> ids, Pending<Json> out) {
  Net& net = _net;
  _running = true;
  Json ask = Json::array();
  for (size_t i = 0; i < ids.size() && i < protocol::MAX_FRIENDS; ++i) ask.push_back(ids[i]);
  Json query{{KIND, k::WHERE}, {"user", net.my_uid()}, {"ask", ask}};
  // A one-shot link has no hello: the query carries the login that proves the asker's account.
  std::string tok = net._login_token();
  if (!tok.empty()) query["tok"] = tok;
  if (net._relay.exists() && !net.room.empty()) {
    // The answer arrives through RelayLink's message handler, which calls take_presence and so
    // fires this signal. The handler refers to a local of this task, so it must be disconnected
    // before the task ends, timeout included.
    bool got = false;
    auto conn = net.presence_changed.connect(&net, [&got] { got = true; });
    net._relay.send(query, true);
    double waited = 0.0;
    while (!got && waited < Net::SERVER_TIMEOUT) {
      co_await net.tree()->next_frame();
      waited += net.tree()->last_dt();
    }
    net.presence_changed.disconnect(conn);
  } else if (net.opt.local.empty() || !net.opt.server_host.empty()) {
    // A game on local signalling with no server address set skips this branch too and gets its
    // present list back unchanged.
    Json srv = friends_server();
    std::string host = jstr(srv, "host");
    int port = Net::_port_of(srv);
    std::string address = host;
    bool ok = true;
    if (!Ipv4Lookup::is_address(host)) {
      auto look = std::make_shared<Ipv4Lookup>();
      look->start(host);
      // The name lookup and the exchange below each have their own 5 second limit, so a query by
      // host name can take about 10 seconds before it gives up.
      double waited = 0.0;
      while (look->poll() == Ipv4Lookup::PENDING && waited < Net::SERVER_TIMEOUT) {
        co_await net.tree()->next_frame();
        waited += net.tree()->last_dt();
      }
      ok = look->state() == Ipv4Lookup::DONE;
      address = look->address();
    }
    auto one = std::make_shared<EnetHost>();
    int sp = 0;
    if (ok && one->create_client()) sp = one->connect(address, port);
    if (sp != 0) {
      bool up = false, sent = false, done = false;
      double waited = 0.0;
      while (!done && waited < Net::SERVER_TIMEOUT) {
        std::vector<NetEvent> ev;
        one->poll(ev);
        for (auto& e : ev) {
          if (e.type == NetEvent::CONNECT) up = true;
          if (e.type == NetEvent::DISCONNECT) done = true;
          if (e.type != NetEvent::RECEIVE || e.data.size() > protocol::MAX_MESSAGE) continue;
          auto v = bytes_decode(e.data);
          if (v && v->is_object() && jstr(*v, KIND) == k::WHERE) {
            take_presence(jget(*v, "l"));
            done = true;
          }
        }
        // The query can go out only after CONNECT; sent keeps it to one copy, since up stays true
        // on later passes.
        if (up && !sent) {
          one->send(sp, bytes_encode(query), true);
          one->flush();
          sent = true;
        }
        if (done) break;
        co_await net.tree()->next_frame();
        waited += net.tree()->last_dt();
      }
      if (one->is_connected(sp)) {
        one->disconnect(sp, false);
        one->flush();
      }
    }
    one->close();
  }
  // Cleared before the result is set, so a caller that refreshes again on waking is not turned
  // away. After a timeout the result is simply the list as it stood, with no sign of the failure.
  _running = false;
  out.set(net.presence);
}

Pending<bool> PresenceService::join_friend(const std::string& uid) {
  Pending<bool> out;
  _net.start(_friend_task(uid, out));
  return out;
}

Task PresenceService::_friend_task(std::string uid, Pending<bool> out) {
  Net& net = _net;
  std::vector<std::string> one{uid};
  Pending<Json> asked = refresh(one, false);
  co_await asked;
  // Only the asked friend counts, whatever else a server put in its answer.
  Json only = Json::object();
  if (net.presence.contains(uid)) only[uid] = net.presence[uid];
  net.presence = only;
  std::string r = net.presence.contains(uid) ? jstr(net.presence[uid], "room") : "";
  if (r.empty()) {
    net.fail_why = "FRIEND NOT ONLINE (OR HASN'T ADDED YOU BACK)";
    net._set_status("FRIEND NOT ONLINE");
    co_return out.set(false);
  }
  // Already in the friend's room: success without leaving and joining again.
  if (r == net.room) co_return out.set(true);
  Pending<bool> j = join_room(r, friends_server());
  bool ok = co_await j;
  out.set(ok);
}

Pending<bool> PresenceService::join_room(const std::string& r, const Json& server) {
  _net.preferred_server = server.is_object() ? server : friends_server();
  // A "P:" room is a private one joined by its code, so "P:ABCD" becomes join_code("ABCD").
  if (r.rfind("P:", 0) == 0) return _net.join_code(r.substr(2));
  Net::JoinSpec spec;
  // A friend's public room is reached only through the friend's server.
  spec.call = [](SignalChannel&) {
    // Settled at once as a failure, so signalling can never place the player in some other room of
    // the same name.
    Pending<Json> p;
    p.set(Json{{"ok", false}, {"reason", "offline"}});
    return p;
  };
  spec.description = "YOUR CREW'S ROOM";
  spec.dedicated_room = text_cut(r, protocol::ROOM_CHARS);
  return _net._join(std::move(spec));
}

// True means only that the invitation was handed to the link; whether anybody got it comes later
// through invite_sent.
bool PresenceService::invite(const std::string& uid) {
  if (!_net._relay.exists() || _net.room.empty() || uid.empty()) return false;
  _net._relay.send(Json{{KIND, k::INVITE}, {"to", text_cut(uid, protocol::USER_CHARS)}}, true);
  return true;
}

void PresenceService::take_invite(const Json& m) {
  std::string from = text_cut(jstr(m, "from"), protocol::USER_CHARS);
  std::string r = text_cut(jstr(m, "room"), protocol::ROOM_CHARS);
  // An invitation to the room the player is already in is dropped without a signal.
  if (from.empty() || r.empty() || r == _net.room) return;
  std::string nm = text_cut(jstr(m, "name", protocol::DEFAULT_NAME), protocol::NAME_CHARS);
  if (nm.empty()) nm = protocol::DEFAULT_NAME;
  Json& invites = _net.invites;
  // Bounded: a flood of invitations cannot grow the list without end.
  if (!invites.contains(from) && invites.size() >= protocol::MAX_FRIENDS) return;
  // Keyed by sender: a newer invitation from the same friend replaces the older room.
  invites[from] = Json{{"name", nm}, {"room", r}};
  _net.invited.emit(from, nm);
}

Pending<bool> PresenceService::accept_invite(const std::string& uid) {
  Json& invites = _net.invites;
  if (!invites.contains(uid)) {
    Pending<bool> p;
    p.set(false);
    return p;
  }
  // The room is copied out before the entry is erased. The invitation is used up even if the join
  // then fails.
  std::string r = jstr(invites[uid], "room");
  invites.erase(uid);
  return join_room(r, friends_server());
}

void PresenceService::decline_invite(const std::string& uid) {
  Json& invites = _net.invites;
  if (!invites.contains(uid)) return;
  invites.erase(uid);
  _net._relay.send(Json{{KIND, k::DECLINE}, {"to", uid}}, true);
}

}  // namespace vt
