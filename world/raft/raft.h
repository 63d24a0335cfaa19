#pragma once
// Raft: the player's motor raft. It floats on the sea model's swell, is driven by its lever's tilt
// (throttle) and steer, accelerates, coasts and turns, grounds on beaches, bumps walls, flies off
// crests, is pulled round and sunk by the whirlpool (and sent home), and parks and sleeps far from
// the player. It moves itself in the physics step at priority -10, before the rig. Frame: +x the bow,
// +y up, +z starboard; a positive yaw turns the bow from +x towards -z.
//
// What it needs of the world comes through slots its owner fills: the water height under a point,
// where the local player is (without one it never parks or sleeps) and the player's hands. A hand
// whose grip closes on the tiller pole that rises from the motor's lever tilts the lever fore and aft
// (the throttle) and swings it sideways (the steering); one that closes on the starter cord's handle
// and pulls it out starts the motor.
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/aabb.h"
#include "engine/math/rng.h"
#include "engine/math/transform3d.h"
#include "world/raft/engine_synth.h"

namespace vt {

class AudioGenerator;
class AudioPlayer3D;
class CollisionObject3D;
class HullDamage;
class KinematicBody3D;
class Material;
class PhysicsServer;

class Raft : public Node3D {
 public:
  static constexpr float MODEL_SCALE = 0.35f;
  static constexpr float SEA = 0.0f;
  static constexpr float DEG = 3.14159265358979f / 180.0f;
  static constexpr float TILT_MAX = 90.0f * DEG;
  static constexpr float REVERSE_MAX = 45.0f * DEG;
  static constexpr float STEER_MAX = 60.0f * DEG;
  static constexpr float STOP_DEAD = 6.0f * DEG;
  static constexpr float MAX_SPEED = 7.5f;
  static constexpr float ACCEL = 1.2f;
  static constexpr float DRAG = 0.5f;
  static constexpr float TURN_LENGTH = 7.0f;
  static constexpr float TURN_LAG = 0.9f;
  static constexpr float STRAIN_SLOW = 0.4f;
  static constexpr float REVERSE_SPEED = 0.4f;
  static constexpr float BOB = 0.025f;
  static constexpr float G = 9.8f;
  static constexpr float LAND_FRICTION = 2.4f;
  static constexpr float WALL_STEP = 0.55f;
  static constexpr float LAUNCH_VY = 0.6f;
  static constexpr float MAX_VY = 9.0f;
  static constexpr float IMPACT_FX = 2.2f;
  static constexpr float WAVE_TILT = 0.7f;
  static constexpr float WAVE_TILT_MAX = 6.0f * DEG;
  static constexpr float SLEEP_AT = 320.0f;
  static constexpr float WAKE_AT = 300.0f;
  static constexpr float SINK_RATE = 0.9f;  // m/s in the whirlpool's core
  static constexpr float SINK_HOME = 1.0f;  // sunk this far, it is sent home
  // The hand controls.
  static constexpr float GRAB = 0.11f;        // reach within which a pressed hand takes the pole or the cord
  static constexpr float SWAP = 0.055f;       // reach within which a pressed hand takes a control from the other
  static constexpr float GRIP_BREAK = 0.45f;  // a held control farther than this from its hand is let go
  static constexpr float STRAIGHT_LOCK = 0.5f * DEG;
  static constexpr float STRAIGHT_BREAK = 2.0f * DEG;
  static constexpr float PULL = 0.3f;     // cord out beyond this counts as a pull
  static constexpr float CORD_MAX = 0.6f;
  static constexpr float STALL_TIME = 8.0f;  // a running motor that drives nothing stops after this
  static constexpr float CORD_BACK = 3.0f;   // m/s the let-go cord winds back in
  static constexpr float RIDE_GRACE = 0.35f;  // aboard this long after the last riding contact
  // Crashes, recovery, fades and boosts.
  static constexpr float FLIP_IMPACT = 4.5f;   // above this a crash rolls the raft hard
  static constexpr float THROW_IMPACT = 5.5f;  // above this a crash throws the rider off
  static constexpr float THROWN_TIME = 1.2f;
  static constexpr float RECOVER_TIME = 4.0f;   // stuck this long, it slides itself back to water
  static constexpr float RECOVER_SLIDE = 1.6f;
  static constexpr float FADE_OUT = 3.0f, FADE_IN = 1.5f;  // sent home
  static constexpr float BOOST_MULT = 1.6f, BOOST_TIME = 4.0f, BOOST_CD = 14.0f;
  static constexpr float TURBO_MULT = 1.35f, TURBO_ACCEL = 1.6f;
  static constexpr float LUDICROUS_MULT = 3.0f;
  static constexpr float RAMP_KICK_VY = 3.2f, RAMP_PITCH = 0.55f, RAMP_SOFT = 3.0f, RAMP_GRIP = 1.6f;
  // The water search: how far under the water a column must be clear to count as deep, and how far
  // below the water (and below the asking point) the test reaches.
  static constexpr float DEEP_CLEAR = 0.8f;
  static constexpr float DEEP_BELOW = 5.0f;
  static constexpr const char* MODEL_PATH = "res://assets/models/raft.glb";
  // The engine's voice (raft_voice.cpp).
  static constexpr float OLD_ENGINE_DB = -8.5f;
  static constexpr float ENGINE_QUIET_DB = -12.0f;
  static constexpr float ENGINE_TURN_DB = -6.0f;
  static constexpr float ENGINE_VOL_EASE = 0.25f;
  static constexpr double VOICE_BUFFER = 0.1;
  static constexpr float VOICE_UNIT = 3.0f;

  struct Paint {
    float r, g, b, metallic, roughness;
  };
  // The paints by the lower-cased material name; a surface with none counts as "cooler".
  static const std::vector<std::pair<std::string, Paint>>& PAINT();

  explicit Raft(std::string name = "Raft");
  ~Raft() override;
  std::string class_name() const override { return "Raft"; }
  void physics_process(double dt) override;
  void _step(float dt);
  void _sign_step();
  void process(double dt) override;

  // Slots: the water's still height under a point (unset: SEA) and the local player's body (none: no
  // player known, so the raft never parks).
  std::function<float(const Vec3&)> water_at;
  std::function<std::optional<Vec3>()> player_at;
  float arm_length = 1.0f;  // the player's reach, for the park distance

  // The local player's hands (0 left, 1 right), filled by the owner from the rig: the grip buttons,
  // the grip points and orientations in the world, whether a hand is busy with something else (a
  // blade, a bow, a fruit) and whether the rig is being knocked back. Without grip and grip_at no
  // hand takes a control; without basis the cord's handle only slides along the cord.
  struct Hands {
    std::function<bool(int)> grip;
    std::function<Vec3(int)> grip_at;
    std::function<Basis(int)> basis;
    std::function<bool(int)> blocked;
    std::function<bool()> knocked;
  };
  Hands hands;
  // The local player as a rider, filled by the owner from the rig: its locomotion hand points, which
  // of them touch something, and the carry that moves the body, its hands and its view with the raft
  // (yaw only). Without carry nobody rides and an unmanned raft is not stopped.
  struct Rider {
    std::function<std::array<Vec3, 2>()> hand_points;
    std::function<std::array<bool, 2>()> touching;
    std::function<void(const Transform3D&)> carry;
  };
  Rider rider;
  // The local player rides: the riding test passed within the grace, and no crash threw them off.
  bool aboard = false;
  // The owner's sign above the raft (made by whoever makes the raft). It shows exactly while the
  // local player does not ride this raft and it is no ship, kept so at the end of every step.
  class Label3D* role_sign = nullptr;
  // Whether a world point counts as riding: over the deck (a little beyond its edges, up to 3 m
  // above it), in the frame `frame` of the raft.
  bool over_deck(const Transform3D& frame, const Vec3& p) const;
  // A pull on the starter cord (counted or not) and the stall's last cough: the motor's pull sound.
  Signal<> starter_pulled;

  // Controls and state other parts read and write.
  float tilt = 0.0f, steer = 0.0f;
  float speed = 0.0f;
  float strain = 0.0f;
  bool running = false;  // the motor runs
  bool remote = false, ship = false, piloted = false, held = false;
  Vec2 rock{0.0f};
  // Fitted supercharger and turbo (the ship shop keeps them in step with the bag), and the
  // moderators' ludicrous speed.
  bool supercharged = false, turbo = false, ludicrous = false;
  float boost_t = 0.0f, boost_cd = 0.0f;  // boost left; cooldown left, counted from the boost's start
  float ramp_t = 0.0f, ramp_time = 0.0f, ramp_mult = 1.0f;
  bool _ramp_on = false;
  float _skid_yaw = 0.0f;  // the heading the raft travels along during a ramp kick
  float hull_speed = 1.0f;   // the hull's damage factor
  float hull_sink = 0.0f;    // how far the damaged hull sits lower
  Vec2 hull_jolt{0.0f};      // the hull's extra model pitch and roll after a hit
  HullDamage* hull = nullptr;  // the child "Hull", made by setup

  // The motor's sound and its running state as heard: it follows `running` every frame, its target
  // speed and strain follow the lever and the load every physics step.
  EngineSynth engine;
  // clamp(|sin(steer)| / sin(60 deg) x |throttle|, 0, 1).
  float turn_load() const;
  // The voice's level for an eased turn load: from -20.5 dB going straight to -14.5 dB turning hard.
  static float engine_db(float turn);
  float _turn_vol = 0.0f;
  AudioPlayer3D* voice() const { return _voice; }

  // The pirate-ship form (raft_ship.cpp), built hidden and switched off in the background.
  static constexpr float SHIP_SPEED = 2.0f;
  static constexpr float SHIP_ACCEL = 3.6f;
  static constexpr float SHIP_TURN = 0.5f;
  static constexpr float JUMP_VY = 3.4f;
  static constexpr float JUMP_RISE = 0.5f;
  static constexpr float JUMP_CD = 1.5f;
  static constexpr float SHIP_FOOT = 5.0f;
  static constexpr float SHIP_DRAFT = 1.8f;
  static constexpr float SHIP_YAW = 1.5707963f;
  static constexpr float SHIP_SCALE = 2.25f;
  static constexpr float SHIP_SINK = 0.68f;
  static constexpr const char* SAIL_SURFACE = "cobble";
  static constexpr const char* SHIP_PATH = "res://assets/models/pirate_ship.glb";
  static constexpr const char* SHIP_TEXTURE = "res://assets/textures/ship_diffuse.png";
  static const std::array<const char*, 7>& ENGINE_PARTS();
  // Builds the ship's model and colliders once the raft is set up, shown and enabled only in ship form.
  void prebuild_ship();
  void set_ship(bool on, bool dock = true);
  float ship_foot() const;
  // The ship's hull ("boat") as triangle corners in the raft's frame; empty before it is built.
  std::vector<Vec3> ship_hull_tris() const;
  std::optional<Vec3> ship_berth(const Vec3& p);
  void show_engine(bool on);
  // The ship's shared materials by key ("hull", "trim", "sail", "flag"), made once per process.
  static std::shared_ptr<Material> _ship_mat(const std::string& key);
  bool engine_shown = true;
  class ShipWheel* wheel = nullptr;
  Node3D* _ship_vis = nullptr;
  class CollisionShape3D* _ship_cs = nullptr;
  class CollisionShape3D* _ship_slab = nullptr;
  class CollisionShape3D* _deck_cs = nullptr;
  KinematicBody3D* _sail_body = nullptr;
  AABB _ship_solid, _ship_deck;
  std::vector<Vec2> _masts;
  float _jump_cd = 0.0f, _last_lift = 0.0f;
  void _swell_jump_for_test(float dt) { _swell_jump(dt); }

  // Builds the model and colliders and sets it floating at `at` with the bow at `heading`.
  void setup(const Vec3& at, float heading);
  bool is_setup() const { return _built; }
  void _show(bool on);
  bool shown() const { return _shown; }
  // Puts it floating at a point with a heading (and makes that its home when asked).
  void put_at(const Vec3& at, float heading, bool as_home = false);

  // Drops the raft in deep water near p, its bow pointing away from p; false (nothing changed) when
  // no water is found near enough.
  bool place_near(const Vec3& p, const Vec3& facing);
  // The first deep spot outside the whirlpool near p, searched outward along `facing`.
  std::optional<Vec3> find_water(const Vec3& p, const Vec3& facing);
  // Whether the water column at a point is clear to 0.8 m under the surface, tested from high over
  // the point (and over the asking height) to below the sea.
  bool deep_at(const Vec3& at, float from_y);
  // Fades out and back in at home (given `to`, that first becomes home); what the whirlpool's core
  // does to a sunk raft.
  void return_home(std::optional<Transform3D> to = std::nullopt);
  void fade_to(const Transform3D& to, float out_s = 1.2f, float in_s = 1.2f);
  void fade_finish();
  bool fading() const { return _fx_phase != 0; }
  int fade_phase() const { return _fx_phase; }
  // The fade's look on the model, filled by the owner (empty: the raft is shown plain until it
  // jumps): phase 1 fading out, 2 fading in, at progress 0..1; phase 0 clears it.
  std::function<void(int phase, float t)> fade_look;

  void set_supercharger(bool on) { supercharged = on; }
  void set_turbo(bool on) { turbo = on; }
  void set_ludicrous(bool on) { ludicrous = on; }
  // A supercharger boost: refused unless fitted, the motor runs and the last one's 18 s are over.
  bool boost();
  float speed_mult() const;
  float accel_mult() const;
  // A sea ramp's kick along dir; false when refused.
  bool ramp_boost(const Vec3& dir, float mult, float time);
  float skidding() const;
  // The i-th standing spot on the deck, in the raft's frame; whether a point lies on or against it.
  Vec3 deck_spot(int i) const;
  bool holds_point(const Vec3& p) const;
  bool recovering() const { return _rec_t >= 0.0f; }
  bool upside_down() const;
  // A crash of strength h at a point: after the spray and the shake, for the sound and the splashes.
  Signal<Vec3, float> crashed;

  Vec3 fwd_dir() const;
  float top_speed() const;
  float throttle() const;
  bool going() const;
  // The walkable deck in the raft's frame: the ship's deck in ship form when one was found.
  AABB deck_box() const;
  // The hull's box in the raft's frame that hands touch: the ship's in ship form when it was built.
  AABB solid_box() const;
  // The deck's wooden body (null before setup): what a hand closes on to climb aboard from the sea.
  KinematicBody3D* deck_body() const { return _wood; }
  float _float_y() const;
  // The lift, pitch and roll the swell gives a raft at pos with that yaw at wave time t.
  Vec3 ride_pose(const Vec3& pos, float yaw, double t);

  // The hand controls. `holding`: hand i holds the tiller or the cord; `on_tiller`: the tiller.
  bool holding(int i) const { return i >= 0 && (_hold[0] == i || _hold[1] == i); }
  bool on_tiller(int i) const { return i >= 0 && _hold[0] == i; }
  int tiller_hand() const { return _hold[0]; }
  int cord_hand() const { return _hold[1]; }
  // The point of the pole in the tiller hand; a point along the pole (0 its foot, 1 its top); the top.
  Vec3 held_point() const { return pole_point(_pole_f); }
  Vec3 pole_point(float f) const;
  Vec3 handle_tip() const { return pole_point(1.0f); }
  // The lever's pivot in the world: the tiller hand's angles are measured about it.
  Vec3 lever_pivot() const;
  // Where the cord's handle is now: home, with the cord in, plus the cord pulled out.
  Vec3 cord_handle() const;
  Vec3 cord_home() const;
  float cord_out() const { return _cord_len; }
  bool cord_shown() const { return _cord_line_on; }
  // The pull sound and the motor started at once, whatever the tries so far.
  void pull_starter();
  Vec3 _grip(int i) const;

  // Read by tests and other parts.
  float _yaw = 0.0f, _yaw_rate = 0.0f;
  float _pitch = 0.0f, _roll = 0.0f, _pitch_v = 0.0f, _roll_v = 0.0f;
  float _vy = 0.0f, _sunk = 0.0f, _wave_k = 0.0f, _wave_dy = 0.0f, _shake = 0.0f, _time = 0.0f, _still_t = 0.0f;
  bool _air = false, _on_land = false, _aground = false, _blocked = false, _parked = false, _asleep = false;
  float _hb = -1e30f, _hs = -1e30f;
  float _thrown_t = 0.0f;  // while positive the rider is thrown off
  float _ride_t = 0.0f;    // riding grace left
  int crashes = 0;
  float last_crash = 0.0f;
  int homes = 0;
  float _stuck_t = 0.0f;
  float _rec_t = -1.0f;  // recovery progress 0..1, -1 when not recovering
  Transform3D _rec_from;
  Vec3 _rec_to{0.0f};
  int _fx_phase = 0;  // fade: 0 none, 1 out, 2 in
  float _fx_t = 0.0f, _fx_out = FADE_OUT, _fx_in = FADE_IN;
  std::optional<Transform3D> _fx_dest;
  class CPUParticles3D* _spray = nullptr;
  class CPUParticles3D* _boost_spray = nullptr;
  class AudioPlayer3D* _crunch = nullptr;
  AABB _deck, _solid;
  Transform3D _home;
  Node3D* _model = nullptr;
  Node3D* _handle = nullptr;
  Node3D* _lever = nullptr;
  Node3D* _mount = nullptr;
  Node3D* _prop = nullptr;
  KinematicBody3D* _wood = nullptr;
  KinematicBody3D* _metal = nullptr;

  // The network state and the remote copy (raft_net.cpp). A copy (`remote`) follows the states its
  // owner sends, floats on the local swell and carries the local player who boarded it.
  static constexpr int NET_SIZE = 8;
  static constexpr float NET_SMOOTH = 10.0f;  // per second, the copy's approach to the received pose
  static constexpr float NET_GONE = 3.0f;     // without a state for longer, a copy hides
  static constexpr float NET_LEAD = 0.06f;    // how far ahead a received pose is extrapolated (s)
  static constexpr float NET_LIMIT = 100000.0f;
  // The fastest any raft's speed field can honestly be: top speed x ship x boost x turbo.
  static constexpr float NET_SPEED_MAX = 7.5f * 2.0f * 1.6f * 1.35f;
  // The fastest a raft sails (ludicrous, 48.6 m/s) with room for jitter: a copy is never moved
  // faster than this, and may catch up at most NET_BURST seconds of it at once. A farther jump (a
  // raft sent home or placed anew) is taken only from a copy that moved plausibly that long.
  static constexpr float NET_TOP = 60.0f;
  static constexpr float NET_BURST = 0.5f;
  static constexpr float NET_SNAP = 6.0f;        // farther from the dead-reckoned place, the copy jumps
  static constexpr float NET_CARRY_STEP = 2.0f;  // a copy carries nobody on a longer move in one step
  static constexpr float NET_STILL = 0.5f;       // m/s: slower, a copy lies still and is solid to all
  std::vector<float> net_state() const;
  // Takes a received state on a copy: null when taken as it came, else what was held back (the
  // whole state when it is no RaftState; a move faster than a raft sails, or controls beyond their
  // travel, are clamped and the rest is taken).
  const char* apply_net(const std::vector<float>& d);
  // The process clock beside game time: a copy's allowance grows with whichever passed more, so a
  // receiver whose frames are starved (its game time clamped) does not hold an honest raft back.
  std::function<double()> real_seconds;
  bool idle_copy() const { return remote && !_shown && _net_t > NET_GONE; }
  // Whether the local player touches this raft as a rider: the body over the deck, or a locomotion
  // hand inside the solid box, in the frame `frame`.
  bool _touches(const Transform3D& frame, const std::optional<Vec3>& body, const std::array<Vec3, 2>& hands,
                const std::array<bool, 2>& touching) const;
  float _net_t = std::numeric_limits<float>::infinity();
  Vec3 _net_pos{0.0f}, _net_vel{0.0f};
  float _net_yaw = 0.0f, _net_yaw_rate = 0.0f, _net_prev_t = -1.0f;
  Vec3 _net_last{0.0f};
  float _net_last_yaw = 0.0f;
  float _net_budget = 0.0f;
  double _net_prev_real = -1.0;
  // The local player boarded this copy by their own move (not by the copy coming to them), and
  // where the body and hands were at the end of the last step.
  bool _boarded = false;
  std::optional<Vec3> _rider_was;
  std::array<Vec3, 2> _hands_was{Vec3(0.0f), Vec3(0.0f)};
  bool _hands_known = false;
  bool _net_solid = true;  // the copy's bodies take part in the physics

 private:
  // The process's copies, whose bodies the raft's own rays pass through.
  void _note_copy();
  void _forget_copy();
  static void _copy_bodies(std::vector<uint32_t>& ids);
  void _remote_step(float dt);
  void _spin_prop(float th, float dt);
  float _water(const Vec3& p) const;
  float _ground(const Vec3& p, float top);
  float _vertical(Vec3& p, const Vec3& old, float f);
  void _attitude(float dt);
  void _model_pose(float pitch, float roll, float dt);
  void _pose_lever();
  void _hand_pass();
  bool _hand_over(int i, const Vec3& at);
  bool _pole_reach(const Vec3& at, float& f) const;
  Vec2 _hand_angles(const Vec3& at) const;
  void _anchor_tiller(int i, const Vec3& at);
  void _take_cord(int i);
  void _work_tiller(const Vec3& at);
  void _pull_cord(const Vec3& at);
  void _draw_cord(float dt);
  void _stall(float dt);
  void _ride(const Transform3D& before, float yaw0, float dt);
  bool _sleep_test(float dt);
  void _crash(float strength, const Vec3& at);
  void _crash_reset();
  void _stuck_watch(float dt);
  void _recover_step(float dt);
  void _fade_step(float dt);
  void _apply_fade(float t);
  void _boost_timers(float dt);
  Vec3 _travel_dir(float dt);
  void _tail(const Transform3D& before, float yaw0, float th, float dt);
  void _make_fx();
  void _paint(Node* n);
  std::vector<uint32_t> _own_bodies() const;
  void _voice_setup();
  void _ship_visual();
  void _ship_colliders();
  void _ship_parts();
  void _swell_jump(float dt);
  bool _deep_wide(const Vec3& at, float h);
  void _voice_step(float dt);

  bool _built = false, _shown = true;
  Rng _rng{0x5eaf00dull};
  // The cached ride spots: their world x and z and the masks there, with the key they were made for.
  struct Spot {
    float x, z;
    std::optional<std::array<float, 3>> mask;
  };
  std::vector<Vec2> _local_spots;
  std::vector<Spot> _spots;
  Vec3 _spots_key{1e30f};
  Vec3 _ground_key{1e30f};
  Vec2 _posed{1e30f};
  Transform3D _lever_rest, _handle_rest, _mount_rest, _prop_rest, _starter_rest;
  Node3D* _starter = nullptr;
  Node3D* _cord_anchor = nullptr;
  Node3D* _cord_line = nullptr;
  Vec3 _starter_centre{0.0f};  // the cord handle mesh's centre in its own frame
  Vec3 _handle_top{0.0f}, _handle_bot{0.0f};
  std::array<int, 2> _hold{-1, -1};  // the hand on the tiller, the hand on the cord
  std::array<bool, 2> _was_grip{false, false};
  float _pole_f = 1.0f, _grab_tilt = 0.0f, _grab_steer = 0.0f, _grab_a = 0.0f, _grab_s = 0.0f;
  float _cord_len = 0.0f;
  Vec3 _cord_dir{0.0f, 1.0f, 0.0f};
  bool _pulled = false, _cord_line_on = false;
  int _tries = 0;
  float _idle_t = 0.0f;
  Basis _starter_off;
  Transform3D _starter_last;
  float _starter_eased = 0.0f;
  float _spin = 0.0f;
  Vec3 _model_off{0.0f};
  float _lift_sent = 1e30f;
  AudioPlayer3D* _voice = nullptr;
  std::shared_ptr<AudioGenerator> _voice_gen;
  std::vector<Vec2> _voice_frames;
};

}  // namespace vt
