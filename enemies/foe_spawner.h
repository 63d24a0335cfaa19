#pragma once
// FoeSpawner: the base of every foe spawner (the hub slime field, the cave slimes, goblins, orcs,
// skeletons, dragons) and the player's hit detection, which every spawner runs over its own foes in
// the fixed-rate physics step: both hands and three points along a held blade are tested against
// its targets, and so are the local player's flying arrows. Kills pay out in one pattern here.
//
// The contract: a spawner joins the group "enemy_spawners" when it enters the scene; targets()
// lists its foes in a stable order that only ever grows at the end (the land-foe sync names foes by
// it); its physics step calls the base step first; its death handler pays through pay_kill, which
// pays nothing while quiet_kill is set.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/rng.h"
#include "enemies/combat_gear.h"
#include "enemies/hit_target.h"

namespace vt {

class AudioPlayer3D;
class CPUParticles3D;
class HitFx;
class PlayerHealth;
class StandardMaterial3D;

// The height of the ground a foe may stand on below a point, or NaN where it may not stand (water,
// a waterfall, outside its zone or room).
using GroundProbe = std::function<float(const Vec3&)>;

class FoeSpawner : public Node3D {
 public:
  static constexpr float SLEEP = 40.0f;
  static constexpr double SLEEP_EVERY = 0.5;
  static constexpr float SLEEP_MOVE = 2.0f;
  static constexpr float HIT_SPEED = 3.5f;   // least blade speed (TAP_SPEED)
  static constexpr float NEAR = 3.0f;        // the melee gate, plus a target's radius
  static constexpr float TOUCH = 0.04f;      // a point strikes within its target's radius plus this
  static constexpr float WEAK_MULT = 1.5f;
  static constexpr double RESPAWN = 25.0;
  static constexpr float LUNGE_SPEED = 6.0f;
  static constexpr float LUNGE_UP = 0.8f;
  static constexpr std::array<float, 3> BLADE_POINTS = {0.12f, 0.22f, 0.32f};
  // At the desk: how far from the eye (at body scale 1) and how near the view's middle (cosine) a
  // foe struck by a fast stroke lies.
  static constexpr float DESK_REACH = 1.5f, DESK_CONE = 0.94f;
  static constexpr float ARROW_NEAR = 10.0f;
  static constexpr float ARROW_TOUCH = 0.02f;
  static constexpr float ARROW_KNOCK = 1.8f;  // 0.6 x KNOCK_MAX
  static constexpr double SWING_WAIT_ZERO = 0.12;  // a committed swing that rounds to nothing
  static constexpr int DROPS = 2;
  static constexpr int DROPLETS = 22;
  static constexpr Vec3 NONE{std::numeric_limits<float>::infinity()};

  explicit FoeSpawner(std::string name);
  ~FoeSpawner() override;

  // Set by the installer before the spawner enters the scene.
  FoeRig rig;
  PlayerHealth* health = nullptr;
  CombatGear* gear = &CombatGear::local();
  HitFx* fx = nullptr;  // none: the spawner makes its own child "HitFx"

  // A paid kill: where, the experience paid and the foe's level.
  Signal<Vec3, int, int> killed;

  // The land-foe sync's hooks. While net_mirror is on this peer only mirrors another peer's foes:
  // nothing respawns. net_hit is called after a hit of this player that changed a foe's hit points
  // or killed it.
  using NetHit = std::function<void(FoeSpawner&, HitTarget&, int damage, const Vec3& knock)>;
  NetHit net_hit;
  bool net_mirror() const { return _net_mirror; }
  virtual void set_net_mirror(bool on) { _net_mirror = on; }
  // While true (around one synchronous take_hit), a foe's death pays nothing.
  static inline bool quiet_kill = false;
  // The host says that this player's forwarded hit killed its copy of t: the kill is paid here, once.
  // A mirror's own copy dying pays nothing (it is only this peer's guess of the host's hit points).
  virtual void confirmed_kill(HitTarget& t) {}

  // The foes this spawner's hits are tested against, in a stable order.
  virtual std::vector<HitTarget*> targets() = 0;
  // The foes the land-foe sync shares, named on the wire by their place here (targets() unless a
  // spawner keeps hit targets it never shares).
  virtual std::vector<HitTarget*> shared_foes() { return targets(); }
  // Whether the land-foe sync shares this spawner (the hub field, goblins, orcs, skeletons).
  virtual bool synced() const { return true; }
  // What a peer needs beside a shared foe's record to show it as it is here, when this spawner
  // changes a foe's make at play (a split mini takes its parent's level): a whole number, or -1 for
  // nothing. set_foe_form gives a foe that make on a peer that never saw it made; false when the
  // number makes no sense for that foe.
  virtual int foe_form(const HitTarget& t) const { return -1; }
  virtual bool set_foe_form(HitTarget& t, int form) { return false; }
  // What another peer's word on this spawner's foes must keep to, for the sync's checks: whether a
  // living foe of it may stand at p (its ground, with the room a chase and a knock take it), and
  // the least time a foe stays down before it comes back (0: it may come back at any time).
  virtual bool holds_ground(const Vec3& p) const { return true; }
  virtual double least_down(const HitTarget& t) const { return 0.0; }
  // And the latest it comes back: at `at`, once it has been down `seconds` (of the host's time)
  // with the host's own player farther than `away` from there, or at once when `kills` of the
  // foes that wake it (`wakes`) have died since it went down. None: it may stay down for good (a
  // parked foe that only an event of play brings out).
  struct Comeback {
    Vec3 at{0.0f};
    double seconds = std::numeric_limits<double>::infinity();
    float away = 0.0f;
    int kills = 0;
  };
  virtual std::optional<Comeback> comeback(const HitTarget& t) const { return std::nullopt; }
  // Whether the death of `dead` counts toward bringing `t` back.
  virtual bool wakes(const HitTarget& dead, const HitTarget& t) const { return false; }

  // One melee hit; true when it killed. span >= 0 uses the swing-commit rule and carries the
  // fraction per target.
  bool strike(HitTarget& t, int base, const Vec3& v, int hand, bool stab, float span = -1.0f);
  // The live foe nearest the middle of a desk player's view within DESK_REACH, or none.
  HitTarget* desk_aim(const Transform3D& eye);
  // span_of over hand k's path of the last SWING_WINDOW, over the body scale (at least 1).
  float hand_span(int k) const;

  // The jab lunge: forward is the head's facing with the height dropped (else the jab's level part);
  // the push (6 m/s forward, 0.8 up) goes to the body and is returned.
  static Vec3 lunge_push(const Vec3& facing, const Vec3& jab);
  static Vec3 lunge(const FoeRig& rig, const Vec3& jab);

  // A hit that no spawner's own test found (a smash, a slam): take_hit, then the owner's forwarding
  // hook when the hit landed (HitTarget::landed). True when it killed; `landed`, when given, tells
  // whether it landed.
  static bool land(HitTarget& t, int amount, const Vec3& knock, bool* landed = nullptr);
  // The spawner whose targets hold t, or none.
  static FoeSpawner* owner_of(const HitTarget& t);

  // The base physics step: the sleep scan, the respawns of a subclass, the hit checks.
  void physics_process(double dt) override;
  void enter_tree() override;

  // Pays a kill (experience times the combo, `killed`, "strength", the quest note "slay" with the
  // kind, the special drop); nothing while quiet_kill is set. Returns the experience paid.
  int pay_kill(const HitTarget& foe, const std::string& kind, int xp, int level, bool special_drop = true);
  // The next droplet burst (of `count` droplets) and the splat at a point with a pitch.
  void death_burst(const Vec3& at, int count, float pitch);
  void tint_droplets(Color albedo, Color emission);

  // State, read by tests.
  double clock() const { return _clock; }
  float carried(const HitTarget& t) const;
  int strikes = 0;  // landed melee and arrow hits of this spawner

 protected:
  // Waking and respawning of a subclass, after the sleep scan.
  virtual void respawn_step(double dt) {}
  Vec3 me() const;
  Rng _rng;

 private:
  void _sleep_scan(double dt, const Vec3& me);
  void _hit_checks(double dt, const Vec3& me);
  void _arrow_checks();
  void _make_effects();

  bool _net_mirror = false;
  double _clock = 0.0;
  double _sleep_t = 0.0;
  Vec3 _sleep_at{NONE};
  std::array<Vec3, 5> _prev{NONE, NONE, NONE, NONE, NONE};
  Vec3 _contact{NONE};
  struct Sample {
    Vec3 at;
    double t;
  };
  std::array<std::deque<Sample>, 2> _paths;
  std::unordered_map<uint64_t, double> _wait;       // target x 2 + hand -> clock it waits until
  std::unordered_map<const HitTarget*, float> _carry;
  std::vector<Vec3> _arrow_prev;
  std::array<CPUParticles3D*, DROPS> _drops{};
  int _next_drop = 0;
  AudioPlayer3D* _splat = nullptr;
  std::shared_ptr<StandardMaterial3D> _drop_mat;
};

}  // namespace vt
