/*
 * Turns OBJ tree models into shaded vertex data, cached for the whole process, and merges placed
 * trees into one mesh per build. _load runs analyse once per model name; the trunk and height
 * queries read that record, and build copies its surfaces row by row into groups by texture, then
 * makes each group a surface with its own material. The model, texture and material maps sit
 * behind one mutex. Running warm on the main thread first means that build finds the styles'
 * models and materials ready.
 */
#include "world/kit/tree_pack.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/texture.h"
#include "game/core/slice.h"
#include "world/look/prewarm.h"

namespace vt {

// The order of the models matters: pick indexes into the list with a position hash, so a reordered
// or longer list changes which tree stands at a given spot. Frost applies in full to leaves and at
// 0.4 of its value to bark, so winter's 0.45 becomes 0.18 on trunks.
const std::array<TreePack::Style, 4> TreePack::STYLES = {{
    {"temperate", {"Tree_1", "Tree_9", "Tree_1", "Pine_4"}, Color(1.0f, 0.95f, 0.9f, 1), Color(0.88f, 1.02f, 0.84f, 1), 0.0f},
    {"winter", {"Pine_3", "Pine_4", "Pine_3"}, Color(0.85f, 0.85f, 0.95f, 1), Color(0.72f, 0.92f, 0.95f, 1), 0.45f},
    {"bones", {"DeadTree_1", "DeadTree_7"}, Color(0.8f, 0.77f, 0.74f, 1), Color(1, 1, 1, 1), 0.0f},
    {"desert", {"DeadTree_7", "DeadTree_1"}, Color(1.0f, 0.86f, 0.66f, 1), Color(1, 1, 1, 1), 0.0f},
}};

namespace {

// Taken during static initialisation, which is expected to run on the main thread; analyse
// compares against it.
const std::thread::id MAIN_THREAD = std::this_thread::get_id();

struct Caches {
  std::map<std::string, TreePack::Model> models;
  std::map<std::string, std::shared_ptr<Texture>> textures;
  std::map<std::string, std::shared_ptr<Material>> materials;
};
std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}
Caches& caches() {
  static Caches c;
  return c;
}

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
// Needs a and b to differ, since it divides by b - a. Outside that range the result stays at 0 or
// 1; halfway, as with (0, 0.8, 0.4), it is 0.5.
float smoothstep(float a, float b, float x) {
  float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
float lerp(float a, float b, float t) { return a + (b - a) * t; }
float flat_dist(const Vec3& p) { return std::sqrt(p.x * p.x + p.z * p.z); }

// Chosen from the model name's prefix, not from the OBJ's own material. A pine has its own leaves
// but shares the common bark, while a dead tree has its own bark.
std::string texture_of(const std::string& model, bool foliage) {
  if (foliage) return starts(model, "Pine") ? "Pine_Leaves.png" : "Tree_Leaves.png";
  return starts(model, "Dead") ? "Bark_Dead.png" : "Tree_Bark.jpg";
}

// Gives the tint a fixed-width text form for the material key: (1, 0.5, 0, 1) becomes ff8000ff.
std::string hex8(const Color& c) {
  auto b = [](float f) { return int(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
  return strf("%02x%02x%02x%02x", b(c.r), b(c.g), b(c.b), b(c.a));
}

// Fills the record in three passes: copy the surfaces, measure the trunk, then weight each vertex.
// The last pass needs the total height and the crown radius, so it can't be folded into the first.
// On a missing model it returns early and leaves the defaults, with found false and no surfaces.
void analyse(const std::string& name, TreePack::Model& m) {
  if (std::this_thread::get_id() != MAIN_THREAD)
    log_error("TreePack: the model " + name + " is first met on a worker thread; warm the pack up on the main thread");
  const std::string path = std::string(TreePack::DIR) + name + ".obj";
  auto mesh = ResourceCache::get().obj_mesh(path);
  if (!mesh || mesh->surfaces.empty()) {
    log_error("TreePack: the tree model " + path + " is missing or empty");
    return;
  }
  m.found = true;
  float top = 0.0f;
  for (const MeshArrays& a : mesh->surfaces)
    for (const Vec3& p : a.positions) top = std::max(top, p.y);
  // The floor of 0.01 keeps the later divisions by h defined for a flat model.
  const float h = m.height = std::max(top, 0.01f);
  for (int s = 0; s < mesh->surface_count(); ++s) {
    const MeshArrays& a = mesh->surfaces[size_t(s)];
    const MaterialDesc* d = mesh->surface_material(s);
    TreePack::Surface out;
    // Either the surface name or its material name may mark leaves; this decides the texture,
    // shader, tint and wind.
    out.foliage = a.name.find("Leaves") != std::string::npos || (d && d->name.find("Leaves") != std::string::npos);
    out.texture = texture_of(name, out.foliage);
    out.positions = a.positions;
    // Normals or UVs whose count doesn't match the positions are replaced whole, so later loops
    // can index every array with the same v.
    out.normals = a.normals.size() == a.positions.size() ? a.normals : std::vector<Vec3>(a.positions.size(), Vec3(0, 1, 0));
    out.uvs = a.uvs.size() == a.positions.size() ? a.uvs : std::vector<Vec2>(a.positions.size(), Vec2(0));
    out.indices = a.indices;
    // A surface without indices is read as a plain vertex list and gets 0, 1, 2 and so on, because
    // build copies triangles through indices only.
    if (out.indices.empty())
      for (uint32_t i = 0; i < a.positions.size(); ++i) out.indices.push_back(i);
    m.surfaces.push_back(std::move(out));
  }
  // Trunk: its foot's radius, and the height where the branches begin; the last bark surface stands.
  for (const TreePack::Surface& s : m.surfaces) {
    if (s.foliage) continue;
    float r = 0.02f;
    for (const Vec3& p : s.positions)
      if (p.y < 0.08f * h) r = std::max(r, flat_dist(p));
    // Branches begin at the lowest vertex above 15% of the height that lies more than 2.2 foot
    // radii from the axis. For a tree 10 high with a foot radius of 0.3, that means above 1.5 and
    // farther out than 0.66; the result is then held between 3 and 5.5.
    float th = 0.55f * h;
    for (const Vec3& p : s.positions)
      if (p.y > 0.15f * h && flat_dist(p) > 2.2f * r) th = std::min(th, p.y);
    m.trunk_radius = r;
    m.trunk_height = std::clamp(th, 0.3f * h, 0.55f * h);
  }
  float rmax = 0.01f;
  for (const TreePack::Surface& s : m.surfaces)
    if (s.foliage)
      for (const Vec3& p : s.positions) rmax = std::max(rmax, flat_dist(p));
  for (TreePack::Surface& s : m.surfaces) {
    s.shade.resize(s.positions.size());
    s.wind.resize(s.positions.size());
    for (size_t v = 0; v < s.positions.size(); ++v) {
      const Vec3& p = s.positions[v];
      const float up = std::clamp(p.y / h, 0.0f, 1.0f);
      float q;
      if (s.foliage) {
        float o = std::clamp(flat_dist(p) / rmax, 0.0f, 1.0f);
        q = lerp(0.58f, 1.08f, smoothstep(0.1f, 1.0f, up)) * lerp(0.78f, 1.06f, o);
        // Squared, so the sway gathers at the top: a leaf at half height gets 0.25. Bark gets 0
        // and stays still.
        s.wind[v] = up * up;
      } else {
        q = lerp(0.5f, 1.0f, smoothstep(0.0f, 0.8f, up));
        s.wind[v] = 0.0f;
      }
      // A hash of the position gives each vertex a fixed grain between 0.93 and 1.07. Vertices
      // duplicated at the same point get the same grain, so it opens no seam between them.
      float n = std::fabs(std::sin(p.x * 91.7f + p.y * 53.3f + p.z * 17.9f)) * 43758.5f;
      float nz = n - std::floor(n);
      s.shade[v] = q * (0.93f + 0.14f * nz);
    }
  }
}

// One merged group: a texture's part, filled on the calling thread and assembled on a worker.
struct Group {
  std::string texture;
  bool foliage = false;
  int part = 0;
  MeshArrays arrays;
};

}  // namespace

const TreePack::Style* TreePack::style(const std::string& name) {
  for (const Style& s : STYLES)
    if (name == s.name) return &s;
  return nullptr;
}

bool TreePack::has_style(const std::string& s) { return style(s) != nullptr; }

// The absolute value comes before the modulo because the hash is negative for many positions. With
// four models, at (1, 0, 1) the floors are 7 and 3, so k is 22 and index 2 is taken.
std::string TreePack::pick(const std::string& name, const Vec3& at) {
  const Style* s = style(name);
  if (!s || s->models.empty()) return "";
  long long k = (long long)std::floor(at.x * 7.3f) + (long long)std::floor(at.z * 3.1f) * 5;
  return s->models[size_t(std::llabs(k) % (long long)s->models.size())];
}

// The lock is held through the analysis, so a second thread asking for the same model waits for
// the finished record. The returned reference outlives the lock because map entries don't move
// when others are added. A failed load is cached too, so its error comes once.
const TreePack::Model& TreePack::_load(const std::string& model) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Caches& c = caches();
  auto it = c.models.find(model);
  if (it != c.models.end()) return it->second;
  Model& m = c.models[model];
  analyse(model, m);
  return m;
}

float TreePack::model_height(const std::string& model) { return _load(model).height; }

// Each of the eight sides is two triangles between a foot ring and a top ring at 0.8 of its
// radius. Neither end is capped.
std::vector<Vec3> TreePack::trunk_faces(const std::string& model, const Transform3D& placement) {
  const Model& m = _load(model);
  std::vector<Vec3> out;
  out.reserve(48);
  for (int k = 0; k < 8; ++k) {
    float a0 = 2 * PI * float(k) / 8.0f, a1 = 2 * PI * float(k + 1) / 8.0f;
    Vec3 p0(std::cos(a0) * m.trunk_radius, 0, std::sin(a0) * m.trunk_radius);
    Vec3 p1(std::cos(a1) * m.trunk_radius, 0, std::sin(a1) * m.trunk_radius);
    Vec3 t0 = p0 * 0.8f + Vec3(0, m.trunk_height, 0), t1 = p1 * 0.8f + Vec3(0, m.trunk_height, 0);
    for (const Vec3& p : {p0, t0, p1, p1, t0, t1}) out.push_back(placement.xform(p));
  }
  return out;
}

std::shared_ptr<Material> TreePack::material(const std::string& texture, bool foliage, const Color& tint, float frost) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Caches& c = caches();
  // The foliage flag isn't part of the key: texture_of gives leaves and bark different files, so
  // the texture already implies the shader.
  const std::string key = strf("%s %s %.2f", texture.c_str(), hex8(tint).c_str(), frost);
  auto& slot = c.materials[key];
  if (slot) return slot;
  auto m = ShaderMaterial::create(Shader::load(foliage ? LEAF_SHADER : BARK_SHADER));
  auto& tex = c.textures[texture];
  if (!tex) tex = Texture::load(std::string(DIR) + texture);
  m->set_texture("tex", tex);
  m->set_param("tint", Vec3(tint.r, tint.g, tint.b));
  m->set_param("frost", frost);
  if (foliage) m->set_param("sway", SWAY);
  slot = m;
  return slot;
}

// The tint and frost choice here must match the one in build, or build would ask for keys that
// were never registered.
void TreePack::warm() {
  for (const Style& s : STYLES)
    for (const char* model : s.models)
      for (const Surface& surf : _load(model).surfaces)
        Prewarm::register_material(
            material(surf.texture, surf.foliage, surf.foliage ? s.leaf : s.bark, surf.foliage ? s.frost : 0.4f * s.frost));
}

// The three draws must keep their order, since a seed maps to its colour through the sequence.
Color TreePack::hue(int64_t seed) {
  Rng rng{uint64_t(seed)};
  float r = 1.0f + rng.randf_range(-0.07f, 0.07f);
  float g = 1.0f + rng.randf_range(-0.05f, 0.05f);
  float b = 1.0f + rng.randf_range(-0.07f, 0.07f);
  return Color(r, g, b, 1.0f);
}

// Rows and style name are taken by value because the coroutine can outlive the call that started
// it. The out vector is only pointed to and must live until the task ends.
Task TreePack::build(std::vector<Row> rows, std::string style_name, Slice* sl,
                     std::vector<std::unique_ptr<MeshInstance3D>>* out) {
  const Style* st = style(style_name);
  if (!st || !out) {
    log_error("TreePack: build in the unknown style " + style_name);
    co_return;
  }
  std::vector<Group> groups;
  std::map<std::string, size_t> current;  // texture → its group being filled
  for (const Row& row : rows) {
    if (sl) {
      set_stage(sl, "kit trees verts");
      co_await slice_yield(sl);
    }
    const Model& m = _load(row.model);
    // The inverse transpose keeps normals perpendicular to the surface when a tree is scaled
    // unevenly.
    const Basis nb = row.transform.basis.inverse().transposed();
    const Color hue_c = hue(row.seed);
    for (const Surface& s : m.surfaces) {
      // A texture's current group takes the surface whole, or a new part begins.
      auto cur = current.find(s.texture);
      // With 19,500 vertices in the group, a surface of 800 would pass 20,000 and starts the next
      // part. Surfaces are never cut, so one larger than the limit gets a group of its own.
      if (cur == current.end() || groups[cur->second].arrays.positions.size() + s.positions.size() > SPLIT_VERTS) {
        int part = cur == current.end() ? 0 : groups[cur->second].part + 1;
        groups.push_back({s.texture, s.foliage, part, {}});
        current[s.texture] = groups.size() - 1;
      }
      // Fetched after the push_back above, which may move the groups. It stays valid across the
      // yields below because nothing is added to groups inside the vertex loop.
      Group* gp = &groups[current[s.texture]];
      MeshArrays& a = gp->arrays;
      const uint32_t base = uint32_t(a.positions.size());
      for (size_t v = 0; v < s.positions.size(); ++v) {
        a.positions.push_back(row.transform.xform(s.positions[v]));
        a.normals.push_back(safe_normalize(nb.xform(s.normals[v])));
        // The alpha channel carries the wind weight, not opacity.
        a.colors.push_back(Color(hue_c.r * s.shade[v], hue_c.g * s.shade[v], hue_c.b * s.shade[v], s.wind[v]));
        a.uvs.push_back(s.uvs[v]);
        if (sl && (v + 1) % 512 == 0) co_await slice_yield(sl);
      }
      for (uint32_t i : s.indices) a.indices.push_back(base + i);
    }
  }
  if (groups.empty()) co_return;
  if (sl) {
    set_stage(sl, "kit trees upload");
    co_await slice_yield(sl);
  }
  // Filled in group order, which is also the surface order of the mesh, so index s below pairs
  // each surface with its material.
  std::vector<std::shared_ptr<Material>> mats;
  for (const Group& g : groups)
    mats.push_back(material(g.texture, g.foliage, g.foliage ? st->leaf : st->bark, g.foliage ? st->frost : 0.4f * st->frost));
  // The assembly is pure data work: on a worker with a slice. The renderer's mesh is made here.
  MeshData data;
  co_await Slice::off(
      sl,
      [&data, &groups] {
        data.name = "PackTrees";
        for (Group& g : groups) {
          g.arrays.name = strf("%s %d", g.texture.c_str(), g.part);
          data.add_surface(std::move(g.arrays));
        }
      },
      "tree pack");
  if (sl) set_stage(sl, "kit trees add");
  auto mesh = Mesh::create(std::move(data));
  for (int s = 0; s < mesh->surface_count() && size_t(s) < mats.size(); ++s) mesh->set_surface_material(s, mats[size_t(s)]);
  auto node = std::make_unique<MeshInstance3D>("PackTrees");
  node->set_mesh(mesh);
  node->set_layer_mask(1u | 16u);
  node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  node->set_cast_shadow(ShadowCasting::OFF);
  out->push_back(std::move(node));
}

// Passing the address of a local is sound here because without a slice the task has finished
// before this function returns.
std::vector<std::unique_ptr<MeshInstance3D>> TreePack::build_now(const std::vector<Row>& rows, const std::string& style) {
  std::vector<std::unique_ptr<MeshInstance3D>> out;
  Task t = build(rows, style, nullptr, &out);
  return out;
}

}  // namespace vt
