#pragma once
// The wilds of a kingdom island: the second, hillier land mass where foes roam. `IslandWilds`
// places the rope-railed bridge over the water to them, picks where a walker enters them, lays the
// foes' spawn points and the landmarks (a ruin, rock spires, palms), scatters the wild trees and
// rocks, and builds the pointed-stake palisades. `OrcCamps` finds flat dry sites for the wilds'
// camps and builds each one: a ring palisade with two openings, hide tents, props, a fire ring with
// its tripod and the spots where the orcs stand.
//
// Both run inside the layout stage on the island's worker thread and write only the layout's rows
// (placement registries, box and triangle lists, collision boxes, the typed wilds records); every
// random draw comes from a generator seeded from the spec's seed, so every peer builds the same
// wilds. Island-local metres.
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "engine/math/transform3d.h"
#include "world/islands/spec.h"
#include "world/islands/terrain.h"

namespace vt {

class IslandLayout;
struct MeshArrays;

class IslandWilds {
 public:
  static constexpr Color STAKE{0.19f, 0.125f, 0.11f};
  static constexpr int MAX_SPAWNS = 14;
  static constexpr double SPAWN_GAP = 12.0;
  static constexpr double BRIDGE_W = 4.0;
  static constexpr double DECK_MIN = 1.3;  // the deck never lies lower, even over deep water

  // Where the wild bridge goes ([start, end]), or none: no "bridge", no water on its line, or land
  // masses that meet above the sea.
  static std::optional<std::array<Vec2, 2>> bridge_ends(const IslandSpec& spec, const IslandGround& g);
  // Where a walker enters the wilds: the bridge's far end, else the first point of the line from
  // the island's centre to the wilds' that lies in them, else the wilds' centre.
  static Vec2 wild_gate(const IslandSpec& spec, const IslandGround& g);

  // The layout's bridge step: the bridge between bridge_ends, when there are two.
  static void bridge_step(IslandLayout& lay);
  static void wild_bridge(IslandLayout& lay, Vec2 a, Vec2 b, double width = BRIDGE_W);
  // The layout's wilds step: the camps, then the landmarks, spawn points, trees and rocks.
  static void wilds_step(IslandLayout& lay);
  static void dress(IslandLayout& lay);
  static void landmarks(IslandLayout& lay);
  static void spawn_points(IslandLayout& lay);
  // A landmark's spot: up to 400 tries from gen; none when every try fails.
  static std::optional<Vec2> spot(IslandLayout& lay, Rng& gen, double clearance, double max_slope, double lowest,
                                  double highest, double level = 0.0);

  // A palisade from a to b: its stakes into the logs list and one collision box for the run.
  static void stake_run(IslandLayout& lay, Vec2 a, Vec2 b);
  // One pointed five-sided stake into a triangle list.
  static void stake(MeshArrays& to, const Vec3& foot, double h, double r, const Vec3& up, const Color& colour);

  // The wilds' centre and the radius their dressing reaches (the radius times the larger stretch).
  static Vec2 centre(const IslandGround& g) { return Vec2(float(g.wilds.x), float(g.wilds.z)); }
  static double reach(const IslandGround& g);
};

// A camp the land foes read: where its fire burns and where its orcs stand.
struct OrcCamp {
  Vec3 at{0.0f};    // the site, at its ground height
  Vec3 fire{0.0f};  // the fire's place: the same point
  std::vector<Vec3> spots;  // one per orc
  int level = 1;
  double r = 7.5;
};

class OrcCamps {
 public:
  static constexpr double R = 7.5, FIRE_POOL_R = 3.4, SPOT_R = 2.8, MAX_RISE = 2.2, GOOD = 0.9, DRY = 1.8;
  static constexpr double PROP_SINK = 0.0, PROP_RISE = 0.5, FROM_BRIDGE = 16.0;
  static constexpr int POSTS = 10, RINGS = 20;
  static constexpr double NONE = std::numeric_limits<double>::infinity();

  struct Disc {
    Vec2 c{0.0f};
    double r = 0.0;
  };

  // Builds every camp row of the wilds; the number built.
  static int build(IslandLayout& lay);
  // The chosen site near wanted, or none.
  static std::optional<Vec2> site(IslandLayout& lay, Vec2 wanted);
  // The ground's height range over a site, or NONE when the site is unusable.
  static double rise_at(IslandLayout& lay, Vec2 p, Vec2 bridge_end);
  static void _place(IslandLayout& lay, Vec2 site, double yaw, int orcs, int level);
  static Disc _disc(const std::string& piece, const Transform3D& xf);
  static bool _clear(const Disc& d, const std::vector<Disc>& taken);
  static bool _flat(const IslandLayout& lay, Vec2 p, double r);
};

}  // namespace vt
