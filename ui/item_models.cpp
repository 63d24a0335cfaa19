/*
 * Builds small vertex-coloured meshes for ores, bars, gems and treasures, and keeps the materials
 * they are drawn with. mineral() finds the table that holds an id, the matching recipe adds
 * primitives to one SurfaceTool, _commit makes normals and attaches a material description, and
 * normalise brings the result to unit size. The primitives send their triangles through _tri,
 * which turns them away from a centre the primitive supplies. Random shapes come from fixed seeds,
 * so the order of the random draws is part of each shape. Materials are cached by key in one
 * mutex-guarded store, and a description's name carries its key back to the shader parameters.
 */
#include "ui/item_models.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/math/basis.h"
#include "engine/math/rng.h"

namespace vt {
namespace {

constexpr float PI_F = 3.14159265358979f;
constexpr float TAU_F = 2.0f * PI_F;
const Vec3 UP(0, 1, 0);

Color fleck(const Color& c) { return Color(c.r, c.g, c.b, 0.0f); }
Color matte(const Color& c) { return Color(c.r, c.g, c.b, 1.0f); }

// Scales first, then turns, then moves, so `scale` is measured along the primitive's own axes.
// Swapping the product would shear a turned piece that has uneven scale.
Transform3D part(const Vec3& scale, const Vec3& at = Vec3(0), const Basis& turn = Basis()) {
  return Transform3D(turn * Basis::from_scale(scale), at);
}
// Turns the local Y axis, the long axis of the kit's pieces, toward `to`. Callers pass a direction
// of length one.
Basis arc(const Vec3& to) { return Basis(shortest_arc(UP, to)); }

const std::string MAT_PREFIX = "ore_item:";

// One lock guards both maps. std::mutex cannot be taken twice by the same thread, so a function
// that needs _ore_mat calls it before taking the lock itself.
struct MaterialCache {
  std::mutex lock;
  std::map<std::string, ItemMaterial> by_key;
  std::map<std::string, std::shared_ptr<Material>> drawn;  // the renderer's material per key
};

// The stone texture's average colour, read once (grey when the texture is missing).
Color stone_average() {
  static const Color avg = [] {
    std::shared_ptr<const Image> img = ResourceCache::get().image(ItemModels::STONE_TEXTURE);
    if (!img || img->empty()) return Color(0.5f, 0.5f, 0.5f, 1.0f);
    // The sums are doubles so that adding up many pixels does not lose precision.
    double r = 0, g = 0, b = 0;
    int n = img->width() * img->height();
    for (int y = 0; y < img->height(); ++y)
      for (int x = 0; x < img->width(); ++x) {
        Color c = img->get_pixel(x, y);
        r += c.r;
        g += c.g;
        b += c.b;
      }
    return Color(float(r / n), float(g / n), float(b / n), 1.0f);
  }();
  return avg;
}
MaterialCache& cache() {
  static MaterialCache c;
  return c;
}

// Runs while _ore_mat holds the cache lock, so nothing called from here may take that lock.
ItemMaterial make_item_material(const std::string& key, bool textured, float twinkle) {
  ItemMaterial m;
  m.params.key = key;
  m.params.use_tex = textured;
  m.params.twinkle = twinkle;
  // A material without twinkle also gets the weaker glint: the bars pass 0 and end at 0.45, the
  // ores keep the default 1 and end at 1.
  m.params.glint = twinkle > 0.0f ? 1.0f : 0.45f;
  m.params.tex_gain = textured ? ItemModels::tex_gain(stone_average()) : 1.0f;
  // shader_params strips this prefix to find the cache entry again, so the rest of the name must
  // stay equal to the key.
  m.desc.name = MAT_PREFIX + key;
  m.desc.vertex_color_as_albedo = true;
  m.desc.roughness = 0.8f;
  return m;
}

}  // namespace

// Each row holds the rock colour, the fleck colour, the number of flecks and the seed. Changing a
// seed reshapes both the lump and the placing of its flecks.
const std::map<std::string, ItemModels::OreRow> ItemModels::ORE = {
    {"iron_ore", {{0.78f, 0.5f, 0.32f}, {0.92f, 0.9f, 0.86f}, 7, 3}},
    {"gold_ore", {{0.62f, 0.52f, 0.4f}, {1.0f, 0.8f, 0.22f}, 8, 5}},
    {"coal", {{0.2f, 0.19f, 0.19f}, {0.5f, 0.52f, 0.58f}, 6, 7}},
    {"charcoal", {{0.24f, 0.2f, 0.17f}, {0.42f, 0.38f, 0.34f}, 4, 11}},
};
const std::map<std::string, ItemModels::IngotRow> ItemModels::INGOT = {
    {"iron", {{0.6f, 0.63f, 0.7f}, {0.86f, 0.89f, 0.95f}}},
    {"gold_ingot", {{0.95f, 0.68f, 0.16f}, {1.0f, 0.9f, 0.5f}}},
};
// The number is the crystal count: 1 gives a single cut stone, more gives a cluster standing on a
// rock.
const std::map<std::string, ItemModels::GemRow> ItemModels::GEM = {
    {"diamond", {{0.55f, 0.92f, 1.0f}, 1}},
    {"amethyst", {{0.72f, 0.42f, 1.0f}, 4}},
    {"water_gem", {{0.3f, 0.85f, 1.0f}, 1}},
};
// Only the two colours live here; the shape is chosen by id inside _special, so a new key needs a
// branch there too.
const std::map<std::string, ItemModels::SpecialRow> ItemModels::SPECIAL = {
    {"lucky_doubloon", {{1.0f, 0.76f, 0.16f}, {0.75f, 0.45f, 0.05f}}},
    {"black_pearl", {{0.2f, 0.14f, 0.3f}, {0.85f, 0.8f, 1.0f}}},
    {"cursed_skull", {{0.86f, 0.95f, 0.78f}, {0.2f, 1.0f, 0.35f}}},
    {"captains_compass", {{0.8f, 0.55f, 0.2f}, {0.95f, 0.15f, 0.1f}}},
};

// The engine's front faces wind counter-clockwise, so the face normal is (b - a) x (c - a); the
// triangle is flipped when that normal points toward the centre.
void ItemModels::_tri(SurfaceTool& st, Vec3 a, Vec3 b, Vec3 c, const Vec3& centre) {
  Vec3 n = glm::cross(b - a, c - a);
  // The test runs on points already transformed, so a mirrored frame still winds outward. It needs
  // a centre strictly inside the shape: for a centre in the triangle's own plane the dot product
  // is about zero and decides nothing. The points are copies, so the swap does not reach the
  // caller.
  if (glm::dot(n, (a + b + c) / 3.0f - centre) < 0.0f) std::swap(b, c);
  st.add_vertex(a);
  st.add_vertex(b);
  st.add_vertex(c);
}

// The corners lie one unit from the local origin, so the frame's scale gives half-extents: a scale
// of 0.42 makes a stone 0.84 wide.
void ItemModels::_octa(SurfaceTool& st, const Transform3D& f, const Color& colour) {
  st.set_color(colour);
  const Vec3 side[4] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}};
  Vec3 top = f.xform(Vec3(0, 1, 0)), bottom = f.xform(Vec3(0, -1, 0));
  for (int i = 0; i < 4; ++i) {
    Vec3 a = f.xform(side[i]), b = f.xform(side[(i + 1) % 4]);
    _tri(st, top, b, a, f.origin);
    _tri(st, bottom, a, b, f.origin);
  }
}

// A closed drum of radius 1 reaching from y = -1 to y = 1, so the frame's Y scale is half the
// thickness. Each of the n segments adds one triangle to either cap and two to the wall, 4n in
// all.
void ItemModels::_disc(SurfaceTool& st, const Transform3D& f, const Color& colour, int n) {
  // Fewer than three sides would enclose no volume, and zero would divide by zero below.
  n = std::max(n, 3);
  st.set_color(colour);
  for (int k = 0; k < n; ++k) {
    float t0 = TAU_F * float(k) / float(n), t1 = TAU_F * float(k + 1) / float(n);
    Vec3 p0(std::cos(t0), 0, std::sin(t0)), p1(std::cos(t1), 0, std::sin(t1));
    _tri(st, f.xform(p0 + UP), f.xform(p1 + UP), f.xform(UP), f.origin);
    _tri(st, f.xform(p0 - UP), f.xform(-UP), f.xform(p1 - UP), f.origin);
    _tri(st, f.xform(p0 + UP), f.xform(p0 - UP), f.xform(p1 - UP), f.origin);
    _tri(st, f.xform(p0 + UP), f.xform(p1 - UP), f.xform(p1 + UP), f.origin);
  }
}

// Approximates a ring in the local XZ plane with n straight five-sided rods, each laid along the
// tangent at the middle of its segment.
void ItemModels::_hoop(SurfaceTool& st, const Transform3D& f, const Color& colour, float r, float thick, int n) {
  n = std::max(n, 3);
  // Half of one segment's arc is r * pi / n; the extra 8% makes neighbouring rods overlap at the
  // bends. With r = 0.5 and n = 10 that is 0.157 * 1.08, about 0.17.
  float half = r * PI_F / float(n) * 1.08f;
  for (int k = 0; k < n; ++k) {
    float a = TAU_F * (float(k) + 0.5f) / float(n);
    Vec3 centre(r * std::cos(a), 0, r * std::sin(a));
    Vec3 tangent(-std::sin(a), 0, std::cos(a));
    _disc(st, f * part(Vec3(thick, half, thick), centre, arc(tangent)), colour, 5);
  }
}

// A six-sided crystal with walls from y = 0 to 0.5 and a point at 0.68. The foot has no cap, so it
// is meant to be sunk into something, as _gem does with its rock.
void ItemModels::_prism(SurfaceTool& st, const Transform3D& f, const Color& colour) {
  st.set_color(colour);
  const float R = 0.14f;
  Vec3 centre = f.xform(Vec3(0, 0.25f, 0)), tip = f.xform(Vec3(0, 0.68f, 0));
  for (int k = 0; k < 6; ++k) {
    float t0 = TAU_F * float(k) / 6.0f, t1 = TAU_F * float(k + 1) / 6.0f;
    Vec3 b0 = f.xform(Vec3(R * std::cos(t0), 0, R * std::sin(t0)));
    Vec3 b1 = f.xform(Vec3(R * std::cos(t1), 0, R * std::sin(t1)));
    Vec3 u0 = f.xform(Vec3(R * std::cos(t0), 0.5f, R * std::sin(t0)));
    Vec3 u1 = f.xform(Vec3(R * std::cos(t1), 0.5f, R * std::sin(t1)));
    _tri(st, b0, b1, u1, centre);
    _tri(st, b0, u1, u0, centre);
    _tri(st, u0, u1, tip, centre);
  }
}

// Ten rods follow an upright ellipse in the XY plane, each turned about Z to lie roughly along the
// curve. Their length is fixed at 0.3 while their spacing grows with r to at most about 0.63 * r,
// so they stop meeting end to end once r passes about 0.47.
void ItemModels::_cord(SurfaceTool& st, const Color& colour, float r) {
  for (int k = 0; k < 10; ++k) {
    float a = TAU_F * float(k) / 10.0f;
    Vec3 at(r * std::cos(a), 0.9f * r * std::sin(a) + 0.02f, 0);
    _disc(st, part(Vec3(0.035f, 0.15f, 0.035f), at, Basis::from_axis_angle(Vec3(0, 0, 1), a)), colour, 5);
  }
}

// A shaft of half-length h with two knobs side by side at each end. The knobs reach past the
// shaft, so the whole bone is longer than 2h.
void ItemModels::_bone_into(SurfaceTool& st, const Transform3D& f, float h, const Color& colour) {
  _disc(st, f * part(Vec3(0.06f, h, 0.06f)), colour, 6);
  // A quarter turn about X lays the knobs' flat faces toward local Z, so the pair shows its round
  // outline from the front.
  Basis facing = Basis::from_axis_angle(Vec3(1, 0, 0), PI_F * 0.5f);
  for (float y : {-h, h})
    for (float x : {-0.06f, 0.06f}) _disc(st, f * part(Vec3(0.075f, 0.06f, 0.075f), Vec3(x, y, 0), facing), colour, 6);
}

void ItemModels::_ingot_into(SurfaceTool& st, const Transform3D& f, const Color& body, const Color& top) {
  auto p = [&](float x, float y, float z) { return f.xform(Vec3(x, y, z)); };
  Vec3 c = f.xform(Vec3(0, 0.13f, 0));
  // Bottom corners at y = 0, top corners at y = 0.26, each listed -x-z, +x-z, +x+z, -x+z.
  Vec3 b[4] = {p(-0.5f, 0, -0.24f), p(0.5f, 0, -0.24f), p(0.5f, 0, 0.24f), p(-0.5f, 0, 0.24f)};
  Vec3 t[4] = {p(-0.4f, 0.26f, -0.15f), p(0.4f, 0.26f, -0.15f), p(0.4f, 0.26f, 0.15f), p(-0.4f, 0.26f, 0.15f)};
  // The four corners must go round the edge in order, in either direction, since _tri settles the
  // winding. A crossed order would fold the face.
  auto quad = [&](const Color& col, Vec3 q0, Vec3 q1, Vec3 q2, Vec3 q3) {
    st.set_color(col);
    _tri(st, q0, q1, q2, c);
    _tri(st, q0, q2, q3, c);
  };
  quad(top, t[0], t[1], t[2], t[3]);
  quad(darkened(body, 0.3f), b[0], b[1], b[2], b[3]);
  quad(body, b[0], b[1], t[1], t[0]);                    // facing -z
  quad(body, b[3], b[2], t[2], t[3]);                    // facing +z
  quad(darkened(body, 0.12f), b[1], b[2], t[2], t[1]);   // facing +x
  quad(darkened(body, 0.12f), b[0], b[3], t[3], t[0]);   // facing -x
}

// Makes a sphere of radius 0.5 from rings and segments, pushes each point in or out by up to
// `rough`, squashes it along the axes and then applies the frame. Equal arguments give equal
// shapes. `rough` has to stay below 1 so that no point passes through the centre.
void ItemModels::_lump_into(SurfaceTool& st, int seed, int seg, const Color& colour, float rough,
                            const Transform3D& f) {
  Rng rng{uint64_t(int64_t(seed))};
  seg = std::max(seg, 3);
  // Half as many rings as segments, but at least three: 7 segments give 3 rings, 9 give 4.
  int rings = std::max(3, seg / 2);
  Vec3 squash;
  // Each draw is its own statement because the order of evaluation among constructor arguments is
  // not fixed, and another order would give another shape.
  squash.x = rng.randf_range(0.9f, 1.1f);
  squash.y = rng.randf_range(0.7f, 0.85f);
  squash.z = rng.randf_range(0.85f, 1.05f);
  auto at = [&](int r, int s) {
    float phi = PI_F * float(r) / float(rings), th = TAU_F * float(s) / float(seg);
    return 0.5f * Vec3(std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th));
  };
  // One factor per distinct position, so triangles sharing a corner stay joined.
  std::map<std::tuple<long, long, long>, float> factor;
  auto moved = [&](const Vec3& v) {
    // Rounding to thousandths makes points that differ only by float error share a key. The last
    // segment ends at a full turn, where sine and cosine miss the starting values slightly;
    // without the rounding the seam and the poles would get separate factors and tear open.
    auto key = std::make_tuple(std::lround(v.x * 1000.0f), std::lround(v.y * 1000.0f), std::lround(v.z * 1000.0f));
    auto it = factor.find(key);
    if (it == factor.end()) it = factor.emplace(key, 1.0f + rng.randf_range(-rough, rough)).first;
    return f.xform(v * it->second * squash);
  };
  st.set_color(colour);
  Vec3 centre = f.origin;
  auto tri = [&](Vec3 a, Vec3 b, Vec3 c) {
    // Moved one by one in this order, since a point met for the first time draws a random number.
    // Nesting these calls in the _tri arguments would leave the draw order to the compiler.
    Vec3 ma = moved(a), mb = moved(b), mc = moved(c);
    _tri(st, ma, mb, mc, centre);
  };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < seg; ++s) {
      Vec3 a = at(r, s), b = at(r, s + 1), c = at(r + 1, s + 1), d = at(r + 1, s);
      // Skipping the collapsed triangles at both poles leaves 7 + 14 + 7 = 28 triangles for 7
      // segments and 3 rings.
      if (r > 0) tri(a, b, c);              // the top row meets in the pole
      if (r < rings - 1) tri(a, c, d);      // and so does the bottom row
    }
}

MeshArrays ItemModels::lump(int seed, int seg, const Color& colour, float rough) {
  SurfaceTool st;
  st.begin();
  _lump_into(st, seed, seg, colour, rough);
  st.generate_normals();
  return st.commit("lump");
}

MaterialDesc ItemModels::_mat(const Color& colour, float roughness, float metallic) {
  MaterialDesc m;
  m.albedo = colour;
  m.roughness = roughness;
  m.metallic = metallic;
  return m;
}

MaterialDesc ItemModels::_glow(const Color& colour, float strength) {
  MaterialDesc m = _mat(colour, 0.3f, 0.4f);
  m.emission = Color(colour.r, colour.g, colour.b, 1.0f);
  m.emission_energy = strength;
  return m;
}

// Building under the lock means a key is made once even when two callers ask together. The result
// is a copy, so changing it does not touch the cache.
ItemMaterial ItemModels::_ore_mat(const std::string& key, bool textured, float twinkle) {
  MaterialCache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.by_key.find(key);
  if (it == c.by_key.end()) it = c.by_key.emplace(key, make_item_material(key, textured, twinkle)).first;
  return it->second;
}

ItemMaterial ItemModels::special_mat() {
  // Fetched before the lock below is taken, because _ore_mat locks the same mutex and would
  // otherwise deadlock.
  ItemMaterial base = _ore_mat("special_base", false);
  MaterialCache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.by_key.find("special");
  if (it == c.by_key.end()) {
    ItemMaterial m = base;
    m.params.key = "special";
    m.params.lift = 0.5f;
    m.params.glint = 1.6f;
    m.params.twinkle = 0.7f;
    m.desc.name = MAT_PREFIX + "special";
    it = c.by_key.emplace("special", m).first;
  }
  return it->second;
}

float ItemModels::tex_gain(const Color& average) {
  float mean = std::max((average.r + average.g + average.b) / 3.0f, 0.05f);
  return std::clamp(0.9f / mean, 1.0f, 3.0f);
}

std::optional<ItemShaderParams> ItemModels::shader_params(const MaterialDesc& m) {
  // rfind with position 0 matches only at the start of the name. "ore_item:ore" goes on to look up
  // "ore"; names without the prefix belong to other materials.
  if (m.name.rfind(MAT_PREFIX, 0) != 0) return std::nullopt;
  MaterialCache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.by_key.find(m.name.substr(MAT_PREFIX.size()));
  if (it == c.by_key.end()) return std::nullopt;
  return it->second.params;
}

std::shared_ptr<Texture> ItemModels::stone_texture() {
  // The outcome is kept even when it is null, so a missing image is not looked for again in this
  // run.
  static const std::shared_ptr<Texture> tex = []() -> std::shared_ptr<Texture> {
    std::shared_ptr<const Image> img = ResourceCache::get().image(STONE_TEXTURE);
    if (!img || img->empty()) return nullptr;
    return Texture::from_image(*img);
  }();
  return tex;
}

std::shared_ptr<Shader> ItemModels::item_shader() {
  // The load and its warning sit in a static initialiser, so a missing shader is reported once and
  // not for each material.
  static const std::shared_ptr<Shader> shader = [] {
    auto s = Shader::load(ITEM_SHADER_PATH);
    if (!s) log_warn(std::string("item models: the item shader ") + ITEM_SHADER_PATH + " is missing; items draw plain");
    return s;
  }();
  return shader;
}

// Tests the mark and not the class: the plain material that shader_material falls back to carries
// the mark too, so true does not promise a ShaderMaterial.
bool ItemModels::is_item_shader(const Material* m) { return m && m->marks.count(ITEM_SHADER) != 0; }

std::shared_ptr<Material> ItemModels::shader_material(const std::string& key) {
  // The `false` counts only for a key not seen before, which it then fixes as untextured. A key
  // with settings of its own must therefore have been made by its recipe first.
  ItemMaterial im = _ore_mat(key, false);
  MaterialCache& c = cache();
  {
    // The lock covers just the lookup and is released while the material is built, so loading a
    // shader or texture does not hold up other users of the cache.
    std::lock_guard<std::mutex> hold(c.lock);
    auto it = c.drawn.find(key);
    if (it != c.drawn.end()) return it->second;
  }
  const std::shared_ptr<Shader>& shader = item_shader();
  std::shared_ptr<Material> out;
  if (shader) {
    auto sm = ShaderMaterial::create(shader);
    const ItemShaderParams& p = im.params;
    if (p.use_tex)
      if (auto tex = stone_texture()) sm->set_texture("tex", tex);
    sm->set_param("tex_gain", p.tex_gain);
    sm->set_param("use_tex", p.use_tex);
    sm->set_param("twinkle", p.twinkle);
    sm->set_param("glint", p.glint);
    sm->set_param("lift", p.lift);
    sm->set_param("tint", p.tint);
    out = sm;
  } else {
    auto st = StandardMaterial3D::from_desc(im.desc);
    st->vertex_color_use_as_albedo = true;
    out = st;
  }
  out->name = im.desc.name;
  out->marks.insert(ITEM_SHADER);
  std::lock_guard<std::mutex> hold(c.lock);
  // If another caller stored this key in the meantime, emplace keeps the earlier material and
  // returns it, so everyone shares one and the new one is dropped.
  return c.drawn.emplace(key, out).first->second;
}

void ItemModels::_box(SurfaceTool& st, const Transform3D& f, const Vec3& size, const Color& colour) {
  st.set_color(colour);
  Vec3 h = size * 0.5f;
  auto p = [&](float x, float y, float z) { return f.xform(Vec3(x * h.x, y * h.y, z * h.z)); };
  // Corner signs of the faces in the order +x, -x, +y, -y, +z, -z. Each row goes round its face,
  // which lets the loop split it along the a-c diagonal.
  const int faces[6][4][3] = {
      {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},     {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
      {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},     {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
      {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}}};
  for (const auto& q : faces) {
    Vec3 a = p(float(q[0][0]), float(q[0][1]), float(q[0][2])), b = p(float(q[1][0]), float(q[1][1]), float(q[1][2]));
    Vec3 c = p(float(q[2][0]), float(q[2][1]), float(q[2][2])), d = p(float(q[3][0]), float(q[3][1]), float(q[3][2]));
    _tri(st, a, b, c, f.origin);
    _tri(st, a, c, d, f.origin);
  }
}

// Takes no frame: base, direction and sizes are already in the mesh's own space.
void ItemModels::_cone(SurfaceTool& st, const Vec3& base, const Vec3& dir, float r, float len, const Color& base_colour,
                       const Color& side_colour, int sides) {
  sides = std::max(sides, 3);
  Vec3 d = safe_normalize(dir);
  // The centre sits 30% of the way up, not on the base, because from a point in the base plane
  // _tri could not tell which way the base triangles face.
  Vec3 tip = base + d * len, centre = base + d * (len * 0.3f);
  // The cross product with UP shrinks toward zero as the cone nears vertical, so steep directions
  // use the X axis. `side` and `other` then form a right-angled pair of unit length across the
  // cone.
  Vec3 side = std::fabs(d.y) < 0.95f ? glm::normalize(glm::cross(d, UP)) : glm::normalize(glm::cross(d, Vec3(1, 0, 0)));
  Vec3 other = glm::cross(d, side);
  std::vector<Vec3> ring;
  for (int k = 0; k < sides; ++k) {
    float a = TAU_F * float(k) / float(sides);
    ring.push_back(base + (side * std::cos(a) + other * std::sin(a)) * r);
  }
  st.set_color(base_colour);
  for (int k = 0; k < sides; ++k) _tri(st, base, ring[size_t(k)], ring[size_t((k + 1) % sides)], centre);
  st.set_color(side_colour);
  for (int k = 0; k < sides; ++k) _tri(st, ring[size_t(k)], ring[size_t((k + 1) % sides)], tip, centre);
}

// The last step of each recipe, once all triangles are in: normals are generated from the finished
// geometry before it is taken out as the mesh's one surface.
MeshData ItemModels::_commit(SurfaceTool& st, const std::string& name, const MaterialDesc& material) {
  st.generate_normals();
  MeshData mesh;
  mesh.name = name;
  mesh.add_surface(st.commit(name), &material);
  return mesh;
}

MeshData ItemModels::_ore(const std::string& id) {
  auto row = ORE.find(id);
  if (row == ORE.end()) {
    log_warn("item models: no ore recipe for \"" + id + "\"");
    return MeshData();
  }
  const OreRow& o = row->second;
  SurfaceTool st;
  st.begin();
  // _lump_into runs its own generator from the same seed, so the flecks do not depend on how many
  // numbers the lump uses.
  Rng rng{uint64_t(int64_t(o.seed))};
  _lump_into(st, o.seed, 7, matte(o.rock), 0.24f);
  for (int i = 0; i < o.flecks; ++i) {
    Vec3 d;
    d.x = rng.randf_range(-1.0f, 1.0f);
    // The range stops at -0.6, so flecks gather on the top and sides more than underneath.
    d.y = rng.randf_range(-0.6f, 1.0f);
    d.z = rng.randf_range(-1.0f, 1.0f);
    d = safe_normalize(d);
    float s = rng.randf_range(0.09f, 0.15f);
    float spin = rng.randf_range(0.0f, TAU_F);
    // The spin about the fleck's own axis comes first, then that axis is tilted to point outward.
    Basis turn = arc(d) * Basis::from_axis_angle(UP, spin);
    // The factors are slightly smaller than the lump's average half-extents of about 0.5, 0.39 and
    // 0.475, so a fleck is partly buried while its outer tip stands clear of the average surface.
    _octa(st, part(Vec3(s, 0.8f * s, s), d * Vec3(0.45f, 0.33f, 0.42f), turn), fleck(o.fleck));
  }
  return _commit(st, id, _ore_mat("ore", true).desc);
}

MeshData ItemModels::_ingot(const std::string& id) {
  auto row = INGOT.find(id);
  if (row == INGOT.end()) {
    log_warn("item models: no bar recipe for \"" + id + "\"");
    return MeshData();
  }
  SurfaceTool st;
  st.begin();
  _ingot_into(st, Transform3D(), fleck(row->second.body), fleck(row->second.top));
  return _commit(st, id, _ore_mat("ingot", false, 0.0f).desc);
}

MeshData ItemModels::_gem(const std::string& id) {
  auto row = GEM.find(id);
  if (row == GEM.end()) {
    log_warn("item models: no gem recipe for \"" + id + "\"");
    return MeshData();
  }
  const GemRow& g = row->second;
  Color c = fleck(g.colour);
  SurfaceTool st;
  st.begin();
  if (g.crystals <= 1) {
    _octa(st, part(Vec3(0.42f, 0.55f, 0.42f)), c);
  } else {
    _lump_into(st, 23, 6, matte(Color(0.42f, 0.38f, 0.44f)), 0.2f, part(Vec3(1.0f, 0.45f, 1.0f), Vec3(0, -0.2f, 0)));
    Rng rng(29);
    _prism(st, Transform3D(Basis(), Vec3(0, -0.15f, 0)), c);
    // Starts at 1 because the upright prism above is the first crystal: a count of 4 gives it
    // three leaning neighbours.
    for (int i = 1; i < g.crystals; ++i) {
      Vec3 lean;
      lean.x = rng.randf_range(-0.45f, 0.45f);
      lean.z = rng.randf_range(-0.45f, 0.45f);
      // With y at 1 and x and z within 0.45, a crystal leans at most about 32 degrees from
      // upright.
      lean.y = 1.0f;
      lean = glm::normalize(lean);
      float s = rng.randf_range(0.6f, 0.8f);
      Vec3 foot;
      foot.x = rng.randf_range(-0.2f, 0.2f);
      foot.z = rng.randf_range(-0.2f, 0.2f);
      foot.y = -0.1f;
      _prism(st, part(Vec3(s), foot, arc(lean)), c);
    }
  }
  // Uses the same key and settings as _ore, so whichever runs first creates the same shared
  // material.
  return _commit(st, id, _ore_mat("ore", true).desc);
}

MeshData ItemModels::_special(const std::string& id) {
  auto row = SPECIAL.find(id);
  if (row == SPECIAL.end()) {
    log_warn("item models: no treasure recipe for \"" + id + "\"");
    return MeshData();
  }
  Color a = fleck(row->second.a), b = fleck(row->second.b);
  SurfaceTool st;
  st.begin();
  if (id == "lucky_doubloon") {
    _disc(st, part(Vec3(0.5f, 0.09f, 0.5f)), a, 8);
    // The stamp spans y = 0.05 to 0.15 while the coin's face is at 0.09, so it stands 0.06 proud
    // and its lower part is hidden in the coin. The next disc mirrors it underneath.
    _disc(st, part(Vec3(0.22f, 0.05f, 0.22f), Vec3(0, 0.1f, 0)), b, 6);
    _disc(st, part(Vec3(0.22f, 0.05f, 0.22f), Vec3(0, -0.1f, 0)), b, 6);
  } else if (id == "black_pearl") {
    _lump_into(st, 37, 9, a, 0.02f);
    _disc(st, part(Vec3(0.36f, 0.02f, 0.36f), Vec3(0, 0.18f, 0.12f), Basis::from_axis_angle(Vec3(1, 0, 0), 0.5f)), b, 8);
  } else if (id == "cursed_skull") {
    _lump_into(st, 41, 8, a, 0.06f, part(Vec3(0.95f, 0.85f, 1.0f), Vec3(0, 0.08f, 0)));
    _disc(st, part(Vec3(0.3f, 0.12f, 0.26f), Vec3(0, -0.36f, 0.08f)), a, 6);
    // The eyes sit on the +Z side, which makes that the skull's front.
    _octa(st, part(Vec3(0.1f), Vec3(-0.17f, 0.05f, 0.42f)), b);
    _octa(st, part(Vec3(0.1f), Vec3(0.17f, 0.05f, 0.42f)), b);
  } else if (id == "captains_compass") {
    _disc(st, part(Vec3(0.5f, 0.12f, 0.5f)), a, 10);
    // The dial and needle each start inside the layer below and end above it: the case reaches y =
    // 0.12, the dial 0.14 and the needle 0.19. No two visible faces share a plane, which would
    // flicker.
    _disc(st, part(Vec3(0.4f, 0.02f, 0.4f), Vec3(0, 0.12f, 0)), matte(Color(0.95f, 0.9f, 0.75f)), 10);
    _octa(st, part(Vec3(0.06f, 0.03f, 0.34f), Vec3(0, 0.16f, 0)), b);
    _disc(st, part(Vec3(0.1f, 0.06f, 0.1f), Vec3(0, 0, -0.56f)), a, 6);
  }
  return _commit(st, id, special_mat().desc);
}

void ItemModels::normalise(MeshData& mesh) {
  AABB box = mesh.aabb();
  float longest = std::max({box.size.x, box.size.y, box.size.z});
  // Written as a negated test so that a NaN length is refused along with zero; dividing by either
  // would ruin the positions.
  if (!(longest > 0.0f) || !std::isfinite(longest)) {
    log_warn("item models: \"" + mesh.name + "\" has no extent; left as it is");
    return;
  }
  Vec3 centre = box.position + box.size * 0.5f;
  for (MeshArrays& s : mesh.surfaces)
    for (Vec3& p : s.positions) p = (p - centre) / longest;
}

// Checks the tables before calling a recipe, so an unknown id returns none without a warning in
// the log.
std::optional<MeshData> ItemModels::mineral(const std::string& id) {
  MeshData mesh;
  if (SPECIAL.count(id)) mesh = _special(id);
  else if (ORE.count(id)) mesh = _ore(id);
  else if (INGOT.count(id)) mesh = _ingot(id);
  else if (GEM.count(id)) mesh = _gem(id);
  else return std::nullopt;
  normalise(mesh);
  return mesh;
}

}  // namespace vt
