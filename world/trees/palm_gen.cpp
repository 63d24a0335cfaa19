/*
 * Builds palm geometry and batches standing palms for drawing. PalmGen::build draws a palm's
 * proportions from a style and a random stream, then runs a near and a far pass that sweep trunk,
 * crown shaft and fronds into triangle lists. A PalmTree asks TreeGen::generate for its record,
 * which calls back into build when no cached master fits, and turns it into body, mesh and shadow
 * nodes. PalmBatch::add_trees then blanks each palm's near node and rebuild merges the palms of a
 * cell. Materials are cached by name, so near, far and batched palms share them.
 */
#include "world/trees/palm_gen.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/math/basis.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/shader_material.h"
#include "engine/render/texture.h"

namespace vt {
namespace {

constexpr float DEG = PI / 180.0f;
const Vec3 UP(0, 1, 0), RIGHT(1, 0, 0), FORWARD(0, 0, -1);

// A vector too short to have a direction becomes straight up instead of dividing by zero, so
// degenerate segments still give finite normals.
Vec3 norm(const Vec3& v) {
  float l = glm::length(v);
  return l > 1e-12f ? v / l : Vec3(0, 1, 0);
}
// A unit vector square to the axis. Within about 26 degrees of RIGHT the cross product with RIGHT
// grows short, so FORWARD takes over. The choice depends on the axis alone, so ring and tube given
// the same axis place their points at the same angles and their edges meet.
Vec3 frame_u(const Vec3& axis) {
  return std::fabs(glm::dot(axis, RIGHT)) >= 0.9f ? norm(glm::cross(axis, FORWARD)) : norm(glm::cross(axis, RIGHT));
}

// One palm surface; every vertex has position, colour, texture coordinate, (flex, phase), normal.
struct Surf {
  // An unindexed triangle list: v appends to all five channels at once, so they stay equally long.
  MeshArrays a;
  void v(const Vec3& p, const Color& c, const Vec2& uv, const Vec2& uv2, const Vec3& n) {
    a.positions.push_back(p);
    a.colors.push_back(c);
    a.uvs.push_back(uv);
    a.uv2s.push_back(uv2);
    a.normals.push_back(n);
  }
  // A quad's triangles (0, 2, 1) and (0, 3, 2) as the generator lists them, emitted in the
  // renderer's counter-clockwise winding.
  void quad_cw(const Vec3 p[4], const Color c[4], const Vec2 uv[4], const Vec2 uv2[4], const Vec3 n[4]) {
    // Corners 0 and 2 are written twice, six vertices a quad, because no index list is kept.
    for (int k : {0, 1, 2, 0, 2, 3}) v(p[k], c[k], uv[k], uv2[k], n[k]);
  }
  void quad_ccw(const Vec3 p[4], const Color c[4], const Vec2 uv[4], const Vec2 uv2[4], const Vec3 n[4]) {
    for (int k : {0, 2, 1, 0, 3, 2}) v(p[k], c[k], uv[k], uv2[k], n[k]);
  }
};

// The first point is not repeated at the end; band closes the loop itself by wrapping its index.
std::vector<Vec3> ring(const Vec3& centre, const Vec3& axis, float radius, int n) {
  Vec3 u = frame_u(axis), w = glm::cross(axis, u);
  std::vector<Vec3> out;
  for (int i = 0; i < n; ++i) {
    float t = TAU * float(i) / float(n);
    out.push_back(centre + (u * std::cos(t) + w * std::sin(t)) * radius);
  }
  return out;
}

void tube(Surf& s, const Vec3& a, const Vec3& b, float ra, float rb, int sides, const Color& col, Vec2 shift) {
  Vec3 axis = norm(b - a), u = frame_u(axis), w = glm::cross(axis, u);
  // Texture height runs one repeat per two circumferences. With ra = 0.32, C is 2.01, so v changes
  // by 1 over 4.02 units of height. Both ends use the circumference at a, which keeps the scale
  // even along a tapering piece, and the floor of 0.05 avoids a division by zero.
  float C = TAU * std::max(ra, 0.05f);
  float va = -a.y / (2 * C), vb = -b.y / (2 * C);
  for (int i = 0; i < sides; ++i) {
    float t0 = TAU * float(i) / float(sides), t1 = TAU * float(i + 1) / float(sides);
    Vec3 d0 = u * std::cos(t0) + w * std::sin(t0), d1 = u * std::cos(t1) + w * std::sin(t1);
    float u0 = float(i) / float(sides), u1 = float(i + 1) / float(sides);
    const Vec3 p[4] = {a + d0 * ra, a + d1 * ra, b + d1 * rb, b + d0 * rb};
    const Color c[4] = {col, col, col, col};
    const Vec2 uv[4] = {Vec2(u0, va) + shift, Vec2(u1, va) + shift, Vec2(u1, vb) + shift, Vec2(u0, vb) + shift};
    // Zero flex marks trunk vertices as rigid; in frond the same channel grows towards the tip.
    const Vec2 f[4] = {Vec2(0), Vec2(0), Vec2(0), Vec2(0)};
    const Vec3 n[4] = {d0, d1, d1, d0};
    s.quad_cw(p, c, uv, f, n);
  }
}

void band(Surf& s, const std::vector<Vec3>& lo, const std::vector<Vec3>& hi, const Color& col) {
  // Rings of unequal size are joined only as far as the shorter one reaches, and with an empty
  // ring nothing is divided or emitted.
  const size_t n = std::min(lo.size(), hi.size());
  Vec3 c(0);
  for (size_t i = 0; i < n; ++i) c += hi[i];
  if (n) c /= float(n);
  for (size_t i = 0; i < n; ++i) {
    size_t j = (i + 1) % n;
    const Vec3 p[4] = {lo[i], lo[j], hi[j], hi[i]};
    const Color cc[4] = {col, col, col, col};
    const Vec2 uv[4] = {Vec2(float(i) / n, 0), Vec2(float(i + 1) / n, 0), Vec2(float(i + 1) / n, 0.05f), Vec2(float(i) / n, 0.05f)};
    const Vec2 f[4] = {Vec2(0), Vec2(0), Vec2(0), Vec2(0)};
    // Normals point away from the centre of the upper ring, so a nearly flat ledge between two
    // trunk rings is shaded as if it were rounded.
    const Vec3 nn[4] = {norm(p[0] - c), norm(p[1] - c), norm(p[2] - c), norm(p[3] - c)};
    s.quad_cw(p, cc, uv, f, nn);
  }
}

struct FrondOut {
  std::vector<TreeBall>* spheres = nullptr;
  std::vector<TreeBall>* shade = nullptr;
};

void frond(Surf& s, const Vec3& base, float yaw, float rise, float droop, float length, int m, const Color& col, int phase,
           FrondOut near) {
  Vec3 f(std::cos(yaw), 0, std::sin(yaw));
  Vec3 side = norm(glm::cross(UP, f));
  float half = length * PalmGen::FROND_ASPECT;
  std::vector<Vec3> pts{base};
  for (int i = 0; i < m; ++i) {
    // The pitch starts near rise and falls ever faster towards the tip. With rise 35, droop 85
    // degrees and m = 6, the first piece points 33.4 degrees up and the last 39 degrees down.
    // Every piece is length / m long, so droop bends the frond without stretching it.
    float th = rise - droop * std::pow((float(i) + 0.5f) / float(m), 1.6f);
    pts.push_back(pts.back() + (f * std::cos(th) + UP * std::sin(th)) * length / float(m));
  }
  // Half-width along the frond: about 0.51 of half at the base, widest near t = 0.37, and 0.35 of
  // half from t = 0.8 on. The min stops the sine at PI; past it the sine would turn negative and
  // pinch the tip.
  auto width = [&](float t) { return half * (0.35f + 0.65f * std::sin(PI * std::min(1.15f * t + 0.08f, 1.0f))); };
  for (int i = 0; i < m; ++i) {
    const Vec3 a = pts[size_t(i)], b = pts[size_t(i) + 1];
    float t0 = float(i) / float(m), t1 = float(i + 1) / float(m);
    Vec3 tan = norm(b - a), n = norm(glm::cross(side, tan));
    float w0 = width(t0), w1 = width(t1);
    Color c0 = darkened(col, 0.25f * (1 - t0)), c1 = darkened(col, 0.25f * (1 - t1));
    for (float sg : {-1.0f, 1.0f}) {
      // The cross product n points downwards on a level frond, so both outer edges hang below the
      // midrib by 0.3 of the width and the frond folds like a roof.
      Vec3 e0 = a + (sg * side + 0.3f * n) * w0, e1 = b + (sg * side + 0.3f * n) * w1;
      // Square to this half's slope from midrib to edge, so the two halves catch the light
      // differently and the fold shows.
      Vec3 nn = norm(n - 0.3f * sg * side);
      const Vec3 p[4] = {a, e0, e1, b};
      const Color c[4] = {c0, c0, c1, c1};
      const Vec2 uv[4] = {Vec2(0, 1 - t0), Vec2(1, 1 - t0), Vec2(1, 1 - t1), Vec2(0, 1 - t1)};
      // Flex is 0 at the crown and 1 at the tip. The phase is the frond's number, the same over
      // the whole frond, so its vertices cannot drift apart.
      const Vec2 f2[4] = {Vec2(t0, float(phase)), Vec2(t0, float(phase)), Vec2(t1, float(phase)), Vec2(t1, float(phase))};
      const Vec3 ns[4] = {nn, nn, nn, nn};
      // (0, 1, 2), (0, 2, 3) for the +1 half and the reverse for the other, in the renderer's winding.
      if (sg > 0) s.quad_cw(p, c, uv, f2, ns);
      else s.quad_ccw(p, c, uv, f2, ns);
    }
    // One foliage ball per frond, a little past the middle: with m = 6 it sits at point 4 of 6.
    // Shade blobs go on every second piece, as wide as the frond is there. Null lists, as the far
    // pass hands in, collect nothing.
    if (near.spheres && i == m / 2) near.spheres->push_back({b, 0.3f * length / 2.6f});
    if (near.shade && (i % 2) == 1) near.shade->push_back({b, 1.1f * w1});
  }
}

}  // namespace

// Reads back what build stored in the near mesh. A mesh without a three-point spine in that entry
// yields none, which is how other meshes are told apart.
std::optional<PalmLod> PalmGen::palm_info(const Mesh* mesh) {
  if (!mesh) return std::nullopt;
  return PalmLod::from_json(jget(mesh->data().metas, "palm_lod"));
}

// The name picks the settings: the prefix "frond" means leaf, the suffix "_far" means distant. So
// "bark_far" takes the bark texture but the common shader with distance limits, and only near bark
// gets the solid shader, or the common one if that did not load. The cached object is shared, so
// changing a parameter changes every palm that uses it.
std::shared_ptr<Material> PalmGen::material(const std::string& name) {
  static std::map<std::string, std::shared_ptr<Material>> cache;
  auto& slot = cache[name];
  if (slot) return slot;
  static std::shared_ptr<Shader> shader = Shader::load(SHADER);
  static std::shared_ptr<Shader> solid = Shader::load(SOLID_SHADER);
  const bool is_frond = name.rfind("frond", 0) == 0;
  const bool far = name.size() >= 4 && name.compare(name.size() - 4, 4, "_far") == 0;
  auto m = ShaderMaterial::create(!is_frond && !far && solid ? solid : shader);
  m->name = "palm_" + name;
  const char* path = is_frond ? FROND_TEX : BARK_TEX;
  static std::map<std::string, std::shared_ptr<Texture>> textures;
  auto& tex = textures[path];
  if (!tex) {
    tex = Texture::load(path);
    if (!tex) log_warn(std::string("PalmGen: the texture ") + path + " is missing; palms draw in their vertex colours");
  }
  if (tex) m->set_texture("tex", tex);
  m->set_param("use_tex", tex ? 1.0f : 0.0f);
  // Cutting by alpha needs the frond texture; without it the threshold is 0 and the frond is drawn
  // as its full, uncut strip in vertex colours.
  m->set_param("alpha_cut", is_frond && tex ? 0.5f : 0.0f);
  m->set_param("breeze", is_frond ? 0.08f : 0.0f);
  m->set_param("gain", is_frond ? 1.3f : 1.9f);
  if (is_frond) m->cull_mode = CullMode::DISABLED;
  if (far) {
    // The far palm begins LOD_OVERLAP before the near mesh ends at NEAR_AT, so there is no
    // distance at which neither is drawn.
    m->set_param("near_cull", TreeGen::NEAR_AT - TreeGen::LOD_OVERLAP);
    m->set_param("far_cull", TreeGen::FAR_AT);
  }
  slot = m;
  return slot;
}

// Each draw from rng moves the stream on, so the order of draws is part of a palm's shape: adding,
// removing or reordering one changes every palm that follows from the same seed. The colour pick
// is drawn even when the style lists no greens, so a palette cannot disturb the later proportions.
TreeRecord PalmGen::build(const Json& st, Rng& rng, float scale) {
  TreeRecord rec;
  auto U = [&](Vec2 r) { return rng.randf_range(r.x, r.y); };
  const float height = U(TreeGen::range(st, "height", Vec2(7.5f, 9.5f))) * scale;
  const float lean = U(TreeGen::range(st, "lean", Vec2(0.2f, 0.45f)));
  const Vec3 lean_dir = Basis::from_axis_angle(UP, rng.randf() * TAU).xform(FORWARD);
  Vec3 wobble = Basis::from_axis_angle(UP, rng.randf() * TAU).xform(FORWARD);
  wobble *= rng.randf_range(0.0f, float(jnum(st, "wobble", 0.12)));
  const Json& greens = jget(st, "fronds_color");
  uint32_t gpick = rng.randi();
  const Color green = greens.is_array() && !greens.empty() ? TreeGen::colour(greens[gpick % greens.size()], Color(0.31f, 0.6f, 0.24f))
                                                           : Color(0.31f, 0.6f, 0.24f);
  Vec2 fr = TreeGen::range(st, "fronds", Vec2(10, 12));
  // At least one frond, because the crown loops divide by the count and the frond surface must not
  // be empty.
  const int n = std::max(1, int(rng.randi_range(int64_t(std::lround(fr.x)), int64_t(std::lround(fr.y)))));
  const float L = U(TreeGen::range(st, "frond", Vec2(3.8f, 4.6f))) * scale;
  const float frond_seed = rng.randf() * TAU;
  const float R = float(jnum(st, "radius", 0.32)) * scale;
  const Color bark = TreeGen::colour(jget(st, "bark"), Color(0.54f, 0.44f, 0.32f));
  const float droop_k = float(jnum(st, "droop", 1.0));
  const int most = int(jint(st, "nuts", 2));

  // The trunk's centre line. Lean grows with t to the power 1.8, so the trunk leaves the ground
  // upright; wobble vanishes at both ends. With height 8 and lean 0.3 the top stands 2.4 to the
  // side, but the middle only 0.69.
  auto spine = [&](float t) {
    return Vec3(0, height * t, 0) + lean_dir * lean * height * std::pow(t, 1.8f) + wobble * height * std::sin(PI * t);
  };
  const Vec3 top = spine(1.0f);
  rec.height = top.y + 0.3f * L;

  MeshData near_d, far_d;
  near_d.name = "palm";
  far_d.name = "palm_far";
  // The near pass runs first and both passes draw from the same rng, so swapping them would change
  // the near crown and the coconuts.
  for (int pass = 0; pass < 2; ++pass) {
    const bool near = pass == 0;
    Surf barks, fronds;
    const int rings = near ? std::max(1, int(jint(st, "rings", 9))) : 3;
    const int sides = near ? 8 : 5;
    // Bark shifts have their own stream, seeded alike in both passes. The number of rings
    // therefore does not affect what the crown draws from rng.
    Rng bark_rng(uint64_t(int64_t(height * 1000.0f) + int64_t(frond_seed * 1000.0f)));
    std::vector<Vec3> prev_top;
    for (int i = 0; i < rings; ++i) {
      float t0 = float(i) / float(rings), t1 = float(i + 1) / float(rings);
      Vec3 a = spine(t0);
      if (i == 0) a.y -= 1.2f * scale;  // the trunk reaches into the ground
      Vec3 b = spine(t1);
      float r0 = R * (1.15f - 0.4f * t0), r1 = R * (1.15f - 0.4f * t1);
      // Near rings start wider than the previous one ended, which makes the ridges. With R = 0.32
      // and 9 rings, the first ring ends at radius 0.340 and the second starts at 0.396; band
      // covers that ledge. Far rings leave out the flare.
      float flare = near ? 1.12f * r0 : r0;
      Color col = darkened(bark, 0.12f * (1 - t0));
      Vec3 axis = norm(b - a);
      if (i > 0) band(barks, prev_top, ring(a, axis, flare, sides), col);
      float sx = bark_rng.randf(), sy = bark_rng.randf();
      tube(barks, a, b, flare, 0.96f * r1, sides, col, Vec2(sx, sy));
      prev_top = ring(b, axis, 0.96f * r1, sides);
      // One capsule spans two rings and uses the radius without the flare. With 9 rings they start
      // at rings 0, 2, 4, 6 and 8; the last is cut at the top. The first starts at the lowered
      // point, so collision reaches into the ground too.
      if (near && i % 2 == 0) rec.capsules.push_back({a, spine(std::min(t0 + 2.0f / float(rings), 1.0f)), r0});
    }
    // The crown shaft.
    const Vec3 tuft = top + Vec3(0, 0.05f * scale, 0), collar = top - Vec3(0, 0.15f * scale, 0);
    const Vec3 crown_end = tuft + Vec3(0, 0.25f * scale, 0), crown_axis = norm(crown_end - collar);
    const Color shaft = darkened(green, 0.35f);
    // The trunk is about 0.72 R thick at its top, so the band's inner edge at 0.6 R lies hidden
    // inside it and the shaft's underside shows no gap.
    band(barks, ring(collar, crown_axis, 0.6f * R, sides), ring(collar, crown_axis, 0.95f * R, sides), shaft);
    tube(barks, collar, crown_end, 0.95f * R, 0.35f * R, sides, shaft, Vec2(0));
    if (near) {
      int candidates = int(rng.randi_range(2, 4)), added = 0;
      for (int k = 0; k < candidates; ++k) {
        float phi = frond_seed + float(k) * TAU / 3.5f;
        Vec3 spot = top + Vec3(std::cos(phi), 0, std::sin(phi)) * 1.15f * R - Vec3(0, 0.18f * scale, 0);
        // Up to two nuts use only the even places, which leaves them well apart; more than two may
        // use every place. With nuts = 2 and four candidates, places 0 and 2 are filled; with nuts
        // = 4, all four. The places are 103 degrees apart, so four do not overlap.
        if (added < most && (k % 2 == 0 || most > 2)) {
          rec.coconuts.push_back({spot, 0.13f * scale});
          ++added;
        }
      }
    }
    const int count = near ? n : std::min(n, 6);
    for (int k = 0; k < count; ++k) {
      float yaw = frond_seed + TAU * float(k) / float(count);
      if (near) yaw += rng.randf_range(-0.2f, 0.2f);
      float rise, droop, len;
      Color shade;
      // Fronds alternate between a raised, longer, lighter tier and a flatter, shorter, darker
      // one, which fills the crown in depth.
      if (k % 2 == 0) {
        rise = rng.randf_range(25, 45) * DEG;
        droop = rng.randf_range(70, 100) * DEG * droop_k;
        len = L * rng.randf_range(0.9f, 1.1f);
        shade = lightened(green, rng.randf_range(0.0f, 0.12f));
      } else {
        rise = rng.randf_range(0, 18) * DEG;
        droop = rng.randf_range(80, 110) * DEG * droop_k;
        len = L * rng.randf_range(0.8f, 0.95f);
        shade = darkened(green, rng.randf_range(0.05f, 0.18f));
      }
      FrondOut out;
      // Only the near pass records foliage balls and shade; otherwise the far fronds would add a
      // second set to the same record.
      if (near) out = {&rec.spheres, &rec.shade};
      frond(fronds, tuft, yaw, rise, droop, len, near ? 6 : 2, shade, k, out);
    }
    if (near) rec.spheres.push_back({tuft, 0.55f * scale});
    MeshData& d = near ? near_d : far_d;
    barks.a.name = "bark";
    fronds.a.name = "fronds";
    // Bark is surface 0 and fronds surface 1 in both meshes. The materials below and PalmBatch's
    // merging go by these numbers.
    d.add_surface(std::move(barks.a));
    d.add_surface(std::move(fronds.a));
  }
  PalmLod lod;
  lod.spine = {spine(0), spine(0.5f), top};
  lod.radius = R;
  lod.frond_len = L;
  lod.frond_seed = frond_seed;
  lod.bark = bark;
  lod.green = green;
  // This must be written before near_d is moved into the mesh, since palm_info reads it from
  // there.
  near_d.metas["palm_lod"] = lod.to_json();
  rec.mesh = Mesh::create(std::move(near_d));
  rec.mesh->set_surface_material(0, material("bark"));
  rec.mesh->set_surface_material(1, material("frond"));
  rec.far_mesh = Mesh::create(std::move(far_d));
  rec.far_mesh->set_surface_material(0, material("bark_far"));
  rec.far_mesh->set_surface_material(1, material("frond_far"));
  return rec;
}

// ---- the standing palm ----

PalmTree::PalmTree(const Transform3D& xf, float size_, int64_t seed_) : Node3D("Palm"), size(size_), seed(seed_) {
  set_transform(xf);
  add_to_group("chop_trees");  // the group's order is the planting order
  // The size is snapped and the seed reduced to a variant in there, while the palm's own fields
  // keep the values it was given. The record is a private copy, so clearing its spheres leaves the
  // cached master alone; it has to happen before add_collision, which would make each sphere
  // solid.
  tree = TreeGen::generate("palm", seed, size);
  tree.spheres.clear();  // solid only along the trunk
  auto body = std::make_unique<StaticBody3D>("Body");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("wood"));
  auto* b = add_child(std::move(body));
  TreeGen::add_collision(b, tree);
  stand_mesh = b->add_child(TreeGen::mesh_instance(tree));
  if (tree.shadow) add_child(std::move(tree.shadow));
}

// ---- the batch ----

void PalmBatch::add_trees(const std::vector<PalmTree*>& palms) {
  // Give each palm once, already placed in the scene. A palm given again would be listed and
  // merged twice.
  for (PalmTree* p : palms) {
    if (!p || !p->stand_mesh || !p->stand_mesh->mesh()) continue;
    TreeMesh* node = p->stand_mesh;
    Vec2i key = cell_of(p->global_position());
    auto k = std::make_pair(key.x, key.y);
    auto it = _cells.find(k);
    if (it == _cells.end()) {
      auto mi = std::make_unique<MeshInstance3D>("Cell");
      // The cell's world centre is used as a local position, so the batch itself must stay at the
      // origin, unturned and unscaled. For x = -1 the cell is -1 and its centre x = -7.
      mi->set_position(Vec3((float(key.x) + 0.5f) * CELL, 0, (float(key.y) + 0.5f) * CELL));
      mi->set_layer_mask(node->layer_mask());
      mi->set_cast_shadow(node->cast_shadow());
      mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
      // A palm can stand half a diagonal from the centre, 14 * 0.707 = 9.90; the extra 9.94 keeps
      // a corner palm from vanishing before its own range ends.
      mi->set_visibility_range(0.0f, node->visibility_range_end() + 0.71f * CELL, 0.0f, 0.0f, VisibilityFade::DISABLED);
      Cell c;
      c.mi = add_child(std::move(mi));
      it = _cells.emplace(k, c).first;
    }
    it->second.trees.push_back(p);
    // Its place in cell space.
    const Vec3 centre((float(key.x) + 0.5f) * CELL, 0, (float(key.y) + 0.5f) * CELL);
    Transform3D place = node->global_transform();
    place.origin -= centre;
    const auto& mesh = node->mesh();
    for (int s = 0; s < mesh->surface_count(); ++s) {
      // The first palm that has surface s supplies the material for that surface in every cell, so
      // all batched palms must share materials by surface number.
      if (!_mats.count(s)) {
        _mats[s] = mesh->surface_material(s);
        _formats[s] = mesh->surface_format(s);
      }
    }
    // The turn has its scale taken out, so normals and tangents are rotated but not stretched.
    _placed[p] = Placed{mesh, place, place.basis.orthonormalized()};
    node->set_layer_mask(0);  // drawn by the cell now; it keeps its far instance
    p->batch = this;
    p->batch_key = key;
  }
  // Cells are built once all palms are sorted in, rather than again for each palm added to them.
  for (auto& [k, c] : _cells) rebuild(Vec2i(k.first, k.second));
}

void PalmBatch::rebuild(Vec2i key) {
  auto it = _cells.find(std::make_pair(key.x, key.y));
  if (it == _cells.end()) return;
  MeshData d;
  d.name = "palm_cell";
  for (auto& [s, mat] : _mats) {
    MeshArrays merged;
    merged.name = "s" + std::to_string(s);
    for (PalmTree* p : it->second.trees) {
      // These palms draw themselves or are down. Call rebuild after either flag changes; until
      // then the cell shows the old state.
      if (p->broken || p->cut_in) continue;
      auto pit = _placed.find(p);
      if (pit == _placed.end() || s >= pit->second.mesh->surface_count()) continue;
      const Placed& at = pit->second;
      const MeshArrays& a = at.mesh->surface_arrays(s);
      const uint32_t base = uint32_t(merged.positions.size());
      auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
      // Into cell space.
      for (const Vec3& v : a.positions) merged.positions.push_back(at.place.xform(v));
      for (const Vec3& v : a.normals) merged.normals.push_back(norm(at.turn.xform(v)));
      append(merged.colors, a.colors);
      append(merged.uvs, a.uvs);
      append(merged.uv2s, a.uv2s);
      for (const Vec4& t : a.tangents) merged.tangents.push_back(Vec4(at.turn.xform(Vec3(t)), t.w));
      append(merged.custom, a.custom);
      // Indices count from the palm's own first vertex, so they move up by what is already merged:
      // after 600 vertices, index 0 becomes 600.
      for (uint32_t i : a.indices) merged.indices.push_back(i + base);
    }
    // A surface without vertices is left out, so the mesh's surface numbers may run behind s; the
    // name "s0" or "s1" records which one it was.
    if (merged.positions.empty()) continue;
    int si = d.add_surface(std::move(merged));
    (void)si;
  }
  auto mesh = Mesh::create(std::move(d));
  int si = 0;
  for (auto& [s, mat] : _mats) {
    if (si >= mesh->surface_count()) break;
    // Matches by name because of the surfaces left out above: if only "s1" was added, it is
    // surface 0 of the mesh, slot 0 is passed over and slot 1's material goes there.
    if (mesh->surface_name(si) == "s" + std::to_string(s)) mesh->set_surface_material(si++, mat);
  }
  it->second.mi->set_mesh(mesh);
}

}  // namespace vt
