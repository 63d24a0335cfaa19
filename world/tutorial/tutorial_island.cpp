/*
 * Builds a floating island and two decorative waterfalls over the hub map, then runs a first-time
 * sequence on them: pull a sword from a stone, pass a wall, jump off, land by the stump. The
 * sequence is the string state, which goes "stone", "open", "falling", "done", "off";
 * physics_process() drives it and _landed() ends it. build() has to come first, since it sets the
 * landing points, reads the model and returns where the player starts; add_slime() and
 * hide_world() do nothing without what it made. Terrain triangles stay in _tris in the island's
 * own frame, where the floor is y 0, and _ground_y() answers height questions from them. Nodes
 * that hide_world() switches off are listed with their old mode, and _show_world() and _restore()
 * bring them back.
 */
#include "world/tutorial/tutorial_island.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/time.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/omni_light_3d.h"
#include "enemies/slime.h"
#include "enemies/slime_spawner.h"
#include "game/avatar/synth_sfx.h"
#include "game/progress/quest_state.h"
#include "game/save/save_game.h"
#include "player/air_glide.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "world/hub/hub_map.h"
#include "world/stump/stump_site.h"

namespace vt {

namespace {

constexpr float PI_F = 3.14159265f;
// Stands for "no ground here" in the height functions. Comparisons with it are false, so callers
// have to test std::isnan before they use a height.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Unit direction in the x-z plane; heights are ignored. Points less than 0.0001 apart on the plane
// give the fallback, which avoids a division by zero.
Vec3 flat_dir(const Vec3& from, const Vec3& to, const Vec3& fallback) {
  Vec3 d(to.x - from.x, 0.0f, to.z - from.z);
  const float l = glm::length(d);
  return l > 1e-4f ? d / l : fallback;
}

// Flat-shaded triangles with a per-vertex colour into one surface.
struct Builder {
  MeshArrays a;
  // Corners are not shared between triangles and no indices are written: three corners with one
  // normal are what keeps the facets flat.
  void tri(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& n, const Color& c0, const Color& c1,
           const Color& c2) {
    for (const Vec3& p : {p0, p1, p2}) a.positions.push_back(p);
    for (int i = 0; i < 3; ++i) a.normals.push_back(n);
    a.colors.push_back(c0);
    a.colors.push_back(c1);
    a.colors.push_back(c2);
  }
};

Color tinted(const Color& tint, float s) { return Color(tint.r * s, tint.g * s, tint.b * s, 1.0f); }

// The triangles of a mesh node's first surface in the island frame (index order, else vertex order).
std::vector<Vec3> world_tris(const MeshInstance3D& node, const Transform3D& model) {
  std::vector<Vec3> out;
  const std::shared_ptr<Mesh>& mesh = node.mesh();
  if (!mesh || mesh->surface_count() < 1) return out;
  const MeshArrays& s = mesh->surface_arrays(0);
  if (s.primitive != PrimitiveKind::TRIANGLES) return out;
  // Only the node's own transform is applied below the model transform, which fits nodes that hang
  // directly under the model's root, the ones read_model() looks at.
  const Transform3D xf = model * node.transform();
  if (!s.indices.empty()) {
    for (uint32_t i : s.indices)
      if (i < s.positions.size()) out.push_back(xf.xform(s.positions[i]));
  } else {
    out.reserve(s.positions.size());
    for (const Vec3& p : s.positions) out.push_back(xf.xform(p));
  }
  // Drops a trailing incomplete triangle, so 10 points become 9 and callers can step by three.
  out.resize(out.size() / 3 * 3);
  return out;
}

std::vector<Vec3> relative(const std::vector<Vec3>& tris, const Vec3& c) {
  std::vector<Vec3> out(tris);
  for (Vec3& p : out) p -= c;
  return out;
}

AABB bounds_of(const std::vector<Vec3>& pts) {
  if (pts.empty()) return AABB();
  Vec3 lo = pts[0], hi = pts[0];
  for (const Vec3& p : pts) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return AABB(lo, hi - lo);
}

// Finds the height y at which the vertical line through o meets triangle a, b, c, and accepts it
// only at or below o. The height test comes last, so y may have been written even when the result
// is false; read it only after true.
bool ray_down(const Vec3& o, const Vec3& a, const Vec3& b, const Vec3& c, float& y) {
  // A vertical ray against a triangle: barycentric weights in the x-z plane.
  const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
  // d is twice the signed area of the triangle seen from above. A vertical or collapsed triangle
  // has almost none and would divide by zero.
  if (std::fabs(d) < 1e-9f) return false;
  // For a (0,0,0), b (2,0,0), c (0,4,2) and o at x 0.5, z 0.5, d is 4 and the weights are 0.5,
  // 0.25 and 0.25, so the height is 0.25 * 4 = 1.
  const float w0 = ((b.z - c.z) * (o.x - c.x) + (c.x - b.x) * (o.z - c.z)) / d;
  const float w1 = ((c.z - a.z) * (o.x - c.x) + (a.x - c.x) * (o.z - c.z)) / d;
  const float w2 = 1.0f - w0 - w1;
  // A weight of exactly 0 passes, so a point on an edge shared by two triangles is not lost
  // between them.
  if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) return false;
  y = w0 * a.y + w1 * b.y + w2 * c.y;
  return y <= o.y;
}

// The parent owns the body and the returned pointer is only borrowed. Setting the layer from 1 to
// 0 is how pull_out() and _landed() later switch such a body off.
StaticBody3D* make_body(Node3D& parent, const std::string& name) {
  auto* b = parent.add_child(std::make_unique<StaticBody3D>(name));
  b->set_collision_layer(1);
  b->set_collision_mask(1);
  return b;
}

}  // namespace

// Class names of 3D nodes that hide_world() leaves visible and running. The match is on the exact
// class_name(), so a renamed class has to be renamed here too.
const std::vector<std::string>& TutorialIsland::keep_classes() {
  // The replication hub and the combat installation are 3D nodes here but stand for services: the
  // room and the hit tests (the big slime's among them) go on while the world is hidden.
  static const std::vector<std::string> k{"MonkePlayer", "MonkeAvatar",   "Lockout",  "DayNight",
                                          "MonkeSword",  "HitSounds",     "MonkeBow", "RewardFx",
                                          "TutorialIsland", "MonkeNet",   "Combat"};
  return k;
}

// The opposite kind of list: hide_world() leaves nodes that are not 3D alone unless their class is
// named here.
const std::vector<std::string>& TutorialIsland::map_classes() {
  static const std::vector<std::string> k{"ColliderBuffer", "PotionSpawner", "FireflyField"};
  return k;
}

TutorialIsland::TutorialIsland() : Node3D("TutorialIsland") {
  set_physics_process(true);
  _start_ms = Time::ticks_msec();
}

TutorialIsland::~TutorialIsland() = default;

bool TutorialIsland::enabled() {
  // Matches "--script" alone or "--script=" as a prefix; an argument such as "--scripted" does not
  // count.
  for (const std::string& a : Args::all())
    if (a == "--script" || a.rfind("--script=", 0) == 0) return false;
  return true;
}

// Reads the flag that _landed() sets, and counts as not done when the flag was never stored.
bool TutorialIsland::done() { return json_truthy(QuestState::flag(ID, FLAG, false)); }

// --- reading the model -------------------------------------------------------------------------------

std::string TutorialIsland::read_model(const std::string& path, Model& out) {
  // A failure returns a phrase that completes the log sentence "the island model <path> ...", and
  // an empty string means success. After a failure out may already hold some of the parts, so it
  // should not be used.
  if (!Paths::exists(path)) return "is missing";
  std::unique_ptr<ModelRoot> root = ModelScene::load(path);
  if (!root) return "cannot be read";
  // Scales by TS and then shifts down, so a model height of FLOOR_Y lands on y 0. under_box() and
  // the fallback heights of 0 rely on the floor being there.
  const Transform3D model(Basis::from_scale(Vec3(TS)), Vec3(0.0f, -FLOOR_Y * TS, 0.0f));
  auto take = [&](const char* name, std::vector<Vec3>& tris) -> std::string {
    MeshInstance3D* m = nullptr;
    for (const auto& c : root->children())
      if (c->name() == name) m = dynamic_cast<MeshInstance3D*>(c.get());
    if (!m) return strf("has no mesh \"%s\" under its root", name);
    tris = world_tris(*m, model);
    if (tris.empty()) return strf("has no triangles in \"%s\"", name);
    // One non-finite vertex would spread into bounds, heights and collision shapes, so the model
    // is refused here, before any node exists.
    for (const Vec3& p : tris)
      if (!is_finite(p)) return strf("has a vertex that is not a number in \"%s\"", name);
    return {};
  };
  for (auto [name, tris] : {std::pair{"Terrain", &out.terrain}, std::pair{"Wall", &out.wall}, std::pair{"wATER", &out.water}})
    if (std::string why = take(name, *tris); !why.empty()) return why;
  // Checked at load time so that _build_island() can make the underside box without a test of its
  // own. The height needs no check because under_box() gives at least 0.1 when it finds a vertex.
  const AABB ub = under_box(out.terrain);
  if (ub.size.x <= 0.0f || ub.size.z <= 0.0f) return "gives \"Terrain\" no vertex under its floor, so it has no solid underside";
  return {};
}

// Makes a solid box for the part below the floor from the vertices with negative y. With none of
// them it returns an empty box, which read_model() turns into an error.
AABB TutorialIsland::under_box(const std::vector<Vec3>& tris) {
  std::vector<Vec3> low;
  for (const Vec3& p : tris)
    if (p.y < 0.0f) low.push_back(p);
  if (low.empty()) return AABB();
  const AABB b = bounds_of(low);
  const float lowest = b.position.y;
  // The box normally ends 0.15 under the floor: a lowest point of -2 gives height 1.85 and a top
  // at -0.15. A shallow underside gets the minimum instead: -0.1 gives height 0.1 and a top at 0.
  const float h = std::max(-0.15f - lowest, 0.1f);
  const Vec3 c = b.position + b.size * 0.5f;
  // Nine tenths of the footprint, centred, so the straight sides of the box keep in from the
  // outermost vertices.
  const Vec3 size(0.9f * b.size.x, h, 0.9f * b.size.z);
  return AABB(Vec3(c.x - size.x * 0.5f, lowest, c.z - size.z * 0.5f), size);
}

// --- materials and meshes ------------------------------------------------------------------------------

std::shared_ptr<StandardMaterial3D> TutorialIsland::_mat(const std::string& tex, float scale, bool triplanar) {
  // Calls with the same texture, scale and projection share one material, so a change to a
  // returned material shows on whatever else uses it. "%g" keeps six significant digits, so scales
  // that differ only beyond those also share.
  const std::string key = tex + "|" + strf("%g", scale) + "|" + (triplanar ? "1" : "0");
  auto it = _mats.find(key);
  if (it != _mats.end()) return it->second;
  auto m = StandardMaterial3D::create();
  m->name = "tutorial_" + key;
  m->albedo_texture = Texture::load(tex);
  // The material is cached even without its texture, so the error is logged once per key and not
  // at each request.
  if (!m->albedo_texture) log_error(strf("TutorialIsland: the texture %s is missing; the island draws plain", tex.c_str()));
  m->texture_filter = TextureFilter::NEAREST_MIPMAP;
  m->triplanar = triplanar;
  m->uv_scale = Vec3(scale);
  m->roughness = 1.0f;
  // Carries the tint and height shading that the mesh builders write into the vertex colours.
  m->vertex_color_use_as_albedo = true;
  _mats[key] = m;
  return m;
}

// Sorts triangles by slope into a grass surface and a side surface. With all_stone true the lot
// goes to the side surface, which then takes DIRT_TEX in place of STONE_TEX.
std::shared_ptr<Mesh> TutorialIsland::_terrain_mesh(const std::vector<Vec3>& tris, bool all_stone) const {
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (const Vec3& p : tris) {
    lo = std::min(lo, p.y);
    hi = std::max(hi, p.y);
  }
  Builder top, side;
  const Color top_tint(0.85f, 1.0f, 0.7f, 1.0f), side_tint(1.0f, 0.92f, 0.8f, 1.0f);
  // Brightness rises with height from 0.6 at the lowest vertex to 1.0 at the highest; halfway up
  // it is 0.8. The 0.01 floor keeps a completely flat mesh from dividing by zero.
  auto shade = [&](const Vec3& p) { return 0.6f + 0.4f * std::clamp((p.y - lo) / std::max(hi - lo, 0.01f), 0.0f, 1.0f); };
  for (size_t i = 0; i + 2 < tris.size(); i += 3) {
    const Vec3 &a = tris[i], &b = tris[i + 1], &c = tris[i + 2];
    // Front faces wind counter-clockwise seen from outside.
    const Vec3 n = safe_normalize(glm::cross(b - a, c - a), Vec3(0, 1, 0));
    // A normal with y above 0.6 means a slope of less than about 53 degrees. A collapsed triangle
    // gets the upward fallback normal and so counts as top.
    const bool is_top = n.y > 0.6f && !all_stone;
    const Color& t = is_top ? top_tint : side_tint;
    (is_top ? top : side).tri(a, b, c, n, tinted(t, shade(a)), tinted(t, shade(b)), tinted(t, shade(c)));
  }
  // _mat() writes to the material cache, which this const method could not do through its own this
  // pointer.
  auto* self = const_cast<TutorialIsland*>(this);
  MeshData d;
  d.name = "tutorial_terrain";
  auto put = [&](Builder& b, const std::string& tex) {
    // An empty builder adds no surface, so surface numbers are not fixed: a mesh with sides only
    // has them at index 0.
    if (b.a.positions.empty()) return;
    b.a.name = tex;
    const int i = d.add_surface(std::move(b.a));
    (void)i;
  };
  // Filled before put(), which moves the arrays away and leaves nothing to test, and in the same
  // order as the put() calls, so that texes[i] belongs to surface i.
  std::vector<std::string> texes;
  if (!top.a.positions.empty()) texes.push_back(GRASS_TEX);
  if (!side.a.positions.empty()) texes.push_back(all_stone ? DIRT_TEX : STONE_TEX);
  put(top, GRASS_TEX);
  put(side, all_stone ? DIRT_TEX : STONE_TEX);
  auto mesh = Mesh::create(std::move(d));
  for (size_t i = 0; i < texes.size(); ++i) mesh->set_surface_material(int(i), self->_mat(texes[i], 0.5f));
  return mesh;
}

std::shared_ptr<Mesh> TutorialIsland::_water_mesh(const std::vector<Vec3>& tris) const {
  float x0 = std::numeric_limits<float>::infinity(), x1 = -x0, z0 = x0, z1 = -x0, ylo = x0;
  for (const Vec3& p : tris) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    z0 = std::min(z0, p.z);
    z1 = std::max(z1, p.z);
    ylo = std::min(ylo, p.y);
  }
  MeshArrays a;
  a.name = "water";
  for (const Vec3& p : tris) {
    // Only the drawn position is raised by 0.03; the bounds and texture coordinates use the height
    // from the model.
    a.positions.push_back(p + Vec3(0.0f, 0.03f, 0.0f));
    a.normals.push_back(Vec3(0, 1, 0));
    const float u = z1 > z0 ? (p.z - z0) / (z1 - z0) : 0.5f;
    // v follows the water's course: the first quarter runs from x1 to x0, the other three quarters
    // from y 0 down to the lowest point. At x0 and half the depth it is 0.25 + 0.375 = 0.625.
    // Limiting the divisor to -0.01 keeps it negative, so water above y 0 clamps to 0.
    const float v = std::clamp((x1 - p.x) / std::max(x1 - x0, 0.01f), 0.0f, 1.0f) * 0.25f +
                    std::clamp(p.y / std::min(ylo, -0.01f), 0.0f, 1.0f) * 0.75f;
    a.uvs.push_back(Vec2(u, v));
  }
  MeshData d;
  d.name = "tutorial_water";
  d.add_surface(std::move(a));
  return Mesh::create(std::move(d));
}

// Each call makes a new material over one shared shader, so a caller can set its own fade
// parameters without touching the other falls. The result is null when the shader cannot be
// loaded, and callers then leave out the override.
std::shared_ptr<ShaderMaterial> TutorialIsland::_fall_mat(float rep, int lanes) const {
  static std::shared_ptr<Shader> shader;
  static bool said = false;
  if (!shader) shader = Shader::load(WATER_SHADER);
  if (!shader) {
    // Loading is tried again at each call while it fails, but the message appears once.
    if (!said) log_error(strf("TutorialIsland: %s is missing; the waterfalls are not drawn", WATER_SHADER));
    said = true;
    return nullptr;
  }
  auto m = ShaderMaterial::create(shader);
  m->name = "sky_waterfall";
  m->render_priority = -1;
  m->transparency = Transparency::ALPHA;
  m->cull_mode = CullMode::DISABLED;
  m->set_param("rep", rep);
  m->set_param("lanes", float(lanes));
  return m;
}

// --- the build ---------------------------------------------------------------------------------------

Vec3 TutorialIsland::build(HubMap* map, PhysicsServer* space, Node3D* pc) {
  // Without a map the spawn is the origin and ground() hands back the height it was given, so the
  // rest of the build still works.
  const Vec3 spawn = map ? map->spawn : Vec3(0.0f);
  auto ground = [&](const Vec3& p) {
    if (!map) return p.y;
    // The map is asked from 30 above the point, so ground that lies higher than the given y can
    // still be found.
    return map->ground_height(space, p + Vec3(0.0f, 30.0f, 0.0f));
  };
  if (stump_place) {
    stump_at = *stump_place;
  } else {
    const Vec3 s = spawn + STUMP_FROM_SPAWN;
    stump_at = Vec3(s.x, ground(s), s.z);
  }
  // Points from the stump towards the spawn. The landing spot lies on that side, and the giant
  // fall comes down FALL_BEHIND away on the other side.
  const Vec3 t = flat_dir(stump_at, spawn, Vec3(1, 0, 0));
  // Clear of the stump's bark as the site measures it from its model.
  Vec3 st = stump_at + t * (StumpSite::outer_radius() + LANDING_PAST);
  stump_top = Vec3(st.x, ground(st), st.z);
  Vec3 l = stump_at - t * FALL_BEHIND;
  // Never lower than y 0, the height at which the tutorial sea is drawn.
  land = Vec3(l.x, std::max(ground(l), 0.0f), l.z);

  // From here to the splash, things are made whether or not the island follows. They read land and
  // stump_top, so both must be set above.
  _giant_fall();
  if (pc) _sky_fall(pc->global_transform().xform(SKY_FALL_FROM_PC), spawn);
  _plop = _sfx(SynthSfx::plop(), 2.0f);
  _plop->set_global_position(stump_top);
  _make_splash();

  // Replay shows the island as the finished run leaves the wall and sea: wall up, sea hidden.
  // State "off" makes physics_process() return at once, and the player starts at the hub.
  if (replay && replay()) {
    if (_build_island()) {
      if (sea) sea->hide();
      if (wall) wall->set_position(Vec3(_wall_x, _wall_y0 + WALL_LIFT, 0.0f));
    }
    state = "off";
    return spawn;
  }
  if (!wanted()) return spawn;
  if (!_build_island()) {
    // No island to stand on: the first run starts at the hub with the sword as a finished run has it.
    if (sword && !sword->owned) {
      sword->set_owned(true);
      if (avatar) sword->stow_now(avatar);
    }
    return spawn;
  }
  // Set only after the island stands, because hide_world() acts in this state and would otherwise
  // hide the hub with nothing in its place.
  state = "stone";
  return to_world(spawn_at);
}

bool TutorialIsland::_build_island() {
  Model m;
  // The model is read before the first add_child, so a failure leaves no half-built nodes to
  // remove.
  if (std::string why = read_model(model, m); !why.empty()) {
    build_error = why;
    log_error(strf("TutorialIsland: the island model %s %s; the first run starts at the hub", model.c_str(), why.c_str()));
    return false;
  }
  _island = add_child(std::make_unique<Node3D>("SkyIsland"));
  _island->set_position(origin());
  // Kept for the island's lifetime: _ground_y() searches these triangles, so the spawn, stone,
  // arrows, orb and slime can be placed only after this line.
  _tris = std::move(m.terrain);
  auto* terrain = _island->add_child(std::make_unique<MeshInstance3D>("Terrain"));
  terrain->set_mesh(_terrain_mesh(_tris, false));

  _body = make_body(*_island, "IslandBody");
  _body->set_meta("surface", std::string("rock"));
  _body->set_meta("surface_top", std::string("grass"));
  _body->add_child(std::make_unique<CollisionShape3D>("Ground", Shape3D::triangle_mesh(_tris, true)));
  const AABB ub = under_box(_tris);
  // The triangle mesh is a surface without volume; the box gives the island a solid inside.
  auto* under = _body->add_child(std::make_unique<CollisionShape3D>("UnderBox", Shape3D::box(ub.size)));
  under->set_position(ub.position + ub.size * 0.5f);

  // The wall's node sits at its box's centre so that raising the node raises mesh and shape.
  const AABB wb = bounds_of(m.wall);
  const Vec3 wc = wb.position + wb.size * 0.5f;
  _wall_x = wc.x;
  // The resting height, to which physics_process() adds the lift while the wall rises.
  _wall_y0 = wc.y;
  wall = _island->add_child(std::make_unique<Node3D>("Wall"));
  wall->set_position(wc);
  // The drawn mesh and the collision shape use the same corners, taken relative to the wall node,
  // so they stay together when it moves.
  const std::vector<Vec3> wall_tris = relative(m.wall, wc);
  auto* wall_mesh = wall->add_child(std::make_unique<MeshInstance3D>("WallMesh"));
  wall_mesh->set_mesh(_terrain_mesh(wall_tris, true));
  _wall_body = make_body(*wall, "WallBody");
  _wall_body->set_meta("surface", std::string("rock"));
  _wall_body->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::triangle_mesh(wall_tris, true)));

  auto* water = _island->add_child(std::make_unique<MeshInstance3D>("Water"));
  water->set_mesh(_water_mesh(m.water));
  if (auto fm = _fall_mat(3.0f, 9)) water->set_material_override(fm);
  water->set_cast_shadow(ShadowCasting::OFF);

  const float gs = _ground_y(SPAWN_XZ.x, SPAWN_XZ.y), gt = _ground_y(STONE_XZ.x, STONE_XZ.y);
  // Where the model has no ground at that point the floor height 0 is used. The extra 1 starts the
  // player above the surface.
  spawn_at = Vec3(SPAWN_XZ.x, (std::isnan(gs) ? 0.0f : gs) + 1.0f, SPAWN_XZ.y);
  stone = Vec3(STONE_XZ.x, std::isnan(gt) ? 0.0f : gt, STONE_XZ.y);

  MeshData sd;
  sd.name = "tutorial_stone";
  sd.add_surface(PrimitiveMeshes::box(STONE_SIZE));
  auto stone_mesh = Mesh::create(std::move(sd));
  stone_mesh->set_surface_material(0, _mat(STONE_TEX, 0.6f));
  auto* stone_node = _island->add_child(std::make_unique<MeshInstance3D>("Stone"));
  stone_node->set_mesh(stone_mesh);
  // The mesh and its collision box share this offset. 0.18 is half of the 0.36 that hilt(),
  // _place_sword() and the orb's first point add to stone, so the numbers have to change together
  // with STONE_SIZE.
  stone_node->set_position(stone + Vec3(0.0f, 0.18f, 0.0f));
  auto* stone_shape = _body->add_child(std::make_unique<CollisionShape3D>("StoneBox", Shape3D::box(STONE_SIZE)));
  stone_shape->set_position(stone + Vec3(0.0f, 0.18f, 0.0f));

  // The order matters: _guide_update() compares ARROW_STEP[i] with the current step for arrow i.
  // The half turn makes the arrows point to negative x, towards the wall and the edge beyond it.
  _arrow(Vec2(1.6f, 0.0f), PI_F);
  _arrow(Vec2(-2.6f, 0.0f), PI_F);
  _arrow(Vec2(-8.0f, 0.0f), PI_F);
  _build_orb();

  MeshData pd;
  pd.name = "tutorial_sea";
  // A thin sheet at y 0 that takes the place of the sea while the world is hidden. _show_world()
  // hides it again when the player falls.
  MeshArrays plane = PrimitiveMeshes::box(Vec3(6000.0f, 0.01f, 6000.0f));
  pd.add_surface(std::move(plane));
  auto sea_mesh = Mesh::create(std::move(pd));
  auto sea_mat = StandardMaterial3D::create();
  sea_mat->name = "tutorial_sea";
  sea_mat->unshaded = true;
  sea_mat->albedo_color = Color(0.1f, 0.42f, 0.72f, 1.0f);
  sea_mesh->set_surface_material(0, sea_mat);
  sea = add_child(std::make_unique<MeshInstance3D>("TutorialSea"));
  sea->set_mesh(sea_mesh);
  sea->set_cast_shadow(ShadowCasting::OFF);
  sea->set_position(Vec3(land.x, 0.0f, land.z));

  _crackle = _sfx(SynthSfx::rumble(), 4.0f);
  _crackle->set_global_position(to_world(Vec3(_wall_x, 2.0f, 0.0f)));
  if (sword) {
    sword->offer();
    _place_sword(0.0f);
  }
  return true;
}

// Height of the highest terrain surface at x, z in the island frame, or NaN when there is none. It
// starts at y 3, so higher surfaces are ignored; hits at -4 and 0.2 give 0.2. It walks through the
// whole triangle list on each call.
float TutorialIsland::_ground_y(float x, float z) const {
  const Vec3 o(x, 3.0f, z);
  float best = NaN;
  for (size_t i = 0; i + 2 < _tris.size(); i += 3) {
    float y;
    if (ray_down(o, _tris[i], _tris[i + 1], _tris[i + 2], y) && (std::isnan(best) || y > best)) best = y;
  }
  return best;
}

// at holds x and z, not a height. No arrow is made where there is no ground.
void TutorialIsland::_arrow(const Vec2& at, float turn) {
  const float g = _ground_y(at.x, at.y);
  if (std::isnan(g)) return;
  MeshArrays a;
  a.name = "arrow";
  auto pt = [](float p, float q) { return Vec3(p, 0.0f, -q); };
  // Two triangles form the shaft, 1.2 long and 0.28 wide, and the last one the head, with its tip
  // at 0.95 along local x.
  const std::array<Vec2, 9> pts{Vec2(-0.9f, -0.14f), Vec2(0.3f, 0.14f),  Vec2(0.3f, -0.14f),
                                Vec2(-0.9f, -0.14f), Vec2(-0.9f, 0.14f), Vec2(0.3f, 0.14f),
                                Vec2(0.3f, -0.42f),  Vec2(0.3f, 0.42f),  Vec2(0.95f, 0.0f)};
  for (const Vec2& p : pts) {
    a.positions.push_back(pt(p.x, p.y));
    a.normals.push_back(Vec3(0, 1, 0));
  }
  MeshData d;
  d.name = "chalk_arrow";
  d.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(d));
  // One material per arrow, because _guide_update() colours lit and unlit arrows differently.
  auto mat = StandardMaterial3D::create();
  mat->name = "chalk_arrow";
  mat->unshaded = true;
  mat->albedo_color = CHALK;
  mat->cull_mode = CullMode::DISABLED;
  auto* n = _island->add_child(std::make_unique<MeshInstance3D>("Arrow"));
  n->set_mesh(mesh);
  n->set_material_override(mat);
  n->set_cast_shadow(ShadowCasting::OFF);
  // The 0.04 lift keeps the flat arrow from flickering against the ground. The scale 1.3 is also
  // the resting size in _guide_update().
  n->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), turn) * Basis::from_scale(Vec3(1.3f)),
                               Vec3(at.x, g + 0.04f, at.y)));
  arrows.push_back(n);
  _arrow_mats.push_back(mat);
}

void TutorialIsland::_build_orb() {
  orb = _island->add_child(std::make_unique<Node3D>("GuideOrb"));
  MeshData cd;
  cd.name = "orb_core";
  cd.add_surface(PrimitiveMeshes::sphere(0.07f, 0.14f, 10, 5));
  auto core = Mesh::create(std::move(cd));
  auto core_mat = StandardMaterial3D::create();
  core_mat->name = "orb_core";
  core_mat->unshaded = true;
  core_mat->albedo_color = lightened(ORB_COLOR, 0.35f);
  core->set_surface_material(0, core_mat);
  _orb_core_node = orb->add_child(std::make_unique<MeshInstance3D>("Core"));
  _orb_core_node->set_mesh(core);
  _orb_core_node->set_cast_shadow(ShadowCasting::OFF);

  MeshData hd;
  hd.name = "orb_halo";
  hd.add_surface(PrimitiveMeshes::sphere(0.3f, 0.6f, 12, 6));
  auto halo = Mesh::create(std::move(hd));
  if (auto shader = Shader::load(ORB_SHADER)) {
    _orb_glow = ShaderMaterial::create(shader);
    _orb_glow->name = "guide_orb";
    _orb_glow->transparency = Transparency::ADDITIVE;
    _orb_glow->depth_write_disabled = true;
    _orb_glow->cull_mode = CullMode::DISABLED;
    _orb_glow->set_param("tint", ORB_COLOR);
    halo->set_surface_material(0, _orb_glow);
  } else {
    log_error(strf("TutorialIsland: %s is missing; the guide orb shows its core only", ORB_SHADER));
  }
  _orb_halo = orb->add_child(std::make_unique<MeshInstance3D>("Halo"));
  _orb_halo->set_mesh(halo);
  _orb_halo->set_cast_shadow(ShadowCasting::OFF);
  _orb_halo->no_outline = true;
  _orb_core_node->no_outline = true;
  // Without the shader the halo has no material of its own and would hide the core, so only the
  // core is shown.
  if (!_orb_glow) _orb_halo->hide();

  // The light hangs under the island and not under the orb, so _guide_update() has to move it
  // along itself.
  lamp = _island->add_child(std::make_unique<OmniLight3D>("OrbLight"));
  lamp->range = 9.0f;
  lamp->energy = 1.0f;
  lamp->color = ORB_COLOR;
  lamp->shadow_enabled = false;
  lamp->specular = 0.0f;

  _chime = _sfx(SynthSfx::chime(), 3.0f);
  _chime->set_volume_db(-9.0f);

  // The same size on screen at any distance and seen through the wall, so a desk player reads the
  // keys from wherever the orb waits.
  hint = orb->add_child(std::make_unique<Label3D>("GuideHint"));
  hint->billboard = BillboardMode::ENABLED;
  hint->fixed_size = true;
  hint->no_depth_test = true;
  hint->pixel_size = 0.0011f;
  hint->font_size = 30;
  hint->outline_size = 10;
  hint->modulate_color = lightened(ORB_COLOR, 0.6f);
  hint->outline_modulate = Color(0.12f, 0.08f, 0.02f, 0.9f);
  hint->render_priority = 2;
  hint->outline_render_priority = 1;
  hint->set_cast_shadow(ShadowCasting::OFF);
  hint->set_position(HINT_OVER);
  hint->hide();

  auto at = [&](float x, float up) {
    const float g = _ground_y(x, 0.0f);
    return Vec3(x, (std::isnan(g) ? 0.0f : g) + up, 0.0f);
  };
  const Vec3 hilt_up(stone.x, stone.y + 0.36f + 0.75f, stone.z);
  // Indexed by guide step. Each path needs at least one point, because _guide_update() reads its
  // last element without a check.
  _orb_path[0] = {hilt_up};
  _orb_path[1] = {at(1.6f, ORB_HOVER), at(_wall_x + 1.0f, 1.3f)};
  // Goes through the wall's gap, rises over the slime's place at 2.6 and comes down to wait
  // further along the path.
  _orb_path[2] = {at(_wall_x - 1.0f, 1.6f), at(SLIME_X, 2.6f), at(-13.4f, 1.4f)};
  orb->set_position(hilt_up);
  lamp->set_position(hilt_up);
  // _guide() accepts only a higher number, so this starts the orb while guide_step is still below
  // 0. Step 0 makes no sound.
  _guide(0);
}

void TutorialIsland::_giant_fall() {
  const float t = HEIGHT + FALL_TOP_Y;
  MeshArrays a;
  a.name = "giant_fall";
  // Plan view of the curtain: a parabola that bulges 1.4 towards x in the middle. u 0 gives (0,
  // -FALL_W/2), u 0.5 gives (1.4, 0) and u 1 gives (0, FALL_W/2).
  auto edge = [](float u) { return Vec2(1.4f * (1.0f - (2.0f * u - 1.0f) * (2.0f * u - 1.0f)), (u - 0.5f) * FALL_W); };
  for (int k = 0; k < 10; ++k) {
    const float u0 = float(k) / 10.0f, u1 = float(k + 1) / 10.0f;
    const Vec2 e0 = edge(u0), e1 = edge(u1);
    const Vec3 b0(e0.x, 0.0f, e0.y), b1(e1.x, 0.0f, e1.y), t0(e0.x, t, e0.y), t1(e1.x, t, e1.y);
    // Two triangles per strip, with v 0 at the top and 1 at the foot.
    for (auto [p, uv] : {std::pair{b0, Vec2(u0, 1.0f)}, std::pair{b1, Vec2(u1, 1.0f)}, std::pair{t1, Vec2(u1, 0.0f)},
                         std::pair{b0, Vec2(u0, 1.0f)}, std::pair{t1, Vec2(u1, 0.0f)}, std::pair{t0, Vec2(u0, 0.0f)}}) {
      a.positions.push_back(p);
      a.uvs.push_back(uv);
      a.normals.push_back(Vec3(1, 0, 0));
    }
  }
  MeshData d;
  d.name = "giant_waterfall";
  d.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(d));
  giant_fall = add_child(std::make_unique<MeshInstance3D>("GiantWaterfall"));
  giant_fall->set_mesh(mesh);
  giant_fall->set_position(land);
  giant_fall->set_cast_shadow(ShadowCasting::OFF);
  giant_fall->no_outline = true;
  if (auto m = _fall_mat(t / 6.0f, 9)) {
    // Turns a length of 16 into a share of the sheet's height, since v runs from 0 to 1 over the
    // whole fall.
    m->set_param("fade_len", 16.0f / t);
    giant_fall->set_material_override(m);
  }
  MeshData fd;
  fd.name = "giant_foam";
  fd.add_surface(PrimitiveMeshes::box(Vec3(3.2f, 0.3f, 1.1f * FALL_W)));
  auto foam_mesh = Mesh::create(std::move(fd));
  auto foam_mat = StandardMaterial3D::create();
  foam_mat->name = "giant_foam";
  foam_mat->unshaded = true;
  foam_mat->albedo_color = Color(0.93f, 0.98f, 1.0f, 1.0f);
  foam_mesh->set_surface_material(0, foam_mat);
  auto* foam = add_child(std::make_unique<MeshInstance3D>("GiantFoam"));
  foam->set_mesh(foam_mesh);
  foam->set_position(land + Vec3(0.0f, 0.02f, 0.0f));
  foam->set_cast_shadow(ShadowCasting::OFF);
}

void TutorialIsland::_sky_fall(const Vec3& at, const Vec3& spawn) {
  sky_fall = add_child(std::make_unique<Node3D>("SkyWaterfall"));
  const Vec3 d = spawn - at;
  // Turns the local x axis, along which the water leaves the rock, towards the spawn. For a spawn
  // straight along positive z the angle is atan2(-5, 0), or -90 degrees, and that carries x onto
  // z.
  sky_fall->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), std::atan2(-d.z, d.x)), at));
  constexpr std::array<std::pair<float, float>, 5> RINGS{{{0.0f, 1.0f}, {-1.4f, 0.98f}, {-6.5f, 0.74f}, {-11.5f, 0.45f}, {-15.5f, 0.2f}}};
  // A fixed seed gives the same rock on each run. Adding, dropping or reordering a random call
  // below changes its shape.
  Rng rng(7151);
  std::array<std::array<Vec3, 11>, 5> ring{};
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 11; ++i) {
      const float ang = TAU * float(i) / 11.0f + 0.21f * float(k);
      const float r1 = rng.randf_range(0.82f, 1.12f);
      // The top ring gets no height jitter, so the rim stays level at y 0.
      const float j = k > 0 ? rng.randf_range(-0.5f, 0.5f) : 0.0f;
      const float r = SKY_ROCK_R * RINGS[size_t(k)].second * r1;
      ring[size_t(k)][size_t(i)] = Vec3(std::cos(ang) * r, RINGS[size_t(k)].first + j, std::sin(ang) * r);
    }
  Builder grass, rock;
  const Color gt(0.85f, 1.0f, 0.7f, 1.0f), rt(0.95f, 0.82f, 0.66f, 1.0f);
  // Accepts corners in either order: if the normal points away from the wanted side (up, or
  // outward from the axis), b and c are swapped. Without this some faces would be wound inward.
  auto add = [&](Vec3 a, Vec3 b, Vec3 c, bool is_grass, bool up) {
    const Vec3 cen = (a + b + c) / 3.0f;
    const Vec3 want = up ? Vec3(0, 1, 0) : safe_normalize(Vec3(cen.x, 0.0f, cen.z), Vec3(1, 0, 0));
    Vec3 n = glm::cross(b - a, c - a);
    if (glm::dot(n, want) < 0.0f) std::swap(b, c);
    n = safe_normalize(glm::cross(b - a, c - a), want);
    const float base = is_grass ? 0.8f : 0.62f;
    // Brightness grows over the 19 units below the rim; grass goes from 0.8 to 1.18 and rock from
    // 0.62 to 1.0.
    auto col = [&](const Vec3& p) { return tinted(is_grass ? gt : rt, base + 0.38f * std::clamp((p.y + 19.0f) / 19.0f, 0.0f, 1.0f)); };
    (is_grass ? grass : rock).tri(a, b, c, n, col(a), col(b), col(c));
  };
  for (int i = 0; i < 11; ++i) add(Vec3(0, 0.6f, 0), ring[0][size_t((i + 1) % 11)], ring[0][size_t(i)], true, true);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 11; ++i) {
      const Vec3 a = ring[size_t(k)][size_t(i)], b = ring[size_t(k)][size_t((i + 1) % 11)];
      const Vec3 c = ring[size_t(k + 1)][size_t((i + 1) % 11)], e = ring[size_t(k + 1)][size_t(i)];
      // The first band below the rim, k 0, still counts as grass, so the turf hangs over the edge.
      add(a, b, c, k == 0, false);
      add(a, c, e, k == 0, false);
    }
  const Vec3 tip(1.2f, -SKY_ROCK_DEPTH, -0.8f);
  for (int i = 0; i < 11; ++i) add(ring[4][size_t(i)], ring[4][size_t((i + 1) % 11)], tip, false, false);
  MeshData rd;
  rd.name = "sky_rock";
  // Grass has to be surface 0 and rock surface 1 to match the two materials set below.
  rd.add_surface(std::move(grass.a));
  rd.add_surface(std::move(rock.a));
  auto rock_mesh = Mesh::create(std::move(rd));
  rock_mesh->set_surface_material(0, _mat(GRASS_TEX, 0.25f));
  rock_mesh->set_surface_material(1, _mat(DIRT_TEX, 0.25f));
  auto* rn = sky_fall->add_child(std::make_unique<MeshInstance3D>("Rock"));
  rn->set_mesh(rock_mesh);
  rn->set_cast_shadow(ShadowCasting::OFF);

  const float lip = 0.86f * SKY_ROCK_R;
  const std::array<Vec3, 5> line{Vec3(lip - 3.0f, 0.62f, 0), Vec3(lip + 0.6f, 0.45f, 0), Vec3(lip + 1.6f, -1.2f, 0),
                                 Vec3(lip + 2.4f, -8.0f, 0), Vec3(lip + 2.8f, -SKY_FALL_LEN, 0)};
  float total = 0.0f;
  // The full length is needed first, so that v grows evenly with distance along the water and not
  // by segment.
  for (size_t i = 0; i + 1 < line.size(); ++i) total += glm::length(line[i + 1] - line[i]);
  MeshArrays sheet;
  sheet.name = "sheet";
  float run = 0.0f;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const Vec3 a = line[i], b = line[i + 1];
    Vec3 w = glm::cross(safe_normalize(b - a, Vec3(1, 0, 0)), Vec3(0, 1, 0));
    // w is half the width, 1.7 to either side. The cross product shrinks to almost nothing on a
    // nearly vertical segment, where it has no usable direction, so the z axis is used; it is the
    // same direction the other segments give.
    w = glm::length(w) < 0.01f ? Vec3(0, 0, 1.7f) : glm::normalize(w) * 1.7f;
    const float va = run / total;
    run += glm::length(b - a);
    const float vb = run / total;
    for (auto [p, uv] : {std::pair{a - w, Vec2(0, va)}, std::pair{a + w, Vec2(1, va)}, std::pair{b + w, Vec2(1, vb)},
                         std::pair{a - w, Vec2(0, va)}, std::pair{b + w, Vec2(1, vb)}, std::pair{b - w, Vec2(0, vb)}}) {
      sheet.positions.push_back(p);
      sheet.uvs.push_back(uv);
      sheet.normals.push_back(Vec3(0, 1, 0));
    }
  }
  MeshData shd;
  shd.name = "sky_sheet";
  shd.add_surface(std::move(sheet));
  auto* sn = sky_fall->add_child(std::make_unique<MeshInstance3D>("Sheet"));
  sn->set_mesh(Mesh::create(std::move(shd)));
  sn->set_cast_shadow(ShadowCasting::OFF);
  sn->no_outline = true;
  if (auto m = _fall_mat(SKY_FALL_LEN / 5.0f, 6)) {
    m->set_param("fade_end", 0.3f);
    sn->set_material_override(m);
  }

  struct Puff {
    Vec3 c;
    float r;
  };
  constexpr std::array<Puff, 7> PUFFS{{{Vec3(0, 0, 0), 9.0f},
                                      {Vec3(7, -1.2f, 4), 6.5f},
                                      {Vec3(-7, -1.0f, -3), 7.0f},
                                      {Vec3(3, 1.6f, -6), 5.5f},
                                      {Vec3(-4, 1.2f, 6), 5.0f},
                                      {Vec3(12, -2.0f, -4), 4.5f},
                                      {Vec3(-12, -1.8f, 3), 4.0f}}};
  MeshArrays cloud;
  cloud.name = "cloud";
  for (const Puff& pf : PUFFS) {
    MeshArrays s = PrimitiveMeshes::sphere(pf.r, 1.1f * pf.r, 12, 5);
    // A sphere's own indices start at 0, so they are moved past the vertices already in the cloud.
    const uint32_t base = uint32_t(cloud.positions.size());
    for (size_t i = 0; i < s.positions.size(); ++i) {
      cloud.positions.push_back(s.positions[i] + pf.c);
      const Vec3 n = i < s.normals.size() ? s.normals[i] : Vec3(0, 1, 0);
      cloud.normals.push_back(n);
      // A smooth step on how far the normal points up: bluish grey underneath, white on top. A
      // normal y of -0.15 gives x 0.5, k 0.5 and the colour 0.89, 0.93, 0.98.
      const float x = std::clamp((n.y * 0.5f + 0.5f - 0.3f) / 0.25f, 0.0f, 1.0f);
      const float k = x * x * (3.0f - 2.0f * x);
      cloud.colors.push_back(Color(0.78f + 0.22f * k, 0.86f + 0.14f * k, 0.96f + 0.04f * k, 1.0f));
    }
    if (s.indices.empty())
      for (size_t i = 0; i < s.positions.size(); ++i) cloud.indices.push_back(base + uint32_t(i));
    else
      for (uint32_t i : s.indices) cloud.indices.push_back(base + i);
  }
  MeshData cdd;
  cdd.name = "sky_cloud";
  cdd.add_surface(std::move(cloud));
  auto cloud_mesh = Mesh::create(std::move(cdd));
  auto cm = StandardMaterial3D::create();
  cm->name = "sky_cloud";
  cm->unshaded = true;
  cm->vertex_color_use_as_albedo = true;
  cloud_mesh->set_surface_material(0, cm);
  auto* cn = sky_fall->add_child(std::make_unique<MeshInstance3D>("Cloud"));
  cn->set_mesh(cloud_mesh);
  cn->set_position(Vec3(lip + 2.8f, -55.0f, 0.0f));
  cn->set_cast_shadow(ShadowCasting::OFF);
}

// The player is a child of this node and not of _island, so a sound is not cut off when _landed()
// disables the island.
AudioPlayer3D* TutorialIsland::_sfx(const std::shared_ptr<AudioSample>& sound, float unit) {
  auto* p = add_child(std::make_unique<AudioPlayer3D>("Sfx"));
  p->set_stream(sound);
  p->set_unit_size(unit);
  p->set_max_distance(60.0f);
  return p;
}

void TutorialIsland::_make_splash() {
  _splash = add_child(std::make_unique<CPUParticles3D>("LandingSplash"));
  _splash->set_amount(40);
  _splash->one_shot = true;
  _splash->explosiveness = 0.95f;
  _splash->lifetime = 1.4f;
  _splash->direction = Vec3(0, 1, 0);
  _splash->spread = 35.0f;
  _splash->initial_velocity_min = 3.0f;
  _splash->initial_velocity_max = 7.0f;
  _splash->gravity = Vec3(0, -9.8f, 0);
  _splash->scale_amount_min = 0.06f;
  _splash->scale_amount_max = 0.16f;
  MeshData d;
  d.name = "splash_drop";
  // A drop is 1 unit across before scaling, so the scale range is its real size, 0.06 to 0.16.
  d.add_surface(PrimitiveMeshes::sphere(0.5f, 1.0f, 6, 3));
  auto mesh = Mesh::create(std::move(d));
  auto mat = StandardMaterial3D::create();
  mat->name = "splash_drop";
  mat->albedo_color = Color(0.85f, 0.95f, 1.0f, 1.0f);
  mesh->set_surface_material(0, mat);
  _splash->set_mesh(mesh);
  _splash->set_cast_shadow(ShadowCasting::OFF);
  // Built silent; _landed() starts the single burst with restart().
  _splash->emitting = false;
  _splash->set_global_position(stump_top);
}

// --- the run -------------------------------------------------------------------------------------------

Vec3 TutorialIsland::hilt() const { return to_world(stone + Vec3(0.0f, 0.36f + HILT_UP, 0.0f)); }

// Places the sword lift above its rest in the stone. sword_lift is stored even when there is no
// sword.
void TutorialIsland::_place_sword(float lift) {
  sword_lift = lift;
  if (!sword) return;
  const float ms = float(Time::ticks_msec() - _start_ms);
  // A tremble with a period of about 105 ms whose swing grows with the lift: none at 0, 0.02
  // radians at 0.05 and the full 0.04 from 0.1 upward.
  const float w = std::sin(0.06f * ms) * 0.04f * std::min(10.0f * lift, 1.0f);
  const Basis b = Basis::from_axis_angle(Vec3(1, 0, 0), PI_F) * Basis::from_axis_angle(Vec3(0, 0, 1), w);
  sword->set_global_transform(Transform3D(b, to_world(stone + Vec3(0.0f, 0.36f + HILT_UP + lift, 0.0f))));
}

Vec3 TutorialIsland::_grip_point(int hand) const {
  // In VR the avatar's grip; at the desk the rig's own hand, which the grip keys and the view move
  // (the drawn desk hands are posed for the eye, not where the hand point is).
  if (player && !player->vr) return player->hand_transform(hand).origin;
  return avatar ? avatar->grip_transform(hand).origin : Vec3(0.0f);
}

// True when a desk player's head is within DESK_REACH of the hilt and looks at it closely enough;
// a larger DESK_AIM_COS narrows the cone. The lower distance limit protects the division below.
bool TutorialIsland::_desk_aims_at_hilt() const {
  if (!player || player->vr) return false;
  const Transform3D head = player->head_transform();
  const Vec3 to = hilt() - head.origin;
  const float d = glm::length(to);
  if (d > DESK_REACH || d < 1e-4f) return false;
  return glm::dot(to / d, -glm::normalize(head.basis.z())) >= DESK_AIM_COS;
}

void TutorialIsland::_pull() {
  if (!avatar || !player) return;
  const bool desk_aim = _desk_aims_at_hilt();
  for (int i = 0; i < 2; ++i) {
    const bool g = player->grip[size_t(i)];
    const Vec3 gp = _grip_point(i);
    // Only a fresh squeeze takes hold, so a fist that was closed before it reached the hilt has to
    // open first. If both hands squeeze in the same step, hand 0 gets it.
    if (_held < 0 && g && !_was_grip[size_t(i)] && (desk_aim || glm::length(gp - hilt()) <= GRAB_RADIUS)) {
      _held = i;
      // The pull is measured from where the hand was at this moment, not from the hilt, so a desk
      // hand that is far from the sword can pull it too.
      _from = gp;
    }
    // Updated for both hands even while one holds, otherwise an old squeeze could look new after a
    // release.
    _was_grip[size_t(i)] = g;
  }
  if (_held < 0) {
    _place_sword(0.0f);
    return;
  }
  if (!player->grip[size_t(_held)]) {
    // Letting go early drops the sword back into the stone, and the next pull starts from zero.
    _held = -1;
    _place_sword(0.0f);
    return;
  }
  const float up = _grip_point(_held).y - _from.y;
  // The sword rises half as far as the hand and never sinks below its rest. It comes free once the
  // hand has gone up by PULL.
  _place_sword(std::clamp(up, 0.0f, PULL) * 0.5f);
  if (up >= PULL) pull_out(_held);
}

void TutorialIsland::pull_out(int hand) {
  // Makes the release happen once; later calls find another state and return.
  if (state != "stone") return;
  state = "open";
  _held = -1;
  if (sword) sword->receive(hand);
  // Zero starts the wall's rise in physics_process(); a negative value means it is at rest.
  _wall_t = 0.0f;
  if (slime) slime->set_physics_process(true);
  if (_crackle) _crackle->play();
  _guide(1);
  // The way is open at once, while the drawn wall is still rising.
  if (_wall_body) _wall_body->set_collision_layer(0);
}

void TutorialIsland::_guide(int n) {
  // Steps only go forward, so physics_process() can ask for step 2 again and again without
  // restarting the orb or its chime.
  if (n <= guide_step || !orb) return;
  guide_step = n;
  _orb_leg = 0;
  _orb_flash = 1.0f;
  if (n > 0 && _chime) {
    _chime->set_global_position(orb->global_position());
    _chime->play();
  }
}

void TutorialIsland::_guide_update(double dt) {
  if (!orb || guide_step < 0) return;
  _orb_t += float(dt);
  // A full flash fades in about 0.83 seconds.
  _orb_flash = std::max(0.0f, _orb_flash - 1.2f * float(dt));
  const std::vector<Vec3>& path = _orb_path[size_t(guide_step)];
  const int last = int(path.size()) - 1;
  const Vec3 target = path[size_t(std::min(_orb_leg, last))];
  Vec3 at = orb->position();
  const float dist = glm::length(target - at);
  if (dist > 0.001f) {
    const float stepv = ORB_SPEED * float(dt);
    // Stops on the target when the step would carry the orb past it.
    at = dist <= stepv ? target : at + (target - at) / dist * stepv;
    orb->set_position(at);
  }
  // The last leg is never passed, so the orb stays at the end of its path and arrived stays true.
  if (_orb_leg < last && glm::length(target - at) < 0.05f) ++_orb_leg;
  const bool arrived = _orb_leg >= last && glm::length(path[size_t(last)] - at) < 0.05f;
  const float p = arrived ? 1.6f : 0.9f;
  const float breathe = 0.5f + 0.5f * std::sin(TAU * _orb_t / p);
  const float k = std::clamp(0.35f + 0.4f * breathe + 0.8f * _orb_flash, 0.0f, 1.6f);
  // The bob moves the core, halo and light but not the orb node, whose position is what the
  // distance tests use.
  const Vec3 bob(0.0f, 0.05f * std::sin(2.1f * _orb_t), 0.0f);
  if (_orb_halo) {
    _orb_halo->set_position(bob);
    _orb_halo->set_scale(Vec3(0.85f + 0.25f * breathe + 0.6f * _orb_flash));
  }
  if (_orb_core_node) _orb_core_node->set_position(bob);
  if (hint) {
    hint->text = DESK_HINTS[size_t(guide_step)];
    // Visibility is set before _place_hint(), which returns at once for a hidden hint.
    hint->set_visible(player && !player->vr);
    _place_hint(float(dt));
  }
  if (_orb_glow) _orb_glow->set_param("glow", 0.22f + 0.3f * k);
  if (lamp) {
    lamp->set_position(at + bob);
    lamp->energy = 0.7f + 0.35f * k;
  }
  const float pulse = 0.6f + 0.4f * std::sin(TAU * _orb_t / 1.1f);
  for (size_t i = 0; i < arrows.size() && i < _arrow_mats.size(); ++i) {
    const bool lit = ARROW_STEP[i] == guide_step;
    const Color c = lit ? CHALK.lerp(CHALK_GLOW, pulse) : CHALK;
    _arrow_mats[i]->albedo_color = c;
    const float s = lit ? 1.3f + 0.12f * pulse : 1.3f;
    Transform3D t = arrows[i]->transform();
    // Rebuilds the basis with the same half turn that _build_island() passes for its arrows; an
    // arrow given another angle would lose it here.
    t.basis = Basis::from_axis_angle(Vec3(0, 1, 0), PI_F) * Basis::from_scale(Vec3(s));
    arrows[i]->set_transform(t);
  }
}

// Keeps the desk hint readable: over the orb while the player faces it, otherwise floating ahead
// of the eyes.
void TutorialIsland::_place_hint(float dt) {
  if (!hint || !orb || !player || !hint->visible()) return;
  const Vec3 over = orb->global_position() + HINT_OVER;
  const Transform3D eye = player->head_transform();
  Vec3 view = -eye.basis.z();
  view.y = 0.0f;
  // Looking straight up or down leaves no flat direction, so the hint stays where it is. Written
  // as a negated comparison, the test also catches NaN.
  if (!(glm::length(view) > 1e-4f) || !is_finite(view)) return;
  view = glm::normalize(view);
  // Seen from above, so looking down at the hilt keeps the words over it.
  Vec3 to = over - eye.origin;
  to.y = 0.0f;
  const float d = glm::length(to);
  const float c = d > 0.3f ? glm::dot(to / d, view) : 1.0f;
  // Two separate limits decide when the hint leaves the orb and when it returns, so it does not
  // jump back and forth around a single angle.
  if (hint_ahead ? c > HINT_BACK : c < HINT_LEAVE) hint_ahead = !hint_ahead;
  Vec3 want = hint_ahead ? eye.origin + view * HINT_AHEAD + Vec3(0.0f, HINT_UP, 0.0f) : over;
  if (!hint_ahead) {
    // Lowered along the vertical until they are no higher in the window than HINT_TOP.
    const Vec3 f = glm::normalize(-eye.basis.z()), u = glm::normalize(eye.basis.y());
    const float ahead = glm::dot(want - eye.origin, f), up = glm::dot(want - eye.origin, u);
    const float gives = u.y - HINT_TOP * f.y;  // how much each metre down lowers them in the window
    // Lowering the hint by s reduces its excess, up minus HINT_TOP times ahead, by s times gives.
    // With a level view gives is 1, so if HINT_TOP were 0.3, an up of 1 at 2 ahead would call for
    // 0.4. The hint is not pushed below eye height, and a steep upward look, where gives nears
    // zero, is left alone.
    if (ahead > 0.05f && up > HINT_TOP * ahead && gives > 0.05f)
      want.y -= std::min((up - HINT_TOP * ahead) / gives, std::max(0.0f, want.y - eye.origin.y));
  }
  const Vec3 now = hint->global_position();
  // Exponential follow: two half steps cover the same share as one whole step, so the motion does
  // not depend on the step rate.
  const float k = 1.0f - std::exp(-HINT_FOLLOW * std::max(dt, 0.0f));
  // A non-finite position would never recover by blending, so the hint jumps to its goal instead.
  hint->set_global_position(is_finite(now) ? now + (want - now) * k : want);
}

void TutorialIsland::add_slime(SlimeSpawner* spawner, PlayerHealth* health) {
  // Needs a built island and works once; a second call keeps the first slime.
  if (!_island || !spawner || slime) return;
  auto made = std::make_unique<Slime>("BigSlime");
  made->kind_id = "big_slime";
  made->player = spawner->rig;
  made->health = health;
  // The spawner holds the slime, which can outlive this node, so the callback asks the reference
  // each time and reports no ground once the island is gone.
  ObjectRef<TutorialIsland> self(this);
  made->ground_at = [self](const Vec3& p) {
    TutorialIsland* t = self.get();
    return t ? t->_slime_ground(p) : NaN;
  };
  slime = spawner->add_child(std::move(made));
  slime->tint(SLIME_DEEP, SLIME_LIGHT);
  const float g = _ground_y(SLIME_X, 0.0f);
  slime->setup(to_world(Vec3(SLIME_X, std::isnan(g) ? 0.0f : g, 0.0f)), 1, SLIME_SEED);
  spawner->append(slime);
  // Held still behind the wall until pull_out() switches it on.
  slime->set_physics_process(state == "open");
}

// Ground height for the slime in world space, or NaN where it may not stand. Subtracting origin()
// is enough to reach the island frame because the island node is only moved, not turned or scaled.
float TutorialIsland::_slime_ground(const Vec3& p) const {
  if (state == "off" || state == "done" || state == "falling") return NaN;
  const Vec3 local = p - origin();
  // While the wall stands, the slime keeps at least 0.7 beyond the wall's centre.
  if (state == "stone" && local.x > _wall_x - 0.7f) return NaN;
  // It keeps to the path's floor, where a desk player walks up to it: not up the banks, and not
  // near the edge the path ends in.
  if (local.x < FALL_X + SLIME_EDGE_KEEP) return NaN;
  const float g = _ground_y(local.x, local.z);
  const float path = _ground_y(local.x, 0.0f);
  // The path's height is taken at z 0 for the same x; ground more than SLIME_BANK above it counts
  // as bank. Where the path itself has no ground, only the slime's own spot decides.
  if (std::isnan(g) || (!std::isnan(path) && g > path + SLIME_BANK)) return NaN;
  return g + origin().y;
}

void TutorialIsland::hide_world(Node* root) {
  if (state != "stone" || !root) return;
  // The sky fall is a child of this node, which the loop skips, so it is hidden separately.
  if (sky_fall && sky_fall->visible()) {
    sky_fall->hide();
    hide_nodes.emplace_back(sky_fall);
  }
  const auto& keep = keep_classes();
  const auto& plain = map_classes();
  for (const auto& c : root->children()) {
    Node* n = c.get();
    // Nodes that are already disabled are left out of the lists, otherwise _restore() would later
    // touch something another part had switched off.
    if (n == this || n == player || n == avatar || n->process_mode() == ProcessMode::Disabled) continue;
    if (skip && skip(n)) continue;
    const std::string cls = n->class_name();
    if (auto* n3 = dynamic_cast<Node3D*>(n)) {
      if (std::find(keep.begin(), keep.end(), cls) != keep.end()) continue;
      // Only nodes that were visible are noted, so those hidden before stay hidden after the
      // restore.
      if (n3->visible()) {
        n3->hide();
        hide_nodes.emplace_back(n3);
      }
    } else if (std::find(plain.begin(), plain.end(), cls) == plain.end()) {
      continue;
    }
    // The old mode has to be stored before the next line overwrites it.
    _off_modes.emplace_back(ObjectRef<Node>(n), n->process_mode());
    n->set_process_mode(ProcessMode::Disabled);
  }
}

// Shows nothing but only fills the _back queue, which physics_process() works off one node per
// step, so the world's return is spread over the fall.
void TutorialIsland::_show_world() {
  std::vector<Node*> queued;
  for (auto& [ref, mode] : _off_modes) {
    Node* n = ref.get();
    if (!n) continue;
    bool noted = false;
    for (auto& h : hide_nodes)
      if (h.get() == n) noted = true;
    _back.push_back({ref, mode, noted});
    queued.push_back(n);
  }
  // Picks up nodes that were hidden but not disabled, such as the sky fall. They are queued with
  // their present mode, so restoring it changes nothing.
  for (auto& h : hide_nodes) {
    Node3D* n = h.get();
    if (!n || std::find(queued.begin(), queued.end(), n) != queued.end()) continue;
    _back.push_back({ObjectRef<Node>(n), n->process_mode(), true});
  }
  _off_modes.clear();
  hide_nodes.clear();
  if (sea) sea->hide();
}

void TutorialIsland::_restore(const Back& b) {
  Node* n = b.node.get();
  // A node freed in the meantime is skipped.
  if (!n) return;
  n->set_process_mode(b.mode);
  if (b.show)
    if (auto* n3 = dynamic_cast<Node3D*>(n)) n3->show();
}

void TutorialIsland::physics_process(double dt) {
  if (state == "off" || !player) return;
  if (state == "stone") {
    _pull();
  } else if (state == "open") {
    // The last guide step begins once the player is 0.3 past the wall's centre.
    if ((player->global_position() - origin()).x < _wall_x - 0.3f) _guide(2);
  }
  if (state == "stone" || state == "open") _guide_update(dt);
  if (_back_at < _back.size()) _restore(_back[_back_at++]);
  if (_wall_t >= 0.0f && wall) {
    _wall_t = std::min(_wall_t + float(dt) / WALL_TIME, 1.0f);
    // Eases in and out: a quarter of the time gives about 0.16 of the lift, half the time gives
    // half.
    const float k = 3.0f * _wall_t * _wall_t - 2.0f * _wall_t * _wall_t * _wall_t;
    wall->set_position(Vec3(_wall_x, _wall_y0 + WALL_LIFT * k, 0.0f));
    if (_wall_t >= 1.0f) _wall_t = -1.0f;
  }
  const Vec3 at = player->global_position();
  // Counts in "stone" too, so a player can fall without having drawn the sword; _landed() makes up
  // for that.
  if ((state == "stone" || state == "open") && at.y < origin().y - FALL_BELOW) {
    state = "falling";
    if (hint) hint->hide();
    _show_world();
    AirGlide::launch(player);
    // From now on a respawn leads to the stump and not back to the island.
    player->respawn_at = stump_top + Vec3(0.0f, 0.5f, 0.0f);
  }
  // A separate test and not an else, so a fall that starts in this step is already braked and
  // checked in it.
  if (state == "falling") {
    if (at.y - stump_top.y < SLOW_ABOVE && player->velocity.y < SLOW_FALL) player->velocity.y = SLOW_FALL;
    // Standing on something counts as a landing only well below the island, so a touch on its own
    // rock does not end the run.
    if (player->swim.in_water || (player->on_floor() && at.y < origin().y - LAND_BELOW)) _landed();
  }
}

void TutorialIsland::_landed() {
  state = "done";
  // A short fall can end before the queue is empty, so the rest of the world comes back here in
  // one go.
  for (; _back_at < _back.size(); ++_back_at) _restore(_back[_back_at]);
  _back.clear();
  _back_at = 0;
  if (_plop) _plop->play();
  if (_splash) _splash->restart();
  // The flag is set before the save is requested; done() reads it on later starts.
  QuestState::set_flag(ID, FLAG, true);
  if (SaveGame::owns) SaveGame::request_save();
  if (player) player->respawn_at = stump_top + Vec3(0.0f, 0.5f, 0.0f);
  if (_island) {
    _island->hide();
    _island->set_process_mode(ProcessMode::Disabled);
  }
  // Hiding a node does not take its body out of collision, so the layers are cleared as well.
  if (_body) _body->set_collision_layer(0);
  if (_wall_body) _wall_body->set_collision_layer(0);
  if (slime && slime->alive()) {
    slime->park();
  }
  // Gives the sword to a player who fell without pulling it out, so the run always ends with it
  // owned if it exists.
  if (sword && !sword->owned) {
    sword->set_owned(true);
    if (avatar) sword->stow_now(avatar);
  }
  // Set before the signal, so listeners already see the tutorial as over and physics_process()
  // does no more work.
  state = "off";
  finished.emit();
}

}  // namespace vt
