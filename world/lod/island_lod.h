#pragma once
// IslandLod: every island of the world (the hub, its sandbars, the cove, the kingdom islands) is seen
// from afar as one low-poly, vertex-coloured mesh, its far proxy, while its detail is hidden; within
// the hand-off distance the proxy gives way to the detail tied to it (the renderer's visibility
// parents). This holds the hand-off distance, the one proxy material, the registry of proxies and
// the roots they stand for, the primitives that append cheap shapes to a proxy under construction,
// the colour averages of materials and textures, and the hub's own proxy.
//
// Proxy meshes are built in one indexed triangle list (MeshArrays with positions, normals and
// colours). Every writer is handed the same vertex counter, the number the next vertex will get: it
// appends its vertices, its triangles by those absolute numbers, and advances the counter, so
// writers may be interleaved freely on one builder.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/object.h"
#include "engine/math/color.h"
#include "engine/math/geometry.h"
#include "engine/math/transform3d.h"
#include "world/trees/tree_gen.h"

namespace vt {

class GeometryInstance3D;
class Material;
class MeshInstance3D;
class Node;
class Texture;

class IslandLod {
 public:
  static constexpr float DIST = 350.0f;       // the hand-off at the normal view setting
  static constexpr float MARGIN = 20.0f;      // its hysteresis
  static constexpr float SEA_FLOOR = -3.0f;   // a grid drops triangles wholly at or below this
  static constexpr int MAIN_BUDGET = 2800;    // vertices of the hub's proxy
  static constexpr float OFF_DIST = 1.0e9f;   // the hand-off with the "lod" switch off: never
  static constexpr float MAIN_CELL = 14.0f;   // the hub proxy's grid
  static constexpr float MAIN_END = 2000.0f;  // the hub proxy's end distance (the map's view)
  static constexpr float MAIN_END_MARGIN = 200.0f;
  static constexpr int PALM_VERTS = 22;
  static constexpr const char* SHADER = "res://world/lod/island_proxy.glsl";
  static constexpr const char* GROUP = "island_proxy";
  static constexpr const char* MAIN_NAME = "MainIsland_proxy";

  using Builder = MeshArrays;
  using HeightFn = std::function<float(float x, float z)>;
  using ColorFn = std::function<Color(float x, float z, const Vec3& normal, float height)>;

  struct Entry {
    ObjectRef<GeometryInstance3D> proxy;
    std::vector<ObjectRef<Node>> roots;
    bool show_always = false;
  };

  // The factor of a view setting ("NEAR" 0.6, "NORMAL" 1, "FAR" 1.5; 1 for any other name).
  static float view_mult(const std::string& view);
  // The hand-off distance: DIST times the settings' view factor, or OFF_DIST with "--ab-off=lod".
  static float dist();
  // The one material every proxy shares (made on first use).
  static std::shared_ptr<Material> material();

  // The representative colour of a material, and the mean colour of a texture (cached for the
  // process by its path, or by its identity when it has none).
  static Color color_of(const Material* m, Color fallback = Color(0.5f, 0.5f, 0.5f));
  static Color tex_avg(const Texture* t);

  // --- primitives: each appends to b and advances counter by the vertices it added ---
  // A height grid over rect (x, z, width, depth) of nx by nz points, split as the heightfields are.
  static void add_grid(Builder& b, const Rect2& rect, int nx, int nz, const HeightFn& h, const ColorFn& col,
                       int& counter);
  // One flat polygon, fanned from its first point.
  static void add_face(Builder& b, const std::vector<Vec3>& pts, const Color& c, int& counter);
  // A box of size (w, h, d) standing on the transform's origin with a pyramid roof (0: a flat lid
  // with 0.4 m eaves). 28 vertices.
  static void add_house(Builder& b, const Transform3D& xf, const Vec3& size, float roof, const Color& wall,
                        const Color& roof_col, int& counter);
  // An octahedron. 24 vertices.
  static void add_rock(Builder& b, const Vec3& centre, const Vec3& radii, const Color& c, int& counter);
  // An axis-aligned box without a bottom. 16 vertices, 20 with its lid.
  static void add_box(Builder& b, const AABB& box, const Color& c, int& counter, bool lid = true);
  // A palm from its "palm_lod". 22 vertices.
  static void add_palm(Builder& b, const Transform3D& xf, const PalmLod& info, int& counter);
  static std::optional<PalmLod> palm_info(const Mesh* mesh);
  // A house block sized and coloured from the meshes under house, placed relative to frame (the
  // global transform without one). Nothing when the house has no mesh.
  static void house_blob(Builder& b, Node* house, int& counter, Node* frame = nullptr);

  // --- proxies and the registry (main thread) ---
  // Commits the builder as a proxy node (in the group "island_proxy", no shadows, hand-off at
  // dist()); the caller sets its end distance and adds it to the scene.
  static std::unique_ptr<MeshInstance3D> make_proxy(Builder& b, const std::string& name);
  // Registers roots for a proxy (an existing entry keeps its flag) and ties their geometry now.
  static void attach(GeometryInstance3D* proxy, const std::vector<Node*>& roots, bool show_always = false);
  // Ends (true) or restores (false) a registered proxy's always-shown state.
  static void set_full_ready(GeometryInstance3D* proxy, bool ready, bool rehook = true);
  // Ties the geometry under node to the proxy now, whether or not it has an entry.
  static void hook(GeometryInstance3D* proxy, Node* node);
  // Registers roots without tying anything (a new entry shows always).
  static void add_roots(GeometryInstance3D* proxy, const std::vector<Node*>& roots);
  // Drops the entries of freed proxies and reapplies the current hand-off to the rest.
  static void refresh();
  static const std::vector<Entry>& entries();
  // Forgets every entry and cached colour (tests).
  static void reset();

  // --- the hub's proxy ---
  struct HubPalm {
    Transform3D xf;
    std::optional<PalmLod> info;  // none: the palm's mesh carries no "palm_lod"
  };
  // The hub island's proxy, rasterised from above from every terrain and building mesh below the
  // view's "AlphaMap" (water left out) onto 14 m cells, with palms thinned to the vertex budget.
  // Named "MainIsland_proxy"; not yet in the scene. None when the view has no such meshes.
  static std::unique_ptr<MeshInstance3D> build_main(Node* view, const std::vector<HubPalm>& palms);
  // How many hub palms a stride skips: every stride-th palm fits the budget left.
  static int palm_stride(int palms, int verts_so_far);
  // Whether a hub mesh of that name is water the raster leaves out.
  static bool is_water_name(const std::string& name);

 private:
  static void _tie(Node* node, GeometryInstance3D* proxy, float d);
  static void _apply(Entry& e);
  static Entry* _find(const GeometryInstance3D* proxy);
};

}  // namespace vt
