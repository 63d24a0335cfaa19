#include "net/net.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/core/args.h"
#include "engine/core/config_file.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/net/ipv4_lookup.h"
#include "game/progress/boosts.h"
#include "game/core/friends.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "net/backend.h"
#include "net/game_server.h"
#include "net/local_signal.h"
#include "net/supabase_signal.h"

namespace vt {

Net* Net::main = nullptr;

namespace {

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// At most n characters of s: a multi-byte UTF-8 character is never split.
std::string cut(std::string s, size_t n) {
  size_t count = 0, i = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;  // continuation bytes
    ++count;
  }
  s.resize(i);
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// A text field of a record, or def when absent or not text.
std::string text_of(const Json& m, const char* k, const std::string& def = "") {
  const Json& v = jget(m, k);
  return v.is_string() ? v.get<std::string>() : def;
}

bool whole(const Json& v) {
  if (v.is_number_integer()) return true;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15;
  }
  return false;
}

int int_of(const Json& v, int def = 0) {
  if (!whole(v)) return def;
  double d = jas_num(v);
  if (d < -2147483647.0 || d > 2147483647.0) return def;
  return static_cast<int>(d);
}

double now_ms() { return static_cast<double>(Time::ticks_usec()) / 1000.0; }

Json server_addr(const std::string& host, int port) { return Json{{"host", host}, {"port", port}}; }

}  // namespace

Net* Net::install(SceneTree& tree) {
  if (auto* n = dynamic_cast<Net*>(tree.root()->get_node("Net"))) return n;
  return tree.root()->create_child<Net>();
}

Net::Net() : Node("Net") {
  main = this;
  set_process_mode(ProcessMode::Always);
  load_args();
}

Net::~Net() {
  if (main == this) main = nullptr;
}

void Net::load_args() {
  opt = Options{};
  std::string addr = user_arg("--server-addr=");
  if (!addr.empty()) {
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
  return strf("IN %s LOBBY", upper(area()).c_str());
}

void Net::_set_status(const std::string& s) {
  status = s;
  status_changed.emit(s);
}

Json Net::default_relay() {
  auto text = Paths::read_text(Paths::res(SERVER_FILE));
  if (text) {
    Json j = json_parse(*text);
    std::string host = trim(text_of(j, "host"));
    if (j.is_object() && !host.empty()) {
      int port = int_of(jget(j, "port"), DEFAULT_PORT);
      if (port <= 0 || port > 65535) port = DEFAULT_PORT;
      return server_addr(host, port);
    }
  }
  return server_addr(DEFAULT_RELAY_HOST, DEFAULT_PORT);
}

std::vector<std::string> Net::mod_uids() const {
  std::vector<std::string> out;
  if (auto text = Paths::read_text(Paths::res("data/mod_accounts.json"))) out = GameServer::parse_uids(*text);
  for (const auto& id : extra_mods)
    if (id.size() >= 8) out.push_back(id);
  return out;
}

std::string Net::_login_token() const {
  if (!opt.local.empty()) return "";  // a local name is no backend account
  Backend* b = _backend();
  return b ? b->access_token : "";
}

// ------------------------------------------------------------------ server pick and list

Task Net::_pick_server(Pending<Json> out) {
  if (preferred_server.is_object() && !text_of(preferred_server, "host").empty()) {
    Json s = server_addr(text_of(preferred_server, "host"), int_of(jget(preferred_server, "port"), DEFAULT_PORT));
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
    out.set(server_addr(opt.server_host, opt.server_port));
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
    std::string addr = trim(text_of(rows[0], "addr"));
    int port = int_of(jget(rows[0], "port"), DEFAULT_PORT);
    if (!addr.empty() && port > 0 && port < 65536) {
      out.set(server_addr(addr, port));
      co_return;
    }
  }
  out.set(default_relay());
}

Pending<Json> Net::list_servers() {
  Backend* b = _backend();
  if (!opt.local.empty() || !b || !b->online()) {
    Pending<Json> p;
    p.set(Json::array());
    return p;
  }
  return b->rest_get(strf(SERVERS_PATH, NET_VERSION, 20));
}

// ------------------------------------------------------------------ joins

Pending<bool> Net::join_code(const std::string& code) {
  std::string nm = name();
  JoinSpec spec;
  spec.call = [code, nm](SignalChannel& c) { return c.join_code(code, nm); };
  spec.description = "ROOM " + code;
  spec.dedicated_room = "P:" + cut(upper(code), 10);
  return _join(std::move(spec));
}

Pending<bool> Net::join_public(const std::string& a) {
  Settings* s = Settings::get();
  std::string mode = a == "store" ? "store" : lower(s ? s->game_mode : "CASUAL");
  bool comp = s ? s->competitive : false;
  std::string prefix;
  if (mode == "store")
    prefix = "S:";
  else if (mode == "casual")
    prefix = "C:";
  else if (mode == "classic")
    prefix = comp ? "B:" : "K:";
  else
    prefix = comp ? "G:" : "F:";
  std::string nm = name();
  JoinSpec spec;
  spec.call = [this, nm, mode, comp](SignalChannel& c) { return c.join_public(nm, mode, region, comp); };
  spec.description = strf("THE %s LOBBY", upper(a).c_str());
  spec.dedicated_room = prefix + "DS";
  return _join(std::move(spec));
}

Pending<bool> Net::_join(JoinSpec spec) {
  Pending<bool> out;
  start(_join_task(std::move(spec), out));
  return out;
}

Task Net::_join_task(JoinSpec spec, Pending<bool> out) {
  leave_world();
  const int gen = _gen;
  fail_why.clear();
  link.clear();
  if (spectator) {
    spec.dedicated_room = spectate_room;
    spec.description = "AS SPECTATOR";
  }
  _wanted_room = spec.dedicated_room;
  _fell_back = false;
  _p2p_wait = 0.0;

  Pending<Json> picked;
  start(_pick_server(picked));
  Json server = co_await picked;
  if (gen != _gen) co_return out.set(false);
  if (spectator && server.is_null()) server = default_relay();

  if (!server.is_null()) {
    _set_status(strf("JOINING %s...", spec.description.c_str()));
    Pending<bool> hs = _handshake(text_of(server, "host"), int_of(jget(server, "port"), DEFAULT_PORT), _wanted_room);
    bool ok = co_await hs;
    if (gen != _gen && !ok) co_return out.set(false);
    if (ok) co_return out.set(true);
    if (spectator) {
      link = "failed";
      _set_status("SPECTATOR: " + fail_why);
      co_return out.set(false);
    }
    if (fail_why.rfind("PLEASE UPDATE", 0) == 0) {
      link = "failed";
      _set_status(fail_why);
      co_return out.set(false);
    }
    fail_why = "SERVER: " + fail_why + " - USING P2P";
  }

  if (opt.local.empty()) {
    Pending<bool> reg;
    start(_region_task(reg));
    co_await reg;
    if (gen != _gen) co_return out.set(false);
  }

  if (!opt.local.empty())
    _channel = std::make_unique<LocalSignal>(opt.local, tree(), local_root);
  else
    _channel = std::make_unique<SupabaseSignal>(_backend());
  _set_status(strf("JOINING %s...", spec.description.c_str()));

  if (opt.local.empty()) {
    Pending<Json> stale = _channel->take();
    co_await stale;
    if (gen != _gen || !_channel) co_return out.set(false);
  }
  Pending<Json> answer = spec.call(*_channel);
  Json result = co_await answer;
  if (gen != _gen || !_channel) co_return out.set(false);

  if (!jbool(result, "ok")) {
    std::string reason = text_of(result, "reason");
    std::string text = reason == "full"       ? "ROOM FULL"
                       : reason == "offline"  ? "OFFLINE"
                       : reason == "bad_code" ? "BAD CODE"
                       : reason == "banned"   ? "BANNED"
                                              : "ERROR";
    _set_status(strf("COULDN'T JOIN: %s", text.c_str()));
    link = "failed";
    if (fail_why.empty()) fail_why = "ROOM SERVICE: " + text;
    _channel.reset();
    co_return out.set(false);
  }
  std::string r = cut(text_of(result, "room", "P:LOCAL"), 64);
  room = r.empty() ? "P:LOCAL" : r;
  link = opt.relay_only ? "relay" : "p2p";
  _open_mesh(result);
  _line = _room_line();
  _fail_count = 0;
  _set_status(_line);
  joined.emit(room);
  out.set(true);
}

Pending<bool> Net::enter_area(const std::string& a) {
  Pending<bool> out;
  if (room.rfind("P:", 0) == 0 || spectator) {
    out.set(false);
    return out;
  }
  _wanted_area = a;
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
  std::string a = area();
  afk_area = a.empty() ? "forest" : a;
  leave_world();
  fail_why = "DISCONNECTED FOR BEING AFK - MOVE TO REJOIN";
  _set_status("AFK - MOVE TO REJOIN");
}

void Net::leave_world() {
  ++_gen;
  _line.clear();
  _close_link();
  watched = 0;
  _pings.clear();
  _server_stats.clear();
  doctor = Json::object();
  if (room.empty()) {
    // A join that was still setting up its direct room is dropped with it.
    if (_channel) {
      _channel->leave();
      _channel.reset();
    }
    if (_mesh) _mesh->close();
    _mesh.reset();
    _direct.clear();
    _early.clear();
    return;
  }
  if (link != "failed") link.clear();
  if (_channel) {
    for (auto& [peer, d] : _direct) {
      auto it = peers_info.find(peer);
      std::string to = it != peers_info.end() ? text_of(it->second, "user") : "";
      if (!to.empty()) _channel->send(to, Json{{"kind", "bye"}, {"peer", my_peer}});
    }
  }
  if (_mesh) _mesh->close();
  _mesh.reset();
  _direct.clear();
  _early.clear();
  _announced.clear();
  peers_info.clear();
  if (_channel) {
    _channel->leave();
    _channel.reset();
  }
  room.clear();
  my_peer = 0;
  _set_status("NOT CONNECTED");
  left_world.emit();
}

// ------------------------------------------------------------------ region

Task Net::_region_task(Pending<bool> out) {
  if (!region.empty() || region_probes.empty()) co_return out.set(true);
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
  while (got->empty() && waited < REGION_TIMEOUT) {
    co_await tree()->next_frame();
    waited += tree()->last_dt();
  }
  if (region.empty()) region = *got;
  out.set(true);
}

// ------------------------------------------------------------------ dedicated link

Pending<bool> Net::_handshake(const std::string& host, int port, const std::string& want) {
  Pending<bool> out;
  start(_handshake_task(host, port, want, out));
  return out;
}

Task Net::_handshake_task(std::string host, int port, std::string want, Pending<bool> out) {
  const std::string where = strf("%s:%d", host.c_str(), port);
  const int gen = _gen;
  std::string address = host;
  if (!Ipv4Lookup::is_address(host)) {
    auto look = std::make_shared<Ipv4Lookup>();
    look->start(host);
    ++_lookups;
    double waited = 0.0;
    while (look->poll() == Ipv4Lookup::PENDING && waited < SERVER_TIMEOUT && gen == _gen) {
      co_await tree()->next_frame();
      waited += tree()->last_dt();
    }
    --_lookups;
    if (gen != _gen) co_return out.set(false);
    if (look->state() != Ipv4Lookup::DONE) {
      fail_why = "CAN'T OPEN UDP TO " + where;
      co_return out.set(false);
    }
    address = look->address();
  }
  _close_link();
  _link = std::make_unique<EnetHost>();
  const int serial = ++_link_serial;
  if (!_link->create_client() || (_link_peer = _link->connect(address, port)) == 0) {
    _link.reset();
    fail_why = "CAN'T OPEN UDP TO " + where;
    co_return out.set(false);
  }
  _link_up = false;
  _handshaking = true;
  auto mine = [this, serial] { return _link && _link_serial == serial; };
  double waited = 0.0;
  while (mine() && !_link_up && waited < SERVER_TIMEOUT) {
    co_await tree()->next_frame();
    waited += tree()->last_dt();
  }
  if (!mine()) {
    if (gen == _gen) fail_why = strf("NO ANSWER FROM %s (DOWN, OR UDP BLOCKED)", where.c_str());
    co_return out.set(false);
  }
  if (!_link_up) {
    _close_link();
    fail_why = strf("NO ANSWER FROM %s (DOWN, OR UDP BLOCKED)", where.c_str());
    co_return out.set(false);
  }
  GameServer::no_throttle(*_link, _link_peer);
  _answer = Json();
  server_mod = false;
  Json hi{{"k", "hi"}, {"ver", NET_VERSION}, {"pv", PROTO}, {"room", want}, {"name", name()}, {"user", my_uid()}};
  Json fr = Json::array();
  for (const auto& id : friend_ids()) fr.push_back(id);
  hi["fr"] = fr;
  if (spectator) {
    hi["spec"] = true;
    hi["room"] = want.empty() ? "*" : want;
  }
  // The login goes with every hello, not only a moderator's: the relay trusts an account id for
  // presence and invitations only once the backend has confirmed that this login holds it.
  std::string tok = _login_token();
  if (!tok.empty()) hi["tok"] = tok;
  _send_link(hi, true);

  waited = 0.0;
  while (mine() && _answer.is_null() && waited < SERVER_TIMEOUT) {
    co_await tree()->next_frame();
    waited += tree()->last_dt();
  }
  _handshaking = false;
  if (!mine() && _answer.is_null()) {
    if (gen == _gen) fail_why = "SERVER NEVER SAID HELLO";
    co_return out.set(false);
  }
  std::string k = text_of(_answer, "k");
  if (k != "hello") {
    if (k == "old") {
      fail_why = strf("PLEASE UPDATE VANTORRA (SERVER %s, YOU %s)", cut(text_of(_answer, "ver", "?"), 32).c_str(),
                      NET_VERSION);
      _close_link();
      outdated.emit();
    } else if (k == "full") {
      fail_why = "SERVER ROOM FULL";
    } else if (k == "nospec") {
      fail_why = text_of(_answer, "why") == "empty" ? "NO PLAYERS ONLINE YET" : "THIS ACCOUNT IS NOT A VERIFIED MOD";
    } else {
      fail_why = "SERVER NEVER SAID HELLO";
    }
    _close_link();
    co_return out.set(false);
  }
  if (spectator && !jbool(_answer, "spec")) {
    fail_why = "THIS SERVER IS TOO OLD FOR SPECTATORS (REDEPLOY THE RELAY)";
    _close_link();
    co_return out.set(false);
  }
  std::string r = spectator ? cut(text_of(_answer, "room", want), 16) : want;
  room = r.empty() ? want : r;
  my_peer = int_of(jget(_answer, "peer"));
  _server = server_addr(host, port);
  server_mod = jbool(_answer, "mod");
  link = "dedicated";
  _line = _room_line();
  _fail_count = 0;
  _ping_left = 0.0;
  _report_left = REPORT_EVERY;
  _set_status(_line);
  joined.emit(room);
  const Json& peers = jget(_answer, "peers");
  if (peers.is_array())
    for (const auto& p : peers)
      if (p.is_object()) _announce(int_of(jget(p, "peer")), text_of(p, "name", "MONKE"), text_of(p, "user"));
  out.set(true);
}

void Net::_send_link(const Json& m, bool reliable) {
  if (!_link || !_link_up) return;
  _link->send(_link_peer, bytes_encode(m), reliable);
}

void Net::_close_link() {
  if (!_link) return;
  if (_link_up && _link->is_connected(_link_peer)) {
    _link->disconnect(_link_peer, false);
    _link->flush();
  }
  _link->close();
  _link.reset();
  _link_up = false;
  _link_peer = 0;
  _handshaking = false;
}

void Net::_announce(int peer, const std::string& nm, const std::string& user) {
  if (peer == 0 || peer == my_peer || _announced.count(peer)) return;
  // A room holds ROOM_MAX players: a server that announces more is not believed beyond that.
  if (static_cast<int>(_announced.size()) >= (spectator ? ROOM_MAX : ROOM_MAX - 1)) {
    log_warn(strf("Net: the server announced more players than a room holds - peer %d ignored", peer));
    return;
  }
  peers_info[peer] = Json{{"user", cut(user, 64)}, {"name", cut(nm.empty() ? "MONKE" : nm, 12)}};
  _announced.insert(peer);
  peer_joined.emit(peer, peers_info[peer]);
}

bool Net::_count(int sender) { return ++_counts[sender] <= MAX_PACKETS_PER_SEC; }

void Net::_poll_link() {
  std::vector<NetEvent> events;
  _link->poll(events);
  const int serial = _link_serial;
  for (auto& e : events) {
    if (!_link || _link_serial != serial) return;  // the link was closed by an earlier message (an AFK kick)
    if (e.type == NetEvent::CONNECT) {
      _link_up = true;
      continue;
    }
    if (e.type == NetEvent::DISCONNECT) {
      if (!room.empty()) {
        leave_world();
        link = "failed";
        fail_why = "LOST THE SERVER (IT STOPPED, OR YOUR NETWORK DROPPED)";
        _set_status("LOST THE SERVER");
      } else {
        _close_link();
      }
      return;
    }
    if (e.data.size() > MAX_PACKET) continue;
    auto v = bytes_decode(e.data);
    if (!v) continue;
    const Json& m = *v;
    if (m.is_array() && m.size() == 2 && m[1].is_binary()) {
      int sender = int_of(m[0]);
      bool ok = _count(sender);
      if (ok && _announced.count(sender)) packet.emit(sender, m[1]);
      continue;
    }
    if (!m.is_object()) continue;
    _on_server_message(m, e.data.size());
  }
}

void Net::_on_server_message(const Json& m, size_t) {
  std::string k = text_of(m, "k");
  if (k == "hello" || k == "old" || k == "full" || k == "nospec") {
    if (_handshaking && _answer.is_null()) _answer = m;
  } else if (k == "boost") {
    Boosts::apply(jget(m, "b"));
  } else if (k == "from") {
    int sender = int_of(jget(m, "p"));
    bool ok = _count(sender);
    if (ok && _announced.count(sender)) packet.emit(sender, jget(m, "d"));
  } else if (k == "join") {
    _announce(int_of(jget(m, "peer")), text_of(m, "name", "MONKE"), text_of(m, "user"));
  } else if (k == "left") {
    int p = int_of(jget(m, "peer"));
    if (_announced.erase(p)) {
      peers_info.erase(p);
      _server_stats.erase(p);
      _pings.erase(p);
      peer_left.emit(p);
    }
  } else if (k == "watch") {
    watched = std::max(0, int_of(jget(m, "n")));
  } else if (k == "afk") {
    afk_kick();
  } else if (k == "pong") {
    _ping_answer(SERVER_LINK, jget(m, "n"));
  } else if (k == "where") {
    _take_presence(jget(m, "l"));
  } else if (k == "inv") {
    _on_invite(m);
  } else if (k == "inv_sent") {
    invite_sent.emit(cut(text_of(m, "to"), 64), jbool(m, "ok"));
  } else if (k == "inv_no") {
    invite_declined.emit(cut(text_of(m, "from"), 64), cut(text_of(m, "name", "MONKE"), 12));
  } else if (k == "mod") {
    server_mod = jbool(m, "ok");
    mod_changed.emit(server_mod);
  } else if (k == "stats") {
    const Json& l = jget(m, "l");
    if (l.is_array()) {
      _server_stats.clear();
      for (const auto& row : l) {
        if (!row.is_array() || row.size() != 3 || !whole(row[0]) || !jis_number(row[1]) || !jis_number(row[2]))
          continue;
        double loss = jas_num(row[2]);
        if (!std::isfinite(loss)) continue;
        _server_stats[int_of(row[0])] = {int_of(row[1], -1), loss};
      }
    }
  }
}

// ------------------------------------------------------------------ sending

void Net::send(int peer, const Json& data, bool reliable) {
  if (spectator) return;
  if (_link) {
    if (room.empty() || !_link_up) return;
    Json env = data.is_binary() ? Json::array({peer, data}) : Json{{"k", "to"}, {"p", peer}, {"d", data}};
    Bytes b = bytes_encode(env);
    if (b.size() > MAX_PACKET) {
      log_warn(strf("Net: a message of %zu bytes is too large to send", b.size()));
      return;
    }
    _link->send(_link_peer, b, reliable);
    return;
  }
  if (!_mesh || _announced.empty()) return;
  Bytes b = bytes_encode(data);
  if (b.size() > MAX_PACKET) {
    log_warn(strf("Net: a message of %zu bytes is too large to send", b.size()));
    return;
  }
  _mesh->send(peer, b, reliable);
}

bool Net::send_server(const Json& message) {
  if (!_link || room.empty() || spectator) return false;
  _send_link(message, true);
  return true;
}

// ------------------------------------------------------------------ direct mesh

WebRtcConfig Net::_rtc_config() const {
  WebRtcConfig cfg;
  cfg.stun = ice;
  cfg.loopback_only = loopback_only;
  cfg.relay_only = opt.relay_only;
  ConfigFile turn;
  if (turn.load(Paths::res(TURN_FILE))) {
    Json u = turn.get_value("turn", "username", "");
    Json c = turn.get_value("turn", "credential", "");
    Json urls = turn.get_value("turn", "urls", "");
    std::string username = u.is_string() ? u.get<std::string>() : "";
    if (!username.empty() && urls.is_string()) {
      std::string all = urls.get<std::string>();
      size_t pos = 0;
      while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        std::string one = trim(all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        pos = comma == std::string::npos ? all.size() + 1 : comma + 1;
        if (one.empty() || one.rfind("turns:", 0) == 0 || one.find("transport=tcp") != std::string::npos) continue;
        cfg.turn.push_back({one, username, c.is_string() ? c.get<std::string>() : ""});
      }
    }
  }
  return cfg;
}

void Net::_open_mesh(const Json& result) {
  my_peer = int_of(jget(result, "peer_id"));
  _mesh = std::make_unique<WebRtcMesh>();
  _poll_left = 0.0;
  _heartbeat_left = HEARTBEAT;
  _ping_left = 0.0;
  _report_left = REPORT_EVERY;
  const Json& peers = jget(result, "peers");
  if (!peers.is_array()) return;
  for (const auto& p : peers) {
    if (!p.is_object()) continue;
    int id = int_of(jget(p, "peer_id"));
    if (id <= 0) continue;
    _add_direct(id, Json{{"user", cut(text_of(p, "user_id"), 64)}, {"name", text_of(p, "name", "MONKE")}}, true);
  }
}

void Net::_add_direct(int peer, const Json& info, bool offer) {
  if (!_mesh || peer == my_peer || _mesh->has_peer(peer)) return;
  std::string user = text_of(info, "user");
  if (user.empty()) return;  // nobody to send the offer to
  if (static_cast<int>(_direct.size()) >= ROOM_MAX - 1) {
    log_warn(strf("Net: a direct room holds %d players - no connection for peer %d", ROOM_MAX, peer));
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
  peers_info[peer] = info;
  WebRtcPeer* c = _mesh->add_peer(peer, std::move(conn));
  _direct[peer] = Direct{};
  _direct[peer].ping_channel = ping_channel;
  if (offer) c->create_offer();
}

void Net::_send_ping(int peer, const Json& m) {
  if (!_mesh) return;
  Bytes b = bytes_encode(m);
  auto d = _direct.find(peer);
  WebRtcPeer* c = _mesh->peer(peer);
  if (d != _direct.end() && c && d->second.ping_channel >= 0 && c->channel_open(d->second.ping_channel)) {
    c->send(d->second.ping_channel, b);
    return;
  }
  _mesh->send(peer, b, false);
}

void Net::_drop_direct(int peer) {
  if (_mesh) _mesh->remove_peer(peer);
  _direct.erase(peer);
  _pings.erase(peer);
  if (_announced.erase(peer)) peer_left.emit(peer);
  peers_info.erase(peer);
}

Task Net::_take_task() {
  _taking = true;
  SignalChannel* ch = _channel.get();
  const int gen = _gen;
  Pending<Json> taken = ch->take();
  Json rows = co_await taken;
  _taking = false;
  if (gen != _gen || !_mesh || _channel.get() != ch) co_return;  // the room was left meanwhile
  _take_signals(rows);
}

void Net::_take_signals(const Json& rows) {
  if (!rows.is_array()) return;
  const int gen = _gen;
  for (const auto& row : rows) {
    if (gen != _gen || !_mesh) return;
    if (!row.is_object()) continue;
    const Json& msg = jget(row, "payload");
    if (!msg.is_object()) continue;
    std::string from = cut(text_of(row, "from"), 64);
    std::string kind = text_of(msg, "kind");
    int peer = int_of(jget(msg, "peer"));
    if (kind == "kick") {
      // Only the room service may kick, and it never speaks as a player's account.
      bool service = _channel && _channel->carries_service_kicks() && from.empty();
      if (!service) {
        log_warn("Net: ignored a kick that did not come from the room service");
        continue;
      }
      std::string reason = upper(cut(text_of(msg, "reason"), 64));
      leave_world();
      _set_status(reason.empty() ? "KICKED" : reason);
      return;
    }
    if (peer <= 0 || peer == my_peer || from.empty()) continue;
    auto it = _direct.find(peer);
    auto info = peers_info.find(peer);
    bool held_by_sender = info != peers_info.end() && text_of(info->second, "user") == from;
    if (kind == "ice" && (it == _direct.end() || !it->second.remote_set)) {
      // Held only for a peer id that is free or that this account holds.
      if (info != peers_info.end() && !held_by_sender) continue;
      if (!_early.count(peer) && _early.size() >= MAX_EARLY_PEERS) continue;
      auto& held = _early[peer];
      if (held.size() < MAX_EARLY_ICE) held.push_back(row);
      continue;
    }
    if (kind == "offer") {
      // A new offer may replace a connection only when it comes from the account that holds the id.
      if (info != peers_info.end() && !held_by_sender) {
        log_warn(strf("Net: ignored an offer for peer %d from another account", peer));
        continue;
      }
      if (_mesh->has_peer(peer) || it != _direct.end()) _drop_direct(peer);
      std::string nm = cut(text_of(msg, "name", "Monke"), 12);
      _add_direct(peer, Json{{"user", from}, {"name", nm.empty() ? "Monke" : nm}}, false);
      it = _direct.find(peer);
      info = peers_info.find(peer);
    }
    if (it == _direct.end() || !_mesh->has_peer(peer) || info == peers_info.end() ||
        text_of(info->second, "user") != from)
      continue;
    WebRtcPeer* c = _mesh->peer(peer);
    Direct& d = it->second;
    if (kind == "answer" && d.remote_set) continue;
    if (kind == "offer" || kind == "answer") {
      if (!c->set_remote_description(kind, text_of(msg, "sdp"))) continue;
      d.remote_set = true;
      for (const auto& held : _early[peer]) {
        if (text_of(held, "from") != from) continue;
        const Json& p = jget(held, "payload");
        c->add_ice_candidate(text_of(p, "media"), int_of(jget(p, "index")), text_of(p, "cand"));
      }
      _early.erase(peer);
    } else if (kind == "ice") {
      c->add_ice_candidate(text_of(msg, "media"), int_of(jget(msg, "index")), text_of(msg, "cand"));
    } else if (kind == "bye") {
      _drop_direct(peer);
    }
  }
}

void Net::_poll_mesh(double dt) {
  std::vector<WebRtcMesh::Event> events;
  _mesh->poll(events);
  const int gen = _gen;
  for (auto& e : events) {
    if (gen != _gen || !_mesh) return;
    auto info = peers_info.find(e.peer);
    if (!_direct.count(e.peer) || info == peers_info.end()) continue;
    std::string to = text_of(info->second, "user");
    auto& ev = e.ev;
    if (ev.type == WebRtcPeer::Event::DESCRIPTION) {
      if (_channel)
        _channel->send(to, Json{{"kind", ev.sdp_type}, {"peer", my_peer}, {"name", name()}, {"sdp", ev.sdp}});
    } else if (ev.type == WebRtcPeer::Event::CANDIDATE) {
      if (opt.relay_only && ev.candidate.find(" typ relay") == std::string::npos) continue;
      if (_channel)
        _channel->send(to, Json{{"kind", "ice"}, {"peer", my_peer}, {"media", ev.media}, {"index", ev.index},
                                {"cand", ev.candidate}});
    } else if (ev.type == WebRtcPeer::Event::MESSAGE) {
      if (!_announced.count(e.peer)) continue;
      bool ok = _count(e.peer);
      if (!ok || ev.data.size() > MAX_PACKET) continue;
      auto v = bytes_decode(ev.data);
      if (!v) continue;
      const Json& m = *v;
      if (m.is_object()) {
        std::string t = text_of(m, "t");
        if (t == "_pi") {
          _send_ping(e.peer, Json{{"t", "_po"}, {"n", jget(m, "n")}});
          continue;
        }
        if (t == "_po") {
          _ping_answer(e.peer, jget(m, "n"));
          continue;
        }
      }
      packet.emit(e.peer, m);
    }
  }
  if (gen != _gen || !_mesh) return;

  int pending = 0;
  for (int peer : std::vector<int>(_mesh->peer_ids())) {
    WebRtcPeer* c = _mesh->peer(peer);
    if (!c) continue;
    WebRtcPeer::State st = c->state();
    bool up = _mesh->connected(peer);
    if (up) {
      if (!_announced.count(peer)) {
        _announced.insert(peer);
        _direct[peer].age = 0.0;
        peer_joined.emit(peer, peers_info[peer]);
        if (gen != _gen || !_mesh) return;
      }
    } else if (st == WebRtcPeer::FAILED || st == WebRtcPeer::CLOSED) {
      _drop_direct(peer);
    } else {
      ++pending;
      auto& d = _direct[peer];
      d.age += dt;
      if (d.age > CONNECT_TIMEOUT) {
        ++_fail_count;
        --pending;
        _drop_direct(peer);
      }
    }
  }

  if (pending > 0 && _announced.empty() && !_fell_back && opt.local.empty() && !opt.p2p) {
    _p2p_wait += dt;
    if (_p2p_wait > P2P_FALLBACK) {
      _fell_back = true;
      fallback_to_relay();
      return;
    }
  }

  if (!room.empty()) {
    int n = static_cast<int>(_announced.size()) + 1;
    std::string line = strf("%s - %d PLAYER%s", _line.c_str(), n, n == 1 ? "" : "S");
    if (pending > 0) {
      line += strf(" - CONNECTING %d...", pending);
    } else if (_fail_count > 0) {
      line += strf(" - %d COULDN'T CONNECT", _fail_count);
      fail_why = strf("%d PLAYER%s NEVER CONNECTED: FIREWALL / NO TURN RELAY", _fail_count, _fail_count == 1 ? "" : "S");
    }
    if (line != status) _set_status(line);
  }

  _poll_left -= dt;
  if (_poll_left <= 0.0 && _channel) {
    _poll_left = pending > 0 ? POLL_PENDING : POLL_IDLE;
    if (!_taking) start(_take_task());
  }
  _heartbeat_left -= dt;
  if (_heartbeat_left <= 0.0 && _channel) {
    _heartbeat_left = HEARTBEAT;
    _channel->heartbeat();
  }
}

Pending<bool> Net::fallback_to_relay(const Json& server) {
  Pending<bool> out;
  start(_fallback_task(server.is_object() ? server : default_relay(), out));
  return out;
}

Task Net::_fallback_task(Json server, Pending<bool> out) {
  std::string want = _wanted_room;
  leave_world();
  _fell_back = true;
  _wanted_room = want;
  link.clear();
  _set_status("P2P FAILED - CONNECTING VIA SERVER...");
  Pending<bool> hs = _handshake(text_of(server, "host"), int_of(jget(server, "port"), DEFAULT_PORT), want);
  bool ok = co_await hs;
  if (ok) {
    fail_why.clear();
  } else {
    link = "failed";
    fail_why = "P2P FAILED AND THE SERVER ANSWERED: " + fail_why;
    _set_status("COULDN'T CONNECT: " + fail_why);
  }
  out.set(ok);
}

// ------------------------------------------------------------------ frame

void Net::process(double dt) {
  _window_left -= dt;
  if (_window_left <= 0.0) {
    _window_left = 1.0;
    _counts.clear();
  }
  if (_link) {
    _poll_link();
    if (_link && !room.empty()) {
      _ping_tick(dt);
      int n = static_cast<int>(_announced.size()) + (spectator ? 0 : 1);
      std::string line = strf("%s - %d PLAYER%s - SERVER%s", _line.c_str(), n, n == 1 ? "" : "S",
                              spectator ? " - SPECTATING" : "");
      if (line != status) _set_status(line);
    }
    return;
  }
  if (_mesh) {
    _poll_mesh(dt);
    if (_mesh) _ping_tick(dt);
  }
}

// ------------------------------------------------------------------ pings and the report

void Net::_ping_tick(double dt) {
  _ping_left -= dt;
  if (_ping_left <= 0.0) {
    _ping_left = PING_EVERY;
    ++_ping_no;
    double t = now_ms();
    std::vector<int> keys;
    if (_link)
      keys.push_back(SERVER_LINK);
    else
      keys.assign(_announced.begin(), _announced.end());
    for (int key : keys) {
      PingState& st = _pings[key];
      for (auto it = st.out.begin(); it != st.out.end();) {
        if (t - it->second > PING_LOST_AFTER) {
          st.hist.push_back(false);
          if (st.hist.size() > PING_WINDOW) st.hist.pop_front();
          it = st.out.erase(it);
        } else {
          ++it;
        }
      }
      st.out[_ping_no] = t;
    }
    if (_link) {
      _send_link(Json{{"k", "ping"}, {"n", _ping_no}}, false);
      _link->flush();
    } else if (_mesh) {
      Json ping{{"t", "_pi"}, {"n", _ping_no}};
      for (int p : _announced) _send_ping(p, ping);
    }
  }
  _report_left -= dt;
  if (_report_left <= 0.0) {
    _report_left = REPORT_EVERY;
    if (Train::main)
      Train::main->add(this, [this] { build_report(); }, std::nullopt, 0.0, "net doctor", "net", "net_doctor");
    else
      build_report();
  }
}

void Net::_ping_answer(int key, const Json& n) {
  auto it = _pings.find(key);
  if (it == _pings.end() || !n.is_number_integer()) return;
  PingState& st = it->second;
  auto o = st.out.find(n.get<int64_t>());
  if (o == st.out.end()) return;
  st.rtt.push_back(now_ms() - o->second);
  if (st.rtt.size() > PING_KEEP) st.rtt.pop_front();
  st.hist.push_back(true);
  if (st.hist.size() > PING_WINDOW) st.hist.pop_front();
  st.out.erase(o);
}

Json Net::link_numbers(const std::vector<double>& rtt, const std::vector<bool>& hist) {
  if (rtt.empty()) return Json{{"ping", -1}, {"jitter", 0}, {"loss", hist.size() >= 3 ? 100.0 : 0.0}};
  std::vector<double> sorted = rtt;
  std::sort(sorted.begin(), sorted.end());
  int ping = static_cast<int>(sorted[sorted.size() / 2]);
  double jit = 0.0;
  for (size_t i = 1; i < rtt.size(); ++i) jit += std::fabs(rtt[i] - rtt[i - 1]);
  jit /= static_cast<double>(std::max<size_t>(1, rtt.size() - 1));
  size_t lost = std::count(hist.begin(), hist.end(), false);
  double loss = std::round(1000.0 * static_cast<double>(lost) / static_cast<double>(std::max<size_t>(1, hist.size()))) / 10.0;
  return Json{{"ping", ping}, {"jitter", static_cast<int>(std::lround(jit))}, {"loss", loss}};
}

void Net::build_report() {
  Json rows = Json::object();
  int ping = -1, jitter = 0;
  double loss = 0.0;
  auto numbers = [this](int key) {
    auto it = _pings.find(key);
    if (it == _pings.end()) return link_numbers({}, {});
    return link_numbers({it->second.rtt.begin(), it->second.rtt.end()}, {it->second.hist.begin(), it->second.hist.end()});
  };
  auto name_of = [this](int p) {
    auto it = peers_info.find(p);
    return it == peers_info.end() ? std::string("?") : text_of(it->second, "name", "?");
  };
  if (_link) {
    Json own = numbers(SERVER_LINK);
    ping = own["ping"].get<int>();
    jitter = own["jitter"].get<int>();
    loss = own["loss"].get<double>();
    for (int p : _announced) {
      auto s = _server_stats.find(p);
      rows[std::to_string(p)] =
          Json::array({name_of(p), s == _server_stats.end() ? -1 : s->second.first, s == _server_stats.end() ? 0.0 : s->second.second});
    }
  } else if (_mesh) {
    int64_t sum = 0;
    int count = 0;
    for (int p : _announced) {
      Json n = numbers(p);
      rows[std::to_string(p)] = Json::array({name_of(p), n["ping"], n["loss"]});
      if (n["ping"].get<int>() >= 0) {
        sum += n["ping"].get<int>();
        ++count;
        jitter = std::max(jitter, n["jitter"].get<int>());
        loss = std::max(loss, n["loss"].get<double>());
      }
    }
    if (count > 0) ping = static_cast<int>(sum / count);
  }
  doctor = Json{{"players", rows}, {"ping", ping}, {"jitter", jitter}, {"loss", loss}};
  doctor_changed.emit();
}

std::string Net::doctor_text() const {
  std::string kind = link == "dedicated" ? "DEDICATED SERVER"
                     : link == "p2p"     ? "P2P (DIRECT)"
                     : link == "relay"   ? "P2P VIA RELAY"
                     : link == "failed"  ? "FAILED"
                                         : "NONE";
  std::string s = strf("LINK: %s\n", kind.c_str());
  auto ms = [](const Json& v) {
    int p = int_of(v, -1);
    return p < 0 ? std::string("?") : strf("%d MS", p);
  };
  if (!doctor.empty() && link != "failed") {
    s += strf("PING %s  JITTER %d MS  LOSS %.1f%%\n", ms(jget(doctor, "ping")).c_str(),
              static_cast<int>(jint(doctor, "jitter")), jnum(doctor, "loss"));
    const Json& rows = jget(doctor, "players");
    if (rows.is_object())
      for (const auto& [k, row] : rows.items())
        if (row.is_array() && row.size() == 3)
          s += strf(" %s: %s  %.1f%%\n", row[0].is_string() ? row[0].get<std::string>().c_str() : "?",
                    ms(row[1]).c_str(), jas_num(row[2]));
  }
  if (!fail_why.empty()) s += "WHY: " + fail_why;
  return trim(s);
}

// ------------------------------------------------------------------ presence and invitations

std::vector<std::string> Net::friend_ids() const {
  std::vector<std::string> out;
  for (const auto& f : Friends::list()) out.push_back(f.id);
  return out;
}

void Net::sync_friends() {
  if (!_link || room.empty()) return;
  Json l = Json::array();
  for (const auto& id : friend_ids()) l.push_back(id);
  _send_link(Json{{"k", "fr"}, {"l", l}}, true);
}

Json Net::friends_server() const {
  if (_link && _server.is_object()) return _server;
  if (!opt.server_host.empty()) return server_addr(opt.server_host, opt.server_port);
  return default_relay();
}

void Net::_take_presence(const Json& l) {
  presence = Json::object();
  if (l.is_object()) {
    for (const auto& [id, v] : l.items()) {
      if (!v.is_object() || presence.size() >= MAX_FRIENDS) continue;
      std::string nm = cut(text_of(v, "name", "MONKE"), 12);
      presence[cut(id, 64)] = Json{{"room", cut(text_of(v, "room"), 16)}, {"name", nm.empty() ? "MONKE" : nm}};
    }
  }
  presence_changed.emit();
}

Pending<Json> Net::refresh_presence(std::vector<std::string> ids, bool use_friends) {
  if (ids.empty() && use_friends) ids = friend_ids();
  if (ids.empty() || _presence_running) {
    Pending<Json> p;
    p.set(presence);
    return p;
  }
  Pending<Json> out;
  start(_presence_task(std::move(ids), out));
  return out;
}

Task Net::_presence_task(std::vector<std::string> ids, Pending<Json> out) {
  _presence_running = true;
  Json ask = Json::array();
  for (size_t i = 0; i < ids.size() && i < MAX_FRIENDS; ++i) ask.push_back(ids[i]);
  Json query{{"k", "where"}, {"user", my_uid()}, {"ask", ask}};
  // A one-shot link has no hello: the query carries the login that proves the asker's account.
  std::string tok = _login_token();
  if (!tok.empty()) query["tok"] = tok;
  if (_link && !room.empty()) {
    bool got = false;
    auto conn = presence_changed.connect(this, [&got] { got = true; });
    _send_link(query, true);
    double waited = 0.0;
    while (!got && waited < SERVER_TIMEOUT) {
      co_await tree()->next_frame();
      waited += tree()->last_dt();
    }
    presence_changed.disconnect(conn);
  } else if (opt.local.empty() || !opt.server_host.empty()) {
    Json srv = friends_server();
    std::string host = text_of(srv, "host");
    int port = int_of(jget(srv, "port"), DEFAULT_PORT);
    std::string address = host;
    bool ok = true;
    if (!Ipv4Lookup::is_address(host)) {
      auto look = std::make_shared<Ipv4Lookup>();
      look->start(host);
      double waited = 0.0;
      while (look->poll() == Ipv4Lookup::PENDING && waited < SERVER_TIMEOUT) {
        co_await tree()->next_frame();
        waited += tree()->last_dt();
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
      while (!done && waited < SERVER_TIMEOUT) {
        std::vector<NetEvent> ev;
        one->poll(ev);
        for (auto& e : ev) {
          if (e.type == NetEvent::CONNECT) up = true;
          if (e.type == NetEvent::DISCONNECT) done = true;
          if (e.type != NetEvent::RECEIVE || e.data.size() > MAX_PACKET) continue;
          auto v = bytes_decode(e.data);
          if (v && v->is_object() && text_of(*v, "k") == "where") {
            _take_presence(jget(*v, "l"));
            done = true;
          }
        }
        if (up && !sent) {
          one->send(sp, bytes_encode(query), true);
          one->flush();
          sent = true;
        }
        if (done) break;
        co_await tree()->next_frame();
        waited += tree()->last_dt();
      }
      if (one->is_connected(sp)) {
        one->disconnect(sp, false);
        one->flush();
      }
    }
    one->close();
  }
  _presence_running = false;
  out.set(presence);
}

Pending<bool> Net::join_friend(const std::string& uid) {
  Pending<bool> out;
  start(_friend_task(uid, out));
  return out;
}

Task Net::_friend_task(std::string uid, Pending<bool> out) {
  std::vector<std::string> one{uid};
  Pending<Json> asked = refresh_presence(one, false);
  co_await asked;
  // Only the asked friend counts, whatever else a server put in its answer.
  Json only = Json::object();
  if (presence.contains(uid)) only[uid] = presence[uid];
  presence = only;
  std::string r = presence.contains(uid) ? text_of(presence[uid], "room") : "";
  if (r.empty()) {
    fail_why = "FRIEND NOT ONLINE (OR HASN'T ADDED YOU BACK)";
    _set_status("FRIEND NOT ONLINE");
    co_return out.set(false);
  }
  if (r == room) co_return out.set(true);
  Pending<bool> j = join_room(r, friends_server());
  bool ok = co_await j;
  out.set(ok);
}

Pending<bool> Net::join_room(const std::string& r, const Json& server) {
  preferred_server = server.is_object() ? server : friends_server();
  if (r.rfind("P:", 0) == 0) return join_code(r.substr(2));
  JoinSpec spec;
  spec.call = [](SignalChannel&) {
    Pending<Json> p;
    p.set(Json{{"ok", false}, {"reason", "offline"}});
    return p;
  };
  spec.description = "YOUR CREW'S ROOM";
  spec.dedicated_room = cut(r, 16);
  return _join(std::move(spec));
}

bool Net::invite(const std::string& uid) {
  if (!_link || room.empty() || uid.empty()) return false;
  _send_link(Json{{"k", "inv"}, {"to", cut(uid, 64)}}, true);
  return true;
}

void Net::_on_invite(const Json& m) {
  std::string from = cut(text_of(m, "from"), 64);
  std::string r = cut(text_of(m, "room"), 16);
  if (from.empty() || r.empty() || r == room) return;
  std::string nm = cut(text_of(m, "name", "MONKE"), 12);
  if (nm.empty()) nm = "MONKE";
  // Bounded: a flood of invitations cannot grow the list without end.
  if (!invites.contains(from) && invites.size() >= MAX_FRIENDS) return;
  invites[from] = Json{{"name", nm}, {"room", r}};
  invited.emit(from, nm);
}

Pending<bool> Net::accept_invite(const std::string& uid) {
  if (!invites.contains(uid)) {
    Pending<bool> p;
    p.set(false);
    return p;
  }
  std::string r = text_of(invites[uid], "room");
  invites.erase(uid);
  return join_room(r, friends_server());
}

void Net::decline_invite(const std::string& uid) {
  if (!invites.contains(uid)) return;
  invites.erase(uid);
  _send_link(Json{{"k", "inv_no"}, {"to", uid}}, true);
}

}  // namespace vt
