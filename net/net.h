#pragma once
// Net: the game's one connection service. It keeps the player in at most one room, reached through
// a dedicated relay server (reliable UDP, "k" envelopes) or directly over a WebRTC mesh whose
// signalling goes through the backend or through local files, and carries every message between
// players: send() out, the packet signal in. On top: friend presence, invitations and the link
// doctor (ping, jitter and loss per link). A process-wide node named "Net" made before the main
// scene; it keeps running while the game is paused and leaves its room when it leaves the tree.
//
// The sections live in member objects: the relay link (RelayLink), the direct mesh and its
// signalling (DirectMesh), the link doctor (LinkDoctor) and friends' presence and invitations
// (PresenceService). Net holds the state they share: the room, the announced peers, the status.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/core/pending.h"
#include "engine/core/signal.h"
#include "engine/net/http_client.h"
#include "net/direct_mesh.h"
#include "net/link_doctor.h"
#include "net/presence_service.h"
#include "net/protocol.h"
#include "net/relay_link.h"
#include "net/signal_channel.h"

namespace vt {

class Backend;

class Net : public Node {
 public:
  static constexpr const char* NET_VERSION = protocol::VERSION;
  static constexpr int PROTO = protocol::NUMBER;
  static constexpr double SERVER_TIMEOUT = 5.0;
  static constexpr const char* DEFAULT_RELAY_HOST = "127.0.0.1";  // a setting of the deployment
  static constexpr int DEFAULT_PORT = protocol::DEFAULT_PORT;
  static constexpr const char* SERVER_FILE = "data/server.json";
  static constexpr const char* RELAY_ENV = "VT_RELAY_ADDR";  // HOST[:PORT] over SERVER_FILE
  static constexpr size_t MAX_PACKET = protocol::MAX_MESSAGE;
  static constexpr int MAX_PACKETS_PER_SEC = protocol::CLIENT_RATE;
  static constexpr int ROOM_MAX = protocol::ROOM_MAX;  // players in a room, this one included
  static constexpr double P2P_FALLBACK = DirectMesh::P2P_FALLBACK;
  static constexpr double HEARTBEAT = DirectMesh::HEARTBEAT;
  static constexpr double CONNECT_TIMEOUT = DirectMesh::CONNECT_TIMEOUT;
  static constexpr size_t MAX_EARLY_ICE = DirectMesh::MAX_EARLY_ICE;
  static constexpr double PING_EVERY = LinkDoctor::PING_EVERY;
  static constexpr size_t PING_WINDOW = LinkDoctor::PING_WINDOW;
  static constexpr double PING_LOST_AFTER = LinkDoctor::PING_LOST_AFTER;  // ms
  static constexpr size_t MAX_FRIENDS = protocol::MAX_FRIENDS;
  static constexpr double REGION_TIMEOUT = 4.0;
  static constexpr const char* SERVERS_PATH =
      "/rest/v1/game_servers?select=addr,port,players&version=eq.%s&order=players.asc&limit=%d";

  static Net* main;
  static Net* install(SceneTree& tree);

  Net();
  ~Net() override;
  std::string class_name() const override { return "Net"; }

  // Signals.
  Signal<std::string> status_changed;
  Signal<std::string> joined;
  Signal<> left_world;
  Signal<int, Json> peer_joined;
  Signal<int> peer_left;
  Signal<int, Json> packet;  // data: a room message (object) or the bytes of a packed avatar state (binary)
  Signal<> outdated;
  Signal<> doctor_changed;
  Signal<> presence_changed;
  Signal<std::string, std::string> invited;
  Signal<std::string, std::string> invite_declined;
  Signal<std::string, bool> invite_sent;
  Signal<bool> mod_changed;

  // Public state.
  std::string room;
  int my_peer = 0;
  std::string status = "NOT CONNECTED";
  std::map<int, Json> peers_info;  // {"user", "name"}
  std::set<int> here_before;       // the peers already in the room when this player joined it
  std::string link;
  std::string fail_why;
  std::string afk_area;
  bool spectator = false;
  std::string spectate_room;
  int watched = 0;
  bool server_mod = false;
  Json preferred_server;  // {"host", "port"} or null
  std::string region;
  Json doctor = Json::object();
  Json presence = Json::object();
  Json invites = Json::object();

  // Switches, read from the user arguments when the node is made (tests set them directly).
  struct Options {
    std::string server_host;  // "--server-addr="
    int server_port = DEFAULT_PORT;
    bool p2p = false;         // "--p2p"
    bool relay_only = false;  // "--relay-only"
    std::string local;        // "--netlocal="
  } opt;
  void load_args();

  // Settings of the deployment, read from "net/turn.cfg" when the node is made (tests set them
  // directly). None by default, so a game on this machine asks nothing of any other:
  // [ice] stun = ["stun:host:port", ...]: the address servers a direct link asks (voice chat's
  //   channels ask the first);
  // [turn] urls = "turn:host:port,...", username, credential: the TURN relay, over UDP only;
  // [region] probes = {"EU": "https://...", ...}: region code -> an HTTPS address whose first answer
  //   names the region of a public lobby.
  static constexpr const char* LINK_FILE = "net/turn.cfg";
  std::vector<std::string> ice;
  std::vector<WebRtcConfig::Turn> turn;
  bool loopback_only = false;  // gather direct candidates on 127.0.0.1 alone
  std::vector<std::pair<std::string, std::string>> region_probes;
  void load_link_settings(const std::string& path);
  // The ICE configuration of a direct connection (TURN only when asked: voice uses STUN alone).
  WebRtcConfig rtc_config(bool with_turn) const;
  std::string local_root;     // LocalSignal's folder; empty = the system's temporary folder
  std::string player_name;    // empty: the settings' name
  ObjectRef<Backend> backend;           // none: Backend::main

  // Queries.
  bool in_world() const { return !room.empty(); }
  std::string area() const;
  static std::string area_of(const std::string& room_name);
  std::string room_code() const;
  std::string my_uid() const;
  std::string local_mode() const { return opt.local; }
  static std::string user_arg(const std::string& prefix);
  std::vector<int> peers() const { return {_announced.begin(), _announced.end()}; }
  bool has_server_link() const { return _relay.exists() || _relay.resolving(); }
  // The direct connection to a peer of a direct room (none on a dedicated link).
  WebRtcPeer* direct_connection(int peer) const { return _direct.connection(peer); }
  static Json default_relay();
  std::string name() const;

  // Joins.
  Pending<bool> join_code(const std::string& code);
  Pending<bool> join_public(const std::string& area = "forest");
  Pending<bool> enter_area(const std::string& area);
  Pending<bool> join_room(const std::string& room_name, const Json& server = Json()) {
    return _friends.join_room(room_name, server);
  }
  Pending<bool> join_friend(const std::string& uid) { return _friends.join_friend(uid); }
  Pending<bool> accept_invite(const std::string& uid) { return _friends.accept_invite(uid); }
  void decline_invite(const std::string& uid) { _friends.decline_invite(uid); }
  bool invite(const std::string& uid) { return _friends.invite(uid); }
  void leave_world();
  void afk_kick();
  // The relay ended a spectator's watch (its account came off the moderators' list).
  void watch_refused();
  Pending<bool> fallback_to_relay(const Json& server = Json()) { return _direct.fallback_to_relay(server); }

  // Messages.
  void send(int peer, const Json& data, bool reliable = false);
  bool send_server(const Json& message);
  Pending<Json> list_servers();

  // Presence and the link doctor.
  std::vector<std::string> friend_ids() const { return _friends.friend_ids(); }
  void sync_friends() { _friends.sync_friends(); }
  Json friends_server() const { return _friends.friends_server(); }
  Pending<Json> refresh_presence(std::vector<std::string> ids = {}, bool use_friends = true) {
    return _friends.refresh(std::move(ids), use_friends);
  }
  std::string doctor_text() const { return _doctor.text(); }
  // Link numbers of one ping state: {"ping", "jitter", "loss"}.
  static Json link_numbers(const std::vector<double>& rtt, const std::vector<bool>& hist) {
    return LinkDoctor::link_numbers(rtt, hist);
  }
  void build_report() { _doctor.build_report(); }


  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  friend class RelayLink;
  friend class DirectMesh;
  friend class LinkDoctor;
  friend class PresenceService;

  struct JoinSpec {
    std::function<Pending<Json>(SignalChannel&)> call;
    std::string description;
    std::string dedicated_room;
  };

  static Json _server_addr(const std::string& host, int port);
  static int _port_of(const Json& server);  // "port" of a server record, the default port when none
  static bool _fits(const Bytes& b);        // within MAX_PACKET, else logged
  Backend* _backend() const;
  Pending<bool> _join(JoinSpec spec);
  Task _join_task(JoinSpec spec, Pending<bool> out);
  Task _pick_server(Pending<Json> out);
  Task _region_task(Pending<bool> out);
  Task _enter_area_task(Pending<bool> out);

  void _set_status(const std::string& s);
  std::string _room_line() const;
  void _announce(int peer, const std::string& name, const std::string& user);
  bool _count(int sender);
  // A message from the relay: counted against its sender's rate, passed on when the sender is announced.
  void _deliver(int sender, const Json& data);
  std::string _login_token() const;

  RelayLink _relay{*this};
  DirectMesh _direct{*this};
  LinkDoctor _doctor{*this};
  PresenceService _friends{*this};

  std::set<int> _announced;
  std::map<int, int> _counts;
  double _window_left = 1.0;
  std::string _line;  // the room line
  std::string _wanted_room;
  int _gen = 0;  // bumped by every leave: a join that finds it changed has been overtaken

  // Area switching.
  std::string _wanted_area;
  bool _switching = false;

  HttpClient _http;
};

}  // namespace vt
