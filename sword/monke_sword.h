#pragma once
// MonkeSword: the one held melee weapon or tool of a monke. The wooden sword, steel and gem swords,
// axes, pickaxes and whips all use this object, which only changes its model. It hangs at a hip, is
// taken by a grip press near it, can pass to the other hand, falls back to the nearer hip when let
// go, measures the speed of its blade across the blade for the hit tests of others, sounds its
// swing (SwingSynth), drives its particles and trail (WeaponFx) and, for the lunge sword, reports
// jabs. The local player has one; every remote player's puppet has its own copy driven by the room
// (`remote`). It lives in world space (its parent's transform is ignored); its origin is the grip
// and its +Y axis runs along the blade, scaled by the avatar's body scale.
//
// It is the interface's blade holder (UiSword): the equip dispatch moves it directly.
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "sword/swing_synth.h"
#include "ui/menu/ui_seams.h"

namespace vt {

class AudioGenerator;
class AudioPlayer3D;
class MeshInstance3D;
class MonkeAvatar;
class MonkeBow;
class WeaponFx;

class MonkeSword : public Node3D, public UiSword {
 public:
  static constexpr const char* GROUP = "monke_sword";
  static constexpr float GRAB_RADIUS = 0.3f;
  static constexpr float SWAP_RADIUS = 0.055f;
  static constexpr double GRAB_GRACE = 0.15;
  static constexpr int NO_SWORD = 2;
  static constexpr int AXE_FLAG = 10;
  static constexpr float STOW_SPEED = 14.0f;
  static constexpr float MODEL_SCALE = 0.2f;
  static constexpr Vec3 TIP{0.0f, 1.72f * 0.2f, 0.0f};
  static constexpr float JAB_SPEED = 2.5f;
  static constexpr float JAB_STRAIGHT = 0.6f;
  static constexpr double JAB_COOLDOWN = 0.6;
  static constexpr std::array<const char*, 3> PREBUILT = {"sword", "axe", "steel_sword"};
  static constexpr float SPEED_SMOOTH = 0.6f;
  static constexpr float EDGE_SMOOTH = 0.5f;
  static constexpr float EDGE_MIN = 0.05f;  // m/s left across the blade before the edge is judged
  static constexpr double SOUND_BUFFER = 0.04;
  static constexpr float SOUND_DB = -26.0f;
  static constexpr float SOUND_UNIT = 3.0f;
  static constexpr float SOUND_AT = 0.6f;  // of the tip's height up the blade
  static constexpr const char* NET_ITEM = "NetItem";
  static constexpr double INF = std::numeric_limits<double>::infinity();
  // The shared tiling textures the tool materials wear: the gear models' metal and wood.
  static const std::string& TEX_BLADE();
  static const std::string& TEX_GRIP();

  explicit MonkeSword(bool remote_copy = false);
  ~MonkeSword() override;
  std::string class_name() const override { return "MonkeSword"; }

  bool offered = false;
  bool remote = false;
  std::string tool = "sword";  // "axe" for the axe family (axes, pickaxes, whips)
  float speed = 0.0f;          // m/s of the tip across the blade, smoothed
  float edge = 0.0f;           // 0..1: how closely the swing follows the weapon's local z axis
  std::array<double, 2> press_age{INF, INF};
  std::function<void(const Vec3& hand_velocity)> on_jab;
  MonkeBow* bow = nullptr;
  // Hands taken by what other owners hold (the raft's tiller, the sea chart, the rod, fruit).
  // Empty: none.
  std::function<bool(int hand)> busy;
  std::string net_item;  // remote copies: the gear id the player announced, or ""
  WeaponFx* fx = nullptr;
  SwingSynth synth;

  void enter_tree() override;

  // The local weapon's step, every rendered frame after the avatar is posed.
  void tick(MonkeAvatar* avatar, const std::array<bool, 2>& grip, double dt);
  // A remote copy's step, from that player's avatar state (holder and hip code).
  void tick_remote(MonkeAvatar* avatar, int new_holder, int hip_code, double dt);
  void set_tool(const std::string& id, bool local);
  void set_tool(const std::string& id) override { set_tool(id, true); }
  void set_owned(bool on);
  void offer();
  void receive(int hand) override;
  void stow(MonkeAvatar* avatar);
  void stow() override { stow(_avatar.get()); }
  void stow_now(MonkeAvatar* avatar);
  Vec3 axe_edge(int j) const;
  void set_glow(const Color& colour, float energy);

  // The hip frame of an avatar, in world space (side 0 left, 1 right).
  static Transform3D hip_transform(const MonkeAvatar* avatar, int side);
  static float body_scale_of(const MonkeAvatar* avatar);
  bool hand_busy(int i) const;
  bool bow_nearer(const Vec3& p) const;
  bool held() const { return holder >= 0; }
  Vec3 tip() const;
  // The hip code the avatar state carries: the hip when owned, else NO_SWORD, plus AXE_FLAG for
  // the axe family.
  int hip_code() const;
  // Whether a jab follows from the grip point's velocity (the lunge's test), from the avatar's origin.
  static bool is_jab(const Vec3& weapon_origin, const Vec3& avatar_origin, const Vec3& grip_velocity);
  MeshInstance3D* model_of(const std::string& id) const;
  MeshInstance3D* shown_model() const;
  const Vec3& grip_velocity() const { return _grip_vel; }
  AudioGenerator* sound_stream() const { return _gen.get(); }

 private:
  void _place(MonkeAvatar* avatar, double dt);
  void _sense(MonkeAvatar* avatar, double dt);
  void _let_go(MonkeAvatar* avatar);
  void _show_model();
  MeshInstance3D* _model(const std::string& id);
  void _fill_sound();
  Transform3D _avatar_frame(const MonkeAvatar* avatar) const;

  std::array<bool, 2> _grip_was{false, false};
  std::optional<Vec3> _last_origin, _last_tip;
  Vec3 _grip_vel{0.0f};
  Transform3D _rel;  // pose relative to the avatar while not held
  bool _have_rel = false;
  double _jab_cd = 0.0;
  std::map<std::string, MeshInstance3D*> _models;
  MeshInstance3D* _net_model = nullptr;
  float _flare_sent = -1.0f;
  AudioPlayer3D* _player = nullptr;
  std::shared_ptr<AudioGenerator> _gen;
  ObjectRef<MonkeAvatar> _avatar;
  bool _was_held = false;
};

}  // namespace vt
