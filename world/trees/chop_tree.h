#pragma once
// Choppable palms. A ChopTree is a palm that watches the held tool in its physics step, takes a hit
// when the axe's edge (or another tool's tip) strikes its trunk fast enough, cuts a growing notch,
// and at full work is felled: the top swings down about the cut, settles to fit the ground, turns
// into logs and grows back a minute later. It carries coconuts that a gripping hand plucks. All
// effects come from the one ChopFx. What the palm needs of the rig, the held tool, the haptics and
// the item models comes through ChopTree::seams, which the main scene fills; until then nothing is
// detected, and hits from the network or an arrow still count. Main thread only.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "world/trees/palm_gen.h"

namespace vt {

class AudioPlayer3D;
class ChopTree;
class ChopFx;
class CollisionShape3D;
class MultiMeshInstance3D;
class SceneTree;
class Shape3D;
class StaticBody3D;

// The player's held weapon or tool, as a palm reads it.
struct ChopTool {
  int holder = -1;           // the hand holding it, -1 none
  bool shown = false;        // drawn (hidden: nothing strikes)
  bool axe = false;          // the axe family: three edge points, else the blade tip
  Transform3D xf;            // its world transform
  std::vector<Vec3> points;  // the world points that strike, in a fixed order
};

// What the palms ask of the layers above them; each slot is neutral while empty.
struct ChopSeams {
  std::function<std::optional<ChopTool>()> tool;                 // none: nothing is detected
  std::function<std::optional<Vec3>()> player;                   // the local player's feet
  std::function<bool(int hand)> grip;                            // the grip is held now
  std::function<std::optional<Vec3>(int hand)> hand;             // where a hand grips
  std::function<std::optional<Transform3D>()> head;              // the head camera
  std::function<bool(int hand)> hand_busy;                       // it holds a fruit or a bottle
  std::function<void(int hand, float amp, float secs)> buzz;     // a haptic pulse
  std::function<std::shared_ptr<Mesh>(const std::string& id)> item_mesh;  // unit item meshes
  std::function<Basis(const std::string& id)> item_pose;
  std::function<void(ChopTree&)> hook_island;                    // wires a keyed palm
  // At the desk: the swing button is held, so the mouse moves the held tool (empty: never).
  std::function<bool()> stroking;
};

class ChopTree : public PalmTree {
 public:
  // The palm's rules (lengths marked "x size" scale with the palm).
  static constexpr int HITS = 5;
  static constexpr int WORK = 60;
  static constexpr double HEAL = 30.0;
  static constexpr double FLASH = 0.09;
  static constexpr float NOTCH_LOW = 0.35f;
  static constexpr float CUT_Y = 2.38f;  // the cut model's cut, model units
  static constexpr float HIT_SPEED = 2.0f;
  static constexpr double HIT_GAP = 0.35;
  static constexpr float TRUNK_R = 0.45f;  // x size
  static constexpr float HIT_TOP = 3.0f;   // x size
  // At the desk: how far from the eye along the view a struck trunk's bark may lie.
  static constexpr float DESK_REACH = 1.5f;
  static constexpr double NUT_RESPAWN = 90.0;
  static constexpr float NUT_REACH = 0.22f;
  static constexpr float NUT_VIEW = 50.0f;
  static constexpr float WAKE_R = 45.0f;
  // The fall.
  static constexpr float FALL_GAIN = 2.6f;
  static constexpr float FALL_BOUNCE = 0.28f;
  static constexpr double LOG_DELAY = 0.45;
  static constexpr double RESPAWN = 60.0;
  static constexpr double GROW_TIME = 0.7;
  static constexpr float HAND_RADIUS = 0.025f;
  static constexpr const char* CUT_MODEL = "res://assets/models/palm_cut.glb";
  static constexpr const char* HIT_SOUND = "res://assets/sfx/wood_hit.wav";
  static constexpr const char* FALL_SOUND = "res://assets/sfx/tree_fall.wav";

  struct Kind {
    const char* name;
    int hits, min_hits, tier;
    int wood_lo, wood_hi;
  };
  static constexpr std::array<Kind, 1> KINDS{{{"palm", 5, 3, 1, 2, 4}}};

  ChopTree(const Transform3D& at, float scale_by = 1.0f, int64_t palm_seed = 0, std::string key = "");
  std::string class_name() const override { return "ChopTree"; }

  static inline ChopSeams seams;
  static inline ObjectRef<ChopFx> shared;  // the one effects node
  static inline int pluck_hand = -1;       // the plucking hand during a `plucked` emission
  static std::vector<ObjectRef<ChopTree>>& island_palms();

  std::string net_key;
  // Set by whoever wires a keyed palm to the connection, so it is wired once.
  bool net_wired = false;
  std::string kind = "palm";
  int hits = 0;
  int work = 0;
  int last_work = 12;
  float _size = 1.0f;

  Node3D* _standing = nullptr;
  StaticBody3D* standing_body = nullptr;
  std::vector<CollisionShape3D*> _stand_shapes;
  uint32_t _own_layers = 1;

  struct Nut {
    Vec3 at{0.0f};
    float radius = 0.08f;
    bool on = true;
    double countdown = 0.0;
  };
  std::vector<Nut> nuts;

  // Signals: a local hit (before its work is added), a local felling, a local pluck.
  Signal<Vec3> chopped;
  Signal<int, int> felled_by_me;  // logs, coconuts still on the palm
  Signal<int> plucked;            // coconut index

  // One hit on the trunk; units 0: the palm's own rule. Nothing on a felled palm.
  void hit(const Vec3& swing_v = Vec3(0.0f), bool remote = false, int units = 0);
  // A local strike at a point with a velocity: false for a felled palm or a thunk.
  bool swing(const Vec3& at, const Vec3& v = Vec3(0.0f));
  bool pluck(int c, bool remote = false);
  Vec3 _nut_world(int c) const;
  int nuts_on() const;
  bool busy() const;
  void _lost_notch() { _notch = -1; }
  void _restore();

  static int hits_needed(const std::string& k = "palm");
  static int hits_at_power(int64_t power, const std::string& k = "palm");
  // The work a local hit does at a chop power (12, 15 or 20 for the palm).
  static int work_at_power(int64_t power, const std::string& k = "palm");
  static std::vector<int> tiers();
  static std::string axe_for(int tier);

  // State, read by tests, the effects and the network.
  double _clock = 0.0, _last_hit = -1e9, _last_hit_t = 0.0, _flash_t = 0.0;
  float _notch_h = 1.0f, _notch_r = 0.36f;
  int _notch = -1;
  Transform3D _notch_xf;  // fixed when a slot is taken
  Vec3 _crown{0.0f, 8.0f, 0.0f};
  Color _green{0.4f, 0.75f, 0.25f, 1.0f};
  std::optional<Vec3> _strike_at;
  // The cut rig.
  Node3D* _cut = nullptr;
  Node3D* _pivot = nullptr;
  Node3D* _hinge = nullptr;
  Node3D* _unyaw = nullptr;
  Node3D* _top = nullptr;
  Node3D* _stump_model = nullptr;
  StaticBody3D* _stump_body = nullptr;
  CollisionShape3D* _stump_shape = nullptr;
  std::shared_ptr<Shape3D> _stump_capsule;
  float _stump_r = TRUNK_R;
  float _top_len = 8.0f, _top_h = 6.0f;
  float _stretch = 1.0f;  // the top's stretch along its length
  int _fall = -1;         // -1 standing, 1 falling, 2 lying
  float _ang = 0.0f, _vel = 0.0f, _rest_ang = 0.0f;
  int _bounces = 0, _clear_left = 0;
  double _down_t = 0.0;
  int _logs = 0;
  bool _remote_fell = false, _stump_wait = false, _landed = false, _logs_out = false;
  double _grow_t = -1.0;   // regrowth animation time, -1 none
  double _shake_t = -1.0;  // shake time, -1 none
  Vec3 _shake_tilt{0.0f};
  std::array<float, 5> _shake_twist{};

  // Parts, for tests.
  float _rest_angle(const Vec3& fall_dir);
  bool _under_ground(float angle);
  bool _hand_in_stump() const;
  float _target_top() const;  // the height the fallen top reaches, model units
  void _set_tilt(float angle);
  std::pair<Vec3, Vec3> _trunk_line() const;
  // Where the view's middle meets this standing trunk (the part a tool strikes) within DESK_REACH
  // of the eye, or none.
  std::optional<Vec3> desk_hit(const Transform3D& eye) const;
  // The standing palm whose trunk the view's middle meets first within reach, or none.
  static ChopTree* desk_aim(SceneTree& tree, const Transform3D& eye);

 protected:
  void enter_tree() override;
  void physics_process(double dt) override;

 private:
  void _build_cut_rig();
  void _break(const Vec3& swing_v, bool remote);
  void _step_fall(double dt);
  void _land();
  void _to_logs();
  void _cut_notch(const Vec3& at, const Vec3& out, float k);
  void _lift();
  void _rejoin();
  void _heal();
  void _shake(const Vec3& out);
  void _step_shake(double dt);
  void _step_grow(double dt);
  void _set_flash(float f);
  void _draw_nuts();
  void _step_nuts(double dt);
  void _detect(double dt);
  void _swap(bool felled);
  Vec3 _outward(const std::optional<Vec3>& p, const Vec3& v) const;
  Vec3 _bark_point(const std::optional<Vec3>& p, const Vec3& v, Vec3* out) const;
  Vec3 _up() const;
  void _buzz(float amp, float secs) const;

  AudioPlayer3D* _hit_sound = nullptr;
  AudioPlayer3D* _fall_sound = nullptr;
  MultiMeshInstance3D* _nut_node = nullptr;
  Node3D* _shadow = nullptr;  // the standing palm's blob shadow
  std::map<int, Vec3> _prev_points;
  std::array<bool, 2> _grip_was{false, false};
  Rng _rng;
};

// Wakes island palms near the player and lets the far ones sleep, eight a step.
class ChopSleep : public Node {
 public:
  ChopSleep() : Node("ChopSleep") {}
  std::string class_name() const override { return "ChopSleep"; }
  static inline ObjectRef<ChopSleep> one;
  size_t cursor = 0;

 protected:
  void physics_process(double dt) override;
};

}  // namespace vt
