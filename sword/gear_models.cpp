/*
 * Turns a row of the gear table into a finished mesh, once per id, and keeps the result. A request
 * goes from mesh() to _build(), which takes gem swords from GemSwords, assembles whips from boxes
 * and spikes, and reads the rest from a model file, colouring its vertices before fitting them by
 * kind. Normals and texture coordinates come last because the fit moves the vertices. The static
 * caches for meshes, palettes, materials and textures feed one another, so reset() empties them
 * together. prefetch() is optional: it only moves loading and material set-up to an earlier
 * moment.
 */
#include "sword/gear_models.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/gear_look.h"
#include "game/core/train.h"
#include "sword/gem_swords.h"
#include "world/kit/hex_kit.h"
#include "world/kit/prop_kit.h"
#include "world/look/outline.h"

namespace vt {

// The keys must cover each value texture_class() can return, since _material() looks them up with
// at(), which throws on a missing key.
const std::map<std::string, std::string> GearModels::TEX = {{"stone", "res://assets/textures/Stone_12-128x128.png"},
                                                             {"metal", "res://assets/textures/Metal_01-128x128.png"},
                                                             {"wood", "res://assets/textures/Wood_11-128x128.png"}};

// Columns are id, kind, source mesh, theme and spikes. Ids must be unique, because row() stops at
// the first match and a later duplicate would never be reached. The array size must follow the
// number of rows: with too few rows the rest would hold null ids, which row() would then compare
// with a string.
const std::array<GearRow, 45> GearModels::GEAR = {{
    {"sword", "sword", "sword_A", "wood"},
    {"steel_sword", "sword", "sword_A", "blade_steel"},
    {"axe", "axe", "axe_B", "iron"},
    {"bone_sword", "sword", "sword_B", "bone"},
    {"cbone_sword", "sword", "sword_D", "cbone"},
    {"serpent_sword", "sword", "sword_E", "serpent"},
    {"lunge_sword", "sword", "sword_C", "shark"},
    {"goblin_blade", "sword", "dagger_B", "rust"},
    {"goblin_axe", "axe", "axe_A", "rust"},
    {"goblin_club", "sword", "wmore:hammer_C", "club"},
    {"cbone_axe", "axe", "axe", "marlo"},
    {"cbone_pickaxe", "axe", "pickaxe", "marlo"},
    {"bone_bow", "bow", "bow_A", "bone"},
    {"skeleton_bow", "bow", "bow_A", "dark"},
    {"serpent_bow", "bow", "bow_B", "serpent"},
    {"triple_bow", "bow", "bow_B", "green"},
    {"krakens_eye", "bow", "bow_B", "abyss"},
    {"whip", "whip", "", "leather"},
    {"spiked_whip", "whip", "", "leather", true},
    {"timber_sword", "sword", "sword_B", "wood"},
    {"iron_sword", "sword", "sword_C", "iron"},
    {"gilded_sword", "sword", "sword_D", "gold"},
    {"leviathan_fang", "sword", "sword_E", "abyss"},
    {"starter_bow", "bow", "bow_A", "marlo"},
    {"old_mans_longbow", "bow", "bow_B", "wood"},
    {"timber_bow", "bow", "bow_A", "wood"},
    {"iron_bow", "bow", "bow_A", "iron"},
    {"gilded_bow", "bow", "bow_B", "gold"},
    {"timber_axe", "axe", "axe_A", "wood"},
    {"iron_axe", "axe", "axe_B", "steel"},
    {"bone_axe", "axe", "axe_A", "bone"},
    {"gilded_axe", "axe", "axe_B", "gold"},
    {"serpent_axe", "axe", "axe_A", "serpent"},
    {"timber_pickaxe", "axe", "pickaxe", "wood"},
    {"iron_pickaxe", "axe", "pickaxe", "iron"},
    {"bone_pickaxe", "axe", "pickaxe", "bone"},
    {"gilded_pickaxe", "axe", "pickaxe", "gold"},
    {"serpent_pickaxe", "axe", "pickaxe", "serpent"},
    {"diamond_pickaxe", "axe", "pickaxe", "diamond"},
    {"excavator", "axe", "pickaxe", "excavator"},
    {"ruby_blade", "sword", "gem:ruby_blade", "gem"},
    {"emerald_blade", "sword", "gem:emerald_blade", "gem"},
    {"sapphire_cutlass", "sword", "gem:sapphire_cutlass", "gem"},
    {"amethyst_fang", "sword", "gem:amethyst_fang", "gem"},
    {"sunstone_blade", "sword", "gem:sunstone_blade", "gem"},
}};

namespace {

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Shared by the static methods of GearModels and never trimmed during play; entries leave only
// through reset(). There is no lock, so use from a worker thread would race.
struct Caches {
  std::map<std::string, std::shared_ptr<Mesh>> meshes;
  std::map<std::string, std::shared_ptr<const Image>> palettes;  // a missing palette is kept as null
  std::map<std::string, std::shared_ptr<Material>> materials;    // by texture path
  std::map<std::string, std::shared_ptr<Texture>> textures;      // by image path
};
// A function-local static is built on first use, so it does not depend on the order in which other
// files' statics are set up.
Caches& caches() {
  static Caches c;
  return c;
}

float luminance(const Color& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

std::string folder_of(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The null for a missing or empty image is stored as well, so later models from the same folder
// skip the file check. A palette that appears on disk afterwards is seen only after reset().
std::shared_ptr<const Image> palette_at(const std::string& path) {
  Caches& c = caches();
  auto it = c.palettes.find(path);
  if (it != c.palettes.end()) return it->second;
  std::shared_ptr<const Image> img;
  if (Paths::exists(path)) img = ResourceCache::get().image(path);
  if (img && img->empty()) img = nullptr;
  return c.palettes[path] = img;
}

// The palette of a model: its folder's weapons palette (the weapons folder's for edited bows), else
// the tools palette there; none gives white.
std::shared_ptr<const Image> palette_for(const std::string& model_path) {
  std::string dir = folder_of(model_path);
  if (dir == GearModels::BOWS) dir = GearModels::WEAPONS;
  if (auto img = palette_at(dir + GearModels::PALETTE)) return img;
  return palette_at(dir + GearModels::TOOLS_PALETTE);
}

// Smooth normals from the triangles around each index (area weighted).
void recompute_normals(MeshArrays& a) {
  // Any normals copied from the model file are dropped here: the fit may stretch the axes
  // unequally, after which the old directions no longer stand square to the surface.
  a.normals.assign(a.positions.size(), Vec3(0));
  size_t n = a.draw_count();
  for (size_t t = 0; t + 2 < n; t += 3) {
    uint32_t i0 = a.indices.empty() ? uint32_t(t) : a.indices[t];
    uint32_t i1 = a.indices.empty() ? uint32_t(t + 1) : a.indices[t + 1];
    uint32_t i2 = a.indices.empty() ? uint32_t(t + 2) : a.indices[t + 2];
    // The cross product is left unnormalised on purpose: its length is twice the triangle's area,
    // which gives the area weighting. Vertices that triangles share come out smooth, while
    // triangles with vertices of their own keep flat faces.
    Vec3 fn = glm::cross(a.positions[i1] - a.positions[i0], a.positions[i2] - a.positions[i0]);
    a.normals[i0] += fn, a.normals[i1] += fn, a.normals[i2] += fn;
  }
  for (Vec3& v : a.normals) v = safe_normalize(v);
}

// A closed box from a frame's unit cube, painted one colour.
void add_box(MeshArrays& out, const Transform3D& xf, const Color& c) {
  static const MeshArrays unit = PrimitiveMeshes::box(Vec3(1));
  // Indices of the new box start after the vertices already in the mesh, so this must be read
  // before the loop appends any. Positions and colours grow together; normals and texture
  // coordinates are left for _build() to add.
  uint32_t base = uint32_t(out.positions.size());
  for (const Vec3& p : unit.positions) {
    out.positions.push_back(xf.xform(p));
    out.colors.push_back(c);
  }
  if (unit.indices.empty())
    for (uint32_t i = 0; i < unit.positions.size(); ++i) out.indices.push_back(base + i);
  else
    for (uint32_t i : unit.indices) out.indices.push_back(base + i);
}

// A four-sided spike from a square ring (corners at 45° + k·90°) to its tip.
void add_spike(MeshArrays& out, const Vec3& at, const Vec3& dir, float r, float len) {
  const Color ring(0.4f, 0.44f, 0.55f, 1.0f), tip(0.78f, 0.84f, 0.92f, 1.0f);
  Basis b = GearModels::_align(dir);
  Vec3 x = b.m[0], y = b.m[1], z = b.m[2];
  Vec3 corner[4];
  for (int k = 0; k < 4; ++k) {
    float a = PI * 0.25f + float(k) * PI * 0.5f;
    corner[k] = at + (x * std::cos(a) + y * std::sin(a)) * r;
  }
  Vec3 top = at + z * len;
  for (int k = 0; k < 4; ++k) {
    uint32_t base = uint32_t(out.positions.size());
    Vec3 p0 = corner[(k + 1) % 4], p1 = corner[k];
    // Wind outward: the face normal must point away from the spike's axis.
    Vec3 n = glm::cross(p1 - p0, top - p0);
    // The vector from the axis to the middle of the ring edge points outward for this side. If the
    // normal disagrees, swapping the two ring corners reverses the winding; both have the same
    // colour, so the colours need no swap.
    Vec3 mid = (p0 + p1) * 0.5f - at;
    if (glm::dot(n, mid) < 0) std::swap(p0, p1);
    out.positions.insert(out.positions.end(), {p0, p1, top});
    out.colors.insert(out.colors.end(), {ring, ring, tip});
    out.indices.insert(out.indices.end(), {base, base + 1, base + 2});
  }
}

}  // namespace

// Each entry lists the lit colour first and the dark one second, the two ends recolour() blends
// between. A name without an entry, such as "leather", gets the brown pair at the end.
GearModels::Theme GearModels::theme(const std::string& name) {
  static const std::map<std::string, Theme> THEMES = {
      {"bone", {{0.92f, 0.8f, 0.52f}, {0.5f, 0.37f, 0.2f}}},        {"cbone", {{0.86f, 0.78f, 0.58f}, {0.42f, 0.28f, 0.14f}}},
      {"serpent", {{0.35f, 0.95f, 0.85f}, {0.12f, 0.45f, 0.42f}}},  {"wood", {{0.85f, 0.62f, 0.35f}, {0.4f, 0.25f, 0.12f}}},
      {"blade_steel", {{0.56f, 0.59f, 0.64f}, {0.18f, 0.12f, 0.07f}}}, {"iron", {{0.56f, 0.59f, 0.64f}, {0.5f, 0.36f, 0.24f}}},
      {"shark", {{0.68f, 0.78f, 0.84f}, {0.2f, 0.5f, 0.75f}}},      {"steel", {{0.56f, 0.62f, 0.7f}, {0.45f, 0.5f, 0.7f}}},
      {"green", {{0.6f, 1.0f, 0.65f}, {0.28f, 0.5f, 0.3f}}},        {"dark", {{0.85f, 0.82f, 0.74f}, {0.35f, 0.3f, 0.28f}}},
      {"gold", {{1.0f, 0.86f, 0.3f}, {0.55f, 0.36f, 0.1f}}},        {"abyss", {{0.5f, 1.0f, 1.0f}, {0.15f, 0.1f, 0.35f}}},
      {"diamond", {{0.7f, 1.0f, 1.0f}, {0.2f, 0.45f, 0.6f}}},       {"excavator", {{0.9f, 0.62f, 1.0f}, {0.25f, 0.12f, 0.4f}}},
      {"rust", {{0.62f, 0.55f, 0.46f}, {0.45f, 0.32f, 0.2f}}},      {"club", {{0.7f, 0.68f, 0.62f}, {0.36f, 0.22f, 0.1f}}},
  };
  auto it = THEMES.find(name);
  return it != THEMES.end() ? it->second : Theme{{0.8f, 0.55f, 0.3f}, {0.45f, 0.28f, 0.14f}};
}

// The last return also catches names not listed here, so "marlo", "serpent" and any new theme wear
// metal until they are added above.
std::string GearModels::texture_class(const std::string& theme) {
  if (theme == "bone" || theme == "cbone" || theme == "dark") return "stone";
  if (theme == "leather" || theme == "wood" || theme == "club") return "wood";
  return "metal";
}

// The "marlo" theme keeps the palette's own hues and only darkens them; the other themes replace
// the hue and keep just the brightness.
Color GearModels::recolour(const Color& c, const std::string& name) {
  if (name == "marlo") {
    float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    float sat = mx > 0.0f ? (mx - mn) / mx : 0.0f;
    // Bright greys are darkened more than the rest. A grey of 0.8 has saturation 0 and becomes
    // 0.496, while (0.8, 0.4, 0.2) has saturation 0.75 and becomes (0.68, 0.34, 0.17). The mx test
    // above avoids dividing by zero for black.
    float k = sat < 0.2f && mx > 0.4f ? 0.62f : 0.85f;
    return Color(c.r * k, c.g * k, c.b * k, 1.0f);
  }
  Theme t = theme(name);
  // Luminance 0.12 or less gives the dark colour, 0.62 or more the lit one, and 0.37 lands halfway
  // with k = 0.5. White, used when there is no palette, therefore gives the plain lit colour.
  float k = std::clamp((luminance(c) - 0.12f) / 0.5f, 0.0f, 1.0f);
  Color out = t.dark.lerp(t.lit, k);
  out.a = 1.0f;
  return out;
}

// The pointer leads into the static table, so it stays valid for the whole run and must not be
// freed.
const GearRow* GearModels::row(const std::string& id) {
  for (const GearRow& r : GEAR)
    if (id == r.id) return &r;
  return nullptr;
}

bool GearModels::has(const std::string& id) { return row(id) != nullptr; }

std::string GearModels::kind(const std::string& id) {
  const GearRow* r = row(id);
  return r ? r->kind : "";
}

std::vector<std::string> GearModels::ids() {
  std::vector<std::string> out;
  for (const GearRow& r : GEAR) out.push_back(r.id);
  return out;
}

// Gives the file a model is read from, or an empty string for whips and unknown ids. The path is
// not promised to exist; _coloured() checks that. The order of the tests matters: the gem prefix
// also contains a colon and must be handled before the folder keys.
std::string GearModels::source_path(const std::string& id) {
  const GearRow* r = row(id);
  if (!r || std::string(r->kind) == "whip" || !*r->mesh) return "";
  std::string m = r->mesh;
  if (starts(m, "gem:")) return GemSwords::path(m.substr(4));
  if (std::string(r->kind) == "bow") {
    // An edited bow wins over the stock model of the same name; without one, the bow falls through
    // to the weapons folder like a sword.
    std::string edited = std::string(BOWS) + m + ".glb";
    if (Paths::exists(edited)) return edited;
  }
  // For "wmore:hammer_C" the key is "wmore" and the file name "hammer_C", looked up in the folder
  // PropKit lists under that key.
  size_t colon = m.find(':');
  if (colon != std::string::npos) {
    std::string key = m.substr(0, colon);
    for (const PropKit::Dir& d : PropKit::DIRS)
      if (key == d.key) return std::string(d.folder) + m.substr(colon + 1) + ".gltf";
    // An unknown folder key reads from the weapons folder, where the file will be missing.
    return std::string(WEAPONS) + m.substr(colon + 1) + ".gltf";
  }
  if (m == "axe" || m == "pickaxe") return std::string(TOOLS) + m + ".gltf";
  return std::string(WEAPONS) + m + ".gltf";
}

std::shared_ptr<Mesh> GearModels::baked(const std::shared_ptr<Mesh>& mesh, float scale) {
  if (!mesh) return nullptr;
  MeshData d;
  d.name = mesh->name();
  d.metas = mesh->data().metas;
  d.metas.erase("outline_smooth");
  // Materials are collected in surface order and put back by index once the new mesh exists, so
  // each surface must be added, including those that are not triangles and keep their coordinates.
  // The arrays' own material index is cleared because it referred to the source mesh.
  std::vector<std::shared_ptr<Material>> mats;
  for (int i = 0; i < mesh->surface_count(); ++i) {
    MeshArrays a = mesh->surface_arrays(i);
    if (a.primitive == PrimitiveKind::TRIANGLES) GearLook::bake_uv(a, scale);
    a.material = -1;
    d.add_surface(std::move(a));
    mats.push_back(mesh->surface_material(i));
  }
  auto out = Mesh::create(std::move(d));
  for (int i = 0; i < out->surface_count() && i < int(mats.size()); ++i) out->set_surface_material(i, mats[size_t(i)]);
  return out;
}

// Cached by texture path rather than theme, so "bone" and "dark" get the very same object. A
// change made to it through one item shows on all items of that class.
std::shared_ptr<Material> GearModels::_material(const std::string& theme) {
  const std::string path = TEX.at(texture_class(theme));
  Caches& c = caches();
  auto it = c.materials.find(path);
  if (it != c.materials.end()) return it->second;
  auto m = StandardMaterial3D::create();
  m->name = "gear_" + texture_class(theme);
  m->vertex_color_use_as_albedo = true;
  m->albedo_texture = texture(path);
  // The texture only modulates the vertex colours: its average is brought to about 0.95.
  Color avg = kit_texture_average(path);
  // An average of 0.5 gives a tint of 1.9, so texture times tint comes to 0.95. Below 0.38 the cap
  // of 2.5 takes over, and the result stays darker. The floor of 0.05 prevents a division by zero
  // for a black channel.
  auto tint = [](float v) { return std::min(0.95f / std::max(v, 0.05f), 2.5f); };
  m->albedo_color = Color(tint(avg.r), tint(avg.g), tint(avg.b), 1.0f);
  m->texture_filter = TextureFilter::NEAREST_MIPMAP;
  m->roughness = 1.0f;
  m->cull_mode = CullMode::DISABLED;
  c.materials[path] = m;
  return m;
}

// A failed load is cached as null too, so the warning appears once per path and the file is not
// tried again until reset().
std::shared_ptr<Texture> GearModels::texture(const std::string& path) {
  Caches& c = caches();
  auto it = c.textures.find(path);
  if (it != c.textures.end()) return it->second;
  std::shared_ptr<const Image> img = Paths::exists(path) ? ResourceCache::get().image(path) : nullptr;
  if (!img || img->empty()) log_warn("GearModels: missing texture " + path);
  return c.textures[path] = img && !img->empty() ? Texture::from_image(*img) : nullptr;
}

void GearModels::prefetch() {
  std::vector<std::string> paths;
  for (const auto& [cls, path] : TEX) paths.push_back(path);
  for (const char* dir : {WEAPONS, TOOLS})
    for (const char* name : {PALETTE, TOOLS_PALETTE}) paths.push_back(std::string(dir) + name);
  for (const PropKit::Dir& d : PropKit::DIRS) paths.push_back(std::string(d.folder) + PALETTE);
  paths.push_back(GemSwords::ROPE_TEXTURE);
  for (const std::string& p : paths)
    if (Paths::exists(p)) ResourceCache::get().request(p);
  // The shared materials are made in jobs of their own, ahead of the builds (which queue behind them),
  // so that no single build also pays for a shader, its textures and their tints; each is a job of
  // its own, and the gem blade's textures and tints are ready before its shader file is read.
  if (Train* train = Train::main) {
    // One theme for each texture class: bone gives stone, wood gives wood and iron gives metal,
    // which covers all the entries of TEX. Without a train nothing is queued, and the materials
    // are made on first use.
    for (const char* theme : {"bone", "wood", "iron"})
      train->add([theme] { _material(theme); }, std::nullopt, 0.0, std::string("gear material ") + theme);
    train->add([] { GemSwords::warm_textures(); }, std::nullopt, 0.0, "gear gem textures");
    train->add([] { GemSwords::material(); }, std::nullopt, 0.0, "gear gem material");
    train->add([] { GemSwords::icon_material(); }, std::nullopt, 0.0, "gear gem icon material");
  }
}

Basis GearModels::_align(const Vec3& dir) {
  Vec3 z = safe_normalize(dir, Vec3(0, 0, 1));
  // Crossing with the Y axis fails when the direction is nearly vertical, as the product shrinks
  // to zero, so from 0.95 upward the X axis is used instead. Either way x, y and z form a
  // right-handed basis, which keeps triangles from turning inside out. A zero direction falls back
  // to +Z.
  Vec3 x = std::fabs(z.y) >= 0.95f ? glm::cross(z, Vec3(1, 0, 0)) : glm::cross(z, Vec3(0, 1, 0));
  x = safe_normalize(x, Vec3(1, 0, 0));
  Vec3 y = glm::cross(z, x);
  return Basis(x, y, z);
}

MeshArrays GearModels::_coloured(const std::string& path, const std::string& theme) {
  MeshArrays out;
  if (!Paths::exists(path)) {
    log_warn("GearModels: missing " + path);
    return out;
  }
  // Only the first surface of the first mesh that has one is used, with its vertices in the mesh's
  // own space; no node transform is applied. Further surfaces in the file are ignored, so a model
  // must hold all its visible parts in that one.
  std::shared_ptr<const SceneDesc> scene = ResourceCache::get().scene(path);
  const MeshArrays* src = nullptr;
  if (scene)
    for (const SceneMeshInstance& mi : scene->flat_meshes())
      if (mi.mesh && mi.mesh->surface_count() > 0) {
        src = &mi.mesh->surfaces[0];
        break;
      }
  if (!src) {
    log_warn("GearModels: missing " + path + " (no mesh in the file)");
    return out;
  }
  out.name = src->name;
  out.primitive = src->primitive;
  out.positions = src->positions;
  out.normals = src->normals;
  out.indices = src->indices;
  std::shared_ptr<const Image> pal = palette_for(path);
  out.colors.resize(out.positions.size());
  for (size_t i = 0; i < out.positions.size(); ++i) {
    Color c(1, 1, 1, 1);
    if (pal) {
      Vec2 uv = i < src->uvs.size() ? src->uvs[i] : Vec2(0);
      int w = pal->width(), h = pal->height();
      // The clamp matters at the edge: with a width of 128, u = 1.0 gives pixel 128 and is pulled
      // back to 127. Coordinates outside 0 to 1 take the border pixel instead of wrapping. The
      // coordinates are used up here and not copied, as bake_uv() makes new ones.
      int px = std::clamp(int(std::floor(uv.x * float(w))), 0, w - 1);
      int py = std::clamp(int(std::floor(uv.y * float(h))), 0, h - 1);
      c = pal->get_pixel(px, py);
    }
    out.colors[i] = recolour(c, theme);
  }
  return out;
}

// Changes the positions only, so normals must be computed afterwards. None of the three fits
// mirrors the model, so the winding of its triangles holds.
void GearModels::_fit(MeshArrays& a, const std::string& kind, const std::string& mesh_name) {
  if (a.positions.empty()) return;
  AABB box = a.aabb();
  if (kind == "sword") {
    float top = box.position.y + box.size.y;
    // The highest point above the origin lands at LENGTH: a top at 0.86 gives k = 2, with depth
    // scaled by 2.8 to thicken the blade. The origin does not move, and parts below it scale
    // along. A model with nothing above the origin keeps its scale.
    float k = top > 1e-6f ? LENGTH / top : 1.0f;
    for (Vec3& p : a.positions) p = Vec3(p.x * k, p.y * k, p.z * 1.4f * k);
  } else if (kind == "axe") {
    float s = mesh_name == "axe" ? 1.6f : mesh_name == "pickaxe" ? 1.5f : 1.25f;
    float up = mesh_name == "pickaxe" ? 0.15f : 0.4f;
    Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), -PI * 0.5f);
    // Turn and scale come before the lift, so the lift is in final units and does not grow with
    // the model.
    for (Vec3& p : a.positions) p = turn.xform(p) * s + Vec3(0, up, 0);
  } else if (kind == "bow") {
    float max_x = box.position.x + box.size.x;
    float k = max_x > 1e-6f ? BOW_LIMB / max_x : 1.0f;
    // The limb tip: the first vertex farthest out along x.
    size_t tip = 0;
    // The strict comparison keeps the first of several equally distant vertices, so the result
    // does not change between builds.
    for (size_t i = 1; i < a.positions.size(); ++i)
      if (std::fabs(a.positions[i].x) > std::fabs(a.positions[tip].x)) tip = i;
    float tz = std::fabs(a.positions[tip].z);
    // A flat bow has no bend to fit the brace height to; it keeps the limb's scale in depth.
    float kz = tz > 1e-6f ? 0.85f * BOW_BRACE / tz : k;
    // The limbs run along the model's x and end up along y, while its y becomes x, 1.5 times
    // thicker. With max_x = 1.1, k is 0.5 and the limb reaches y = -0.55. The swap of two axes and
    // the three minus signs cancel out, so this is no mirror image.
    for (Vec3& p : a.positions) p = Vec3(-1.5f * k * p.y, -k * p.x, -kz * p.z);
  }
}

MeshArrays GearModels::_whip(bool spikes) {
  MeshArrays a;
  add_box(a, Transform3D(Basis::from_scale(Vec3(0.14f, 0.62f, 0.14f)), Vec3(0, 0.05f, 0)), Color(0.55f, 0.36f, 0.18f, 1.0f));
  add_box(a, Transform3D(Basis::from_scale(Vec3(0.2f, 0.08f, 0.2f)), Vec3(0, -0.28f, 0)), Color(0.35f, 0.22f, 0.1f, 1.0f));
  // The lash starts at y = 0.36, exactly the top of the handle box: centre 0.05 plus half of 0.62.
  // Moving or resizing the handle means changing this and the same number in the curve below.
  Vec3 prev(0, 0.36f, 0), dir(0, 1, 0);
  for (int i = 1; i <= 12; ++i) {
    float t = float(i) / 12.0f;
    // The curve rises to about y = 1.66 near t = 0.81, then bends down and ends near (0, 1.57,
    // -0.95). It stays in the x = 0 plane.
    Vec3 p(0, 0.36f + 1.3f * std::sin(0.62f * PI * t), -0.95f * std::sin(0.5f * PI * t));
    Vec3 seg = p - prev;
    float len = glm::length(seg);
    dir = safe_normalize(seg, dir);
    float thick = lerpf(0.09f, 0.05f, t);
    // Scaling comes first, in the box's own axes, and the turn after it; the other order would
    // skew the box. The extra 0.01 lets each piece reach 0.005 past both ends, which closes the
    // joints.
    Basis b = _align(dir) * Basis::from_scale(Vec3(thick, thick, len + 0.01f));
    add_box(a, Transform3D(b, (prev + p) * 0.5f), Color(0.85f, 0.7f, 0.45f, 1.0f));
    // The first joint is left bare next to the handle. The other eleven carry four spikes each, on
    // two axes square to the lash, the second of which is the x axis.
    if (spikes && i >= 2) {
      Vec3 s1 = safe_normalize(glm::cross(dir, Vec3(1, 0, 0)), Vec3(0, 0, 1));
      Vec3 s2 = safe_normalize(glm::cross(s1, dir), Vec3(1, 0, 0));
      for (const Vec3& s : {s1, -s1, s2, -s2}) add_spike(a, p, s, thick * 0.5f, 0.2f);
    }
    prev = p;
  }
  if (spikes) {
    add_box(a, Transform3D(Basis::from_scale(Vec3(0.13f)), prev), Color(0.55f, 0.6f, 0.7f, 1.0f));
    // Five spikes surround the end box, the last one continuing in the direction of the final lash
    // piece, which dir still holds after the loop.
    for (const Vec3& s : {Vec3(0, 1, 0), Vec3(0, -1, 0), Vec3(-1, 0, 0), Vec3(1, 0, 0), dir}) add_spike(a, prev, s, 0.07f, 0.2f);
  }
  return a;
}

std::shared_ptr<Mesh> GearModels::_build(const GearRow& r) {
  const std::string kind = r.kind, name = r.mesh;
  if (starts(name, "gem:")) return GemSwords::build(name.substr(4));
  MeshArrays a;
  if (kind == "whip") {
    a = _whip(r.spikes);
  } else {
    // The fit compares bare model names, so a folder key such as "wmore:" is cut off first;
    // source_path() needs the full name and works from the id.
    a = _coloured(source_path(r.id), r.theme);
    size_t colon = name.find(':');
    _fit(a, kind, colon == std::string::npos ? name : name.substr(colon + 1));
  }
  MeshData d;
  d.name = r.id;
  // A missing file leaves no vertices, and the mesh is then made without surfaces instead of
  // failing, so callers get an object they can use.
  if (!a.positions.empty()) {
    recompute_normals(a);
    GearLook::bake_uv(a, TILES);
    a.name = r.id;
    d.add_surface(std::move(a));
  }
  auto mesh = Mesh::create(std::move(d));
  if (mesh->surface_count() > 0) mesh->set_surface_material(0, _material(kind == "whip" ? "leather" : r.theme));
  return mesh;
}

// The result is cached whatever came out, including an empty mesh, so a missing file is not
// searched for on each call. All callers share one object and should treat it as read-only. If the
// smoothing step returns nothing, the built mesh is kept as it is.
std::shared_ptr<Mesh> GearModels::mesh(const std::string& id) {
  const GearRow* r = row(id);
  if (!r) return nullptr;
  Caches& c = caches();
  auto it = c.meshes.find(id);
  if (it != c.meshes.end()) return it->second;
  std::shared_ptr<Mesh> m = _build(*r);
  if (auto smooth = Outline::smoothed(m)) m = smooth;
  c.meshes[id] = m;
  return m;
}

// The caller owns the node, but its mesh is the shared cached one, so further nodes of the same id
// cost no new geometry.
std::unique_ptr<MeshInstance3D> GearModels::node(const std::string& id) {
  auto mi = std::make_unique<MeshInstance3D>(id);
  mi->set_mesh(mesh(id));
  mi->set_cast_shadow(ShadowCasting::OFF);
  Outline::item(mi.get());
  return mi;
}

// Meshes and materials already handed out live on through their shared pointers; only later
// requests build new ones. GemSwords is reset too, because the mesh cache here also holds what it
// built.
void GearModels::reset() {
  Caches& c = caches();
  c.meshes.clear();
  c.palettes.clear();
  c.materials.clear();
  c.textures.clear();
  GemSwords::reset();
}

}  // namespace vt
