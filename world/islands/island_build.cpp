/*
 * Builds an island in stages and then switches it between near and far as the player moves.
 * begin_far stores the spec and makes the empty town and full roots; far_thread turns the spec
 * into plain data: heights, ground bands, skirt, collision shapes and layout rows. finish_far
 * makes the low-detail proxy from that data, and build_full moves the data into nodes piece by
 * piece, yielding in between. The stages must run in that order, since each reads members the
 * earlier ones filled and build_full empties many of them. Once built is set, process does the
 * switching.
 */
#include "world/islands/island_build.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/perf_ab.h"
#include "game/core/slice.h"
#include "world/islands/collider.h"
#include "world/islands/heightfield.h"
#include "world/islands/layout.h"
#include "world/hub/hub_map.h"
#include "world/kit/hex_kit.h"
#include "world/loot/crate.h"
#include "world/lod/far_biome.h"
#include "world/lod/island_lod.h"
#include "world/trees/chop_tree.h"

namespace vt {

namespace {

constexpr Color DOCK_WOOD{0.3f, 0.2f, 0.14f};
constexpr double REACH_STEP = 2.0;  // the reach search's step outward
constexpr int REACH_RAYS = 48;

// The colour a ground kind is drawn in from afar: the biome's own, else the hub's ground's.
Color kind_colour(const Json& biome, const std::string& kind) {
  // Colours with fewer than three entries, or with a non-number among the first three, are ignored
  // and the hub's colour is used.
  const Json& g = jget(jget(biome, "ground"), kind);
  if (g.is_array() && g.size() >= 3 && g[0].is_number() && g[1].is_number() && g[2].is_number())
    return Color(g[0].get<float>(), g[1].get<float>(), g[2].get<float>());
  static const std::map<std::string, Color> hub{
      {"sand", Color(0.86f, 0.77f, 0.56f)}, {"grass", Color(0.37f, 0.56f, 0.26f)},
      {"rock", Color(0.52f, 0.5f, 0.47f)},  {"dirt", Color(0.45f, 0.35f, 0.25f)},
      {"wood", Color(0.5f, 0.38f, 0.25f)},  {"path", Color(0.62f, 0.57f, 0.5f)},
  };
  // A kind the hub does not know either is drawn as grass.
  auto it = hub.find(kind);
  return it != hub.end() ? it->second : hub.at("grass");
}

// A missing or malformed key gives an empty array, so callers can loop without a check. Returning
// a copy also lets a coroutine keep its rows across yields.
Json rows_of(const Json& spec, const char* key) {
  const Json& r = jget(spec, key);
  return r.is_array() ? r : Json::array();
}

// Longer rows pass as well; entries after the first n are not looked at.
bool number_row(const Json& row, size_t n) {
  if (!row.is_array() || row.size() < n) return false;
  for (size_t k = 0; k < n; ++k)
    if (!row[k].is_number()) return false;
  return true;
}

}  // namespace

// --- the pipeline ----------------------------------------------------------------------------------

void KingdomIsland::begin_far(const IslandSpec& s) {
  streaming = true;
  spec = s;
  id = jget(spec, "id").is_string() ? spec["id"].get<std::string>() : std::string("island");
  set_name(Kingdoms::node_name(id));
  radius = jnum(spec, "radius", 60.0);
  const Json& p = jget(spec, "pos");
  Vec3 at(0.0f);
  // A position that is not three numbers leaves the island at the origin.
  if (number_row(p, 3)) at = Vec3(p[0].get<float>(), p[1].get<float>(), p[2].get<float>());
  set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(Kingdoms::angle_of(spec))), at));
  // Until build_full moves them into the tree, these two own the roots. The plain pointers below
  // stay good after that move, as it changes the owner and not the node's address.
  _town_own = std::make_unique<Node3D>("Town");
  _full_own = std::make_unique<Node3D>("Full");
  _town = _town_own.get();
  _full = _full_own.get();
}

// Does the island's heavy computation and leaves the results in members; no node is made here. The
// order of steps matters: pads before ground, ground before heights, heights before surface and
// colliders, and the layout's run before its shapes and boxes are taken.
void KingdomIsland::far_thread() {
  // The pads are derived into the island's own spec before any height is taken.
  IslandHeightfield::add_pads(spec);
  ground = IslandGround::from(spec);
  {
    IslandHeightfield grid = IslandHeightfield::layout(spec);
    // Without a pool the rows are filled in order on this same thread.
    grid.fill(ground);
    layout = std::make_unique<IslandLayout>(spec, ground, std::move(grid));
  }
  // The walkways are carved into the heights before anything reads them.
  layout->after_heights();
  // Refers into the layout, which took the grid over, and so is good only as long as the layout
  // lives.
  const IslandHeightfield& hf = layout->hf;
  reach = std::max(hf.reach, 1.0);
  kinds = IslandSurface::kinds(hf, ground, &layout->paint);
  const bool snow = json_truthy(jget(jget(spec, "biome"), "snow"));
  chunks = IslandColliders::ground_chunks(IslandSurface::ground_faces(hf, kinds, false, snow, &layout->paint));
  for (IslandColliders::Chunk& c : chunks) IslandColliders::make_shapes(c);
  // The drawn ground and its skirt as plain arrays; build_full only turns them into meshes.
  bands = IslandSurface::bands(hf, kinds, IslandSurface::weights(hf, kinds));
  skirt = IslandSkirt::around(hf.hs, hf.nx, hf.nz, hf.x0, hf.z0, hf.cell, IslandTerrain::BASE_LIP,
                              int64_t(jnum(spec, "seed", 1.0)));
  // What stands where, as rows; the town's nodes are made from them on the main thread.
  layout->run();
  wild_spawns = layout->wild_spawns;
  camps = layout->camps;
  layout->merge(float(jnum(jget(spec, "biome"), "frost", 0.0)));
  // What stands is solid: the kit pieces' faces by chunk and the boxes, as shapes ready to add.
  kit_chunks = IslandColliders::kit_chunks(layout->pl.shapes);
  for (IslandColliders::Chunk& c : kit_chunks) IslandColliders::make_shapes(c);
  // The chunks now hold these faces, so the source lists can go.
  layout->pl.shapes.clear();
  {
    std::vector<IslandColliders::Box> boxes;
    boxes.reserve(layout->boxes.size());
    for (const IslandLayout::CollisionBox& b : layout->boxes) boxes.push_back({b.xf, b.size, b.surface});
    box_bodies = IslandColliders::box_bodies(boxes);
  }
  // The grid is copied rather than moved, because the layout keeps using its own. proxy_cell reads
  // its extent from this copy.
  Rows r;
  r.cell = hf.cell;
  r.x0 = hf.x0;
  r.z0 = hf.z0;
  r.nx = hf.nx;
  r.nz = hf.nz;
  r.hs = hf.hs;
  rows = std::move(r);
}

// Needs far_thread to have finished: the proxy is built from its rows, ground, skirt and layout.
Task KingdomIsland::finish_far(Slice* sl) {
  set_stage(sl, "proxy");
  co_await slice_yield(sl);
  Task t = _build_proxy(sl);
  co_await t;
  set_stage(sl, "prewarm");
  co_await slice_yield(sl);
}

Task KingdomIsland::build_people(Slice* sl) {
  // The islands' people come with their towns; this island kind has none to build yet.
  set_stage(sl, "npcs");
  co_await slice_yield(sl);
  people_built = true;
}

// Takes ownership of the node and hooks it to the proxy. The hook must follow add_child, since the
// node can be in the tree only from then on.
void KingdomIsland::_add(Node* parent, std::unique_ptr<Node> node) {
  Node* n = parent->add_child(std::move(node));
  if (streaming && proxy && n->is_inside_tree()) IslandLod::hook(proxy, n);
}

// Drains the prepared data into nodes in small steps. The loops yield before each item and then
// check again that the node they add to, and the layout where they read it, still exist, because
// either may change while the coroutine is suspended.
Task KingdomIsland::build_full(Slice* sl) {
  set_stage(sl, "full start");
  // The owning pointer is empty after the move, so a root is added once only.
  if (_town_own) _add(this, std::move(_town_own));
  if (_full_own) _add(this, std::move(_full_own));

  // The ground, band by band, from the rows the worker made: one mesh between yields, so no
  // slice carries a whole island and none waits on a worker.
  const Json biome = jget(spec, "biome");
  std::shared_ptr<Material> mat = IslandSurface::blend_of(IslandSurface::ground_materials(), biome);
  if (!mat) {
    // Without the ground's layers the island is still drawn, flat grey, rather than not at all.
    auto plain = std::make_shared<StandardMaterial3D>();
    plain->name = "kingdom_ground";
    plain->albedo_color = ROCK;
    plain->roughness = 1.0f;
    mat = plain;
  }
  auto ground_root = std::make_unique<Node3D>("Ground");
  _ground_root = ground_root.get();
  _add(this, std::move(ground_root));
  for (size_t n = 0; n < bands.size(); ++n) {
    set_stage(sl, "surface");
    co_await slice_yield(sl);
    if (!_ground_root) break;
    MeshArrays& band = bands[n];
    // Empty bands are skipped but keep their number, so Ground_3 is band 3 even when band 2 was
    // empty.
    if (band.positions.empty() || band.indices.empty()) continue;
    MeshData md;
    md.name = name() + strf("_ground_%d", int(n));
    band.name = "ground";
    md.add_surface(std::move(band));
    auto mesh = Mesh::create(std::move(md));
    for (int s = 0; s < mesh->surface_count(); ++s) mesh->set_surface_material(s, mat);
    auto node = std::make_unique<MeshInstance3D>(strf("Ground_%d", int(n)));
    node->set_mesh(mesh);
    node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    MeshInstance3D* mi = node.get();
    _add(_ground_root, std::move(node));
    _ground_chunks.push_back(mi);
    // _ground ends up as the chunk whose bounding box centre is nearest the island's origin: a
    // centre 12 m away replaces one at 30 m, and a tie keeps the earlier chunk.
    if (!_ground || glm::length(mi->mesh()->aabb().center()) < glm::length(_ground->mesh()->aabb().center()))
      _ground = mi;
  }
  bands.clear();
  // clear alone would keep the vector's capacity allocated.
  bands.shrink_to_fit();
  // The skirt under the ground, down to the common foot, in the same blend.
  set_stage(sl, "skirt");
  co_await slice_yield(sl);
  // The mesh may come back null, and then the island has no SeaBase.
  if (auto sm = IslandSkirt::mesh(skirt, mat); sm && _ground_root) {
    auto node = std::make_unique<MeshInstance3D>("SeaBase");
    node->set_mesh(sm);
    node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    _sea_base = node.get();
    _add(_ground_root, std::move(node));
  }
  // Drops the vertex arrays but leaves the rest of the skirt, such as its loops, in place.
  skirt.arrays = MeshArrays();
  // The colliders: the ground's faces by surface in chunk bodies, one chunk between yields.
  for (IslandColliders::Chunk& c : chunks) {
    set_stage(sl, "bodies");
    co_await slice_yield(sl);
    if (!_full) break;
    std::vector<IslandColliders::Chunk> one;
    one.push_back(std::move(c));  // the faces are not needed again
    // add_ground puts the bodies into the tree itself, so they do not pass through _add and are
    // hooked to the proxy here.
    for (StaticBody3D* body : IslandColliders::add_ground(_full, one)) {
      if (streaming && proxy) IslandLod::hook(proxy, body);
      bodies.push_back(body);
    }
  }
  chunks.clear();
  // The same steps as for the ground; add_ground tells these apart by the chunk's kit flag and
  // names them differently.
  for (IslandColliders::Chunk& c : kit_chunks) {
    set_stage(sl, "bodies kit");
    co_await slice_yield(sl);
    if (!_full) break;
    std::vector<IslandColliders::Chunk> one;
    one.push_back(std::move(c));
    for (StaticBody3D* body : IslandColliders::add_ground(_full, one)) {
      if (streaming && proxy) IslandLod::hook(proxy, body);
      bodies.push_back(body);
    }
  }
  kit_chunks.clear();
  for (const IslandColliders::BoxBody& b : box_bodies) {
    set_stage(sl, "bodies boxes");
    co_await slice_yield(sl);
    if (!_full) break;
    // Null means no body was made for this entry, and nothing is recorded.
    if (StaticBody3D* body = IslandColliders::add_boxes(_full, b)) {
      if (streaming && proxy) IslandLod::hook(proxy, body);
      bodies.push_back(body);
    }
  }
  box_bodies.clear();

  // The town is finished before the first crate or palm is made.
  Task town = _build_town(sl);
  co_await town;

  // The crates: each crate piece, and each breakable part of a placed piece, in the kit's
  // materials tinted for the biome.
  if (layout && !layout->pl.crates.empty()) {
    const Json& biome_j = jget(spec, "biome");
    const float frost = float(jnum(biome_j, "frost", 0.0));
    // Made once and shared by the crates below, one material per kind. A kind the biome gives no
    // colour for is tinted white.
    std::map<std::string, std::shared_ptr<Material>> mats;
    for (const char* k : {"wood", "plain", "roof", "stone", "metal", "glass", "plaster"}) {
      const Json& c = jget(jget(biome_j, "kit"), k);
      const Color tint = number_row(c, 3) ? Color(c[0].get<float>(), c[1].get<float>(), c[2].get<float>()) : Color(1, 1, 1, 1);
      mats[k] = HexKit::material(k, tint, frost);
    }
    for (const CrateSpot& spot : layout->pl.crates) {
      set_stage(sl, "crates");
      co_await slice_yield(sl);
      if (!_full || !layout) break;
      // Builds one crate: dress_crate runs before setup, and a crate whose setup fails is freed
      // without being added. Names count the crates kept so far, so a failure leaves no gap in the
      // numbering.
      auto make = [&](auto&& setup) {
        auto c = std::make_unique<Crate>(strf("Crate_%d", int(crate_nodes.size())));
        if (dress_crate) dress_crate(*c);
        if (!setup(*c)) return;
        Crate* made = c.get();
        _add(_full, std::move(c));
        crate_nodes.push_back(made);
      };
      // Without the parts flag the whole piece is one crate. Otherwise each breakable row of the
      // piece becomes a crate of its own at the same transform, with no yield between them.
      if (!spot.parts) {
        make([&](Crate& c) { return c.setup(spot.piece, spot.xf, mats); });
        continue;
      }
      for (const HexKit::BreakableRow& row : HexKit::breakables(spot.piece))
        make([&](Crate& c) { return c.setup_mesh(row.mesh, row.kinds, spot.xf, mats); });
    }
  }

  // The planned palms, wild ones first, each a choppable palm with the island's key.
  if (layout)
    for (size_t k = 0; k < layout->palms.size(); ++k) {
      set_stage(sl, "palms");
      co_await slice_yield(sl);
      if (!_full || !layout) break;
      const Json& p = layout->palms[k];
      const Json& at = jget(p, "at");
      // A skipped row still uses up its index, so the keys of later palms do not shift.
      if (!number_row(at, 3)) continue;
      const Transform3D xf(Basis::from_axis_angle(Vec3(0, 1, 0), float(jnum(p, "yaw"))),
                           Vec3(at[0].get<float>(), at[1].get<float>(), at[2].get<float>()));
      // For id "reef" and index 4 the key is k:reef:4 and the node's name k_reef_4.
      const std::string key = strf("k:%s:%d", id.c_str(), int(k));
      auto palm = std::make_unique<ChopTree>(xf, float(jnum(p, "scale", 1.0)), int64_t(jnum(p, "variant")), key);
      std::string name = key;
      std::replace(name.begin(), name.end(), ':', '_');
      palm->set_name(name);
      ChopTree* made = palm.get();
      _add(_full, std::move(palm));
      palm_nodes.push_back(made);
      if (made->standing_body) ColliderBuffer::register_body(made->standing_body, 2.0f);
    }

  set_stage(sl, "attach");
  co_await slice_yield(sl);
  // The roots are handed to the proxy only now, after ground, bodies, town, crates and palms are
  // in, so the full island is not declared ready while half built. Roots that are gone are left
  // out.
  std::vector<Node*> roots;
  if (_ground_root) roots.push_back(_ground_root);
  if (_town) roots.push_back(_town);
  if (_full) roots.push_back(_full);
  if (proxy) {
    IslandLod::add_roots(proxy, roots);
    IslandLod::set_full_ready(proxy, true, false);
  }
  set_stage(sl, "attach near");
  co_await slice_yield(sl);
  // The island starts on the far side of the switch. process does nothing until built is set, so
  // the first real decision comes after this.
  _set_near(false);
  built = true;
  set_process(true);
}

// --- the proxy -------------------------------------------------------------------------------------

double KingdomIsland::proxy_cell(int left) const {
  // Finds the finest proxy grid whose land fits the vertex budget, starting at 12 m and coarsening
  // by 1.5 m. Sampling the ground at each size costs time but counts the land itself, not the sea
  // around it.
  const double w = double(rows.nx - 1) * rows.cell, d = double(rows.nz - 1) * rows.cell;
  double cell = 12.0;
  while (cell < 40.0) {
    // The grid is spread evenly from border to border, so the real spacing is slightly wider than
    // cell: 208 m at 12 gives 18 points, 17 gaps of about 12.2 m. An extent smaller than one cell
    // gives a single point, which the checks below keep from dividing by zero.
    const int gx = int(w / cell) + 1, gz = int(d / cell) + 1;
    int land = 0;
    for (int j = 0; j < gz; ++j)
      for (int i = 0; i < gx; ++i) {
        const double x = rows.x0 + (gx > 1 ? w * double(i) / double(gx - 1) : 0.0);
        const double z = rows.z0 + (gz > 1 ? d * double(j) / double(gz - 1) : 0.0);
        if (ground_at(x, z) > -2.99) ++land;
      }
    // A quarter more than the land points plus 20 must stay below the budget: 1000 land points
    // need more than 1270.
    if (double(land) * 1.25 + 20.0 < double(left)) return cell;
    cell += 1.5;
  }
  // No size fitted. The steps run 12, 13.5 and so on to 39, so this returns 40.5 and the grid may
  // exceed the budget.
  return cell;
}

// Collects the whole proxy in one builder, with counter adding up its vertices: bridge and docks,
// then the dressing, the ground grid, and last the skirt, which takes what remains.
Task KingdomIsland::_build_proxy(Slice* sl) {
  IslandLod::Builder b;
  int counter = 0;
  const Json& biome = jget(spec, "biome");
  const Color wood = kind_colour(biome, "wood");
  const double deck = deck_y(spec);
  // The wild bridge: one plank slab from its first deck point to its last.
  if (layout && layout->bridge.size() >= 2) {
    const Vec3 a = layout->bridge.front(), c = layout->bridge.back(), d = c - a;
    // atan2(x, z) turns the slab's long z axis onto the bridge's flat direction; a bridge running
    // along +x gives 90 degrees.
    const float yaw = std::atan2(d.x, d.z), len = glm::length(d);
    IslandLod::add_house(b, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), (a + c) * 0.5f - Vec3(0, 0.3f, 0)),
                         Vec3(4.0f, 0.6f, len), 0.0f, wood, wood, counter);
  }
  // Docks: slabs whose tops are level with the decks.
  for (const Json& row : rows_of(spec, "docks")) {
    co_await slice_yield(sl);
    if (!number_row(row, 4)) continue;
    const float x = row[0].get<float>(), z = row[1].get<float>(), len = row[3].get<float>();
    const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), row[2].get<float>() * PI / 180.0f);
    // A row gives the dock's near end, so the centre moves half the length along the turned z
    // axis. The row [10, 20, 90, 8] centres at x 14, z 20 and spans x 10 to 18.
    const Vec3 at = Vec3(x, float(deck) - 1.0f, z) + turn.xform(Vec3(0, 0, len / 2.0f));
    IslandLod::add_house(b, Transform3D(turn, at), Vec3(float(DOCK_W), 1.0f, len), 0.0f, wood, wood, counter);
  }
  // Remembered so that the dressing does not reduce the grid's budget: only bridge and docks are
  // taken off PROXY_GRID below.
  const int before_dressing = counter;
  FarBiomeIsland view;
  view.cluster = Kingdoms::cluster_of(id);
  if (view.cluster.empty()) view.cluster = "temperate";
  view.radius = radius;
  view.seed = int64_t(jnum(spec, "seed", 1.0));
  view.ribs = rows_of(spec, "ribs");
  view.rock = kind_colour(biome, "rock");
  // A biome without its own rock colour gets a paler grey for the dressing; the skirt below still
  // takes the hub's rock.
  if (!jget(jget(biome, "ground"), "rock").is_array()) view.rock = Color(0.6f, 0.66f, 0.75f);
  const IslandGround* g = &ground;
  view.ground_at = [g](double x, double z) { return IslandTerrain::ground_y(*g, x, z); };
  FarBiome::dress(b, view, counter);
  const int left = PROXY_GRID - before_dressing;
  const double cell = proxy_cell(left);
  // Extent and point counts repeat the formulas of proxy_cell and must stay the same as there, or
  // its estimate no longer fits this grid.
  const double w = double(rows.nx - 1) * rows.cell, d = double(rows.nz - 1) * rows.cell;
  const int gx = int(w / cell) + 1, gz = int(d / cell) + 1;
  IslandLod::add_grid(
      b, Rect2(Vec2(float(rows.x0), float(rows.z0)), Vec2(float(w), float(d))), gx, gz,
      [g](float x, float z) { return float(std::max(IslandTerrain::ground_y(*g, x, z), IslandTerrain::SEA_FLOOR)); },
      [g, &biome](float x, float z, const Vec3& n, float y) {
        return kind_colour(biome, IslandTerrain::kind_at(*g, x, z, y, n.y));
      },
      counter);
  // The skirt's strips along the coast, in what the aim leaves them.
  const int base = IslandSkirt::add_proxy(b, skirt.loops, kind_colour(biome, "rock"), std::clamp(PROXY_AIM - counter, 0, 120));
  // add_proxy returns its count instead of adding to counter. Its allowance was the distance to
  // PROXY_AIM, at most 120, and 0 once the count has passed the aim.
  counter += base;
  stats["proxy_cell"] = cell;
  stats["proxy_verts"] = counter;
  stats["proxy_base_verts"] = base;
  std::unique_ptr<MeshInstance3D> made = IslandLod::make_proxy(b, "Proxy");
  made->set_visibility_range(made->visibility_range_begin(), LOD_VIEW, IslandLod::MARGIN, LOD_END_MARGIN);
  proxy = static_cast<MeshInstance3D*>(add_child(std::move(made)));
  // If the island is not in the tree yet, enter_tree does this later.
  if (is_inside_tree()) IslandLod::attach(proxy, {}, true);
}

// --- queries and the near switch -------------------------------------------------------------------

double KingdomIsland::deck_y(const IslandSpec& s) { return jnum(s, "ice", 0.0) > 0.0 ? ICE_Y + 0.2 : DECK_Y; }

Vec3 KingdomIsland::to_world(double x, double y, double z) const {
  return global_transform().xform(Vec3(float(x), float(y), float(z)));
}

// Flat distance from the player to the island's edge, negative once inside; height plays no part.
// With the "near" switch off it returns -1, as for a player already within the edge.
double KingdomIsland::near_distance(const Vec3& p) const {
  if (PerfAB::off("near")) return -1.0;
  const Vec3 o = global_position();
  const double flat = std::hypot(double(p.x - o.x), double(p.z - o.z));
  // With radius 60 and reach 100 the edge is max(72, 100) = 100 m out, so a player 250 m away is
  // at 150. An ice value of 50 brings that down to 120.
  return flat - std::max(1.2 * radius, reach) - 0.6 * std::max(jnum(spec, "ice", 0.0), 0.0);
}

// Returns true only when the state changes. Loading and unloading have separate limits, and a
// distance between them keeps the current state, so a player lingering near one limit does not
// flip the island back and forth.
bool KingdomIsland::switch_near(double d) {
  if (state != "near" && d < LOAD_AT) {
    _set_near(true);
    state = "near";
    return true;
  }
  if (state == "near" && d > UNLOAD_AT) {
    _set_near(false);
    state = "hidden";
    return true;
  }
  return false;
}

void KingdomIsland::_set_near(bool on) { _near_on = on; }

// Covers a proxy made before the island entered the tree, and an island that enters it again.
void KingdomIsland::enter_tree() {
  Node3D::enter_tree();
  // Until the island is built whole its proxy stands for it at every distance.
  if (streaming && proxy) IslandLod::attach(proxy, {}, true);
}

// Without a player, or before build_full has finished, nothing is switched. Spinners turn only
// while the island is near, and start in the same frame as the switch.
void KingdomIsland::process(double dt) {
  Node3D* p = player.get();
  if (!p || !built) return;
  switch_near(near_distance(p->global_position()));
  if (state == "near") turn_spinners(dt);
}

}  // namespace vt
