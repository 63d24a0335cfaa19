#pragma once
// Potions: glass bottles held in the hands. A grip takes one, the other hand pulls its cork, and
// tipping its neck to the mouth drinks it; tipped to another player's mouth it feeds them, let go
// in another player's gripping hand it is handed over, over the shoulder it goes into the bag, and
// otherwise it is thrown: a thrown brew shatters and splashes its effect round it.
//
// Potion is one pooled bottle; PotionSpawner owns the pool of four, puts a size potion at the
// waterfall every five minutes, gives bottles into a hand (from the bag, a friend, the wrist menu),
// plays the body-size boing and re-applies the one movement tuning when the potion effects or the
// worn gloves change; PotionBody is the local player's effect receiver that splashes soak. What a
// drink does is the rules' (Potions, PotionFx); size and movement go through the wrist menu.
//
// A bottle whose loss would lose the player an item (taken from the bag, handed over by a friend,
// picked up, or lying shared with the room) is kept: a new bottle never takes its pool slot while
// it lies free, it returns to the bag first.
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "engine/math/transform3d.h"
#include "game/rules/has_potion_fx.h"
#include "net/replication/shared_drops.h"

namespace vt {

class AudioPlayer;
class AudioPlayer3D;
class HubMap;
class Image;
class Inventory;
class Material;
class Mesh;
class MeshInstance3D;
class MonkeAvatar;
class MonkeNet;
class MonkePlayer;
class MonkeSword;
class ModMenu;
class RigidBody3D;
class CollisionShape3D;

class Potion : public Node3D, public SharedDropNode {
 public:
  static constexpr float GRAB_RADIUS = 0.2f;
  static constexpr double GRAB_GRACE = 0.15;
  static constexpr float CORK_REACH = 0.09f;
  static constexpr float SWAP_RADIUS = 0.07f;
  static constexpr float SEAT = 0.03f;
  static constexpr float PULL_DIST = 0.06f;
  static constexpr Vec3 MOUTH{0.0f, -0.07f, -0.07f};
  static constexpr float MOUTH_REACH = 0.13f;
  static constexpr float TIP_DOT = 0.55f;
  static constexpr double SIP_TIME = 0.35;
  static constexpr double SIP_HOLD = 0.2;
  static constexpr float THROW_SHATTER = 1.2f;
  static constexpr float THROW_BOOST = 1.15f;
  static constexpr double THROW_WINDOW = 0.08;
  static constexpr double SHATTER_AFTER = 0.06;
  static constexpr float STRAY = 60.0f;
  static constexpr float STRAY_DROP = 40.0f;
  static constexpr float REACH = 3.0f;  // hands farther than this (x body scale) take nothing
  static constexpr float CORK_Y = 0.115f;
  static constexpr float NECK_TOP = 0.105f;
  static constexpr Vec3 LOOSE_CORK{0.075f, 0.16f, 0.0f};
  static constexpr double CORK_FALL = 0.5;
  static constexpr float CORK_FALL_SPEED = 3.0f;
  static constexpr uint32_t LAYER = 8;       // the hand-held objects' physics layer
  static constexpr uint32_t WORLD_MASK = 1;
  static constexpr int SPLASH_CUBES = 24;

  struct Kind {
    const char* id;
    Color liquid, glow;
  };
  static const std::array<Kind, 5> KINDS;
  // The row of an id; ids the table lacks read as the giant potion.
  static const Kind& kind_of(const std::string& id);
  static bool known(const std::string& id);

  // The shared bottle parts, built once for every bottle and the bag icons.
  static void build_shared();
  static std::shared_ptr<Mesh> part_mesh(const std::string& part);  // body, shoulder, neck, liquid, cork
  static std::shared_ptr<Material> glass_material();
  static std::shared_ptr<Material> cork_material();
  static std::shared_ptr<Material> liquid_material(const std::string& kind);
  // A size by size image, each pixel a colour drawn from the list by a generator of that seed.
  static Image pixel_image(const std::vector<Color>& colours, int size, uint32_t seed);

  Potion();
  ~Potion() override;
  std::string class_name() const override { return "Potion"; }

  std::string kind = "potion_giant";
  bool active = false, corked = true, loose = false, thrown = false, funsies = false;
  // Losing it would lose an item (see the file's head).
  bool kept = false;
  int held = -1, cork_hand = -1;
  ObjectRef<MonkePlayer> player;
  ObjectRef<MonkeSword> sword;
  ObjectRef<MonkeAvatar> avatar;
  // At the desk a bottle brought to the mouth has its cork pulled by the other hand unasked.
  bool desk_uncork = false;

  static inline std::vector<Potion*> all;
  static inline ObjectRef<Inventory> bag;  // when the fruit's bag is not set
  static inline MonkeNet* net = nullptr;

  Signal<std::string> drunk;
  Signal<std::string> stored;
  Signal<> corked_off;
  Signal<std::string, int> shattered;

  void activate(const std::string& kind, const Transform3D& at, float scale = 1.0f);
  void deactivate();
  bool hold(int hand);
  bool fill(const std::string& brew);
  void pop_cork();
  void cork_in();
  // Uncorked with no cork to show (it stayed with whoever pulled it).
  void lose_cork();
  void drink();
  void feed_friend(int peer);
  bool store();
  int shatter();

  Vec3 pos() const;
  Vec3 cork_pos() const;
  Vec3 mouth_pos() const;
  Vec3 up() const;
  Transform3D grip_point(int hand) const;
  Transform3D body_transform() const;
  RigidBody3D* body() const { return _body; }
  bool cork_seated() const { return _cork_state == Cork::SEATED; }

  // SharedDropNode.
  bool net_loose() const override { return active && held < 0; }
  Vec3 net_pos() const override { return pos(); }
  void net_take() override { deactivate(); }

  void enter_tree() override;
  void exit_tree() override;
  void physics_process(double dt) override;
  void process(double dt) override;

  // One physics step of the hand handling (the physics step calls it; tests may too).
  void step(double dt);

 private:
  enum class Cork { SEATED, HAND, LOOSE, FALLING, HIDDEN };
  struct Sample {
    double t;
    Vec3 p;
  };
  void _build();
  void _let_go(const Vec3& at);
  void _release_claims();
  bool _claim(int hand);
  void _freeze_at(const Transform3D& xf);
  void _place_held();
  void _place_cork();
  void _sip(double dt);
  void _buzz(int hand, float amp, float secs) const;
  void _play(const std::shared_ptr<class AudioSample>& s, float pitch);
  void _splash(const Vec3& at);
  float _bs() const;
  bool _grip(int hand) const;
  bool _sword_hand(int hand) const;

  RigidBody3D* _body = nullptr;
  CollisionShape3D* _shape = nullptr;
  MeshInstance3D* _liquid = nullptr;
  MeshInstance3D* _cork = nullptr;
  AudioPlayer3D* _sound = nullptr;
  Cork _cork_state = Cork::SEATED;
  Transform3D _cork_xf;
  double _cork_left = 0.0;
  float _scale = 1.0f;
  std::array<bool, 2> _was_grip{false, false};
  std::array<double, 2> _press_age;
  std::array<Vec3, 2> _hand_vel{Vec3(0.0f), Vec3(0.0f)};
  std::array<std::optional<Vec3>, 2> _last_hand;
  std::array<std::deque<Sample>, 2> _track;
  double _clock = 0.0;
  double _since_throw = 0.0;
  double _sip_t = 0.0;
  int _friend = 0;
  double _held_t = 0.0;
  Vec3 _home{0.0f};
  Rng _rng{0x9071u};
};

// The local player's potion effect receiver: splashes within reach soak it.
class PotionBody : public Node3D, public HasPotionFx {
 public:
  static constexpr float ABOVE = 0.6f;
  PotionBody();
  std::string class_name() const override { return "PotionBody"; }
  PotionFx* fx = nullptr;  // none: its own set
  ObjectRef<Node3D> follow;
  PotionFx& potion_fx() override { return fx ? *fx : _own; }
  void enter_tree() override;
  void process(double dt) override;

 private:
  PotionFx _own;
};

class PotionSpawner : public Node3D {
 public:
  static constexpr int POOL = 4;
  static constexpr double BOING_TIME = 0.8;
  static constexpr std::array<float, 4> SPOT_RINGS{1.2f, 2.2f, 3.5f, 5.0f};
  // Beside a tall fall's pool: the rings and the most the bank may rise above the foot.
  static constexpr std::array<float, 7> FOOT_RINGS{2.2f, 3.5f, 5.0f, 6.5f, 8.0f, 9.5f, 11.0f};
  static constexpr float FOOT_RISE = 6.0f;
  static constexpr const char* GROUP = "potion_spawner";
  static constexpr float ARROW_HIT = 0.05f;  // how near a bottle's middle an arrow's tip passes to hit it
  static constexpr float FLAT_ENOUGH = 0.75f;  // the least up-facing ground a waterfall bottle stands on

  PotionSpawner();
  ~PotionSpawner() override;
  std::string class_name() const override { return "PotionSpawner"; }

  ObjectRef<MonkePlayer> player;
  ObjectRef<MonkeAvatar> avatar;
  ObjectRef<MonkeSword> sword;
  ObjectRef<Inventory> inventory;
  HubMap* map = nullptr;
  ModMenu* mod = nullptr;
  std::array<Potion*, POOL> pool{};
  // Where a bottle that no pool slot can take goes when it is an item (id, count; true when taken):
  // the interface root's tray. Empty: the bag only.
  std::function<bool(const std::string& id)> tray;

  Potion* give(const std::string& kind, int hand = 1, bool keep = true);
  // As give, hanging at a world point instead of at the hand (at the desk: where a grip key takes it).
  Potion* give_at(const std::string& kind, const Vec3& at, bool keep = true);
  Potion* receive_from_friend(const std::string& kind, int hand, bool corked = true);
  Potion* spawn_at_waterfall(const std::string& kind = "");
  Vec3 waterfall_spot() const;
  // A bottle handed over or fed that the other refused: back at the hand it left (held when that
  // hand is still closed).
  void take_back(const std::string& kind, int hand, bool corked);
  // The kinds of the bottles a hand holds (for the others to see).
  std::vector<std::string> in_hand(int hand) const;
  int funsies_out(const std::string& kind) const;

  double countdown() const { return _countdown; }
  float scale() const { return _scale; }
  bool boinging() const { return _boing_t >= 0.0; }

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  // The bow's flying arrows break the brews whose bottle their tip passes.
  void physics_process(double dt) override;

 private:
  Potion* _slot(bool for_item);
  Transform3D _at_hand(int hand) const;
  void _on_drink(double target);
  void _boing_to(double target);
  void _watch_moves();
  void _keep(const std::string& kind);
  std::string _signature() const;

  double _countdown = 300.0;
  double _boing_t = -1.0;
  float _boing_from = 1.0f, _boing_to_scale = 1.0f;
  float _scale = 1.0f;
  std::optional<std::string> _last_sig;
  std::vector<std::optional<Vec3>> _arrow_tips;  // each flying arrow's tip at the last step
  AudioPlayer* _boing = nullptr;
  Rng _rng{0x5107u};
};

}  // namespace vt
