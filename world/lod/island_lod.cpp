/*
 * Builds simple coloured meshes that stand in for islands seen from far away, and controls the
 * hand-off between them and the full geometry. The add_ functions append shapes to a builder and
 * advance a vertex counter, which must match the builder's size on entry. make_proxy() wraps the
 * result in a node that shows from dist() onwards, and build_main() does this for the hub by way
 * of a height grid. A registry shared by the whole process pairs each proxy with the roots of its
 * full geometry; _apply() sets the proxy's range and ties those roots to it. Since distances are
 * written into the nodes, refresh() has to run after dist() changes.
 */
#include "world/lod/island_lod.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/text.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/perf_ab.h"
#include "game/core/settings.h"
#include "world/hub/hub_map.h"
#include "world/sea/sea.h"
#include "world/trees/palm_gen.h"

namespace vt {

namespace {

std::vector<IslandLod::Entry>& entry_list() {
  static std::vector<IslandLod::Entry> list;
  return list;
}

std::map<std::string, Color>& tex_cache() {
  static std::map<std::string, Color> cache;
  return cache;
}

// Vectors of almost no length, such as the normal of a degenerate face, yield the fallback instead
// of a division by zero.
Vec3 safe_normal(const Vec3& v, const Vec3& fallback = Vec3(0, 1, 0)) {
  const float l = glm::length(v);
  return l > 1e-12f ? v / l : fallback;
}

void vertex(IslandLod::Builder& b, const Vec3& p, const Vec3& n, const Color& c) {
  b.positions.push_back(p);
  b.normals.push_back(n);
  b.colors.push_back(c);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The turn about the vertical axis of a basis (the direction its local +z points in the ground plane).
float yaw_of(const Basis& b) {
  // A uniform scale cancels out in atan2, so the basis need not be normalised.
  const Vec3 z = b.xform(Vec3(0, 0, 1));
  return std::atan2(z.x, z.z);
}

}  // namespace

// --- distance and material ---------------------------------------------------------------------

float IslandLod::view_mult(const std::string& view) {
  if (view == "NEAR") return 0.6f;
  if (view == "NORMAL") return 1.0f;
  if (view == "FAR") return 1.5f;
  return 1.0f;
}

// Worked out anew on each call from the "lod" switch and the view setting; without settings the
// view counts as NORMAL. Ranges already set on nodes do not follow by themselves.
float IslandLod::dist() {
  if (PerfAB::off("lod")) return OFF_DIST;
  const Settings* s = Settings::get();
  return DIST * view_mult(s ? s->view : "NORMAL");
}

std::shared_ptr<Material> IslandLod::material() {
  static std::shared_ptr<Material> mat;
  if (mat) return mat;
  std::shared_ptr<Shader> shader = Shader::load(SHADER);
  if (shader) {
    auto m = ShaderMaterial::create(shader);
    m->name = "island_proxy";
    mat = m;
  } else {
    // The shader file is part of the game; without it the proxies still draw their colours.
    log_error(strf("IslandLod: no proxy shader at %s; the proxies draw plain vertex colours", SHADER));
    auto m = std::make_shared<StandardMaterial3D>();
    m->name = "island_proxy";
    m->vertex_color_use_as_albedo = true;
    mat = m;
  }
  // Some shapes are single sheets, such as palm fronds, and would vanish from one side with
  // culling on. This applies to the fallback material as well.
  mat->cull_mode = CullMode::DISABLED;
  return mat;
}

// --- colours -------------------------------------------------------------------------------------

Color IslandLod::tex_avg(const Texture* t) {
  if (!t) return Color(0.5f, 0.5f, 0.5f);
  // The path is the preferred key, so two texture objects loaded from one path share a single
  // average.
  const std::string key = !t->path.empty() ? t->path : strf("texture@%p", static_cast<const void*>(t));
  auto& cache = tex_cache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const Image img = t->get_image();
  Color out(0.5f, 0.5f, 0.5f);
  if (!img.empty()) {
    double r = 0, g = 0, bl = 0;
    long n = 0;
    // Every second pixel in both directions is enough for an average, about a quarter of the
    // image. The sum is taken in linear light, since averaging the stored sRGB values would come
    // out too dark: half black and half white gives about 0.74 here, not 0.5.
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) {
        const Color c = img.get_pixel(x, y).srgb_to_linear();
        r += c.r;
        g += c.g;
        bl += c.b;
        ++n;
      }
    if (n > 0) out = Color(float(r / n), float(g / n), float(bl / n), 1.0f).linear_to_srgb();
    out.a = 1.0f;
  }
  // The grey for an empty image is cached too, so that texture is not read again until reset().
  cache[key] = out;
  return out;
}

// A standard material gives its albedo times the average of its texture. A shader material starts
// from the fallback, which a "tex" texture replaces and a "tint" multiplies. A null or other
// material gives the fallback unchanged, as both casts then fail.
Color IslandLod::color_of(const Material* m, Color fallback) {
  if (const auto* s = dynamic_cast<const StandardMaterial3D*>(m)) {
    Color c = s->albedo_color;
    if (s->albedo_texture) {
      const Color t = tex_avg(s->albedo_texture.get());
      c = Color(c.r * t.r, c.g * t.g, c.b * t.b, c.a);
    }
    return c;
  }
  if (const auto* sm = dynamic_cast<const ShaderMaterial*>(m)) {
    Color c = fallback;
    if (std::holds_alternative<TextureRef>(sm->get_param("tex")))
      if (std::shared_ptr<Texture> t = sm->texture("tex")) c = tex_avg(t.get());
    const ShaderValue tint = sm->get_param("tint");
    // The tint may be stored as a colour or as a vector of three or four parts; a value of another
    // type leaves the colour alone.
    std::optional<Vec3> k;
    if (const auto* col = std::get_if<Color>(&tint)) k = Vec3(col->r, col->g, col->b);
    else if (const auto* v3 = std::get_if<Vec3>(&tint)) k = *v3;
    else if (const auto* v4 = std::get_if<Vec4>(&tint)) k = Vec3(v4->x, v4->y, v4->z);
    if (k) c = Color(c.r * k->x, c.g * k->y, c.b * k->z, c.a);
    return c;
  }
  return fallback;
}

// --- primitives ----------------------------------------------------------------------------------

void IslandLod::add_grid(Builder& b, const Rect2& rect, int nx, int nz, const HeightFn& h, const ColorFn& col,
                         int& counter) {
  // nx and nz count points, not cells, so 11 points span 10 cells. Fewer than 2 would divide by
  // zero in the spacing below.
  if (nx < 2 || nz < 2 || !h) return;
  const float dx = rect.size.x / float(nx - 1), dz = rect.size.y / float(nz - 1);
  std::vector<float> hs(size_t(nx) * size_t(nz));
  auto at = [&](int i, int j) -> float& { return hs[size_t(j) * size_t(nx) + size_t(i)]; };
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nx; ++i) at(i, j) = h(rect.position.x + float(i) * dx, rect.position.y + float(j) * dz);
  // Points at the sea floor count as empty. A triangle is dropped when all three corners are that
  // low, while one with a single higher corner stays and slopes down to the floor.
  const float low = SEA_FLOOR + 0.01f;
  // Vertex number of each grid point, or -1 until a kept triangle first uses it. Neighbouring
  // triangles thus share vertices, and points in empty areas are not written to the builder.
  std::vector<int> index(hs.size(), -1);
  std::vector<uint32_t> tris;
  auto use = [&](int i, int j) -> uint32_t {
    int& k = index[size_t(j) * size_t(nx) + size_t(i)];
    if (k < 0) {
      // The normal comes from the height differences to the neighbours on both sides, with the
      // neighbours clamped so that no lookup leaves the grid.
      const float hl = at(std::max(i - 1, 0), j), hr = at(std::min(i + 1, nx - 1), j);
      const float hb = at(i, std::max(j - 1, 0)), ha = at(i, std::min(j + 1, nz - 1));
      const Vec3 n = safe_normal(Vec3((hl - hr) / (2.0f * dx), 1.0f, (hb - ha) / (2.0f * dz)));
      const float x = rect.position.x + float(i) * dx, z = rect.position.y + float(j) * dz;
      const float y = at(i, j);
      vertex(b, Vec3(x, y, z), n, col ? col(x, z, n, y) : Color(0.5f, 0.5f, 0.5f));
      k = counter++;
    }
    return uint32_t(k);
  };
  auto tri = [&](std::array<std::pair<int, int>, 3> q) {
    if (at(q[0].first, q[0].second) <= low && at(q[1].first, q[1].second) <= low &&
        at(q[2].first, q[2].second) <= low)
      return;
    for (auto& [i, j] : q) tris.push_back(use(i, j));
  };
  for (int j = 0; j + 1 < nz; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      const std::pair<int, int> q0{i, j}, q1{i + 1, j}, q2{i + 1, j + 1}, q3{i, j + 1};
      // The diagonal alternates like a chessboard, so slopes do not all show creases in the same
      // direction.
      if ((i + j) % 2 == 0) {
        tri({q0, q1, q2});
        tri({q0, q2, q3});
      } else {
        tri({q0, q1, q3});
        tri({q1, q2, q3});
      }
    }
  b.indices.insert(b.indices.end(), tris.begin(), tris.end());
}

void IslandLod::add_face(Builder& b, const std::vector<Vec3>& pts, const Color& c, int& counter) {
  if (pts.size() < 3) return;
  // The normal points to the side from which the points run clockwise, so callers choose the
  // outside by their point order. It is taken from the first three points, so these must not lie
  // on one line and the rest should share their plane.
  const Vec3 n = safe_normal(glm::cross(pts[2] - pts[0], pts[1] - pts[0]));
  const uint32_t first = uint32_t(counter);
  for (const Vec3& p : pts) vertex(b, p, n, c);
  // A fan from the first point, right for convex outlines: 5 points give the triangles 0-1-2,
  // 0-2-3 and 0-3-4. The face shares no vertices with its neighbours, which keeps its edges hard.
  for (size_t k = 1; k + 1 < pts.size(); ++k) {
    b.indices.push_back(first);
    b.indices.push_back(first + uint32_t(k));
    b.indices.push_back(first + uint32_t(k + 1));
  }
  counter += int(pts.size());
}

// The origin of xf is the middle of the floor. size.y is the height of the walls alone and roof
// comes on top of it, so the apex is at size.y + roof. There is no floor face.
void IslandLod::add_house(Builder& b, const Transform3D& xf, const Vec3& size, float roof, const Color& wall,
                          const Color& roof_col, int& counter) {
  const float w = size.x / 2, h = size.y, d = size.z / 2;
  const std::array<Vec3, 4> lo{Vec3(-w, 0, -d), Vec3(w, 0, -d), Vec3(w, 0, d), Vec3(-w, 0, d)};
  for (int k = 0; k < 4; ++k) {
    const int k2 = (k + 1) % 4;
    add_face(b,
             {xf.xform(lo[size_t(k)]), xf.xform(lo[size_t(k2)]), xf.xform(lo[size_t(k2)] + Vec3(0, h, 0)),
              xf.xform(lo[size_t(k)] + Vec3(0, h, 0))},
             wall, counter);
  }
  // The eaves stand out 0.4 past the walls on each side, measured before xf applies its scale.
  const float ew = w + 0.4f, ed = d + 0.4f;
  const std::array<Vec3, 4> eave{Vec3(-ew, h, -ed), Vec3(ew, h, -ed), Vec3(ew, h, ed), Vec3(-ew, h, ed)};
  const Vec3 apex = xf.xform(Vec3(0, h + roof, 0));
  for (int k = 0; k < 4; ++k)
    add_face(b, {xf.xform(eave[size_t(k)]), xf.xform(eave[size_t((k + 1) % 4)]), apex}, roof_col, counter);
}

void IslandLod::add_rock(Builder& b, const Vec3& centre, const Vec3& radii, const Color& c, int& counter) {
  const std::array<Vec3, 4> ring{centre + Vec3(radii.x, 0, 0), centre + Vec3(0, 0, radii.z),
                                 centre - Vec3(radii.x, 0, 0), centre - Vec3(0, 0, radii.z)};
  const Vec3 top = centre + Vec3(0, radii.y, 0), bottom = centre - Vec3(0, radii.y, 0);
  const Color under = darkened(c, 0.15f);
  for (int k = 0; k < 4; ++k) {
    const Vec3& a = ring[size_t(k)];
    const Vec3& n = ring[size_t((k + 1) % 4)];
    add_face(b, {a, n, top}, c, counter);
    // The order is reversed against the upper face, because the mirrored shape would otherwise get
    // normals pointing inwards.
    add_face(b, {a, bottom, n}, under, counter);
  }
}

void IslandLod::add_box(Builder& b, const AABB& box, const Color& c, int& counter, bool lid) {
  const Vec3 p0 = box.position, p1 = box.end();
  const std::array<Vec3, 4> base{Vec3(p0.x, p0.y, p0.z), Vec3(p1.x, p0.y, p0.z), Vec3(p1.x, p0.y, p1.z),
                                 Vec3(p0.x, p0.y, p1.z)};
  std::array<Vec3, 4> top = base;
  for (Vec3& t : top) t.y = p1.y;
  for (int k = 0; k < 4; ++k) {
    const size_t a = size_t(k), n = size_t((k + 1) % 4);
    add_face(b, {base[a], base[n], top[n], top[a]}, c, counter);
  }
  // The box has no bottom in any case, and the top can be left out where something else covers it.
  if (lid) add_face(b, {top[0], top[1], top[2], top[3]}, c, counter);
}

// Draws a three-sided trunk and four fronds, 22 vertices in all. The trunk goes straight from the
// first spine point to the third, so a bend in between is lost.
void IslandLod::add_palm(Builder& b, const Transform3D& xf, const PalmLod& info, int& counter) {
  const Vec3 foot = xf.xform(info.spine[0]), crown = xf.xform(info.spine[2]);
  // The scale is read from the x axis alone and used for thickness and frond length, so xf is
  // expected to scale evenly.
  const float s = glm::length(xf.basis.xform(Vec3(1, 0, 0)));
  const float r0 = info.radius * s * 1.6f;
  const uint32_t first = uint32_t(counter);
  const Color bark_low = darkened(info.bark, 0.15f);
  std::array<Vec3, 3> o;
  for (int k = 0; k < 3; ++k) {
    const float a = 2.0f * float(M_PI) * float(k) / 3.0f;
    o[size_t(k)] = Vec3(std::cos(a), 0, std::sin(a));
  }
  for (int k = 0; k < 3; ++k) vertex(b, foot + o[size_t(k)] * r0, o[size_t(k)], bark_low);
  for (int k = 0; k < 3; ++k) vertex(b, crown + o[size_t(k)] * (0.6f * r0), o[size_t(k)], info.bark);
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t k2 = (k + 1) % 3;
    const uint32_t f = first + k, f2 = first + k2, c = first + 3 + k, c2 = first + 3 + k2;
    b.indices.insert(b.indices.end(), {f, c, f2, f2, c, c2});
  }
  counter += 6;
  const float f = info.frond_len * s * 1.1f;
  const Color green = darkened(info.green, 0.3f);
  for (int k = 0; k < 4; ++k) {
    const float a = info.frond_seed + 2.0f * float(M_PI) * float(k) / 4.0f;
    const Vec3 u(std::cos(a), 0, std::sin(a));
    const Vec3 v(-u.z, 0, u.x);
    // Each frond is a diamond from the crown over two side points to a hanging tip. With a length
    // of 2 the side points are 1 out, 0.12 up and 0.56 to either side, and the tip is 2 out and
    // 0.9 down.
    const Vec3 mid = crown + u * (0.5f * f) + Vec3(0, 0.06f * f, 0);
    const Vec3 tip = crown + u * f - Vec3(0, 0.45f * f, 0);
    const uint32_t q = uint32_t(counter);
    // All corners get an upward normal whatever the frond's tilt, so the fronds are shaded evenly.
    for (const Vec3& p : {crown, mid + v * (0.28f * f), tip, mid - v * (0.28f * f)}) vertex(b, p, Vec3(0, 1, 0), green);
    b.indices.insert(b.indices.end(), {q, q + 1, q + 2, q, q + 2, q + 3});
    counter += 4;
  }
}

std::optional<PalmLod> IslandLod::palm_info(const Mesh* mesh) { return mesh ? PalmGen::palm_info(mesh) : std::nullopt; }

// Reduces a whole house to four walls and a pyramid roof, placed in the coordinates of frame, or
// in world coordinates when frame is null. A house without meshes adds nothing.
void IslandLod::house_blob(Builder& b, Node* house, int& counter, Node* frame) {
  if (!house) return;
  std::vector<MeshInstance3D*> meshes;
  house->walk([&](Node* n) {
    if (auto* mi = dynamic_cast<MeshInstance3D*>(n); mi && mi->mesh()) meshes.push_back(mi);
  });
  if (meshes.empty()) return;
  Color wall(0.55f, 0.4f, 0.25f), roof(0.55f, 0.25f, 0.2f);
  size_t best = 0;
  for (MeshInstance3D* mi : meshes) {
    const Mesh& mesh = *mi->mesh();
    for (int i = 0; i < mesh.surface_count(); ++i) {
      // The override on the node wins over the mesh's own material, so the colours match what the
      // full house shows.
      std::shared_ptr<Material> mat = mi->surface_override_material(i);
      if (!mat) mat = mesh.surface_material(i);
      std::string path;
      if (auto* sm = dynamic_cast<StandardMaterial3D*>(mat.get()); sm && sm->albedo_texture)
        path = sm->albedo_texture->path;
      // The texture path decides the role of a surface. The last roof surface sets the roof
      // colour, while the walls take the colour of the surface with the most vertices among those
      // not named as stone, tile or metal. A surface without a texture has an empty path and so
      // competes for the walls.
      if (path.find("Roof") != std::string::npos) {
        roof = color_of(mat.get());
      } else if (path.find("Stone") == std::string::npos && path.find("Tile") == std::string::npos &&
                 path.find("Metal") == std::string::npos) {
        const size_t n = mesh.surface_arrays(i).vertex_count();
        if (n > best) {
          best = n;
          wall = color_of(mat.get());
        }
      }
    }
  }
  auto placement = [frame](Node* n) -> Transform3D {
    auto* n3 = dynamic_cast<Node3D*>(n);
    if (!frame) return n3 ? n3->global_transform() : Transform3D();
    Transform3D t;
    // Multiplies the local transforms from the node up to, but not including, frame; plain nodes
    // on the way add nothing.
    for (Node* p = n; p && p != frame; p = p->parent())
      if (auto* p3 = dynamic_cast<Node3D*>(p)) t = p3->transform() * t;
    return t;
  };
  const float yaw = yaw_of(placement(house).basis);
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), yaw);
  const Basis unturn = turn.inverse();
  std::optional<AABB> box;
  for (MeshInstance3D* mi : meshes) {
    // The house is measured in axes turned back by its yaw, so the box fits the walls closely. A
    // 10 by 4 house at 45 degrees would otherwise measure about 9.9 by 9.9. The turn is about the
    // frame's origin, and the same turn applied to the centre below puts the house back in place.
    const Transform3D t = Transform3D(unturn, Vec3(0)) * placement(mi);
    const AABB mb = mi->mesh()->aabb();
    for (int c = 0; c < 8; ++c) {
      // The three bits of c pick the corner: c = 5 takes the far x and z and the low y.
      const Vec3 p = t.xform(mb.position + Vec3((c & 1) ? mb.size.x : 0, (c & 2) ? mb.size.y : 0,
                                                (c & 4) ? mb.size.z : 0));
      box = box ? box->expand(p) : AABB(p, Vec3(0));
    }
  }
  const Vec3 ctr = box->center();
  const Vec3 at = turn.xform(Vec3(ctr.x, box->position.y, ctr.z));
  // Walls and roof split the measured height, so the total is kept: a box 5 high gets walls of 3.1
  // and a roof of 1.9.
  add_house(b, Transform3D(turn, at), Vec3(box->size.x, 0.62f * box->size.y, box->size.z), 0.38f * box->size.y,
            wall, roof, counter);
}

// --- proxies and the registry --------------------------------------------------------------------

std::unique_ptr<MeshInstance3D> IslandLod::make_proxy(Builder& b, const std::string& name) {
  b.primitive = PrimitiveKind::TRIANGLES;
  b.name = name;
  MeshData data;
  data.name = name;
  data.add_surface(b);
  auto mesh = Mesh::create(std::move(data));
  // An empty builder may leave the mesh without a surface to carry the material.
  if (mesh->surface_count() > 0) mesh->set_surface_material(0, material());
  auto node = std::make_unique<MeshInstance3D>(name);
  node->set_mesh(mesh);
  node->set_cast_shadow(ShadowCasting::OFF);
  node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  // The range begins at the hand-off distance, and the end of 0 stands for no far limit, which is
  // also how _tie() reads it.
  node->set_visibility_range(dist(), 0.0f, MARGIN, 0.0f, VisibilityFade::DISABLED);
  // The registry owns the hand-off; the look's distance culling leaves the proxy's range alone.
  node->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
  node->no_outline = true;
  // Membership in this group is how _tie() recognises proxies and leaves them untied.
  node->add_to_group(GROUP);
  const AABB box = mesh->aabb();
  node->set_extra_cull_margin(0.6f * glm::length(box.size));
  return node;
}

void IslandLod::_tie(Node* node, GeometryInstance3D* proxy, float d) {
  // These returns come before the loop over the children, so a sea or another proxy keeps its
  // entire branch out of the hand-off.
  if (!node || node == proxy) return;
  if (dynamic_cast<Sea*>(node) || node->is_in_group(GROUP)) return;
  if (auto* g = dynamic_cast<GeometryInstance3D*>(node)) {
    // With d at 300, an object that ends at 100 is not tied, while one that ends at 400 or has no
    // end is.
    const float end = g->visibility_range_end();
    // What vanishes before the hand-off anyway is left as it is, unless it was tied before.
    if (!(end > 0.0f && end <= d && !g->visibility_parent())) g->set_visibility_parent(proxy);
  }
  for (const auto& c : node->children()) _tie(c.get(), proxy, d);
}

// The pointer leads into the registry's vector and is valid until an entry is added or removed, so
// it should not be kept.
IslandLod::Entry* IslandLod::_find(const GeometryInstance3D* proxy) {
  for (Entry& e : entry_list())
    if (e.proxy.is(proxy)) return &e;
  return nullptr;
}

void IslandLod::_apply(Entry& e) {
  GeometryInstance3D* p = e.proxy.get();
  if (!p) return;
  const float d = dist();
  // A begin of 0 shows the proxy even from close by, which covers the time before the full
  // geometry is ready. The other range values are passed back unchanged.
  p->set_visibility_range(e.show_always ? 0.0f : d, p->visibility_range_end(), p->visibility_range_begin_margin(),
                          p->visibility_range_end_margin(), p->visibility_range_fade());
  // Outside the tree just the range is set. Roots that are not in the tree are passed over as well
  // and get tied by a later call, such as refresh().
  if (!p->is_inside_tree()) return;
  for (const auto& r : e.roots)
    if (Node* n = r.get(); n && n->is_inside_tree()) _tie(n, p, d);
}

// May be called repeatedly: a known proxy keeps its entry and gains the roots it lacks.
// show_always counts when the entry is created; after that, set_full_ready() changes it.
void IslandLod::attach(GeometryInstance3D* proxy, const std::vector<Node*>& roots, bool show_always) {
  if (!proxy) return;
  Entry* e = _find(proxy);
  if (!e) {
    entry_list().push_back(Entry{ObjectRef<GeometryInstance3D>(proxy), {}, show_always});
    e = &entry_list().back();
  }
  for (Node* r : roots) {
    if (!r) continue;
    if (std::none_of(e->roots.begin(), e->roots.end(), [r](const ObjectRef<Node>& x) { return x.is(r); }))
      e->roots.emplace_back(r);
  }
  _apply(*e);
}

// Records roots without tying them or touching the range; that happens at the next _apply(). An
// entry created here starts with the proxy shown at all distances, until set_full_ready() reports
// the full geometry.
void IslandLod::add_roots(GeometryInstance3D* proxy, const std::vector<Node*>& roots) {
  if (!proxy) return;
  Entry* e = _find(proxy);
  if (!e) {
    entry_list().push_back(Entry{ObjectRef<GeometryInstance3D>(proxy), {}, true});
    e = &entry_list().back();
  }
  for (Node* r : roots) {
    if (!r) continue;
    if (std::none_of(e->roots.begin(), e->roots.end(), [r](const ObjectRef<Node>& x) { return x.is(r); }))
      e->roots.emplace_back(r);
  }
}

void IslandLod::set_full_ready(GeometryInstance3D* proxy, bool ready, bool rehook) {
  Entry* e = _find(proxy);
  if (!e || !proxy) return;
  e->show_always = !ready;
  // With rehook the roots are walked again to tie nodes added since. Without it just the proxy's
  // range changes, which spares the walk when the ties already stand.
  if (rehook) {
    _apply(*e);
    return;
  }
  proxy->set_visibility_range(e->show_always ? 0.0f : dist(), proxy->visibility_range_end(),
                              proxy->visibility_range_begin_margin(), proxy->visibility_range_end_margin(),
                              proxy->visibility_range_fade());
}

// Ties a single branch at once without recording it, so refresh() reaches that branch again only
// if it lies under a registered root.
void IslandLod::hook(GeometryInstance3D* proxy, Node* node) {
  if (proxy && node) _tie(node, proxy, dist());
}

void IslandLod::refresh() {
  auto& list = entry_list();
  // Entries whose proxy is gone are dropped first; the remaining ones then take the current
  // distance.
  list.erase(std::remove_if(list.begin(), list.end(), [](const Entry& e) { return !e.proxy.valid(); }), list.end());
  for (Entry& e : list) _apply(e);
}

const std::vector<IslandLod::Entry>& IslandLod::entries() { return entry_list(); }

// Forgets the entries and the averaged colours. Ranges and ties already set on nodes stay, and so
// does the shared material.
void IslandLod::reset() {
  entry_list().clear();
  tex_cache().clear();
}

// --- the hub's proxy -----------------------------------------------------------------------------

bool IslandLod::is_water_name(const std::string& name) {
  const std::string low = text_lower(name);
  return starts_with(low, "ocean") || starts_with(low, "waterfall") || starts_with(low, "mountianlake");
}

int IslandLod::palm_stride(int palms, int verts_so_far) {
  // Room for at least one palm is assumed even when the budget is spent, which keeps the divisor
  // positive. If 100 palms need 2.5 times the room, the stride is 3 and 34 of them are drawn.
  const int room = std::max(MAIN_BUDGET - verts_so_far, PALM_VERTS);
  return std::max(1, int(std::ceil(double(palms) * PALM_VERTS / double(room))));
}

// Looks at the hub from straight above and keeps, for each grid point, the height and colour of
// the highest surface there, so whatever lies beneath a roof or an overhang is lost. The terrain
// is added before the palms because the palm stride depends on the vertices it used.
std::unique_ptr<MeshInstance3D> IslandLod::build_main(Node* view, const std::vector<HubPalm>& palms) {
  Node* alpha = view ? view->find_child("AlphaMap", false) : nullptr;
  if (!alpha) {
    log_error("IslandLod: the hub view has no \"AlphaMap\"; the hub gets no far proxy");
    return nullptr;
  }
  std::vector<MeshInstance3D*> sources;
  std::optional<AABB> box;
  alpha->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    // Water is skipped before the box grows, so it neither fills the grid nor widens it.
    if (!mi || !mi->mesh() || is_water_name(mi->name())) return;
    sources.push_back(mi);
    const AABB wb = mi->mesh()->aabb().transformed(mi->global_transform());
    box = box ? box->merge(wb) : wb;
  });
  if (!box) {
    log_error("IslandLod: the hub view holds no terrain or building mesh; the hub gets no far proxy");
    return nullptr;
  }
  const float cell = MAIN_CELL;
  Rect2 rect(Vec2(box->position.x - cell, box->position.z - cell), Vec2(box->size.x + 2 * cell, box->size.z + 2 * cell));
  // One cell of margin surrounds the box, and the size is rounded up to whole cells. With a cell
  // of 4 and a box 30 wide, the 38 becomes 11 points spanning 40. The size is then reset to that
  // span, so the spacing in add_grid() equals the cell used for rasterising.
  const int nx = int(std::ceil(rect.size.x / cell)) + 1, nz = int(std::ceil(rect.size.y / cell)) + 1;
  rect.size = Vec2(float(nx - 1) * cell, float(nz - 1) * cell);
  // Minus infinity marks points that no triangle reached, and any real height beats it.
  const float none = -std::numeric_limits<float>::infinity();
  std::vector<float> hs(size_t(nx) * size_t(nz), none);
  std::vector<Color> cs(hs.size(), Color(0.5f, 0.5f, 0.5f));
  auto idx = [nx](int i, int j) { return size_t(j) * size_t(nx) + size_t(i); };

  auto raster = [&](const Vec3& a, const Vec3& b, const Vec3& d, const Color& col, bool splat) {
    const float x0 = std::min({a.x, b.x, d.x}), x1 = std::max({a.x, b.x, d.x});
    const float z0 = std::min({a.z, b.z, d.z}), z1 = std::max({a.z, b.z, d.z});
    const int i0 = std::max(int(std::ceil((x0 - rect.position.x) / cell)), 0);
    const int i1 = std::min(int(std::floor((x1 - rect.position.x) / cell)), nx - 1);
    const int j0 = std::max(int(std::ceil((z0 - rect.position.y) / cell)), 0);
    const int j1 = std::min(int(std::floor((z1 - rect.position.y) / cell)), nz - 1);
    // Each corner is also written to its nearest grid point, since a triangle smaller than a cell
    // can lie between the points and leave a hole. This must come before the return below, which
    // is where such triangles leave.
    if (splat) {
      for (const Vec3* p : {&a, &b, &d}) {
        const int i = std::clamp(int(std::lround((p->x - rect.position.x) / cell)), 0, nx - 1);
        const int j = std::clamp(int(std::lround((p->z - rect.position.y) / cell)), 0, nz - 1);
        const float gx = rect.position.x + float(i) * cell, gz = rect.position.y + float(j) * cell;
        if (std::hypot(p->x - gx, p->z - gz) <= 0.75f * cell && p->y > hs[idx(i, j)]) {
          hs[idx(i, j)] = p->y;
          cs[idx(i, j)] = col;
        }
      }
    }
    if (i0 > i1 || j0 > j1) return;
    const Vec2 e(b.x - a.x, b.z - a.z), f(d.x - a.x, d.z - a.z);
    const float den = e.x * f.y - f.x * e.y;
    // Seen from above, an upright triangle has no area, and the division below would fail. Walls
    // therefore count through their splatted corners alone.
    if (std::fabs(den) < 1e-6f) return;
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        const Vec2 p(rect.position.x + float(i) * cell - a.x, rect.position.y + float(j) * cell - a.z);
        // u and w are the weights of b and d, and a has the rest. The small tolerance keeps a
        // point on a shared edge from being missed by both triangles.
        const float u = (p.x * f.y - f.x * p.y) / den, w = (e.x * p.y - p.x * e.y) / den;
        if (u < -0.001f || w < -0.001f || u + w > 1.001f) continue;
        const float y = a.y + (b.y - a.y) * u + (d.y - a.y) * w;
        if (y > hs[idx(i, j)]) {
          hs[idx(i, j)] = y;
          cs[idx(i, j)] = col;
        }
      }
  };
  for (MeshInstance3D* mi : sources) {
    const Mesh& mesh = *mi->mesh();
    const Transform3D g = mi->global_transform();
    // Meshes whose name starts with "cube" are not splatted, so they fill just the grid points
    // they really cover and do not spread to neighbours.
    const bool splat = !starts_with(text_lower(mi->name()), "cube");
    for (int s = 0; s < mesh.surface_count(); ++s) {
      const MeshArrays& arr = mesh.surface_arrays(s);
      if (arr.primitive != PrimitiveKind::TRIANGLES) continue;
      std::shared_ptr<Material> mat = mi->surface_override_material(s);
      if (!mat) mat = mesh.surface_material(s);
      const Color col = color_of(mat.get());
      auto pos = [&](size_t k) { return g.xform(arr.positions[arr.indices.empty() ? k : arr.indices[k]]); };
      const size_t n = arr.draw_count();
      // The bound drops an incomplete triangle at the end of the list.
      for (size_t k = 0; k + 2 < n; k += 3) raster(pos(k), pos(k + 1), pos(k + 2), col, splat);
    }
  }
  // Colour for grid points without any surface. The constant is used unless the hub's map can be
  // found and has a "sand" row.
  Color sand(0.76f, 0.66f, 0.46f);
  HubMap* map = nullptr;
  if (auto* mv = dynamic_cast<MapView*>(view)) map = mv->map;
  if (!map) map = dynamic_cast<HubMap*>(view->find_child("Map", false));
  if (map)
    if (const SurfaceRow* row = HubMap::surface_row("sand")) sand = color_of(map->_ground(*row).get());
  Builder b;
  int counter = 0;
  // add_grid() passes positions rather than indices, and rounding recovers the grid point despite
  // small float errors.
  auto nearest = [&](float x, float z) {
    const int i = std::clamp(int(std::lround((x - rect.position.x) / cell)), 0, nx - 1);
    const int j = std::clamp(int(std::lround((z - rect.position.y) / cell)), 0, nz - 1);
    return idx(i, j);
  };
  add_grid(
      b, rect, nx, nz,
      [&](float x, float z) {
        const float y = hs[nearest(x, z)];
        // Empty points go to the sea floor, where add_grid() drops them in open water. Beside land
        // they form a sand-coloured slope running down under the sea.
        return std::isinf(y) ? SEA_FLOOR : std::max(y, SEA_FLOOR);
      },
      [&](float x, float z, const Vec3&, float) {
        const size_t k = nearest(x, z);
        return std::isinf(hs[k]) ? sand : cs[k];
      },
      counter);
  const int stride = palm_stride(int(palms.size()), counter);
  // A palm without its data is skipped but still counts in the stride.
  for (size_t k = 0; k < palms.size(); k += size_t(stride))
    if (palms[k].info) add_palm(b, palms[k].xf, *palms[k].info, counter);
  return make_proxy(b, MAIN_NAME);
}

}  // namespace vt
