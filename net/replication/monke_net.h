#pragma once
// MonkeNet: the replication hub of the room. One node, made by the main scene, that shows the other
// players (a pooled puppet each) and tells them about the local one: the avatar state at up to 20 a
// second thinned by distance per receiver, look changes, held items and armour, riding frames, the
// raft, hits by hand, blade, arrow and slam, potions handed over and fed, and the world's events.
// Every message another player sends comes in through one dispatch that checks it (sender, kinds,
// bounds, rate, reach) before it touches anything.
//
// The world objects it talks to that belong to later layers (the sword, the bow and arrows, rafts,
// vases, chests, fruit, the giant, the potion spawner, the moderator tools, the stump's safe zone)
// are slots here, neutral until their owners fill them. The hub trees are registered by index.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/core/time.h"
#include "engine/math/transform3d.h"
#include "net/protocol.h"
#include "game/avatar/armour_look.h"
#include "net/state_codec.h"

namespace vt {

class AudioPlayer;
class HitSounds;
class Label3D;
class LeaveBeams;
class MeshInstance3D;
class MonkeHold;
class MonkeLift;
class MonkePlayer;
class Net;
class PlayerHealth;
class RemoteMonke;
class SharedDrops;
class Voice;

// The local player's sword (or axe, or held gear) as the hub reads it. Unfilled: no sword.
struct NetSword {
  std::function<bool()> exists;           // a sword object is there at all
  std::function<bool()> owned;            // the player owns one (it hangs on a hip)
  std::function<int()> holder;            // -1 none, else the hand holding it
  std::function<int()> hip;               // 0 or 1
  std::function<std::string()> tool;      // "sword", "axe", ...
  std::function<std::string()> held_id;   // the gear id in hand
  std::function<std::string()> hip_id;    // the gear id on the hip
  std::function<Transform3D()> transform; // its world transform (the blade runs along +y)
};

// A tree the hub replicates (a hub palm by index, an island tree by key).
struct NetTree {
  Vec3 at{std::numeric_limits<float>::infinity()};  // trunk foot; infinite: no reach test
  float size = 1.0f;                                  // trunk and crown reach added to the trust
  std::function<void(const Vec3& swing, bool remote, int work)> hit;
  std::function<void(int nut, bool remote)> pluck;
  std::function<int()> nuts;       // nut count
  std::function<int()> last_work;  // the work the tree recorded for the last local hit
};

// A hub vase or a crate fruit.
struct NetVase {
  Vec3 at{std::numeric_limits<float>::infinity()};
  float size = 0.5f;
  std::function<void()> shatter;  // breaks it without raising its own signal
};
struct NetFruit {
  std::function<std::optional<Vec3>()> at;  // where it is now; none: no reach test
  float size = 0.3f;
  std::function<void(const Vec3& normal)> slice;
  std::function<void()> smash;
};

// The local raft, or a remote raft copy, as the hub reads it.
struct NetRaft {
  Node3D* node = nullptr;
  std::function<bool()> visible;
  std::function<bool()> aboard;                       // the local player stands on it
  std::function<std::vector<float>()> net_state;      // eight reals
  // Takes a received state (eight finite reals within +-100,000, as the hub checked): null when
  // taken as it came, else what the copy held back, for the sender's drop line.
  std::function<const char*(const std::vector<float>& d)> apply_net;
  // The packed hull (18 bits) that travels beside the state, and its mirror on a copy.
  std::function<int64_t()> hull_pack;
  std::function<void(int64_t v)> apply_hull;
  std::function<void(const std::string& sign)> set_sign;
  std::function<void()> put_back;                     // hidden, far below, age infinite, not aboard
};

class MonkeNet : public Node3D {
 public:
  // Avatar stream, pools and housekeeping.
  static constexpr double SEND_RATE = 20.0;
  static constexpr double STILL_REFRESH = 2.0;
  static constexpr double RAFT_RATE = 15.0;
  static constexpr int POOL = 15;
  static constexpr double PROF_EVERY = 60.0;
  static constexpr double PROF_MIN = 6.0;
  static constexpr double AFK_WARN = 10.0;
  static constexpr double AFK_KICK = 15.0;
  static constexpr float AFK_MOVE = 0.02f;
  static constexpr float AFK_TURN = 0.05f;    // radians of the view's turn that count as activity
  static constexpr double AFK_GRACE = 60.0;   // no warning in a player's first minute in a room
  // How long reading at the desk (an open card, the menu, typing) counts as activity without a key
  // or the mouse: a VR reader's head and hands always move, a desk reader's stay put.
  static constexpr double READ_KEEP = 180.0;
  static constexpr double ALONE_HERE = 5.0;
  static constexpr double JOIN_WINDOW = 1.0;   // after a join, a still state is refreshed
  static constexpr double JOIN_RESEND = 0.25;  // this often

  // Hits and world events.
  static constexpr float MIN_HIT_SPEED = 1.5f;
  static constexpr float KNOCK_PER_SPEED = 1.3f;
  static constexpr float MAX_KNOCK = 14.0f;
  static constexpr float LIFT = 0.15f;
  static constexpr float ARROW_KNOCK = 18.0f;
  static constexpr float ARROW_LIFT = 0.3f;
  static constexpr float ARROW_RADIUS = 0.12f;
  static constexpr float SUPER_KNOCK = 60.0f;
  static constexpr float SUPER_LIFT = 0.6f;
  static constexpr double HIT_COOLDOWN = 0.35;
  // Least gap between two words of the land-foe protocol from one sender (said once a join; its
  // states and hits are counted by the sync itself, which tolerates a bunched arrival).
  static constexpr double FOE_VERSION_GAP = 0.5;
  static constexpr float HEAD_RADIUS = 0.15f;
  static constexpr float BODY_RADIUS = 0.2f;
  static constexpr float GROUND_LIFT = 2.5f;
  // The fastest rise other players' knocks give: every flat hit, an arrow's with the ground's lift
  // (7.7 m/s), still lifts as it always did; a player thrown up by it comes down within a few metres.
  static constexpr float KNOCK_RISE = 8.0f;
  static constexpr float HIT_TRUST = 3.0f;
  static constexpr std::array<float, 3> BLADE_POINTS{0.12f, 0.22f, 0.34f};
  static constexpr float MIN_SCALE = 0.125f;
  static constexpr float MAX_SCALE = 8.0f;
  static constexpr float PLAT_TRUST = 3.0f;
  static constexpr float ARROW_MAX_SPEED = 120.0f;
  // A release shoots at most three arrows (a triple shot) and a bow cannot release faster than a
  // hand draws: more than ARROW_BURST arrows inside ARROW_WINDOW seconds from one sender are refused.
  static constexpr int ARROW_BURST = 3;
  static constexpr double ARROW_WINDOW = 0.25;
  // Smashes and slams: the quickest of their cool-downs (0.5 s for a slam), with room for jitter,
  // and the largest radius either can have (a slam's 6 m).
  static constexpr double SMASH_GAP = 0.45;
  static constexpr float SMASH_MAX_RADIUS = 6.0f;
  static constexpr double TAP_RATE = 12.0;
  static constexpr float CHEST_TRUST = 4.0f;
  static constexpr float CHEST_MATCH = 0.75f;
  static constexpr float GIVE_REACH = 0.16f;
  static constexpr double GIVE_GAP = 0.4;
  // A bottle handed over or fed waits for the other's answer ("pback"); refused, or unanswered by
  // then (game seconds), it comes back to the sender, so a refused gift is never lost.
  static constexpr double GIVE_WAIT = 5.0;
  static constexpr const char* POTION_BACK = "pback";
  static constexpr double CHOP_GAP = 0.25;
  static constexpr float SANE_LIMIT = 100000.0f;
  static constexpr float TAP_TRUST = 3.0f;
  static constexpr float CHOP_SWING = 20.0f;
  static constexpr int CHOP_WORK = 12;

  using HeldSlots = std::array<std::string, 5>;

  MonkeNet();
  ~MonkeNet() override;
  std::string class_name() const override { return "MonkeNet"; }

  // Set by the main scene.
  MonkePlayer* player = nullptr;
  NetSword sword;
  HitSounds* tap_sounds = nullptr;
  std::vector<NetTree> trees;             // hub trees by index
  std::map<std::string, NetTree> keyed;   // island trees by key
  std::vector<NetVase> vases;
  std::vector<NetFruit> fruits;
  std::optional<NetRaft> raft;            // the local raft
  Vec3 safe_centre{std::numeric_limits<float>::infinity()};
  PlayerHealth* health = nullptr;          // watch_health
  Net* net = nullptr;                      // none: Net::main

  // Slots of later layers; each neutral while empty.
  std::function<std::optional<NetRaft>()> make_raft;        // a remote raft copy
  std::function<bool(const Vec3& centre, const Vec3& p)> in_safe_zone;
  std::function<std::vector<std::string>(int hand)> potions_in_hand;  // kinds of potions held
  std::function<std::string(int hand)> fruit_in_hand;       // the claimed fruit's kind
  std::function<void(const Vec3& p, const Vec3& v, bool homing)> fire_remote_arrow;  // the arrow pool
  std::function<std::vector<Vec3>()> chests;                 // centres of the group "chests"
  std::function<void(int index, int coins, const Vec3& opener_head)> open_chest;
  std::function<void(const std::string& kind, int hand, bool corked)> receive_potion;  // potion spawner
  // The potion spawner: a bottle this player gave or fed that was refused comes back to that hand.
  std::function<void(const std::string& kind, int hand, bool corked)> potion_back;
  std::function<void(const Vec3& p, float r)> smash_fx;
  // The land-foe sync's receivers of "pv", "en" and "eh" (its owner fills them): each acts on a
  // message that passed its checks and answers why it refused one (a drop line), else nothing.
  struct NetFoes {
    std::function<const char*(int sender, const Json& m)> version;
    std::function<const char*(int sender, const Json& m)> state;
    std::function<const char*(int sender, const RemoteMonke& from, const Json& m)> hit;
    std::function<const char*(int sender, const Json& m)> kill;  // the host: a forwarded hit killed
  };
  NetFoes foes;
  // The giant monke's commands ("gm") and slams ("gms"), with the account the connection layer
  // vouches for the sender: each answers why it refused one (a drop line), else nothing.
  std::function<Json()> giant_join_packet;
  std::function<const char*(int sender, const std::string& user, const Json& m)> giant_packet;
  std::function<const char*(int sender, const std::string& user, const Json& m)> giant_slam;
  std::function<bool(const Transform3D& x, const Vec3& head)> drone_pose_ok;
  std::function<std::shared_ptr<class Mesh>()> plat_mesh;
  std::function<Json()> web_profile;  // the WebProfileRecord of the held and hip gear
  // What the local player wears (armour and stilts); sent to the room on change. Unset: no armour,
  // and the stilts as send_stilts left them.
  std::function<WornState()> worn_source;
  std::function<bool()> spectator_replay;  // a spectator replay plays
  std::function<void(const std::string& line)> on_warn_text;  // tests read the AFK warning
  // Real seconds (a monotonic clock) for the keep-alive; the engine's clock unless replaced.
  std::function<double()> real_seconds = [] { return Time::ticks_sec(); };
  // The idle rule's seams, filled by the main scene. `at_play`: the game has reached play (start-up
  // over, the player dropped in); until then nobody is idle. Empty: at play. `input_count`: how often
  // the player has used the view, the desk or the menu (keys, buttons, mouse motion), which the
  // rig's points may not show; a change is activity. Empty: never.
  std::function<bool()> at_play;
  std::function<uint64_t()> input_count;
  // Whether a desk player is reading now (a card open before the view, the menu open, typing);
  // counts as activity for up to READ_KEEP after the last other activity. Empty: never.
  std::function<bool()> reading;

  // Owned.
  std::map<int, RemoteMonke*> remotes;
  std::map<int, NetRaft> _rafts;
  SharedDrops* drops = nullptr;
  std::unique_ptr<MonkeLift> lift;
  std::unique_ptr<MonkeHold> hold;
  LeaveBeams* beams = nullptr;
  Voice* voice = nullptr;

  float my_scale = 1.0f;
  bool my_ghost = false;
  bool vanished = false;
  bool ghost_death = false;
  std::vector<std::string> my_cosmetics;
  bool my_stilts = false;
  std::array<int, 3> my_fur{9, 9, 9};
  bool bug_hunter = false;
  int bug_tier = 1;
  bool afk_enabled = true;
  double afk_idle = 0.0;

  // Life.
  void build_pool();
  // The shown heads of the players who were in the room before this one joined it (an arrival
  // keeps clear of them; they never make way for it).
  std::vector<Vec3> heads_here_before() const;
  static std::string raft_owner_text(const std::string& name);
  std::optional<std::pair<int, Node3D*>> riding_frame() const;
  Node3D* frame_node(int owner) const;
  HeldSlots held_now() const;
  static bool held_empty(const HeldSlots& h);
  static Json held_packet(const std::vector<std::string>& h);
  WornState worn_now() const;
  Json prof_packet() const;
  // The avatar state of the local player (29 reals).
  AvatarState state() const;

  // Senders.
  void send_tap(int hand, const Vec3& p, float speed);
  void send_chest(const Vec3& p, int coins);
  void send_arrow(const Vec3& p, const Vec3& v, bool homing);
  // An axe smash (radius) or a body slam (minus its radius) at a point, for the room to replay.
  void send_smash(const Vec3& p, float r);
  void send_vase(int index);
  void send_chop(const Vec3& swing, int index);
  void send_chop_key(const Vec3& swing, const std::string& key);
  void send_pluck(int nut, int index);
  void send_pluck_key(int nut, const std::string& key);
  void send_fruit_cut(const Vec3& normal, int index);
  void send_fruit_smash(int index);
  void watch_health(PlayerHealth* h);
  void send_ghost(bool on);
  void send_vanish(bool on);
  void send_stilts(bool on);
  void send_fx(float scale, bool ghost);
  void send_fur(const Json& fur);
  void send_cosmetics(const std::vector<std::string>& ids);
  void send_plat(int hand, const Json& where);  // a transform record, a point, or null
  void send_plat(int hand, const std::optional<Transform3D>& xf);
  void send_drone(const std::optional<Transform3D>& xf);
  void set_bug_hunter(bool on, int tier = 1);
  // from_hand: the hand the bottle left, where a refused one comes back.
  bool try_give(const std::string& kind, bool corked, const Vec3& p, int from_hand = 1);
  int mouth_peer(const Vec3& p, float giver_scale) const;
  void feed(int peer, const std::string& kind, int from_hand = 1);
  // Bottles sent and not yet answered.
  struct PotionOut {
    int peer = 0;
    std::string kind;
    bool corked = true;
    int hand = 1;
    double age = 0.0;
  };
  const std::vector<PotionOut>& potions_out() const { return _potions_out; }
  int slam_push(const Vec3& p, float radius, float body_scale);
  bool arrow_hit(const Vec3& a, const Vec3& b, const Vec3& v);
  // Seconds since that peer's last arrow was taken here (infinity for none): what it may have
  // struck from afar.
  double arrow_age(int peer) const;

  // Pure helpers.
  static Vec3 knock_for(const Vec3& v);
  static Vec3 arrow_knock_for(const Vec3& v);
  static Vec3 super_knock_for(const Vec3& v);
  // The velocity another player's knock gives this player. Standing (a hand on the world or the
  // body on a floor), a knock lifts as a hit lifts, at most KNOCK_RISE upward; in the air it may
  // push aside or down but adds no rise, so no stream of hits, from any number of senders, carries
  // a player up. A knock beyond the relay's limit for players is a verified moderator's to give.
  static Vec3 received_knock(const Vec3& knock, const Vec3& velocity, bool touching, bool on_floor);
  static float seg_dist(const Vec3& a, const Vec3& b, const Vec3& p);
  static bool arrow_ok(const Json& m);
  static bool fx_ok(const Json& m);
  bool plat_ok(int sender, const Json& m) const;
  int chest_at(const Vec3& p) const;  // index into chests(), -1 none
  static bool state_sane(const std::vector<float>& s);
  // Whether a message may come only from a moderator.
  static bool mod_only(const Json& m) { return protocol::mod_only(m); }

  // Receiving (connected to the packet signal of the connection service): every message goes
  // through the table of rules(), one row per type.
  struct Packet {
    int sender;
    RemoteMonke& from;
    const Json& m;
    MonkeNet* hub;
    void drop(const char* why) const;  // at most one log line per sender a second
  };
  struct Rule {
    double gap = 0.0;                // least seconds between two of gap_key from one sender
    const char* gap_key = nullptr;   // rows that share a cool-down name it; else the type's own
    bool living = false;             // not from a dead ghost
    void (*handle)(MonkeNet& hub, const Packet& p) = nullptr;  // checks bounds and reach, then acts
  };
  static const std::map<std::string, Rule>& rules();
  void _on_packet(int sender, const Json& m);
  void _on_joined(int peer, const Json& info);
  void _on_left(int peer);
  void _on_left_world();
  void _auto_join();

  // Every message handed to the connection service: peer (0 all), message, reliable.
  Signal<int, Json, bool> sent;
  // This player entered a room while at play (back after being idle, or moved on to another room),
  // standing where he is rather than falling in.
  Signal<> entered_at_play;

  // Counters the tests and the benchmark read.
  struct Stats {
    uint64_t sent_states = 0;
    uint64_t sent_refreshes = 0;
    uint64_t dropped = 0;
  } stats;
  int pooled() const { return int(_free.size()); }
  Node3D* platform(int sender, int hand) const;

  void enter_tree() override;
  void exit_tree() override;
  void physics_process(double dt) override;

 private:
  Net* _net() const;
  bool _in_room() const;
  bool _ghosted() const;
  bool _safe(const Vec3& p) const;
  RemoteMonke* _take_puppet();
  void _put_back(RemoteMonke* r);
  RemoteMonke* _make_puppet();
  NetRaft* _raft_for(int peer, const std::string& name);
  void _afk_tick(double dt);
  void _prof_tick(double dt);
  void _hits_tick(double dt);
  void _send_state();
  void _try_hit(const Vec3& p, const Vec3& v);
  void _hit(int peer, const Vec3& knock);
  void _out(int peer, const Json& m, bool reliable);
  void _send_each(const Json& m);
  void _send_all(const Json& m, bool reliable);
  void _send_one(int peer, const Json& m, bool reliable);
  void _drop(int sender, const char* why);
  void _show_warning(double left);
  void _receive_hit(RemoteMonke* from, const Json& m);
  void _receive_plat(int sender, RemoteMonke* from, const Json& m);
  void _receive_potion(const Packet& p);
  void _potion_answer(const Packet& p);
  void _potions_tick(double dt);
  void _potion_returns(size_t i);
  void _to_touch(const Packet& p);
  void _to_drops(const Packet& p);
  std::string _user_of(int sender) const;
  bool _holds_hands_with(int sender) const;
  std::vector<PotionOut> _potions_out;
  const NetTree* _tree_of(const Json& m) const;
  double _now() const { return _clock; }
  // The relay counts idle time on its own clock, and a frame that runs long (loading, a slow
  // machine) runs fewer physics steps than the seconds it took: the keep-alive counts whichever
  // passed more, game time or real time.
  double _relay_seconds(double dt);

  std::vector<RemoteMonke*> _free;
  std::vector<NetRaft> _free_rafts;
  double _clock = 0.0;
  // Send state.
  Json _last_encoded;
  bool _has_last = false;
  double _still = 0.0;
  uint64_t _ticks = 0;
  double _state_left = 0.0, _raft_left = 0.0, _here_left = 0.0;
  bool _was_riding = false;
  double _join_window = 0.0;
  std::string _last_name;
  bool _name_known = false;
  std::optional<HeldSlots> _last_held;
  std::optional<WornState> _last_worn;
  double _prof_left = PROF_EVERY, _prof_gap = 0.0;
  std::string _prof_sig;
  bool _auto_pending = false;
  // Idle tracking.
  std::optional<std::array<Vec3, 3>> _afk_points;
  std::optional<Vec3> _afk_look;  // the view's forward when it last counted as turned
  uint64_t _afk_inputs = 0;
  bool _was_in_world = false;
  double _read_time = 0.0;  // seconds of reading since the last other activity
  std::string _afk_room;      // the room the time below counts in
  double _room_time = 0.0;    // time at play in that room
  double _changed_at = -1e9;  // when the stream last carried a changed state (relay clock)
  double _relay_clock = 0.0;
  std::optional<double> _last_real;
  Label3D* _warn = nullptr;
  AudioPlayer* _plop = nullptr;
  // Hits.
  std::map<int, double> _cooldown;
  std::map<int, Vec3> _prev_points;
  std::map<int, std::map<std::string, double>> _last_of;  // sender -> cool-down name -> clock
  std::map<int, std::pair<double, int>> _arrow_burst;      // sender -> window start, arrows in it
  std::map<int, double> _arrow_last;                       // sender -> when its last arrow was taken
  bool _arrow_allowed(int sender);
  double _last_tap = -1e9;
  bool _fruit_remote = false;
  std::map<int, std::array<Node3D*, 2>> _plats;
  // One log line per sender a second.
  std::map<int, double> _last_log;
};

}  // namespace vt
