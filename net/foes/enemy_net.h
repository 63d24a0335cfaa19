#pragma once
// EnemyNet: keeps the land foes of a room in step. One peer, the host (the lowest peer id among
// those that speak the foe protocol), simulates the synced spawners' foes; every other peer (a
// mirror) shows the host's foes near its own player, forwards its own hits on them to the host and
// pays its own kill rewards. A foe is named on the wire by its spawner's key and its place in that
// spawner's shared list, which every peer builds in the same fixed order.
//
// Messages: "pv" {"v": 3} when a peer joins; "en" {"s": {key: float32 records}, "f": {key: [index,
// form, ...]}} from the host to each capable peer ten times a second ("f" only when a packed foe has
// a form); "eh" {"s": key, "i": index, "d": damage, "k": knock-back}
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

namespace vt {

class FoeSpawner;
class HitTarget;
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
  // Applies the "s" field (and the "f" field) of a state message; the reason it refused one, else none.
  const char* apply_state(const Json& s, const Json& forms = Json());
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
