/*
 * Turns a loaded island scene into a map to walk on and answers questions about its ground and
 * water. MapView::ready builds the village houses, gathers the torch positions and hands the
 * island to HubMap::build, which gives the meshes their materials and collision bodies. The torch
 * positions must be set before build, because dressing a mesh reads them. The height and surface
 * queries then cast rays at those bodies and read back the "built" and "surface" metas left on
 * them, while the water queries work on lake and waterfall triangles gathered at the first
 * question.
 */
#include "world/hub/hub_map.h"

#include <cmath>
#include <limits>
#include <map>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"
#include "engine/math/geometry.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "world/hub/ground_blend_map.h"
#include "world/sea/sea.h"
#include "world/kit/kit_builder.h"
#include "world/look/look.h"

namespace vt {
namespace {

// Stands for "no surface here" in the height searches: being below every real height, it loses to
// any crossing in std::max.
constexpr float NEG_INF = -std::numeric_limits<float>::infinity();

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Every triangle of a surface as point triples, moved by xf.
void faces_of(const MeshArrays& a, const Transform3D& xf, std::vector<Vec3>& out) {
  // An index out of range gives a zero point instead of dropping the corner, so the triangles keep
  // their numbers and _kind_of can still match a face to its surface by counting.
  size_t n = a.draw_count();
  for (size_t i = 0; i + 2 < n; i += 3)
    for (size_t k = 0; k < 3; ++k) {
      size_t v = a.indices.empty() ? i + k : a.indices[i + k];
      out.push_back(v < a.positions.size() ? xf.xform(a.positions[v]) : Vec3(0.0f));
    }
}

// The bushes of a merged bush mesh, in world space: each bush's balls (pieces joined by their
// triangles) grown together with the balls they overlap, as an upright round stand-in: its middle
// at the foot, its radius across and its height.
struct BushStand {
  Vec3 foot;
  float radius, height;
};
std::vector<BushStand> bush_stands(const MeshArrays& a, const Transform3D& xf) {
  const size_t nv = a.positions.size();
  // A union-find over the vertices: up[i] leads towards the representative of i's ball, and a
  // vertex that leads to itself is one. top shortens the chain as it climbs, and join hangs one
  // ball under the other, so after all triangles are read the vertices of one connected piece
  // share a top.
  std::vector<size_t> up(nv);
  for (size_t i = 0; i < nv; ++i) up[i] = i;
  auto top = [&](size_t i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
  };
  auto join = [&](size_t x, size_t y) { up[top(x)] = top(y); };
  const size_t n = a.draw_count();
  for (size_t i = 0; i + 2 < n; i += 3) {
    size_t v[3];
    for (size_t k = 0; k < 3; ++k) v[k] = a.indices.empty() ? i + k : a.indices[i + k];
    if (v[0] >= nv || v[1] >= nv || v[2] >= nv) continue;
    join(v[0], v[1]);
    join(v[1], v[2]);
  }
  std::map<size_t, AABB> balls;
  for (size_t i = 0; i < nv; ++i) {
    const Vec3 p = xf.xform(a.positions[i]);
    // The first vertex of a ball opens a box of zero size at its point, and the later ones widen
    // it.
    auto [it, fresh] = balls.try_emplace(top(i), AABB(p, Vec3(0.0f)));
    if (!fresh) it->second = it->second.expand(p);
  }
  // Balls that overlap seen from above belong to one bush.
  std::vector<AABB> bushes;
  for (const auto& [root, box] : balls) {
    AABB b = box;
    // The scan starts over after each merge, because the grown box may now reach one it had
    // passed. With boxes over x 0 to 1 and 3 to 4 kept, and their z ranges overlapping, a new one
    // over 0.9 to 3.2 first grows to 0 to 3.2 and then to 0 to 4, leaving a single bush.
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t k = 0; k < bushes.size(); ++k) {
        const AABB& o = bushes[k];
        if (b.position.x > o.end().x || o.position.x > b.end().x || b.position.z > o.end().z || o.position.z > b.end().z)
          continue;
        b = b.merge(o);
        bushes.erase(bushes.begin() + long(k));
        grew = true;
        break;
      }
    }
    bushes.push_back(b);
  }
  std::vector<BushStand> out;
  for (const AABB& b : bushes) {
    const Vec3 c = b.center();
    // Between the bush's half width and half length: a little inside its longest reach, a little
    // beyond its narrow sides.
    const float r = 0.25f * (b.size.x + b.size.z);
    // A box of 3 by 2 metres gives a radius of 1.25. A vertex that no triangle uses forms a ball
    // of zero size, and unless it merged with a bush it drops out here.
    if (r < 0.05f || b.size.y < 0.05f) continue;
    out.push_back({Vec3(c.x, b.position.y, c.z), r, b.size.y});
  }
  return out;
}

// The highest crossing of the vertical line through (x, z), coming down from top, with triangles.
float highest_crossing(const std::vector<Vec3>& tris, float x, float z, float top) {
  float best = NEG_INF;
  for (size_t i = 0; i + 2 < tris.size(); i += 3) {
    const Vec3 &a = tris[i], &b = tris[i + 1], &c = tris[i + 2];
    // Triangles whose rectangle seen from above misses the point are passed over before the dearer
    // ray test.
    if (x < std::min({a.x, b.x, c.x}) || x > std::max({a.x, b.x, c.x}) || z < std::min({a.z, b.z, c.z}) ||
        z > std::max({a.z, b.z, c.z}))
      continue;
    // The direction has length one, so t is the distance fallen: from a top of 12 with t at 4.5
    // the crossing lies at 7.5. Anything above top is not seen, so callers start above the box of
    // the mesh.
    if (auto t = ray_triangle(Vec3(x, top, z), Vec3(0, -1, 0), a, b, c)) best = std::max(best, top - *t);
  }
  return best;
}

bool inside_xz(const AABB& box, const Vec3& p, float widen) {
  return p.x >= box.position.x - widen && p.x <= box.end().x + widen && p.z >= box.position.z - widen &&
         p.z <= box.end().z + widen;
}

// The search climbs from the node itself through its parents, since a collider may sit some levels
// below the raft.
bool on_raft(const Node* n) {
  for (; n; n = n->parent())
    if (n->class_name() == "Raft") return true;
  return false;
}

std::shared_ptr<Texture> ground_texture(const std::string& file) {
  auto t = Texture::load(std::string(HubMap::TEXTURE_DIR) + file);
  if (!t) log_error("HubMap: the ground texture " + file + " is missing; that ground draws untextured");
  return t;
}

std::shared_ptr<ShaderMaterial> terrain_material(const std::string& name, const std::shared_ptr<Texture>& tex,
                                                 float near_scale, float far_scale, const Color& tint) {
  // The shader is loaded once and shared, while each call makes a new material; the callers do the
  // caching.
  static std::shared_ptr<Shader> shader = Shader::load(HubMap::TERRAIN_SHADER);
  auto m = ShaderMaterial::create(shader);
  m->name = name;
  if (tex) m->set_texture("tex", tex);
  m->set_param("near_scale", near_scale);
  m->set_param("far_scale", far_scale);
  m->set_param("tint", tint);
  return m;
}

// A house plan from a village marker's "house" metadata.
bool house_spec(const Json& j, HouseSpec& spec, float& depth) {
  // Without a list of cells there is no plan. Single entries of the wrong shape are passed over in
  // silence, and the plan fails at the end only if no cell was left.
  if (!j.is_object() || !jget(j, "cells").is_array()) return false;
  for (const Json& c : jget(j, "cells"))
    if (c.is_array() && c.size() == 2) spec.cells.push_back(Vec2i(int(jas_int(c[0])), int(jas_int(c[1]))));
  spec.floors = int(jint(j, "floors", 1));
  for (const Json& r : jget(j, "roofs"))
    if (r.is_array() && r.size() == 5)
      spec.roofs.push_back({int(jas_int(r[0])), int(jas_int(r[1])), int(jas_int(r[2])), int(jas_int(r[3])),
                            r[4].is_string() ? r[4].get<std::string>() : "x"});
  auto edges = [&](const char* key, std::vector<HouseSpec::Edge>& out) {
    for (const Json& e : jget(j, key))
      if (e.is_array() && e.size() == 3 && e[2].is_string())
        out.push_back({Vec2i(int(jas_int(e[0])), int(jas_int(e[1]))), e[2].get<std::string>()});
  };
  edges("doors", spec.doors);
  edges("solid", spec.solid);
  depth = float(jnum(j, "depth", -1.0));
  return !spec.cells.empty();
}

}  // namespace

// The result points into the SURFACES table, so it is not to be freed, and it is null for an
// unknown key.
const SurfaceRow* HubMap::surface_row(const std::string& key) {
  for (const SurfaceRow& r : SURFACES)
    if (key == r.key) return &r;
  return nullptr;
}

const char* HubMap::built_kind(const std::string& key) {
  for (const BuiltRow& r : BUILT)
    if (key == r.key) return r.kind;
  return nullptr;
}

// The slot is an index into the four blend materials and must agree with the order in which
// _blend_map lists their looks; -1 means that the surface is not blended.
int HubMap::blend_slot(const std::string& key) {
  for (const BlendSlotRow& r : BLEND_SLOT)
    if (key == r.key) return r.slot;
  return -1;
}

HubMap::HubMap(std::string name) : Node3D(std::move(name)) {}
HubMap::~HubMap() = default;

// Copies of one material that differ by a numbered ending share a key: "Grass.001" becomes
// "grass". A dot at the very start, a dot with nothing after it, or an ending with anything but
// digits leaves the name whole apart from its case, so "rock.2b" stays as it is.
std::string HubMap::_mat_key(const std::string& name) {
  std::string k = text_lower(name);
  size_t dot = k.find_last_of('.');
  if (dot != std::string::npos && dot >= 1 && dot + 1 < k.size() &&
      k.find_first_not_of("0123456789", dot + 1) == std::string::npos)
    k.resize(dot);
  return k;
}

std::string HubMap::_mat_key(const Material* m) { return m ? _mat_key(m->name) : std::string(); }

HubMap::StoneLook HubMap::stone_look(const std::string& path) {
  // The cobble row fills the look first and the file then replaces single fields, so a bad field
  // costs just that field. The row is used without a check and must stay in the table.
  const SurfaceRow& row = *surface_row("cobblestone");
  StoneLook look;
  look.tex = row.texture;
  look.near = row.tiles_per_metre * 6.0f / 7.0f;
  auto text = Paths::read_text(path);
  auto j = text ? json_try_parse(*text) : std::nullopt;
  if (!j || !j->is_object()) {
    log_error("HubMap: the stone material " + path + " is missing or unreadable; paving uses a plain cobble look");
    return look;
  }
  std::string wrong;
  // Collects what is wrong so that one log line names all of it. A null field is no fault: it
  // keeps the cobble value without a word.
  auto say = [&wrong](const char* what) { wrong += (wrong.empty() ? "" : ", ") + std::string(what); };
  const Json& tex = jget(*j, "tex");
  if (tex.is_string() && !tex.get<std::string>().empty())
    look.tex = tex.get<std::string>();
  else if (!tex.is_null())
    say("\"tex\" is not a texture name");
  // Zero and negative scales are refused along with values that are not numbers.
  const Json& near = jget(*j, "near_scale");
  if (jis_number(near) && near.get<double>() > 0.0)
    look.near = float(near.get<double>());
  else if (!near.is_null())
    say("\"near_scale\" is not a positive number");
  // Numbers after the third are ignored, and the alpha stays 1.
  const Json& t = jget(*j, "tint");
  if (t.is_array() && t.size() >= 3 && jis_number(t[0]) && jis_number(t[1]) && jis_number(t[2]))
    look.tint = Color(float(t[0].get<double>()), float(t[1].get<double>()), float(t[2].get<double>()), 1);
  else if (!t.is_null())
    say("\"tint\" is not three numbers");
  if (!wrong.empty()) log_error("HubMap: the stone material " + path + " has the wrong shape (" + wrong + "); those fields keep the cobble look");
  return look;
}

// One stone material serves the whole process, so a change to it shows on all paving. When its
// file could not be read the fallback look is kept too, and the file is not tried again.
std::shared_ptr<Material> HubMap::stone() {
  static std::shared_ptr<Material> made;
  if (made) return made;
  const StoneLook look = stone_look();
  made = terrain_material("stone", ground_texture(look.tex), look.near, look.near, look.tint);
  return made;
}

// Gives a terrain material without needing a HubMap. These are kept for the whole process by row
// key, apart from the ones that a map makes for itself in _ground; only the stone is common to
// both. An unknown key gives null, not grass.
std::shared_ptr<Material> HubMap::ground_material(const std::string& key) {
  const SurfaceRow* row = surface_row(key);
  if (!row) return nullptr;
  if (row->fixed) return stone();
  static std::map<std::string, std::shared_ptr<Material>> made;
  auto& slot = made[row->key];
  if (!slot) {
    float near = row->tiles_per_metre * 6.0f / 7.0f;
    slot = terrain_material(row->key, ground_texture(row->texture), near, row->built ? near : 0.051f / 50.0f, row->tint);
  }
  return slot;
}

std::shared_ptr<Material> HubMap::_ground(const SurfaceRow& row) {
  if (row.fixed) return stone();
  auto& slot = _mats[row.texture];
  if (slot) return slot;
  float near = row.tiles_per_metre * 6.0f / 7.0f;
  slot = terrain_material(row.key, ground_texture(row.texture), near, row.built ? near : 0.051f / 50.0f, row.tint);
  return slot;
}

// Made when the first blended surface turns up, so a map without one has no blend and build skips
// the bake. The order sand, grass, rock, stone must match the slots, with the stone standing for
// the path.
GroundBlendMap* HubMap::_blend_map() {
  if (!_blend)
    _blend = std::make_unique<GroundBlendMap>(
        std::array<std::shared_ptr<Material>, 4>{_ground(*surface_row("sand")), _ground(*surface_row("grass")),
                                                 _ground(*surface_row("rock")), stone()},
        false, 2.0f, BLEND_CACHE);
  return _blend.get();
}

std::shared_ptr<Material> HubMap::_roof(const MeshArrays& a, const Transform3D& xf) {
  std::vector<Vec3> pts;
  pts.reserve(a.positions.size());
  float top = NEG_INF;
  for (const Vec3& p : a.positions) {
    pts.push_back(xf.xform(p));
    top = std::max(top, pts.back().y);
  }
  // The ridge is taken as the points within 0.1 m of the highest one, which forgives a ridge that
  // is not quite level.
  std::vector<Vec3> ridge;
  for (const Vec3& p : pts)
    if (p.y >= top - 0.1f) ridge.push_back(p);
  Vec3 pa = ridge.empty() ? Vec3(0.0f) : ridge[0], pb = pa;
  auto farthest = [&](const Vec3& from) {
    Vec3 best = from;
    float d = -1.0f;
    for (const Vec3& p : ridge)
      if (float e = glm::distance(p, from); e > d) d = e, best = p;
    return best;
  };
  // Two passes find the ends from any starting point: with ridge points at x 0, 4 and 10 and the
  // start at 4, the first pass finds 10 and the second, from 10, finds 0. The middle is then 5,
  // and the direction runs along the ridge.
  pb = farthest(pa);
  pa = farthest(pb);
  static std::shared_ptr<Shader> shader = Shader::load(ROOF_SHADER);
  static std::shared_ptr<Texture> tiles = ground_texture(surface_row("rooftile")->texture);
  auto m = ShaderMaterial::create(shader);
  m->name = "roof";
  if (tiles) m->set_texture("tex", tiles);
  m->set_param("tiles_per_metre", 0.2f);
  m->set_param("ridge_point", Vec2((pa.x + pb.x) / 2, (pa.z + pb.z) / 2));
  Vec2 dir(pb.x - pa.x, pb.z - pa.z);
  // A ridge of a single point has no direction, and normalizing a zero vector would give no usable
  // numbers, so the x axis stands in.
  m->set_param("ridge_dir", glm::length(dir) > 0.0f ? glm::normalize(dir) : Vec2(1, 0));
  return m;
}

void HubMap::build(Node* scene) {
  static std::shared_ptr<Shader> lake_shader = Shader::load(LAKE_SHADER);
  static std::shared_ptr<Shader> fall_shader = Shader::load(FALL_SHADER);
  _lake_mat = ShaderMaterial::create(lake_shader);
  _lake_mat->name = "lake";
  _lake_mat->transparency = Transparency::ALPHA;
  // The meshes are gathered before any is changed, because _dress hangs bodies under them and the
  // walk would otherwise run over a tree that is changing.
  std::vector<MeshInstance3D*> meshes;
  if (scene)
    scene->walk([&](Node* n) {
      if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) meshes.push_back(mi);
    });
  for (MeshInstance3D* mi : meshes) {
    mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    // Names choose the treatment by their lower-case beginning, so numbered copies fall under the
    // same branch.
    const std::string name = text_lower(mi->name());
    if (starts(name, "ocean")) {
      mi->hide();  // the sea node draws the sea
    } else if (starts(name, "mountianlake")) {
      mi->set_material_override(_lake_mat);
      // The box is kept in world space for quick tests in the water queries; clearing _lake_ready
      // makes them gather the triangles of this mesh anew.
      _lake = mi->mesh() ? mi->mesh()->aabb().transformed(mi->global_transform()) : AABB();
      _lake_mesh = mi;
      _lake_ready = false;
    } else if (starts(name, "waterfall")) {
      auto m = ShaderMaterial::create(fall_shader);
      m->name = "waterfall";
      m->transparency = Transparency::ALPHA;
      m->cull_mode = CullMode::DISABLED;
      mi->set_material_override(m);
      _fall = mi;
      _fall_ready = false;
    } else {
      _dress(mi, starts(name, "lodisland") ? 0.0f : VIEW);
    }
  }
  // This must come after the loop, since the weights depend on which surface lies on top and so
  // need the triangles of all blended meshes.
  if (_blend) _blend->bake();
  auto* sea = add_child(std::make_unique<Sea>());
  sea->build(_ground(*surface_row("sand")));
}

// Gives a mesh its materials and then its collision. The keys worked out for the materials are
// used again for the metas on the body, so what is seen and what the surface queries report come
// from the same names. It needs the mesh's final global transform, as triangles and bodies are
// placed by it.
void HubMap::_dress(MeshInstance3D* mi, float view) {
  const auto& mesh = mi->mesh();
  if (!mesh) return;
  const Transform3D xf = mi->global_transform();
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  if (view > 0.0f) {
    // The box is grown by the torches' reach, so a torch standing beside the mesh counts as well
    // as one within it. One torch is enough.
    AABB box = mesh->aabb().transformed(xf).grow(LIGHT_REACH);
    for (const Vec3& s : light_spots)
      if (box.has_point(s)) {
        // Near a torch the mesh takes part in the baked light instead.
        mi->set_gi_mode(GeometryInstance3D::GIMode::STATIC);
        mi->set_instance_shader_parameter("baked", 1.0f);
        break;
      }
  }
  const std::string name = text_lower(mi->name());
  const bool is_path = starts(name, "path");
  bool built = is_path;
  const int surfaces = mesh->surface_count();
  std::vector<std::string> keys;
  for (int s = 0; s < surfaces; ++s) {
    // Paths go by their node name and ignore their materials: with several surfaces the first is
    // "pathtile" and the others "path", while a lone surface is "path".
    std::string key = is_path ? (surfaces > 1 && s == 0 ? "pathtile" : "path") : _mat_key(mesh->surface_material(s).get());
    keys.push_back(key);
    // One built surface makes the whole mesh built, as it gets a single body.
    if (built_kind(key)) built = true;
  }
  for (int s = 0; s < surfaces; ++s) {
    const std::string& key = keys[size_t(s)];
    std::shared_ptr<Material> look;
    int slot = blend_slot(key);
    if (view > 0.0f && slot >= 0) {
      GroundBlendMap* blend = _blend_map();
      look = blend->mats[size_t(slot)];
      // The triangles go in already in world space, because one weight map covers all the meshes.
      blend->add(slot, mesh->surface_arrays(s), xf);
    } else if (key == "rooftile") {
      look = _roof(mesh->surface_arrays(s), xf);
    } else {
      // A key that no table row knows is drawn as grass, the same fallback that the surface names
      // use below.
      const SurfaceRow* row = surface_row(key);
      look = _ground(row ? *row : *surface_row("grass"));
    }
    mi->set_surface_override_material(s, look);
  }
  if (view > 0.0f) mi->set_visibility_range(0.0f, view, 0.0f, 10.0f, VisibilityFade::SELF);

  if (starts(name, "cube_bushes")) {
    // A bush is round seen from above, so a walker meeting it anywhere slides round it: the hollows
    // between its balls, as triangles, held a walker who came at them head-on.
    for (int s = 0; s < surfaces; ++s)
      for (const BushStand& b : bush_stands(mesh->surface_arrays(s), xf)) {
        auto made = std::make_unique<StaticBody3D>("Bush");
        made->set_collision_layer(1);
        made->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::cylinder(b.radius, b.height)));
        made->set_meta("surface", std::string("grass"));
        auto* body = mi->add_child(std::move(made));
        // The cylinder is placed by its middle, so a foot at height 2 and a height of 1 put it at
        // 2.5. Setting the global transform after add_child also keeps the mesh's own scale and
        // turn off the body.
        body->set_global_transform(Transform3D(Basis(), b.foot + Vec3(0.0f, b.height / 2.0f, 0.0f)));
        body->add_to_group("ground");
      }
    // Bushes get no triangle body besides their cylinders.
    return;
  }

  // Bodies take no uneven scale: the body stands at the mesh's place and turn, its triangles carry the
  // mesh's scale.
  const Basis turn = xf.basis.orthonormalized();
  // Splits the basis so that xf.basis equals turn times stretch. For a mesh doubled along x and
  // not turned, stretch carries a corner at x = 1 to x = 2.
  const Basis stretch = turn.inverse() * xf.basis;
  std::vector<Vec3> faces;
  // The surfaces follow one another in a single list, so a face number runs on from one surface
  // into the next; _kind_of relies on this order.
  for (int s = 0; s < surfaces; ++s) faces_of(mesh->surface_arrays(s), Transform3D(stretch, Vec3(0)), faces);
  if (faces.empty()) return;
  auto made = std::make_unique<StaticBody3D>("Body");
  // The body inherits the mesh's basis as its child, and the inverse stretch cancels the scale in
  // it: turn times stretch times the inverse leaves just turn.
  made->set_transform(Transform3D(stretch.inverse(), Vec3(0)));
  made->set_collision_layer(1);
  made->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::triangle_mesh(faces, true)));
  auto* body = mi->add_child(std::move(made));
  // The "built" meta lets _ground_under look through paths and buildings to the land beneath; such
  // bodies also stay out of the "ground" group.
  if (built) {
    body->set_meta("built", true);
    if (is_path) body->set_meta("surface", std::string("cobble"));
  } else {
    body->add_to_group("ground");
  }
  if (body->has_meta("surface")) return;
  if (surfaces == 1) {
    const char* kind = built_kind(keys[0]);
    body->set_meta("surface", std::string(kind ? kind : surface_row(keys[0]) ? keys[0] : "grass"));
  } else {
    // With several materials no single kind is right, so "surface" stays unset and _kind_of goes
    // on to look up the face that was hit.
    body->set_meta("surface_by_face", true);
  }
}

// If the drop finds water, a steep slope or nothing at all, spawn keeps the value it had. The
// collision bodies must already be in the physics space.
void HubMap::place(PhysicsServer* space) {
  if (auto dry = _drop(space, SPAWN_AT)) spawn = *dry + Vec3(0, SPAWN_LIFT, 0);
}

namespace {
// Triangles of a triangle shape bucketed by 4 m cells seen from above, built once per shape, so
// that naming the triangle a ray hit costs a handful of tests.
struct FaceGrid {
  // The grids are keyed by address, and a new shape may get the address of one that is gone. The
  // weak pointer shows that without keeping the old shape alive.
  std::weak_ptr<Shape3D> shape;
  float x0 = 0, z0 = 0;
  int nx = 0, nz = 0;
  std::vector<std::vector<int>> cells;
  static constexpr float CELL = 4.0f;
  int index(float x, float z) const {
    // Points outside the grid go to the nearest border cell. With x0 at -10 and at least four
    // columns, x = 3 gives 13 / 4 and so column 3.
    int i = std::clamp(int((x - x0) / CELL), 0, nx - 1), j = std::clamp(int((z - z0) / CELL), 0, nz - 1);
    return j * nx + i;
  }
};

const FaceGrid& face_grid(const std::shared_ptr<Shape3D>& shape) {
  static std::map<const Shape3D*, FaceGrid> grids;
  FaceGrid& g = grids[shape.get()];
  if (g.shape.lock() == shape) return g;
  g = FaceGrid();
  g.shape = shape;
  const auto f = shape->faces();
  // A shape without faces leaves cells empty, which callers must test before they ask for an
  // index.
  if (f.empty()) return g;
  float x1 = f[0].x, z1 = f[0].z;
  g.x0 = f[0].x, g.z0 = f[0].z;
  for (const Vec3& p : f) g.x0 = std::min(g.x0, p.x), g.z0 = std::min(g.z0, p.z), x1 = std::max(x1, p.x), z1 = std::max(z1, p.z);
  // The extra cell takes in points on the far edge: a width of 8 m makes three columns, and x0 + 8
  // falls in column 2.
  g.nx = std::max(1, int((x1 - g.x0) / FaceGrid::CELL) + 1), g.nz = std::max(1, int((z1 - g.z0) / FaceGrid::CELL) + 1);
  g.cells.assign(size_t(g.nx) * size_t(g.nz), {});
  for (size_t i = 0; i + 2 < f.size(); i += 3) {
    float ax = std::min({f[i].x, f[i + 1].x, f[i + 2].x}), bx = std::max({f[i].x, f[i + 1].x, f[i + 2].x});
    float az = std::min({f[i].z, f[i + 1].z, f[i + 2].z}), bz = std::max({f[i].z, f[i + 1].z, f[i + 2].z});
    // A triangle is listed in all cells that its rectangle touches, so a look into one cell finds
    // it. With five columns, corners in cells 6 and 13 mean rows 1 to 2 and columns 1 to 3, six
    // cells in all.
    int i0 = g.index(ax, az), i1 = g.index(bx, bz);
    for (int j = i0 / g.nx; j <= i1 / g.nx; ++j)
      for (int k = i0 % g.nx; k <= i1 % g.nx; ++k) g.cells[size_t(j * g.nx + k)].push_back(int(i / 3));
  }
  return g;
}
}  // namespace

int HubMap::_face_of(const RayResult& hit) {
  if (!hit.collider || hit.shape < 0) return -1;
  int k = 0;
  for (const auto& c : hit.collider->children()) {
    auto* cs = dynamic_cast<CollisionShape3D*>(c.get());
    if (!cs) continue;
    // hit.shape counts the collision shapes alone, so other children of the body must not move k
    // on.
    if (k++ != hit.shape) continue;
    if (!cs->shape() || cs->shape()->kind() != Shape3D::Kind::TriangleMesh) return -1;
    // The ray does not name the triangle: find the one the hit point lies on.
    Vec3 p = cs->global_transform().affine_inverse().xform(hit.point);
    const Shape3D& shape = *cs->shape();
    const FaceGrid& grid = face_grid(cs->shape());
    if (grid.cells.empty()) return -1;
    int best = -1;
    // A triangle counts if its plane passes within 2 cm of the point, and the nearest one wins.
    float best_d = 0.02f;
    for (int t : grid.cells[size_t(grid.index(p.x, p.z))]) {
      const auto f = shape.triangle(size_t(t));
      Vec3 n = glm::cross(f[1] - f[0], f[2] - f[0]);
      float len = glm::length(n);
      // A triangle without area has no normal to divide by.
      if (len <= 0.0f) continue;
      float d = std::fabs(glm::dot(p - f[0], n / len));
      if (d >= best_d) continue;
      auto w = barycentric(p, f[0], f[1], f[2]);
      // The slightly negative limit lets a hit on an edge shared by two triangles count despite
      // rounding.
      if (w && w->x >= -1e-3f && w->y >= -1e-3f && w->z >= -1e-3f) best = t, best_d = d;
    }
    return best;
  }
  return -1;
}

std::optional<GroundHit> HubMap::_ground_under(PhysicsServer* space, const Vec3& p) const {
  if (!space) return std::nullopt;
  // Built things and rafts are excluded one body at a time and the ray is cast again from the top,
  // so the land under a bridge or house is found. After six such bodies the search gives up.
  std::vector<BodyId> skip;
  for (int round = 0; round < 7; ++round) {
    RayQuery q;
    q.from = p + Vec3(0, 60, 0);
    q.to = p - Vec3(0, 50, 0);
    q.mask = 1;
    q.exclude = skip;
    RayResult r;
    if (!space->ray(q, r) || !r.hit) return std::nullopt;
    if (!(r.collider && r.collider->get_meta_bool("built")) && !on_raft(r.collider))
      return GroundHit{r.point, r.normal, r.collider, r.body, _face_of(r)};
    skip.push_back(r.body);
    if (skip.size() >= 6) return std::nullopt;
  }
  return std::nullopt;
}

// Where no ground is found the point's own height comes back, so a caller cannot tell a miss from
// ground at that height.
float HubMap::ground_height(PhysicsServer* space, const Vec3& p) const {
  auto hit = _ground_under(space, p);
  return hit ? hit->position.y : p.y;
}

// Unlike _ground_under this takes the first thing below the sky, built or not, and then refuses it
// if it is wet, under the lake or too steep.
std::optional<Vec3> HubMap::_drop(PhysicsServer* space, const Vec3& p) const {
  if (!space) return std::nullopt;
  RayQuery q;
  q.from = Vec3(p.x, 60, p.z);
  q.to = Vec3(p.x, -50, p.z);
  q.mask = 1;
  RayResult r;
  if (!space->ray(q, r) || !r.hit) return std::nullopt;
  if (r.point.y < WET) return std::nullopt;
  if (_has_lake() && inside_xz(_lake, r.point, 0.0f) && r.point.y < _lake.end().y - 0.05f) return std::nullopt;
  // A normal with y at 0.75 belongs to a slope of about 41 degrees.
  if (r.normal.y < 0.75f) return std::nullopt;
  return r.point;
}

const std::vector<Vec3>& HubMap::_lake_tris() const {
  if (!_lake_ready) {
    // The flag is set before the work, so a map without a lake does not try again at each
    // question. The triangles are held in world space, so a lake moved later is not followed.
    _lake_ready = true;
    _lake_world.clear();
    if (_lake_mesh && _lake_mesh->mesh()) {
      Transform3D xf = _lake_mesh->global_transform();
      for (int s = 0; s < _lake_mesh->mesh()->surface_count(); ++s) faces_of(_lake_mesh->mesh()->surface_arrays(s), xf, _lake_world);
    }
  }
  return _lake_world;
}

const std::vector<Vec3>& HubMap::_fall_tris() const {
  if (!_fall_ready) {
    _fall_ready = true;
    _fall_world.clear();
    if (_fall && _fall->mesh()) {
      Transform3D xf = _fall->global_transform();
      for (int s = 0; s < _fall->mesh()->surface_count(); ++s) faces_of(_fall->mesh()->surface_arrays(s), xf, _fall_world);
      // The box is filled along with the triangles, which is why fall_y asks for the triangles
      // before it reads the box.
      _fall_box = _fall->mesh()->aabb().transformed(xf);
    }
  }
  return _fall_world;
}

float HubMap::water_y(const Vec3& p) const {
  if (!_has_lake() || !inside_xz(_lake, p, 0.5f)) return 0.0f;
  float y = highest_crossing(_lake_tris(), p.x, p.z, _lake.end().y + 2.0f);
  // Inside the lake's box but off its surface the crossing is minus infinity, and the maximum
  // turns that into 0, the same answer as outside the box.
  return std::max(0.0f, y);
}

float HubMap::fall_y(const Vec3& p, float grow) const {
  if (!_fall || !_fall->is_inside_tree()) return NEG_INF;
  const auto& tris = _fall_tris();
  if (!inside_xz(_fall_box, p, grow + 0.1f)) return NEG_INF;
  const float top = _fall_box.end().y + 2.0f;
  float best = highest_crossing(tris, p.x, p.z, top);
  // Besides the point itself four points around it are tried, so a thin, nearly upright sheet of
  // water is still met by a body of some width.
  if (grow > 0.0f)
    for (Vec2 d : {Vec2(grow, 0), Vec2(-grow, 0), Vec2(0, grow), Vec2(0, -grow)})
      best = std::max(best, highest_crossing(tris, p.x + d.x, p.z + d.y, top));
  return best;
}

bool HubMap::is_wet(const Vec3& p, float margin) const {
  if (p.y < WET + margin) return true;
  if (!_has_lake() || !inside_xz(_lake, p, margin) || p.y >= _lake.end().y + margin) return false;
  // Outside the tree the finer test against the lake's triangles is left out, and the box alone
  // decides.
  if (!is_inside_tree()) return true;
  return p.y < water_y(p) + WET + margin;
}

std::string HubMap::_kind_of(const RayResult& hit) const {
  const CollisionObject3D* body = hit.collider;
  if (!body) return "grass";
  // The checks run from the most particular to the most general: a separate kind for upward faces
  // (a normal y above 0.6, slopes under about 53 degrees), then the body's single kind, then the
  // material of the face that was hit.
  if (body->has_meta("surface_top") && hit.normal.y > 0.6f) return body->get_meta_string("surface_top");
  if (body->has_meta("surface")) return body->get_meta_string("surface");
  auto* mi = dynamic_cast<const MeshInstance3D*>(body->parent());
  if (!mi || !mi->mesh() || mi->mesh()->surface_count() == 0) return "grass";
  const auto& mesh = mi->mesh();
  int face = _face_of(hit), s = 0;
  if (face >= 0) {
    int run = 0;
    for (s = 0; s < mesh->surface_count(); ++s) {
      // Adds up triangles until the face falls within the sum: with surfaces of 100 and 40
      // triangles, face 120 is past 100 but below 140 and so belongs to surface 1.
      run += int(mesh->surface_arrays(s).draw_count() / 3);
      if (face < run) break;
    }
    // A face beyond the last sum takes the last surface; a face that was not found at all leaves s
    // at 0.
    s = std::min(s, mesh->surface_count() - 1);
  }
  std::string key = _mat_key(mesh->surface_material(s).get());
  if (const char* k = built_kind(key)) return k;
  return surface_row(key) ? key : "grass";
}

std::string HubMap::surface_near(PhysicsServer* space, const Vec3& p) const {
  if (!space) return "";
  const Vec3 dirs[] = {{0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}};
  std::optional<RayResult> best;
  // Hits must lie closer than 0.3 m to the point, and among the six directions the closest one
  // wins.
  float best_d = 0.3f;
  for (const Vec3& d : dirs) {
    // Each ray starts 3 m before the point and ends 1 m behind it, so that it meets the near side
    // of a floor, wall or ceiling even when the point lies slightly inside it.
    Vec3 from = p - d * 3.0f;
    const Vec3 to = p + d * 1.0f;
    RayResult r;
    bool found = false;
    for (int hop = 0; hop <= 6; ++hop) {
      RayQuery q;
      q.from = from;
      q.to = to;
      q.mask = 1;
      if (!space->ray(q, r) || !r.hit) break;
      if (glm::distance(r.point, p) < 0.3f) {
        found = true;
        break;
      }
      if (glm::dot(r.point - p, d) >= 0.0f) break;  // past the point: nothing nearer lies ahead
      // The next cast starts 2 mm past this hit, or it would meet the same face again.
      from = r.point + d * 0.002f;
    }
    if (!found) continue;
    float dist = glm::distance(r.point, p);
    if (dist < best_d) best_d = dist, best = r;
  }
  if (!best) {
    const Vec2 probes[] = {{0.5f, 1.0f}, {10.0f, 1.0f}, {1.7f, 2.3f}};
    // The fallback casts straight down over different spans and takes the first close hit. For a
    // point at height 5 the first probe runs from 5.5 to 4, the second from 15 to 4.
    for (const Vec2& pr : probes) {
      RayQuery q;
      q.from = p + Vec3(0, pr.x, 0);
      q.to = p - Vec3(0, pr.y, 0);
      q.mask = 1;
      RayResult r;
      if (space->ray(q, r) && r.hit && glm::distance(r.point, p) < 0.3f) {
        best = r;
        break;
      }
    }
  }
  return best ? _kind_of(*best) : std::string();
}

Vec3 HubMap::old_man_spot(PhysicsServer* space) const {
  std::optional<Vec3> found;
  float best = std::numeric_limits<float>::max();
  // Tries a grid of 13 by 13 points one metre apart and keeps the fitting one nearest to
  // OLD_MAN_AT; of equally near ones the first stays.
  for (int dx = -6; dx <= 6; ++dx)
    for (int dz = -6; dz <= 6; ++dz) {
      Vec3 at = OLD_MAN_AT + Vec3(float(dx), 0, float(dz));
      auto hit = _ground_under(space, at);
      // The ground must leave room under the metal roof, lie above 0.3 and be no steeper than
      // about 32 degrees.
      if (!hit || hit->position.y >= METAL_ROOF_Y - OLD_MAN_ROOM || hit->position.y <= 0.3f || hit->normal.y <= 0.85f) continue;
      float d = glm::distance(at, OLD_MAN_AT);
      if (d < best) best = d, found = hit->position;
    }
  // The fallback is measured from spawn, so place has to run first for it to fit the map.
  if (!found) return spawn + Vec3(4, -1.2f, 3);
  Vec3 spot = *found + Vec3(0, 0, OLD_MAN_OFF_WALL);
  // Stepping off the wall may change the ground's height, so it is looked up again at the new
  // place.
  spot.y = ground_height(space, spot);
  print(strf("old man at (%.2f, %.2f, %.2f)", spot.x, spot.y, spot.z));
  return spot;
}

std::unique_ptr<MapView> MapView::load(const std::string& path) {
  // root owns the whole model until its children are moved to the view, so the early returns free
  // everything that was loaded.
  auto root = ModelScene::load(path);
  if (!root) {
    log_error("MapView: the hub scene " + path + " is missing or unreadable; there is no hub to stand on");
    return nullptr;
  }
  auto view = std::make_unique<MapView>();
  view->scene_file = path;
  // The file's own root node (the view) stands under the model's root; its children are the scene's.
  Node* top = root.get();
  while (!top->find_child("AlphaMap", false) && top->child_count() == 1) top = top->get_child(0);
  // Another model in the hub's place (a kit, an avatar) reads fine but holds no island.
  if (!top->find_child("AlphaMap", false)) {
    log_error("MapView: " + path + " is not the hub scene (it has no \"AlphaMap\"); there is no hub to stand on");
    return nullptr;
  }
  while (top->child_count() > 0) top->get_child(0)->reparent(view.get());
  return view;
}

void MapView::ready() {
  // Village houses are kept in the scene as plans and built from the house kit here.
  if (Node* village = find_child("Village", false))
    for (size_t i = 0; i < village->child_count(); ++i) {
      auto* house = dynamic_cast<Node3D*>(village->get_child(i));
      // A house that already has a "Body" is left alone, so it is not filled twice.
      if (!house || house->find_child("Body", false) || !house->has_meta("house")) continue;
      const Json* plan = nullptr;
      // The cast gives null when the meta holds another type, which then counts as an unreadable
      // plan.
      if (const std::any* a = house->meta_ptr("house")) plan = std::any_cast<Json>(a);
      HouseSpec spec;
      float depth = -1.0f;
      if (!plan || !house_spec(*plan, spec, depth)) {
        log_warn("MapView: the house " + house->name() + " has no readable plan; it is left out");
        continue;
      }
      auto built = KitBuilder::build(spec, depth);
      if (!built) continue;
      // The built house stands unscaled (its drawing carries the kit's scale, its collision is
      // built at it): its parts move under the house's own node.
      while (built->child_count() > 0) {
        // Child 0 is taken each time because moving it away shortens the list.
        Node* c = built->get_child(0);
        c->reparent(house);
        if (auto* body = dynamic_cast<CollisionObject3D*>(c)) body->set_meta("built", true);
      }
    }
  // The scene's light map says whether it holds baked light.
  if (Node* lm = find_child("LightmapGI", false)) baked_light = baked_light || lm->get_meta_bool("baked");
  // The houses take the flat look as everything built for the world does.
  if (Node* village = find_child("Village", false)) Look::flatten(village);
  // The spots are gathered in world space, as _dress compares them with world boxes.
  std::vector<Vec3> spots;
  Node* torches = find_child("Torches", false);
  if (torches)
    for (const auto& c : torches->children())
      if (auto* t = dynamic_cast<Node3D*>(c.get())) spots.push_back(t->global_position());
  if (!map) {
    map = add_child(std::make_unique<HubMap>("Map"));
    map->light_spots = spots;
    Node* alpha = find_child("AlphaMap", false);
    // build accepts the null node: there are then no meshes to dress, but the sea is still made.
    if (!alpha) log_error("MapView: the hub scene has no \"AlphaMap\"; the island is not dressed");
    map->build(alpha);
  }
  if (baked_light && torches)
    for (const auto& c : torches->children())
      if (auto* light = dynamic_cast<Node3D*>(c->find_child("Light", false))) light->hide();
}

void ColliderBuffer::register_body(Node* body, float) {
  if (!body || !body->is_inside_tree()) log_error("ColliderBuffer.register: body must be in the tree");
}

}  // namespace vt
