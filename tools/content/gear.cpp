// The gear models: swords, a dagger, axes and bows of the weapons folder ("art/weapons/", text glTF),
// the hand axe and pickaxe of the tools folder ("art/tools/"), the goblins' club ("hammer_C" of
// "art/weapons_more/"), an edited longbow ("art/bows/", binary), each folder's palette texture, the
// five gem swords ("art/gem_swords/", binary, one part per role) and the grip-cord rope texture.
//
// A weapon model is one node with one mesh of one surface whose texture coordinates point at swatch
// centres of its folder's palette; the game reads colours from the palette by those coordinates and
// recolours them by theme, so bright swatches (blades, strings) take a theme's lit colour and dim ones
// (grips, hafts) its dark colour. Swords stand along +y with the grip at the origin; axes too, the
// blade towards -x; bows lie along x with the limb tips bent towards -z and the width along y.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "engine/assets/gltf_writer.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/math/noise.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

// ---- the palette ---------------------------------------------------------------------------------

constexpr int PAL = 64, CELLS = 8, CELL = PAL / CELLS;

enum Swatch {
  S_EDGE, S_STEEL, S_STEEL_DARK, S_IRON, S_WOOD, S_WOOD_DARK, S_LEATHER, S_WRAP,
  S_GOLD, S_GOLD_DARK, S_STRING, S_BONE, S_GEM, S_HORN, S_STONE, S_COUNT
};

Color swatch_colour(int s) {
  switch (s) {
    case S_EDGE: return GEAR_EDGE;
    case S_STEEL: return GEAR_STEEL;
    case S_STEEL_DARK: return GEAR_STEEL_DARK;
    case S_IRON: return IRON_DARK;
    case S_WOOD: return WOOD_LIGHT;
    case S_WOOD_DARK: return WOOD_DARK;
    case S_LEATHER: return GEAR_LEATHER;
    case S_WRAP: return GEAR_WRAP;
    case S_GOLD: return GOLD;
    case S_GOLD_DARK: return GEAR_GOLD_DARK;
    case S_STRING: return GEAR_STRING;
    case S_BONE: return BONE;
    case S_GEM: return GEAR_GEM;
    case S_HORN: return GEAR_HORN;
    case S_STONE: return STONE_LIGHT;
    default: return WHITE;
  }
}

Vec2 swatch_uv(int s) {
  int cx = s % CELLS, cy = s / CELLS;
  return Vec2((float(cx) + 0.5f) / float(CELLS), (float(cy) + 0.5f) / float(CELLS));
}

// Flat swatches with a faint grain inside each cell; the game reads one texel per vertex.
Image palette_image() {
  Image img(PAL, PAL, Image::Format::RGBA8);
  for (int y = 0; y < PAL; ++y)
    for (int x = 0; x < PAL; ++x) {
      int s = (y / CELL) * CELLS + x / CELL;
      Color c = swatch_colour(s < S_COUNT ? s : S_COUNT);
      float g = 1.0f + (((x * 7 + y * 13) % 5) - 2) * 0.01f;
      img.set_pixel(x, y, Color(std::min(c.r * g, 1.0f), std::min(c.g * g, 1.0f), std::min(c.b * g, 1.0f), 1.0f));
    }
  return img;
}

// ---- building one surface --------------------------------------------------------------------------

// One surface under construction; every vertex carries its swatch's coordinate.
struct Build {
  MeshArrays a;
  void prim(const MeshArrays& p, const Transform3D& xf, int s) {
    append(a, p, xf, swatch_colour(s));
    a.uvs.resize(a.positions.size(), swatch_uv(s));
  }
  void tri(Vec3 p0, Vec3 p1, Vec3 p2, int s) {
    Vec3 n = glm::cross(p1 - p0, p2 - p0);
    if (glm::length(n) < 1e-9f) return;
    n = glm::normalize(n);
    uint32_t b = uint32_t(a.positions.size());
    for (const Vec3& p : {p0, p1, p2}) {
      a.positions.push_back(p);
      a.normals.push_back(n);
      a.colors.push_back(swatch_colour(s));
      a.uvs.push_back(swatch_uv(s));
    }
    a.indices.insert(a.indices.end(), {b, b + 1, b + 2});
  }
  // A quad p0 p1 p2 p3 in counter-clockwise order seen from outside.
  void quad(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, int s) {
    tri(p0, p1, p2, s);
    tri(p0, p2, p3, s);
  }
  void box(const Vec3& centre, const Vec3& size, int s, const Vec3& euler = Vec3(0)) {
    prim(PrimitiveMeshes::box(size), place(centre, Vec3(1), euler), s);
  }
  void rod(const Vec3& a0, const Vec3& b0, float r, int s, int sides = 6) { prim(tube(0.5f, 0.5f, sides), along(a0, b0, 2 * r, 2 * r), s); }
  void ball(const Vec3& at, const Vec3& size, int s, int seg = 6, int rings = 4) { prim(content::ball(seg, rings), place(at, size), s); }
};

// A ring profile: unit points around the path (u along the ring's normal, v along its side axis)
// and a swatch for each face between point i and i + 1.
struct Profile {
  std::vector<Vec2> pts;
  std::vector<int> faces;
};

Profile blade_profile(int flat, int edge) {
  // A hexagon: the two bevels of each cutting edge in the edge swatch, the flats in the steel one.
  return {{{1, 0}, {0.72f, 1}, {-0.72f, 1}, {-1, 0}, {-0.72f, -1}, {0.72f, -1}}, {edge, flat, edge, edge, flat, edge}};
}
Profile round_profile(int s, int n = 6) {
  Profile p;
  for (int i = 0; i < n; ++i) {
    float t = TAU * (float(i) + 0.5f) / float(n);
    p.pts.push_back(Vec2(std::cos(t), std::sin(t)));
    p.faces.push_back(s);
  }
  return p;
}

struct Ring {
  Vec3 at;
  float a, b;  // half sizes along the ring's normal and side axis; both 0 closes to a point
};

// Lofts the profile through the rings; the side axis stays fixed (paths lie in the plane normal to
// it), so flat blades and limbs keep their faces. Open ends get flat caps.
void loft(Build& out, const std::vector<Ring>& rings, const Profile& prof, const Vec3& side, int cap_swatch) {
  size_t n = rings.size(), m = prof.pts.size();
  if (n < 2) return;
  std::vector<std::vector<Vec3>> at(n);
  for (size_t i = 0; i < n; ++i) {
    Vec3 t = i == 0 ? rings[1].at - rings[0].at : i + 1 == n ? rings[i].at - rings[i - 1].at : rings[i + 1].at - rings[i - 1].at;
    t = safe_normalize(t);
    Vec3 nrm = safe_normalize(glm::cross(side, t), Vec3(1, 0, 0));
    for (const Vec2& p : prof.pts) at[i].push_back(rings[i].at + nrm * (p.x * rings[i].a) + side * (p.y * rings[i].b));
  }
  for (size_t i = 0; i + 1 < n; ++i)
    for (size_t k = 0; k < m; ++k) {
      size_t k1 = (k + 1) % m;
      out.quad(at[i][k], at[i][k1], at[i + 1][k1], at[i + 1][k], prof.faces[k]);
    }
  // (side, tangent, normal) is right-handed, so the profile's order winds every face outward.
  for (size_t end : {size_t(0), n - 1}) {
    if (rings[end].a <= 0.0f && rings[end].b <= 0.0f) continue;
    Vec3 c = rings[end].at;
    for (size_t k = 0; k < m; ++k) {
      size_t k1 = (k + 1) % m;
      if (end == 0) out.tri(c, at[end][k1], at[end][k], cap_swatch);
      else out.tri(c, at[end][k], at[end][k1], cap_swatch);
    }
  }
}

// ---- swords -----------------------------------------------------------------------------------------

struct SwordShape {
  float len;        // blade length from the guard
  float width;      // blade half width at the guard
  float taper;      // half width near the tip, as a fraction
  float thick;      // blade half thickness
  float curve;      // sideways bend of the tip (x)
  float wave;       // amplitude of a wavy edge
  float guard;      // guard half width
  int guard_kind;   // 0 bar, 1 upturned quillons, 2 disc, 3 fangs
  float grip;       // grip length
  int grip_swatch, guard_swatch, pommel_swatch;
};

void blade(Build& b, const SwordShape& s, float y0) {
  std::vector<Ring> rings;
  const int N = s.wave > 0 ? 14 : 6;
  for (int i = 0; i <= N; ++i) {
    float t = float(i) / float(N);
    float y = y0 + t * s.len * 0.86f;
    float w = s.width * (1.0f + (s.taper - 1.0f) * t);
    if (s.wave > 0) w *= 1.0f + s.wave * std::sin(t * 5.0f * PI);
    rings.push_back({Vec3(s.curve * t * t, y, 0), w, s.thick * (1.0f - 0.35f * t)});
  }
  rings.push_back({Vec3(s.curve * 1.15f, y0 + s.len, 0), 0.0f, 0.0f});
  loft(b, rings, blade_profile(S_STEEL, S_EDGE), Vec3(0, 0, 1), S_STEEL);
  // The fuller: a dark groove down both flats.
  float fl = s.len * 0.55f;
  for (float z : {-1.0f, 1.0f})
    b.box(Vec3(s.curve * 0.1f, y0 + fl * 0.5f + 0.04f, z * s.thick * 0.98f), Vec3(s.width * 0.22f, fl, 0.012f), S_STEEL_DARK);
}

void hilt(Build& b, const SwordShape& s) {
  const float gy = s.grip * 0.5f;  // grip from -gy to +gy; the guard above
  b.rod(Vec3(0, -gy, 0), Vec3(0, gy, 0), 0.055f, s.grip_swatch, 6);
  // Wrapping bands.
  for (int i = 0; i < 3; ++i) {
    float y = -gy + (float(i) + 0.5f) * s.grip / 3.0f;
    b.rod(Vec3(0, y - 0.012f, 0), Vec3(0, y + 0.012f, 0), 0.064f, S_WRAP, 6);
  }
  b.ball(Vec3(0, -gy - 0.06f, 0), Vec3(0.17f, 0.14f, 0.17f), s.pommel_swatch);
  const float y = gy + 0.04f;
  switch (s.guard_kind) {
    case 0:
      b.box(Vec3(0, y, 0), Vec3(s.guard * 2, 0.08f, 0.1f), s.guard_swatch);
      for (float x : {-1.0f, 1.0f}) b.ball(Vec3(x * s.guard, y, 0), Vec3(0.1f), s.guard_swatch);
      break;
    case 1:
      b.box(Vec3(0, y, 0), Vec3(0.22f, 0.1f, 0.12f), s.guard_swatch);
      for (float x : {-1.0f, 1.0f}) {
        b.rod(Vec3(x * 0.09f, y, 0), Vec3(x * s.guard, y + 0.04f, 0), 0.04f, s.guard_swatch);
        b.rod(Vec3(x * s.guard, y + 0.04f, 0), Vec3(x * (s.guard + 0.05f), y + 0.16f, 0), 0.035f, s.guard_swatch);
      }
      b.ball(Vec3(0, y, 0.06f), Vec3(0.07f), S_GEM);
      b.ball(Vec3(0, y, -0.06f), Vec3(0.07f), S_GEM);
      break;
    case 2:
      b.prim(PrimitiveMeshes::cylinder(s.guard, s.guard, 0.07f, 8), place(Vec3(0, y, 0)), s.guard_swatch);
      break;
    default:
      // Fangs: two hooked prongs curling up towards the blade.
      b.box(Vec3(0, y, 0), Vec3(0.26f, 0.09f, 0.11f), s.guard_swatch);
      for (float x : {-1.0f, 1.0f}) {
        std::vector<Ring> r = {{Vec3(x * 0.1f, y, 0), 0.05f, 0.05f},
                               {Vec3(x * s.guard * 0.8f, y + 0.02f, 0), 0.045f, 0.045f},
                               {Vec3(x * s.guard, y + 0.12f, 0), 0.03f, 0.03f},
                               {Vec3(x * s.guard * 0.85f, y + 0.24f, 0), 0.0f, 0.0f}};
        loft(b, r, round_profile(S_BONE, 5), Vec3(0, 0, 1), S_BONE);
      }
  }
}

MeshArrays sword(const SwordShape& s) {
  Build b;
  hilt(b, s);
  blade(b, s, s.grip * 0.5f + 0.08f);
  return b.a;
}

// ---- axes -------------------------------------------------------------------------------------------

// A flat head of a polygon (x, y) extruded to ±h in z, fanned from its first point.
void slab(Build& b, const std::vector<Vec2>& poly, const Vec2& fan, float h, float y, int s) {
  size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    Vec2 p = poly[i], q = poly[(i + 1) % n];
    Vec3 f(fan.x, fan.y + y, 0);
    b.tri(Vec3(f.x, f.y, h), Vec3(p.x, p.y + y, h), Vec3(q.x, q.y + y, h), s);
    b.tri(Vec3(f.x, f.y, -h), Vec3(q.x, q.y + y, -h), Vec3(p.x, p.y + y, -h), s);
    b.quad(Vec3(p.x, p.y + y, -h), Vec3(q.x, q.y + y, -h), Vec3(q.x, q.y + y, h), Vec3(p.x, p.y + y, h), s);
  }
}

// An axe head's cutting edge: a bevel strip from the blade's face out to a thin rim along the arc.
void bevel(Build& b, const std::vector<Vec2>& arc, const Vec2& centre, float h, float out, float y, int s) {
  for (size_t i = 0; i + 1 < arc.size(); ++i) {
    Vec2 p = arc[i], q = arc[i + 1];
    Vec2 po = p + glm::normalize(p - centre) * out, qo = q + glm::normalize(q - centre) * out;
    for (float z : {1.0f, -1.0f}) {
      Vec3 a0(p.x, p.y + y, z * h), a1(q.x, q.y + y, z * h), b0(po.x, po.y + y, z * 0.006f), b1(qo.x, qo.y + y, z * 0.006f);
      if (z > 0) b.quad(a0, b0, b1, a1, s);
      else b.quad(a0, a1, b1, b0, s);
    }
    b.quad(Vec3(po.x, po.y + y, 0.006f), Vec3(po.x, po.y + y, -0.006f), Vec3(qo.x, qo.y + y, -0.006f), Vec3(qo.x, qo.y + y, 0.006f), s);
  }
}

struct AxeShape {
  float bottom, top;  // haft ends (y)
  float reach;        // how far the blade reaches out (-x)
  float drop;         // the beard below the eye
  float rise;         // the blade's top above the eye
  bool double_bit;    // a second blade on +x
  bool spike;         // a back spike on +x
  int haft;           // haft swatch
};

void axe_blade(Build& b, const AxeShape& s, float y, float side) {
  // Blade outline from the eye to the edge arc, bearded below.
  const int N = 6;
  std::vector<Vec2> arc;
  for (int i = 0; i <= N; ++i) {
    float t = float(i) / float(N);
    float ang = (0.85f - 1.7f * t);
    arc.push_back(Vec2(side * (-s.reach + 0.06f * (1 - std::cos(ang * 1.2f))), s.rise * (1 - t) - s.drop * t + 0.05f * std::sin(ang)));
  }
  std::vector<Vec2> poly = {Vec2(side * -0.06f, 0.09f)};
  for (const Vec2& p : arc) poly.push_back(p);
  poly.push_back(Vec2(side * -0.06f, -0.1f));
  if (side < 0) std::reverse(poly.begin(), poly.end());
  slab(b, poly, Vec2(side * -0.1f, 0.0f), 0.035f, y, S_STEEL);
  std::vector<Vec2> rim = arc;
  if (side < 0) std::reverse(rim.begin(), rim.end());
  bevel(b, rim, Vec2(side * -0.05f, 0), 0.035f, 0.07f, y, S_EDGE);
}

MeshArrays axe(const AxeShape& s) {
  Build b;
  b.rod(Vec3(0, s.bottom, 0), Vec3(0, s.top + 0.06f, 0), 0.05f, s.haft, 6);
  b.ball(Vec3(0, s.bottom - 0.02f, 0), Vec3(0.13f, 0.09f, 0.13f), S_IRON);
  for (float yy : {s.bottom + 0.12f, s.bottom + 0.2f}) b.rod(Vec3(0, yy - 0.02f, 0), Vec3(0, yy + 0.02f, 0), 0.06f, S_LEATHER, 6);
  const float y = s.top - 0.1f;
  b.box(Vec3(0, y, 0), Vec3(0.16f, 0.24f, 0.13f), S_IRON);
  axe_blade(b, s, y, 1.0f);
  if (s.double_bit) axe_blade(b, s, y, -1.0f);
  if (s.spike) {
    std::vector<Ring> r = {{Vec3(0.07f, y, 0), 0.06f, 0.05f}, {Vec3(0.2f, y - 0.02f, 0), 0.035f, 0.03f}, {Vec3(0.3f, y - 0.07f, 0), 0, 0}};
    loft(b, r, round_profile(S_STEEL_DARK, 4), Vec3(0, 0, 1), S_STEEL_DARK);
  }
  return b.a;
}

MeshArrays pickaxe() {
  Build b;
  b.rod(Vec3(0, -0.25f, 0), Vec3(0, 0.6f, 0), 0.045f, S_WOOD, 6);
  for (float yy : {-0.17f, -0.1f}) b.rod(Vec3(0, yy - 0.02f, 0), Vec3(0, yy + 0.02f, 0), 0.055f, S_LEATHER, 6);
  const float y = 0.5f;
  b.box(Vec3(0, y, 0), Vec3(0.13f, 0.15f, 0.12f), S_IRON);
  // Two picks, each arching down from the eye to a point.
  for (float side : {-1.0f, 1.0f}) {
    std::vector<Ring> r;
    const int N = 6;
    for (int i = 0; i <= N; ++i) {
      float t = float(i) / float(N);
      float w = 0.06f * (1 - t) + 0.004f;
      r.push_back({Vec3(side * (0.05f + 0.4f * t), y + 0.02f - 0.16f * t * t, 0), i == N ? 0.0f : w, i == N ? 0.0f : w * 0.9f});
    }
    loft(b, r, round_profile(S_STEEL, 4), Vec3(0, 0, 1), S_STEEL);
    b.box(Vec3(side * 0.38f, y - 0.1f, 0), Vec3(0.03f, 0.03f, 0.03f), S_EDGE);
  }
  return b.a;
}

MeshArrays club() {
  Build b;
  b.rod(Vec3(0, -0.5f, 0), Vec3(0, 0.55f, 0), 0.06f, S_WOOD_DARK, 6);
  for (float yy : {-0.42f, -0.34f, -0.26f}) b.rod(Vec3(0, yy - 0.02f, 0), Vec3(0, yy + 0.02f, 0), 0.07f, S_LEATHER, 6);
  // A heavy stone head lashed on, its faces banded with iron.
  b.box(Vec3(0, 0.62f, 0), Vec3(0.5f, 0.3f, 0.3f), S_STONE);
  for (float x : {-0.16f, 0.16f}) b.box(Vec3(x, 0.62f, 0), Vec3(0.05f, 0.32f, 0.32f), S_IRON);
  for (float x : {-1.0f, 1.0f}) b.box(Vec3(x * 0.27f, 0.62f, 0), Vec3(0.04f, 0.22f, 0.22f), S_STEEL_DARK);
  b.box(Vec3(0, 0.8f, 0), Vec3(0.12f, 0.06f, 0.12f), S_IRON);
  return b.a;
}

// ---- bows -------------------------------------------------------------------------------------------

struct BowShape {
  float limb;    // half length (x of the tips)
  float bend;    // how far back the tips sit (-z)
  float recurve; // forward flick at the tips
  float width;   // limb half width (y)
  float thick;   // limb half thickness
  int wood, grip, tips;
  int segments;
};

MeshArrays bow(const BowShape& s) {
  Build b;
  for (float side : {-1.0f, 1.0f}) {
    std::vector<Ring> r;
    for (int i = 0; i <= s.segments; ++i) {
      float t = float(i) / float(s.segments);
      float x = side * (0.06f + (s.limb - 0.06f) * t);
      float z = -s.bend * t * t + s.recurve * std::pow(std::max(0.0f, t - 0.75f) / 0.25f, 2.0f);
      float taper = 1.0f - 0.55f * t;
      r.push_back({Vec3(x, 0, z), s.thick * taper, s.width * taper});
    }
    loft(b, r, round_profile(s.wood, 6), Vec3(0, 1, 0), s.wood);
    // A horn or gold cap on each tip.
    const Ring& tip = r.back();
    b.box(tip.at - Vec3(side * 0.02f, 0, 0), Vec3(0.05f, s.width * 1.1f, 0.05f), s.tips);
  }
  // The riser: a thicker wrapped grip, an arrow shelf above it.
  b.box(Vec3(0, 0, 0), Vec3(0.2f, s.width * 2.2f, s.thick * 2.6f), s.grip);
  b.box(Vec3(0, 0, 0), Vec3(0.24f, s.width * 2.4f * 0.6f, s.thick * 2.9f), S_WRAP);
  b.box(Vec3(0.14f, 0, 0), Vec3(0.08f, s.width * 2.0f, s.thick * 2.2f), s.wood);
  b.box(Vec3(-0.14f, 0, 0), Vec3(0.08f, s.width * 2.0f, s.thick * 2.2f), s.wood);
  // The string, tip to tip, a little inside the tips.
  float tx = s.limb - 0.04f;
  float tz = -s.bend + s.recurve - 0.005f;
  b.rod(Vec3(-tx, 0, tz), Vec3(tx, 0, tz), 0.008f, S_STRING, 4);
  return b.a;
}

// ---- files ------------------------------------------------------------------------------------------

// Shares the corners of faces that meet with the same swatch (and baked colour): the looks shade each
// face flat, so only the position, the coordinates and the colour need to stay apart.
MeshArrays welded(const MeshArrays& a) {
  MeshArrays out;
  out.name = a.name;
  std::map<std::tuple<long, long, long, long, long, long>, uint32_t> seen;
  auto q = [](float v) { return std::lround(v * 20000.0f); };
  const bool coloured = a.colors.size() == a.positions.size();
  std::vector<uint32_t> remap(a.positions.size());
  for (size_t i = 0; i < a.positions.size(); ++i) {
    const Vec3& p = a.positions[i];
    const Vec2 uv = i < a.uvs.size() ? a.uvs[i] : Vec2(0);
    const Color c = coloured ? a.colors[i] : Color(1, 1, 1, 1);
    long ck = std::lround(c.r * 255) | std::lround(c.g * 255) << 8 | std::lround(c.b * 255) << 16 | std::lround(c.a * 255) << 24;
    auto key = std::make_tuple(q(p.x), q(p.y), q(p.z), q(uv.x), q(uv.y), ck);
    auto [it, fresh] = seen.emplace(key, uint32_t(out.positions.size()));
    if (fresh) {
      out.positions.push_back(p);
      out.normals.push_back(Vec3(0));
      out.uvs.push_back(uv);
      if (coloured) out.colors.push_back(c);
    }
    if (i < a.normals.size()) out.normals[it->second] += a.normals[i];
    remap[i] = it->second;
  }
  for (Vec3& n : out.normals) n = safe_normalize(n);
  for (size_t t = 0; t + 2 < a.draw_count(); t += 3) {
    uint32_t i0 = remap[a.indices.empty() ? t : a.indices[t]], i1 = remap[a.indices.empty() ? t + 1 : a.indices[t + 1]],
             i2 = remap[a.indices.empty() ? t + 2 : a.indices[t + 2]];
    if (i0 == i1 || i1 == i2 || i0 == i2) continue;
    out.indices.insert(out.indices.end(), {i0, i1, i2});
  }
  return out;
}

// One node, one mesh, one surface, the folder's palette as the material's texture.
SceneDesc weapon_scene(const std::string& name, MeshArrays a, const char* palette = "weapons_bits_texture.png") {
  a.colors.clear();  // the colour is the palette's
  a.tangents.clear();
  a = welded(a);
  a.name = name;
  MeshData md;
  md.name = name;
  MaterialDesc mat;
  mat.name = "bits";
  mat.albedo_texture = palette;
  mat.roughness = 0.9f;
  md.add_surface(std::move(a), &mat);
  SceneDesc sc;
  sc.name = name;
  int root = sc.add_node(name);
  sc.roots = {root};
  sc.nodes[size_t(root)].mesh = 0;
  sc.meshes.push_back(std::move(md));
  return sc;
}

void text_file(ContentOut& out, const std::string& path, const SceneDesc& sc) {
  std::string text = GltfWriter::to_gltf_text(sc);
  out.bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// ---- gem swords -------------------------------------------------------------------------------------

// A part of a gem sword: its role's material name, and per-vertex baked shading (r), shine mask (g)
// and ramp mix (b).
struct GemPart {
  std::string material;
  Transform3D xf;
  Build b;
};

// Bakes the vertex colours of a part: shading darkens towards the bottom of each face and in the
// part's lower end, the shine mask follows faces turned sideways, and the ramp runs along y.
void bake(GemPart& p, float y0, float y1, float shine) {
  MeshArrays& a = p.b.a;
  a.colors.resize(a.positions.size());
  for (size_t i = 0; i < a.positions.size(); ++i) {
    float t = std::clamp((a.positions[i].y - y0) / std::max(y1 - y0, 1e-3f), 0.0f, 1.0f);
    float facing = std::fabs(a.normals[i].z);
    float shade = 0.55f + 0.45f * std::clamp(0.4f + 0.6f * t + 0.2f * a.normals[i].y, 0.0f, 1.0f);
    a.colors[i] = Color(shade, shine * (0.35f + 0.65f * facing), t, 1.0f);
    // Model UVs for the tiling textures: the part's own box projection.
    const Vec3& q = a.positions[i];
    a.uvs[i] = facing > 0.6f ? Vec2(q.x, -q.y) * 2.0f : Vec2(q.z + q.x, -q.y) * 2.0f;
  }
}

struct GemLook {
  const char* id;
  float width, curve, wave;
  int guard;  // 0 cross, 1 disc, 2 knuckle bow, 3 fangs
  bool flames, crystals, core;
};

std::vector<GemPart> gem_sword(const GemLook& g) {
  std::vector<GemPart> parts;
  parts.reserve(16);  // parts are filled through references while others are added
  auto part = [&](const std::string& m, const Transform3D& xf = Transform3D()) -> GemPart& {
    parts.push_back({m, xf, {}});
    return parts.back();
  };
  const float gy = 0.16f, top = 1.72f, y0 = gy + 0.1f;
  // The grip, wound with cord.
  {
    GemPart& p = part("Grip");
    p.b.rod(Vec3(0, -gy, 0), Vec3(0, gy, 0), 0.06f, S_LEATHER, 8);
    bake(p, -gy, gy, 0.0f);
    // The cord's strands wind around the grip.
    for (size_t i = 0; i < p.b.a.positions.size(); ++i) {
      const Vec3& q = p.b.a.positions[i];
      p.b.a.uvs[i] = Vec2(std::atan2(q.z, q.x) / TAU * 2.0f, q.y * 4.0f);
    }
  }
  // The blade: the steel flats and the edge bevels are parts of their own, as a modeller would split them.
  {
    std::vector<Ring> rings;
    const int N = g.wave > 0 ? 9 : 6;
    for (int i = 0; i <= N; ++i) {
      float t = float(i) / float(N);
      float w = g.width * (1.0f - 0.45f * t) * (1.0f + g.wave * std::sin(t * 4.0f * PI));
      rings.push_back({Vec3(g.curve * t * t, y0 + t * (top - y0) * 0.88f, 0), w, 0.05f * (1 - 0.4f * t)});
    }
    rings.push_back({Vec3(g.curve * 1.2f, top, 0), 0, 0});
    Profile prof = blade_profile(0, 1);
    // Split by face: loft twice with the faces of the other role collapsed away.
    Build all;
    loft(all, rings, prof, Vec3(0, 0, 1), 0);
    GemPart& steel = part("Steel");
    GemPart& edges = part("Edge.002");
    MeshArrays& src = all.a;
    for (size_t t = 0; t + 2 < src.indices.size(); t += 3) {
      uint32_t i0 = src.indices[t];
      bool is_edge = src.uvs[i0] == swatch_uv(1);
      Build& to = is_edge ? edges.b : steel.b;
      to.tri(src.positions[src.indices[t]], src.positions[src.indices[t + 1]], src.positions[src.indices[t + 2]], 0);
    }
    bake(steel, y0, top, 1.0f);
    bake(edges, y0, top, 1.0f);
    // A dark fuller inlay.
    GemPart& dark = part("Dark");
    for (float z : {-1.0f, 1.0f}) dark.b.box(Vec3(g.curve * 0.05f, y0 + 0.4f, z * 0.05f), Vec3(g.width * 0.3f, 0.7f, 0.014f), 0);
    bake(dark, y0, y0 + 0.8f, 0.2f);
  }
  // The guard and pommel in gold.
  {
    GemPart& p = part("Gold", Transform3D(Vec3(0, gy + 0.05f, 0)));
    switch (g.guard) {
      case 0:
        p.b.box(Vec3(0), Vec3(0.5f, 0.08f, 0.12f), 0);
        for (float x : {-1.0f, 1.0f}) p.b.ball(Vec3(x * 0.26f, 0.03f, 0), Vec3(0.1f), 0);
        break;
      case 1:
        p.b.prim(PrimitiveMeshes::cylinder(0.2f, 0.2f, 0.07f, 8), Transform3D(), 0);
        for (int i = 0; i < 6; ++i) {
          float a = TAU * float(i) / 6.0f;
          p.b.box(Vec3(std::cos(a) * 0.24f, 0, std::sin(a) * 0.24f), Vec3(0.08f, 0.04f, 0.04f), 0, Vec3(0, -a * 180.0f / PI, 0));
        }
        break;
      case 2:
        p.b.box(Vec3(0), Vec3(0.4f, 0.08f, 0.12f), 0);
        p.b.rod(Vec3(0.2f, 0, 0), Vec3(0.17f, -0.3f, 0), 0.025f, 0);
        p.b.rod(Vec3(0.17f, -0.3f, 0), Vec3(0.04f, -0.42f, 0), 0.025f, 0);
        break;
      default:
        p.b.box(Vec3(0), Vec3(0.3f, 0.09f, 0.12f), 0);
        for (float x : {-1.0f, 1.0f}) {
          std::vector<Ring> r = {{Vec3(x * 0.12f, 0, 0), 0.05f, 0.05f}, {Vec3(x * 0.26f, 0.04f, 0), 0.04f, 0.04f}, {Vec3(x * 0.25f, 0.2f, 0), 0, 0}};
          loft(p.b, r, round_profile(0, 5), Vec3(0, 0, 1), 0);
        }
    }
    bake(p, -0.1f, 0.1f, 0.6f);
    GemPart& pommel = part("Gold.001", Transform3D(Vec3(0, -gy - 0.07f, 0)));
    pommel.b.ball(Vec3(0), Vec3(0.16f, 0.14f, 0.16f), 0);
    bake(pommel, -0.07f, 0.07f, 0.6f);
  }
  // Gems: one each side of the guard and one in the pommel.
  {
    GemPart& p = part("GEM.001");
    for (float z : {-1.0f, 1.0f}) p.b.ball(Vec3(0, gy + 0.05f, z * 0.07f), Vec3(0.09f, 0.09f, 0.05f), 0, 5, 3);
    p.b.ball(Vec3(0, -gy - 0.07f, 0.0f), Vec3(0.1f, 0.1f, 0.19f), 0, 5, 3);
    bake(p, -gy, gy, 0.0f);
    GemPart& hot = part("Hot");
    // A bright fleck in the heart of each guard gem.
    for (float z : {-1.0f, 1.0f}) hot.b.box(Vec3(0, gy + 0.05f, z * 0.093f), Vec3(0.035f, 0.035f, 0.012f), 0, Vec3(0, 0, 45.0f));
    bake(hot, 0, 1, 0);
  }
  if (g.core) {
    GemPart& p = part("Core");
    for (float z : {-1.0f, 1.0f}) p.b.box(Vec3(g.curve * 0.2f, y0 + 0.55f, z * 0.052f), Vec3(0.025f, 0.9f, 0.01f), 0);
    bake(p, y0, y0 + 1.0f, 1.0f);
  }
  if (g.crystals) {
    GemPart& p = part("Crystal");
    for (int i = 0; i < 4; ++i) {
      float y = y0 + 0.2f + 0.28f * float(i);
      float x = g.curve * std::pow((y - y0) / (top - y0), 2.0f) - g.width * 0.75f;
      p.b.prim(PrimitiveMeshes::cylinder(0.0f, 0.045f, 0.14f, 4), place(Vec3(x - 0.03f, y, 0), Vec3(1), Vec3(0, 0, 55.0f)), 0);
    }
    bake(p, y0, top, 1.0f);
  }
  if (g.flames) {
    GemPart& p = part("Flame");
    for (int i = 0; i < 3; ++i) {
      float y = y0 + 0.05f + 0.19f * float(i);
      for (float side : {-1.0f, 1.0f}) {
        float x = side * (g.width + 0.02f);
        std::vector<Ring> r = {{Vec3(x, y, 0), 0.04f, 0.012f},
                               {Vec3(x + side * 0.04f, y + 0.07f, 0), 0.03f, 0.01f},
                               {Vec3(x + side * 0.02f, y + 0.16f, 0), 0, 0}};
        loft(p.b, r, round_profile(0, 4), Vec3(0, 0, 1), 0);
      }
    }
    bake(p, y0, y0 + 0.8f, 0.0f);
  }
  return parts;
}

SceneDesc gem_scene(const std::string& id, std::vector<GemPart>& parts) {
  SceneDesc sc;
  sc.name = id;
  // A root turned and moved as exported models often are; the game multiplies the transforms down.
  int root = sc.add_node(id, Transform3D(Basis(), Vec3(0)));
  sc.roots = {root};
  int holder = sc.add_node("Sword", Transform3D(Basis::from_scale(Vec3(0.5f)), Vec3(0)), root);
  for (GemPart& p : parts) {
    if (p.b.a.positions.empty()) continue;
    MeshArrays a = welded(p.b.a);
    a.name = p.material;
    // Authored at twice the size under a half-size holder.
    for (Vec3& q : a.positions) q *= 2.0f;
    MeshData md;
    md.name = id + "_" + p.material;
    MaterialDesc mat;
    mat.name = p.material;
    mat.vertex_color_as_albedo = true;
    md.add_surface(std::move(a), &mat);
    Transform3D xf = p.xf;
    xf.origin *= 2.0f;
    int n = sc.add_node(p.material, xf, holder);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(md));
  }
  return sc;
}

// The grip cord: tight diagonal strands, 128 x 128, tiling.
Image rope_texture() {
  const int N = 128;
  Image img(N, N, Image::Format::RGB8);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      float u = float((x + y) % 16) / 16.0f;        // strand across
      float v = float((x - y + 4 * N) % 32) / 32.0f;  // along the twist
      float strand = 0.55f + 0.45f * std::sin(u * PI);
      float twist = 0.85f + 0.15f * std::cos(v * TAU);
      float k = std::clamp(strand * twist, 0.0f, 1.0f);
      img.set_pixel(x, y, Color(ROPE.r * k + 0.05f, ROPE.g * k + 0.04f, ROPE.b * k + 0.02f, 1.0f));
    }
  return img;
}

void make(ContentOut& out) {
  Image pal = palette_image();
  out.png("art/weapons/weapons_bits_texture.png", pal);
  out.png("art/tools/tools_bits_texture.png", pal);
  out.png("art/weapons_more/weapons_bits_texture.png", pal);

  // Swords: length, half width, tip taper, thickness, curve, wave, guard, guard kind, grip, swatches.
  const std::pair<const char*, SwordShape> swords[] = {
      {"sword_A", {1.3f, 0.09f, 0.7f, 0.035f, 0.0f, 0.0f, 0.26f, 0, 0.3f, S_LEATHER, S_IRON, S_IRON}},
      {"sword_B", {1.15f, 0.13f, 0.8f, 0.04f, 0.0f, 0.0f, 0.3f, 0, 0.32f, S_WOOD_DARK, S_GOLD_DARK, S_GOLD_DARK}},
      {"sword_C", {1.55f, 0.07f, 0.6f, 0.03f, 0.0f, 0.0f, 0.22f, 2, 0.36f, S_LEATHER, S_STEEL_DARK, S_STEEL_DARK}},
      {"sword_D", {1.3f, 0.1f, 0.75f, 0.035f, -0.22f, 0.0f, 0.3f, 1, 0.3f, S_WRAP, S_GOLD, S_GOLD}},
      {"sword_E", {1.35f, 0.085f, 0.7f, 0.035f, 0.0f, 0.22f, 0.28f, 3, 0.3f, S_LEATHER, S_HORN, S_HORN}},
      {"dagger_B", {0.7f, 0.12f, 0.55f, 0.04f, 0.08f, 0.0f, 0.2f, 0, 0.28f, S_WRAP, S_IRON, S_IRON}},
  };
  for (const auto& [name, shape] : swords) text_file(out, std::string("art/weapons/") + name + ".gltf", weapon_scene(name, sword(shape)));

  // Axes: haft ends, reach, beard, rise, double bit, spike, haft swatch.
  text_file(out, "art/weapons/axe_A.gltf", weapon_scene("axe_A", axe({-0.5f, 0.55f, 0.36f, 0.2f, 0.16f, false, true, S_WOOD_DARK})));
  text_file(out, "art/weapons/axe_B.gltf", weapon_scene("axe_B", axe({-0.5f, 0.6f, 0.38f, 0.22f, 0.22f, true, false, S_WOOD})));
  text_file(out, "art/tools/axe.gltf", weapon_scene("axe", axe({-0.4f, 0.42f, 0.3f, 0.14f, 0.12f, false, false, S_WOOD}), "tools_bits_texture.png"));
  text_file(out, "art/tools/pickaxe.gltf", weapon_scene("pickaxe", pickaxe(), "tools_bits_texture.png"));
  text_file(out, "art/weapons_more/hammer_C.gltf", weapon_scene("hammer_C", club()));

  // Bows: limb, bend, recurve, width, thickness, wood, grip, tips, segments.
  const BowShape bow_a{1.0f, 0.26f, 0.0f, 0.045f, 0.035f, S_WOOD, S_LEATHER, S_HORN, 8};
  const BowShape bow_b{1.1f, 0.24f, 0.1f, 0.05f, 0.03f, S_WOOD_DARK, S_LEATHER, S_GOLD, 8};
  text_file(out, "art/weapons/bow_A.gltf", weapon_scene("bow_A", bow(bow_a)));
  text_file(out, "art/weapons/bow_B.gltf", weapon_scene("bow_B", bow(bow_b)));
  // The edited longbow: the recurve reworked with finer limbs; its palette is the weapons folder's.
  BowShape edited = bow_b;
  edited.segments = 12;
  edited.width = 0.055f;
  edited.recurve = 0.12f;
  SceneDesc eb = weapon_scene("bow_B", bow(edited));
  // A binary file carries its palette inside.
  eb.meshes[0].materials[0].albedo_texture.clear();
  eb.meshes[0].materials[0].albedo_image = std::make_shared<Image>(pal);
  eb.meshes[0].materials[0].albedo_image->name = "weapons_bits_texture";
  out.scene("art/bows/bow_B.glb", eb);

  const GemLook gems[] = {
      {"ruby_blade", 0.12f, 0.0f, 0.0f, 0, true, false, false},
      {"emerald_blade", 0.11f, 0.0f, 0.12f, 1, false, false, true},
      {"sapphire_cutlass", 0.1f, -0.3f, 0.0f, 2, false, true, false},
      {"amethyst_fang", 0.13f, 0.16f, 0.0f, 3, false, true, true},
      {"sunstone_blade", 0.095f, 0.0f, 0.0f, 1, true, false, true},
  };
  for (const GemLook& g : gems) {
    std::vector<GemPart> parts = gem_sword(g);
    out.scene(std::string("art/gem_swords/") + g.id + ".glb", gem_scene(g.id, parts));
  }
  out.png("assets/textures/rope_128.png", rope_texture());
}

const Register reg("gear", make);

}  // namespace
}  // namespace vt::content
