/*
 * Turns a house plan of grid cells into one node that can be drawn and collided with. layout()
 * lists the kit pieces and their placements in kit units. build() walks that list twice: first to
 * merge the pieces into a single mesh with a surface per material name, then to give the
 * placements collision shapes. The plan's y axis becomes negative z in the scene. Kit pieces,
 * materials and reusable collision data sit in one cache that fills on demand and is emptied by
 * use_kit().
 */
#include "world/kit/kit_builder.h"

#include <cctype>
#include <cmath>
#include <set>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {
namespace {

// Everything use_kit() forgets. The default values stand for a kit that is not loaded yet.
struct Caches {
  std::string path = KitBuilder::KIT_PATH;
  bool loaded = false;
  std::map<std::string, MeshData> pieces;
  std::map<std::string, std::shared_ptr<Material>> materials;
  // Keyed by piece and scale, because the scale is built into the triangles.
  std::map<std::string, std::shared_ptr<Shape3D>> wall_shapes;
  // Points in kit units, without placement or scale, so one list per piece serves houses of any
  // scale.
  std::map<std::string, std::vector<Vec3>> points;
};
Caches& caches() {
  static Caches c;
  return c;
}

struct Tex {
  const char* key;
  float scale;
};
// The key is both the material name to match and the start of the texture's file name.
constexpr Tex TEX[] = {{"Wood_11", 0.143f}, {"Stone_12", 0.286f}, {"Roofs_18", 0.2f}, {"Tile_18", 0.4f}, {"Metal_03", 0.167f}};
// For material names outside the table, which also get no texture.
constexpr float DEFAULT_TEX_SCALE = 0.286f;

// A trailing "_NNN" marks a copy of a piece.
std::string piece_name(const std::string& n) {
  // "wall_001" becomes "wall", while "roof_side_2" stays as it is. A size above 4 keeps a bare
  // "_001" from turning into an empty name. The casts are needed because isdigit is undefined for
  // negative char values.
  if (n.size() > 4 && n[n.size() - 4] == '_' && std::isdigit((unsigned char)n[n.size() - 3]) &&
      std::isdigit((unsigned char)n[n.size() - 2]) && std::isdigit((unsigned char)n[n.size() - 1]))
    return n.substr(0, n.size() - 4);
  return n;
}

// A surface without a named material counts as "Wood_11", so build() has a name to group it under.
std::string surface_material_name(const MeshData& m, int s) {
  const MaterialDesc* d = m.surface_material(s);
  return d && !d->name.empty() ? d->name : std::string("Wood_11");
}

// Every triangle of a surface as point triples, moved by xf.
void faces_of(const MeshArrays& a, const Transform3D& xf, std::vector<Vec3>& out) {
  size_t n = a.draw_count();
  // Stops before an incomplete last triangle: seven drawn points give two triangles.
  for (size_t i = 0; i + 2 < n; i += 3)
    for (size_t k = 0; k < 3; ++k) {
      size_t v = a.indices.empty() ? i + k : a.indices[i + k];
      if (v < a.positions.size()) out.push_back(xf.xform(a.positions[v]));
    }
}

// Places a piece from plan coordinates: x = 3, y = 2 at height 0 lands at (3, 0, -2). The stretch
// applies before the turn, so it runs along the piece's own axes whichever way the piece ends up
// facing.
Transform3D at(float x, float y, float height, float turn_deg, const Vec3& stretch = Vec3(1)) {
  Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(turn_deg)) * Basis::from_scale(stretch);
  return Transform3D(b, Vec3(x, height, -y));
}

// Height a roof gains from its edge to the ridge over a width s: half the width less half a wall's
// thickness, times the slope.
float rise(float s) { return (s / 2 - KitBuilder::T / 2) * std::tan(deg_to_rad(KitBuilder::PITCH)); }

// The cells as a set, for quick questions about neighbours. Duplicates fall together.
struct CellSet {
  std::set<std::pair<int, int>> s;
  explicit CellSet(const std::vector<Vec2i>& cells) {
    for (const Vec2i& c : cells) s.insert({c.x, c.y});
  }
  bool has(int i, int j) const { return s.count({i, j}) != 0; }
};

// One side of a cell: the step to the neighbour there and the turn of a wall that stands on it.
struct Side {
  const char* name;
  int dx, dy;
  float turn;
};
// layout() compares the turns with exactly 0 and 180 to find the sides that run along x, so
// changing these values means changing that test too.
constexpr Side SIDES[] = {{"-y", 0, -1, 0.0f}, {"+y", 0, 1, 180.0f}, {"-x", -1, 0, 90.0f}, {"+x", 1, 0, -90.0f}};

// The same side name on another cell does not match; both cell and side must agree.
bool listed(const std::vector<HouseSpec::Edge>& edges, const Vec2i& cell, const char* side) {
  for (const auto& e : edges)
    if (e.cell == cell && e.side == side) return true;
  return false;
}

void add_box(MeshArrays& out, const Vec3& lo, const Vec3& hi) {
  // Corners 0 to 3 lie at the low z and 4 to 7 at the high z; the face table below depends on this
  // numbering.
  const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                     {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  // Each face as four corners counter-clockwise seen from outside, with its normal.
  const int f[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {5, 1, 2, 6}, {0, 4, 7, 3}, {3, 7, 6, 2}, {0, 1, 5, 4}};
  const Vec3 n[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (int k = 0; k < 6; ++k) {
    // Indices count from what out already holds, so boxes can be appended one after another. Faces
    // do not share vertices, since each needs its own normal. The second face of a first box
    // starts at 4 and gets 4,5,6,4,6,7.
    uint32_t base = uint32_t(out.positions.size());
    for (int v = 0; v < 4; ++v) {
      out.positions.push_back(c[f[k][v]]);
      out.normals.push_back(n[k]);
      out.colors.push_back(Color(0.62f, 0.6f, 0.56f, 1.0f));
    }
    out.indices.insert(out.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
}

// The shape may be shared between several nodes; only the placement belongs to this one.
void add_shape(Node* body, std::shared_ptr<Shape3D> shape, const Transform3D& xf) {
  auto* cs = body->add_child(std::make_unique<CollisionShape3D>("Shape", std::move(shape)));
  cs->set_transform(xf);
}

}  // namespace

bool KitBuilder::load_pieces(const std::string& path, std::map<std::string, MeshData>& out) {
  auto scene = ResourceCache::get().scene(path);
  if (!scene) {
    log_error("KitBuilder: the kit model " + path + " is missing or unreadable; no houses are built");
    return false;
  }
  std::vector<std::string> broken;
  for (const SceneMeshInstance& mi : scene->flat_meshes()) {
    std::string name = piece_name(mi.name);
    size_t tris = 0;
    // A mesh with fewer than three points per surface counts as having no triangles and is
    // reported as broken.
    if (mi.mesh)
      for (const MeshArrays& a : mi.mesh->surfaces) tris += a.draw_count() / 3;
    if (name.empty() || !mi.mesh || tris == 0) {
      broken.push_back(mi.name.empty() ? std::string("(unnamed)") : mi.name);
      continue;
    }
    out[name] = *mi.mesh;  // a later piece of the same name replaces an earlier one
  }
  if (!broken.empty()) {
    std::string list;
    for (const std::string& b : broken) list += (list.empty() ? "" : ", ") + b;
    log_error("KitBuilder: the kit model " + path + " has pieces without a name or mesh, left out: " + list);
  }
  if (out.empty()) log_error("KitBuilder: the kit model " + path + " holds no pieces; no houses are built");
  // Success means at least one piece in out; broken pieces beside it are logged but do not fail
  // the load.
  return !out.empty();
}

void KitBuilder::use_kit(const std::string& path) {
  Caches& c = caches();
  // The path must be set after the reset, which brings back the default one. References from
  // pieces() end here.
  c = Caches();
  c.path = path;
}

const std::map<std::string, MeshData>& KitBuilder::pieces() {
  Caches& c = caches();
  if (!c.loaded) {
    // Set before the load, so a file that fails is read and logged once and not again for every
    // house.
    c.loaded = true;
    load_pieces(c.path, c.pieces);
  }
  return c.pieces;
}

std::shared_ptr<Material> KitBuilder::material(const std::string& name) {
  // Cuts at the first dot, so "Wood_11.001" and "Wood_11" share one material. A name without a dot
  // is kept whole.
  std::string key = name.substr(0, name.find('.'));
  auto& slot = caches().materials[key];
  if (slot) return slot;
  auto m = StandardMaterial3D::create();
  float scale = DEFAULT_TEX_SCALE;
  for (const Tex& t : TEX)
    if (key == t.key) {
      scale = t.scale;
      m->albedo_texture = Texture::load(std::string("res://assets/textures/") + t.key + "-128x128.png");
    }
  m->triplanar = true;
  // Projected in world space, so the pattern does not depend on how a piece is placed or turned.
  m->triplanar_world = true;
  m->uv_scale = Vec3(scale);
  m->texture_filter = TextureFilter::NEAREST_MIPMAP;
  m->roughness = 0.9f;
  // The kit's textures are grey patterns; each piece paints its own colours.
  m->vertex_color_use_as_albedo = true;
  slot = m;
  return slot;
}

// Rows come storey by storey, with floors, then walls, then corner stones, and the roofs last.
// Nothing here needs the kit to be loaded: pieces are only named.
std::vector<KitBuilder::Row> KitBuilder::layout(const HouseSpec& spec) {
  std::vector<Row> rows;
  CellSet set(spec.cells);
  std::vector<Vec2i> cells;  // in the order given, duplicates once
  {
    std::set<std::pair<int, int>> seen;
    for (const Vec2i& c : spec.cells)
      if (seen.insert({c.x, c.y}).second) cells.push_back(c);
  }
  // The middle of an outer edge, with the cell and side it came from so that doors and solid walls
  // can be looked up.
  struct EdgeAt {
    float x, y, turn;
    Vec2i cell;
    const char* side;
  };
  std::vector<EdgeAt> edges;
  // Only sides without a neighbouring cell get a wall. Two cells side by side have eight sides,
  // two of which face each other, so six edges remain.
  for (const Vec2i& c : cells)
    for (const Side& s : SIDES)
      if (!set.has(c.x + s.dx, c.y + s.dy))
        edges.push_back({(float(c.x) + 0.5f) * G + float(s.dx) * G / 2, (float(c.y) + 0.5f) * G + float(s.dy) * G / 2,
                         s.turn, c, s.name});
  // Corner points: where an edge along x and an edge along y end together.
  std::map<std::pair<long, long>, int> ends;  // bit 1: an x edge, bit 2: a y edge
  // Keeps the corner points in the order they were found; the map alone would sort them.
  std::vector<std::pair<long, long>> order;
  for (const EdgeAt& e : edges) {
    bool along_x = e.turn == 0.0f || e.turn == 180.0f;
    for (float d : {-G / 2, G / 2}) {
      float x = e.x + (along_x ? d : 0.0f), y = e.y + (along_x ? 0.0f : d);
      // Rounded to thousandths, so that ends worked out from different cells meet in the same key
      // despite small float differences.
      std::pair<long, long> key{std::lround(x * 1000.0f), std::lround(y * 1000.0f)};
      if (!ends.count(key)) order.push_back(key);
      // A point between two walls in one line only collects one of the bits. Where the wall turns,
      // inwards or outwards, both are set and the value is 3. A single cell has eight edge ends
      // that fall on four such points.
      ends[key] |= along_x ? 1 : 2;
    }
  }
  // Zero or fewer floors still give one storey.
  const int floors = std::max(1, spec.floors);
  for (int k = 0; k < floors; ++k) {
    float z = float(k) * H;
    // With the platform flag set, the ground storey gets no floor pieces.
    if (k > 0 || !spec.platform)
      for (const Vec2i& c : cells)
        rows.push_back({"floor", at((float(c.x) + 0.5f) * G, (float(c.y) + 0.5f) * G, z - 0.101f, 0.0f)});
    for (const EdgeAt& e : edges) {
      // Doors exist only on the ground storey and win over solid there. Higher up, the same edge
      // becomes a solid wall if listed so, otherwise a window.
      const char* piece = (k == 0 && listed(spec.doors, e.cell, e.side)) ? "wall_door"
                          : listed(spec.solid, e.cell, e.side)            ? "wall"
                                                                          : "wall_window";
      rows.push_back({piece, at(e.x, e.y, z, e.turn)});
    }
    for (const auto& key : order)
      if (ends[key] == 3)
        rows.push_back({"corner_stone", at(float(key.first) / 1000.0f, float(key.second) / 1000.0f, z + (k > 0 ? 0.003f : 0.0f), 0.0f)});
  }
  const float top = float(floors) * H;
  // The suffix marks which ends of the roof this piece closes. For a span of 2: "roof_side_2_l" at
  // the left end, "roof_side_2" in the middle and "roof_side_2_lr" when the roof is one cell long.
  auto side_name = [](int span, bool l, bool r) {
    std::string n = "roof_side_" + std::to_string(span);
    return n + (l && r ? "_lr" : l ? "_l" : r ? "_r" : "");
  };
  for (const HouseSpec::Roof& rf : spec.roofs) {
    // The last cell counts as part of the roof, hence the + 1: cells 0 to 1 reach from 0 to 2 * G.
    float x0 = float(rf.i0) * G, y0 = float(rf.j0) * G, x1 = float(rf.i1 + 1) * G, y1 = float(rf.j1 + 1) * G;
    float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    if (rf.axis == "x") {
      int span = rf.j1 - rf.j0 + 1;
      for (int i = rf.i0; i <= rf.i1; ++i) {
        float x = (float(i) + 0.5f) * G;
        rows.push_back({side_name(span, i == rf.i0, i == rf.i1), at(x, y0, top, 0.0f)});
        // The far side is turned by 180 degrees, which swaps its left and right, so the end flags
        // swap as well.
        rows.push_back({side_name(span, i == rf.i1, i == rf.i0), at(x, y1, top, 180.0f)});
      }
      // The ridge piece is treated as G long and stretched over the whole roof, the overhang at
      // both ends and 0.04 extra.
      float stretch = (x1 - x0 + 2 * OVER_END + 0.04f) / G;
      rows.push_back({"roof_ridge", at(cx, cy, top + rise(float(span) * G) - 0.05f, 0.0f, Vec3(stretch, 1, 1))});
      rows.push_back({"roof_gable_" + std::to_string(span), at(x0, cy, top, 90.0f)});
      rows.push_back({"roof_gable_" + std::to_string(span), at(x1, cy, top, 90.0f)});
    } else {
      // Same steps as above with x and y exchanged: the span now counts cells along x and the
      // ridge is turned by 90 degrees.
      int span = rf.i1 - rf.i0 + 1;
      for (int j = rf.j0; j <= rf.j1; ++j) {
        float y = (float(j) + 0.5f) * G;
        rows.push_back({side_name(span, j == rf.j1, j == rf.j0), at(x0, y, top, -90.0f)});
        rows.push_back({side_name(span, j == rf.j0, j == rf.j1), at(x1, y, top, 90.0f)});
      }
      float stretch = (y1 - y0 + 2 * OVER_END + 0.04f) / G;
      rows.push_back({"roof_ridge", at(cx, cy, top + rise(float(span) * G) - 0.05f, 90.0f, Vec3(stretch, 1, 1))});
      rows.push_back({"roof_gable_" + std::to_string(span), at(cx, y0, top, 0.0f)});
      rows.push_back({"roof_gable_" + std::to_string(span), at(cx, y1, top, 0.0f)});
    }
  }
  return rows;
}

// One box per cell, from height 0 down to -depth. Only sides without a neighbour grow by the
// margin, so boxes of adjoining cells meet at the shared side.
std::vector<KitBuilder::Box> KitBuilder::_platform_boxes(const HouseSpec& spec, float depth) {
  std::vector<Box> out;
  CellSet set(spec.cells);
  std::set<std::pair<int, int>> seen;
  for (const Vec2i& c : spec.cells) {
    if (!seen.insert({c.x, c.y}).second) continue;
    float x0 = float(c.x) * G, x1 = x0 + G, y0 = float(c.y) * G, y1 = y0 + G;
    if (!set.has(c.x - 1, c.y)) x0 -= PLAT_MARGIN;
    if (!set.has(c.x + 1, c.y)) x1 += PLAT_MARGIN;
    if (!set.has(c.x, c.y - 1)) y0 -= PLAT_MARGIN;
    if (!set.has(c.x, c.y + 1)) y1 += PLAT_MARGIN;
    // The sign of y flips on the way to z, so the larger y1 gives the low corner.
    out.push_back({Vec3(x0, -depth, -y1), Vec3(x1, 0.0f, -y0)});
  }
  return out;
}

// depth is given in the house's final units, while layout and platform work in kit units. Returns
// null when the kit has no pieces; otherwise the caller owns the new node.
std::unique_ptr<Node3D> KitBuilder::build(const HouseSpec& spec, float depth, float scale) {
  const auto& kit = pieces();
  if (kit.empty()) {
    // Colliders alone would make walls nobody can see; no kit means no house.
    log_error("KitBuilder: the kit has no pieces; the house is not built");
    return nullptr;
  }
  // The house's node stands unscaled, its drawing carries the scale and its collision shapes are
  // built at that scale (uneven scales never reach a body), so the walls collide where they are drawn.
  auto root = std::make_unique<Node3D>("Building");
  // The drawing is scaled later, so the depth is divided first: 3 at a scale of 2 is 1.5 kit
  // units. A scale of zero or less gives no platform.
  float d = scale > 0.0f ? depth / scale : 0.0f;
  bool platform = d > 0.0f;
  HouseSpec plain = spec;
  // Clearing the flag makes layout() lay ground floor pieces even when platform boxes are added
  // below.
  plain.platform = false;
  std::vector<Row> rows = layout(plain);
  std::vector<Box> boxes = platform ? _platform_boxes(spec, d) : std::vector<Box>();

  // The mesh: one group per material name, in the order the names first occur.
  std::vector<std::string> names;
  std::map<std::string, MeshArrays> groups;
  long kept = 0, dropped = 0;
  for (const Row& r : rows) {
    auto it = kit.find(r.piece);
    if (it == kit.end()) {
      log_warn("kit piece missing: " + r.piece);
      continue;
    }
    for (int s = 0; s < it->second.surface_count(); ++s) {
      std::string mname = surface_material_name(it->second, s);
      if (!groups.count(mname)) names.push_back(mname);
      MeshArrays& g = groups[mname];
      const MeshArrays& a = it->second.surfaces[size_t(s)];
      uint32_t base = uint32_t(g.positions.size());
      // Normals need the inverse transpose, because a stretched ridge would tilt them otherwise.
      // Stretched by 2 along x, a normal along (1, 1, 0) must become one along (0.5, 1, 0).
      Basis nb = r.transform.basis.inverse().transposed();
      for (size_t v = 0; v < a.positions.size(); ++v) {
        g.positions.push_back(r.transform.xform(a.positions[v]));
        // Missing normals and colours are filled in, as the merged arrays must stay equally long
        // for the next piece's base to fit all three.
        g.normals.push_back(safe_normalize(nb.xform(v < a.normals.size() ? a.normals[v] : Vec3(0, 1, 0))));
        g.colors.push_back(v < a.colors.size() ? a.colors[v] : Color(1, 1, 1, 1));
      }
      size_t n = a.draw_count();
      for (size_t i = 0; i + 2 < n; i += 3) {
        uint32_t t[3];
        // Piece indices start at 0 and are shifted by what the group already held: with 24 points
        // there, index 2 becomes 26.
        for (int k = 0; k < 3; ++k) t[k] = base + uint32_t(a.indices.empty() ? i + size_t(k) : a.indices[i + size_t(k)]);
        Vec3 p0 = g.positions[t[0] - 0], p1 = g.positions[t[1]], p2 = g.positions[t[2]];
        if (length_sq(glm::cross(p1 - p0, p2 - p0)) > 0.0f) ++kept;
        g.indices.insert(g.indices.end(), {t[0], t[1], t[2]});
      }
    }
  }
  MeshData data;
  data.name = "Building";
  for (const std::string& n : names) {
    MeshArrays a = std::move(groups[n]);
    // The name has to travel with the surface, since the materials are looked up by it once the
    // mesh exists.
    a.name = n;
    data.add_surface(std::move(a));
  }
  if (platform) {
    MeshArrays a;
    a.name = "Stone_12";
    for (const Box& b : boxes) add_box(a, b.lo, b.hi);
    kept += long(boxes.size()) * 10;
    dropped += long(boxes.size()) * 2;  // each box's bottom face, never seen
    data.add_surface(std::move(a));
  }
  auto* mi = root->add_child(std::make_unique<MeshInstance3D>("Mesh"));
  mi->set_transform(Transform3D(Basis::from_scale(Vec3(scale)), Vec3(0)));
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  // If no row found its piece and there is no platform, the mesh node stays in place without a
  // mesh.
  if (data.surface_count() > 0) {
    auto mesh = Mesh::create(std::move(data));
    for (int s = 0; s < mesh->surface_count(); ++s) mesh->set_surface_material(s, material(mesh->surface_name(s)));
    mi->set_mesh(mesh);
  }
  mi->set_meta("tris_kept", int(kept));
  mi->set_meta("tris_dropped", int(dropped));

  // Collision: walls share one triangle mesh per piece (openings stay open); the rest get a convex
  // hull through their points at the row's placement.
  auto* body = root->add_child(std::make_unique<StaticBody3D>("Body"));
  body->set_meta("surface", std::string("wood"));
  Caches& c = caches();
  // A placement in kit units, as it stands under the unscaled body (turns keep, places scale).
  auto at_scale = [scale](const Transform3D& xf) { return Transform3D(xf.basis, xf.origin * scale); };
  for (const Row& r : rows) {
    auto it = kit.find(r.piece);
    if (r.piece.rfind("wall", 0) == 0 && it != kit.end()) {
      auto& shape = c.wall_shapes[strf("%s@%g", r.piece.c_str(), double(scale))];
      if (!shape) {
        std::vector<Vec3> faces;
        for (const MeshArrays& a : it->second.surfaces) faces_of(a, Transform3D(Basis::from_scale(Vec3(scale)), Vec3(0)), faces);
        shape = Shape3D::triangle_mesh(faces, true);
      }
      add_shape(body, shape, at_scale(r.transform));
    } else if (r.piece == "wall_door") {
      // Reached when the kit has no such piece: two posts and a lintel stand in for its mesh and
      // leave the doorway open. A post fills the space from the wall's end to the opening.
      const float post = (G - DOOR_W) / 2;
      auto box = [&](Vec3 size, Vec3 mid) { add_shape(body, Shape3D::box(size * scale), at_scale(r.transform * Transform3D(mid))); };
      box(Vec3(post, H, T), Vec3(-(DOOR_W + post) / 2, H / 2, 0));
      box(Vec3(post, H, T), Vec3((DOOR_W + post) / 2, H / 2, 0));
      // The lintel spans DOOR_H to H, so its middle lies at half their sum.
      box(Vec3(DOOR_W, H - DOOR_H, T), Vec3(0, (H + DOOR_H) / 2, 0));
    } else if (r.piece == "wall_window") {
      const float post = G / 2 - WIN_W / 2;
      auto box = [&](Vec3 size, Vec3 mid) { add_shape(body, Shape3D::box(size * scale), at_scale(r.transform * Transform3D(mid))); };
      box(Vec3(post, H, T), Vec3(-(WIN_W + post) / 2, H / 2, 0));
      box(Vec3(post, H, T), Vec3((WIN_W + post) / 2, H / 2, 0));
      box(Vec3(WIN_W, WIN_LO, T), Vec3(0, WIN_LO / 2, 0));
      box(Vec3(WIN_W, H - WIN_HI, T), Vec3(0, (H + WIN_HI) / 2, 0));
    } else if (it != kit.end()) {
      auto& pts = c.points[r.piece];
      if (pts.empty())
        for (const MeshArrays& a : it->second.surfaces) pts.insert(pts.end(), a.positions.begin(), a.positions.end());
      // The placement (a ridge's stretch included) goes into the points; the shape sits at identity.
      std::vector<Vec3> placed;
      placed.reserve(pts.size());
      // Placement first, scale second, the same order in which the drawn mesh gets them, so hull
      // and drawing coincide.
      for (const Vec3& p : pts) placed.push_back(r.transform.xform(p) * scale);
      add_shape(body, Shape3D::convex_hull(placed), Transform3D());
    }
  }
  if (platform) {
    // A body of its own, because the surface tag is set per body and the platform's differs from
    // that of the house.
    auto* pb = root->add_child(std::make_unique<StaticBody3D>("PlatformBody"));
    pb->set_meta("surface", std::string("cobble"));
    for (const Box& b : boxes) add_shape(pb, Shape3D::box((b.hi - b.lo) * scale), Transform3D((b.lo + b.hi) * 0.5f * scale));
  }
  return root;
}

}  // namespace vt
