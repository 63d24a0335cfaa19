/*
 * Builds the shared outline materials on first use and hangs them on mesh instances as overlays.
 * configure() stores the settings and writes them to the materials that exist; later ones read the
 * stored values when built, so either order works. Non-slime outlines rely on smoothed(), which
 * swaps in a cached mesh copy with averaged normals in its tangents. self_ring() and stamped()
 * work as a pair: the body's stamped materials mark the stencil, and the ring draws only where
 * that mark is absent.
 */
#include "world/look/outline.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "engine/core/log.h"
#include "engine/render/shader.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"

namespace vt {

bool Outline::_on = true;
int Outline::_px = 2;
double Outline::_screen_h = 1080.0;

namespace {

struct Mats {
  std::shared_ptr<ShaderMaterial> base, slime, item, big, prop, self;
};
Mats& mats() {
  static Mats m;
  return m;
}

// Keyed by the mesh's address in the cache, with the weak source telling a live mesh from a new
// one at a reused address. An entry keeps its copy alive until it is overwritten or reset() runs.
struct SmoothEntry {
  std::weak_ptr<Mesh> source;
  std::shared_ptr<Mesh> copy;  // null: the mesh cannot be smoothed (not retried)
};
std::unordered_map<const Mesh*, SmoothEntry>& smooth_cache() {
  static std::unordered_map<const Mesh*, SmoothEntry> c;
  return c;
}

struct StampEntry {
  std::weak_ptr<Material> source;
  std::shared_ptr<Material> copy;
};
std::unordered_map<const Material*, StampEntry>& stamp_cache() {
  static std::unordered_map<const Material*, StampEntry> c;
  return c;
}

std::shared_ptr<Shader> load_shader(const char* path) {
  auto s = Shader::load(path);
  if (!s) log_warn(strf("Outline: cannot load the shader \"%s\"; outlines will not draw", path));
  return s;
}

// Sets a parameter the shader declares; a missing shader or parameter is skipped quietly (logged once
// when the shader failed to load).
void put(ShaderMaterial& m, const char* name, ShaderValue v) {
  if (m.shader && m.shader->find_param(name)) m.set_param(name, std::move(v));
}

std::shared_ptr<ShaderMaterial> copy_of(const std::shared_ptr<ShaderMaterial>& m) {
  return std::static_pointer_cast<ShaderMaterial>(m->duplicate());
}

bool is_smooth(const Mesh& m) {
  const Json& metas = m.data().metas;
  return metas.is_object() && metas.contains("outline_smooth");
}

// Matches the start of the name only and minds case: "Hand.L" counts as forearm, "LeftHand" does
// not.
bool forearm_bone(const std::string& n) {
  for (const char* p : {"LowerArm", "Hand", "Finger", "Thumb"})
    if (n.rfind(p, 0) == 0) return true;
  return false;
}

}  // namespace

void Outline::_set_common(ShaderMaterial& m) {
  put(m, "enabled", _on);
  put(m, "width_px", float(_px));
  put(m, "screen_h", float(_screen_h));
}

void Outline::configure(bool on, int px, double screen_h) {
  _on = on;
  _px = std::clamp(px, 1, 20);
  if (screen_h > 0) _screen_h = screen_h;
  Mats& m = mats();
  // Each variant is a separate copy with its own parameter values, so writing to the base alone
  // would leave the others at the old width.
  for (auto* p : {&m.base, &m.slime, &m.item, &m.big, &m.prop, &m.self})
    if (*p) _set_common(**p);
}

// Builds the base and its three variants in one go; a non-null base therefore means that all four
// exist.
void Outline::_make_core() {
  Mats& m = mats();
  if (m.base) return;
  m.base = ShaderMaterial::create(load_shader(SHADER_PATH));
  m.base->name = "outline";
  m.base->render_priority = PRIORITY;
  m.base->cull_mode = CullMode::FRONT;  // the shell's back faces are the rim
  // Has to come before the copies below, which take over the switch, width and screen height from
  // the base.
  _set_common(*m.base);

  m.slime = copy_of(m.base);
  m.slime->name = "outline_slime";
  put(*m.slime, "slime", true);

  m.item = copy_of(m.base);
  m.item->name = "outline_item";
  put(*m.item, "push", ITEM_PUSH);
  put(*m.item, "contact_bias", 1.0f);
  put(*m.item, "max_width_m", ITEM_MAX_W);
  put(*m.item, "fade_start", 25.0f);
  put(*m.item, "fade_end", 35.0f);

  m.big = copy_of(m.base);
  m.big->name = "outline_big";
  put(*m.big, "max_width_m", BIG_MAX_W);
  put(*m.big, "fade_start", 70.0f);
  put(*m.big, "fade_end", 110.0f);
  put(*m.big, "push", 1.2f);
}

std::shared_ptr<ShaderMaterial> Outline::base() {
  _make_core();
  return mats().base;
}
std::shared_ptr<ShaderMaterial> Outline::slime_mat() {
  _make_core();
  return mats().slime;
}
std::shared_ptr<ShaderMaterial> Outline::item_mat() {
  _make_core();
  return mats().item;
}
std::shared_ptr<ShaderMaterial> Outline::big_mat() {
  _make_core();
  return mats().big;
}

std::shared_ptr<ShaderMaterial> Outline::prop_mat() {
  Mats& m = mats();
  if (!m.prop) {
    // Starts from the item outline, so its push, width limit and fade distances carry over; a
    // change to those in _make_core() also changes props.
    m.prop = copy_of(item_mat());
    m.prop->name = "outline_prop";
    put(*m.prop, "use_cut", true);
    _set_common(*m.prop);
  }
  return m.prop;
}

std::shared_ptr<ShaderMaterial> Outline::self_mat() {
  Mats& m = mats();
  if (!m.self) {
    _make_core();
    m.self = ShaderMaterial::create(load_shader(SELF_SHADER_PATH));
    m.self->name = "outline_self";
    m.self->render_priority = SELF_PRIORITY;
    m.self->cull_mode = CullMode::FRONT;
    // Only outside the own body's silhouette, which its stamped materials mark.
    m.self->stencil_mode = StencilMode::READ_NOT_EQUAL;
    // The same value that stamped() writes. If the two differed, the ring would also draw over the
    // body.
    m.self->stencil_reference = 1;
    _set_common(*m.self);
  }
  return m.self;
}

// Changes the material itself, so the rim appears on everything that shares it.
void Outline::chain(const std::shared_ptr<Material>& m) {
  if (m) m->next_pass = base();
}

void Outline::_smooth_instance(MeshInstance3D* mi) {
  if (!mi || !mi->mesh()) return;
  auto sm = smoothed(mi->mesh());
  if (sm && sm != mi->mesh()) mi->set_mesh(sm);
}

void Outline::add(MeshInstance3D* mi, bool slime) {
  if (!mi) return;
  // Slime meshes keep their own mesh and tangents; only the other outlines get the smoothed copy.
  if (!slime) _smooth_instance(mi);
  mi->set_material_overlay(slime ? slime_mat() : base());
}

void Outline::add_big(MeshInstance3D* mi) {
  if (!mi) return;
  add(mi);
  // Replaces the base overlay that add() has just set; add() is called for its smoothing.
  mi->set_material_overlay(big_mat());
}

void Outline::item(MeshInstance3D* mi) {
  if (!mi) return;
  _smooth_instance(mi);
  mi->set_material_overlay(item_mat());
}

void Outline::items(Node* root) {
  if (!root) return;
  root->walk([](Node* n) {
    // self_ring() sets no_outline on the ring it makes, so a sweep over the body's parent does not
    // give the ring a second outline.
    if (auto* mi = dynamic_cast<MeshInstance3D*>(n); mi && !mi->no_outline) item(mi);
  });
}

// Leaves the mesh as it is, so a hard-edged prop needs smoothed() applied beforehand if its rim is
// not to split.
void Outline::prop(MeshInstance3D* mi) {
  if (mi) mi->set_material_overlay(prop_mat());
}

// Averages the normals of vertices that share a place and stores the result as tangents in a copy;
// the source mesh and its shading normals stay untouched. The sums start afresh for each surface,
// so normals are not joined across a border between two surfaces.
std::shared_ptr<Mesh> Outline::smoothed(const std::shared_ptr<Mesh>& mesh) {
  if (!mesh || is_smooth(*mesh)) return mesh;
  auto& cache = smooth_cache();
  auto it = cache.find(mesh.get());
  if (it != cache.end() && it->second.source.lock() == mesh) return it->second.copy ? it->second.copy : mesh;

  MeshData data = mesh->data();
  for (MeshArrays& a : data.surfaces) {
    size_t n = a.positions.size();
    if (n == 0 || a.normals.size() != n) {
      // One unsuitable surface rejects the whole mesh. The null copy records this, so later calls
      // return the source without trying again.
      cache[mesh.get()] = {mesh, nullptr};
      return mesh;
    }
    // Vertices that share a place (on a half-millimetre grid) share one normal.
    struct Key {
      long long x, y, z;
      bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash {
      size_t operator()(const Key& k) const {
        // Unsigned arithmetic: a far-off (or unplaceable) vertex must not overflow the hash.
        return (size_t(k.x) * 73856093u) ^ (size_t(k.y) * 19349663u) ^ (size_t(k.z) * 83492791u);
      }
    };
    std::unordered_map<Key, Vec3, KeyHash> sums;
    std::vector<Key> keys(n);
    for (size_t i = 0; i < n; ++i) {
      const Vec3& p = a.positions[i];
      // With 2000 steps per unit, x = 0.1001 and x = 0.1002 both round to 200 and share a normal,
      // while 0.1004 rounds to 201 and does not.
      keys[i] = {std::llround(double(p.x) * 2000.0), std::llround(double(p.y) * 2000.0), std::llround(double(p.z) * 2000.0)};
      sums[keys[i]] += a.normals[i];
    }
    a.tangents.resize(n);
    for (size_t i = 0; i < n; ++i) {
      Vec3 s = sums[keys[i]];
      float len = glm::length(s);
      // At a cube corner the normals along x, y and z add up to (1, 1, 1), of length 1.73, giving
      // about 0.58 on each axis. Opposite normals, as on a two-sided sheet, cancel to about zero;
      // dividing by that would give a meaningless direction, so each vertex keeps its own normal.
      Vec3 nn = len > 0.5f ? s / len : a.normals[i];
      // Overwrites any real tangents, so the copy's tangent channel no longer suits normal
      // mapping.
      a.tangents[i] = Vec4(nn, 1.0f);
    }
  }
  data.metas["outline_smooth"] = true;
  auto copy = Mesh::create(std::move(data));
  for (int i = 0; i < copy->surface_count() && i < mesh->surface_count(); ++i)
    copy->set_surface_material(i, mesh->surface_material(i));
  cache[mesh.get()] = {mesh, copy};
  return copy;
}

// Cuts the forearm triangles out of a skinned mesh and adds them as a sibling that shares its
// skin. Smoothing comes first because the ring copies the vertex arrays, tangents included. Each
// successful call adds another ring to the parent, so call it once per body.
MeshInstance3D* Outline::self_ring(MeshInstance3D* mi) {
  if (!mi) return nullptr;
  _smooth_instance(mi);
  const auto& mesh = mi->mesh();
  const auto& skin = mi->skin();
  if (!mesh || !skin) return nullptr;
  Skeleton3D* skel = mi->skeleton();
  // Indexed by skin bind, as the vertices' bone numbers are, and not by skeleton bone.
  std::vector<bool> fore(size_t(skin->bind_count()), false);
  for (int b = 0; b < skin->bind_count(); ++b) {
    std::string name = skin->binds[size_t(b)].bone;
    // A bind without a name falls back to the skeleton bone of the same index.
    if (name.empty() && skel && b < skel->bone_count()) name = skel->bone_name(b);
    fore[size_t(b)] = forearm_bone(name);
  }
  MeshData ring;
  ring.name = mesh->name() + "_ring";
  ring.custom_aabb = mesh->data().custom_aabb;
  std::vector<std::shared_ptr<Material>> ring_mats;
  for (int s = 0; s < mesh->surface_count(); ++s) {
    const MeshArrays& a = mesh->surface_arrays(s);
    size_t n = a.positions.size();
    if (a.primitive != PrimitiveKind::TRIANGLES || n == 0 || a.bones.empty() || a.weights.empty()) continue;
    // Influences per vertex: 8000 bone entries over 2000 vertices give 4, so vertex v reads
    // entries 4v to 4v + 3.
    size_t per = a.bones.size() / n;
    if (per == 0 || a.weights.size() < per * n) continue;
    std::vector<bool> in(n, false);
    for (size_t v = 0; v < n; ++v) {
      float w = 0.0f;
      for (size_t k = 0; k < per; ++k) {
        size_t bi = a.bones[v * per + k];
        if (bi < fore.size() && fore[bi]) w += a.weights[v * per + k];
      }
      // More than half of the weight must lie on forearm bones: 0.3 on the hand plus 0.3 on the
      // lower arm is in, exactly 0.5 is out.
      in[v] = w > 0.5f;
    }
    std::vector<uint32_t> kept;
    size_t count = a.indices.empty() ? n : a.indices.size();
    // Without indices the vertices are taken three by three; an incomplete last triangle is
    // dropped, so 7 vertices give 2 triangles.
    for (size_t t = 0; t + 2 < count; t += 3) {
      uint32_t i0 = a.indices.empty() ? uint32_t(t) : a.indices[t];
      uint32_t i1 = a.indices.empty() ? uint32_t(t + 1) : a.indices[t + 1];
      uint32_t i2 = a.indices.empty() ? uint32_t(t + 2) : a.indices[t + 2];
      // All three corners must be forearm, so triangles that straddle the elbow are left out. The
      // range checks come first because they guard the reads of the flags.
      if (i0 < n && i1 < n && i2 < n && in[i0] && in[i1] && in[i2]) kept.insert(kept.end(), {i0, i1, i2});
    }
    if (kept.empty()) continue;
    // Only the index list shrinks. The vertex arrays stay whole, so the kept indices and the bone
    // weights still line up.
    MeshArrays out = a;
    out.indices = std::move(kept);
    out.material = -1;
    ring.surfaces.push_back(std::move(out));
  }
  if (ring.surfaces.empty()) return nullptr;
  // The tangents came along with the copied arrays; the mark makes smoothed() return the ring's
  // mesh as it is.
  ring.metas["outline_smooth"] = true;
  auto node = std::make_unique<MeshInstance3D>("SelfRing");
  node->set_mesh(Mesh::create(std::move(ring)));
  node->set_skin(skin);
  node->set_material_override(self_mat());
  node->set_cast_shadow(ShadowCasting::OFF);
  node->no_outline = true;
  Node* parent = mi->parent();
  if (!parent) return nullptr;
  MeshInstance3D* out = parent->add_child(std::move(node));
  if (skel) out->set_skeleton(skel);
  else if (auto* ps = dynamic_cast<Skeleton3D*>(parent)) out->set_skeleton(ps);
  return out;
}

// The copy is taken once per source, so later changes to the source do not show in it, and bodies
// that share a material also share its stamped copy.
std::shared_ptr<Material> Outline::stamped(const std::shared_ptr<Material>& m) {
  if (!m || m->kind() != Material::Kind::STANDARD) return m;
  auto& cache = stamp_cache();
  auto it = cache.find(m.get());
  if (it != cache.end() && it->second.source.lock() == m) return it->second.copy;
  auto copy = m->stencil_mark_copy(1);
  cache[m.get()] = {m, copy};
  return copy;
}

void Outline::vibrant(const std::shared_ptr<Material>& m) {
  if (!m) return;
  if (m->kind() == Material::Kind::STANDARD) {
    // The boost multiplies the current colour, so without the mark each further call would
    // strengthen it again.
    if (m->marks.count("vibrant")) return;
    auto* sm = static_cast<StandardMaterial3D*>(m.get());
    Color c = sm->albedo_color;
    float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    float v = mx, s = mx > 0 ? (mx - mn) / mx : 0.0f, h = 0.0f;
    if (mx > mn) {
      float d = mx - mn;
      if (mx == c.r) h = std::fmod((c.g - c.b) / d, 6.0f);
      else if (mx == c.g) h = (c.b - c.r) / d + 2.0f;
      else h = (c.r - c.g) / d + 4.0f;
      h /= 6.0f;
      // Reds that lean to blue come out negative: (0.8, 0.2, 0.4) gives -0.33, then -0.056 after
      // the division, and wraps to 0.944.
      if (h < 0) h += 1.0f;
    }
    // A saturation of 0.5 becomes 0.69 and a value of 0.8 becomes 0.848; both stop at 1.
    s = std::min(s * 1.3f + 0.04f, 1.0f);
    v = std::min(v * 1.06f, 1.0f);
    sm->albedo_color = Color::from_hsv(h, s, v, c.a);
    m->marks.insert("vibrant");
    return;
  }
  auto* shm = static_cast<ShaderMaterial*>(m.get());
  if (shm->shader && shm->shader->find_param("vibrance")) {
    // The flat look and the avatar's variants of it are the shaders that declare it.
    shm->set_param("vibrance", 0.35f);
  }
}

// Materials and meshes already set on instances live on there, but configure() no longer reaches
// those old materials.
void Outline::reset() {
  mats() = Mats{};
  smooth_cache().clear();
  stamp_cache().clear();
  _on = true;
  _px = 2;
  _screen_h = 1080.0;
}

}  // namespace vt
