#pragma once
// MonkeBow: the player's bow. It hangs on the back on the side opposite the sword's hip, is drawn
// from there by a grip, takes arrows from a quiver over the shoulder, nocks and draws them with the
// other hand and shoots on release, with triple and homing shots and, from archery level 15, an
// aim tracer. It owns the player's ArrowPool. The bow's +z axis points toward the archer, its
// limbs run along y and its origin is the grip.
//
// It is the interface's bow (UiBow): the equip dispatch slings, equips and skins it directly.
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/transform3d.h"
#include "ui/menu/ui_seams.h"

namespace vt {

class ArrowPool;
class AudioPlayer3D;
class AudioSample;
class CollisionObject3D;
class MeshInstance3D;
class MonkeAvatar;
class MonkePlayer;
class MonkeSword;
class MultiMesh;
class MultiMeshInstance3D;
class Node;
class ShaderMaterial;
class WeaponFx;

class MonkeBow : public Node3D, public UiBow {
 public:
  static constexpr float LIMB = 0.55f;
  static constexpr float BRACE = 0.13f;
  static constexpr Vec3 REST{0.0f, 0.025f, -0.01f};
  static constexpr Vec3 STRING_REST{0.0f, 0.0f, 0.13f};
  static constexpr float NOCK_RADIUS = 0.1f;
  static constexpr float MAX_DRAW = 0.55f;
  static constexpr float MAX_SPEED = 35.0f;
  static constexpr float GOOD_SPEED = 1.25f;
  static constexpr float QUIVER_REACH = 0.65f;
  static constexpr float QUIVER_BEHIND = -0.06f;
  static constexpr float QUIVER_LOW = -0.2f;
  static constexpr Vec3 HIP_AT{0.27f, -0.03f, -0.1f};
  static constexpr Vec3 HIP_TEST{0.27f, -0.45f, 0.0f};
  static constexpr float HIP_RADIUS = 0.3f;
  static constexpr float DRAW_RADIUS = 0.2f;
  static constexpr double GRAB_GRACE = 0.15;
  static constexpr float SWAP_RADIUS = 0.055f;
  static constexpr float STOW_SPEED = 14.0f;
  static constexpr float PULL = 0.16f;
  static constexpr float SQUEEZE = 0.07f;
  static constexpr float STRING_W = 0.007f;
  static constexpr float FAN = 0.09f;
  static constexpr float TRIPLE_GAP = 0.25f;
  static constexpr int TRACE_DOTS = 26;
  static constexpr float TRACE_STEP = 0.09f;
  static constexpr double INF = std::numeric_limits<double>::infinity();
  static constexpr const char* BEND_SHADER = "res://sword/bow_bend.glsl";

  // The gear model id of a skin: the plain "bow" is drawn as the starter bow.
  static std::string look(const std::string& skin) { return skin == "bow" ? "starter_bow" : skin; }

  MonkeBow();
  ~MonkeBow() override;
  std::string class_name() const override { return "MonkeBow"; }

  bool owned = false;
  ArrowPool* pool = nullptr;
  int arrow = -1;
  bool nocked = false;
  float draw = 0.0f;
  float last_speed = 0.0f;
  std::array<double, 2> press_age{INF, INF};
  std::function<void(const Vec3& nock, const Vec3& vel, bool homing)> on_shot;
  // Hands taken by what other owners hold (the sea chart, fruit). Empty: none.
  std::function<bool(int hand)> busy;
  // Something an arrow struck in the world, or one of its next three ancestors, that breaks or is
  // chopped by it (a vase, a palm): true when it took the strike. Empty: nothing does.
  std::function<bool(Node* struck, const Vec3& dir)> on_struck;
  MonkePlayer* player = nullptr;
  MonkeAvatar* avatar = nullptr;
  MonkeSword* sword = nullptr;
  WeaponFx* fx = nullptr;

  // The main arrow of every shot.
  Signal<Vec3, Vec3> fired;

  void enter_tree() override;
  void physics_process(double dt) override;
  void process(double dt) override;

  void set_skin(const std::string& id) override;
  void equip(int hand) override;
  Transform3D back_transform() const;
  int hip_side() const;
  bool in_holster(const Vec3& at) const;
  void holster(int hand);
  bool draw_from_back(int hand);
  bool try_swap(int hand);
  bool grab_arrow(int hand);
  bool nock(bool force);
  float release();
  std::array<int, 2> triple(const Vec3& nock_point, const Vec3& v);
  int draw_hand() const { return holder < 0 ? -1 : 1 - holder; }
  Vec3 string_centre() const;
  Vec3 rest_point() const;
  Vec3 nock_point() const;
  void buzz(int hand, double amplitude, double seconds);
  bool hand_busy(int i) const;
  bool in_quiver(int hand) const;
  bool is_pressed(int hand) const;
  // Radii scale with the player's body, within 0.25..5.
  float scaled(float r) const;
  // The fan axis of a triple shot: across the shot and the bow's up, or world right when the shot
  // runs (nearly) along up or has no speed at all.
  static Vec3 fan_axis(const Vec3& v, const Vec3& up);
  MeshInstance3D* model() const { return _model; }
  bool tracer_showing() const;
  int tracer_dots() const;
  bool bending() const { return _bend_mat != nullptr; }

  // The bow's sounds, made once each.
  static std::shared_ptr<AudioSample> creak_sound();
  static std::shared_ptr<AudioSample> twang_sound();
  static std::shared_ptr<AudioSample> thunk_sound();

 private:
  void _step_press(double dt);
  void _grip_loop();
  void _pose_held();
  void _pose_arrow();
  void _update_string(double dt);
  void _tracer();
  void _creak(double dt);
  void _on_arrow_hit(const Vec3& at, CollisionObject3D* collider, const Vec3& vel);
  bool _homes() const;
  Vec3 _hand_point(int hand) const;
  Basis _hand_basis(int hand) const;
  Transform3D _back_frame() const;
  Transform3D _head() const;
  bool _grip(int hand) const;
  bool _sword_in(int hand) const;

  MeshInstance3D* _model = nullptr;
  std::shared_ptr<ShaderMaterial> _bend_mat;
  std::array<MeshInstance3D*, 2> _string{nullptr, nullptr};
  MultiMeshInstance3D* _dots = nullptr;
  std::shared_ptr<MultiMesh> _dot_mm;
  AudioPlayer3D* _creak_player = nullptr;
  AudioPlayer3D* _twang_player = nullptr;
  AudioPlayer3D* _thunk_player = nullptr;
  std::array<bool, 2> _grip_was{false, false};
  std::array<bool, 2> _closed_now{false, false};
  std::array<bool, 2> _opened_now{false, false};
  Transform3D _slung_rel;
  bool _have_rel = false;
  float _vibe = 0.0f;
  double _vibe_t = 1.0;
  float _prev_draw = 0.0f;
  double _creak_pulse = 0.0;
  float _creak_db = -80.0f;
  bool _outlined = true;
  float _bend_sent = -1.0f;
};

}  // namespace vt
