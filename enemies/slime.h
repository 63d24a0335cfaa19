#pragma once
// Slime: the hopping jelly foe of the hub field, its minis and giant, the cave slimes, the
// tutorial's big slime and the bosses' slimes. It rests, hops about its home, chases the nearest
// player within its notice distance and leash, pounces from close by, hurts by contact, is knocked
// back and freezes briefly when hit, and dies into its spawner's hands. It can be steered from
// outside (a flank goal, a separation push, a hold-off flag, the other players) and can run as a
// mirror of another peer's slime.
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "enemies/combat_gear.h"
#include "enemies/enemy_table.h"
#include "enemies/foe_spawner.h"
#include "enemies/land_foe.h"

namespace vt {

class AudioPlayer3D;
class MeshInstance3D;
class PlayerHealth;
class ShaderMaterial;

class Slime : public Node3D, public LandFoe {
 public:
  enum class State { REST, HOP, DEAD };

  static constexpr float SCALE = 0.21f;
  static constexpr float SQUAT = 0.86f;
  static constexpr float BASE = 0.324f;
  static constexpr double CROUCH = 0.14;
  static constexpr double AIR = 0.34;
  static constexpr float HOP_H = 0.16f;
  static constexpr float FLANK_NEAR = 2.2f;
  static constexpr float LEASH = 9.0f;
  static constexpr float WANDER = 3.5f;
  static constexpr float CONTACT = 0.2f;
  static constexpr float BAR_W = 0.22f;
  static constexpr float POUNCE_RANGE = 1.6f;
  static constexpr double POUNCE_CROUCH = 0.5;
  static constexpr double POUNCE_CD = 3.0;
  static constexpr double AGGRO = 8.0;
  static constexpr double HIT_PAUSE = 0.3;
  static constexpr float FAR = 45.0f;
  static constexpr float FACE_FAR = 25.0f;
  static constexpr Color DEEP{0.05f, 0.32f, 0.85f, 1.0f};
  static constexpr Color LIGHT{0.45f, 0.82f, 1.0f, 1.0f};
  static constexpr const char* JELLY = "res://enemies/jelly.glsl";
  static constexpr const char* BLOB = "res://enemies/blob_shadow.glsl";

  explicit Slime(std::string name = "Slime");
  ~Slime() override;
  std::string class_name() const override { return "Slime"; }

  int level = 1;
  std::string kind_id = "slime";  // "slime", "giant_slime", "big_slime": the stat rows it reads
  FoeStats st;
  bool has_stats = false;
  int hp = 0;
  double aggro = 0.0;
  Vec3 goal{std::numeric_limits<float>::infinity()};
  Vec3 push{0.0f};
  bool hold_off = false;
  State state = State::DEAD;
  Vec3 home{0.0f};
  FoeRig player;
  PlayerHealth* health = nullptr;
  GroundProbe ground_at;
  bool net_mirror = false;
  std::function<bool(Slime&, int)> net_forward;
  float step_max = 0.6f;
  bool mini = false;
  bool pouncing = false;

  Signal<Slime*> died;

  void setup(const Vec3& at, int lvl, uint64_t seed);
  void revive(const Vec3& at) override;
  void tint(Color deep, Color light);
  void far_look();
  // Parks the slime: dead, hidden, its physics step off.
  void park();
  // A hop to a point; false when the ground there refuses it.
  bool hop_to(const Vec3& to, float height, bool skip_crouch = false, bool keep_facing = false);
  // The looks of one step (squash, wobble, blink, flash, shadow, bar); an owner may drive it.
  void animate(double dt);
  // The look of a blow without its harm (a flash and a squash), for slimes that are only acted at.
  void jolt();

  // HitTarget
  bool alive() const override { return state != State::DEAD; }
  Vec3 center() const override;
  float radius() const override { return 0.12f * st.size; }
  bool weak_spot(const Vec3& p) const override { return p.y > center().y + 0.35f * radius(); }
  bool take_hit(int amount, const Vec3& dir) override;
  const char* kind() const override { return "slime"; }
  std::optional<int> hit_points() const override { return hp; }
  Vec3 foe_position() const override { return global_position(); }
  Node3D* foe_node() override { return this; }

  // LandFoe
  float yaw() const override { return _facing; }
  void set_yaw(float y) override;
  void set_hit_points(int h) override;
  void place(const Vec3& at) override;
  bool net_mirrored() const override { return net_mirror; }
  void set_net_mirrored(bool on) override { net_mirror = on; }
  // A hop covers a few of its sizes in under half a second; a pounce a little more.
  float top_speed() const override { return 6.0f * std::max(1.0f, st.size); }

  void enter_tree() override;
  void physics_process(double dt) override;

  // State, read by tests and pictures.
  double freeze_left() const { return _freeze; }
  double hurt_left() const { return _hurt_cd; }
  float squash() const { return _squash; }
  bool chasing() const { return _chasing; }
  bool bar_shown() const;
  int hops = 0;
  int refused_hops = 0;
  int contacts = 0;

 private:
  void _build();
  bool _aim(Vec3& out) const;
  void _plan();
  bool _pounce(const Vec3& aim);
  void _contact();
  void _mirror_step(double dt);
  void _show_bar();
  void _sound(int which, float db, float pitch);

  bool _built = false;
  Rng _rng;
  double _timer = 0.0;
  double _clock = 0.0;
  Vec3 _hop_from{0.0f}, _hop_to{0.0f};
  float _hop_h = 0.0f;
  double _crouch = CROUCH;
  float _squash = 1.0f, _squash_v = 0.0f;
  float _flash = 0.0f, _wobble = 1.0f;
  float _facing = 0.0f, _facing_goal = 0.0f;
  double _hurt_cd = 0.0;
  double _blink = 2.0;
  bool _chasing = false;
  float _phase = 0.0f;
  double _pounce_cd = 1.0;
  double _freeze = 0.0;
  Vec3 _last{std::numeric_limits<float>::infinity()};
  Node3D* _body = nullptr;
  MeshInstance3D* _jelly = nullptr;
  std::array<MeshInstance3D*, 2> _eyes{};
  MeshInstance3D* _mouth = nullptr;
  MeshInstance3D* _shadow = nullptr;
  MeshInstance3D* _mark = nullptr;
  Node3D* _bar = nullptr;
  MeshInstance3D* _bar_fill = nullptr;
  AudioPlayer3D* _voice = nullptr;
  std::shared_ptr<ShaderMaterial> _own_jelly;
};

}  // namespace vt
