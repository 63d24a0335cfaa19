#include "net/game_server.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "engine/core/args.h"
#include "engine/core/config_file.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/core/time.h"
#include "engine/net/ipv4_lookup.h"
#include "game/progress/boosts.h"
#include "engine/core/atomic_file.h"
#include "game/core/train.h"
#include "net/backend.h"

namespace vt {

using protocol::KIND;
using protocol::TYPE;
namespace kind = protocol::kind;
namespace type = protocol::type;

namespace {

constexpr int WHY_PLAYER = 0;     // moderator standing and account identity at admission
constexpr int WHY_SPECTATOR = 1;  // a spectator's admission
constexpr int WHY_WHERE = 2;      // the account of a presence query before any hello

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Texts from clients as they go into the log: a control character could forge a log line.
std::string shown(const std::string& s) {
  std::string out = s;
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return out;
}

std::string id8(const std::string& id) { return shown(text_cut(id, 8)); }

// A peer id or a protocol number: a whole number, where an unsigned one beyond the int range reads
// as INT32_MAX (no connection has that id, and no protocol is that new); nullopt for the rest.
std::optional<int64_t> whole(const Json& v) {
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX)) return INT32_MAX;
  return json_whole(v, JsonReals::whole);
}

// A number given as text (a switch or a variable); ten characters at most, as no port, count or
// protocol needs more.
std::optional<int64_t> int_text(const std::string& s) { return s.size() > 10 ? std::nullopt : text_int(s); }

// The first "--name=N" or "--name N" with a whole number, engine arguments first.
std::optional<int64_t> int_arg(const std::string& name) {
  for (const auto* list : {&Args::engine(), &Args::user()}) {
    const auto& a = *list;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].rfind(name + "=", 0) == 0) {
        if (auto v = int_text(a[i].substr(name.size() + 1))) return v;
      } else if (a[i] == name && i + 1 < a.size()) {
        if (auto v = int_text(a[i + 1])) return v;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

GameServer::GameServer() { set_name("GameServer"); }
GameServer::~GameServer() { stop(); }

// ---------------------------------------------------------------- arguments

bool GameServer::wanted() { return Args::has_any("--server"); }

int GameServer::port_arg(int def) {
  auto v = int_arg("--port");
  return v ? static_cast<int>(*v) : def;
}

int GameServer::min_proto_arg() {
  if (auto v = int_text(env("VT_MIN_PROTO"))) return static_cast<int>(*v);
  if (auto v = int_arg("--min-proto")) return static_cast<int>(*v);
  return 0;
}

int GameServer::max_clients_arg() {
  std::string e = env("VT_MAX_PLAYERS");
  if (e.empty()) return MAX_CLIENTS;
  auto v = int_text(e);
  if (!v || *v < 1 || *v > MAX_CLIENTS_CEILING) {
    log_warn(strf("GameServer: VT_MAX_PLAYERS %s is no number from 1 to %d: serving %d", shown(text_cut(e, 16)).c_str(),
                  MAX_CLIENTS_CEILING, MAX_CLIENTS));
    return MAX_CLIENTS;
  }
  return static_cast<int>(*v);
}

GameServer::AddressLimits GameServer::AddressLimits::for_players(int p) {
  p = std::clamp(p, 1, MAX_CLIENTS_CEILING);
  AddressLimits l;
  l.connections = 4 * p;
  l.hellos = std::max(2, p / 2);
  l.messages = 60 * p;
  l.bytes = static_cast<size_t>(p) * 16 * 1024;
  l.room_players = std::max(4, p / 4);
  return l;
}

int GameServer::players_per_address_arg() {
  std::string e = env("VT_PLAYERS_PER_ADDRESS");
  if (e.empty()) return PLAYERS_PER_ADDRESS;
  auto v = int_text(e);
  if (!v || *v < 1 || *v > MAX_CLIENTS_CEILING) {
    log_warn(strf("GameServer: VT_PLAYERS_PER_ADDRESS %s is no number from 1 to %d: %d", shown(text_cut(e, 16)).c_str(),
                  MAX_CLIENTS_CEILING, PLAYERS_PER_ADDRESS));
    return PLAYERS_PER_ADDRESS;
  }
  return static_cast<int>(*v);
}

int GameServer::transport_slots(int n) { return std::clamp(n, 1, MAX_CLIENTS_CEILING) + HELLO_SLOTS + 8 + n / 16; }

std::string GameServer::boosts_arg() {
  for (const auto* list : {&Args::engine(), &Args::user()})
    for (const auto& a : *list)
      if (a.rfind("--boosts=", 0) == 0) return a.substr(9);
  std::string e = env("VT_BOOSTS_FILE");
  if (!e.empty()) return e;
  return Paths::user("boosts.json");
}

void GameServer::no_throttle(EnetHost& host, int peer) {
  host.throttle_configure(peer, 5000, EnetHost::THROTTLE_SCALE, 0);
}

// ---------------------------------------------------------------- lifecycle

void GameServer::enter_tree() {
  set_process_mode(ProcessMode::Always);
  set_process(true);
  if (tree() && !tree()->has_display()) tree()->max_fps = 120;
  load_mods();
  if (wanted()) per_address = AddressLimits::for_players(players_per_address_arg());
  min_proto = min_proto_arg();
  if (min_proto > 0) print(strf("GameServer: min protocol %d (older clients are told to update)", min_proto));
  live_path.clear();
  if (wanted()) {
    live_path = env("VT_LIVE");
    if (live_path.empty()) live_path = Paths::user("live.json");
  }
  boosts_path = boosts_arg();
  _load_backend_config();
  // A relay process that cannot listen serves nobody: it ends, so whoever started it sees why.
  if (start(port) != 0 && wanted() && tree()) tree()->quit(1);
  if (tree() && !tree()->wait_until) {
    tree()->wait_until = [this](uint64_t due) { serve_until(due); };
    _owns_wait = true;
  }
}

void GameServer::exit_tree() {
  if (_owns_wait && tree()) tree()->wait_until = nullptr;
  _owns_wait = false;
  stop();
}

void GameServer::_load_backend_config() {
  if (!url.empty() && !key.empty()) return;
  // The process's backend service holds the address and key; without one, read its configuration.
  if (Backend::main && !Backend::main->url.empty() && !Backend::main->key.empty()) {
    if (url.empty()) url = Backend::main->url;
    if (key.empty()) key = Backend::main->key;
  }
  if (!url.empty() && !key.empty()) return;
  std::string file = Args::has_any("--private-net") ? "net/supabase_private.cfg" : "net/supabase.cfg";
  ConfigFile cfg;
  if (!cfg.load(Paths::res(file))) return;
  Json u = cfg.get_value("supabase", "url"), k = cfg.get_value("supabase", "anon_key");
  if (url.empty() && u.is_string()) url = u.get<std::string>();
  if (key.empty() && k.is_string()) key = k.get<std::string>();
  if (!key.empty() && key[0] == '<') key.clear();  // a template placeholder is no key
  while (!url.empty() && url.back() == '/') url.pop_back();
}

int GameServer::start(int p) {
  stop();
  port = p;
  std::string bind_ip;
  std::string bind_env = env("VT_BIND");
  if (!bind_env.empty()) {
    if (auto a = Ipv4Lookup::resolve_now(bind_env)) {
      bind_ip = *a;
      print(strf("GameServer: binding %s (%s)", bind_ip.c_str(), bind_env.c_str()));
    }
  }
  _cap = max_clients > 0 ? std::min(max_clients, MAX_CLIENTS_CEILING) : max_clients_arg();
  if (!_host.create_server(p, transport_slots(_cap), bind_ip)) {
    log_error(strf("GameServer: can't listen on UDP %d (%s)", p, _host.error().c_str()));
    return 1;
  }
  // The transport keeps at most a few messages' worth for a connection: a message of many times
  // the largest that may be relayed is refused while it still arrives (its fragments never fill
  // memory); one a little too long still arrives, to be dropped with a line like any other.
  _host.limit_incoming(INCOMING_MAX, WAITING_MAX);
  print(strf("GameServer %s listening on UDP %d", NET_VERSION, _host.local_port()));
  if (_cap != MAX_CLIENTS) print(strf("GameServer: at most %d connections", _cap));
  return 0;
}

void GameServer::stop() {
  _host.close();
  clients.clear();
  _rooms.clear();
  _addresses.clear();
  _hellos = 0;
  _dropped_note.clear();
}

// ---------------------------------------------------------------- frame

void GameServer::process(double dt) {
  _http.poll();
  if (!_host.is_open()) return;
  if (!(dt >= 0.0) || !std::isfinite(dt)) dt = 0.0;

  _events.clear();
  _host.poll(_events);
  if (!_handle_events()) return;
  _window_left -= dt;
  if (_window_left <= 0.0) {
    for (auto& [id, c] : clients) c.msgs = 0, c.bytes = 0;
    for (auto& [ip, a] : _addresses) a.messages = 0, a.bytes = 0;
    _window_left = 1.0;
    _window_no += 1.0;
  }
  for (auto it = _addresses.begin(); it != _addresses.end();) {
    // The room shares refill with the frames' time, smoothly rather than once a second.
    for (auto& [room, share] : it->second.rooms) {
      if (share.messages < 0.0) continue;
      ShareRates r = _share_rates(share);
      share.messages = std::min(r.messages_held, share.messages + r.messages * dt);
      share.bytes = std::min(r.bytes_held, share.bytes + r.bytes * dt);
    }
    it->second.cool -= dt;
    if (it->second.connections <= 0 && it->second.cool <= 0.0)
      it = _addresses.erase(it);
    else
      ++it;
  }

  std::vector<int> late, afk;
  for (auto& [id, c] : clients) {
    if (c.closing) continue;
    if (!c.admitted) {
      c.secs_without_hello += dt;
      if (c.secs_without_hello > HELLO_TIMEOUT) late.push_back(id);
    } else if (!c.spectator) {
      c.invite_wait -= dt;
      c.idle += dt;
      if (c.idle > AFK_KICK) afk.push_back(id);
    }
  }
  for (int id : late) _host.disconnect(id, false);
  for (int id : afk) {
    auto& c = clients[id];
    print(strf("afk   %d %s (%s)", id, shown(c.name).c_str(), shown(c.room).c_str()));
    c.idle = -1000.0;
    _close_after(id, Json{{KIND, kind::AFK}});
  }

  _stats_left -= dt;
  if (_stats_left <= 0.0) {
    _stats_left = STATS_EVERY;
    _queue("server stats", "server_stats", &GameServer::_send_stats);
  }
  if (!live_path.empty()) {
    _live_left -= dt;
    if (_live_left <= 0.0) {
      _live_left = LIVE_EVERY;
      _queue("server live.json", "server_live", &GameServer::write_live);
    }
  }
  _boosts_left -= dt;
  if (_boosts_left <= 0.0) {
    _boosts_left = BOOST_POLL;
    _queue("server boosts", "server_boosts", &GameServer::load_boosts);
    reload_lists_if_changed();
  }
  _heartbeat_left -= dt;
  if (_heartbeat_left <= 0.0) {
    _heartbeat_left = HEARTBEAT;
    start(_heartbeat());
  }
  // What this frame relayed leaves now, not at the next frame's service.
  _host.flush();
  _last_flush = Time::ticks_usec();
}

bool GameServer::_handle_events() {
  for (auto& e : _events) {
    switch (e.type) {
      case NetEvent::CONNECT: _on_connect(e.peer); break;
      case NetEvent::DISCONNECT: _on_close(e.peer); break;
      case NetEvent::RECEIVE: _on_message(e.peer, e.data, e.reliable()); break;
    }
    if (!_host.is_open()) return false;
  }
  return true;
}

void GameServer::serve_until(uint64_t due) {
  bool held = false;  // relayed copies not sent yet
  // Bounded: each round either relays what woke it, sends what it holds, or runs out the time left.
  for (int guard = 0; guard < 1000000; ++guard) {
    uint64_t now = Time::ticks_usec();
    if (!_host.is_open()) {
      if (now < due) std::this_thread::sleep_for(std::chrono::microseconds(due - now));
      return;
    }
    // Copies go out at once, but at most once per FLUSH_GAP: a burst of states leaves as one
    // datagram per player instead of one per state, for a delay of a fraction of a millisecond.
    uint64_t send_at = _last_flush + FLUSH_GAP_USEC;
    if (held && (now >= send_at || now >= due)) {
      _host.flush();
      _last_flush = now;
      held = false;
      continue;
    }
    if (now >= due) return;
    uint64_t until = held ? std::min(due, send_at) : due;
    _events.clear();
    if (!_host.wait(_events, until - now) || !_handle_events()) continue;
    held = true;
  }
}

void GameServer::_queue(const char* name, const char* k, void (GameServer::*fn)()) {
  if (Train::main) {
    Train::main->add(this, [this, fn] { (this->*fn)(); }, std::nullopt, 0.0, name, "net", std::string(k));
  } else {
    (this->*fn)();  // no work train in this process: run it now
  }
}

// ---------------------------------------------------------------- connections

void GameServer::_on_connect(int id) {
  no_throttle(_host, id);
  std::string ip = _host.peer_ip(id);
  AddressUse& a = _addresses[ip];
  const char* refuse = a.cool > 0.0                                ? "it flooded the relay a moment ago"
                       : a.connections >= per_address.connections ? "too many connections from one address"
                       : a.hellos >= per_address.hellos           ? "too many connections without a hello from one address"
                                                                  : nullptr;
  if (refuse) {
    // Let go at once: it holds no slot that a newcomer from elsewhere could need.
    if (a.noted != _window_no) {
      a.noted = _window_no;
      log_warn(strf("GameServer: let go of a connection from %s (%s)", shown(ip).c_str(), refuse));
    }
    _host.disconnect(id, false);
    return;
  }
  // A relay set up for many players behind one address (a load test) lets as many wait.
  if (_hellos >= std::max(HELLO_SLOTS, 8 * per_address.hellos)) {
    // Every hello slot is taken: the connection that has waited longest without a word goes.
    int oldest = 0;
    double waited = -1.0;
    for (auto& [oid, o] : clients)
      if (o.pending && !o.spec_pending && o.secs_without_hello > waited) oldest = oid, waited = o.secs_without_hello;
    if (oldest) _let_go(oldest, "no hello while others wait to join", false);
  }
  bool over = static_cast<int>(clients.size()) >= _cap;
  ServerClient& c = clients[id] = ServerClient{};
  c.over = over;
  c.ip = ip;
  ++a.connections;
  ++a.hellos;
  ++_hellos;
}

void GameServer::_settle(ServerClient& c) {
  if (!c.pending) return;
  c.pending = false;
  --_hellos;
  if (auto a = _addresses.find(c.ip); a != _addresses.end()) --a->second.hellos;
}

void GameServer::_let_go(int id, const char* why, bool cool) {
  auto it = clients.find(id);
  if (it == clients.end()) return;
  if (cool) _addresses[it->second.ip].cool = COOL_OFF;
  log_warn(strf("GameServer: let go of %d %s from %s (%s)", id, shown(it->second.name).c_str(), shown(it->second.ip).c_str(), why));
  _host.disconnect(id, false);
  _on_close(id);  // at once, so its slot and its room place are free for the next comer
}

void GameServer::_on_close(int id) {
  _dropped_note.erase(id);
  auto it = clients.find(id);
  if (it == clients.end()) return;
  _settle(it->second);
  if (auto a = _addresses.find(it->second.ip); a != _addresses.end()) --a->second.connections;
  ServerClient c = std::move(it->second);
  clients.erase(it);
  if (!c.admitted) return;
  if (auto a = _addresses.find(c.ip); a != _addresses.end() && !c.spectator) {
    auto r = a->second.rooms.find(c.room);
    if (r != a->second.rooms.end() && --r->second.players <= 0) a->second.rooms.erase(r);
  }
  if (auto r = _rooms.find(c.room); r != _rooms.end()) {
    r->second.erase(id);
    if (r->second.empty()) _rooms.erase(r);
  }
  if (c.spectator) {
    _send_watch(c.room);
    return;
  }
  print(strf("left  %d %s (%s)", id, shown(c.name).c_str(), shown(c.room).c_str()));
  Json left{{KIND, kind::LEFT}, {"peer", id}};
  Bytes b = bytes_encode(left);
  for (int oid : members(c.room)) _send_bytes(oid, b, true);
}

const std::set<int>& GameServer::members(const std::string& room) const {
  static const std::set<int> none;
  auto it = _rooms.find(room);
  return it == _rooms.end() ? none : it->second;
}

void GameServer::_admit(int id, ServerClient& c) {
  _settle(c);
  c.admitted = true;
  _rooms[c.room].insert(id);
  if (!c.spectator) ++_addresses[c.ip].rooms[c.room].players;
}

// A share's rates and how much of them it may hold for a burst: a tenth of a second of the share,
// but never less than half a second of one player's (a newcomer's catch-up, a profile, a moment
// of lost packets sent again). What it holds bounds the copies one burst can make the relay send
// at once, and so how long the others' states wait behind them.
GameServer::ShareRates GameServer::_share_rates(const RoomShare& s) const {
  const int players = std::clamp(s.players, 1, std::max(1, per_address.room_players));
  ShareRates r;
  r.messages = double(players) * ROOM_MESSAGES_PER_PLAYER;
  r.bytes = double(players) * ROOM_BYTES_PER_PLAYER;
  r.messages_held = std::max(r.messages * ROOM_BURST, ROOM_MESSAGES_PER_PLAYER * 0.5);
  r.bytes_held = std::max(r.bytes * ROOM_BURST, ROOM_BYTES_PER_PLAYER * 0.5);
  return r;
}

bool GameServer::_room_share_takes(const ServerClient& c, size_t bytes) {
  auto a = _addresses.find(c.ip);
  if (a == _addresses.end()) return true;
  auto r = a->second.rooms.find(c.room);
  if (r == a->second.rooms.end()) return true;
  RoomShare& s = r->second;
  // One connection alone is bounded by its own budget; the share is for an address's many.
  if (s.players < 2) return true;
  if (s.messages < 0.0) {
    ShareRates full = _share_rates(s);
    s.messages = full.messages_held, s.bytes = full.bytes_held;
  }
  if (s.messages < 1.0 || s.bytes < double(bytes)) return false;
  s.messages -= 1.0;
  s.bytes -= double(bytes);
  return true;
}

bool GameServer::_noted(int id) {
  auto it = _dropped_note.find(id);
  if (it != _dropped_note.end() && it->second == _window_no) return false;
  _dropped_note[id] = _window_no;
  return true;
}

void GameServer::_drop(int id, const char* why) {
  if (_noted(id)) log_warn(strf("GameServer: dropped %s from %d", why, id));
}

void GameServer::_on_message(int id, const Bytes& data, bool reliable) {
  auto it = clients.find(id);
  if (it == clients.end()) return;
  ServerClient& c = it->second;
  const int n = ++c.msgs;
  c.bytes += data.size();
  AddressUse& a = _addresses[c.ip];
  ++a.messages;
  a.bytes += data.size();
  // Every limit comes before the message is decoded, cheapest first.
  if (n > FLOOD_FACTOR * MAX_PACKETS_PER_SEC || c.bytes > FLOOD_FACTOR * BYTES_PER_SEC)
    return _let_go(id, "a flood far above its budget", true);
  if (c.closing) return;
  if (data.size() > MAX_PACKET) return _drop(id, "an oversized message");
  if (n > MAX_PACKETS_PER_SEC) return _drop(id, "messages above the rate");
  if (c.bytes > BYTES_PER_SEC) return _drop(id, "bytes above the budget");
  if (a.messages > per_address.messages || a.bytes > per_address.bytes) return _drop(id, "traffic above its address's budget");
  if (c.admitted && !c.spectator && !_room_share_takes(c, data.size()))
    return _drop(id, "traffic above its address's share of the room");
  auto v = bytes_decode(data);
  if (!v) return _drop(id, "undecodable data");
  if (v->is_array()) {
    if (v->size() == 2 && (*v)[1].is_binary() && (*v)[1].get_binary().size() <= RAW_MAX)
      return _handle_raw(id, c, *v, reliable);
    return _drop(id, "a malformed avatar state");
  }
  if (!v->is_object()) return _drop(id, "a message that is no dictionary");
  std::string k = jstr(*v, KIND);
  if (k == kind::HI) return _handle_hi(id, c, *v);
  if (k == kind::TO) return _handle_to(id, c, *v, reliable);
  if (k == kind::PING) {
    Json pong{{KIND, kind::PONG}, {"n", v->contains("n") ? (*v)["n"] : Json()}};
    return _send(id, pong, false);
  }
  if (k == kind::FRIENDS) {
    c.friends = _uid_set(jget(*v, "l"));
    return;
  }
  if (k == kind::WHERE) return _handle_where(id, c, *v);
  if (k == kind::INVITE) return _handle_inv(id, c, *v);
  if (k == kind::DECLINE) return _handle_inv_no(id, c, *v);
  if (k == kind::PROFILE) {
    take_prof(id, jget(*v, "p"));
    return;
  }
  _drop(id, "a message of unknown kind");
}

std::set<std::string> GameServer::_uid_set(const Json& v) {
  std::set<std::string> out;
  if (!v.is_array()) return out;
  size_t n = 0;
  for (const auto& e : v) {
    if (n++ >= MAX_FRIENDS) break;
    if (!e.is_string()) continue;
    const auto& s = e.get_ref<const std::string&>();
    if (s.size() <= protocol::USER_CHARS && text_cut(s, protocol::USER_CHARS) == s) out.insert(s);
  }
  return out;
}

// ---------------------------------------------------------------- hello

void GameServer::_handle_hi(int id, ServerClient& c, const Json& m) {
  if (c.admitted || c.spec_pending) return;
  std::string ver = jstr(m, "ver");
  int64_t pv = protocol::NUMBER_UNSAID;
  if (auto w = whole(jget(m, "pv"))) pv = *w;
  std::string yours = text_cut(ver, 20);
  if (ver == NET_VERSION && pv < min_proto) {
    print(strf("old   %d protocol %lld (need %d)", id, static_cast<long long>(pv), min_proto));
    return _close_after(id, Json{{KIND, kind::OLD},
                                 {"ver", strf("%s.%d", NET_VERSION, min_proto)},
                                 {"yours", strf("%s.%lld", yours.c_str(), static_cast<long long>(pv))}});
  }
  if (ver != NET_VERSION) {
    print(strf("old   %d version %s (need %s)", id, shown(yours).c_str(), NET_VERSION));
    return _close_after(id, Json{{KIND, kind::OLD}, {"ver", NET_VERSION}, {"yours", yours}});
  }
  if (c.over) {
    print(strf("full  %d the relay serves %d connections", id, _cap));
    return _close_after(id, Json{{KIND, kind::FULL}});
  }
  std::string tok = jstr(m, "tok");
  if (jget(m, "spec") == Json(true)) {
    c.user = text_cut(jstr(m, "user"), protocol::USER_CHARS);
    c.secs_without_hello = -1000.0;  // the hello time-out must not close it while its login check runs
    c.room = text_cut(jstr(m, "room", protocol::ANY_ROOM), protocol::ROOM_CHARS);
    if (!listed_mod(c.user)) {
      c.verified_mod = false;
      _admit_spectator(id);
      return;
    }
    c.spec_pending = true;
    start(_check_login(id, c.user, tok, WHY_SPECTATOR));
    return;
  }
  std::string room = text_cut(jstr(m, "room"), protocol::ROOM_CHARS);
  if (room.empty() || room == protocol::ANY_ROOM || _players_in(room) >= ROOM_MAX)
    return _close_after(id, Json{{KIND, kind::FULL}});

  c.room = room;
  c.idle = 0.0;
  std::string name = text_cut(jstr(m, "name"), protocol::NAME_CHARS);
  c.name = name.empty() ? protocol::DEFAULT_NAME : name;
  std::string user = text_cut(jstr(m, "user"), protocol::USER_CHARS);
  if (user != c.user) c.verified_user.clear();
  c.user = user;
  c.friends = _uid_set(jget(m, "fr"));

  Json others = Json::array();
  Json join{{KIND, kind::JOIN}, {"peer", id}, {"name", c.name}, {"user", c.user}};
  Bytes jb = bytes_encode(join);
  for (int oid : members(room)) {
    const ServerClient& o = clients.at(oid);
    if (!o.spectator) others.push_back(Json{{"peer", oid}, {"name", o.name}, {"user", o.user}});
    _send_bytes(oid, jb, true);
  }
  _admit(id, c);
  c.protocol_number = static_cast<int>(std::clamp<int64_t>(pv, INT32_MIN, INT32_MAX));
  c.since = static_cast<int64_t>(Time::unix_time());
  c.verified_mod = false;
  _send(id, Json{{KIND, kind::HELLO}, {"ver", NET_VERSION}, {"peer", id}, {"peers", others}, {"mod", false}, {"pv", PROTO}},
        true);
  print(strf("join  %d %s (%s) %d here", id, shown(c.name).c_str(), shown(room).c_str(), _players_in(room)));
  int specs = _spectators_in(room);
  if (specs > 0) _send(id, Json{{KIND, kind::WATCH}, {"n", specs}}, true);
  _send(id, boost_packet(), true);

  bool listed = listed_mod(c.user);
  bool can_check = !tok.empty() && !url.empty() && !key.empty();
  if (listed && !can_check) {
    print(strf("mod?  %d account %s is listed but sent no login to check: no mod powers", id, id8(c.user).c_str()));
  } else if (can_check && !c.verified() && c.checks < MAX_LOGIN_CHECKS) {
    // The login check also proves the account id, which presence and invitations rely on.
    start(_check_login(id, c.user, tok, WHY_PLAYER));
  }
}

void GameServer::_admit_spectator(int id) {
  auto it = clients.find(id);
  if (it == clients.end() || it->second.admitted) return;
  ServerClient& c = it->second;
  std::string room = c.room;
  if (room.empty() || room == protocol::ANY_ROOM) room = busiest_room();
  if (!c.verified_mod || room.empty()) {
    bool mod_fail = !c.verified_mod;
    print(strf("spec? %d account %s %s", id, id8(c.user).c_str(),
               mod_fail ? "refused: not a verified mod" : "no players online"));
    return _close_after(id, Json{{KIND, kind::NO_SPECTATOR}, {"why", mod_fail ? "mod" : "empty"}});
  }
  c.room = room;
  c.name = "SPECTATOR";
  c.spectator = true;
  _admit(id, c);
  c.since = static_cast<int64_t>(Time::unix_time());
  Json peers = Json::array();
  for (auto& [oid, o] : clients)
    if (oid != id && o.admitted && !o.spectator && o.room == room) peers.push_back(Json{{"peer", oid}, {"name", o.name}, {"user", o.user}});
  int players = static_cast<int>(peers.size());
  _send(id, Json{{KIND, kind::HELLO}, {"ver", NET_VERSION}, {"peer", id}, {"peers", peers}, {"mod", true}, {"spec", true}, {"room", room}},
        true);
  print(strf("spec  %d account %s watching %s (%d players)", id, id8(c.user).c_str(), shown(room).c_str(), players));
  _send_watch(room);
}

// ---------------------------------------------------------------- relay

void GameServer::_handle_to(int id, ServerClient& c, const Json& m, bool reliable) {
  if (!c.admitted || c.spectator) return;
  const Json& d = jget(m, "d");
  const Json& p = jget(m, "p");
  auto target_of = whole(p);
  // A room message is a dictionary or a byte array, and a target is a peer id: anything else is
  // garbage that no receiver should have to parse.
  if (!(d.is_object() || d.is_binary()) || (!p.is_null() && !target_of)) return _drop(id, "a malformed room message");
  if (!(d.is_object() && d.contains(protocol::REPEAT))) c.idle = 0.0;
  if (gate_drops(c.verified_mod, d)) {
    if (_noted(id))
      print(strf("mod?  REFUSED %s from %d %s (%s) account %s: not a verified mod%s", shown(text_cut(jstr(d, TYPE), 16)).c_str(), id,
               shown(c.name).c_str(), shown(c.room).c_str(), id8(c.user).c_str(), listed_trusted(c.user) ? " (trusted is not mod)" : ""));
    return;
  }
  int64_t target = target_of.value_or(0);
  Bytes b = bytes_encode(Json{{KIND, kind::FROM}, {"p", id}, {"d", d}});
  if (target == 0) {
    for (int oid : members(c.room))
      if (oid != id) _send_bytes(oid, b, reliable);
    return;
  }
  if (target > INT32_MAX || target < 0) return;
  auto t = clients.find(static_cast<int>(target));
  if (t != clients.end() && t->second.admitted && t->second.room == c.room) _send_bytes(t->first, b, reliable);
}

void GameServer::_handle_raw(int id, ServerClient& c, const Json& m, bool reliable) {
  if (!c.admitted || c.spectator) return;
  c.idle = 0.0;
  auto w = whole(m[0]);
  if (!w) return _drop(id, "a malformed avatar state");
  Json out = Json::array({id, m[1]});
  Bytes b = bytes_encode(out);
  if (*w == 0) {
    for (int oid : members(c.room))
      if (oid != id) _send_bytes(oid, b, reliable);
    return;
  }
  if (*w > INT32_MAX || *w < 0) return;
  auto t = clients.find(static_cast<int>(*w));
  if (t != clients.end() && t->second.admitted && t->second.room == c.room) _send_bytes(t->first, b, reliable);
}

// ---------------------------------------------------------------- presence and invitations

void GameServer::_handle_where(int id, ServerClient& c, const Json& m) {
  if (!c.admitted) {
    std::string user = text_cut(jstr(m, "user"), protocol::USER_CHARS);
    if (user != c.user) c.verified_user.clear();
    c.user = user;
  }
  std::set<std::string> ask = _uid_set(jget(m, "ask"));
  std::string tok = jstr(m, "tok");
  bool check = !c.verified() && !c.checking && c.checks < MAX_LOGIN_CHECKS && !tok.empty() && !url.empty() &&
               !key.empty() && !c.user.empty();
  // A friend whose login check is still in flight (who has just joined a room, say) is not yet
  // listed: the answer waits for it, as for the asker's own check, so nobody is reported away.
  auto checking = [this](int cid, const std::set<std::string>& a) {
    auto it = clients.find(cid);
    if (it != clients.end() && it->second.checking) return true;
    for (auto& [oid, o] : clients)
      if (oid != cid && o.checking && a.count(o.user)) return true;
    return false;
  };
  if (!check && !checking(id, ask)) return _answer_where(id, ask);
  // Answer once the backend has said whose logins these are (the one started here, or in flight).
  Task t = [](GameServer* self, int cid, std::string user, std::string tk, bool run, std::set<std::string> a,
              std::function<bool(int, const std::set<std::string>&)> busy) -> Task {
    if (run) co_await self->_check_login(cid, user, tk, WHY_WHERE);
    double waited = 0.0;
    while (self->clients.count(cid) && busy(cid, a) && waited <= LOGIN_TIMEOUT + 1.0) {
      co_await self->tree()->next_frame();
      waited += self->tree()->last_dt();
    }
    self->_answer_where(cid, a);
  }(this, id, c.user, tok, check, std::move(ask), checking);
  start(std::move(t));
}

void GameServer::_answer_where(int id, const std::set<std::string>& ask) {
  auto it = clients.find(id);
  if (it == clients.end() || it->second.closing) return;
  const ServerClient& c = it->second;
  // Only a verified account sees where its friends are, and only friends with verified accounts:
  // an account id that a client merely claims could otherwise spy on anybody's friends.
  Json l = Json::object();
  if (c.verified()) {
    for (auto& [oid, o] : clients)
      if (o.admitted && !o.spectator && !o.user.empty() && ask.count(o.user) && o.verified() && o.friends.count(c.user))
        l[o.user] = Json{{"room", o.room}, {"name", o.name}};
  }
  _send(id, Json{{KIND, kind::WHERE}, {"l", l}}, true);
}

void GameServer::_handle_inv(int id, ServerClient& c, const Json& m) {
  if (!c.admitted || c.spectator || c.invite_wait > 0.0) return;
  c.invite_wait = INVITE_GAP;
  std::string to = text_cut(jstr(m, "to"), protocol::USER_CHARS);
  auto checking = [this, id, to] {
    auto it = clients.find(id);
    if (it != clients.end() && it->second.checking) return true;
    for (auto& [oid, o] : clients)
      if (oid != id && o.checking && !to.empty() && o.user == to) return true;
    return false;
  };
  if (!checking()) return _send_inv(id, to);
  // A login check in flight (the friend just joined a room, say) decides whether the invitation
  // may go: it waits for that answer instead of being refused for it.
  Task t = [](GameServer* self, int cid, std::string who, std::function<bool()> busy) -> Task {
    double waited = 0.0;
    while (busy() && waited <= LOGIN_TIMEOUT + 1.0) {
      co_await self->tree()->next_frame();
      waited += self->tree()->last_dt();
    }
    self->_send_inv(cid, who);
  }(this, id, to, checking);
  start(std::move(t));
}

void GameServer::_send_inv(int id, const std::string& to) {
  auto it = clients.find(id);
  if (it == clients.end() || it->second.closing || !it->second.admitted) return;
  ServerClient& c = it->second;
  bool ok = false;
  if (c.verified() && !to.empty()) {
    Json inv{{KIND, kind::INVITE}, {"from", c.user}, {"name", c.name}, {"room", c.room}};
    for (auto& [oid, o] : clients) {
      if (oid == id || !o.admitted || o.closing || o.user != to || !o.verified() || !o.friends.count(c.user)) continue;
      o.invites[c.user] = c.room;
      _send(oid, inv, true);
      ok = true;
    }
  }
  _send(id, Json{{KIND, kind::INVITE_SENT}, {"to", to}, {"ok", ok}}, true);
  print(strf("inv   %d %s -> %s %s", id, shown(c.name).c_str(), id8(to).c_str(), ok ? "sent" : "not online"));
}

void GameServer::_handle_inv_no(int id, ServerClient& c, const Json& m) {
  if (!c.admitted) return;
  std::string from = text_cut(jstr(m, "to"), protocol::USER_CHARS);
  auto it = c.invites.find(from);
  if (it == c.invites.end()) return;
  c.invites.erase(it);
  Json no{{KIND, kind::DECLINE}, {"from", c.user}, {"name", c.name}};
  for (auto& [oid, o] : clients)
    if (oid != id && o.admitted && o.user == from && o.verified()) _send(oid, no, true);
}

bool GameServer::take_prof(int id, const Json& p) {
  auto it = clients.find(id);
  if (it == clients.end() || !it->second.admitted || it->second.spectator || !p.is_object()) return false;
  ServerClient& c = it->second;
  double now = Time::ticks_sec();
  if (c.has_profile && now - c.profile_time < PROF_GAP) return false;
  std::string t = json_text(p);
  if (t.size() > PROF_MAX) return false;
  c.profile = json_parse(t);
  c.has_profile = true;
  c.profile_time = now;
  return true;
}

// ---------------------------------------------------------------- moderators

std::vector<std::string> GameServer::parse_uids(const std::string& t, bool* damaged) {
  std::vector<std::string> out;
  Json j = json_parse(t);
  const Json& l = j.is_object() ? jget(j, "uids") : j;
  if (damaged) *damaged = !l.is_array() || !j.is_object();
  if (!j.is_object() || !l.is_array()) return out;
  for (const auto& e : l)
    if (e.is_string() && e.get_ref<const std::string&>().size() >= 8) out.push_back(e.get<std::string>());
  return out;
}

bool GameServer::listed(const std::string& id, const std::vector<std::string>& list) {
  if (id.size() < 8) return false;
  for (const auto& e : list) {
    if (e == id) return true;
    if (e.size() >= 8 && id.rfind(e, 0) == 0) return true;
  }
  return false;
}

bool GameServer::listed_whole(const std::string& id, const std::vector<std::string>& list) {
  if (id.size() < 8) return false;
  return std::find(list.begin(), list.end(), id) != list.end();
}

bool GameServer::listed_mod(const std::string& id) const { return listed(id, mods); }
bool GameServer::listed_trusted(const std::string& id) const { return listed_mod(id) || listed(id, trusted); }

std::string GameServer::mods_path() {
  std::string e = env("VT_MOD_ACCOUNTS");
  if (!e.empty() && Paths::exists(e)) return e;
  return Paths::res("data/mod_accounts.json");
}

std::string GameServer::trusted_path() {
  std::string e = env("VT_TRUSTED_ACCOUNTS");
  if (!e.empty() && Paths::exists(e)) return e;
  return Paths::res("data/trusted_accounts.json");
}

void GameServer::reload_lists_if_changed() {
  auto m = Paths::stamp(mods_path()), t = Paths::stamp(trusted_path());
  if (m == _mods_stamp && t == _trusted_stamp) return;
  load_mods();
  // A moderator dropped from the list loses its powers at once, and is told, so that its game stops
  // showing powers the relay now refuses; one added logs in again to get them.
  for (auto& [id, c] : clients)
    if (c.verified_mod && !grants_mod(c.user)) {
      c.verified_mod = false;
      print(strf("mod   %d account %s is off the list now: no mod powers", id, id8(c.user).c_str()));
      if (c.admitted && !c.spectator) _send(id, Json{{KIND, kind::MOD}, {"ok", false}}, true);
      // A spectator watches only as a verified moderator: its watch ends, and it is told why.
      if (c.admitted && c.spectator) {
        print(strf("spec  %d account %s is off the list now: its watch ends", id, id8(c.user).c_str()));
        _close_after(id, Json{{KIND, kind::NO_SPECTATOR}, {"why", "mod"}});
      }
    }
}

void GameServer::load_mods() {
  std::string mp = mods_path(), tp = trusted_path();
  _mods_stamp = Paths::stamp(mp);
  _trusted_stamp = Paths::stamp(tp);
  auto read_list = [](const std::string& path) {
    auto text = Paths::read_text(path);
    if (!text) return std::vector<std::string>{};  // no list: nobody on it
    bool damaged = false;
    std::vector<std::string> out = parse_uids(*text, &damaged);
    if (damaged) log_error("GameServer: " + path + " is no account list ({\"uids\": [...]}); read as an empty list");
    return out;
  };
  mods = read_list(mp);
  trusted = read_list(tp);
  print(strf("GameServer: %d mod account%s (%s)", static_cast<int>(mods.size()), mods.size() == 1 ? "" : "s", mp.c_str()));
  print(strf("GameServer: %d trusted account%s (%s)", static_cast<int>(trusted.size()), trusted.size() == 1 ? "" : "s",
             tp.c_str()));
}

Task GameServer::_check_login(int id, std::string user, std::string tok, int why) {
  auto it = clients.find(id);
  if (it != clients.end()) {
    it->second.checking = true;
    ++it->second.checks;
  }
  bool ok = false;
  if (!tok.empty() && !url.empty() && !key.empty()) {
    HttpRequest req;
    req.url = url + "/auth/v1/user";
    req.headers = {"apikey: " + key, "Authorization: Bearer " + tok.substr(0, 4096)};
    req.timeout_s = LOGIN_TIMEOUT;
    req.max_body = 256 * 1024;
    HttpResponse r = co_await _http.fetch(req);
    if (r.ok() && r.status == 200) {
      Json j = json_parse(r.body);
      ok = j.is_object() && jstr(j, "id") == user && !user.empty();
    }
  }
  it = clients.find(id);
  if (it == clients.end()) co_return;  // the connection closed meanwhile
  ServerClient& c = it->second;
  c.checking = false;
  if (why == WHY_SPECTATOR) c.spec_pending = false;
  if (c.user != user) co_return;  // it speaks for another account now
  if (ok) c.verified_user = user;
  // The login proves the whole id; only a list entry naming that whole id makes it a moderator.
  const bool whole = grants_mod(user);
  if (why == WHY_SPECTATOR) {
    if (c.admitted) co_return;
    c.verified_mod = ok && whole;
    if (ok && !whole) print(strf("spec? %d account %s is listed only by a prefix: no mod powers", id, id8(user).c_str()));
    _admit_spectator(id);
  } else if (why == WHY_PLAYER) {
    if (!listed_mod(user)) co_return;
    c.verified_mod = ok && whole;
    _send(id, Json{{KIND, kind::MOD}, {"ok", c.verified_mod}}, true);
    print(strf("mod   %d account %s %s", id, id8(user).c_str(),
               c.verified_mod ? "VERIFIED" : ok ? "is listed only by a prefix: no mod powers" : "login check FAILED"));
  }
}

// ---------------------------------------------------------------- rooms and statistics

int GameServer::_players_in(const std::string& room) const {
  int n = 0;
  for (auto& [id, c] : clients) n += (c.admitted && !c.spectator && c.room == room) ? 1 : 0;
  return n;
}

int GameServer::_spectators_in(const std::string& room) const {
  int n = 0;
  for (auto& [id, c] : clients) n += (c.admitted && c.spectator && c.room == room) ? 1 : 0;
  return n;
}

void GameServer::_send_watch(const std::string& room) {
  Bytes b = bytes_encode(Json{{KIND, kind::WATCH}, {"n", _spectators_in(room)}});
  for (auto& [id, c] : clients)
    if (c.admitted && !c.spectator && c.room == room) _send_bytes(id, b, true);
}

std::string GameServer::busiest_room() const {
  std::map<std::string, int> counts;
  for (auto& [id, c] : clients)
    if (c.admitted && !c.spectator) ++counts[c.room];
  std::string best;
  int most = 0;
  for (auto& [room, n] : counts)
    if (n > most) {
      most = n;
      best = room;
    }
  return best;
}

std::pair<int, double> GameServer::link_of(int id) const {
  if (!_host.has_peer(id)) return {0, 0.0};
  double loss = _host.packet_loss(id) * 100.0 / EnetHost::LOSS_SCALE;
  return {static_cast<int>(_host.round_trip_ms(id)), std::round(loss * 10.0) / 10.0};
}

void GameServer::_send_stats() {
  std::map<std::string, Json> rows;
  for (auto& [id, c] : clients) {
    if (!c.admitted || c.spectator) continue;
    auto [rtt, loss] = link_of(id);
    rows[c.room].push_back(Json::array({id, rtt, loss}));
  }
  for (auto& [room, l] : rows) {
    Bytes b = bytes_encode(Json{{KIND, kind::STATS}, {"l", l}});
    for (auto& [id, c] : clients)
      if (c.admitted && !c.spectator && c.room == room) _send_bytes(id, b, false);
  }
}

Json GameServer::live_state() const {
  Json rooms = Json::object();
  Json players = Json::array();
  for (auto& [id, c] : clients) {
    if (!c.admitted || c.spectator) continue;
    rooms[c.room] = jint(rooms, c.room, 0) + 1;
    players.push_back(Json{{"name", c.name},
                           {"user", c.user},
                           {"room", c.room},
                           {"ping", link_of(id).first},
                           {"since", c.since},
                           {"prof", c.has_profile ? c.profile : Json()}});
  }
  return Json{{"t", static_cast<int64_t>(Time::unix_time())}, {"version", NET_VERSION}, {"rooms", rooms}, {"players", players}};
}

void GameServer::write_live() {
  if (live_path.empty() || !_host.is_open()) return;
  // The write and its sync to disk run on a worker: a disk kept busy by another process must not
  // hold the relay's thread, which carries every room. A newer state replaces one still queued, and
  // a failed write is retried next period.
  AtomicFile::write_async(live_path, json_text(live_state()));
}

// ---------------------------------------------------------------- boosts

Json GameServer::live_boosts(const Json& content, double now) {
  const Json* list = nullptr;
  if (content.is_object() && content.contains("boosts")) list = &content["boosts"];
  else if (content.is_array()) list = &content;
  Json out = Json::array();
  if (!list || !list->is_array()) return out;
  std::vector<Json> keep;
  for (const auto& e : *list) {
    if (!e.is_object()) continue;
    std::string kind = jstr(e, "kind");
    bool known = false;
    for (auto k : Boosts::KINDS) known = known || kind == k;
    if (!known) continue;
    const Json& ends = jget(e, "ends_unix");
    if (!ends.is_number()) continue;
    double mult = 1.0;
    if (e.contains("mult")) {
      if (!e["mult"].is_number()) continue;
      mult = e["mult"].get<double>();
    }
    double end = ends.get<double>();
    if (!std::isfinite(end) || !std::isfinite(mult) || end <= now || end > 1e12) continue;
    mult = std::clamp(mult, 1.0, Boosts::MAX_MULT);
    keep.push_back(Json{{"kind", kind}, {"mult", mult}, {"ends_unix", static_cast<int64_t>(end)}});
  }
  std::stable_sort(keep.begin(), keep.end(), [](const Json& a, const Json& b) {
    std::string ka = a["kind"].get<std::string>(), kb = b["kind"].get<std::string>();
    if (ka != kb) return ka < kb;
    return a["ends_unix"].get<int64_t>() < b["ends_unix"].get<int64_t>();
  });
  for (auto& k : keep) out.push_back(std::move(k));
  return out;
}

Json GameServer::read_boosts(const std::string& path, std::string* fault) {
  fault->clear();
  if (!Paths::exists(path)) return Json();
  auto text = Paths::read_text(path);
  if (!text) {
    *fault = "cannot be read";
    return Json();
  }
  auto content = json_try_parse(*text);
  if (!content) {
    *fault = "is not JSON";
    return Json();
  }
  const bool listed = content->is_array() || (content->is_object() && jget(*content, "boosts").is_array());
  if (!listed) *fault = "holds neither a list of boosts nor an object with a list \"boosts\"";
  return *content;
}

void GameServer::load_boosts() {
  std::string fault;
  Json content = read_boosts(boosts_path, &fault);
  // The file is polled: a damaged one is said once, and again only when what is wrong changes.
  if (fault != _boosts_fault && !fault.empty())
    log_warn(strf("GameServer: the boosts file %s %s; no boosts from it", boosts_path.c_str(), fault.c_str()));
  _boosts_fault = fault;
  Json live = live_boosts(content, Time::unix_time());
  if (live == boosts) return;
  boosts = live;
  print(strf("boost %s", json_text(boosts).c_str()));
  Bytes b = bytes_encode(boost_packet());
  for (auto& [id, c] : clients)
    if (c.admitted) _send_bytes(id, b, true);
}

Json GameServer::boost_packet() const {
  double now = Time::unix_time();
  Json b = Json::array();
  for (const auto& e : boosts) {
    double end = static_cast<double>(e["ends_unix"].get<int64_t>());
    if (end <= now) continue;
    b.push_back(Json{{"kind", e["kind"]}, {"mult", e["mult"]}, {"ends_unix", e["ends_unix"]}, {"left", end - now}});
  }
  return Json{{KIND, kind::BOOST}, {"b", b}};
}

// ---------------------------------------------------------------- heartbeat

Task GameServer::_heartbeat() {
  std::string token = env("VT_SERVER_TOKEN");
  if (token.empty() || _heartbeat_flying || url.empty() || key.empty()) co_return;
  _heartbeat_flying = true;
  int players = 0;
  for (auto& [id, c] : clients) players += (c.admitted && !c.spectator) ? 1 : 0;
  HttpRequest req;
  req.method = "POST";
  req.url = url + "/rest/v1/rpc/server_heartbeat";
  req.headers = {"apikey: " + key, "Content-Type: application/json"};
  req.body = json_text(Json{{"p_token", token},
                            {"p_addr", env("VT_PUBLIC_ADDR")},
                            {"p_port", _host.local_port()},
                            {"p_version", NET_VERSION},
                            {"p_players", players},
                            {"p_region", env("FLY_REGION")}});
  req.timeout_s = LOGIN_TIMEOUT;
  req.max_body = 64 * 1024;
  HttpResponse r = co_await _http.fetch(req);
  _heartbeat_flying = false;
  if (r.status != 200 && r.status != 204) {
    std::string why = r.ok() ? text_cut(r.body, 120) : std::string(r.error_text());
    print(strf("room list heartbeat failed: HTTP %d %s", r.status, shown(why).c_str()));
  }
}

// ---------------------------------------------------------------- sending

void GameServer::_send(int id, const Json& m, bool reliable) { _send_bytes(id, bytes_encode(m), reliable); }

void GameServer::_send_bytes(int id, const Bytes& b, bool reliable) {
  if (_host.is_open() && _host.is_connected(id)) _host.send(id, b, reliable);
}

void GameServer::_close_after(int id, const Json& m) {
  _send(id, m, true);
  auto it = clients.find(id);
  if (it != clients.end()) {
    it->second.closing = true;
    _settle(it->second);
  }
  _host.disconnect(id, true);
}

}  // namespace vt
