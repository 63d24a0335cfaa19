#pragma once
// StumpMinion: one small monke worker on a dirt plot inside the stump, endlessly acting out its job
// (chopping mini trees, fighting slimes, shaking fruit off a palm, mining a rock, scooping goo,
// breaking skeletons). Every finished job puts one item into the stump's minion chest through the
// stump rules; its name tag shows its kind and level. The site makes the plots and switches them
// (world/stump/stump_site_minions.cpp); the whole feature is switched off with the minions.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"

namespace vt {

class Label3D;
class Material;
class MeshInstance3D;
class MonkeAvatar;
class Slime;

// A small skeleton of bone-white shapes for the bone breaker's plot: its arms and skull break off
// and fly, it falls apart, and it stands up again whole.
class MiniSkeleton : public Node3D {
 public:
  enum class State { IDLE, DEAD };
  static constexpr std::array<const char*, 3> PARTS = {"arm_l", "arm_r", "skull"};
  static constexpr Color BONE{0.93f, 0.9f, 0.8f, 1.0f};

  explicit MiniSkeleton(std::string name = "MiniSkeleton") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "MiniSkeleton"; }

  State state = State::IDLE;

  void setup(uint64_t seed);
  void revive();
  void die();
  bool alive() const { return state != State::DEAD; }
  bool is_off(const std::string& part) const;
  void break_off(const std::string& part, const Vec3& dir);
  void flash();
  // The idle sway and the flying limbs.
  void animate(double dt);

 private:
  struct Part {
    std::string name;
    Node3D* node = nullptr;
    Transform3D rest;
    bool off = false;
    Vec3 vel{0.0f}, spin{0.0f};
    double flying = 0.0;
  };
  Node3D* _add_part(const std::string& name, const Vec3& at);
  std::vector<Part> _parts;
  std::shared_ptr<Material> _lit;
  Rng _rng;
  double _clock = 0.0, _flash = 0.0;
  bool _was_lit = false;
};

class StumpMinion : public Node3D {
 public:
  enum class State { WALK_OUT, CHOP, WALK_BACK, REST };

  static constexpr float SCALE = 0.5f;
  static constexpr int PLOT = 2;
  static constexpr float CELL = 0.8f;
  static constexpr float WALK = 0.45f;
  static constexpr double CHOP_TIME = 2.4;
  static constexpr double REST_TIME = 1.2;
  static constexpr double CHOP_RATE = 2.2;
  static constexpr float TREE_H = 1.1f;
  static constexpr int WOOD_PER_CHOP = 1;
  static constexpr float SLIME_K = 0.7f;
  static constexpr int SLIMES = 3;
  static constexpr double RESPAWN = 4.0;
  static constexpr double FIGHT_TIME = 1.6;
  static constexpr int GOO_PER_KILL = 1;
  static constexpr float SKEL_K = 0.42f;
  static constexpr int SKELS = 2;
  static constexpr float PALM_SCALE = 0.11f;
  static constexpr double SHAKE_T = 1.8;
  static constexpr double PICK_T = 0.75;
  static constexpr double FALL_T = 0.45;
  static constexpr double REGROW_T = 3.0;
  static constexpr double MINE_T = 2.2;
  static constexpr double MINE_RATE = 1.6;
  static constexpr double SCOOP_T = 2.0;
  static constexpr double SCOOP_RATE = 1.25;
  static constexpr float LABEL_UP = 0.42f;
  static constexpr Color LABEL{1.0f, 0.97f, 0.82f, 1.0f};
  static constexpr Color DIRT{0.42f, 0.3f, 0.2f, 1.0f};

  struct Kind {
    const char* kind;
    const char* name;
    const char* item;
    double cycle;  // seconds of one job, for the offline catch-up
  };
  static constexpr std::array<Kind, 7> KINDS = {{{"wood", "Woodcutter", "wood", 9},
                                                 {"combat", "Slime Slayer", "slime_ball", 8},
                                                 {"banana", "Banana Picker", "banana", 10},
                                                 {"coconut", "Coconut Cracker", "coconut", 11},
                                                 {"ore", "Miner", "iron_ore", 10},
                                                 {"slime", "Goo Scooper", "slime_ball", 9},
                                                 {"bones", "Bone Breaker", "bone_fragment", 10}}};
  // The plots' order.
  static constexpr std::array<const char*, 7> ORDER = {"wood", "combat", "banana", "coconut", "ore", "slime", "bones"};
  // Working plots per stump level.
  static constexpr std::array<int, 3> PLOTS_AT = {3, 5, 7};

  explicit StumpMinion(std::string name = "Minion") : Node3D(std::move(name)) {}
  ~StumpMinion() override;
  std::string class_name() const override { return "StumpMinion"; }

  static const Kind* kind_row(const std::string& kind);
  static float plot_size() { return float(PLOT) * CELL; }
  static int plots_for(int level);
  // The centre of slot i on a grid of side `size`, in the stump's space at floor height 0.
  static Vec3 slot_center(int i, int size);
  // "Plot" names and minion names by kind: "SlimePlot" / "Fighter" for combat, else the
  // capitalised kind + "Plot" / "Minion".
  static std::string plot_name(const std::string& kind);
  static std::string minion_name(const std::string& kind);
  // A piece of the building kit standing on its footprint's centre, scaled so that its height (or,
  // with `largest`, its largest extent) is h, under a new node of that name (its scaled size into
  // `size`); none when the kit lacks the piece.
  static Node3D* kit_prop(Node3D* parent, const std::string& name, const std::string& piece, float h, Vec3* size = nullptr,
                          bool largest = false);
  // The label colour of an item: LABEL moved 45 % toward the item's colour lightened 35 %.
  static Color label_color(const std::string& item);

  std::string kind;
  MonkeAvatar* avatar = nullptr;
  Label3D* label = nullptr;
  State state = State::REST;
  int trips = 0;
  int64_t made = 0;
  int chops = 0;
  int kills = 0;
  double clock = 0.0;  // the job clock: seconds in the current state
  Vec3 home{-0.36f, 0.0f, 0.36f};
  Vec3 spot{0.0f};
  Vec3 pos{0.0f};
  float yaw = 0.0f;
  std::vector<Node3D*> trees;  // the work targets
  std::vector<Vec3> spots;
  int target = 0;
  bool fights = false;
  std::vector<Slime*> slimes;
  std::vector<MiniSkeleton*> skels;
  std::vector<double> respawn;  // per target, seconds left while dead
  std::vector<Node3D*> fruit;
  std::vector<float> growth;  // per fruit, 0..1
  std::vector<Vec3> fruit_at;
  int dropping = -1;          // the fruit falling or lying at the spot
  Node3D* chip = nullptr;
  Vec3 chip_v{0.0f}, chip_spin{0.0f};
  std::vector<Node3D*> bubbles;
  // Unix time for what is produced (the site's clock); empty: the stump rules' clock.
  std::function<double()> now;

  // Builds the avatar, the props of its kind and the label. Safe to call once.
  void setup(const std::string& kind);
  // One frame of the job cycle and the pose (the node's process runs it while its plot runs).
  void step(double dt);
  // Redraws the name tag when the level changed.
  void refresh_label();
  void set_fur(const Color& c);
  void set_running(bool on);
  bool running() const { return _running; }
  // The looks of props and targets, also while walking and resting.
  void animate_props(double dt);
  // How many of the fruit are fully grown.
  int grown() const;
  // The level the label shows.
  int label_level() const { return _label_level; }

  void process(double dt) override;

 private:
  const Kind* _row() const;
  void _make_avatar();
  void _make_label();
  void _make_trees();
  void _make_slimes();
  void _make_skeletons();
  void _make_palm();
  void _make_rock();
  void _make_puddle();
  void _face(const Vec3& at);
  bool _walk(const Vec3& to, double dt);
  bool _pick_target();
  void _work(double dt);
  void _produce(int64_t n);
  void _next_target();
  void _pose(double dt);
  Vec3 _target_pos() const;

  double _t = 0.0;          // the walking bob's clock
  double _prev_work = 0.0;  // the work clock of the last frame
  bool _running = false;
  bool _set_up = false;
  int _label_level = 0;
  float _lean = 0.0f;
  Node3D* _palm = nullptr;
  Node3D* _rock = nullptr;
  Node3D* _pool = nullptr;
  Rng _rng;
};

}  // namespace vt
