#pragma once
// StumpSite ("PlayerStump"): the player's base, a hollow tree stump a fixed step from the hub's
// spawn. It shows the stump model scaled so its floor ring has the stump rules' radius, walks on one
// triangle-mesh body, lifts itself clear of the ground under it, takes the hub's computer desk
// inside, lights the hollow and puts the public furnace with its "FURNACE" sign beside it. A hand
// touching the furnace, or the pointer picking it, opens the furnace card; the furnaces are
// advanced once a second on the real clock. Its bark's radius is the hub's one no-hit zone. The
// mirror and the wardrobe hang inside and are re-placed by every rebuild.
//
// Building pieces on the floor's cells (with the stall card) and the minion plot are built in and
// switched off: their hooks refuse while the stump rules' switches are off.
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "game/rules/stump.h"
#include "ui/cards/ui_laser.h"

namespace vt {

class CraftMerge;
class FurnaceCard;
class Inventory;
class Label3D;
class Material;
class Mesh;
class MeshInstance3D;
class MonkeAvatar;
class MonkePlayer;
class OmniLight3D;
class PhysicsServer;
class StallCard;
class StaticBody3D;
class StumpMinion;

// The stump model as measured once per process (model units).
struct StumpModel {
  std::shared_ptr<Mesh> mesh;
  std::vector<Color> colors;    // each surface's albedo
  std::vector<bool> center;     // whether a surface wears the "Center" material
  std::vector<Vec3> faces;      // every triangle, three points each
  float outer_r = 1.0f, floor_y = -0.6f, ceil_y = -0.25f, top_y = 0.35f, floor_r = 1.0f, top_r = 1.0f;
  bool ok = false;
};

// What hangs inside the stump and moves with its rebuilds (the mirror, the wardrobe).
class StumpFixture {
 public:
  virtual ~StumpFixture() = default;
  virtual void place() = 0;
};

class StumpSite : public Node3D, public LaserTarget {
 public:
  static constexpr const char* NAME = "PlayerStump";
  static constexpr const char* MODEL = "res://art/stump/treestump.glb";
  static constexpr const char* CENTER = "Center";
  static constexpr const char* BARK_TEX = "res://assets/textures/bark_128.png";
  static constexpr const char* WOOD_TEX = "res://assets/textures/wood_128.png";
  static constexpr const char* STONE_TEX = "res://assets/textures/stone_128.png";
  static constexpr Vec2 SPOT{-10.63f, 7.49f};
  static constexpr float GROUND_Y = -0.65f;
  static constexpr float DOOR_YAW = 1.5707963f;
  static constexpr float COMPUTER_ANGLE = 165.0f;
  static constexpr float COMPUTER_R = 0.5f;
  static constexpr float COMPUTER_MID = 0.65f;
  static constexpr float FLOOR_CLEAR = 0.08f;
  static constexpr float SEAT_SINK = 0.02f;
  static constexpr float TOUCH = 0.45f;
  static constexpr float WALK_AWAY = 3.5f;
  static constexpr Color GLOW{1.0f, 0.45f, 0.1f, 1.0f};
  static constexpr Color GLOW_CORE{1.0f, 0.82f, 0.35f, 1.0f};
  static constexpr Color MOUTH_COLD{0.08f, 0.06f, 0.05f, 1.0f};
  static constexpr Color LIGHT{1.0f, 0.75f, 0.45f, 1.0f};
  static constexpr Color STONE_TINT{1.15f, 1.1f, 1.05f, 1.0f};
  static constexpr Vec3 FURNACE_BOX{0.9f, 1.1f, 0.9f};
  static constexpr float SAFE_BELOW = 2.0f;
  static constexpr float UNDER_DEPTH = 3.0f;  // the solid under the floor
  static constexpr float SAFE_ABOVE = 6.0f;

  explicit StumpSite(std::string name = NAME) : Node3D(std::move(name)) {}
  ~StumpSite() override;
  std::string class_name() const override { return "StumpSite"; }

  // Set by the creator; the site never owns them.
  MonkePlayer* player = nullptr;
  MonkeAvatar* avatar = nullptr;
  Inventory* inventory = nullptr;
  Node3D* sword = nullptr;
  bool public_auto = false;
  FurnaceCard* furnace_card = nullptr;
  StallCard* stall_card = nullptr;
  Node3D* pieces_node = nullptr;
  Node3D* computer = nullptr;
  float ground_top = -std::numeric_limits<float>::infinity();
  float base_y = 0.0f;
  // The real clock in Unix seconds (tests move it); empty: Stump::now.
  std::function<double()> clock;
  // Building (switched off with the stump rules' switch).
  bool build_mode = false;
  std::string build_kind;
  int cursor_x = 0, cursor_z = 0;
  // The minion workers' plots (only while the minions are switched on): the first plot, every plot
  // in the kinds' order, the workers as they are made, the first one, the slime fighter and the chest
  // they fill.
  Node3D* plot = nullptr;
  std::vector<Node3D*> plots;
  std::vector<StumpMinion*> minions;
  StumpMinion* minion = nullptr;
  StumpMinion* fighter = nullptr;
  Node3D* minion_chest = nullptr;

  // The public furnace's record: the stump rules' saved one.
  static FurnaceRecord& public_furnace() { return Stump::public_furnace(); }

  // The hub's spawn plus SPOT, on the ground found from 30 m above.
  static Vec3 fixed_spot(const Vec3& spawn, const std::function<std::optional<float>(const Vec3&)>& ground);
  static bool in_safe_zone(const Vec3& p, const Vec3& centre);
  static StumpSite* add_to(Node* parent, const Vec3& at, MonkePlayer* who, MonkeAvatar* av, Inventory* inv);

  static const StumpModel& model();
  static float scale_k();
  static float outer_radius();
  static float top_radius();
  static float top_y();
  static float floor_height();
  static Color bark_color();
  static Transform3D computer_xform();

  void seat(PhysicsServer* space);
  void rebuild();
  void adopt_computer(Node3D* terminal);
  Node3D* add_public_furnace(const Vec3& local);
  void seat_public_furnace();
  float floor_y() const { return floor_height(); }
  Transform3D model_xform() const;
  Node3D* openable_at(const Vec3& p, float reach) const;
  void open_piece(Node3D* n);
  Node3D* open_node() const { return _open.get(); }
  Node3D* public_node() const { return _furnace.get(); }
  MeshInstance3D* public_mouth() const { return _mouth; }
  bool mouth_lit(MeshInstance3D* mouth) const;
  StaticBody3D* body() const { return _body; }
  // The node shown for the piece on a cell, or none.
  Node3D* piece_node(int64_t x, int64_t z) const;
  OmniLight3D* light() const { return _light; }

  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;

  // Building hooks; each refuses while building is switched off.
  void set_build_mode(bool on, const std::string& kind = "");
  void move_cursor(int dx, int dz);
  bool build_place(int rot = 0);
  bool build_rotate();
  bool build_remove();
  // Minion hooks; they refuse while the minions are switched off. The plot is on while the player
  // is inside the stump; turning it on catches up the time away.
  void set_minions_on(bool on);
  bool minions_on() const { return _plot_on; }
  int64_t open_minion_chest();
  int64_t whip_at(const Vec3& p);
  // Whether the player stands inside the hollow (the privacy and plot test).
  bool player_inside() const;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  void physics_process(double dt) override;
  // The once-a-second work at Unix time t (the process runs it; tests call it).
  void tick(double t);

 private:
  double _now() const;
  void _make_materials();
  void _update_glows();
  void _make_pieces();
  void _dress_piece(Node3D* n, const std::string& kind);
  void _place_stall();
  // The minion plots (stump_site_minions.cpp).
  void _make_plots();
  void _place_plots();
  void _minion_tick(double t);
  void _minion_physics(double dt);
  void _sync_fur();
  Json* _producer_near(const Vec3& p);
  FurnaceRecord* _record_of(Node3D* n) const;
  std::vector<std::pair<Node3D*, FurnaceRecord*>> _furnaces();
  struct PieceNode {
    ObjectRef<Node3D> node;
    int64_t x = 0, z = 0;
    std::string kind;
  };
  std::vector<PieceNode> _pieces;
  MeshInstance3D* _model = nullptr;
  StaticBody3D* _body = nullptr;
  OmniLight3D* _light = nullptr;
  MeshInstance3D* _cursor = nullptr;
  CraftMerge* _merge = nullptr;
  ObjectRef<Node3D> _furnace;
  MeshInstance3D* _mouth = nullptr;
  StaticBody3D* _furnace_body = nullptr;
  ObjectRef<Node3D> _open;
  ObjectRef<Node3D> _picked;
  std::shared_ptr<Material> _bark, _stone, _cold, _glow, _wood, _marker;
  double _clock = 0.0;
  bool _plot_on = false;
  double _whip_cd = 0.0;
  std::array<int, 3> _fur_seen{-1, -1, -1};
  bool _set_up = false;
  bool _setting_up = false;
};

}  // namespace vt
