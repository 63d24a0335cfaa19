/*
 * Loads a baked scene file into a table of pieces on the first look-up and answers later look-ups
 * from memory. The queries by piece name take one shared lock and go through find(), which runs
 * the load if it has not happened yet. The load checks nodes, builds their meshes and dresses them
 * through material(), which takes the same lock again. Vertex arrays and per-kind triangles are
 * derived later, on request or all at once by warm(). References handed out point into the table,
 * so they hold until use_kit() replaces it.
 */
#include "world/kit/hex_kit.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/render/shader_material.h"
#include "engine/render/texture.h"
#include "world/look/art_style.h"
#include "world/look/look.h"

namespace vt {

const std::array<const char*, 6> HexKit::KINDS = {"stone", "wood", "roof", "plaster", "plain", "glass"};
const std::array<const char*, 2> HexKit::SPIN = {"_fan", "mill_wheel"};
const std::array<HexKit::Textured, 4> HexKit::TEX = {{{"stone", "res://assets/textures/Stone_12-128x128.png", 0.3f},
                                                      {"wood", "res://assets/textures/Wood_11-128x128.png", 0.3f},
                                                      {"roof", "res://assets/textures/Roofs_23-128x128.png", 0.4f},
                                                      {"plaster", "res://assets/textures/Tile_20-128x128.png", 0.25f}}};
const std::array<const char*, 70> HexKit::PIECES = {
    "building_castle_blue", "building_church_blue", "building_tavern_blue", "building_market_blue",
    "building_blacksmith_blue", "building_barracks_blue", "building_archeryrange_blue", "building_tower_A_blue",
    "building_tower_B_blue", "building_tower_base_blue", "building_tower_catapult_blue", "building_well_blue",
    "building_windmill_blue", "building_watermill_blue", "building_lumbermill_blue", "building_mine_blue",
    "building_home_A_blue", "building_home_B_blue", "building_home_A_red", "building_home_B_red",
    "building_home_A_green", "building_home_B_green", "building_home_A_yellow", "building_home_B_yellow",
    "building_bridge_A", "building_destroyed", "building_grain", "building_scaffolding", "building_stage_A",
    "building_stage_B", "building_stage_C",
    "fence_stone_straight", "fence_stone_straight_gate", "fence_wood_straight", "fence_wood_straight_gate",
    "wall_corner_A_gate", "wall_corner_A_inside", "wall_corner_A_outside", "wall_corner_B_inside",
    "wall_corner_B_outside", "wall_straight", "wall_straight_gate",
    "rock_single_A", "rock_single_B", "rock_single_C", "rock_single_D", "rock_single_E",
    "tree_single_A", "tree_single_B", "trees_A_small", "trees_B_small", "mountain_A_grass", "hill_single_C",
    "barrel", "bucket_water", "bucket_arrows", "crate_A_big", "crate_B_big", "crate_A_small", "crate_long_A",
    "crate_open", "ladder", "pallet", "resource_lumber", "resource_stone", "sack", "target", "tent", "weaponrack",
    "wheelbarrow"};

namespace {

// Static initialisation runs on the main thread.
const std::thread::id MAIN_THREAD = std::this_thread::get_id();

// One piece as kept in memory. The load fills the mesh, kinds, faces and parts; the last four
// members are derived from the mesh on demand.
struct Entry {
  std::shared_ptr<Mesh> mesh;
  std::vector<std::string> kinds;
  std::vector<Vec3> faces;
  std::vector<HexKit::SpinnerRow> spinners;
  std::vector<HexKit::BreakableRow> breakables;
  // A flag of its own, because an empty vector cannot tell "not yet filled" from "filled, but
  // nothing there".
  bool arrays_filled = false;
  std::vector<MeshArrays> arrays;
  bool kind_faces_filled = false;
  std::map<std::string, std::vector<Vec3>> kind_faces;
};

// All state that use_kit() resets. The default member values describe a kit that is not loaded
// yet, so assigning a fresh Caches is a full reset.
struct Caches {
  std::string path = HexKit::PATH;
  bool loaded = false;
  std::unordered_map<std::string, Entry> pieces;
  std::map<std::string, std::shared_ptr<Material>> materials;
};

// Recursive because the load runs under this lock and calls HexKit::material(), which locks again;
// a plain mutex would deadlock there.
std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}
Caches& caches() {
  static Caches c;
  return c;
}

// The getters return references, so a piece the kit lacks needs an empty object that outlives the
// call.
const std::vector<std::string> NO_KINDS;
const std::vector<Vec3> NO_FACES;
const std::map<std::string, std::vector<Vec3>> NO_KIND_FACES;
const MeshArrays NO_ARRAYS;
const std::vector<HexKit::SpinnerRow> NO_SPINNERS;
const std::vector<HexKit::BreakableRow> NO_BREAKABLES;

// With a start position of 0, rfind can only match at the very beginning, so it does not search
// the rest of the string.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The kinds of a node's extras, or false when they are missing or not a list of names.
bool read_kinds(const Json& extras, std::vector<std::string>& out) {
  // On false, out may already hold some names; the callers then drop the whole vector.
  auto it = extras.find("kinds");
  if (it == extras.end() || !it->is_array()) return false;
  for (const Json& k : *it) {
    if (!k.is_string()) return false;
    out.push_back(k.get<std::string>());
  }
  return true;
}

bool read_faces(const Json& extras, std::vector<Vec3>& out) {
  auto it = extras.find("faces");
  if (it == extras.end()) return true;  // a piece without collision is whole
  // Nine numbers make a triangle: 18 numbers become six points, which is two triangles. Any other
  // remainder rejects the whole list.
  if (!it->is_array() || it->size() % 9 != 0) return false;
  out.reserve(it->size() / 3);
  for (size_t i = 0; i < it->size(); i += 3) {
    const Json& x = (*it)[i];
    const Json& y = (*it)[i + 1];
    const Json& z = (*it)[i + 2];
    if (!x.is_number() || !y.is_number() || !z.is_number()) return false;
    out.push_back(Vec3(x.get<float>(), y.get<float>(), z.get<float>()));
  }
  return true;
}

std::shared_ptr<Mesh> dressed(const MeshData& data, const std::vector<std::string>& kinds) {
  auto mesh = Mesh::create(data);
  // Surface k gets the material of kinds[k], so the order of the names in the file must follow the
  // order of the surfaces.
  for (size_t k = 0; k < kinds.size() && int(k) < mesh->surface_count(); ++k)
    mesh->set_surface_material(int(k), HexKit::material(kinds[k]));
  return mesh;
}

// A node is whole when it has a mesh and one kind per surface.
bool whole(const SceneNodeDesc& n, const SceneDesc& sc, std::vector<std::string>& kinds) {
  // The range test has to come before the index below; a negative mesh number means the node has
  // no mesh.
  if (n.mesh < 0 || size_t(n.mesh) >= sc.meshes.size()) return false;
  const MeshData& m = sc.meshes[size_t(n.mesh)];
  // Three surfaces with two names are refused, and so is a mesh with no surfaces, through the test
  // for an empty list.
  if (!read_kinds(n.extras, kinds) || int(kinds.size()) != m.surface_count() || kinds.empty()) return false;
  // Normals and colours must match the positions one to one.
  for (const MeshArrays& a : m.surfaces)
    if (a.positions.empty() || a.normals.size() != a.positions.size() || a.colors.size() != a.positions.size()) return false;
  return true;
}

// The caller must hold lock(). After the first call this returns at once, whether that load worked
// or not.
void load_locked(Caches& c) {
  if (c.loaded) return;
  c.loaded = true;  // first, so that a failed load is never tried again
  if (std::this_thread::get_id() != MAIN_THREAD)
    log_error("HexKit: the kit is loaded from a worker thread; warm it up on the main thread first");
  auto scene = ResourceCache::get().scene(c.path);
  if (!scene || scene->roots.empty()) {
    log_error("HexKit: run tools/bake_hex_kit (the kit file " + c.path + " is missing or unreadable)");
    return;
  }
  const SceneDesc& sc = *scene;
  // Only the first root counts. Its children are the pieces, and the children of a piece are its
  // separate parts.
  const SceneNodeDesc& root = sc.nodes[size_t(sc.roots[0])];
  std::vector<std::string> broken;
  for (int ci : root.children) {
    const SceneNodeDesc& n = sc.nodes[size_t(ci)];
    Entry e;
    // The tests also fill e.kinds and e.faces. A failure leaves them half filled, which does no
    // harm because e is dropped here.
    if (n.name.empty() || !whole(n, sc, e.kinds) || !read_faces(n.extras, e.faces)) {
      broken.push_back(n.name.empty() ? std::string("(unnamed)") : n.name);
      continue;
    }
    e.mesh = dressed(sc.meshes[size_t(n.mesh)], e.kinds);
    bool parts_whole = true;
    for (int pi : n.children) {
      const SceneNodeDesc& part = sc.nodes[size_t(pi)];
      std::vector<std::string> kinds;
      // A bad part costs only itself: the piece stays in the table with its remaining parts, and
      // is listed once however many parts failed.
      if (!whole(part, sc, kinds)) {
        parts_whole = false;
        continue;
      }
      auto mesh = dressed(sc.meshes[size_t(part.mesh)], kinds);
      auto br = part.extras.find("break");
      // A truthy "break" makes the part a breakable, stored without its transform. Otherwise it is
      // a spinner, which needs the transform to be placed on the piece.
      if (br != part.extras.end() && json_truthy(*br)) e.breakables.push_back({mesh, kinds});
      else e.spinners.push_back({mesh, part.transform, kinds});
    }
    if (!parts_whole) broken.push_back(n.name + " (a part)");
    // A later piece of the same name replaces the earlier one.
    c.pieces[n.name] = std::move(e);
  }
  if (!broken.empty()) {
    std::string list;
    for (const std::string& b : broken) list += (list.empty() ? "" : ", ") + b;
    log_error("HexKit: the kit file " + c.path + " has pieces without their mesh or metadata, left out: " + list);
  }
}

// The caller must hold lock(). The pointer leads into the table and stays valid until use_kit(),
// since only the load adds pieces.
Entry* find(const std::string& piece) {
  Caches& c = caches();
  load_locked(c);
  auto it = c.pieces.find(piece);
  return it == c.pieces.end() ? nullptr : &it->second;
}

// Keeps the surfaces in mesh order, so the position in e.arrays is the surface number that
// arrays() is asked for.
void fill_arrays(Entry& e) {
  if (e.arrays_filled) return;
  e.arrays_filled = true;
  if (!e.mesh) return;
  for (int s = 0; s < e.mesh->surface_count(); ++s) e.arrays.push_back(e.mesh->surface_arrays(s));
}

void fill_kind_faces(Entry& e) {
  if (e.kind_faces_filled) return;
  e.kind_faces_filled = true;
  if (!e.mesh) return;
  for (size_t k = 0; k < e.kinds.size() && int(k) < e.mesh->surface_count(); ++k) {
    const MeshArrays& a = e.mesh->surface_arrays(int(k));
    // Surfaces of the same kind share a list, so their triangles end up one after the other.
    auto& out = e.kind_faces[e.kinds[k]];
    size_t n = a.draw_count();
    for (size_t i = 0; i < n; ++i) {
      // Indexed surfaces are unrolled: indices 0,1,2,0,2,3 over four positions give six points.
      // Without indices the positions are already in drawing order.
      size_t v = a.indices.empty() ? i : a.indices[i];
      if (v < a.positions.size()) out.push_back(a.positions[v]);
    }
  }
}

std::string hex8(const Color& c) {
  auto b = [](float f) { return int(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
  return strf("%02x%02x%02x%02x", b(c.r), b(c.g), b(c.b), b(c.a));
}

}  // namespace

Color kit_texture_average(const std::string& path) {
  static std::mutex m;
  static std::map<std::string, Color> cache;
  {
    // The lock covers only the look-up and the store, not the image work. Two threads may average
    // the same image at once; both then store the same result.
    std::lock_guard<std::mutex> g(m);
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
  }
  // This grey is cached as well when the image does not load, so a failed path is not tried again.
  Color avg(0.5f, 0.5f, 0.5f, 1.0f);
  auto img = ResourceCache::get().image(path);
  if (img && !img->empty()) {
    double r = 0, g = 0, b = 0;
    long n = 0;
    // Starting at 0 means a non-empty image gives at least one sample, so n is never zero below. A
    // 128x128 image gives 64 * 64 = 4096 samples.
    for (int y = 0; y < img->height(); y += 2)
      for (int x = 0; x < img->width(); x += 2) {
        Color c = img->get_pixel(x, y).srgb_to_linear();
        r += c.r, g += c.g, b += c.b, ++n;
      }
    avg = Color(float(r / double(n)), float(g / double(n)), float(b / double(n)), 1.0f).linear_to_srgb();
    avg.a = 1.0f;
  }
  std::lock_guard<std::mutex> g(m);
  cache[path] = avg;
  return avg;
}

bool HexKit::has(const std::string& piece) {
  std::lock_guard<std::recursive_mutex> g(lock());
  return find(piece) != nullptr;
}

std::shared_ptr<Mesh> HexKit::mesh(const std::string& piece) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Entry* e = find(piece);
  return e ? e->mesh : nullptr;
}

const std::vector<std::string>& HexKit::kinds(const std::string& piece) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Entry* e = find(piece);
  return e ? e->kinds : NO_KINDS;
}

const std::vector<Vec3>& HexKit::faces(const std::string& piece) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Entry* e = find(piece);
  return e ? e->faces : NO_FACES;
}

// The first call for a piece builds its lists; later calls return the same map.
const std::map<std::string, std::vector<Vec3>>& HexKit::kind_faces(const std::string& piece) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Entry* e = find(piece);
  if (!e) return NO_KIND_FACES;
  fill_kind_faces(*e);
  return e->kind_faces;
}

const MeshArrays& HexKit::arrays(const std::string& piece, int surface) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Entry* e = find(piece);
  if (!e) {
    log_error("HexKit: arrays of " + piece + ", a piece the kit lacks");
    return NO_ARRAYS;
  }
  fill_arrays(*e);
  // The test for a negative number comes first, before the cast to an unsigned type.
  if (surface < 0 || size_t(surface) >= e->arrays.size()) {
    log_error(strf("HexKit: arrays of %s surface %d, which it does not have", piece.c_str(), surface));
    return NO_ARRAYS;
  }
  return e->arrays[size_t(surface)];
}

const std::vector<HexKit::SpinnerRow>& HexKit::spinners(const std::string& piece) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Entry* e = find(piece);
  return e ? e->spinners : NO_SPINNERS;
}

const std::vector<HexKit::BreakableRow>& HexKit::breakables(const std::string& piece) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Entry* e = find(piece);
  return e ? e->breakables : NO_BREAKABLES;
}

AABB HexKit::aabb(const std::string& piece) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Entry* e = find(piece);
  return e && e->mesh ? e->mesh->aabb() : AABB();
}

// The order of the tests matters: wood and roof win over the name, so the "wood" of a tree is
// "wood" and its other kinds are "leaves". A hill is "grass" where its kind is "plain" and "rock"
// elsewhere.
std::string HexKit::surface(const std::string& piece, const std::string& kind) {
  if (kind == "wood") return "wood";
  if (kind == "roof") return "roof";
  if (starts(piece, "tree")) return "leaves";
  if (starts(piece, "hill")) return kind == "plain" ? "grass" : "rock";
  if (starts(piece, "rock") || starts(piece, "mountain")) return "rock";
  return "stone";
}

std::string HexKit::material_key(const std::string& kind, const Color& tint, float frost, float local) {
  // The untouched material is keyed by the bare kind. Otherwise the key spells out all values:
  // stone in white with frost 0.25 gives "stone ffffffff 0.25 0.00".
  if (tint == Color(1, 1, 1, 1) && frost == 0.0f && local == 0.0f) return kind;
  return strf("%s %s %.2f %.2f", kind.c_str(), hex8(tint).c_str(), frost, local);
}

std::shared_ptr<Material> HexKit::material(const std::string& kind, const Color& tint, float frost, float local) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Caches& c = caches();
  // Glass takes no tint, frost or scale, so all requests for it share one key.
  const std::string key = kind == "glass" ? std::string("glass") : material_key(kind, tint, frost, local);
  auto& slot = c.materials[key];
  if (slot) return slot;
  if (kind == "glass") {
    slot = ShaderMaterial::create(Shader::load(GLASS_SHADER));
    return slot;
  }
  auto m = ShaderMaterial::create(Look::shader());
  const Textured* tex = nullptr;
  for (const Textured& t : TEX)
    if (kind == t.kind) tex = &t;
  if (tex) {
    Color a = kit_texture_average(tex->texture);
    // Lifts the texture's average towards 0.95 per channel, so the tint and painted colours are
    // not darkened by the pattern. An average of 0.5 gives a gain of 1.9; 0.2 would give 4.75 and
    // is held at GAIN_CAP, 3. The floor of 0.05 prevents a division by zero.
    auto gain = [](float v) { return std::min(0.95f / std::max(v, 0.05f), GAIN_CAP); };
    m->set_param("albedo", Color(gain(a.r) * tint.r, gain(a.g) * tint.g, gain(a.b) * tint.b, tint.a));
    m->set_texture("tex", Texture::load(tex->texture));
    m->set_param("use_tex", true);
    // Roofs use their own texture coordinates. This test comes first, so local does not change how
    // a roof is projected.
    if (kind == "roof") {
      m->set_param("triplanar", 0);
      m->set_param("uv_scale", Vec2(tex->tiles, tex->tiles));
    } else if (local > 0.0f) {
      m->set_param("triplanar", 1);
      // Turns repeats per metre into repeats per object unit: at a scale of 6.6 a unit spans 6.6
      // m, so 0.3 becomes 1.98.
      m->set_param("tri_scale", tex->tiles * local);
    } else {
      m->set_param("triplanar", 2);
      m->set_param("tri_scale", tex->tiles);
    }
  } else {
    m->set_param("albedo", tint);
  }
  // The pieces carry their painted colours in the vertices.
  m->set_param("use_vertex", true);
  // Read once, when the material is made; a cached material keeps the style it was made with.
  if (ArtStyle::enabled()) {
    if (kind == "roof") m->set_param("recolor", ArtStyle::ROOF), m->set_param("recolor_amt", 0.85f);
    if (kind == "plaster") m->set_param("recolor", ArtStyle::WALL), m->set_param("recolor_amt", 0.35f);
    m->set_param("reds_to", ArtStyle::ROOF);
    m->set_param("reds_amt", 0.8f);
  }
  m->set_param("sway", SWAY);
  m->set_param("frost", frost);
  slot = m;
  return slot;
}

// Parts need no step here, as the load itself makes them.
void HexKit::warm() {
  std::lock_guard<std::recursive_mutex> g(lock());
  Caches& c = caches();
  load_locked(c);
  for (auto& [name, e] : c.pieces) {
    fill_arrays(e);
    fill_kind_faces(e);
  }
}

void HexKit::use_kit(const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Caches& c = caches();
  // The reset puts the default path back, so the new path must be set after it. The next look-up
  // loads the file. Meshes and materials still held elsewhere live on through their shared
  // pointers.
  c = Caches();
  c.path = path;
}

}  // namespace vt
