#pragma once
// IslandPlacement: how every kit piece of a kingdom island is put down (`put`): its world size from
// its name, a prop moved off ground that cannot carry it, the piece seated on the drawn ground
// (tilted with the slope up to a limit and sunk so that no foot floats), a flatter spot looked for
// when a prop would be buried too deep, pieces on a dock snapped to the deck, and the result
// recorded in the island's registries (placed pieces, building footprints, collision faces by chunk,
// trees, busy circles). The same registries answer the placement queries (`is_free`,
// `in_building`, `in_dock`, `support_y`).
//
// Island-local metres throughout: x and z on the ground plane, y up. A yaw in degrees turns a piece
// so that its local +z points along (sin yaw, 0, cos yaw). Pure: it reads the island's ground
// through its queries and the kits through their caches (warm them on the main thread first), so
// the layout's worker may run it. Placement never fails loudly: a spot search that finds nothing
// keeps the asked spot; only a piece that no kit holds is logged.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"

namespace vt {

struct PlacedPiece {
  std::string piece;
  Transform3D xf;
  bool prop = false;
};
struct BuildingFootprint {
  std::array<Vec2, 4> poly;
  Vec2 centre{0.0f};
  std::string piece;
  // Whether a point lies inside the convex four-corner polygon (either winding).
  bool contains(double x, double z) const;
};
struct BusyCircle {
  Vec2 c{0.0f};
  double r = 0.0;
};
struct PackTreeRow {
  std::string model;
  Transform3D xf;
  uint32_t seed = 0;
};
// A breakable crate's place: a crate piece by name, or every breakable part of a placed piece.
struct CrateSpot {
  std::string piece;
  bool parts = false;  // the piece's breakable parts, not the piece itself
  Transform3D xf;
};
struct CustomPlacement {
  std::string piece;
  Transform3D xf;
};
// [chunk cell, collision surface name]
using ShapeKey = std::pair<std::pair<int, int>, std::string>;
// {surface kind: [mode, colour]}; mode "canvas" or "weather"
using TintRule = std::map<std::string, std::pair<std::string, Color>>;

class IslandPlacement {
 public:
  static constexpr double SEAT_SINK = 0.02;
  static constexpr double MAX_TILT_DEG = 12.0;
  static constexpr double SEAT_BURY = 0.18;
  static constexpr double ICE_Y = 0.8;
  static constexpr double PROP_MAX_SLOPE = 24.0;
  static constexpr double DOCK_W = 3.2;
  static constexpr double CHUNK = 48.0;
  static constexpr double TREE_HEIGHT_MULT = 1.0;
  static constexpr Color TENT_CANVAS{0.86f, 0.8f, 0.66f};
  static const std::array<const char*, 6> UPRIGHT;
  static constexpr const char* NO_PIECE = "KingdomIsland: no kit piece ";

  // The island's ground queries: the analytic ground (with walkway carving), the drawn mesh, and
  // the slope in degrees at a point (empty: from ground_at, the largest difference to six points
  // 1 m round).
  struct Ground {
    std::function<double(double x, double z)> ground_at;
    std::function<double(double x, double z)> mesh_y;
    std::function<double(double x, double z, double ground)> slope;
  };
  // What it reads of the kits; each empty hook answers from the building kit, the custom kit, the
  // islands' piece sizes and the tree pack.
  struct Kit {
    std::function<bool(const std::string&)> has;            // the building kit holds it
    std::function<bool(const std::string&)> custom;         // a custom-kit piece
    std::function<bool(const std::string&)> custom_prop;    // a custom-kit prop
    std::function<bool(const std::string&)> breakable;      // has breakable parts
    std::function<AABB(const std::string&)> aabb;
    std::function<double(const std::string&)> scale_of;
    std::function<bool(const std::string&)> is_prop;
    std::function<std::map<std::string, std::vector<Vec3>>(const std::string&)> kind_faces;
    std::function<std::string(const std::string&, const std::string&)> surface;
    std::function<bool(const std::string& style)> tree_style;
    std::function<std::string(const std::string& style, const Vec3& at)> tree_pick;
    std::function<float(const std::string& model)> tree_height;
    std::function<std::vector<Vec3>(const std::string& model, const Transform3D& placement)> trunk_faces;
    // An A-frame tent's builder: (x, z, yaw_deg, mult, lift) to its transform.
    std::function<Transform3D(double, double, double, double, double)> aframe;
  };

  std::string island = "island";  // for log lines
  Ground q;
  Kit kit;
  Json docks = Json::array();  // fitted [x, z, yaw_deg, length] rows
  double deck = 0.7;
  double ice = 0.0;
  std::string tents;                // "aframe" hands tents to the A-frame builder
  bool cauldron = false;
  std::string tree_style = "temperate";
  // The cauldron's empty spot in its house's frame.
  Vec3 cauldron_local{0.0f, 0.0f, 2.2f};

  // The registries, in placing order.
  std::vector<PlacedPiece> placed;
  std::vector<BuildingFootprint> builds;
  std::vector<BusyCircle> busy;
  std::map<ShapeKey, std::vector<Vec3>> shapes;
  std::vector<PackTreeRow> trees;
  std::vector<CustomPlacement> customs;
  std::vector<CrateSpot> crates;
  std::map<size_t, TintRule> tints;
  double seat_bury = 0.0;
  std::optional<Vec3> cauldron_at;
  double cauldron_yaw = 0.0;

  // Places one piece; the final transform.
  Transform3D put(const std::string& piece, double x, double z, double yaw_deg = 0.0, double mult = 1.0,
                  double lift = 0.0, double stretch = 1.0, double lean = 0.0);
  double support_y(double x, double z, std::optional<double> ground = std::nullopt) const;
  bool is_free(double x, double z, double r) const;
  bool in_building(double x, double z) const;
  bool in_dock(double x, double z, double pad = 0.0) const;
  bool spot_ok(double x, double z, double max_slope = PROP_MAX_SLOPE) const;
  Vec2 prop_spot(double x, double z, bool free = true, Vec2 off = Vec2(0.0f), double max_slope = PROP_MAX_SLOPE,
                 int rings = 12) const;
  Transform3D seat(const std::string& piece, const Transform3D& xf, double lift = 0.0);
  Transform3D flatter(const std::string& piece, const Transform3D& free, double lift, const Transform3D& seated);
  Vec3 on_deck(const Vec3& origin, const Basis& basis, const std::vector<Vec3>& edges) const;
  void reg_building(const std::string& piece, const Transform3D& xf);
  void place(const std::string& piece, const Transform3D& xf);
  void place_tree(const std::string& piece, const Transform3D& xf);
  static std::pair<int, int> chunk(const Vec3& p);
  // The turn of a yaw in degrees.
  static Basis yaw_turn(double yaw_deg);

 private:
  double _ground(double x, double z) const;
  double _mesh(double x, double z) const;
  double _slope(double x, double z, double g) const;
  bool _has(const std::string& p) const;
  bool _custom(const std::string& p) const;
  bool _custom_prop(const std::string& p) const;
  bool _breakable(const std::string& p) const;
  AABB _aabb(const std::string& p) const;
  double _scale(const std::string& p) const;
  bool _prop(const std::string& p) const;
  // The dock that holds a point (its index), or -1.
  int _dock_at(double x, double z, double pad = 0.0) const;
};

}  // namespace vt
