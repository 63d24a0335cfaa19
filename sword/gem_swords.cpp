/*
 * Turns a gem sword's model file into one drawable surface and hands out the shader materials that
 * draw it. build() walks the scene, asks paint_of() what a part's role means for that sword, and
 * lets vertex_colour() fold the answer and the model's baked masks into vertex data. The blade and
 * icon materials are made on first use and kept in one static state until reset(), while wheel
 * materials are made afresh per call.
 */
#include "sword/gem_swords.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/texture.h"
#include "sword/gear_models.h"
#include "world/kit/hex_kit.h"

namespace vt {

// An id has to agree in three places: here for has(), as the key in LOOK, and as the model's file
// name in path().
const std::array<const char*, 5> GemSwords::IDS = {"ruby_blade", "emerald_blade", "sapphire_cutlass", "amethyst_fang",
                                                   "sunstone_blade"};
// Glow by role where a sword's Look has no override. It stays within 0 to 1, since vertex_colour()
// stores 1 - glow as alpha.
const std::map<std::string, float> GemSwords::GLOW = {{"gem", 1.0f}, {"hot", 1.0f}, {"core", 0.9f}, {"crystal", 0.25f}, {"flame", 0.65f}};
const std::map<std::string, float> GemSwords::SHINE = {{"steel", 1.0f}, {"edge", 1.0f}, {"crystal", 0.8f}, {"core", 0.4f}};

// The paint map comes first, then the glow overrides. A key ending in 2 is the far end of that
// role's ramp, so emerald steel runs from dark green to bright green.
const std::map<std::string, GemSwords::Look> GemSwords::LOOK = {
    {"ruby_blade",
     {{{"steel", {0.4f, 0.02f, 0.018f}}, {"edge", {1.0f, 0.6f, 0.15f}}, {"dark", {0.12f, 0.03f, 0.025f}}, {"gold", {0.8f, 0.42f, 0.08f}},
       {"grip", {0.3f, 0.05f, 0.03f}}, {"gem", {1.0f, 0.06f, 0.1f}}, {"hot", {1.0f, 0.5f, 0.2f}}, {"core", {1.0f, 0.82f, 0.32f}},
       {"crystal", {1.0f, 0.3f, 0.2f}}, {"flame", {0.85f, 0.05f, 0.02f}}, {"flame2", {1.0f, 0.84f, 0.22f}}},
      {{"steel", 0.14f}, {"edge", 0.5f}}}},
    {"emerald_blade",
     {{{"steel", {0.012f, 0.2f, 0.07f}}, {"steel2", {0.07f, 0.66f, 0.24f}}, {"edge", {0.008f, 0.12f, 0.045f}}, {"dark", {0.05f, 0.19f, 0.05f}},
       {"gold", {0.74f, 0.48f, 0.13f}}, {"grip", {0.1f, 0.2f, 0.05f}}, {"gem", {0.06f, 1.0f, 0.36f}}, {"hot", {0.55f, 1.0f, 0.45f}},
       {"core", {0.6f, 1.0f, 0.3f}}, {"crystal", {0.3f, 1.0f, 0.5f}}},
      {{"core", 1.0f}, {"steel", 0.06f}}}},
    {"sapphire_cutlass",
     {{{"steel", {0.22f, 0.31f, 0.5f}}, {"edge", {0.64f, 0.76f, 0.9f}}, {"dark", {0.08f, 0.16f, 0.4f}}, {"gold", {0.72f, 0.52f, 0.2f}},
       {"grip", {0.08f, 0.13f, 0.32f}}, {"gem", {0.1f, 0.4f, 1.0f}}, {"hot", {0.45f, 0.82f, 1.0f}}, {"core", {0.16f, 0.72f, 1.0f}},
       {"crystal", {0.3f, 0.7f, 1.0f}}},
      {}}},
    {"amethyst_fang",
     {{{"steel", {0.28f, 0.24f, 0.38f}}, {"edge", {0.55f, 0.48f, 0.68f}}, {"dark", {0.15f, 0.1f, 0.24f}}, {"gold", {0.68f, 0.64f, 0.78f}},
       {"grip", {0.22f, 0.08f, 0.3f}}, {"gem", {0.72f, 0.2f, 1.0f}}, {"hot", {1.0f, 0.58f, 1.0f}}, {"core", {0.86f, 0.44f, 1.0f}},
       {"crystal", {0.32f, 0.1f, 0.64f}}},
      {}}},
    {"sunstone_blade",
     {{{"steel", {1.0f, 0.68f, 0.16f}}, {"edge", {1.0f, 0.95f, 0.74f}}, {"dark", {0.66f, 0.38f, 0.08f}}, {"gold", {1.0f, 0.66f, 0.12f}},
       {"grip", {0.96f, 0.84f, 0.52f}}, {"gem", {1.0f, 0.5f, 0.05f}}, {"hot", {1.0f, 0.9f, 0.5f}}, {"core", {1.0f, 0.95f, 0.66f}},
       {"crystal", {1.0f, 0.8f, 0.4f}}, {"flame", {1.0f, 0.5f, 0.06f}}, {"flame2", {1.0f, 0.95f, 0.7f}}},
      {{"steel", 0.24f}, {"edge", 0.55f}, {"gold", 0.12f}}}},
};

namespace {

struct State {
  std::shared_ptr<ShaderMaterial> blade, icon;
};
State& state() {
  static State s;
  return s;
}

// Evens out a texture's brightness: tint times average comes to about 0.95 per channel. An average
// of 0.5 gives 1.9; one of 0.2 would give 4.75 and is held at 2.5. The floor of 0.05 keeps a black
// channel from dividing by zero.
Color tint_of(const std::string& path) {
  Color avg = kit_texture_average(path);
  auto t = [](float v) { return std::min(0.95f / std::max(v, 0.05f), 2.5f); };
  return Color(t(avg.r), t(avg.g), t(avg.b), 1.0f);
}

// The textures every gem material carries: the blade's metal and the grip's cord.
std::string metal_texture() { return GearModels::TEX.at("metal"); }

// Their textures and tints.
void dress(ShaderMaterial& m) {
  const std::string metal = metal_texture();
  if (auto t = GearModels::texture(metal)) m.set_texture("tex", t);
  m.set_param("albedo", tint_of(metal));
  if (auto t = GearModels::texture(GemSwords::ROPE_TEXTURE)) m.set_texture("tex2", t);
  m.set_param("albedo2", tint_of(GemSwords::ROPE_TEXTURE));
}

std::shared_ptr<ShaderMaterial> made(const char* shader_path, const char* name) {
  auto m = ShaderMaterial::create(Shader::load(shader_path));
  m->name = name;
  m->cull_mode = CullMode::DISABLED;
  if (m->shader) dress(*m);
  return m;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string file_name(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool GemSwords::has(const std::string& id) {
  return std::find_if(IDS.begin(), IDS.end(), [&](const char* i) { return id == i; }) != IDS.end();
}

std::string GemSwords::path(const std::string& id) { return std::string(FOLDER) + id + ".glb"; }

// Without a dot, find() gives npos and the whole name is taken, so "Gem.001" and "gem" both give
// "gem".
std::string GemSwords::role_of(const std::string& name) { return text_lower(name.substr(0, name.find('.'))); }

std::string GemSwords::role_of(const Material* m) { return m ? role_of(m->name) : ""; }

// Compares the shader's file name alone, so another folder prefix still matches. The kind check
// must come before the static_cast, which checks nothing itself.
bool GemSwords::is_gem_material(const Material* m) {
  if (!m || m->kind() != Material::Kind::SHADER) return false;
  const auto* sm = static_cast<const ShaderMaterial*>(m);
  if (!sm->shader) return false;
  const std::string p = sm->shader->path();
  return ends_with(p, file_name(SHADER_PATH)) || ends_with(p, file_name(WHEEL_SHADER_PATH));
}

void GemSwords::warm_textures() {
  for (const std::string& p : {metal_texture(), std::string(ROPE_TEXTURE)}) {
    GearModels::texture(p);
    tint_of(p);
  }
}

std::shared_ptr<ShaderMaterial> GemSwords::material() {
  State& s = state();
  if (!s.blade) s.blade = made(SHADER_PATH, "gem_blade");
  return s.blade;
}

std::shared_ptr<ShaderMaterial> GemSwords::icon_material() {
  State& s = state();
  if (!s.icon) {
    // Works on a copy, so that self_lit is set for icons without lighting up the swords that share
    // the blade material.
    s.icon = std::static_pointer_cast<ShaderMaterial>(material()->duplicate());
    s.icon->name = "gem_blade_icon";
    if (s.icon->shader) s.icon->set_param("self_lit", ICON_LIT);
  }
  return s.icon;
}

std::shared_ptr<ShaderMaterial> GemSwords::wheel_material() { return made(WHEEL_SHADER_PATH, "gem_wheel"); }

// Looks a role up in layers: defaults, then the sword's Look, then the shared tables. For the
// "core" of emerald_blade the glow is its own 1.0, not the shared 0.9. Unknown ids and roles are
// allowed and get DEFAULT_PAINT.
GemSwords::Paint GemSwords::paint_of(const std::string& id, const std::string& role) {
  Paint p;
  p.paint = DEFAULT_PAINT;
  auto look = LOOK.find(id);
  const Look* l = look == LOOK.end() ? nullptr : &look->second;
  if (l) {
    auto c = l->paint.find(role);
    if (c != l->paint.end()) p.paint = c->second;
  }
  // The ramp starts equal to the paint, so blending along it changes nothing for a role without a
  // second colour.
  p.ramp = p.paint;
  if (l) {
    auto c2 = l->paint.find(role + "2");
    if (c2 != l->paint.end()) p.ramp = c2->second;
  }
  auto g = l ? l->glow.find(role) : std::map<std::string, float>::const_iterator();
  if (l && g != l->glow.end()) p.glow = g->second;
  else if (auto d = GLOW.find(role); d != GLOW.end()) p.glow = d->second;
  if (auto s = SHINE.find(role); s != SHINE.end()) p.shine = s->second;
  p.cord = role == "grip" ? 1.0f : 0.0f;
  return p;
}

// bk holds masks: red is baked shade, blue the place on the ramp. Shade weakens as glow rises and
// is dropped from 0.4 on. With red at 0.5, glow 0 gives s = 0.7 and glow 0.25 gives 0.85.
Color GemSwords::vertex_colour(const Paint& p, const Color& bk) {
  float s = p.glow >= 0.4f ? 1.0f : lerpf(1.0f, bk.r, AO * (1.0f - 2.0f * p.glow));
  Color c = p.paint.lerp(p.ramp, bk.b);
  return Color(c.r * s, c.g * s, c.b * s, 1.0f - p.glow);
}

std::shared_ptr<Mesh> GemSwords::build(const std::string& id) {
  const std::string file = path(id);
  MeshData data;
  data.name = id;
  std::shared_ptr<const SceneDesc> scene = Paths::exists(file) ? ResourceCache::get().scene(file) : nullptr;
  if (!scene || scene->empty()) {
    log_warn("GemSwords: missing " + file);
    return Mesh::create(std::move(data));
  }
  MeshArrays out;
  out.name = id;
  for (const SceneMeshInstance& mi : scene->flat_meshes()) {
    if (!mi.mesh) continue;
    const Transform3D& xf = mi.transform;
    // Normals need the inverse transpose; under uneven scale the plain basis would tilt them off
    // the surface.
    Basis nb = xf.basis.inverse().transposed();
    for (int si = 0; si < mi.mesh->surface_count(); ++si) {
      const MeshArrays& a = mi.mesh->surfaces[size_t(si)];
      if (a.primitive != PrimitiveKind::TRIANGLES || a.positions.empty()) continue;
      const MaterialDesc* md = mi.mesh->surface_material(si);
      Paint p = paint_of(id, md ? role_of(md->name) : "");
      // A part's indices count from its own first vertex; base moves them past the vertices
      // already merged.
      uint32_t base = uint32_t(out.positions.size());
      for (size_t v = 0; v < a.positions.size(); ++v) {
        out.positions.push_back(xf.xform(a.positions[v]));
        out.normals.push_back(safe_normalize(nb.xform(v < a.normals.size() ? a.normals[v] : Vec3(0, 1, 0))));
        out.uvs.push_back(v < a.uvs.size() ? a.uvs[v] : Vec2(0));
        // A part without baked colours counts as white: no shade, full shine and the far end of
        // the ramp.
        Color bk = v < a.colors.size() ? a.colors[v] : Color(1, 1, 1, 1);
        out.colors.push_back(vertex_colour(p, bk));
        out.uv2s.push_back(Vec2(p.shine * bk.g, p.cord));
      }
      if (a.indices.empty())
        for (uint32_t v = 0; v < a.positions.size(); ++v) out.indices.push_back(base + v);
      else
        for (uint32_t i : a.indices) out.indices.push_back(base + i);
    }
  }
  if (!out.positions.empty()) data.add_surface(std::move(out));
  auto mesh = Mesh::create(std::move(data));
  if (mesh->surface_count() > 0) mesh->set_surface_material(0, material());
  return mesh;
}

// The next material() call makes a new one, distinct from any that is still held elsewhere.
void GemSwords::reset() { state() = State(); }

}  // namespace vt
