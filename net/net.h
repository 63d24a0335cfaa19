#pragma once
// Net: the game's one connection service. It keeps the player in at most one room, reached through
// a dedicated relay server (reliable UDP, "k" envelopes) or directly over a WebRTC mesh whose
// signalling goes through the backend or through local files, and carries every message between
// players: send() out, the packet signal in. On top: friend presence, invitations and the link
// doctor (ping, jitter and loss per link). A process-wide node named "Net" made before the main
// scene; it keeps running while the game is paused and leaves its room when it leaves the tree.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/net/enet_host.h"
#include "engine/net/http_client.h"
#include "engine/net/webrtc_mesh.h"
#include "engine/core/pending.h"
#include "net/signal_channel.h"

namespace vt {

class Backend;

class Net : public Node {
 public:
  static constexpr const char* NET_VERSION = "vt-net-2";
  static constexpr int PROTO = 5;
  static constexpr double SERVER_TIMEOUT = 5.0;
  static constexpr const char* DEFAULT_RELAY_HOST = "127.0.0.1";  // a setting of the deployment
  static constexpr int DEFAULT_PORT = 7777;
  static constexpr const char* SERVER_FILE = "data/server.json";
  static constexpr size_t MAX_PACKET = 16384;
  static constexpr int MAX_PACKETS_PER_SEC = 200;
  static constexpr int ROOM_MAX = 16;  // players in a room, this one included
  static constexpr double P2P_FALLBACK = 5.0;
  static constexpr double HEARTBEAT = 15.0;
  static constexpr double CONNECT_TIMEOUT = 20.0;
  static constexpr size_t MAX_EARLY_ICE = 64;
  static constexpr size_t MAX_EARLY_PEERS = 64;  // peer ids with held candidates
  static constexpr double POLL_PENDING = 0.25;
  static constexpr double POLL_IDLE = 1.0;
  static constexpr double PING_EVERY = 1.0;
  static constexpr size_t PING_WINDOW = 30;
  static constexpr double PING_LOST_AFTER = 2000.0;  // ms
  static constexpr size_t PING_KEEP = 10;
  static constexpr double REPORT_EVERY = 1.0;
  static constexpr size_t MAX_FRIENDS = 200;
  static constexpr double REGION_TIMEOUT = 4.0;
  static constexpr int SERVER_LINK = 1;  // link key of the dedicated server
  static constexpr int PING_STREAM_ID = 3;  // negotiated stream of the direct pings, made on both sides
  static constexpr const char* TURN_FILE = "net/turn.cfg";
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

  // Settings of the deployment (tests point them at 127.0.0.1 or switch them off).
  std::vector<std::string> ice = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"};
  bool loopback_only = false;  // gather direct candidates on 127.0.0.1 alone
  // Region code -> regional HTTPS ping address of one public cloud database service; the first to
  // answer names the region (settings of the deployment; tests clear them).
  std::vector<std::pair<std::string, std::string>> region_probes = {
      {"UE", "https://dynamodb.us-east-1.amazonaws.com/ping"},
      {"UW", "https://dynamodb.us-west-1.amazonaws.com/ping"},
      {"EU", "https://dynamodb.eu-west-1.amazonaws.com/ping"},
      {"AS", "https://dynamodb.ap-northeast-1.amazonaws.com/ping"},
      {"AU", "https://dynamodb.ap-southeast-2.amazonaws.com/ping"},
      {"SA", "https://dynamodb.sa-east-1.amazonaws.com/ping"}};
  std::string local_root;     // LocalSignal's folder; empty = the system's temporary folder
  std::string player_name;    // empty: the settings' name
  std::vector<std::string> extra_mods;  // moderator ids added at run time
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
  bool has_server_link() const { return _link != nullptr || _lookups > 0; }
  static Json default_relay();
  std::string name() const;

  // Joins.
  Pending<bool> join_code(const std::string& code);
  Pending<bool> join_public(const std::string& area = "forest");
  Pending<bool> enter_area(const std::string& area);
  Pending<bool> join_room(const std::string& room_name, const Json& server = Json());
  Pending<bool> join_friend(const std::string& uid);
  Pending<bool> accept_invite(const std::string& uid);
  void decline_invite(const std::string& uid);
  bool invite(const std::string& uid);
  void leave_world();
  void afk_kick();
  Pending<bool> fallback_to_relay(const Json& server = Json());

  // Messages.
  void send(int peer, const Json& data, bool reliable = false);
  bool send_server(const Json& message);
  Pending<Json> list_servers();

  // Presence and the link doctor.
  std::vector<std::string> friend_ids() const;
  void sync_friends();
  Json friends_server() const;
  Pending<Json> refresh_presence(std::vector<std::string> ids = {}, bool use_friends = true);
  std::string doctor_text() const;
  // Link numbers of one ping state: {"ping", "jitter", "loss"}.
  static Json link_numbers(const std::vector<double>& rtt, const std::vector<bool>& hist);
  void build_report();

  // The moderator list: the data file's ids and the ones added at run time.
  std::vector<std::string> mod_uids() const;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  struct JoinSpec {
    std::function<Pending<Json>(SignalChannel&)> call;
    std::string description;
    std::string dedicated_room;
  };
  struct Direct {
    double age = 0.0;
    bool remote_set = false;
    int ping_channel = -1;  // unordered, never retransmitted; -1: pings use the unreliable channel
  };
  struct PingState {
    std::map<int64_t, double> out;
    std::deque<double> rtt;
    std::deque<bool> hist;
  };

  Backend* _backend() const;
  Pending<bool> _join(JoinSpec spec);
  Task _join_task(JoinSpec spec, Pending<bool> out);
  Task _pick_server(Pending<Json> out);
  Pending<bool> _handshake(const std::string& host, int port, const std::string& want);
  Task _handshake_task(std::string host, int port, std::string want, Pending<bool> out);
  Task _region_task(Pending<bool> out);
  Task _enter_area_task(Pending<bool> out);
  Task _fallback_task(Json server, Pending<bool> out);
  Task _presence_task(std::vector<std::string> ids, Pending<Json> out);
  Task _friend_task(std::string uid, Pending<bool> out);
  Task _take_task();

  void _set_status(const std::string& s);
  std::string _room_line() const;
  void _close_link();
  void _poll_link();
  void _on_server_message(const Json& m, size_t size_ok);
  void _announce(int peer, const std::string& name, const std::string& user);
  bool _count(int sender);
  void _open_mesh(const Json& result);
  void _add_direct(int peer, const Json& info, bool offer);
  void _drop_direct(int peer);
  void _take_signals(const Json& rows);
  void _poll_mesh(double dt);
  void _ping_tick(double dt);
  void _ping_answer(int key, const Json& n);
  void _take_presence(const Json& l);
  void _on_invite(const Json& m);
  std::string _login_token() const;
  WebRtcConfig _rtc_config() const;
  void _send_link(const Json& m, bool reliable);
  void _send_ping(int peer, const Json& m);

  // Dedicated link.
  std::unique_ptr<EnetHost> _link;
  int _link_peer = 0;
  int _link_serial = 0;
  bool _link_up = false;
  bool _handshaking = false;
  int _lookups = 0;  // handshakes still resolving their server's name
  Json _answer;  // the handshake's answer
  Json _server;  // {"host", "port"} of the last server that said "hello"
  std::map<int, std::pair<int, double>> _server_stats;

  // Direct mesh.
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

  std::set<int> _announced;
  std::map<int, int> _counts;
  double _window_left = 1.0;
  std::string _line;  // the room line
  std::string _wanted_room;
  int _gen = 0;  // bumped by every leave: a join that finds it changed has been overtaken

  // Area switching.
  std::string _wanted_area;
  bool _switching = false;

  // Pings and the report.
  std::map<int, PingState> _pings;
  int64_t _ping_no = 0;
  double _ping_left = 0.0;
  double _report_left = REPORT_EVERY;
  bool _presence_running = false;

  HttpClient _http;
};

}  // namespace vt
