#pragma once
// EnemyNet: keeps the land foes of a room in step. One peer, the host (by the room's rule,
// `RoomHost`: the earliest present player, never one that claims it), simulates the synced
// spawners' foes; every other peer (a mirror) shows the host's foes near its own player, forwards
// its own hits on them to the host and pays its own kill rewards. What the host sends is checked
// like any peer's word: a foe's state is applied only when it is possible (no faster than its kind,
// on its spawner's ground, dead only with somebody there to strike it, back only after its
// respawn time, at its spot, and back by then once nobody holds it down); a host that sends the impossible
// hosts no more for this peer in this room. A foe is named on the wire by its spawner's key and its place in that
// spawner's shared list, which every peer builds in the same fixed order.
//
// Messages: "pv" {"v": 3} when a peer joins; "en" {"s": {key: float32 records}, "f": {key: [index,
// form, ...]}} from the host to each capable peer ten times a second ("f" only when a packed foe has
// a form; an empty "s" once a second when none is near it); "eh" {"s": key, "i": index, "d": damage,
// "k": knock-back}
// from a mirror to the host. Every receiver checks types, bounds, reach and rate; a refusal is one
// drop line of the replication hub's receiving table.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/core/time.h"
#include "engine/math/vec.h"
#include "net/room_host.h"

namespace vt {

class FoeSpawner;
class HitTarget;
class LandFoe;
class MonkeNet;
class Net;
class RemoteMonke;

class EnemyNet : public Node {
 public:
  static constexpr int PROTO = 3;
  static constexpr double RATE = 10.0;
  static constexpr float SYNC_R = 60.0f;
  static constexpr int MAX_PER = 48;
  static constexpr float PULL = 8.0f;
  static constexpr float SNAP = 4.0f;
  static constexpr double STALE = 1.0;
  static constexpr float HIT_TRUST = 4.0f;
  static constexpr int HITS_PER_SEC = 20;
  static constexpr int64_t HIT_WINDOW_MS = 1000;
  // States taken from the host in one second: its rate, with room for a bunched arrival.
  static constexpr int STATES_PER_SEC = 30;
  static constexpr float KNOCK_CAP = 20.0f;
  static constexpr int HP_CAP = 100000;
  static constexpr float BOUND = 100000.0f;
  static constexpr int RECORD = 7;  // floats per foe record
  // The checks of a host's states: a foe moves at most its kind's speed plus a blow's knock-back,
  // banked for at most MOVE_BANK seconds (states bunch up on the way); it dies only with a player
  // within STRIKE_REACH (a blade, a slam, a smash and the blow's slide) or one whose arrow flew in
  // the last ARROW_FLIGHT seconds; it comes back no sooner than its spawner's least time down,
  // less the way's lag.
  static constexpr float MOVE_BANK = 1.0f;
  static constexpr float MOVE_SLACK = 2.0f;
  static constexpr float STRIKE_REACH = 12.0f;
  static constexpr double ARROW_FLIGHT = 12.0;
  static constexpr double LAG = 1.0;
  // A foe may come back after this share of its least time down (the host's states may come
  // faster than ten a second, up to the budget, which the count of them takes for time).
  static constexpr double DOWN_SHARE = 0.8;
  // A foe whose copy stood further than SYNC_R - OUT_MARGIN from this player's head since its last
  // record may have been out of the host's word: whatever befell it meanwhile (a death, a move
  // within its ground) is taken as the host says. So is the host's first word on a foe.
  static constexpr float OUT_MARGIN = 15.0f;
  // And the other way: a foe the host holds down is back by its spawner's `comeback`, counted in
  // the host's own time as its states tell it (each a tenth of a second of it at the least, an
  // empty one a second), with DUE_SLACK to spare. Past that, a word that still has it down (or
  // leaves it out, with room, while its spot is near this player) counts late; LATE_STATES of them,
  // with the host's player away from the spot (by more than AWAY_SLACK beside the spawner's own
  // distance), is the impossible. While its spot is beyond this player's sure reach of the host's
  // word, or another player stands where it could fell the foe the moment it came back, the foe may
  // have come back and gone down unseen: its time down starts again.
  static constexpr double DUE_SLACK = 1.0;
  static constexpr int LATE_STATES = 20;
  static constexpr float AWAY_SLACK = 4.0f;

  EnemyNet() : Node("EnemyNet") {}
  std::string class_name() const override { return "EnemyNet"; }

  // Set before it enters the scene.
  MonkeNet* mnet = nullptr;
  Net* net = nullptr;  // none: Net::main
  // Only the spawners under this node are synced (none: every spawner of the tree).
  Node* scope = nullptr;
  // Real seconds (a monotonic clock) for the senders' rate windows, which a stalled game (its
  // steps capped per frame) must not stretch; the engine's clock unless replaced. Empty: game time.
  std::function<double()> real_seconds = [] { return Time::ticks_sec(); };

  std::set<int> capable;
  // Who hosts, by the room's rule; this peer's own refusals and the hosts' silence are kept there.
  RoomHost room_host{"foe"};

  int host() const;
  bool is_host() const;
  bool mirroring() const { return _mirroring; }
  // The synced spawners, rebuilt with their keys when the group's size changes.
  const std::vector<FoeSpawner*>& spawners();
  const std::vector<uint32_t>& keys() { return spawners(), _keys; }
  static std::vector<HitTarget*> foes_of(FoeSpawner& s);
  // The spawner key: the hash of its class, "#" and its ordinal among synced spawners of its class.
  static uint32_t key_of(const std::string& cls, int ordinal);
  // The largest damage one forwarded hit can honestly carry: the strongest weapon or bow of the
  // table and the gear, at the highest skill and with the strongest potion, as a crit stab.
  static int max_damage();

  // The "s" field of a state message for a head at `at`: the nearest living foes within reach
  // first (at most MAX_PER), then the nearest dead ones while there is room. With `forms`, also its
  // "f" field: per spawner key, pairs of foe index and form for the packed foes that have one (a
  // split mini's parent level), which a peer that never saw the foe made needs to show it.
  Json pack_near(const Vec3& at, Json* forms = nullptr);
  // Applies the "s" field (and the "f" field) of a state message; the reason it refused one, else
  // none. A state that is impossible (not only malformed) stops there and sets `impossible`.
  const char* apply_state(const Json& s, const Json& forms = Json());
  bool impossible = false;
  // Applies a forwarded hit on the host; the reason it refused one, else none (applied).
  const char* apply_hit(int from, const RemoteMonke& who, const Json& m);
  // Pays the kill the host says one of this player's forwarded hits made; the reason it refused.
  const char* apply_kill(int from, const Json& m);

  void enter_tree() override;
  void exit_tree() override;
  void physics_process(double dt) override;

  // Counters the tests and the benchmark read.
  struct Stats {
    uint64_t states_sent = 0;
    uint64_t bytes_sent = 0;
    uint64_t hits_sent = 0;
    uint64_t hits_applied = 0;
    uint64_t kills_confirmed = 0;
    uint64_t states_applied = 0;
  } stats;
  double clock() const { return _clock; }

 private:
  struct Target {
    Vec3 at;
    float yaw;
    double age;
  };
  Net* _net() const;
  bool _in_room() const;
  void _apply_mirror(bool on);
  void _share_heads(bool on);
  void _send_state();
  void _pull(double dt);
  const char* _apply_forms(const Json& forms);
  void _forward(FoeSpawner& s, HitTarget& t, int damage, const Vec3& knock);
  int _index_of(FoeSpawner* s) const;
  void _log_excess(int from, int damage);

  std::vector<FoeSpawner*> _spawners;
  std::vector<uint32_t> _keys;
  size_t _group_size = size_t(-1);
  // Milliseconds on the rate clock: real time, or game time without it.
  int64_t _now_ms() const;
  // Counts one message in a window restarted once more than a second has passed; false past `cap`.
  bool _within(std::pair<int64_t, int>& window, int cap) const;

  std::map<int, std::pair<int64_t, int>> _windows;  // sender -> (window start in ms, count) of hits
  std::pair<int64_t, int> _state_window{0, 0};
  std::map<int, double> _excess_logged;            // sender -> when its excess damage was last said
  std::set<const HitTarget*> _forwarded;           // foes this player's forwarded hits struck, awaiting the host's word
  std::map<HitTarget*, Target> _targets;
  // A moment by three clocks: real seconds, this game's seconds and the count of the host's states
  // (ten a second of the host's own time). No clock is shared, a game's runs slow when it stalls
  // (and fast in a test that steps it), so the time between two moments is the longest by any.
  struct Moment {
    double real = 0.0, game = 0.0;
    uint64_t states = 0;
  };
  Moment _moment() const;
  double _since(const Moment& m) const;
  uint64_t _host_states = 0;  // states taken from a host
  // What the host last said of each foe, for the checks of its next word.
  struct Seen {
    Vec3 at{0.0f};
    Moment when;
    bool alive = false;
    bool died = false;   // seen to die: `dead_at` is when, at the earliest
    Moment dead_at;
    float bank = 0.0f;   // metres it may still move now
    bool out = true;     // it may have been out of the host's word since its last record
    bool downed = false; // held down by the host since `down` (its host seconds), at the latest
    double down = 0.0;
    int wakes = 0;       // deaths since then that count toward bringing it back
    int late = 0;        // states since it was due that still held it down
    bool spot_out = false;  // its spot has been beyond this player's sure share of the word since
  };
  std::map<const HitTarget*, Seen> _seen;
  std::map<int, double> _spoke;  // peer -> when this host last sent it a state
  const char* _possible(FoeSpawner& s, LandFoe& f, bool alive, const Vec3& p);
  bool _could_strike(const HitTarget& t) const;
  // The host's own seconds as its states count them (see DUE_SLACK), and whose word they count.
  double _host_secs = 0.0;
  int _word_of = 0;
  void _heard_state(int sender, const Json& s);
  // Another player near enough `at` to strike a foe there.
  bool _others_could_strike(const Vec3& at) const;
  // The check of the foes the host holds down, after the state's records: the reason it is
  // impossible, else none.
  const char* _kept_down(const std::set<const HitTarget*>& named, bool room);
  bool _mirroring = false;
  bool _shared = false;
  double _countdown = 0.0;
  double _clock = 0.0;
  // Our own "pv" to each peer: when it last went, and an answer owed once the receiver's gap has
  // passed (sooner it would be dropped there as a repeat).
  std::map<int, double> _told;
  std::map<int, double> _owed;
  void _tell(int peer);
};

}  // namespace vt
