#pragma once
// Chest: the one loot chest of the game, a small brass-bound wooden chest whose glowing padlock
// the player yanks, punches or cuts off. Opening pays gold (split over a crew, scaled by the live
// boosts) and a special treasure, gives the host's extra loot, flies coins to the player, shows the
// loot card and tells the room, whose players see the lid fly open and the coins fly to the opener.
// After its respawn time, once nobody is near, it locks again. Every player opens every chest for
// himself; another player's opening is only shown.
//
// Nothing given is lost: what the bag cannot take is left by the chest as a treasure on the ground
// while the reward presenter has room for one, and waits in the tray otherwise.
//
// A host sets the fields below, adds the chest to the world (which builds it) and fits it to the
// ground with `settle` or `seat`. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/math/aabb.h"
#include "engine/math/rng.h"
#include "engine/math/transform3d.h"
#include "engine/physics/physics_server.h"
#include "ui/rewards/reward_seams.h"

namespace vt {

class AudioPlayer3D;
class Inventory;
class MeshInstance3D;
class MonkePlayer;
class MonkeSword;
class Node3D;
class RewardFx;
class RigidBody3D;
class Slice;
class StaticBody3D;

// The chest's rules that need no world: the pay-out of a roll and the coins it shows.
struct ChestPay {
  static constexpr int COINS_MIN = 6;
  static constexpr int COINS_MAX = 10;
  static constexpr int64_t GOLD_MOST = 1000000;  // a host's range beyond this is clamped
  static constexpr int SPLIT_MOST = 64;
  // max(1, round(roll / split)), then the gold boost and, for a seeded (dungeon) chest, the
  // dungeon-loot boost; a split below 1 counts as 1.
  static int64_t gold(int64_t roll, int split, bool seeded);
  static int coins(int64_t gold);
  // A host's gold range with both ends within 0 .. GOLD_MOST and the least first.
  static std::pair<int64_t, int64_t> range(std::pair<int64_t, int64_t> r);
};

class Chest : public Node3D {
 public:
  static constexpr const char* MODEL = "assets/models/chest.glb";
  static constexpr const char* SFX_DIR = "assets/sfx/chest/";
  static constexpr const char* GLOW_SHADER = "res://world/loot/lock_glow.glsl";
  static constexpr const char* GROUP = "chests";
  static constexpr float SCALE = 0.32f;
  static constexpr float LOCK_NEAR = 4.0f, LOCK_FAR = 4.6f, SEEN = 8.0f;  // padlock physics on and off
  static constexpr float GRAB_RADIUS = 0.16f;
  static constexpr float YANK_DIST = 0.3f;
  static constexpr float YANK_IN = -0.5f;
  static constexpr float PUNCH_FIST = 1.5f, PUNCH_OPEN = 3.0f;
  static constexpr float SWORD_SPEED = 2.0f;
  static constexpr float HIT_RADIUS = 0.08f;
  static constexpr float PUNCH_REACH = 0.11f;
  static constexpr float NUDGE_REACH = 0.13f;
  static constexpr float SWING_MAX = 0.5f, SWING_STIFF = 150.0f, SWING_DAMP = 3.2f;
  static constexpr double RELEASE_GRACE = 0.4;
  static constexpr float STRETCH = 0.012f;
  static constexpr int COINS = 10;
  static constexpr double COIN_OUT = 1.0, COIN_HOME = 0.45;
  static constexpr float LID_OPEN = -1.85f;
  static constexpr double LOCK_SETTLE = 6.0;
  static constexpr double REMOTE_SHOW = 3.0;
  static constexpr double OPEN_DELAY = 0.06;
  static constexpr float HANDS_OFF = 5.6f;
  static constexpr float TOP = 0.28f;
  static constexpr float TILT_MAX = 0.13962634f;  // 8 degrees
  static constexpr float FIT_GAP = 0.02f;
  static constexpr float SEARCH_R = 9.0f;
  static constexpr float LID_LEAST = -0.6f;
  // Beyond this from the player a still chest naps, until the player's body has moved the excess.
  static constexpr float NAP_BEYOND = SEEN + 2.0f;
  static constexpr const char* NOTE_LEFT = "Bag full! Loot left by the chest";
  static constexpr const char* NOTE_TRAY = "Bag full! Loot waits in your tray";

  explicit Chest(std::string name = "Chest");
  ~Chest() override;
  std::string class_name() const override { return "Chest"; }

  // Set by the host before the chest enters the world (or before `respawn` for a reused one).
  MonkePlayer* player = nullptr;
  MonkeSword* sword = nullptr;
  Inventory* inventory = nullptr;  // gold and loot go here; without it nothing is paid
  RewardFx* reward_fx = nullptr;   // coin flight, ground drops, the loot card
  RewardTray tray;                 // where loot the bag and the ground cannot take waits
  std::pair<int64_t, int64_t> gold_range{3, 8};
  std::string tier;                // the special-drop tier; empty: the tier of the most gold
  std::vector<std::pair<std::string, int64_t>> extra_loot;
  int split = 1;
  int64_t loot_seed = 0;
  double respawn_time = 240.0;

  // Every local opening calls it with the chest's position and the coin count (the room's sender).
  static inline std::function<void(const Vec3&, int)> net_send;

  Signal<> broke;  // every local opening, before the roll

  // State read by hosts and tests.
  bool opened = false;
  bool live = false;  // the padlock is in the physics world
  StaticBody3D* body = nullptr;
  RigidBody3D* lock = nullptr;
  Node3D* lid = nullptr;
  Node3D* model = nullptr;
  std::array<MeshInstance3D*, COINS> coins{};
  float lid_open = LID_OPEN;
  bool is_built() const { return _built; }
  // The chest's box in its own frame (bottom at 0), the union of "Body" and "Lid".
  const AABB& box() const { return _box; }
  // The last opening's loot and its card note, as given.
  std::vector<std::pair<std::string, int64_t>> last_loot;
  std::string last_note;
  float lid_angle() const { return _lid_a; }
  bool lock_held(int hand) const { return _holder == hand; }
  bool lock_carried(int hand) const { return _carry == hand; }
  bool lock_loose() const { return _loose_t >= 0.0; }
  int coins_flying() const;
  bool showing_remote() const { return _remote_t > 0.0; }
  // Asleep far from the player: its steps only save their time up, which the first awake step
  // is given; an open chest whose respawn time has come wakes for it.
  bool napping() const { return _nap_gap > 0.0f; }
  Vec3 lock_centre() const;
  Vec3 grab_point() const;
  Vec3 front() const;

  // One-time build; false when the model is missing (one warning, and no chest stands there).
  bool setup();
  // Opens the chest locally and pays; `hand` 0 or 1 keeps the lock, -1 throws it with `vel`.
  int64_t break_lock(int hand = -1, const Vec3& vel = Vec3(0.0f));
  // Shows another player's opening with n coins flying to `to`; no loot, the chest stays lootable.
  bool remote_open(int n, const Vec3& to);
  void show_open();
  void respawn();
  std::string special_tier() const;
  void set_glow(bool on);

  // Ground fitting: `settle` searches rings round the chest for a flat, free spot; `seat` fits it
  // where it stands. Both keep the yaw and scale and fit how far the lid opens.
  struct Fit {
    Transform3D xf;
    float gap = 0.0f;
  };
  std::optional<Fit> fit_at(const Vec3& p) const;
  bool blocked(const Transform3D& xf) const;
  // The search at once, in the caller's frame; true when the chest was fitted.
  bool settle(float search = 1.0f);
  // The same search spread over the time slices of sl (at once without one), yielding before every
  // fourth direction of a ring. The chest may go meanwhile: then nothing more happens. `fitted`,
  // when given, is set once the chest is fitted.
  static Task settle_in(ObjectRef<Chest> chest, Slice* sl, float search = 1.0f, bool* fitted = nullptr);
  bool seat(float search = 1.0f);
  void fit_lid();

  void enter_tree() override;
  void ready() override;
  void exit_tree() override;
  void process(double dt) override;
  // One step of the chest's clock (tests drive it directly).
  void step(double dt);

 private:
  struct Coin {
    double t = -1.0;  // < 0: hidden
    Vec3 pos{0.0f}, vel{0.0f};
    float spin = 0.0f, angle = 0.0f, yaw = 0.0f;
    float floor = 0.0f;
    bool homing = false;
    Vec3 home_from{0.0f};
    double delay = 0.0;
  };
  void _build_lock();
  void _build_coins();
  void _build_sounds();
  void _play(AudioPlayer3D* p, float lo, float hi);
  Vec3 _hand(int h) const;
  float _player_distance() const;
  void _step_physics_switch();
  void _step_hands(double dt);
  void _handle_lock(int h, double dt, bool grip, bool grip_was);
  void _sword_test();
  void _swing_spring(double dt);
  void _pose_lock();
  void _step_lid(double dt);
  void _step_coins(double dt);
  void _launch(int n, const Vec3& to, bool mine);
  void _give(const std::vector<std::pair<std::string, int64_t>>& loot, const Vec3& top);
  std::vector<BodyId> _skip() const;
  float _search = 1.0f;
  Vec3 _head() const;

  bool _built = false;
  bool _missing = false;
  AABB _box;
  Transform3D _lid_rest;
  AABB _lid_bounds;
  Transform3D _lock_home;  // the lock's rest pose in the chest's frame
  Vec3 _grab_local{0.0f}, _pivot_local{0.0f}, _centre_local{0.0f};
  Rng _rng;
  double _clock = 0.0;
  double _respawn_at = 0.0;
  bool _switch_pending = false;
  int _holder = -1;  // the hand holding the (still locked) padlock
  int _carry = -1;   // the hand carrying the broken lock
  double _loose_t = -1.0;
  Vec3 _grab_from{0.0f};
  std::array<double, 2> _grace{0.0, 0.0};
  std::array<std::optional<Vec3>, 2> _last{};
  std::array<Vec3, 2> _vel{Vec3(0.0f), Vec3(0.0f)};
  std::array<bool, 2> _grip_was{false, false};
  float _fwd = 0.0f, _side = 0.0f, _fwd_v = 0.0f, _side_v = 0.0f, _stretch = 0.0f, _shiver = 0.0f;
  std::optional<std::pair<Vec3, Vec3>> _blade_last;
  double _open_due = -1.0;
  double _remote_t = 0.0;
  float _lid_a = 0.0f, _lid_v = 0.0f;
  std::array<Coin, COINS> _coins{};
  Vec3 _coin_to{0.0f};
  bool _coins_mine = false;
  bool _flew_gold = false;
  int64_t _paid = 0;
  AudioPlayer3D* _snap = nullptr;
  AudioPlayer3D* _clasp = nullptr;
  AudioPlayer3D* _open = nullptr;
  std::vector<MeshInstance3D*> _glow_meshes;
  float _nap_gap = 0.0f;
  Vec3 _nap_from{0.0f};
  double _nap_saved = 0.0;
  void _wake();
  void _maybe_nap();
};

}  // namespace vt
