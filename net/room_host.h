#pragma once
// RoomHost: which peer of a room runs a fight that the room shares (the land foes today; voyages,
// bosses and the pyramid's crew use the same rule). The rule is the room's own, computed from what
// every peer sees alike: the players present and the order the relay let them in, which its peer
// ids keep (handed out in that order and never again; in a direct mesh, where nobody vouches for
// anything, the ids every player sees alike). The earliest present player hosts; nobody becomes
// host by saying so. Two facts of this peer's own pass a player over: it was caught sending
// the impossible (for the rest of this room), or it has said nothing as host for SILENT seconds
// (counted from when it came next in line here, until it speaks again), so neither a lying nor a mute host holds a fight.
#include <map>
#include <set>
#include <string>

namespace vt {

class Net;

class RoomHost {
 public:
  // A host speaks at least this often (its fight's states, or an empty word when it has none).
  static constexpr double SPEAK_EVERY = 1.0;
  static constexpr double SILENT = 10.0;

  // `what` names the fight in the log lines ("foe").
  explicit RoomHost(std::string what) : _what(std::move(what)) {}

  Net* net = nullptr;

  // The host by the rule at `now` (the owner's clock, in seconds): 0 while not in a room.
  int host(double now) const;
  bool is_host(double now) const;
  // Whether `peer` is present and stands before the current host by the rule but was passed over
  // for its silence alone: its word as host is taken again.
  bool silent_before_host(int peer, double now) const;
  // The host's word arrived.
  void heard(int peer, double now);
  // It sent the impossible as host: one line, and it hosts no more in this room.
  void refuse(int peer, const std::string& why);
  bool refused(int peer) const { return _refused.count(peer) != 0; }
  void left(int peer);
  void left_room();

 private:
  bool _silent(int peer, double now) const;
  std::string _what;
  std::set<int> _refused;
  mutable std::map<int, double> _heard;  // peer -> when it last spoke as host
  mutable std::set<int> _reached;        // peers that have stood next in line here
};

}  // namespace vt
