#pragma once
// GameServer: the headless relay of the multiplayer rooms. It admits clients of the reliable-UDP
// transport into named rooms of at most ROOM_MAX players after a version handshake and passes room
// messages and packed avatar states between the members of a room without opening them (beyond the
// idle rule and the moderator-only gate). On top it answers friend presence and invitations between
// players of verified accounts, verifies moderators' logins with the backend, admits spectators,
// sends link statistics, publishes "live.json", polls the boosts file and sends its heartbeat.
//
// Every limit is applied before a message is decoded: size, then the sender's rate, then its record.
// A bad message is dropped and logged at most once per sender and second; the others play on.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/net/enet_host.h"
#include "engine/net/http_client.h"
#include "net/protocol.h"

namespace vt {

// One open connection.
struct ServerClient {
  std::string room;
  std::string name;
  std::string user;           // the account id the client claims
  std::string verified_user;  // the account id the backend confirmed for this connection's login
  double secs_without_hello = 0.0;
  bool admitted = false;      // as a player or a spectator
  double idle = 0.0;          // seconds since the player's last activity
  std::set<std::string> friends;
  bool verified_mod = false;
  std::map<std::string, std::string> invites;  // inviter's account id -> inviter's room
  double invite_wait = 0.0;   // seconds until this client may invite again
  bool spectator = false;
  int protocol_number = 0;    // of the hello
  int64_t since = 0;          // Unix seconds of the admission
  bool has_profile = false;
  Json profile;
  double profile_time = 0.0;  // monotonic seconds of the last accepted profile
  bool closing = false;       // a closing message was sent; the connection ends once it has gone out
  bool over = false;          // came while the relay was full: its hello is answered "full"
  bool checking = false;      // a login check is in flight
  bool spec_pending = false;  // a spectator's hello waits for its login check
  int checks = 0;             // login checks started for this connection (bounded)
  std::string ip;             // the address it speaks from (without the port)
  bool pending = true;        // neither admitted nor closing yet: it holds one of the hello slots
  int msgs = 0;               // messages in the current one-second window
  size_t bytes = 0;           // bytes of those messages
  bool verified() const { return !user.empty() && user == verified_user; }
};

class GameServer : public Node {
 public:
  static constexpr const char* NET_VERSION = protocol::VERSION;
  static constexpr int PROTO = protocol::NUMBER;
  // Connections the relay serves unless VT_MAX_PLAYERS says otherwise. The transport gets a few
  // slots more, so that a connection past the limit is told "full" instead of finding no slot.
  static constexpr int MAX_CLIENTS = 512;
  static constexpr int MAX_CLIENTS_CEILING = 4000;  // the transport numbers at most 4095 slots
  static constexpr int ROOM_MAX = protocol::ROOM_MAX;
  static constexpr size_t MAX_PACKET = protocol::MAX_MESSAGE;
  static constexpr int MAX_PACKETS_PER_SEC = protocol::SERVER_RATE;
  static constexpr double HELLO_TIMEOUT = 5.0;
  static constexpr double AFK_KICK = 20.0;
  static constexpr size_t MAX_FRIENDS = protocol::MAX_FRIENDS;
  static constexpr int DEFAULT_PORT = protocol::DEFAULT_PORT;
  static constexpr size_t RAW_MAX = protocol::RAW_MAX;
  static constexpr double INVITE_GAP = 1.0;
  static constexpr size_t PROF_MAX = 4096;
  static constexpr double PROF_GAP = 5.0;
  static constexpr double LIVE_EVERY = 2.0;
  static constexpr double STATS_EVERY = 1.0;
  static constexpr double BOOST_POLL = 10.0;
  static constexpr double HEARTBEAT = 20.0;
  static constexpr double LOGIN_TIMEOUT = 8.0;
  static constexpr uint64_t FLUSH_GAP_USEC = 250;  // least time between two sends of relayed copies
  static constexpr int MAX_LOGIN_CHECKS = 3;  // per connection, so nobody can make the relay flood the backend
  // Bytes one connection may send a second: far above a player's states, voice and catch-up
  // messages, far below what the message budget alone would let it make the relay copy.
  static constexpr size_t BYTES_PER_SEC = 64 * 1024;
  // A connection that sends this many times its budget within a second is not a player: it is let
  // go, and its address may not connect again for COOL_OFF seconds.
  static constexpr int FLOOD_FACTOR = 4;
  static constexpr double COOL_OFF = 10.0;
  // Transport bytes the relay holds for a connection: what no message needs is never kept.
  static constexpr size_t WAITING_MAX = 256 * 1024;
  static constexpr size_t INCOMING_MAX = 64 * 1024;

  // What one address may use together, across all its connections (a household or a school behind
  // one address shares it). Tests and benchmarks that speak from one address for many players widen it.
  struct AddressLimits {
    int connections = 64;  // open at once
    int hellos = 8;        // connected without a hello yet
    int messages = 960;    // a second
    size_t bytes = 256 * 1024;  // a second
    // Players' worth one address may put into one room, however many of its connections are in it:
    // the rest of the room is never drowned by one address's copies.
    int room_players = 4;
    // Limits for an address that carries this many players (the defaults are for 16).
    static AddressLimits for_players(int players);
  };
  AddressLimits per_address;
  static constexpr int PLAYERS_PER_ADDRESS = 16;
  // What one player of an address adds to that address's share of its room, a second: above a
  // player who moves, talks and acts at once. The share refills with every frame and holds only a
  // short burst (ROOM_BURST seconds of it), so a flood is spread over time instead of arriving at
  // the start of each second or after a pause.
  static constexpr int ROOM_MESSAGES_PER_PLAYER = 120;
  static constexpr size_t ROOM_BYTES_PER_PLAYER = 24 * 1024;
  static constexpr double ROOM_BURST = 0.1;
  static int players_per_address_arg();  // VT_PLAYERS_PER_ADDRESS (1 to MAX_CLIENTS_CEILING), else 16
  // Connections that have not said hello yet, from every address together: past it the oldest
  // of them is let go, so slots always stay for a newcomer who says hello at once.
  static constexpr int HELLO_SLOTS = 64;

  GameServer();
  ~GameServer() override;
  std::string class_name() const override { return "GameServer"; }

  // Arguments and environment.
  static bool wanted();                       // "--server" among the engine or user arguments
  static int port_arg(int def = DEFAULT_PORT);  // "--port=N" or "--port N"
  static int min_proto_arg();                 // VT_MIN_PROTO, else "--min-proto=N", else 0
  static int max_clients_arg();               // VT_MAX_PLAYERS (1 to MAX_CLIENTS_CEILING), else MAX_CLIENTS
  static int transport_slots(int max_clients);  // the limit plus room to answer "full"
  static std::string boosts_arg();            // "--boosts=", else VT_BOOSTS_FILE, else user://boosts.json
  static void no_throttle(EnetHost& host, int peer);

  // Set before the node enters the tree.
  int port = DEFAULT_PORT;
  // Connections served at once; 0 takes max_clients_arg() at start.
  int max_clients = 0;
  // The backend's base address and public key; read from the backend configuration when left empty.
  std::string url;
  std::string key;

  std::map<int, ServerClient> clients;
  // The admitted connections of each room (players and spectators): relaying a message touches
  // only its room, not every connection of the relay.
  const std::set<int>& members(const std::string& room) const;
  int min_proto = 0;
  std::vector<std::string> mods;
  std::vector<std::string> trusted;
  std::string live_path;
  std::string boosts_path;
  Json boosts = Json::array();

  using Node::start;
  // 0 on success, else an error code (the host then stays closed and frames do nothing).
  int start(int port);
  void stop();
  bool listening() const { return _host.is_open(); }
  int local_port() const { return _host.local_port(); }

  // Reads the moderator and trusted lists (at start, and when either file changed: never per message).
  void load_mods();
  void reload_lists_if_changed();
  bool listed_mod(const std::string& id) const;
  bool listed_trusted(const std::string& id) const;
  // Whether a verified login of this account gets moderator powers: only an entry naming the whole
  // id grants them. A prefix entry still makes the game send its login, but an id merely starting
  // with it (anonymous accounts are free to make) is never a moderator here.
  bool grants_mod(const std::string& id) const { return listed_whole(id, mods); }
  // Account lists: the texts of at least 8 characters in "uids" of a JSON object. `damaged` (when
  // given) says whether the text was no such object at all (entries of other kinds are only skipped).
  static std::vector<std::string> parse_uids(const std::string& text, bool* damaged = nullptr);
  // An entry equal to the id, or one of at least 8 characters that the id begins with.
  static bool listed(const std::string& id, const std::vector<std::string>& list);
  // An entry equal to the whole id.
  static bool listed_whole(const std::string& id, const std::vector<std::string>& list);

  static bool mod_only(const Json& d) { return protocol::mod_only(d); }
  static bool gate_drops(bool verified_mod, const Json& d) { return !verified_mod && mod_only(d); }
  bool take_prof(int id, const Json& p);
  std::string busiest_room() const;
  std::pair<int, double> link_of(int id) const;  // [round-trip ms, loss percent]
  Json live_state() const;
  void write_live();
  static Json live_boosts(const Json& content, double now);
  // The boosts file's content (null when there is none); what is wrong with it goes to fault
  // (empty when nothing is: a missing file only means no boosts).
  static Json read_boosts(const std::string& path, std::string* fault);
  void load_boosts();
  Json boost_packet() const;

  // The moderator list's and the trusted list's file paths (environment or the game's data).
  static std::string mods_path();
  static std::string trusted_path();

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  // Between frames: waits on the socket until due (Time::ticks_usec) and relays what comes at
  // once, so a state never waits for the next frame. The scene tree calls it instead of sleeping.
  void serve_until(uint64_t due_usec);

 private:
  bool _handle_events();  // false once the host closed while handling them
  void _on_connect(int id);
  void _on_close(int id);
  void _on_message(int id, const Bytes& data, bool reliable);
  void _handle_hi(int id, ServerClient& c, const Json& m);
  void _handle_to(int id, ServerClient& c, const Json& m, bool reliable);
  void _handle_raw(int id, ServerClient& c, const Json& m, bool reliable);
  void _handle_where(int id, ServerClient& c, const Json& m);
  void _answer_where(int id, const std::set<std::string>& ask);
  void _handle_inv(int id, ServerClient& c, const Json& m);
  void _handle_inv_no(int id, ServerClient& c, const Json& m);
  void _send_inv(int id, const std::string& to);
  void _admit_spectator(int id);
  void _send(int id, const Json& m, bool reliable);
  void _send_bytes(int id, const Bytes& b, bool reliable);
  void _close_after(int id, const Json& m);
  void _drop(int id, const char* why);
  // The connection's traffic is refused: one line per connection and window, whatever the count.
  bool _noted(int id);
  void _let_go(int id, const char* why, bool cool);
  void _settle(ServerClient& c);  // it no longer holds a hello slot
  // Whether a message of this many bytes from a player fits in its address's share of the room;
  // spends it when it does.
  bool _room_share_takes(const ServerClient& c, size_t bytes);
  int _players_in(const std::string& room) const;
  int _spectators_in(const std::string& room) const;
  void _send_watch(const std::string& room);
  void _send_stats();
  void _queue(const char* name, const char* key, void (GameServer::*fn)());
  void _load_backend_config();
  static std::set<std::string> _uid_set(const Json& v);
  Task _check_login(int id, std::string user, std::string tok, int why);
  Task _heartbeat();

  EnetHost _host;
  HttpClient _http;
  std::vector<NetEvent> _events;
  std::map<std::string, std::set<int>> _rooms;  // kept by _admit and _on_leave
  void _admit(int id, ServerClient& c);
  // One address's share of one room, as a bucket that refills with time.
  struct RoomShare {
    int players = 0;        // its admitted players there
    double messages = -1.0; // left to spend; negative: full, not yet spent
    double bytes = 0.0;
  };
  struct ShareRates {
    double messages, bytes;              // a second
    double messages_held, bytes_held;    // at most, for a burst
  };
  ShareRates _share_rates(const RoomShare& s) const;
  struct AddressUse {
    std::map<std::string, RoomShare> rooms;
    int connections = 0;
    int hellos = 0;
    int messages = 0;     // in the current window
    size_t bytes = 0;
    double cool = 0.0;    // seconds until it may connect again
    double noted = -1.0;  // window of the last line about it
  };
  std::map<std::string, AddressUse> _addresses;
  int _hellos = 0;                      // connections holding a hello slot
  std::map<int, double> _dropped_note;  // per connection: window of the last drop line
  double _window_left = 1.0;
  double _window_no = 0.0;
  double _stats_left = STATS_EVERY;
  double _live_left = LIVE_EVERY;
  double _boosts_left = 0.0;
  std::string _boosts_fault;  // what was last said about the boosts file, said again only when it changes
  double _heartbeat_left = 0.0;
  bool _heartbeat_flying = false;
  int _cap = MAX_CLIENTS;       // connections served; the ones past it are told "full"
  bool _owns_wait = false;      // this server filled the tree's wait slot
  uint64_t _last_flush = 0;     // Time::ticks_usec of the last send of relayed copies
  std::optional<int64_t> _mods_stamp, _trusted_stamp;  // of the lists as last read
};

}  // namespace vt
