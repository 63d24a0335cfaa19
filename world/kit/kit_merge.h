#pragma once
// KitMerge: many placed building-kit pieces drawn as a few meshes. Every placed piece's surfaces
// are copied, already transformed, into one group per (map cell, prop or not, surface kind), each
// group one mesh with one shared material, so a whole town costs a few dozen draws. A piece's tint
// rule may split its light canvas triangles off as "plaster" in the rule's colour ("canvas") or
// recolour the kind by brightness ("weather"). On a frosty biome the plain surfaces of rocks and
// mountains draw as stone, and prop groups never take more than 0.3 frost.
//
// `groups` is pure (it reads the kit's warm caches; any thread); `nodes` makes the mesh nodes on the
// main thread.
#include <cstdint>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"

namespace vt {

class MeshInstance3D;

class KitMerge {
 public:
  static constexpr float PROP_VIEW = 80.0f;    // prop groups are drawn only this near
  static constexpr float PROP_FROST_MAX = 0.3f;
  static constexpr int WILDS_CELL = 9999;       // every piece in the wilds shares this cell
  static constexpr float CANVAS_RED = 0.45f;    // canvas triangles: every corner redder than this

  struct Tint {
    std::string mode;  // "canvas" or "weather"
    Color colour;
  };
  struct Row {
    std::string piece;
    Transform3D xf;
    bool prop = false;
    std::pair<int, int> cell{0, 0};   // the piece's chunk (WILDS_CELL for the wilds)
    std::map<std::string, Tint> tint;  // by the surface's kit kind
  };
  struct Key {
    std::pair<int, int> cell;
    bool prop = false;
    std::string kind;
    bool operator<(const Key& o) const {
      return std::tie(cell, prop, kind) < std::tie(o.cell, o.prop, o.kind);
    }
  };
  using Groups = std::map<Key, MeshArrays>;

  // The colour a "weather" rule gives a vertex colour: the rule's colour by the colour's brightness.
  static Color weathered(const Color& c, const Color& rule);
  // The merged groups of the rows (frost: the biome's; swaps plain to stone on rocks and mountains).
  static Groups groups(const std::vector<Row>& rows, float frost);
  // The group's node name: "Kit_roof_1_-2", "Props_wood_9999_9999".
  static std::string name_of(const Key& k);
  // One mesh node per group with its kit material (tint by kind, frost capped on prop groups).
  // layers: the render layers the groups are drawn on (the world's and the fruit's hand layer).
  static std::vector<std::unique_ptr<MeshInstance3D>> nodes(Groups groups, float frost, uint32_t layers,
                                                            const std::map<std::string, Color>& kit_tint = {});
};

}  // namespace vt
