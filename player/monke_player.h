#pragma once
// MonkePlayer: the local player's body. A small character body whose origin is the head, two hands
// that the arm-swing locomotion keeps outside the world, and the camera. In VR the headset and two
// tracked controllers drive it; in flat mode a level camera is used and the body moves only when
// other parts of the game move it. Every physics step it reads the hand targets, lets the climbing
// grips and the locomotion turn hand contacts into a body move, applies swimming, gravity, floor
// friction and the character slide, and reports new hand contacts through hand_hit.
//
// The locomotion asks its sphere and ray questions of the rig's PhysicsSolverWorld: the solid world
// layer only, with the rig's own body left out.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/physics/character_body_3d.h"
#include "player/arm_swing_locomotion.h"
#include "player/hand_curl.h"
#include "player/move_tuning.h"
#include "player/health_link.h"
#include "player/other_bodies.h"
#include "player/physics_solver_world.h"
#include "player/swim.h"

namespace vt {

class Camera3D;
class CollisionShape3D;
class Label3D;
class Settings;
class XROrigin3D;
class XRCamera3D;
class XRController3D;
class StuckRescue;
class SpawnGuard;
class HandGrip;
class AirGlide;

class MonkePlayer : public CharacterBody3D, public HealthLink {
 public:
  static constexpr uint32_t WORLD_MASK = 1;
  static constexpr uint32_t BODY_LAYER = 2;
  // The other players' bodies (their puppets' capsules): dropped items meet them; the hands'
  // queries and this body's physics never do (the walk meets them through other_bodies).
  static constexpr uint32_t PLAYERS_LAYER = 1u << 5;
  static constexpr float HAND_RADIUS = 0.025f;
  static constexpr float HEAD_RADIUS = 0.15f;
  static constexpr float FLAT_UNSTICK = 0.05f;  // how far a caught flat hand may lag its place before it comes free
  static constexpr float GRAVITY = 9.81f;
  static constexpr float BODY_FRICTION = 0.6f;
  static constexpr float ICE_FRICTION = 0.015f;
  static constexpr float ICE_GRIP = 0.2f;
  static constexpr float FALL_LIMIT = -30.0f;
  static constexpr float KNOCK_TIME = 0.3f;
  static constexpr float TOUCH_CURL = HandCurl::TOUCH_CURL;
  static constexpr float ARM_LABEL_TIME = 1.5f;
  static constexpr float STILT_LEN = 0.9f;  // hand stilts, at body scale 1
  // How high a ledge the walking keys carry the body up onto (a stone, a kerb), at body scale 1: a
  // desk player has no arms to climb with, and a body walked head-on into a knee-high block would
  // stand against it for as long as the key is held.
  static constexpr float WALK_STEP = 0.4f;
  // The body capsule at scale 1: radius, total height, centre below the head.
  static constexpr float CAPSULE_RADIUS = 0.17f;
  static constexpr float CAPSULE_HEIGHT = 0.51f;
  static constexpr float CAPSULE_DOWN = 0.245f;
  static constexpr int ANDROID_RATE = 90;
  static constexpr float PITCH_LIMIT = 1.48f;  // about 85 degrees: never straight up or down
  // A tracked head or hand farther than this from the tracking origin (room metres) is no pose but
  // a tracker's fault: it is ignored, never integrated.
  static constexpr float TRACK_REACH = 100.0f;
  // The most time one solved step may carry after stale steps (tracking that sent the same pose):
  // three steps at 90 a second. The solver's downward bias grows with the square of its step
  // time; after half a second of frozen tracking it would pull a hand 0.57 m down into contact.
  static constexpr float MAX_SOLVED_TIME = 1.0f / 30.0f;

  explicit MonkePlayer(std::string name = "MonkePlayer");
  ~MonkePlayer() override;
  std::string class_name() const override { return "MonkePlayer"; }

  // hand (0 left, 1 right), where the solver hand touched, and how fast its target moved (m/s).
  Signal<int, Vec3, float> hand_hit;

  ArmSwingLocomotion loco;
  Swim swim;
  bool vr = false;
  std::array<bool, 2> grip{false, false};
  std::array<HandCurl, 2> curl{};
  std::array<Vec3, 2> flat_local{Vec3(-0.28f, -0.3f, -0.45f), Vec3(0.28f, -0.3f, -0.45f)};
  std::array<Basis, 2> flat_basis{Basis(), Basis()};
  float look_yaw = 0.0f;
  // Flat-mode view pitch in radians (up positive), held within PITCH_LIMIT of level by the rig's
  // step. The hands stay level: only the view looks up and down.
  float look_pitch = 0.0f;
  Vec3 respawn_at{0.0f};
  bool turn_blocked = false;
  float body_scale = 1.0f;
  static inline float reach_mult = 1.0f;
  float stilt_len = 0.0f;
  float gravity_scale = 1.0f;
  // The one movement tuning: the body scale, the wrist menu's combination and timed extras (the
  // banana boost). A source changes its own part, then calls retune.
  MoveTuning tuning;
  // Writes the tuning's numbers into the locomotion and the gravity scale.
  void retune();
  // Where the player's input asks the body to go this step (zero: nowhere). The flat walk writes it
  // before the rig's step; the stuck rescue reads and clears it after, so it never outlives its writer.
  Vec3 move_asked{0.0f};
  // Slot: the other players' bodies, as the room last placed them (empty: none). They are walls to
  // this body's own moves alone (OtherBodies): never a floor, a ceiling or a pusher.
  std::function<std::vector<OtherBodies::Body>()> other_bodies;
  OtherBodies others;
  // Whether the process runs on the standalone headset (its display rate choice differs).
  static inline bool standalone_headset = false;

  StuckRescue* stuck = nullptr;
  SpawnGuard* guard = nullptr;
  HandGrip* grip_node = nullptr;
  AirGlide* glide = nullptr;
  Node* orb = nullptr;

  XROrigin3D* xr_origin = nullptr;
  Camera3D* flat_cam = nullptr;
  float knock_time_left = 0.0f;

  // Turns a flat rig into a VR rig: a tracking origin, a headset camera and two controllers of its
  // own (the start-up does this when a headset answers; the movement replay and tests call it on a
  // rig without one). Children of the flat camera move to the new camera.
  void make_vr();
  // Picks the headset's display rate (the highest; nearest 90 on the standalone headset) and runs
  // physics at it. Nothing changes when the headset lists no rates.
  void pick_refresh_rate();

  Transform3D head_transform() const;
  Transform3D hand_transform(int i) const;
  void teleport(const Vec3& pos);
  void teleport_safe(const Vec3& pos) override;
  void teleport_inside(const Vec3& pos, float up = 1.8f);
  void face_toward(const Vec3& dir);
  void carry(const Transform3D& d);
  void knock(const Vec3& v) override;
  bool talk_held() const;
  void set_stilts(bool on);
  void set_body_scale(float f);
  void cycle_arm_length();
  // A short sign floating above the left hand for ARM_LABEL_TIME (the arm length, a hand taken).
  void show_sign(const std::string& text);
  static Vec3 reach_scaled(const Vec3& head, const Vec3& hand);
  // The hand targets; in VR it also refreshes curl and grip.
  std::array<Vec3, 2> hand_targets();
  bool on_ice();
  // The offset from a hand to its stilt tip along the hand's pointing direction.
  static Vec3 tip_offset(const Basis& b, float len);
  // Whether the character slide left the body standing on a floor.
  bool on_floor() const { return is_on_floor(); }
  // The body's position before the last character slide moved it.
  Vec3 slide_start() const { return _slide_from; }
  // The capsule and head sphere as sized now.
  float capsule_radius() const { return CAPSULE_RADIUS * body_scale; }
  float capsule_height() const { return CAPSULE_HEIGHT * body_scale; }
  float capsule_down() const { return CAPSULE_DOWN * body_scale; }
  // One haptic pulse on a controller (VR only).
  void pulse(int hand, float amplitude, float seconds);

  // HealthPlayer.
  bool in_vr() const override { return vr; }
  void haptic_pulse(double amplitude, double seconds) override;

  void enter_tree() override;
  void ready() override;
  void exit_tree() override;
  void process(double dt) override;
  void physics_process(double dt) override;

 protected:
  Vec3 _respawn_point() const override { return respawn_at; }

 private:
  void _rotate_view(float degrees);
  void _build_body();
  void _build();
  void _apply_pending_facing();
  void _turn(float dt);
  void _push_body(const Vec3& move);
  // This body as the other players' bodies meet it, and a move with what would carry it into one of
  // `near` taken off (nothing while a knock flies it).
  OtherBodies::Body _as_other() const;
  Vec3 _keep_out(const Vec3& move, const std::vector<OtherBodies::Body>& near);
  // After a walking slide that met a wall: up onto the ledge ahead when its top lies within
  // WALK_STEP and the body fits there. True when it stepped.
  bool _step_up(const Vec3& from, const Vec3& walk);
  void _apply_floor_friction(float dt, bool ice);
  void _reset_solver_to_targets();
  void _sync_exclude();
  Basis _hand_basis(int i) const;
  float _view_yaw() const;
  void _keep_finite_yaw();
  Vec3 _tracked_hand(int i) const;
  // Whether a tracked node's pose is one a body can have (finite, within TRACK_REACH of the origin).
  bool _pose_ok(const Node3D* n) const;
  bool _head_ok() const;
  void _say_absurd(bool head);

  PhysicsSolverWorld _world{WORLD_MASK};
  XRCamera3D* _cam = nullptr;
  std::array<XRController3D*, 2> _ctrl{nullptr, nullptr};
  CollisionShape3D* _capsule = nullptr;
  CollisionShape3D* _head = nullptr;
  Label3D* _arm_label = nullptr;
  bool _built = false;
  bool _snap_armed = true;
  std::optional<std::array<Vec3, 2>> _prev_targets;
  float _stale_acc = 0.0f;
  float _finite_yaw = 0.0f;  // the last finite look_yaw, kept when a broken one is written
  bool _yaw_said = false;
  std::array<bool, 2> _absurd_said{false, false};  // head, hands
  Vec3 _pending_face{0.0f};
  float _arm_label_t = 0.0f;
  bool _arm_button_down = false;
  Vec3 _slide_from{0.0f};
  int _key_listener = 0;
};

}  // namespace vt
