#pragma once
// IslandLayout: what stands where on one kingdom island once its heightfield exists. It runs on the
// island's worker thread and computes rows only: the placement registries (pieces, footprints,
// busy circles, collision faces), the docks' and rib cages' boxes as triangle lists and collision
// boxes, the dock signs, the lamp posts and gate lanterns, the walkways' carving, paint and path
// records, and the beach palms. The main thread later turns those rows into nodes in time slices;
// nothing here makes a node.
//
// The steps run in a fixed order from the spec's seed, and every step reserves its ground with busy
// circles, so later steps keep clear of earlier ones and every peer lays out the same island.
// Island-local metres; yaws in degrees unless said otherwise. Built without floating-point
// contraction (see CMakeLists).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/json.h"
#include "engine/math/rng.h"
#include "engine/math/transform3d.h"
#include "world/islands/heightfield.h"
#include "world/islands/placement.h"
#include "world/islands/spec.h"
#include "world/islands/terrain.h"
#include "world/islands/wilds.h"
#include "world/kit/custom_paths.h"
#include "world/kit/kit_merge.h"

namespace vt {

struct IslandEdit;

class IslandLayout {
 public:
  // --- settling hand-edited pieces ---
  static constexpr double EDIT_HOUSE_BURY = 0.9, EDIT_HOUSE_FLOAT = 0.25;
  static constexpr double EDIT_PROP_BURY = 0.2, EDIT_PROP_FLOAT = 0.08;
  static constexpr double EDIT_PAD_EASE = 1.5, EDIT_LIFT = 0.03, ICE_Y = 0.8;
  // --- walls and fences ---
  static constexpr double WALL_T = 3.4, FENCE = 2.4, MAX_PITCH = 0.9, WALL_PITCH = 0.3;
  static constexpr double STONE_LEDGE = 0.0599, LAMP_DRY = 0.6, LAMP_DOCK_CLEAR = 1.0;
  static constexpr double SCALE = 6.6;
  // --- walkways ---
  static constexpr double WALK_EPS = 0.025, WALK_FLAT = 1.2, WALK_EASE = 3.5;
  static constexpr int WALK_SMOOTH = 8, WALK_PIN = 8;
  static constexpr double WALK_DRY = 0.45, WALK_LEVEL = 0.12, WALK_VIEW = 90.0, DOCK_W = 3.2;
  static constexpr uint8_t PAINT_INSIDE = 1, PAINT_EDGE = 2, PAINT_BESIDE = 4;
  // --- the layout ---
  static constexpr double BEACH = 1.7, LAMP_BANK = 0.4, LAMP_DECK_CLEAR = 0.3;
  static constexpr double POST_H = 2.3, ARM = 0.55;
  static constexpr Color WEATHERED{0.22f, 0.25f, 0.37f};
  static const std::array<Color, 3> HIDE;
  static constexpr Color DOOR{0.06f, 0.045f, 0.035f};
  static const std::array<const char*, 9> WALK_CLEAR;
  static constexpr int PALM_VARIANTS = 5;
  // --- docks, rib cages and boxes ---
  static constexpr double DECK_Y = 0.7, END_DEPTH = 1.2, SIGN_Y = 2.6, SIGN_TEXT_Z = 0.07;
  static constexpr Color SIGN_FACE{0.6f, 0.56f, 0.58f};
  static constexpr double DOCK_WALK = 260.0;  // how far the fitter walks along a dock's line

  struct CollisionBox {
    Transform3D xf;
    Vec3 size{1.0f};
    std::string surface = "wood";
  };
  struct Sign {
    Transform3D board;  // the board's face box: basis scaled to its size, at its centre
    Transform3D text;   // the title's frame (unscaled), facing the dock's local +z
    std::string title;
  };
  struct Lamp {
    Vec3 at{0.0f};   // a post's foot, or a hanging lantern's mount
    double yaw = 0;  // radians
    bool hanging = false;
  };
  struct CapGroup {
    double area = 0;
    AABB box;
  };
  // A segment fit: the origin height, the pitch it follows (radians) and its worst burial.
  struct RunFit {
    double y = 0, pitch = 0, burial = 0;
  };
  struct RunSeg {
    Vec2 c{0.0f};
    double len = 0;
    RunFit fit;
  };
  // A walk line (one map per line in the Part's words).
  struct WalkLine {
    std::vector<Vec2> pts;
    double w = 2.6;
    bool dock = false;
    std::optional<std::pair<double, double>> pin;
    std::array<bool, 2> joined{false, false};
    std::array<double, 2> meet{0.0, 0.0};
  };

  // The island it lays out: its spec (the layout writes the fitted docks and lamp spots back), its
  // analytic ground and its heightfield (carved in place on generated islands).
  IslandLayout(IslandSpec& spec, const IslandGround& ground, IslandHeightfield hf, const IslandEdit* edit = nullptr);
  IslandLayout(const IslandLayout&) = delete;  // its placement's hooks point back at it

  IslandSpec& spec;
  const IslandGround& g;
  IslandHeightfield hf;
  const IslandEdit* edit = nullptr;
  std::string id;
  double radius = 60.0;
  IslandPlacement pl;
  Rng rng;

  // The rows the main thread turns into nodes.
  std::vector<CollisionBox> boxes;
  MeshArrays wood, bone, canvas;
  MeshArrays logs;  // the palisades' stakes
  bool bone_used = false;
  std::vector<Sign> signs;
  // The words on the signposts' arms, one a face: where each arm points (the dock, the town, the
  // wilds), in the post's frame as the custom kit makes it.
  std::vector<Sign> post_words;
  static constexpr double ARM_LOW = 1.5, ARM_HIGH = 1.85, ARM_LOW_YAW = 160.0, ARM_HIGH_YAW = 20.0;
  static constexpr double ARM_TEXT_X = 0.42, ARM_TEXT_Z = 0.036;
  std::vector<Lamp> lamps;
  Json palms = Json::array();
  std::vector<WalkwaySpec> walkways;
  WalkwayBuild walk_build;  // the path kit's record of the walkways (worker)
  KitMerge::Groups merged;  // the placed kit pieces merged by cell and surface (worker)
  // The walkways' carving (height change per grid point), its box and the paint bits.
  std::vector<float> carve;
  double carve_x0 = 0, carve_z0 = 0, carve_x1 = -1, carve_z1 = -1;
  std::vector<uint8_t> paint;
  // Houses remembered by the settling, and the pads cut for edited houses (row index: height).
  std::map<size_t, double> padded;
  std::map<std::string, std::vector<CapGroup>> caps;

  // The wilds' records the land foes read: their spawn points (at most 14, at least 12 m apart),
  // the bridge deck's points from end to end (empty without a bridge), the camps, and the camps'
  // fires as ground light pools for the island's lantern set.
  std::vector<Vec3> wild_spawns;
  std::vector<Vec3> bridge;
  std::vector<OrcCamp> camps;
  struct FirePool {
    Vec3 centre{0.0f};
    double radius = 0, strength = 1.0;
  };
  std::vector<FirePool> fire_pools;

  // --- the whole stage (worker) ---
  // Carves the walkways (generated) or cuts the edited houses' pads, right after the heights.
  void after_heights();
  // The layout in its fixed order.
  void run();
  // Merges the placed pieces into the kit groups and builds the walkways' record (worker, once the
  // kits are warm). frost: the biome's.
  void merge(float frost);
  // A digest of every row it made, for the peers' comparison.
  uint64_t digest() const;

  // --- ground ---
  double ground_at(double x, double z) const;
  double mesh_y(double x, double z) const { return hf.mesh_y(x, z); }
  double slope_at(double x, double z) const;
  // The steepest rise to six points 1 m round, in degrees (y: the ground at the point, if known).
  double slope_fast(double x, double z, std::optional<double> y = std::nullopt) const;
  bool edited() const;

  // --- 14.109: settling hand-edited pieces ---
  static bool _edit_house(const std::string& piece);
  static std::vector<Vec3> _base_feet(const std::string& piece, const Transform3D& xf, bool big);
  void _edit_pads(const std::vector<std::pair<std::string, Transform3D>>& rows);
  std::vector<std::pair<std::string, Transform3D>> _settle_edit(const std::vector<std::pair<std::string, Transform3D>>& rows);
  Transform3D _edit_y(const Transform3D& xf, const std::vector<Vec3>& feet, double bury, double flt) const;
  double _flush_lift(const std::string& piece, const Transform3D& xf);
  static Transform3D _out_of_houses(const std::string& piece, const Transform3D& xf,
                                    const std::vector<std::pair<std::string, Transform3D>>& houses);
  const std::vector<CapGroup>& _caps(const std::string& piece);

  // --- 14.110: walls and fences ---
  void wall(const std::vector<Vec2>& pts, bool closed, const std::vector<int>& gates, const std::string& tower);
  void fence(const std::vector<Vec2>& pts, bool closed, const std::string& piece = "fence_wood_straight",
             const std::vector<int>& gates = {});
  RunFit _fit_run(Vec2 c, Vec2 u, double len, double half_w = 0.0, double max_pitch = MAX_PITCH) const;
  std::vector<RunSeg> _fit_edge(Vec2 a, Vec2 b, int segs, double half_w, double bury, bool split,
                                double max_pitch = MAX_PITCH) const;
  static double run_tall(const RunFit& fit, double height);
  static Basis run_basis(double yaw, bool along_x, double pitch, const Vec3& scale);
  static std::array<Vec2, 4> foot_quad(const std::string& piece, const Transform3D& xf, double inset = 0.0);
  static double shared_area(const std::vector<Vec2>& a, const std::vector<Vec2>& b);
  bool _run_blocked(const std::array<Vec2, 4>& quad, const std::vector<size_t>& exempt) const;

  // --- 14.111: walkways ---
  // A pure function of the island's ramps, paths and docks.
  static std::vector<WalkLine> walk_lines(const IslandGround& g, const Json& docks, bool edited);
  Vec2 walk_clear(double x, double z, double pad);
  static Color walk_tint(const Json& biome);
  void _carve_walks();
  double _carve_at(double x, double z) const;
  double _hl(int i, int j) const;
  double _pad_weight(double x, double z, double ease = 3.0) const;
  bool _in_pad(double x, double z) const;
  double _dock_clear(double x, double z) const;
  struct Join {
    std::vector<Vec2> pts;
    double dist = 0;
  };
  std::vector<std::vector<Vec2>> _dry_runs(const std::vector<Vec2>& pts, double half = 0.0,
                                           const std::vector<Join>& joins = {}) const;
  static void _close_run(std::vector<Vec2>& run, std::optional<Vec2> last, std::vector<std::vector<Vec2>>& runs);
  // The walkways' path records (generated islands), for the path kit.
  void _walkway_specs();
  // The words on every signpost's arms.
  void _signpost_words();

  // --- 14.112: the layout's own tools ---
  void scatter(const std::vector<std::string>& pieces, int n, double cx, double cz, double r,
               const std::vector<std::string>& kinds = {"grass"}, Vec2 mult = Vec2(0.8f, 1.25f), bool wet = false,
               double tree_k = 1.0);
  Vec2 lamp_spot(double x, double z) const;
  bool _lamp_ok(double x, double z, double road) const;
  double _road_dist(double x, double z) const;
  double post_y(double x, double z) const;
  std::string lamp_blocked(double x, double z, double yaw) const;
  static bool seg_hits_box(const Vec3& a, const Vec3& b, const Transform3D& xf, const Vec3& size, double grow = 0.05);
  Transform3D aframe(double x, double z, double yaw_deg, double mult = 1.6, double lift = 0.0);

  // --- 14.113: docks, rib cages and boxes ---
  static double deck_y(const IslandSpec& spec);
  static bool dock_fits(const Json& row, const std::function<double(double, double)>& ground, double deck);
  // A refitted row; a dock whose line never meets water comes back null (left out).
  static Json fit_dock(const Json& row, const std::function<double(double, double)>& ground, double deck);
  // Fills the specs' dock fitter (the spec transforms fit every dock to the analytic ground, and
  // the rows near a moved dock follow it); a dock that meets no water stays as authored there and
  // is left out by the layout. Call before the first specs of the process (the start-up does).
  static void fit_docks_in_specs();
  void dock(double x, double z, double yaw, double length, double width = DOCK_W);
  void ribcage(double x, double z, double yaw, double size, int pairs);
  void add_box(const Transform3D& xf, const Vec3& size, bool solid = true, bool is_bone = false);
  static void add_tri(MeshArrays& to, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& n, const Color& colour);
  static const MeshArrays& unit_box();

  // Rows of a spec list that have at least n numbers in front; others are left out with one line
  // naming the island and the list.
  std::vector<Json> rows(const char* key, size_t n) const;

 private:
  std::optional<std::vector<WalkLine>> _walk_cache;
  std::vector<std::pair<std::string, Transform3D>> _houses;  // settled houses with their transforms
  Vec2 lamp_spot(Vec2 p) const { return lamp_spot(p.x, p.y); }
};

}  // namespace vt
