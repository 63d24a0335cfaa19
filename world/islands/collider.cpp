/*
 * Turns an island's triangles and boxes into static bodies tagged with their surface, and makes
 * the ice sheet and the mote positions. Triangles are first sorted into square chunks and stored
 * relative to the chunk's centre; add_ground then places each body at that same centre, which
 * restores their world position. The collision shapes can be prepared beforehand with make_shapes,
 * or are built when the body is added. Boxes are grouped by surface before add_boxes makes a body
 * of each group. The ice's mesh and its collision faces come from one outline, so they must change
 * together.
 */
#include "world/islands/collider.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/hub/hub_map.h"
#include "world/kit/hex_kit.h"
#include "world/look/look.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "player/spawn_guard.h"
#include "world/islands/terrain.h"

namespace vt {

// The cell size depends on kit, so kit must be set before this is called. Cell -1 has its centre
// half a side below zero. Height stays 0, which leaves the faces' y values absolute.
Vec3 IslandColliders::Chunk::centre() const {
  const double side = kit ? CHUNK : GROUND_CHUNK;
  return Vec3(float((i + 0.5) * side), 0.0f, float((j + 0.5) * side));
}

// The input is already keyed by cell and surface, so each usable entry becomes one chunk. Vertices
// that don't fill a triangle are dropped: 7 become 6.
std::vector<IslandColliders::Chunk> IslandColliders::kit_chunks(
    const std::map<std::pair<std::pair<int, int>, std::string>, std::vector<Vec3>>& faces) {
  std::vector<Chunk> out;
  for (const auto& [key, tris] : faces) {
    if (tris.size() < 3) continue;
    Chunk c;
    c.kit = true;
    c.surface = key.second;
    c.i = key.first.first;
    c.j = key.first.second;
    const Vec3 o = c.centre();
    c.faces.reserve(tris.size() - tris.size() % 3);
    for (size_t t = 0; t + 2 < tris.size(); t += 3)
      for (int k = 0; k < 3; ++k) c.faces.push_back(tris[t + k] - o);
    out.push_back(std::move(c));
  }
  return out;
}

// Sorts whole triangles by their centroid, so none is cut or stored twice, though one may reach
// past its cell.
std::vector<IslandColliders::Chunk> IslandColliders::ground_chunks(const std::map<std::string, std::vector<Vec3>>& faces) {
  std::vector<Chunk> out;
  for (const auto& [surface, tris] : faces) {
    // The lookup is fresh for each surface, so two surfaces in one cell get separate chunks.
    std::map<std::pair<int, int>, size_t> at;
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
      double cx = (double(tris[t].x) + tris[t + 1].x + tris[t + 2].x) / 3.0;
      double cz = (double(tris[t].z) + tris[t + 1].z + tris[t + 2].z) / 3.0;
      // Floor keeps cells apart around zero: -0.2 goes to cell -1, where a plain cast would put it
      // in cell 0.
      std::pair<int, int> key{int(std::floor(cx / GROUND_CHUNK)), int(std::floor(cz / GROUND_CHUNK))};
      auto it = at.find(key);
      if (it == at.end()) {
        // Keeps an index rather than a pointer, because a later push_back may move the chunks.
        it = at.emplace(key, out.size()).first;
        Chunk c;
        c.surface = surface;
        c.i = key.first;
        c.j = key.second;
        out.push_back(std::move(c));
      }
      Chunk& c = out[it->second];
      Vec3 o = c.centre();
      for (int k = 0; k < 3; ++k) c.faces.push_back(tris[t + k] - o);
    }
  }
  return out;
}

namespace {

std::string capital(const std::string& s) {
  std::string o = s;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  if (!o.empty()) o[0] = char(std::toupper(static_cast<unsigned char>(o[0])));
  return o;
}

// Slices hold whole triangles, since the step is a multiple of three vertices; the last slice may
// be shorter, and no faces give no shapes.
std::vector<std::shared_ptr<Shape3D>> shapes_of(const std::vector<Vec3>& faces) {
  std::vector<std::shared_ptr<Shape3D>> out;
  const size_t per = size_t(IslandColliders::SHAPE_TRIS) * 3;
  for (size_t s = 0; s < faces.size(); s += per) {
    std::vector<Vec3> part(faces.begin() + long(s), faces.begin() + long(std::min(faces.size(), s + per)));
    out.push_back(Shape3D::triangle_mesh(part, true));
  }
  return out;
}

void add_shapes(StaticBody3D* body, const std::vector<std::shared_ptr<Shape3D>>& shapes) {
  for (size_t n = 0; n < shapes.size(); ++n) {
    auto cs = std::make_unique<CollisionShape3D>(strf("Shape%zu", n));
    cs->set_shape(shapes[n]);
    body->add_child(std::move(cs));
  }
}

}  // namespace

// Does nothing when the chunk already has shapes, so repeated calls are cheap.
void IslandColliders::make_shapes(Chunk& c) {
  if (c.shapes.empty()) c.shapes = shapes_of(c.faces);
}

// Chunks without faces are skipped, so the result's indices need not match the input's.
std::vector<StaticBody3D*> IslandColliders::add_ground(Node3D* parent, const std::vector<Chunk>& chunks) {
  std::vector<StaticBody3D*> out;
  if (!parent) return out;
  for (const auto& c : chunks) {
    if (c.faces.empty()) continue;
    auto body = std::make_unique<StaticBody3D>(c.kit ? strf("Kit_%d_%d_%s", c.i, c.j, c.surface.c_str())
                                                     : strf("Ground%s_%d_%d", capital(c.surface).c_str(), c.i, c.j));
    body->set_collision_layer(1);
    body->set_meta("surface", c.surface);
    body->set_meta("chunk", true);
    body->set_position(c.centre());
    if (!c.kit) body->add_to_group(SpawnGuard::GROUND);
    // Shapes built here are not stored in the chunk, which is const, so another call would build
    // them again.
    add_shapes(body.get(), c.shapes.empty() ? shapes_of(c.faces) : c.shapes);
    out.push_back(parent->add_child(std::move(body)));
  }
  return out;
}

// Makes one body per surface, in order of first appearance. Boxes with no surface join those
// marked wood.
std::vector<IslandColliders::BoxBody> IslandColliders::box_bodies(const std::vector<Box>& boxes) {
  std::vector<BoxBody> out;
  std::map<std::string, size_t> at;
  for (const Box& b : boxes) {
    const std::string surface = b.surface.empty() ? std::string("wood") : b.surface;
    auto it = at.find(surface);
    if (it == at.end()) {
      it = at.emplace(surface, out.size()).first;
      BoxBody body;
      body.surface = surface;
      body.name = surface == "wood" ? "Docks" : surface == "bone" ? "Bones" : capital(surface);
      out.push_back(std::move(body));
    }
    // The shape is sized by the box; its frame keeps only the turn.
    const Transform3D xf(b.xf.basis.orthonormalized(), b.xf.origin);
    // The scale moves into the shape's size: a 1 by 2 by 1 box scaled by 2 becomes 2 by 4 by 2 in
    // an unscaled frame.
    out[it->second].shapes.push_back({xf, Shape3D::box(b.size * b.xf.basis.get_scale())});
  }
  return out;
}

StaticBody3D* IslandColliders::add_boxes(Node3D* parent, const BoxBody& b) {
  if (!parent || b.shapes.empty()) return nullptr;
  auto body = std::make_unique<StaticBody3D>(b.name);
  body->set_collision_layer(1);
  body->set_meta("surface", b.surface);
  for (size_t n = 0; n < b.shapes.size(); ++n) {
    auto cs = std::make_unique<CollisionShape3D>(strf("Box%zu", n));
    cs->set_shape(b.shapes[n].second);
    cs->set_transform(b.shapes[n].first);
    body->add_child(std::move(cs));
  }
  return parent->add_child(std::move(body));
}

// The waves have whole-number frequencies, so the outline closes on itself. Their amplitudes add
// up to 0.23, which keeps the radius between 0.77 and 1.23 times r. Nothing is random, so equal r
// gives equal points.
std::vector<Vec3> IslandColliders::ice_outline(double r) {
  std::vector<Vec3> pts;
  for (int k = 0; k < 40; ++k) {
    double a = 2.0 * M_PI * k / 40.0;
    double rr = r * (1.0 + 0.12 * std::sin(3.0 * a + 1.0) + 0.07 * std::sin(7.0 * a) + 0.04 * std::sin(13.0 * a + 2.0));
    pts.push_back(Vec3(float(std::cos(a) * rr), float(ICE_Y), float(std::sin(a) * rr)));
  }
  return pts;
}

// Each triangle is written twice with opposite winding, so the sheet shows from both sides.
// Vertices aren't shared, as the two copies can need different normals. The 40 outline steps give
// 240 triangles.
MeshArrays IslandColliders::ice_mesh(double r) {
  MeshArrays m;
  auto pts = ice_outline(r);
  const Vec3 centre(0.0f, float(ICE_Y), 0.0f), down(0.0f, -2.0f, 0.0f);
  auto face = [&](Vec3 a, Vec3 b, Vec3 c) {
    Vec3 n = glm::cross(b - a, c - a);
    float len = glm::length(n);
    // A triangle without area has no direction, so it takes the up normal instead of dividing by
    // zero.
    n = len > 0 ? n / len : Vec3(0, 1, 0);
    for (int side = 0; side < 2; ++side) {
      Vec3 fn = side == 0 ? n : -n;
      // Within 60 degrees of vertical: the up normal, so the flat-lit sheet shades evenly.
      Vec3 use = std::abs(fn.y) >= 0.5f ? Vec3(0, 1, 0) : fn;
      uint32_t base = uint32_t(m.positions.size());
      if (side == 0) {
        m.positions.insert(m.positions.end(), {a, b, c});
      } else {
        m.positions.insert(m.positions.end(), {a, c, b});
      }
      m.normals.insert(m.normals.end(), {use, use, use});
      m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
  };
  for (size_t k = 0; k < pts.size(); ++k) {
    Vec3 p0 = pts[k], p1 = pts[(k + 1) % pts.size()];
    // The outline runs from +x towards +z, so p1 comes before p0 to make the top's normal point
    // up.
    face(centre, p1, p0);
    face(p0, p1, p1 + down);
    face(p0, p1 + down, p0 + down);
  }
  return m;
}

// Lists the same top and rim triangles as ice_mesh, once each and with the reverse winding of its
// first copy.
std::vector<Vec3> IslandColliders::ice_faces(double r) {
  std::vector<Vec3> f;
  auto pts = ice_outline(r);
  const Vec3 centre(0.0f, float(ICE_Y), 0.0f), down(0.0f, -2.0f, 0.0f);
  for (size_t k = 0; k < pts.size(); ++k) {
    Vec3 p0 = pts[k], p1 = pts[(k + 1) % pts.size()];
    f.insert(f.end(), {centre, p0, p1, p0, p1 + down, p1, p0, p0 + down, p1 + down});
  }
  return f;
}

StaticBody3D* IslandColliders::add_ice(Node3D* parent, double r) {
  // Written as a negated test so that a NaN radius is refused too.
  if (!parent || !(r > 0.0)) return nullptr;
  auto body = std::make_unique<StaticBody3D>("Ice");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("ice"));
  body->set_meta("big", float(1.2 * r));
  auto cs = std::make_unique<CollisionShape3D>("Shape");
  cs->set_shape(Shape3D::triangle_mesh(ice_faces(r), true));
  body->add_child(std::move(cs));
  return parent->add_child(std::move(body));
}

// The order and number of draws are part of the result: peers agree only if they start from the
// same generator state and see the same lights and ground.
std::vector<Vec3> IslandMotes::spots(Rng& rng, const std::vector<Vec3>& lights, double radius,
                                     const std::function<double(double, double)>& ground_at, bool snow) {
  // Uniform draws in [0, 1) from the engine's generator, the same on every peer.
  auto u = [&] { return double(rng.randi()) / 4294967296.0; };
  auto range = [&](double a, double b) { return a + (b - a) * u(); };
  std::vector<Vec3> out;
  for (const Vec3& l : lights) {
    // Separate declarations fix the order of the draws; as arguments of one call their order would
    // be unspecified.
    double dx = range(-1.5, 1.5), dy = range(-0.6, 0.4), dz = range(-1.5, 1.5);
    out.push_back(l + Vec3(float(dx), float(dy), float(dz)));
  }
  // Adds up to 40 points to those of the lights, so 3 lights stop at 43. The limit of 400 tries
  // ends the search when little ground is high enough.
  for (int tries = 0; tries < 400 && out.size() < lights.size() + 40; ++tries) {
    // The square root spreads points evenly by area: a draw of 0.25 gives half the distance, which
    // encloses a quarter of the disc.
    double a = u() * 2.0 * M_PI, d = std::sqrt(u()) * 0.9 * radius;
    double x = std::cos(a) * d, z = std::sin(a) * d;
    double y = ground_at ? ground_at(x, z) : 0.0;
    // An accepted point uses a third draw and a rejected one does not, so a different ground
    // height would shift all later points.
    if (y > IslandTerrain::BEACH + 0.5) out.push_back(Vec3(float(x), float(y + range(0.5, 1.6)), float(z)));
  }
  if (!snow) return out;
  // Snow replaces the whole list, lights included, with 150 points 3 to 6 above the ground, or
  // above height 0 where the ground is lower.
  out.clear();
  for (int k = 0; k < 150; ++k) {
    double a = u() * 2.0 * M_PI, d = std::sqrt(u()) * 0.85 * radius;
    double x = std::cos(a) * d, z = std::sin(a) * d;
    double y = std::max(ground_at ? ground_at(x, z) : 0.0, 0.0) + range(3.0, 6.0);
    out.push_back(Vec3(float(x), float(y), float(z)));
  }
  return out;
}

MeshInstance3D* IslandColliders::add_ice_mesh(Node3D* parent, double r, const std::shared_ptr<Material>& sand) {
  if (!parent || !(r > 0.0)) return nullptr;
  auto mat = ShaderMaterial::create(Look::shader());
  mat->name = "ice";
  Color albedo(0.72f, 0.86f, 0.95f, 1.0f);
  // A null sand or one of another material type gives null here, and the ice keeps its plain pale
  // colour.
  auto* sm = dynamic_cast<ShaderMaterial*>(sand.get());
  const SurfaceRow* row = HubMap::surface_row("sand");
  if (sm && row && std::holds_alternative<TextureRef>(sm->get_param("tex"))) {
    // The sand's own grain under the ice, tinted so that the whole averages to (0.42, 0.66, 0.82).
    Color avg = kit_texture_average(std::string(HubMap::TEXTURE_DIR) + row->texture).srgb_to_linear();
    mat->set_param("tex", sm->get_param("tex"));
    mat->set_param("use_tex", true);
    mat->set_param("triplanar", 2);
    mat->set_param("tri_scale", 0.2f);
    // Dividing the target by the texture's average cancels the sand's colour: an average red of
    // 0.5 gives a tint of 0.84. The floor of 0.05 prevents division by zero and caps red at 8.4.
    albedo = Color(0.42f / std::max(avg.r, 0.05f), 0.66f / std::max(avg.g, 0.05f), 0.82f / std::max(avg.b, 0.05f), 1.0f);
  }
  mat->set_param("albedo", albedo);
  MeshData d;
  d.add_surface(ice_mesh(r));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, mat);
  auto node = std::make_unique<MeshInstance3D>("Ice");
  node->set_mesh(mesh);
  node->set_cast_shadow(ShadowCasting::OFF);
  node->set_visibility_range(0.0f, 2600.0f);
  return parent->add_child(std::move(node));
}

}  // namespace vt
