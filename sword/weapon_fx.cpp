/*
 * Drives the particles and blade ribbon of a held item from a table of looks. The owner calls
 * set_item() when the item changes, which dresses the two emitters from that item's row, then
 * tick() over and over, which switches them, eases the flare and feeds the ribbon's points to its
 * shader. Particle meshes, their material, the ribbon mesh and the base trail material are statics
 * shared by all instances, filled on first use and emptied by reset(). Emitters, point history and
 * the trail material copy belong to one instance. Until set_item() names an item in the table,
 * tick() emits nothing.
 */
#include "sword/weapon_fx.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "sword/gem_swords.h"

namespace vt {

namespace {

using Row = WeaponFx::Row;
using Idle = WeaponFx::Idle;

// Leaves col2, idle and ext empty and on false, so _dress() falls back to the BLADE box and one
// colour, and tick() finds the row but emits nothing while ENABLED is off.
Row plain(Color col, int n, float life, float v, float g, float size, float min) {
  Row r;
  r.col = col;
  r.n = n;
  r.life = life;
  r.v = v;
  r.g = g;
  r.size = size;
  r.min = min;
  return r;
}

// The minimum speed of 0 lets a bow at rest pass tick()'s speed test, where the other rows need a
// swing.
Row bow_row(Color col, int n, float life, float v, float g, float size) {
  Row r = plain(col, n, life, v, g, size, 0.0f);
  r.ext = Vec3(0.02f, 0.3f, 0.02f);
  return r;
}

Row gem(const char* shape, Color col, Color col2, int n, float life, float v, float g, float size, float spin, Vec3 at, Vec3 ext,
        Idle idle, float streak = 1.0f) {
  Row r = plain(col, n, life, v, g, size, 2.0f);
  r.shape = shape;
  r.col2 = col2;
  r.spin = spin;
  r.at = at;
  r.ext = ext;
  r.idle = idle;
  r.streak = streak;
  r.on = true;
  return r;
}

Idle idle_row(const char* shape, Color col, Color col2, int n, float life, float v, float g, float size) {
  return Idle{shape, col, col2, n, life, v, g, size};
}

// The shared particle looks, by shape, size and streak.
std::map<std::tuple<std::string, float, float>, std::shared_ptr<Mesh>>& meshes() {
  // The float parts of the key are compared exactly. That works because the constructor and
  // _dress() both pass the same table values; a size computed on the fly could miss and add one
  // more mesh.
  static std::map<std::tuple<std::string, float, float>, std::shared_ptr<Mesh>> m;
  return m;
}
std::shared_ptr<StandardMaterial3D>& particle_material() {
  static std::shared_ptr<StandardMaterial3D> m;
  return m;
}
std::shared_ptr<Mesh>& strip() {
  static std::shared_ptr<Mesh> m;
  return m;
}
std::shared_ptr<ShaderMaterial>& trail_material() {
  static std::shared_ptr<ShaderMaterial> m;
  static bool said = false;
  // A failed load leaves m null, so the next WeaponFx built tries again, while said keeps the
  // warning to a single line.
  if (!m) {
    auto sh = Shader::load(WeaponFx::TRAIL_SHADER);
    if (sh) {
      m = ShaderMaterial::create(sh);
      // Blended rather than added: a ruby trail stays ruby against a bright sky.
      m->transparency = Transparency::ALPHA;
      m->cull_mode = CullMode::DISABLED;
    } else if (!said) {
      said = true;
      log_warn(strf("WeaponFx: the trail shader %s is missing; gem swords swing without a trail", WeaponFx::TRAIL_SHADER));
    }
  }
  return m;
}

// Looks the mesh up by its three values and builds it only on a miss, so a shape name, size and
// streak used by several rows or weapons cost one mesh.
std::shared_ptr<Mesh> particle_mesh(const std::string& shape, float size, float streak) {
  auto key = std::make_tuple(shape, size, streak);
  auto& cache = meshes();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  if (!particle_material()) {
    auto m = StandardMaterial3D::create();
    m->unshaded = true;
    // One material serves every row, so a particle's colour has to arrive through its vertex
    // colour and not through the material.
    m->vertex_color_use_as_albedo = true;
    m->transparency = Transparency::ALPHA;
    m->texture_filter = TextureFilter::NEAREST;
    particle_material() = m;
  }
  // Streak stretches only the shard and the box at the end, along Y: the sunstone shard gets 1.8 *
  // 0.016 * 2.2 = 0.063. Both "spark" and an empty shape land in that last branch.
  MeshArrays a;
  if (shape == "shard")
    a = PrimitiveMeshes::sphere(size * 0.5f, 1.8f * size * streak, 4, 1);
  else if (shape == "drop")
    a = PrimitiveMeshes::sphere(size * 0.5f, 1.2f * size, 6, 2);
  else if (shape == "leaf")
    a = PrimitiveMeshes::box(Vec3(size, 0.18f * size, 0.62f * size));
  else
    a = PrimitiveMeshes::box(Vec3(size, size * streak, size));
  MeshData d;
  d.name = "fx_" + (shape.empty() ? std::string("cube") : shape);
  d.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, particle_material());
  cache[key] = mesh;
  return mesh;
}

// Gives colour stops by fraction of a particle's life. Both forms end at alpha 0, so particles
// fade out instead of vanishing. With two colours the change is complete at 0.55: a ruby particle
// living 0.6 s has reached col2 after 0.33 s and from there only fades.
std::vector<std::pair<float, Color>> ramp(const Color& col, const std::optional<Color>& col2) {
  if (col2) {
    Color a = col, b = *col2, c = *col2;
    a.a = 1.0f;
    b.a = 0.9f;
    c.a = 0.0f;
    return {{0.0f, a}, {0.55f, b}, {1.0f, c}};
  }
  Color o = col, t = col;
  o.a = 1.0f;
  t.a = 0.0f;
  return {{0.0f, o}, {1.0f, t}};
}

// Size factor by fraction of life: a quick swell to full size, a slow shrink, then nothing. For a
// life of 1.0 s the peak comes at 0.15 s.
const std::vector<std::pair<float, float>> TWINKLE = {{0.0f, 0.2f}, {0.15f, 1.0f}, {0.6f, 0.85f}, {1.0f, 0.0f}};

}  // namespace

// Built once, on the first call, and const from then on, so the row pointers that _row() hands out
// stay valid for the rest of the run.
const std::map<std::string, Row>& WeaponFx::FX() {
  static const std::map<std::string, Row> table = [] {
    std::map<std::string, Row> t;
    t["sword"] = plain({0.9f, 0.8f, 0.6f}, 8, 0.4f, 0.2f, -0.5f, 0.012f, 3.0f);
    t["steel_sword"] = plain({0.95f, 0.97f, 1.0f}, 10, 0.3f, 0.3f, 0.0f, 0.012f, 3.0f);
    t["axe"] = plain({0.75f, 0.75f, 0.8f}, 8, 0.35f, 0.3f, -1.0f, 0.012f, 3.0f);
    t["bone_sword"] = plain({0.88f, 0.8f, 0.62f}, 14, 0.7f, 0.12f, 0.15f, 0.03f, 2.0f);
    t["cbone_sword"] = plain({1.0f, 0.98f, 0.88f}, 12, 0.5f, 0.5f, -4.0f, 0.014f, 2.5f);
    t["cbone_axe"] = plain({1.0f, 0.98f, 0.88f}, 10, 0.5f, 0.5f, -4.0f, 0.014f, 2.5f);
    t["cbone_pickaxe"] = plain({0.95f, 0.9f, 0.7f}, 10, 0.5f, 0.4f, -4.0f, 0.014f, 2.5f);
    t["diamond_pickaxe"] = plain({0.7f, 1.0f, 1.0f}, 10, 0.4f, 0.3f, -1.0f, 0.012f, 2.5f);
    t["excavator"] = plain({0.85f, 0.55f, 1.0f}, 16, 0.6f, 0.15f, 0.4f, 0.016f, 1.5f);
    t["serpent_sword"] = plain({0.25f, 0.85f, 0.95f}, 26, 0.7f, 0.08f, -2.5f, 0.02f, 1.5f);
    t["lunge_sword"] = plain({0.8f, 1.0f, 1.0f}, 10, 0.22f, 0.0f, 0.0f, 0.01f, 2.5f);
    // plain() takes no streak, so it is set afterwards. The shape is empty, so the mesh is a box
    // 0.01 wide and 0.01 * 12 = 0.12 long.
    t["lunge_sword"].streak = 12.0f;
    t["goblin_blade"] = plain({1.0f, 0.6f, 0.2f}, 10, 0.3f, 0.6f, -3.0f, 0.01f, 3.0f);
    t["goblin_axe"] = plain({1.0f, 0.6f, 0.2f}, 10, 0.3f, 0.6f, -3.0f, 0.01f, 3.0f);
    t["bone_bow"] = bow_row({0.88f, 0.8f, 0.62f}, 5, 0.9f, 0.05f, 0.1f, 0.025f);
    t["skeleton_bow"] = bow_row({0.5f, 1.0f, 0.45f}, 6, 0.9f, 0.05f, 0.2f, 0.02f);
    t["serpent_bow"] = bow_row({0.25f, 0.85f, 0.95f}, 10, 0.7f, 0.03f, -2.0f, 0.018f);
    t["triple_bow"] = bow_row({0.6f, 1.0f, 0.65f}, 7, 0.8f, 0.06f, 0.0f, 0.016f);
    // Reading a gem row by this one: 36 particles living 0.6 s leave at 0.175 to 0.35, are pulled
    // upwards at 0.8, measure 0.017 and turn at up to 500 either way, in a box centred 0.19 up the
    // blade. The nested idle_row() gives the sparkles their own numbers but no place or box.
    t["ruby_blade"] = gem("shard", {1.0f, 0.55f, 0.15f}, {0.9f, 0.08f, 0.05f}, 36, 0.6f, 0.35f, 0.8f, 0.017f, 500.0f, {0, 0.19f, 0},
                          {0.03f, 0.13f, 0.008f},
                          idle_row("spark", {1.0f, 0.7f, 0.25f}, {1.0f, 0.2f, 0.05f}, 10, 1.0f, 0.05f, 0.35f, 0.008f));
    t["emerald_blade"] = gem("leaf", {0.5f, 1.0f, 0.35f}, {0.1f, 0.6f, 0.2f}, 30, 0.9f, 0.3f, -0.7f, 0.02f, 320.0f, {0, 0.2f, 0},
                             {0.035f, 0.12f, 0.008f},
                             idle_row("spark", {0.85f, 1.0f, 0.5f}, {0.2f, 0.9f, 0.35f}, 7, 1.2f, 0.03f, 0.1f, 0.008f));
    t["sapphire_cutlass"] = gem("drop", {0.6f, 0.92f, 1.0f}, {0.1f, 0.4f, 1.0f}, 40, 0.55f, 0.45f, -3.2f, 0.014f, 0.0f,
                                {0, 0.19f, 0}, {0.03f, 0.13f, 0.008f},
                                idle_row("drop", {0.75f, 0.95f, 1.0f}, {0.2f, 0.55f, 1.0f}, 6, 0.8f, 0.0f, -1.6f, 0.007f));
    t["amethyst_fang"] = gem("shard", {0.95f, 0.6f, 1.0f}, {0.45f, 0.12f, 0.85f}, 34, 0.65f, 0.4f, -1.4f, 0.019f, 620.0f,
                             {0, 0.2f, 0}, {0.03f, 0.13f, 0.01f},
                             idle_row("spark", {0.95f, 0.75f, 1.0f}, {0.55f, 0.2f, 1.0f}, 8, 1.3f, 0.03f, 0.05f, 0.008f));
    // The closing 2.2 is the streak. It is above 1, so _dress() also turns these shards along
    // their flight.
    t["sunstone_blade"] = gem("shard", {1.0f, 0.95f, 0.6f}, {1.0f, 0.55f, 0.08f}, 40, 0.55f, 0.3f, 0.35f, 0.016f, 450.0f,
                              {0, 0.2f, 0}, {0.035f, 0.13f, 0.008f},
                              idle_row("spark", {1.0f, 0.92f, 0.55f}, {1.0f, 0.6f, 0.1f}, 10, 1.1f, 0.04f, 0.3f, 0.008f), 2.2f);
    return t;
  }();
  return table;
}

// Builds both emitters switched off and the trail hidden, so nothing shows before set_item() and
// tick() have run.
WeaponFx::WeaponFx() : Node3D("WeaponFx") {
  auto make = [this](const char* name) {
    auto* e = create_child<CPUParticles3D>(name);
    e->emitting = false;
    e->local_coords = false;
    e->emission_shape = CPUParticles3D::EmissionShape::BOX;
    e->emission_box_extents = BLADE;
    e->direction = Vec3(0, 1, 0);
    // A spread of 180 degrees round the up direction means that particles leave in all directions.
    e->spread = 180.0f;
    e->fixed_fps = FPS;
    e->draw_order = CPUParticles3D::DrawOrder::INDEX;
    e->set_cast_shadow(ShadowCasting::OFF);
    return e;
  };
  _swing = make("SwingParticles");
  _idle = make("IdleParticles");
  // Every "on" row's look is made with the first set of effects, so no swing builds a mesh.
  for (const auto& [id, row] : FX()) {
    if (!row.on) continue;
    // These arguments must stay the same as those _dress() passes, down to the streak of 1.0 for
    // idle looks. With another key the mesh made here would go unused and a new one would be built
    // in play.
    particle_mesh(row.shape, row.size, row.streak);
    if (row.idle) particle_mesh(row.idle->shape, row.idle->size, 1.0f);
  }
  _trail = create_child<MeshInstance3D>("Trail");
  // The ring points are global, so the node must not inherit the weapon's transform or the ribbon
  // would be moved twice.
  _trail->set_top_level(true);
  _trail->set_mesh(trail_mesh());
  _trail->set_cast_shadow(ShadowCasting::OFF);
  // Its vertices move in the shader: it is never culled.
  _trail->set_custom_aabb(AABB(Vec3(-1e5f), Vec3(2e5f)));
  _trail->hide();
  if (auto& shared = trail_material()) {
    // Each instance needs its own copy, because colours, points and fade are set as parameters on
    // it. With the shared one, two gem swords would draw each other's trail.
    _trail_mat = std::static_pointer_cast<ShaderMaterial>(shared->duplicate());
    _trail->set_material_override(_trail_mat);
  }
}

WeaponFx::~WeaponFx() = default;

// The vertices hold no real place: x is the ring number and y is 0 for the base or 1 for the tip.
// The places come from the pa and pb parameters that tick() sets, which is why one mesh can serve
// every trail.
std::shared_ptr<Mesh> WeaponFx::trail_mesh() {
  auto& m = strip();
  if (m) return m;
  MeshArrays a;
  for (int i = 0; i < TRAIL_N; ++i)
    for (int j = 0; j < 2; ++j) {
      a.positions.push_back(Vec3(float(i), float(j), 0.0f));
      a.normals.push_back(Vec3(0, 0, 1));
      a.uvs.push_back(Vec2(float(i), float(j)));
    }
  for (uint32_t i = 0; i + 1 < uint32_t(TRAIL_N); ++i) {
    // Each pair of neighbouring rings makes a quad of two triangles. For i = 0 these are 0, 2, 3
    // and 0, 3, 1; the 14 rings give 13 quads and 78 indices.
    const uint32_t b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * i + 2, t1 = 2 * i + 3;
    a.indices.insert(a.indices.end(), {b0, b1, t1, b0, t1, t0});
  }
  MeshData d;
  d.name = "weapon_trail";
  d.add_surface(std::move(a));
  m = Mesh::create(std::move(d));
  m->set_custom_aabb(AABB(Vec3(-1e5f), Vec3(2e5f)));
  return m;
}

// Only empties the shared statics; each is filled again the next time it is asked for.
void WeaponFx::reset() {
  meshes().clear();
  particle_material().reset();
  strip().reset();
  trail_material().reset();
}

// Null for an item without a row, which both callers check.
const WeaponFx::Row* WeaponFx::_row() const {
  auto it = FX().find(item);
  return it == FX().end() ? nullptr : &it->second;
}

// Copies a whole look onto an emitter. Every setting is written on each call, also those a row
// does not use, so that nothing of the previous item's look remains.
void WeaponFx::_dress(CPUParticles3D* e, const Row& row, bool is_idle) {
  // The idle sparkles take the idle row's look, at the main row's place and box.
  const Idle* id = is_idle && row.idle ? &*row.idle : nullptr;
  const int n = id ? id->n : row.n;
  const float life = id ? id->life : row.life;
  const float v = id ? id->v : row.v;
  const float g = id ? id->g : row.g;
  const float size = id ? id->size : row.size;
  const std::string shape = id ? id->shape : row.shape;
  const float streak = id ? 1.0f : row.streak;
  const std::optional<Color> col2 = id ? std::optional<Color>(id->col2) : row.col2;
  const Color col = id ? id->col : row.col;
  // Keeps the amount at one or more even for a row whose n is 0.
  e->set_amount(std::max(n, 1));
  e->lifetime = life;
  e->initial_velocity_min = v * 0.5f;
  e->initial_velocity_max = v;
  e->gravity = Vec3(0.0f, g, 0.0f);
  // With two colours the ramp carries both, so the emitter's own colour is plain white.
  e->color = col2 ? Color(1, 1, 1, 1) : col;
  e->set_mesh(particle_mesh(shape, size, streak));
  e->color_ramp = ramp(col, col2);
  e->emission_box_extents = row.ext ? *row.ext : BLADE;
  // A row with its own box and no place emits round the owner's origin (the bow's grip).
  const Vec3 fallback = row.ext && !is_idle ? Vec3(0.0f) : Vec3(0.0f, 0.2f, 0.0f);
  e->set_position(row.at ? *row.at : fallback);
  e->align_to_velocity = streak > 1.0f;
  e->random_angle = !id && row.spin != 0.0f;
  // The range is symmetric, so particles turn both ways: a spin of 500 gives -500 to 500. Idle
  // sparkles do not turn.
  e->angular_velocity_min = id ? 0.0f : -row.spin;
  e->angular_velocity_max = id ? 0.0f : row.spin;
  e->scale_amount_min = 0.7f;
  e->scale_amount_max = 1.3f;
  e->scale_curve = col2 ? TWINKLE : std::vector<std::pair<float, float>>{};
  // Twinkling rows change size through their short lives: they move with every frame.
  e->fixed_fps = col2 ? 0 : FPS;
}

// Clears all that the last item left behind before it looks for the new row, so an unknown id ends
// with both emitters off, no idle and no flare. The swing emitter is dressed here but switched on
// only by tick().
void WeaponFx::set_item(const std::string& id) {
  item = id;
  glows = GemSwords::has(id);
  _idle->emitting = false;
  _has_idle = false;
  _trail->hide();
  // Makes the next _trail_step() gather all rings at the blade's present place, so the ribbon does
  // not stretch from where the last item was.
  _rings_reset = true;
  flare = 0.0f;
  if (glows && _trail_mat) {
    const Row* r = _row();
    if (r) {
      _trail_mat->set_param("col", r->col);
      // A row without a second colour gives a trail of one colour.
      _trail_mat->set_param("col2", r->col2 ? *r->col2 : r->col);
    }
  }
  const Row* row = _row();
  if (!row) {
    _swing->emitting = false;
    return;
  }
  _dress(_swing, *row, false);
  if (row->idle) {
    _dress(_idle, *row, true);
    _has_idle = true;
  }
}

// Emitters follow the table row, but flare and trail follow glows, which set_item() takes from
// GemSwords. An item that does not glow is finished after the emitters.
void WeaponFx::tick(float speed, bool held, double dt) {
  // Flare is carried from tick to tick, so a single NaN would stay in it for good.
  if (!std::isfinite(speed)) speed = 0.0f;
  const Row* row = _row();
  const bool on = row && (ENABLED || row->on);
  _swing->emitting = on && held && speed >= row->min;
  _idle->emitting = on && held && _has_idle;
  if (!glows) {
    _trail->hide();
    return;
  }
  // Maps speed 1.5 to 0 and 6.0 to 1, so a speed of 3.75 wants half flare. A weapon that is not
  // held wants none.
  const float want = held ? std::clamp((speed - FLARE_FROM) / (FLARE_FULL - FLARE_FROM), 0.0f, 1.0f) : 0.0f;
  const float rate = want > flare ? FLARE_RISE : FLARE_FALL;
  // The exponential step gives the same curve at any frame rate. At 1/72 s and full speed, flare
  // goes from 0 to 1 - exp(-14/72) = 0.18 in one tick; the fall is slower, taking about 1.3 s from
  // 1 to 0.02. A negative dt counts as 0.
  flare += (want - flare) * (1.0f - std::exp(-rate * float(std::max(dt, 0.0))));
  // Runs also while the trail is hidden, so the rings already hold the recent path when it
  // appears.
  _trail_step();
  const bool show = held && flare > TRAIL_SHOW;
  _trail->set_visible(show);
  if (show && _trail_mat) {
    // Flattened to x, y, z per ring, 42 floats each, in ring order with the newest first. The
    // order must match the ring numbers stored in trail_mesh().
    std::vector<float> pa, pb;
    pa.reserve(TRAIL_N * 3);
    pb.reserve(TRAIL_N * 3);
    for (int i = 0; i < TRAIL_N; ++i) {
      pa.insert(pa.end(), {_base[size_t(i)].x, _base[size_t(i)].y, _base[size_t(i)].z});
      pb.insert(pb.end(), {_tip[size_t(i)].x, _tip[size_t(i)].y, _tip[size_t(i)].z});
    }
    _trail_mat->set_param("pa", std::move(pa));
    _trail_mat->set_param("pb", std::move(pb));
    _trail_mat->set_param("fade", flare);
  }
}

// Adds one ring per tick, whatever the dt, so the ribbon's length in time depends on the tick
// rate: 14 rings at 72 ticks a second span about 0.18 s.
void WeaponFx::_trail_step() {
  const Transform3D xf = global_transform();
  const Vec3 base = xf.xform(TRAIL_BASE);
  const Vec3 tip = xf.xform(tip_local);
  // A tip that moves more than 1.5 in one tick is taken as a jump, not a swing. All rings then
  // collapse onto the new place, or the ribbon would be drawn right across the gap.
  if (_rings_reset || glm::length(_tip[0] - tip) > TRAIL_JUMP) {
    _base.fill(base);
    _tip.fill(tip);
    _rings_reset = false;
    return;
  }
  // Goes from the oldest ring down, so each one is copied before it is overwritten.
  for (int i = TRAIL_N - 1; i > 0; --i) {
    _base[size_t(i)] = _base[size_t(i - 1)];
    _tip[size_t(i)] = _tip[size_t(i - 1)];
  }
  _base[0] = base;
  _tip[0] = tip;
}

bool WeaponFx::swing_showing() const { return _swing->emitting; }
bool WeaponFx::idle_showing() const { return _idle->emitting; }
bool WeaponFx::trail_showing() const { return _trail->visible(); }

}  // namespace vt
