/*
 * Keeps the player's place in a room and moves game data over either the relay or direct peer
 * links. A join leaves the old room, asks _pick_server() for a server and tries its handshake;
 * without a server, or after some failures, it goes on to direct peers through a signal channel.
 * Joins are coroutines that wait across frames: leave_world() raises _gen, and _join_task()
 * compares its own copy after its waits to learn whether it is still wanted. process() polls the
 * link in use, while _announce() and _deliver() decide which peers and packets reach the
 * listeners.
 */
#include "net/net.h"

#include <algorithm>
#include <memory>

#include "engine/core/args.h"
#include "engine/core/config_file.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/paths.h"
#include "engine/core/time.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "game/core/settings.h"
#include "net/backend.h"
#include "net/game_server.h"

namespace vt {

Net* Net::main = nullptr;

Json Net::_server_addr(const std::string& host, int port) { return Json{{"host", host}, {"port", port}}; }

int Net::_port_of(const Json& server) { return protocol::int_field(jget(server, "port"), DEFAULT_PORT); }

Net* Net::install(SceneTree& tree) {
  if (auto* n = dynamic_cast<Net*>(tree.root()->get_node("Net"))) return n;
  return tree.root()->create_child<Net>();
}

Net::Net() : Node("Net") {
  main = this;
  set_process_mode(ProcessMode::Always);
  load_args();
  load_link_settings(Paths::res(LINK_FILE));
}

void Net::load_link_settings(const std::string& path) {
  // Emptied before the early returns, so a missing or unreadable file leaves no entries from an
  // earlier load.
  ice.clear();
  turn.clear();
  region_probes.clear();
  ConfigFile cfg;
  if (!Paths::exists(path)) return;
  if (!cfg.load(path)) {
    log_warn(strf("Net: %s cannot be read - no address or TURN servers are asked", path.c_str()));
    return;
  }
  auto text = [&](const char* section, const char* key) {
    Json v = cfg.get_value(section, key, "");
    return v.is_string() ? text_trim(v.get<std::string>()) : std::string();
  };
  // Each entry on its own: a bad one is said and left out, the rest still count.
  Json stun = cfg.get_value("ice", "stun", Json::array());
  // A lone string counts as a list of one.
  if (stun.is_string()) stun = Json::array({stun});
  if (!stun.is_array()) log_warn(strf("Net: %s: [ice] stun is not a list - left out", path.c_str()));
  else
    for (const Json& s : stun) {
      std::string one = s.is_string() ? text_trim(s.get<std::string>()) : std::string();
      if (one.rfind("stun:", 0) == 0) ice.push_back(one);
      else log_warn(strf("Net: %s: [ice] stun entry %s is no stun: address - left out", path.c_str(), json_text(s).c_str()));
    }
  const std::string username = text("turn", "username");
  const std::string all = text("turn", "urls");
  // Without a user name no TURN server is entered, whatever the urls hold.
  if (!username.empty()) {
    size_t pos = 0;
    // Walks the comma-separated list. For "turn:a, turn:b" the first round cuts at the comma and
    // moves pos behind it; the second finds no comma, takes the rest and sets pos past the end,
    // which stops the loop. A trailing comma yields one empty piece, which is skipped.
    while (pos <= all.size()) {
      size_t comma = all.find(',', pos);
      std::string one = text_trim(all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      pos = comma == std::string::npos ? all.size() + 1 : comma + 1;
      // TURN over UDP only.
      if (one.empty() || one.rfind("turns:", 0) == 0 || one.find("transport=tcp") != std::string::npos) continue;
      turn.push_back({one, username, text("turn", "credential")});
    }
  }
  Json probes = cfg.get_value("region", "probes", Json::object());
  if (!probes.is_object()) log_warn(strf("Net: %s: [region] probes is not a table - left out", path.c_str()));
  else
    for (const auto& [code, address] : probes.items())
      if (address.is_string() && !address.get<std::string>().empty())
        region_probes.emplace_back(code, address.get<std::string>());
}

WebRtcConfig Net::rtc_config(bool with_turn) const {
  WebRtcConfig cfg;
  cfg.stun = ice;
  if (with_turn) cfg.turn = turn;
  cfg.loopback_only = loopback_only;
  return cfg;
}

Net::~Net() {
  // Another instance may have become main since; its pointer must stay.
  if (main == this) main = nullptr;
}

void Net::load_args() {
  opt = Options{};
  std::string addr = user_arg("--server-addr=");
  if (!addr.empty()) {
    // Splits at the last colon: "host:7000" gives port 7000, while "host:abc" or "host:70000"
    // gives DEFAULT_PORT.
    size_t colon = addr.rfind(':');
    opt.server_host = addr;
    if (colon != std::string::npos) {
      opt.server_host = addr.substr(0, colon);
      int p = std::atoi(addr.c_str() + colon + 1);
      opt.server_port = (p > 0 && p < 65536) ? p : DEFAULT_PORT;
    }
  }
  opt.p2p = Args::has_user("--p2p");
  opt.relay_only = Args::has_user("--relay-only");
  opt.local = user_arg("--netlocal=");
}

std::string Net::user_arg(const std::string& prefix) {
  for (const auto& a : Args::user())
    if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
  return "";
}

// An own backend goes before the shared one. The result can be null, so callers test it.
Backend* Net::_backend() const { return backend ? backend.get() : Backend::main; }

void Net::enter_tree() {
  set_process(true);
  _http.attach(tree());
}

void Net::exit_tree() {
  leave_world();
  _http.detach();
}

// ------------------------------------------------------------------ names

std::string Net::area_of(const std::string& r) {
  if (r.size() < 2) return "";
  std::string p = r.substr(0, 2);
  if (p == "C:" || p == "K:" || p == "B:" || p == "F:" || p == "G:") return "forest";
  if (p == "S:") return "store";
  // Private "P:" rooms end here as well: they belong to no area.
  return "";
}

std::string Net::area() const { return area_of(room); }

std::string Net::room_code() const { return room.rfind("P:", 0) == 0 ? room.substr(2) : ""; }

std::string Net::my_uid() const {
  if (!opt.local.empty()) return opt.local;
  Backend* b = _backend();
  return b ? b->uid : "";
}

std::string Net::name() const {
  if (!player_name.empty()) return player_name;
  Settings* s = Settings::get();
  return s && !s->player_name.empty() ? s->player_name : "MONKE";
}

std::string Net::_room_line() const {
  if (room.rfind("P:", 0) == 0) return "IN ROOM " + room_code();
  return strf("IN %s LOBBY", text_upper(area()).c_str());
}

void Net::_set_status(const std::string& s) {
  status = s;
  status_changed.emit(s);
}

// Tries the environment variable, then the server file, then the built-in host. A bad variable is
// logged and passed over; in the file, a port out of range is replaced but the host is kept.
Json Net::default_relay() {
  // This run's relay, over the data file's (scripts/run names the one it started).
  if (const std::string over = text_trim(Os::env(RELAY_ENV).value_or("")); !over.empty()) {
    const size_t colon = over.rfind(':');
    // Without a colon, colon is npos and substr() returns the whole text as the host.
    const std::string host = text_trim(over.substr(0, colon));
    const int port = colon == std::string::npos ? DEFAULT_PORT : std::atoi(over.c_str() + colon + 1);
    if (!host.empty() && port > 0 && port < 65536) return _server_addr(host, port);
    log_warn(strf("Net: %s is no HOST[:PORT] - using %s", RELAY_ENV, SERVER_FILE));
  }
  auto text = Paths::read_text(Paths::res(SERVER_FILE));
  if (text) {
    Json j = json_parse(*text);
    std::string host = text_trim(jstr(j, "host"));
    if (j.is_object() && !host.empty()) {
      int port = _port_of(j);
      if (port <= 0 || port > 65535) port = DEFAULT_PORT;
      return _server_addr(host, port);
    }
  }
  return _server_addr(DEFAULT_RELAY_HOST, DEFAULT_PORT);
}

std::string Net::_login_token() const {
  if (!opt.local.empty()) return "";  // a local name is no backend account
  Backend* b = _backend();
  return b ? b->access_token : "";
}

// ------------------------------------------------------------------ server pick and list

Task Net::_pick_server(Pending<Json> out) {
  // A null answer tells _join_task() to go without a server. The order of the tests is the
  // priority: preferred server, --p2p, --server-addr, --netlocal, then the backend's first row,
  // with default_relay() when the backend is offline or that row is unusable.
  if (preferred_server.is_object() && !jstr(preferred_server, "host").empty()) {
    Json s = _server_addr(jstr(preferred_server, "host"), _port_of(preferred_server));
    // The preference holds for one join; the next one goes through the usual order.
    preferred_server = Json();
    out.set(s);
    co_return;
  }
  preferred_server = Json();
  if (opt.p2p) {
    out.set(Json());
    co_return;
  }
  if (!opt.server_host.empty()) {
    out.set(_server_addr(opt.server_host, opt.server_port));
    co_return;
  }
  if (!opt.local.empty()) {
    out.set(Json());
    co_return;
  }
  Backend* b = _backend();
  if (!b || !b->online()) {
    out.set(default_relay());
    co_return;
  }
  Pending<Json> got = b->rest_get(strf(SERVERS_PATH, NET_VERSION, 1));
  Json rows = co_await got;
  if (rows.is_array() && !rows.empty() && rows[0].is_object()) {
    std::string addr = text_trim(jstr(rows[0], "addr"));
    int port = _port_of(rows[0]);
    if (!addr.empty() && port > 0 && port < 65536) {
      out.set(_server_addr(addr, port));
      co_return;
    }
  }
  out.set(default_relay());
}

Pending<Json> Net::list_servers() {
  Backend* b = _backend();
  if (!opt.local.empty() || !b || !b->online()) {
    Pending<Json> p;
    // Set before it is returned, so the caller can wait for it just like for a real request.
    p.set(Json::array());
    return p;
  }
  return b->rest_get(strf(SERVERS_PATH, NET_VERSION, 20));
}

// ------------------------------------------------------------------ joins

Pending<bool> Net::join_code(const std::string& code) {
  std::string nm = name();
  JoinSpec spec;
  spec.call = [code, nm](SignalChannel& c) { return c.join(RoomAsk::private_room(code, nm)); };
  spec.description = "ROOM " + code;
  spec.dedicated_room = "P:" + text_cut(text_upper(code), 10);
  return _join(std::move(spec));
}

Pending<bool> Net::join_public(const std::string& a) {
  Settings* s = Settings::get();
  std::string mode = a == "store" ? "store" : text_lower(s ? s->game_mode : "CASUAL");
  bool comp = s ? s->competitive : false;
  std::string nm = name();
  JoinSpec spec;
  // Name, mode and the competitive flag are copied now, but region is read through this when the
  // call runs, because _join_task() may learn it only after this point.
  spec.call = [this, nm, mode, comp](SignalChannel& c) {
    return c.join(RoomAsk::public_lobby(nm, mode, region, comp));
  };
  spec.description = strf("THE %s LOBBY", text_upper(a).c_str());
  spec.dedicated_room = SignalChannel::lobby_prefix(mode, comp) + "DS";
  return _join(std::move(spec));
}

Pending<bool> Net::_join(JoinSpec spec) {
  Pending<bool> out;
  start(_join_task(std::move(spec), out));
  return out;
}

Task Net::_join_task(JoinSpec spec, Pending<bool> out) {
  leave_world();
  // Taken after leave_world(), which raises _gen; an earlier copy would make the checks below
  // treat this join as dropped.
  const int gen = _gen;
  fail_why.clear();
  link.clear();
  if (spectator) {
    spec.dedicated_room = spectate_room;
    spec.description = "AS SPECTATOR";
  }
  _wanted_room = spec.dedicated_room;
  _direct.reset_fallback();

  Pending<Json> picked;
  start(_pick_server(picked));
  Json server = co_await picked;
  if (gen != _gen) co_return out.set(false);
  // A spectator watches through a server only, so a pick that means direct peers is replaced by
  // the default relay.
  if (spectator && server.is_null()) server = default_relay();

  if (!server.is_null()) {
    _set_status(strf("JOINING %s...", spec.description.c_str()));
    Pending<bool> hs = _relay.handshake(jstr(server, "host"), _port_of(server), _wanted_room);
    bool ok = co_await hs;
    if (gen != _gen && !ok) co_return out.set(false);
    if (ok) co_return out.set(true);
    if (spectator) {
      link = "failed";
      _set_status("SPECTATOR: " + fail_why);
      co_return out.set(false);
    }
    // With this reason the join ends here and does not fall back to direct peers.
    if (fail_why.rfind("PLEASE UPDATE", 0) == 0) {
      link = "failed";
      _set_status(fail_why);
      co_return out.set(false);
    }
    // Kept while the join goes on with peers, so that LinkDoctor::text() can show why the server
    // was not used.
    fail_why = "SERVER: " + fail_why + " - USING P2P";
  }

  if (opt.local.empty()) {
    Pending<bool> reg;
    start(_region_task(reg));
    co_await reg;
    if (gen != _gen) co_return out.set(false);
  }

  _direct.make_channel();
  _set_status(strf("JOINING %s...", spec.description.c_str()));

  if (opt.local.empty()) {
    // Whatever the channel already holds is taken and thrown away before the join, so that old
    // mail is not handled as part of the new room.
    Pending<Json> stale = _direct.channel()->take();
    co_await stale;
    if (gen != _gen || !_direct.channel()) co_return out.set(false);
  }
  Pending<Json> answer = spec.call(*_direct.channel());
  Json result = co_await answer;
  if (gen != _gen || !_direct.channel()) co_return out.set(false);

  if (!jbool(result, "ok")) {
    std::string reason = jstr(result, "reason");
    std::string text = reason == "full"       ? "ROOM FULL"
                       : reason == "offline"  ? "OFFLINE"
                       : reason == "bad_code" ? "BAD CODE"
                       : reason == "banned"   ? "BANNED"
                                              : "ERROR";
    _set_status(strf("COULDN'T JOIN: %s", text.c_str()));
    link = "failed";
    // Fills in only an empty reason, so an earlier server failure stays readable.
    if (fail_why.empty()) fail_why = "ROOM SERVICE: " + text;
    _direct.drop_channel();
    co_return out.set(false);
  }
  std::string r = text_cut(jstr(result, "room", "P:LOCAL"), 64);
  // Room, link and status are all in place before joined is emitted, so its listeners can read
  // them from Net.
  room = r.empty() ? "P:LOCAL" : r;
  link = opt.relay_only ? "relay" : "p2p";
  _direct.open(result);
  _line = _room_line();
  _direct.clear_failures();
  _set_status(_line);
  joined.emit(room);
  out.set(true);
}

Pending<bool> Net::enter_area(const std::string& a) {
  Pending<bool> out;
  // In a private room or as a spectator, walking into an area changes nothing, and the answer is
  // false.
  if (room.rfind("P:", 0) == 0 || spectator) {
    out.set(false);
    return out;
  }
  _wanted_area = a;
  // The running task reads _wanted_area again after each join, so storing the new wish is enough.
  // The true given here means accepted, not arrived.
  if (_switching) {
    out.set(true);
    return out;
  }
  start(_enter_area_task(out));
  return out;
}

Task Net::_enter_area_task(Pending<bool> out) {
  _switching = true;
  Backend* b = _backend();
  if (opt.local.empty() && b && !b->online()) co_await b->status_changed;
  bool ok = true;
  // Bounded: a join whose room gives no area (or another area) would otherwise rejoin for ever.
  for (int tries = 0; tries < 4 && _wanted_area != area(); ++tries) {
    std::string want = _wanted_area;
    Pending<bool> j = join_public(want);
    ok = co_await j;
    if (!ok) break;
    // Tells a wrong room from a changed wish. If the player walks to "store" while "forest" is
    // being joined, want no longer equals _wanted_area and the loop goes round again; if the wish
    // is unchanged, trying again would likely bring the same room.
    if (area() != _wanted_area && want == _wanted_area) {
      log_warn(strf("Net: joined %s, which is not in the %s area - not trying again", room.c_str(), want.c_str()));
      break;
    }
  }
  _switching = false;
  out.set(ok);
}

void Net::afk_kick() {
  if (room.empty()) return;
  // Read before leave_world() clears the room name that area() is worked out from.
  std::string a = area();
  afk_area = a.empty() ? "forest" : a;
  leave_world();
  // Reason and status are written after leave_world(), which sets its own "NOT CONNECTED" and
  // would otherwise cover them.
  fail_why = "DISCONNECTED FOR BEING AFK - MOVE TO REJOIN";
  _set_status("AFK - MOVE TO REJOIN");
}

void Net::watch_refused() {
  leave_world();
  fail_why = "THIS ACCOUNT IS NOT A VERIFIED MOD";
  _set_status("SPECTATOR: " + fail_why);
}

void Net::leave_world() {
  // Raised even when no room was entered, so a join that is still waiting finds itself dropped at
  // its next check.
  ++_gen;
  _line.clear();
  _relay.close();
  watched = 0;
  _doctor.clear();
  doctor = Json::object();
  if (room.empty()) {
    // A join that was still setting up its direct room is dropped with it.
    _direct.close(false);
    return;
  }
  // A failed link keeps its mark, and LinkDoctor::text() goes on showing FAILED.
  if (link != "failed") link.clear();
  _direct.close(true);
  _announced.clear();
  peers_info.clear();
  here_before.clear();
  room.clear();
  my_peer = 0;
  _set_status("NOT CONNECTED");
  // Emitted last, when the room name and the peer tables are already empty. The early return above
  // means a join dropped before it had a room does not emit it.
  left_world.emit();
}

// ------------------------------------------------------------------ region

Task Net::_region_task(Pending<bool> out) {
  // A known region is not probed again, and without probes there is nothing to ask.
  if (!region.empty() || region_probes.empty()) co_return out.set(true);
  // Shared with the callbacks, because a slow answer can arrive after this task has ended. The
  // first answer to arrive fills it and later ones leave it alone.
  auto got = std::make_shared<std::string>();
  for (const auto& [code, address] : region_probes) {
    std::string reg = (code == "EU") ? "EU" : (code == "AS" || code == "AU") ? "ASIA" : "US";
    HttpRequest req;
    req.url = address;
    req.timeout_s = REGION_TIMEOUT;
    _http.request(req, [got, reg](const HttpResponse& r) {
      if (r.ok() && r.status > 0 && got->empty()) *got = reg;
    });
  }
  double waited = 0.0;
  // Checks once per frame and ends early on the first answer. If none comes in time, region stays
  // empty and the next join that gets here asks again.
  while (got->empty() && waited < REGION_TIMEOUT) {
    co_await tree()->next_frame();
    waited += tree()->last_dt();
  }
  // Tested again because region may have been set during the wait.
  if (region.empty()) region = *got;
  out.set(true);
}

// ------------------------------------------------------------------ peers

void Net::_announce(int peer, const std::string& nm, const std::string& user) {
  // A repeated announcement stops here, so peer_joined is not emitted twice for a peer that is
  // still in the set.
  if (peer == 0 || peer == my_peer || _announced.count(peer)) return;
  // A room holds ROOM_MAX players: a server that announces more is not believed beyond that.
  if (static_cast<int>(_announced.size()) >= (spectator ? ROOM_MAX : ROOM_MAX - 1)) {
    log_warn(strf("Net: the server announced more players than a room holds - peer %d ignored", peer));
    return;
  }
  // Stored before the signal goes out, so a listener can already look the peer up.
  peers_info[peer] = Json{{"user", text_cut(user, protocol::USER_CHARS)},
                          {"name", text_cut(nm.empty() ? protocol::DEFAULT_NAME : nm, protocol::NAME_CHARS)}};
  _announced.insert(peer);
  peer_joined.emit(peer, peers_info[peer]);
}

// Counts first and compares after: packet number MAX_PACKETS_PER_SEC still passes and the one
// after it is refused.
bool Net::_count(int sender) { return ++_counts[sender] <= MAX_PACKETS_PER_SEC; }

void Net::_deliver(int sender, const Json& data) {
  // Counted before the set is asked, so a sender that was not announced is counted too, though its
  // packets go no further.
  bool ok = _count(sender);
  if (ok && _announced.count(sender)) packet.emit(sender, data);
}

// ------------------------------------------------------------------ sending

bool Net::_fits(const Bytes& b) {
  if (b.size() <= MAX_PACKET) return true;
  log_warn(strf("Net: a message of %zu bytes is too large to send", b.size()));
  return false;
}

void Net::send(int peer, const Json& data, bool reliable) {
  if (spectator) return;
  // The relay takes the Json as it is; the encoding and the size test below serve the direct links
  // only.
  if (_relay.exists()) {
    if (!room.empty()) _relay.send_room(peer, data, reliable);
    return;
  }
  if (!_direct.exists() || _announced.empty()) return;
  Bytes b = bytes_encode(data);
  if (_fits(b)) _direct.send(peer, b, reliable);
}

bool Net::send_server(const Json& message) {
  if (!_relay.exists() || room.empty() || spectator) return false;
  // The true that follows means handed to the relay, not received by the server.
  _relay.send(message, true);
  return true;
}

// ------------------------------------------------------------------ frame

void Net::process(double dt) {
  _window_left -= dt;
  if (_window_left <= 0.0) {
    _window_left = 1.0;
    // _count() depends on this reset: without it a sender would be shut out for good once it had
    // used up its packets.
    _counts.clear();
  }
  if (_relay.exists()) {
    _relay.poll();
    // Asked again after poll(), since handling what came in can end the link.
    if (_relay.exists() && !room.empty()) {
      _doctor.tick(dt);
      // Adds this player, who is not in the announced set. With three peers announced a player
      // reads "4 PLAYERS" and a spectator "3 PLAYERS".
      int n = static_cast<int>(_announced.size()) + (spectator ? 0 : 1);
      std::string line = strf("%s - %d PLAYER%s - SERVER%s", _line.c_str(), n, n == 1 ? "" : "S",
                              spectator ? " - SPECTATING" : "");
      // Set only on a change; otherwise status_changed would be emitted every frame.
      if (line != status) _set_status(line);
    }
    return;
  }
  if (_direct.exists()) {
    _direct.poll(dt);
    if (_direct.exists()) _doctor.tick(dt);
  }
}

}  // namespace vt
