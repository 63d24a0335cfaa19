/*
 * Furnishes the hub map: plants its palms, sets up the computer and bakes the lake's
 * distance-to-shore texture. install drives it all. Palm places come from the scene's "Trees"
 * markers if that node exists, else from the layout file, else from a seeded random plan, and all
 * of them end in _palm, which adds the tree to the map. The batch is filled only after that, since
 * it gathers the palms from the map's children. The hooks choppable, keep_clear, computer_scene
 * and splash are optional but are read during install, so they must be set before it runs.
 */
#include "world/trees/hub_trees.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/math/basis.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/shader_material.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {
namespace {

constexpr float REACH = 4000.0f;  // markers and rows beyond this are clamped onto the map's edge

// Tells the lake by its shader's path. A null material gives false, and a true result is what lets
// _bake_lake static_cast to ShaderMaterial.
bool is_lake_material(const Material* m) {
  auto* sm = dynamic_cast<const ShaderMaterial*>(m);
  return sm && sm->shader && sm->shader->path().find("lake.glsl") != std::string::npos;
}

// Appends the mesh's triangles in world space, three points apiece, which is the grouping _shore
// reads.
void world_faces(const MeshInstance3D& mi, std::vector<Vec3>& out) {
  if (!mi.mesh()) return;
  const Transform3D xf = mi.global_transform();
  for (int s = 0; s < mi.mesh()->surface_count(); ++s) {
    const MeshArrays& a = mi.mesh()->surface_arrays(s);
    size_t n = a.draw_count();
    for (size_t i = 0; i + 2 < n; i += 3)
      for (size_t k = 0; k < 3; ++k) {
        size_t v = a.indices.empty() ? i + k : a.indices[i + k];
        // An index past the positions still pushes a point, so the later triples stay in step.
        out.push_back(v < a.positions.size() ? xf.xform(a.positions[v]) : Vec3(0.0f));
      }
  }
}

// Projects p onto the segment and clamps to its ends: for p (5,4), a (0,0), b (2,0), t is 10/4,
// cut to 1, and the distance is 5. The 1e-12 floor keeps a zero-length segment from dividing by
// zero; it then measures to a.
float segment_distance(Vec2 p, Vec2 a, Vec2 b) {
  Vec2 d = b - a;
  float t = std::clamp(glm::dot(p - a, d) / std::max(glm::dot(d, d), 1e-12f), 0.0f, 1.0f);
  return glm::length(p - (a + d * t));
}

// Expects finite input, as std::clamp lets NaN through; both callers test for that first.
Vec3 clamp_point(Vec3 p) {
  p.x = std::clamp(p.x, -REACH, REACH);
  p.z = std::clamp(p.z, -REACH, REACH);
  p.y = std::clamp(p.y, -200.0f, 1000.0f);
  return p;
}

}  // namespace

// Gives one of five sizes from 0.8 to 1.2. Seed 23 gives 23/7 = 3, so 1.1; seed -50 gives -7,
// remainder -2, shifted to 3, so also 1.1.
float HubTrees::marker_factor(int64_t seed) {
  int64_t k = ((seed / 7) % 5 + 5) % 5;  // division cut toward zero, remainder taken non-negative
  return 0.8f + 0.1f * float(k);
}

// The range spans both signed and unsigned 32-bit seeds. The finite test comes first because
// casting NaN to an integer is undefined. Fractions are cut toward zero: -3.9 becomes -3.
int64_t HubTrees::clamp_seed(double seed) {
  if (!std::isfinite(seed)) return 0;
  constexpr double lo = double(std::numeric_limits<int32_t>::min()), hi = double(std::numeric_limits<uint32_t>::max());
  return int64_t(std::trunc(std::clamp(seed, lo, hi)));
}

float HubTrees::clamp_scale(double scale) {
  if (!std::isfinite(scale)) return 1.0f;
  return float(std::clamp(scale, double(SCALE_MIN), double(SCALE_MAX)));
}

// The choppable hook may be unset or return null; a plain palm then takes its place. The map owns
// the result.
PalmTree* HubTrees::_palm(HubMap& map, const Transform3D& xf, float size, int64_t seed) {
  std::unique_ptr<PalmTree> made = choppable ? choppable(xf, size, seed) : nullptr;
  if (!made) made = std::make_unique<PalmTree>(xf, size, seed);
  return map.add_child(std::move(made));
}

// Moves only the height; turn and scale stay the marker's. The ground must be less than 60 degrees
// steep and within 3 units: for a marker at 10 the ray runs from 12 to 6, a hit at 7.5 is taken,
// and one at 6.5 leaves the marker where it was.
Transform3D HubTrees::_on_ground(PhysicsServer* space, const Transform3D& marker) {
  if (!space) return marker;
  RayQuery q;
  q.from = marker.origin + Vec3(0, 2, 0);
  q.to = marker.origin - Vec3(0, 4, 0);
  q.mask = 1;
  RayResult r;
  if (space->ray(q, r) && r.hit && r.normal.y > 0.5f && std::fabs(r.point.y - marker.origin.y) <= 3.0f) {
    Transform3D out = marker;
    out.origin.y = r.point.y;
    return out;
  }
  return marker;
}

// Casts five rays straight down, at p and TREE_ROOM to its four sides. Just the first thing a ray
// meets counts, so something built beneath another collider goes unnoticed.
bool HubTrees::_near_built(PhysicsServer* space, const Vec3& p) {
  if (!space) return false;
  const Vec2 offs[5] = {{0, 0}, {-TREE_ROOM, 0}, {TREE_ROOM, 0}, {0, -TREE_ROOM}, {0, TREE_ROOM}};
  for (const Vec2& o : offs) {
    RayQuery q;
    q.from = Vec3(p.x + o.x, 60, p.z + o.y);
    q.to = Vec3(p.x + o.x, -50, p.z + o.y);
    q.mask = 1;
    RayResult r;
    if (space->ray(q, r) && r.hit && r.collider && r.collider->get_meta_bool("built")) return true;
  }
  return false;
}

std::vector<PalmRow> HubTrees::_plan_palms(const HubMap& map, PhysicsServer* space) {
  // The fixed seed makes the plan repeatable over the same ground. Adding, removing or reordering
  // draws from rng changes the palms that follow.
  Rng rng(PLAN_SEED);
  const Vec3 spawn = map.spawn;
  std::vector<Forest> areas = {{24, spawn.x - 32, spawn.z - 32, spawn.x + 32, spawn.z + 32}};
  areas.insert(areas.end(), FORESTS.begin(), FORESTS.end());
  std::vector<Vec3> kept;
  for (const Forest& f : areas) {
    int made = 0;
    // The cap on tries ends the loop in an area too full or too built up, which then gets fewer
    // palms than its count.
    for (int tries = 0; made < f.count && tries < f.count * TRIES_PER_PALM; ++tries) {
      float x = rng.randf_range(f.x0, f.x1);
      float z = rng.randf_range(f.z0, f.z1);
      auto at = map._drop(space, Vec3(x, 0, z));
      if (!at || _near_built(space, *at)) continue;
      if (glm::distance(*at, spawn) < SPAWN_ROOM) continue;
      bool crowded = false;
      // kept runs across all areas, so the spacing also holds where two of them overlap.
      for (const Vec3& k : kept) crowded = crowded || glm::distance(*at, k) < SPACING;
      if (crowded) continue;
      kept.push_back(*at);
      ++made;
    }
  }
  std::vector<PalmRow> rows;
  for (const Vec3& p : kept) {
    PalmRow r;
    r.at = p;
    r.seed = int64_t(rng.randi());
    r.scale = rng.randf_range(0.9f, 1.4f);
    rows.push_back(r);
  }
  return rows;
}

// No value means the text is no layout and the caller plans palms instead. An empty "palms" list
// is valid and means no palms. A bad row is dropped alone, with a warning.
std::optional<std::vector<PalmRow>> HubTrees::_layout_rows(const std::string& text, const std::string& file) {
  auto j = json_try_parse(text);
  if (!j || !j->is_object() || !jget(*j, "palms").is_array()) {
    log_warn("HubTrees: " + file + " is not a layout (an object with a \"palms\" list); the planned palms grow instead");
    return std::nullopt;
  }
  std::vector<PalmRow> rows;
  const Json& palms = (*j)["palms"];
  for (size_t i = 0; i < palms.size(); ++i) {
    const Json& e = palms[i];
    bool ok = e.is_array() && e.size() == 5;
    for (size_t k = 0; ok && k < 5; ++k) ok = jis_number(e[k]) && std::isfinite(jas_num(e[k]));
    if (!ok) {
      log_warn(strf("HubTrees: %s palms[%zu] is not [x, y, z, seed, scale] in numbers; skipped", file.c_str(), i));
      continue;
    }
    PalmRow r;
    r.at = clamp_point(Vec3(float(jas_num(e[0])), float(jas_num(e[1])), float(jas_num(e[2]))));
    r.seed = clamp_seed(jas_num(e[3]));
    r.scale = clamp_scale(jas_num(e[4]));
    rows.push_back(r);
  }
  return rows;
}

void HubTrees::_dress_computer(Node* computer) {
  if (!computer) return;
  computer->walk([](Node* n) {
    if (auto* body = dynamic_cast<StaticBody3D*>(n)) body->set_meta("surface", std::string("wood"));
    if (auto* mi = dynamic_cast<GeometryInstance3D*>(n)) mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  });
}

// Finds the mesh's outline as the edges that just one triangle uses. A square of two triangles has
// five distinct edges; the shared diagonal is used twice, so four remain.
std::vector<Vec4> HubTrees::_shore(const std::vector<Vec3>& tris) {
  using Key = std::array<int64_t, 3>;
  // Rounding to hundredths makes corners that are stored twice, or differ by a hair, count as one:
  // 1.001 and 1.004 both become 100.
  auto key = [](const Vec3& p) { return Key{std::llround(p.x * 100.0), std::llround(p.y * 100.0), std::llround(p.z * 100.0)}; };
  struct Edge {
    int uses = 0;
    Vec3 a, b;
  };
  std::map<std::pair<Key, Key>, Edge> edges;
  std::vector<std::pair<Key, Key>> order;
  for (size_t i = 0; i + 2 < tris.size(); i += 3)
    for (int k = 0; k < 3; ++k) {
      const Vec3 &a = tris[i + size_t(k)], &b = tris[i + size_t((k + 1) % 3)];
      Key ka = key(a), kb = key(b);
      // The smaller key goes first, because neighbouring triangles usually run along a shared edge
      // in opposite directions.
      auto ek = ka < kb ? std::make_pair(ka, kb) : std::make_pair(kb, ka);
      Edge& e = edges[ek];
      if (e.uses++ == 0) {
        e.a = a, e.b = b;
        order.push_back(ek);
      }
    }
  std::vector<Vec4> out;
  for (const auto& ek : order) {
    const Edge& e = edges[ek];
    if (e.uses == 1) out.push_back(Vec4(e.a.x, e.a.z, e.b.x, e.b.z));
  }
  return out;
}

std::shared_ptr<Texture> HubTrees::_bake_lake(HubMap& map) {
  MeshInstance3D* lake = map._lake_mesh;
  if (!lake || !lake->mesh() || !is_lake_material(lake->material_override().get())) return nullptr;
  auto* mat = static_cast<ShaderMaterial*>(lake->material_override().get());
  std::vector<Vec3> tris;
  world_faces(*lake, tris);
  const std::vector<Vec4> shore = _shore(tris);
  const AABB box = lake->mesh()->aabb().transformed(lake->global_transform());
  // A border of 1 unit goes round the lake: a box from 10 to 30 gives x0 = 9 and w = 22. The same
  // rectangle goes to the material as "area", so the two must change together.
  const float x0 = box.position.x - 1, z0 = box.position.z - 1, w = box.size.x + 2, d = box.size.z + 2;
  Image img(BANK_TEX, BANK_TEX, Image::Format::RGB8);
  for (int j = 0; j < BANK_TEX; ++j)
    for (int i = 0; i < BANK_TEX; ++i) {
      Vec2 p(x0 + (float(i) + 0.5f) / BANK_TEX * w, z0 + (float(j) + 0.5f) / BANK_TEX * d);
      float best = BANK_MAX;
      for (const Vec4& s : shore) best = std::min(best, segment_distance(p, Vec2(s.x, s.y), Vec2(s.z, s.w)));
      // 0 lies on the shore and 1 at BANK_MAX or farther. The distance has no sign, so both sides
      // of the shore read alike.
      float v = std::min(best, BANK_MAX) / BANK_MAX;
      img.set_pixel(i, j, Color(v, v, v, 1));
    }
  auto tex = Texture::from_image(img, false);
  if (tex) mat->set_texture("bank_map", tex);
  mat->set_param("area", Vec4(x0, z0, w, d));
  mat->set_param("bank_max", BANK_MAX);
  if (MeshInstance3D* fall = map._fall; fall && fall->mesh()) {
    const AABB fb = fall->mesh()->aabb().transformed(fall->global_transform());
    Vec3 c = (fb.position + fb.end()) * 0.5f - (box.position + box.end()) * 0.5f;
    Vec2 drift(c.x, c.z);
    // Points level from the lake's middle to the fall's. Coinciding middles are skipped, as
    // normalizing a zero vector gives NaN.
    if (glm::length(drift) > 1e-6f) mat->set_param("drift", glm::normalize(drift));
    std::vector<Vec3> fv;
    const Transform3D xf = fall->global_transform();
    for (int s = 0; s < fall->mesh()->surface_count(); ++s)
      for (const Vec3& v : fall->mesh()->surface_arrays(s).positions) fv.push_back(xf.xform(v));
    if (!fv.empty()) {
      float low = fv[0].y;
      for (const Vec3& v : fv) low = std::min(low, v.y);
      std::vector<Vec3> foot;
      // The fall's foot is the vertices within 0.6 of its lowest; the pair farthest apart on the
      // level becomes the impact line's ends.
      for (const Vec3& v : fv)
        if (v.y <= low + 0.6f) foot.push_back(v);
      float far = -1;
      Vec2 ia(0), ib(0);
      for (size_t a = 0; a < foot.size(); ++a)
        for (size_t b = a + 1; b < foot.size(); ++b) {
          float dd = glm::length(Vec2(foot[a].x - foot[b].x, foot[a].z - foot[b].z));
          if (dd > far) far = dd, ia = Vec2(foot[a].x, foot[a].z), ib = Vec2(foot[b].x, foot[b].z);
        }
      mat->set_param("impact_a", ia);
      mat->set_param("impact_b", ib);
      mat->set_param("impact_reach", 4.0f);
    }
  }
  return tex;
}

int HubTrees::install(HubMap& map, PhysicsServer* space) {
  // Palm trunks are no ground for the blob shadows of their neighbours.
  static bool hooked = false;
  // The new test wraps the one before it, so hooking again on a later install would lengthen the
  // chain.
  if (!hooked) {
    hooked = true;
    auto before = GroundShadow::strikeable;
    GroundShadow::strikeable = [before](const Node* n) {
      return (n && dynamic_cast<const PalmTree*>(n->parent())) || (before && before(n));
    };
  }
  int count = 0;
  Node* scene = map.parent();
  Node* markers = scene ? scene->find_child("Trees", false) : nullptr;
  if (markers) {
    std::vector<Vec3> kept;
    for (size_t k = 0; k < markers->child_count(); ++k) {
      auto* m = dynamic_cast<Node3D*>(markers->get_child(k));
      if (!m) continue;
      Transform3D xf = m->global_transform();
      if (!xf.is_finite()) {
        log_warn(strf("HubTrees: the palm marker %s (index %zu) has no finite placement; dropped", m->name().c_str(), k));
        m->queue_free();
        continue;
      }
      xf.origin = clamp_point(xf.origin);
      const Vec2 at(xf.origin.x, xf.origin.z);
      // Every third child is thinned out, at indices 2, 5, 8 and so on. queue_free defers the
      // removal, so k stays valid while looping.
      bool crowded = k % 3 == 2 || (keep_clear && keep_clear(map, xf.origin));
      for (const Vec3& p : kept) crowded = crowded || glm::length(Vec2(p.x, p.z) - at) < PALM_GAP;
      if (crowded) {
        m->queue_free();
        continue;
      }
      kept.push_back(xf.origin);
      const int64_t seed = clamp_seed(m->get_meta_number("palm_seed", 0.0));
      // The factor comes after the clamp, so sizes run from 0.8 x SCALE_MIN to 1.2 x SCALE_MAX. A
      // marker with neither value gets seed 0 and size 0.8.
      const float size = clamp_scale(m->get_meta_number("palm_scale", 1.0)) * marker_factor(seed);
      _palm(map, _on_ground(space, xf), size, seed);
      ++count;
    }
  } else {
    std::optional<std::vector<PalmRow>> rows;
    if (Paths::exists(LAYOUT)) {
      auto text = Paths::read_text(LAYOUT);
      // An unreadable file passes as empty text, which fails to parse and so leads to the plan.
      rows = _layout_rows(text ? *text : std::string(), "data/map_layout.json");
    }
    if (!rows) rows = _plan_palms(map, space);
    // The map keeps the layout in use, as rows [x, y, z, seed, scale].
    Json kept = Json::array();
    for (const PalmRow& r : *rows) {
      if (keep_clear && keep_clear(map, r.at)) continue;
      // Rows are planted at their own height, without the ground ray that markers get.
      _palm(map, Transform3D(r.at), r.scale, r.seed);
      kept.push_back(Json::array({r.at.x, r.at.y, r.at.z, r.seed, r.scale}));
    }
    map.layout = Json{{"palms", std::move(kept)}};
    count = int(rows->size());
  }

  auto* batch = map.add_child(std::make_unique<PalmBatch>());
  std::vector<PalmTree*> palms;
  for (const auto& c : map.children())
    if (auto* p = dynamic_cast<PalmTree*>(c.get())) palms.push_back(p);
  batch->add_trees(palms);

  if (Node* computer = scene ? scene->find_child("Computer", false) : nullptr) {
    _dress_computer(computer);
  } else if (computer_scene) {
    if (auto made = computer_scene()) {
      const Vec3 want = map.spawn + Vec3(0, 0, -3);
      // With no ground found there, the computer stands at the spawn's height less SPAWN_LIFT.
      Vec3 at = map._drop(space, want).value_or(map.spawn + Vec3(0, -HubMap::SPAWN_LIFT, -3));
      made->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), -3.14159265f / 2.0f), at));
      _dress_computer(map.add_child(std::move(made)));
    }
  }

  _bake_lake(map);
  if (map._fall && splash) splash(map, *map._fall);
  return count;
}

}  // namespace vt
