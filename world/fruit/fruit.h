#pragma once
// Fruit: one piece of fruit the local player can take in either hand, pass across, throw, bag by
// letting go over the shoulder, eat by holding it to the mouth, punch to a pulp, cut in two with
// the held blade or an arrow, and that bursts when thrown hard against something. Kinds: "orange",
// "green" (a lime), "banana" and "coconut" (only carried, thrown and bagged).
//
// Basket fruit (one_shot false) grows back at home COME_BACK seconds after it went; one-shot fruit
// (the bag's food, palms' coconuts) never comes back, and a pooled one parks instead of being
// deleted. Resting fruit is drawn by the FruitBatch and naps while the player is far, so baskets of
// dozens cost next to nothing. The effects (juice, stains, sounds, pulses, healing and the banana
// boost) are the static half in fruit_fx.cpp.
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "engine/physics/rigid_body_3d.h"
#include "net/replication/shared_drops.h"

namespace vt {

class Inventory;
class Material;
class Mesh;
class MonkeAvatar;
class MonkePlayer;
class MonkeSword;
class Fruit;

// The fruit's rigid body: while its fruit naps, any move of the body wakes the fruit.
class FruitBody : public RigidBody3D {
 public:
  FruitBody() : RigidBody3D("FruitBody") {}
  std::string class_name() const override { return "FruitBody"; }
  Fruit* fruit = nullptr;

 protected:
  void global_transform_changed() override;
};

class Fruit : public Node3D, public SharedDropNode {
 public:
  static constexpr float SIZE = 0.132f;
  static constexpr float NUT_SIZE = 0.17f;
  static constexpr float CUT_SPEED = 2.0f;
  static constexpr float SMASH_SPEED = 2.6f;
  static constexpr float PUNCH_SPEED = 1.8f;
  static constexpr float GRAB_RADIUS = 0.2f;
  static constexpr double GRAB_GRACE = 0.15;
  static constexpr float SWAP_RADIUS = 0.055f;
  static constexpr double THROW_WINDOW = 0.08;
  static constexpr float THROW_BOOST = 1.15f;
  static constexpr double THROW_GRACE = 0.3;
  static constexpr std::array<float, 3> HOLD_CURL{0.6f, 0.55f, 0.5f};
  static constexpr double LEFT_OUT = 30.0;
  static constexpr double COME_BACK = 45.0;
  static constexpr double HALVES_LAST = 6.0;
  static constexpr float STRAY = 12.0f;
  static constexpr float STRAY_DROP = 4.0f;
  static constexpr std::array<float, 4> BLADE{0.1f, 0.18f, 0.26f, 0.34f};
  static constexpr uint32_t LAYER = 8;
  static constexpr uint32_t WORLD_LAYER = 16;
  static constexpr uint32_t HALF_LAYER = 2;  // render layer of fruit meshes
  static constexpr uint32_t WORLD_MASK = 1;  // physics layer of the world
  static constexpr Vec3 MOUTH{0.0f, -0.07f, -0.07f};
  static constexpr float EAT_RADIUS = 0.12f;
  static constexpr double EAT_HOLD = 0.2;
  static constexpr int HEAL = 1;
  static constexpr double BOOST_TIME = 12.0;
  static constexpr float BOOST_JUMP = 0.15f;
  static constexpr float BOOST_SPEED = 1.5f;
  static constexpr float BAG_BEHIND = -0.02f, BAG_LOW = -0.3f, BAG_HIGH = 0.3f, BAG_REACH = 0.65f;
  static constexpr int FX_POOL = 3;
  static constexpr double LIFE = SharedDrops::LIFE;  // a loose one-shot fruit's life
  static constexpr float NAP_WAKE = 3.0f;   // hands and blades are tested within this of the player
  static constexpr float NAP_AT = 5.0f;     // a resting basket fruit naps beyond this
  static constexpr const char* MODEL = "res://assets/models/fruit.glb";
  static constexpr const char* TEX = "res://assets/textures/fruit.png";
  static constexpr const char* PEEL = "res://world/fruit/fruit_peel.glsl";
  static constexpr const char* BANANA_SPLIT = "res://assets/models/banana_split.glb";
  static constexpr const char* BANANA_WHOLE = "res://assets/models/banana.glb";
  static constexpr const char* SMASH_SOUND = "res://assets/sfx/fruit_cut.wav";
  static constexpr const char* SLICE_SOUND = "res://assets/sfx/fruit_slice.wav";
  static constexpr const char* BOOST_EXTRA = "fruit_boost";  // the boost's part of the move tuning

  struct Colours {
    Color peel, spot, flesh, juice;
  };
  // The kinds with colours, in table order; a coconut is none of them.
  static const std::vector<std::pair<std::string, Colours>>& KINDS();
  static const Colours* colours(const std::string& kind);
  static bool edible(const std::string& kind);

  Fruit();
  ~Fruit() override;
  std::string class_name() const override { return "Fruit"; }

  // Set by the creator before the fruit enters the scene.
  std::string kind = "orange";
  ObjectRef<MonkePlayer> player;
  ObjectRef<MonkeSword> sword;
  ObjectRef<MonkeAvatar> avatar;
  bool one_shot = false;
  bool pooled = false;

  // Changing the kind while in the scene rebuilds the meshes.
  void set_kind(const std::string& k);

  std::vector<Node3D*> halves;  // two halves, or one nut
  bool gone = false;
  double drop_age = 0.0;
  int _held = -1;
  FruitBody* _body = nullptr;
  float _nap_gap = 0.0f;

  Signal<Vec3> cut_open;
  Signal<> smashed;
  Signal<std::string> eaten;
  Signal<std::string> stored;
  Signal<> parked;

  // Operations.
  void slice(const Vec3& normal, const Vec3& blade_vel = Vec3(0.0f));
  void smash(const Vec3& vel = Vec3(0.0f));
  void eat();
  bool store();
  void vanish();
  bool hold(int i);
  void drop_free(const Vec3& vel = Vec3(0.0f));
  void park();
  void unpark(const Vec3& at);
  bool resting() const;
  bool napping() const { return _nap_gap > 0.0f; }
  Transform3D grip_point(int i) const;
  Vec3 body_position() const;

  // SharedDropNode.
  bool net_loose() const override;
  Vec3 net_pos() const override;
  void net_take() override { vanish(); }

  static bool over_shoulder(const Transform3D& head, const Vec3& p, float bs = 1.0f);
  static bool _segment_hits(const Vec3& a, const Vec3& b, const Vec3& c, float r);
  // The plane a cut is made along: the normal made unit; a zero or broken normal gives a normal
  // across the fruit's own x axis (or world x), so the halves never get a broken frame.
  static Vec3 cut_normal(const Vec3& normal, const Basis& body);

  // Model builders, shared with the baskets, the batch and the item models.
  static std::unique_ptr<Node3D> half_scene(const std::string& k, int i);
  static float half_turn(const std::string& k, int i);
  static std::array<std::shared_ptr<Material>, 2> materials(const std::string& k);
  static std::shared_ptr<Mesh> nut_mesh();

  // Shared by all fruit.
  static inline std::array<Object*, 2> claimed{nullptr, nullptr};
  static inline std::vector<Fruit*> all;
  static inline ObjectRef<Inventory> bag;
  static inline uint64_t stirred = 0;

  // The effects (fruit_fx.cpp).
  void _juice(const Vec3& at, const Vec3& across, const Vec3& vel, float amount, const char* sound);
  static void _fx_pool(Node* parent);
  static void _fx_play(const Vec3& at, const Vec3& dir, const Color& colour, const std::shared_ptr<class AudioStream>& sound,
                       float volume_db, float pitch, bool juice);
  void _buzz(int hand, float amplitude, float seconds) const;
  // Heals n hit points through the scene's "player_health" node, else the player's own health;
  // true only when hit points were gained.
  static bool heal(SceneTree* tree, int n, MonkePlayer* p = nullptr);
  static void boost(MonkePlayer* p, double secs = BOOST_TIME);
  static bool boosted(const MonkePlayer* p);
  static void end_boost(MonkePlayer* p);
  static void prewarm(Node* parent, const Vec3& at);
  static void prewarm_into(Node3D* holder, Node* pool_parent);
  // The boosts started on a player (each new banana moves the end).
  static int boost_token(const MonkePlayer* p);
  static std::shared_ptr<class Texture> splat_texture();
  static std::shared_ptr<class AudioStream> sound(const char* path);
  static std::shared_ptr<class AudioStream> pop_sound();

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  void physics_process(double dt) override;

  // The napper's side.
  bool _still_napping() const;
  void _wake_now(double dt, uint64_t frame);

 private:
  friend class FruitNapper;
  void _build();
  void _go();
  void _restore();
  void _rehome();
  void _nap(float gap);
  void _unnap();
  void _let_go();
  void _freeze_at(const Transform3D& t);
  void _forget_samples();
  bool _hand_step(int i, double dt);
  bool _blade_test(double dt);
  bool _in_grace(int hand);
  bool _own(Node* n) const;
  void _on_bump(Node* other);
  void _throw_from(int i);
  struct Throw {
    Vec3 linear{0.0f}, angular{0.0f};
  };
  Throw _throw_motion(int i) const;
  void _hide_halves();
  void _clear_pieces();
  void _attach_halves();

  Transform3D _home;
  double _held_t = 0.0;
  std::array<bool, 2> _was_grip{false, false};
  std::array<double, 2> _press_age{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  std::array<Vec3, 2> _hand_vel{Vec3(0.0f), Vec3(0.0f)};
  struct Sample {
    double t;
    Transform3D x;
  };
  std::array<std::vector<Sample>, 2> _track;
  std::map<std::string, Vec3> _prev;
  double _t = 0.0;
  std::vector<RigidBody3D*> _pieces;
  double _thrown_at = -1.0;
  int _thrown_by = -1;
  double _clock = 0.0;
  Vec3 _fly_vel{0.0f}, _fly_prev{0.0f};
  bool _flung = false;
  double _left_t = 0.0;
  Vec3 _nap_from{0.0f}, _nap_at{0.0f};
  int64_t _woke = -1;
  bool _parked = false;
  bool _fresh_halves = false;  // built but not yet under the body
};

// One node for all napping fruit: a distance test a step until the player has moved far enough
// that some fruit could wake.
class FruitNapper : public Node {
 public:
  FruitNapper() : Node("FruitNapper") {}
  std::string class_name() const override { return "FruitNapper"; }
  float slack = -1.0f;
  Vec3 at{0.0f};
  ObjectRef<MonkePlayer> who;
  static inline std::vector<Fruit*> list;
  static inline bool nap_new = false;
  static inline FruitNapper* me = nullptr;
  void enter_tree() override;
  void exit_tree() override;
  void physics_process(double dt) override;
};

}  // namespace vt
