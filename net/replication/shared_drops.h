#pragma once
// SharedDrops: items a player drops lie in that player's world; the other players of the room see a
// floating, spinning copy (a ghost) and may grab it. The dropper owns the item and alone decides:
// a grab sends a claim to the owner, the first valid claim wins the item ("dwin" to the winner) and
// everyone is told that it is gone ("dgone").
//
// What can travel is guarded on both sides. The owner shares only what really left its own bag
// (each drop is checked against what the bag gave up). A claimer asks only for what its bag has
// room for, and a win adds only what this player claimed: the item and count of a ghost first seen
// within reach; a win that cannot be matched to an own claim adds nothing. Whatever a full bag
// cannot take when the win arrives goes to the tray, never lost.
//
// One instance, made and owned by the replication hub, which routes "drop", "dgone", "dclaim" and
// "dwin" here before its own dispatch and calls peer_joined, peer_left and clear.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/vec.h"

namespace vt {

class Inventory;
class MeshInstance3D;
class MonkePlayer;
class Net;

// A dropped world object as the shared drops see it: dropped items, potions and thrown fruit
// implement it. Destroying the object ends its sharing (its token dies with it).
class SharedDropNode {
 public:
  SharedDropNode() : _alive(std::make_shared<char>(0)) {}
  virtual ~SharedDropNode() = default;
  SharedDropNode(const SharedDropNode&) = delete;
  SharedDropNode& operator=(const SharedDropNode&) = delete;

  // True while it still lies free: not taken, not held, not gone.
  virtual bool net_loose() const = 0;
  // Its world position.
  virtual Vec3 net_pos() const = 0;
  // Removes it: another player won it, or its life ended.
  virtual void net_take() = 0;

  std::weak_ptr<void> drop_token() const { return _alive; }

 private:
  std::shared_ptr<char> _alive;
};

class SharedDrops : public Node3D {
 public:
  static constexpr int GHOSTS = 16;
  static constexpr float MOVE_SEND = 0.05f;
  static constexpr double SEND_GAP = 0.2;
  static constexpr float CLAIM_TRUST = 3.0f;
  static constexpr float STEP_TRUST = 80.0f;
  static constexpr float STILL = 0.05f;  // metres a renewed drop may move without a reach check
  static constexpr int MIN_SHARE = 2;    // ghosts every owner may always show
  static constexpr float GRAB = 0.3f;
  static constexpr double PENDING = 3.0;
  static constexpr int MAX_N = 99;
  static constexpr float FLOAT_Y = 0.3f;
  static constexpr double LIFE = 60.0;          // a dropped item's life
  static constexpr float GHOST_SCALE = 0.16f;
  static constexpr double SPIN = 0.9;           // rad per second
  // How long what left the bag (and has not come back) may still be shared: a potion or fruit taken
  // out may be held a while before it is let go.
  static constexpr double RELEASE_WINDOW = 300.0;
  static constexpr double CLAIM_KEEP = 30.0;     // how long an unanswered claim may still be won
  static constexpr int MAX_CLAIMS = 64;
  static constexpr double LOG_GAP = 1.0;         // at most one refusal line per sender per this

  // The four message types.
  static constexpr const char* DROP = "drop";
  static constexpr const char* GONE = "dgone";
  static constexpr const char* CLAIM = "dclaim";
  static constexpr const char* WIN = "dwin";

  // The one instance (set while it exists).
  static SharedDrops* me;
  // The bag a won item goes to when `bag` is not set: the bag the fruit keep, filled by its owner.
  static inline std::function<Inventory*()> fruit_bag;

  SharedDrops();
  ~SharedDrops() override;
  std::string class_name() const override { return "SharedDrops"; }

  // Called by dropped items, fruit and potions when they start lying free: forwards to own of me.
  static int dropped(SharedDropNode* node, const std::string& item, int64_t count = 1);

  // Sends a message reliably to one peer (0: everyone). Default: through `net`, else Net::main,
  // doing nothing without a connection service.
  std::function<void(int peer, const Json& m)> send;
  // Whether a peer can reach a point. Default: true; the hub tests its puppet's reach.
  std::function<bool(int peer, const Vec3& p)> reach;
  // Whether a hand holds a claimed fruit (such a hand claims no ghost). Empty: never.
  std::function<bool(int hand)> hand_has_fruit;
  // Where won items that the bag cannot take wait (id, count; true when taken). The main scene
  // fills it with the interface root's tray; empty: they wait here until the bag has room.
  std::function<bool(const std::string& id, int64_t n)> tray;

  Net* net = nullptr;            // none: Net::main
  MonkePlayer* player = nullptr;  // the local player; none: no claiming
  Inventory* bag = nullptr;      // none: fruit_bag; set it with set_bag, or before the first step
  // Sets the bag and follows it at once: what leaves it from now on may be shared.
  void set_bag(Inventory* b);

  // An own item, keyed by its id.
  struct Own {
    SharedDropNode* node = nullptr;
    std::weak_ptr<void> token;
    std::string k;
    int n = 1;
    double age = 0.0;
    Vec3 sent{std::numeric_limits<float>::infinity()};
    double since = 0.0;  // since the last announcement
  };
  // Ghosts an owner may show while the others show theirs: the pool split evenly between owners.
  int fair_share(int owner) const;
  // A ghost of the pool; free exactly when it has no key (owner 0).
  struct Ghost {
    MeshInstance3D* node = nullptr;  // the "M" mesh lives under it
    Node3D* root = nullptr;
    int owner = 0;
    int64_t d = 0;
    std::string k;
    int n = 0;
    Vec3 at{0.0f};
    double life = 0.0;
    double pending = -1.0;
    bool free() const { return owner == 0; }
  };
  // A claim this player sent, with what it asked for (the ghost's first sighting).
  struct Claim {
    std::string k;
    int n = 0;
    double sent = 0.0;  // clock time
  };

  // Registers an own item and announces it; its id, or 0 when it is not shared.
  int own(SharedDropNode* node, const std::string& item, int64_t count = 1);
  // Makes the ghost pool: as work-train jobs ("shared drop ghost"), or with false at once.
  void build(bool queued = true);
  // Handles the four types; true when the type was one of them, even when the message was invalid.
  bool on_packet(int sender, const Json& m);
  void peer_joined(int peer);
  void peer_left(int peer);
  void clear();
  // One fixed-rate step (physics_process calls it).
  void step(double dt);

  // Reading the state.
  const std::map<int, Own>& owned() const { return _own; }
  const std::vector<Ghost>& ghosts() const { return _ghosts; }
  const Ghost* ghost(int owner, int64_t d) const;
  const std::map<std::pair<int, int64_t>, Claim>& claims() const { return _claims; }
  // Won items waiting for room (no tray).
  const std::deque<std::pair<std::string, int64_t>>& waiting() const { return _waiting; }
  // What left the bag and may still be shared, by item id.
  int64_t released(const std::string& item) const;

  void enter_tree() override;
  void exit_tree() override;
  void physics_process(double dt) override;

 private:
  Inventory* _bag() const;
  void _watch_bag();
  void _bag_changed();
  void _send(int peer, const Json& m);
  void _announce(int id, Own& o, int peer);
  void _gone(int id, int peer);
  void _claim_in(int sender, const Json& m);
  void _drop_in(int sender, const Json& m);
  void _gone_in(int sender, const Json& m);
  void _win_in(int sender, const Json& m);
  void _hide(Ghost& g);
  Ghost* _find(int owner, int64_t d);
  Ghost* _free_ghost();
  // A ghost for a new drop of owner within its fair share of the pool, taken from an owner beyond
  // its share when none is free; null when owner holds its share already.
  Ghost* _ghost_for(int owner);
  std::map<int, int> _held_by(int owner) const;  // ghosts in use per owner, owner counted too
  int _share_of(const std::map<int, int>& held) const;
  void _make_ghost();
  void _receive(const std::string& k, int64_t n);
  void _place_waiting();
  void _refuse(int sender, const std::string& why);
  void _forget_claims(int owner);

  std::map<int, Own> _own;
  int _next = 1;
  std::vector<Ghost> _ghosts;
  bool _built = false;
  std::map<std::pair<int, int64_t>, Claim> _claims;
  std::array<bool, 2> _grip_was{false, false};
  double _clock = 0.0;

  // What left the bag: id -> (count, clock time of the last release).
  std::map<std::string, std::pair<int64_t, double>> _released;
  std::map<std::string, int64_t> _held;  // the bag's counts as last seen
  ObjectRef<Inventory> _watched;
  ConnectionId _bag_conn = 0;

  std::deque<std::pair<std::string, int64_t>> _waiting;
  std::map<int, double> _said;  // sender -> clock time of its last refusal line
};

}  // namespace vt
