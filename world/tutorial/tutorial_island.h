#pragma once
// TutorialIsland: a new player's first run. A small island floats 500 m above the ground behind
// the stump; the player pulls the sword from a stone, a wall rises behind a guide orb and chalk
// arrows, a big slime waits, and a drop off the island's waterfall edge ends the run beside the
// stump. While the run lasts the rest of the world is hidden and paused; it comes back one child
// of the main scene per physics step during the fall, and the landing saves that the run is done.
// Every start also builds two pieces of scenery: a giant waterfall column from the sky to the
// ground behind the stump, and a floating rock with a waterfall and a cloud seen from the hub.
//
// The island is read from "art/tutorial/newtut.glb" (meshes "Terrain", "Wall", "wATER" under its
// root). A model that is missing, lacks one of them, or gives no solid underside is one error line
// and no island: the first run then starts at the hub.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"

namespace vt {

class AudioPlayer3D;
class CPUParticles3D;
class CollisionShape3D;
class HubMap;
class Label3D;
class Material;
class Mesh;
class MeshInstance3D;
class MonkeAvatar;
class MonkePlayer;
class MonkeSword;
class OmniLight3D;
class PhysicsServer;
class PlayerHealth;
class ShaderMaterial;
class Slime;
class SlimeSpawner;
class StandardMaterial3D;
class StaticBody3D;
class Texture;

class TutorialIsland : public Node3D {
 public:
  static constexpr const char* ID = "tutorial_island";
  static constexpr const char* FLAG = "done";
  static constexpr float HEIGHT = 500.0f;
  static constexpr const char* MODEL = "res://art/tutorial/newtut.glb";
  static constexpr float TS = 2.0f;
  static constexpr float FLOOR_Y = -1.0f;
  // The start stands a couple of seconds' walk before the stone, so a new player sees it ahead and
  // a short tap of a walking key does not carry the body past it.
  static constexpr Vec2 SPAWN_XZ{9.6f, 0.0f};
  static constexpr Vec2 STONE_XZ{3.8f, 0.0f};
  static constexpr Vec3 STONE_SIZE{0.8f, 0.36f, 0.8f};
  static constexpr float HILT_UP = 0.28f;
  static constexpr float SLIME_X = -7.4f;
  static constexpr float FALL_X = -15.8f, FALL_Z = 0.0f;
  static constexpr float FALL_TOP_Y = -22.24f;
  static constexpr float FALL_BEHIND = 15.0f;
  static constexpr float FALL_W = 7.6f;
  static constexpr Color CHALK{0.8f, 0.8f, 0.76f, 1.0f};
  static constexpr Color CHALK_GLOW{1.0f, 0.95f, 0.7f, 1.0f};
  static constexpr float ORB_HOVER = 1.0f;
  static constexpr Color ORB_COLOR{1.0f, 0.86f, 0.55f, 1.0f};
  static constexpr Vec3 SKY_FALL_FROM_PC{-110.0f, 80.0f, 75.0f};
  static constexpr float SKY_ROCK_R = 10.0f;
  static constexpr float SKY_ROCK_DEPTH = 19.0f;
  static constexpr float SKY_FALL_LEN = 58.0f;
  // Where the stump stands from the hub spawn when no stump site has named its place.
  static constexpr Vec3 STUMP_FROM_SPAWN{-10.63f, 0.0f, 7.49f};
  static constexpr float LANDING_PAST = 2.2f;
  // The run.
  static constexpr float GRAB_RADIUS = 0.2f;
  // At the desk the grip key takes the hilt when the view is on it within this reach of the eyes and
  // this angle of the view's middle: a desk player cannot lean the hand onto it.
  static constexpr float DESK_REACH = 1.3f;
  static constexpr float DESK_AIM_COS = 0.9f;
  // What the guide says at the desk, by its step, over the orb: the keys for what that step asks.
  static constexpr std::array<const char*, 3> DESK_HINTS{
      "Walk up to the sword: W A S D walk, click and move the mouse to look.\n"
      "Look at its hilt, hold G and push the mouse away to pull it out.",
      "A slime waits past the wall. Hold the left mouse button and sweep the mouse to swing the sword.\n"
      "F and G close your hands to grab; E eats what a hand holds, B puts it in the bag.",
      "Beat the slime, then walk off the island's edge by the stream to go down."};
  static constexpr float PULL = 0.2f;
  static constexpr float WALL_LIFT = 3.4f;
  static constexpr float WALL_TIME = 1.8f;
  static constexpr std::array<int, 3> ARROW_STEP{1, 1, 2};
  static constexpr float ORB_SPEED = 2.4f;
  // The desk's words over the orb while it is before the view; once it is farther than HINT_LEAVE
  // (a cosine) to the side of the view or behind, they come HINT_AHEAD before the eyes, HINT_UP
  // above their height, until the view is back within HINT_BACK of it. They move there at
  // HINT_FOLLOW (1/s).
  static constexpr Vec3 HINT_OVER{0.0f, 0.42f, 0.0f};
  static constexpr float HINT_LEAVE = 0.64f;
  static constexpr float HINT_BACK = 0.87f;
  static constexpr float HINT_AHEAD = 1.8f;
  static constexpr float HINT_UP = 0.25f;
  static constexpr float HINT_FOLLOW = 6.0f;
  // Over the orb the words come down, still over it, so that they stand at most this far above the
  // view's middle (a tangent: 25 degrees of the desk's 40-degree half view): close by the stone the
  // orb hangs above the window while the view is on the hilt.
  static constexpr float HINT_TOP = 0.466f;
  static constexpr float FALL_BELOW = 4.0f;      // under the island's origin: the fall starts
  static constexpr float LAND_BELOW = 20.0f;     // a floor this far under the origin ends it
  static constexpr float SLOW_ABOVE = 25.0f;     // above the landing: the fall is slowed
  static constexpr float SLOW_FALL = -7.0f;
  static constexpr Color SLIME_DEEP{0.55f, 0.12f, 0.62f, 1.0f};
  static constexpr Color SLIME_LIGHT{1.0f, 0.55f, 0.95f, 1.0f};
  static constexpr uint64_t SLIME_SEED = 4242;
  // The big slime's ground ends this far short of the fall's edge and where the ground rises this
  // far above the path's middle (the banks).
  static constexpr float SLIME_EDGE_KEEP = 3.0f;
  static constexpr float SLIME_BANK = 0.3f;
  static constexpr const char* WATER_SHADER = "res://world/tutorial/sky_waterfall.glsl";
  static constexpr const char* ORB_SHADER = "res://world/tutorial/guide_orb.glsl";
  static constexpr const char* GRASS_TEX = "res://assets/textures/ground/grass.png";
  static constexpr const char* STONE_TEX = "res://assets/textures/ground/stone.png";
  static constexpr const char* DIRT_TEX = "res://assets/textures/ground/dirt.png";
  // The main scene's 3D children that a hidden world keeps showing and running, by class.
  static const std::vector<std::string>& keep_classes();
  // Its plain children that a hidden world pauses, by class.
  static const std::vector<std::string>& map_classes();

  TutorialIsland();
  ~TutorialIsland() override;
  std::string class_name() const override { return "TutorialIsland"; }

  // Set before the node enters the tree; not owned.
  MonkePlayer* player = nullptr;
  MonkeAvatar* avatar = nullptr;
  MonkeSword* sword = nullptr;
  // Whether a recorded replay is being watched (then the island stands as a finished run left it).
  std::function<bool()> replay;
  // The stump's place when a stump site has named one; else the fixed spot from the spawn.
  std::optional<Vec3> stump_place;
  // The main scene's other children the world hiding skips (the loading screen and the like).
  std::function<bool(Node*)> skip;
  // The island model read by the build.
  std::string model = MODEL;

  // Whether the tutorial may run in this process: not while it runs a script.
  static bool enabled();
  // Whether the saved flag says the run was finished.
  static bool done();
  static bool wanted() { return enabled() && !done(); }

  // Computes the places, builds the scenery and, when wanted, the island; where the player starts.
  Vec3 build(HubMap* map, PhysicsServer* space, Node3D* pc);
  Vec3 origin() const { return land + Vec3(-FALL_X, HEIGHT, -FALL_Z); }
  Vec3 to_world(const Vec3& local) const { return origin() + local; }
  Vec3 _top() const { return stump_top; }
  // The island's ground height at (x, z) in the island frame, or NaN.
  float _ground_y(float x, float z) const;
  Vec3 hilt() const;
  void add_slime(SlimeSpawner* spawner, PlayerHealth* health);
  void hide_world(Node* root);
  void pull_out(int hand);
  void physics_process(double dt) override;

  // The pieces of a build, for the build's own checks and the tests.
  struct Model {
    std::vector<Vec3> terrain, wall, water;  // triangles in the island frame
  };
  // Reads the island's triangles from a model file; the reason it cannot, else empty.
  static std::string read_model(const std::string& path, Model& out);
  // The solid box under the floor level: centre and size; none (zero size) without a vertex below 0.
  static AABB under_box(const std::vector<Vec3>& tris);

  std::string state = "off";
  Vec3 stump_at{0.0f}, stump_top{0.0f}, land{0.0f};
  Vec3 spawn_at{0.0f}, stone{0.0f};
  Node3D* _island = nullptr;
  StaticBody3D* _body = nullptr;
  std::vector<Vec3> _tris;
  Node3D* wall = nullptr;
  StaticBody3D* _wall_body = nullptr;
  float _wall_x = 0.0f, _wall_y0 = 0.0f;
  MeshInstance3D* sea = nullptr;
  std::vector<MeshInstance3D*> arrows;
  std::vector<std::shared_ptr<StandardMaterial3D>> _arrow_mats;
  Node3D* orb = nullptr;
  MeshInstance3D* _orb_core_node = nullptr;
  MeshInstance3D* _orb_halo = nullptr;
  std::shared_ptr<ShaderMaterial> _orb_glow;
  OmniLight3D* lamp = nullptr;
  Label3D* hint = nullptr;  // over the orb, shown at the desk; before the view when the orb is not
  bool hint_ahead = false;
  AudioPlayer3D* _chime = nullptr;
  std::array<std::vector<Vec3>, 3> _orb_path;
  Node3D* sky_fall = nullptr;
  MeshInstance3D* giant_fall = nullptr;
  AudioPlayer3D* _crackle = nullptr;
  AudioPlayer3D* _plop = nullptr;
  CPUParticles3D* _splash = nullptr;
  std::string build_error;  // why no island stands, when a wanted run could not build one

  // The run.
  int _held = -1;
  Vec3 _from{0.0f};
  std::array<bool, 2> _was_grip{false, false};
  float _wall_t = -1.0f;
  int guide_step = -1;
  int _orb_leg = 0;
  float _orb_flash = 0.0f;
  float _orb_t = 0.0f;
  Slime* slime = nullptr;
  std::vector<ObjectRef<Node3D>> hide_nodes;
  std::vector<std::pair<ObjectRef<Node>, ProcessMode>> _off_modes;
  struct Back {
    ObjectRef<Node> node;
    ProcessMode mode;
    bool show;
  };
  std::vector<Back> _back;
  size_t _back_at = 0;
  float sword_lift = 0.0f;  // the sword's rise out of the stone, read by pictures and tests

  // Emitted once when the player lands and the run is done.
  Signal<> finished;

 private:
  std::shared_ptr<StandardMaterial3D> _mat(const std::string& tex, float scale = 0.5f, bool triplanar = true);
  std::shared_ptr<Mesh> _terrain_mesh(const std::vector<Vec3>& tris, bool all_stone) const;
  std::shared_ptr<Mesh> _water_mesh(const std::vector<Vec3>& tris) const;
  std::shared_ptr<ShaderMaterial> _fall_mat(float rep, int lanes) const;
  bool _build_island();
  void _arrow(const Vec2& at, float turn);
  void _build_orb();
  void _giant_fall();
  void _sky_fall(const Vec3& at, const Vec3& spawn);
  AudioPlayer3D* _sfx(const std::shared_ptr<class AudioSample>& sound, float unit);
  void _make_splash();
  void _place_sword(float lift);
  void _pull();
  Vec3 _grip_point(int hand) const;
  bool _desk_aims_at_hilt() const;
  void _guide(int n);
  void _guide_update(double dt);
  void _place_hint(float dt);
  void _show_world();
  void _restore(const Back& b);
  void _landed();
  float _slime_ground(const Vec3& p) const;

  mutable std::map<std::string, std::shared_ptr<StandardMaterial3D>> _mats;
  uint64_t _start_ms = 0;
};

}  // namespace vt
