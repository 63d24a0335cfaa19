/*
 * Plays the sights and sounds of chopping from pools made once, so a blow moves and restarts
 * existing nodes and creates none. enter_tree gets build run, through Train or at once; until then
 * the effect calls return without doing anything. chunk, thunk, creak, land and pop_drops start
 * effects, and process moves the chips, drops and ghost on by their ages. Notches work by
 * ownership: a tree claims a slot with notch_for, drives it with set_notch and flash_notch, and
 * gives it back with free_notch.
 */
#include "world/trees/chop_fx.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/synth_sfx.h"
#include "game/core/train.h"
#include "world/look/outline.h"
#include "world/trees/chop_tree.h"

namespace vt {

namespace {

std::shared_ptr<Texture> texture(const char* path) {
  const std::string file = Paths::globalize(path);
  std::shared_ptr<Texture> t = Paths::exists(file) ? Texture::load(file) : nullptr;
  if (!t) log_warn(strf("ChopFx: %s is missing; chips and notches are drawn in plain colour", path));
  return t;
}

std::shared_ptr<Mesh> box_mesh(const Vec3& size, const std::shared_ptr<Material>& m, const char* name) {
  MeshData d;
  d.name = name;
  d.add_surface(PrimitiveMeshes::box(size));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, m);
  return mesh;
}

float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The z turn acts first, then y, then x, since the right-hand factor is applied first.
Basis euler_xyz(const Vec3& e) {
  return Basis::from_axis_angle(Vec3(1, 0, 0), e.x) * Basis::from_axis_angle(Vec3(0, 1, 0), e.y) *
         Basis::from_axis_angle(Vec3(0, 0, 1), e.z);
}

}  // namespace

ChopFx::ChopFx() : Node3D("ChopFx") {
  set_top_level(true);
  set_process(true);
}

void ChopFx::enter_tree() {
  Node3D::enter_tree();
  if (built) return;
  if (Train* t = Train::main) {
    // The job may outlive this node, so it holds an ObjectRef and does nothing once the node is
    // gone.
    ObjectRef<ChopFx> me(this);
    t->add(this, [me] {
      if (ChopFx* fx = me.get()) fx->build();
    }, std::nullopt, 0.0, "chop_fx");
  } else {
    build();
  }
}

// Builds a flat grid once and shares it between the notches, which differ only in transform and
// instance parameters. Two strips of two rows, nine points a row, make 36 vertices and 32
// triangles. Rows 1 and 2 belong to different strips, with no triangles between them. uv carries u
// from -0.5 to 0.5 and the row number from 0 to 3.
std::shared_ptr<Mesh> ChopFx::notch_mesh() {
  static std::shared_ptr<Mesh> mesh;
  if (mesh) return mesh;
  MeshArrays a;
  for (int strip = 0; strip < 2; ++strip) {
    const uint32_t base = uint32_t(a.positions.size());
    for (int row = strip * 2; row < strip * 2 + 2; ++row)
      for (int i = 0; i <= 8; ++i) {
        const float u = -0.5f + float(i) / 8.0f;
        a.positions.emplace_back(u, -float(row) * 0.1f, 0.0f);
        a.normals.emplace_back(0.0f, 0.0f, 1.0f);
        a.uvs.emplace_back(u, float(row));
      }
    for (int i = 0; i < 8; ++i) {
      const uint32_t p = base + uint32_t(i), q = p + 9;
      for (uint32_t v : {p, q, p + 1, p + 1, q, q + 1}) a.indices.push_back(v);
    }
  }
  MeshData d;
  d.name = "chop_notch";
  d.add_surface(std::move(a));
  // The points alone span 1 by 0.3 with no thickness. These hand-set bounds run from -1.2 to 0.4
  // in z and stay the same whatever width and depth a notch is given.
  d.custom_aabb = AABB(Vec3(-0.8f, -0.6f, -1.2f), Vec3(1.6f, 1.2f, 1.6f));
  mesh = Mesh::create(std::move(d));
  return mesh;
}

// Asks the seam at each call and falls back to a cached box for that id, so a mesh that turns up
// later is used from the next call on.
std::shared_ptr<Mesh> ChopFx::_item(const std::string& id) {
  std::shared_ptr<Mesh> m = ChopTree::seams.item_mesh ? ChopTree::seams.item_mesh(id) : nullptr;
  if (m) return m;
  static std::map<std::string, std::shared_ptr<Mesh>> stand_ins;
  auto& s = stand_ins[id];
  if (!s) {
    auto mat = StandardMaterial3D::create();
    mat->albedo_color = id == "wood" ? Color(0.62f, 0.44f, 0.26f, 1.0f) : Color(0.45f, 0.45f, 0.5f, 1.0f);
    s = box_mesh(id == "wood" ? Vec3(0.3f, 1.0f, 0.3f) : Vec3(0.6f), mat, "item_stand_in");
  }
  return s;
}

void ChopFx::build() {
  // Entering the tree again before the first job has run can queue a second build; it stops here,
  // or the pool nodes would be made twice.
  if (built) return;
  built = true;
  // Materials.
  auto wood = StandardMaterial3D::create();
  wood->albedo_texture = texture(WOOD_TEX);
  wood->albedo_color = Color(1.25f, 1.08f, 0.82f, 1.0f);
  wood->texture_filter = TextureFilter::NEAREST_MIPMAP;
  wood->uv_scale = Vec3(3.0f, 2.0f, 1.0f);
  _wood = wood;
  auto bark = std::static_pointer_cast<StandardMaterial3D>(wood->duplicate());
  bark->albedo_texture = texture(BARK_TEX);
  bark->albedo_color = Color(0.82f, 0.68f, 0.52f, 1.0f);
  _bark = bark;
  // Chips.
  auto chip_wood = box_mesh(Vec3(1.0f, 0.32f, 0.62f), _wood, "chop_chip");
  auto chip_bark = box_mesh(Vec3(1.0f, 0.32f, 0.62f), _bark, "chop_chip_bark");
  for (int i = 0; i < BITS; ++i) {
    auto* n = create_child<MeshInstance3D>("Chip" + std::to_string(i));
    n->set_mesh(i % 3 == 0 ? chip_bark : chip_wood);
    n->set_cast_shadow(ShadowCasting::OFF);
    n->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    n->no_outline = true;
    n->set_visible(false);
    chips[size_t(i)].node = n;
  }
  // Drops.
  auto log_mesh = _item("wood");
  _item("coconut");
  for (int i = 0; i < DROPS; ++i) {
    auto* n = create_child<MeshInstance3D>("Drop" + std::to_string(i));
    n->set_mesh(log_mesh);
    n->set_cast_shadow(ShadowCasting::OFF);
    n->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    n->set_visible(false);
    Outline::item(n);
    drops[size_t(i)] = Drop{};
    drops[size_t(i)].node = n;
  }
  // Notches.
  std::shared_ptr<Material> notch_mat;
  if (auto sh = Shader::load(NOTCH_SHADER)) {
    auto m = ShaderMaterial::create(sh);
    if (auto t = texture(WOOD_TEX)) m->set_texture("tex", t);
    notch_mat = m;
  } else {
    log_warn(strf("ChopFx: %s could not be read; notches are drawn plain", NOTCH_SHADER));
    notch_mat = _wood;
  }
  for (int i = 0; i < NOTCHES; ++i) {
    auto* n = create_child<MeshInstance3D>("Notch" + std::to_string(i));
    n->set_mesh(notch_mesh());
    n->set_material_override(notch_mat);
    n->set_cast_shadow(ShadowCasting::OFF);
    n->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    n->no_outline = true;
    n->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
    n->set_instance_shader_parameter("depth", 0.0f);
    n->set_visible(false);
    notches[size_t(i)].node = n;
  }
  // The needed-axe ghost.
  ghost = create_child<MeshInstance3D>("NeedsAxe");
  ghost->set_cast_shadow(ShadowCasting::OFF);
  ghost->set_visible(false);
  for (int tier : ChopTree::tiers()) {
    const std::string id = ChopTree::axe_for(tier);
    if (!id.empty()) ghost_meshes[id] = _item(id);
  }
  ghost->set_mesh(ghost_meshes.count("axe") ? ghost_meshes["axe"] : _item("axe"));
  Outline::item(ghost);
  // Emitters.
  auto base = [this](const char* name, int amount, float life, const Vec3& box, const Color& c) {
    auto* p = create_child<CPUParticles3D>(name);
    p->emitting = false;
    p->one_shot = true;
    p->explosiveness = 1.0f;
    p->local_coords = false;
    p->direction = Vec3(0.0f, 0.4f, -1.0f);
    p->gravity = Vec3(0.0f, -9.8f, 0.0f);
    p->angular_velocity_min = -420.0f;
    p->angular_velocity_max = 420.0f;
    p->scale_amount_min = 0.6f;
    p->scale_amount_max = 1.3f;
    p->lifetime = life;
    p->set_amount(amount);
    p->color = c;
    MeshData d;
    d.name = name;
    MeshArrays a = PrimitiveMeshes::box(box);
    // White vertices leave the tint to p->color, which the leaf emitters get anew from the green
    // passed with each effect.
    a.colors.assign(a.positions.size(), Color(1, 1, 1, 1));
    d.add_surface(std::move(a));
    auto mesh = Mesh::create(std::move(d));
    auto m = StandardMaterial3D::create();
    m->vertex_color_use_as_albedo = true;
    mesh->set_surface_material(0, m);
    p->set_mesh(mesh);
    p->set_cast_shadow(ShadowCasting::OFF);
    p->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    p->no_outline = true;
    return p;
  };
  spray = base("Spray", 14, 0.6f, Vec3(0.05f, 0.02f, 0.035f), Color(0.93f, 0.78f, 0.52f, 1.0f));
  spray->spread = 38.0f;
  spray->initial_velocity_min = 1.6f;
  spray->initial_velocity_max = 3.4f;
  puff = base("Puff", 10, 0.45f, Vec3(0.04f), Color(0.5f, 0.38f, 0.26f, 1.0f));
  puff->spread = 70.0f;
  puff->initial_velocity_min = 0.4f;
  puff->initial_velocity_max = 1.1f;
  puff->gravity = Vec3(0.0f, -1.5f, 0.0f);
  puff->damping_min = 2.0f;
  puff->damping_max = 3.0f;
  auto leafy = [](CPUParticles3D* p) {
    p->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
    p->emission_sphere_radius = 0.7f;
    p->direction = Vec3(0, 1, 0);
    p->spread = 180.0f;
    p->initial_velocity_min = 0.4f;
    p->initial_velocity_max = 1.6f;
    p->gravity = Vec3(0.0f, -2.2f, 0.0f);
    p->damping_min = 1.2f;
    p->damping_max = 2.2f;
    p->angular_velocity_min = -260.0f;
    p->angular_velocity_max = 260.0f;
  };
  leaves = base("Leaves", 8, 1.7f, Vec3(0.16f, 0.012f, 0.07f), Color(0.4f, 0.75f, 0.25f, 1.0f));
  leafy(leaves);
  big_leaves = base("BigLeaves", 30, 1.7f, Vec3(0.16f, 0.012f, 0.07f), Color(0.4f, 0.75f, 0.25f, 1.0f));
  leafy(big_leaves);
  // Must come after leafy, which sets these two to 1.6 and 0.7.
  big_leaves->initial_velocity_max = 3.4f;
  big_leaves->emission_sphere_radius = 1.2f;
  dust = base("Dust", 26, 0.8f, Vec3(0.075f), Color(0.6f, 0.5f, 0.36f, 1.0f));
  dust->emission_shape = CPUParticles3D::EmissionShape::BOX;
  dust->direction = Vec3(0, 1, 0);
  dust->spread = 75.0f;
  dust->initial_velocity_min = 0.8f;
  dust->initial_velocity_max = 2.4f;
  dust->gravity = Vec3(0.0f, -2.5f, 0.0f);
  dust->damping_min = 1.5f;
  dust->damping_max = 2.5f;
  dust->scale_amount_min = 0.7f;
  dust->scale_amount_max = 1.8f;
  // Sounds.
  auto sfx = [this](const char* name, SynthSfx::Stream s) {
    auto* p = create_child<AudioPlayer3D>(name);
    p->set_stream(std::move(s));
    p->set_unit_size(6.0f);
    p->set_max_distance(40.0f);
    return p;
  };
  chunk_sfx = sfx("ChunkSound", SynthSfx::wood_chunk());
  thunk_sfx = sfx("ThunkSound", SynthSfx::wood_thunk());
  creak_sfx = sfx("CreakSound", SynthSfx::creak());
  thump_sfx = sfx("ThumpSound", SynthSfx::thump());
  pop_sfx = sfx("PopSound", SynthSfx::cork_pop());
}

// Each sound has one player, so a new call moves and retunes that player even if it is still
// sounding.
void ChopFx::_play(AudioPlayer3D* p, const Vec3& at, float pitch, float db) {
  if (!p) return;
  p->set_global_position(at);
  p->set_pitch_scale(pitch);
  p->set_volume_db(db);
  p->play();
}

void ChopFx::_face(Node3D* n, const Vec3& at, const Vec3& out) {
  // looking_at needs an up that is not parallel to out. With out at (0, 1, 0) the usual up would
  // be, so X takes over.
  const Vec3 up = std::fabs(out.y) >= 0.95f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  n->set_global_transform(Transform3D(Basis::looking_at(out, up), at));
}

// k scales the spray's speed, from 0.8 at 0 to 1.2 at 1. The last blow throws 7 chips instead of 3
// or 4, and sounds 0.12 lower in pitch and 3 dB louder. The leaves start at crown, apart from the
// cut.
void ChopFx::chunk(const Vec3& at, const Vec3& out, float floor_y, float k, bool last, const Vec3& crown, const Color& green) {
  if (!built) return;
  _face(spray, at, out);
  spray->speed_scale = 0.8f + 0.4f * k;
  spray->restart();
  spray->emitting = true;
  _chips(last ? 7 : 3 + int(_rng.randi_range(0, 1)), at, out, floor_y);
  _play(chunk_sfx, at, _rng.randf_range(0.86f, 1.08f) - (last ? 0.12f : 0.0f), last ? 1.0f : -2.0f);
  leaves->color = green;
  leaves->set_global_position(crown);
  leaves->restart();
  leaves->emitting = true;
}

void ChopFx::thunk(const Vec3& at, const Vec3& out, const std::string& axe_id) {
  if (!built) return;
  _face(puff, at, out);
  puff->restart();
  puff->emitting = true;
  _play(thunk_sfx, at, _rng.randf_range(0.85f, 1.0f), -2.0f);
  auto it = ghost_meshes.find(axe_id);
  // An id without a ghost mesh shows "axe" instead, and ghost_id follows it so that the pose
  // belongs to the mesh shown.
  ghost_id = it != ghost_meshes.end() ? axe_id : "axe";
  ghost->set_mesh(it != ghost_meshes.end() ? it->second : (ghost_meshes.count("axe") ? ghost_meshes["axe"] : _item("axe")));
  ghost_at = at + out * 0.45f + Vec3(0.0f, 0.35f, 0.0f);
  ghost_age = 0.0;
  ghost->set_visible(true);
  // Poses the ghost at once; otherwise it would be visible at its former place until the next
  // process.
  _step_ghost(0.0);
}

void ChopFx::creak(const Vec3& at) {
  if (!built) return;
  _play(creak_sfx, at, _rng.randf_range(0.92f, 1.06f), 2.0f);
}

void ChopFx::land(const Vec3& from, const Vec3& to, const Color& green) {
  if (!built) return;
  Vec3 along = to - from;
  along.y = 0.0f;
  const Vec3 mid = from + (to - from) * 0.55f;
  const float len = glm::length(along);
  _face(dust, mid, len > 0.1f ? along / len : Vec3(0, 0, -1));
  // The extents reach both ways from mid. For a level fall of 10 that is 4.5 each way around 5.5,
  // so the dust rises from 1 to 10 and leaves the first stretch bare.
  dust->emission_box_extents = Vec3(0.5f, 0.1f, std::max(0.5f, len * 0.45f));
  dust->restart();
  dust->emitting = true;
  big_leaves->color = green;
  big_leaves->set_global_position(to + Vec3(0.0f, 0.6f, 0.0f));
  big_leaves->restart();
  big_leaves->emitting = true;
  _play(thump_sfx, mid, _rng.randf_range(0.9f, 1.05f), 4.0f);
}

// Puts the pieces into free drop slots, from where _step_drops moves them. The shortest of the
// three lists sets how many there are, and pieces beyond the free slots are not shown.
void ChopFx::pop_drops(const std::vector<std::string>& ids, const std::vector<Vec3>& spots, const std::vector<Vec3>& lands,
                       const Vec3& axis, bool bag, const Color& green) {
  if (!built || ids.empty()) return;
  const size_t n = std::min({ids.size(), spots.size(), lands.size()});
  if (n == 0) return;
  const Vec3 mid = spots[std::min(n - 1, n / 2)];
  big_leaves->color = green;
  big_leaves->set_global_position(mid + Vec3(0.0f, 0.3f, 0.0f));
  big_leaves->restart();
  big_leaves->emitting = true;
  _play(pop_sfx, mid, _rng.randf_range(0.8f, 0.95f), 0.0f);
  Vec3 flat(axis.x, 0.0f, axis.z);
  flat = length_sq(flat) <= 0.001f ? Vec3(0, 0, -1) : glm::normalize(flat);
  size_t k = 0;
  for (Drop& d : drops) {
    if (k >= n) break;
    if (d.busy) continue;
    const std::string& id = ids[k];
    d.node->set_mesh(_item(id));
    if (id == "wood") {
      // The quarter turn about X lays the mesh's Y axis along Z, and the yaw then swings it onto
      // flat, give or take 0.35 rad.
      d.axis = Basis::from_axis_angle(Vec3(0, 1, 0), std::atan2(flat.x, flat.z) + _rng.randf_range(-0.35f, 0.35f)) *
               Basis::from_axis_angle(Vec3(1, 0, 0), 1.5707963f);
      d.size = LOG_SIZE * _rng.randf_range(0.9f, 1.08f);
      d.spin = Vec3(_rng.randf_range(-1.5f, 1.5f), 0.0f, _rng.randf_range(-6.0f, 6.0f));
    } else {
      d.axis = Basis();
      d.size = NUT_SIZE;
      d.spin = Vec3(_rng.randf_range(-8.0f, 8.0f), _rng.randf_range(-8.0f, 8.0f), 0.0f);
    }
    d.start = spots[k];
    d.land = lands[k];
    // A negative age delays the start: the first piece goes without delay, the third waits two
    // staggers. It stays hidden until _step_drops sees its age reach 0.
    d.age = -DROP_STAGGER * double(k);
    d.bag = bag;
    d.busy = true;
    d.node->set_visible(false);
    ++k;
  }
}

// Gives the tree its slot, the same one on repeated calls, or -1 before build. The search for an
// existing claim must come first, or a tree could take a second slot. Next comes the first slot
// that is unclaimed or whose tree is gone; if there is none, slot 0 changes hands.
int ChopFx::notch_for(ChopTree* tree) {
  if (!built) return -1;
  for (int i = 0; i < NOTCHES; ++i)
    if (notches[size_t(i)].held && notches[size_t(i)].holder.get() == tree) return i;
  int slot = -1;
  for (int i = 0; i < NOTCHES && slot < 0; ++i)
    if (!notches[size_t(i)].held || !notches[size_t(i)].holder.valid()) slot = i;
  if (slot < 0) {
    slot = 0;
    // The old tree is told before the new holder is written, so whatever it does to slot 0 during
    // that call cannot undo the new claim.
    if (ChopTree* old = notches[0].holder.get()) old->_lost_notch();
  }
  notches[size_t(slot)].holder = ObjectRef<ChopTree>(tree);
  notches[size_t(slot)].held = true;
  return slot;
}

void ChopFx::set_notch(int slot, const Transform3D& xf, float width, float up_h, float down_h, float depth, float radius) {
  if (slot < 0 || slot >= NOTCHES || !notches[size_t(slot)].node) return;
  MeshInstance3D* n = notches[size_t(slot)].node;
  n->set_global_transform(xf);
  n->set_instance_shader_parameter("width", width);
  n->set_instance_shader_parameter("up_h", up_h);
  n->set_instance_shader_parameter("down_h", down_h);
  n->set_instance_shader_parameter("depth", depth);
  n->set_instance_shader_parameter("radius", radius);
  n->set_visible(depth > 0.0f);
}

void ChopFx::flash_notch(int slot, float f) {
  if (slot < 0 || slot >= NOTCHES || !notches[size_t(slot)].node) return;
  notches[size_t(slot)].node->set_instance_shader_parameter("flash", f);
}

void ChopFx::free_notch(int slot) {
  if (slot < 0 || slot >= NOTCHES || !notches[size_t(slot)].node) return;
  MeshInstance3D* n = notches[size_t(slot)].node;
  n->set_visible(false);
  // Cleared so the next tree in this slot does not start with the old depth or flash; set_notch
  // writes the other parameters.
  n->set_instance_shader_parameter("depth", 0.0f);
  n->set_instance_shader_parameter("flash", 0.0f);
  notches[size_t(slot)].holder = ObjectRef<ChopTree>();
  notches[size_t(slot)].held = false;
}

void ChopFx::_chips(int n, const Vec3& at, const Vec3& out, float floor_y) {
  for (int i = 0; i < n; ++i) {
    // The pool is a ring: once it is used up, the chip started longest ago is taken over, even if
    // it is still in the air.
    Chip& c = chips[size_t(next_chip)];
    next_chip = (next_chip + 1) % BITS;
    const Vec3 p = at + out * 0.05f +
                   Vec3(_rng.randf_range(-0.08f, 0.08f), _rng.randf_range(-0.06f, 0.08f), _rng.randf_range(-0.08f, 0.08f));
    c.vel = out * _rng.randf_range(1.5f, 3.0f) +
            Vec3(_rng.randf_range(-1.0f, 1.0f), _rng.randf_range(0.3f, 1.2f), _rng.randf_range(-1.0f, 1.0f)) * 1.2f;
    c.age = 0.0;
    c.size = _rng.randf_range(0.05f, 0.09f);
    c.floor = floor_y;
    c.node->set_global_transform(Transform3D(Basis::from_scale(Vec3(c.size)), p));
    c.node->set_visible(true);
  }
}

int ChopFx::chips_flying() const {
  int n = 0;
  for (const Chip& c : chips) n += c.age >= 0.0 ? 1 : 0;
  return n;
}

int ChopFx::drops_busy() const {
  int n = 0;
  for (const Drop& d : drops) n += d.busy ? 1 : 0;
  return n;
}

void ChopFx::process(double dt) {
  if (!built) return;
  _step_chips(dt);
  _step_drops(dt);
  _step_ghost(dt);
}

void ChopFx::_step_chips(double dt) {
  for (Chip& c : chips) {
    if (c.age < 0.0) continue;
    c.age += dt;
    if (c.age >= BIT_LIFE) {
      c.age = -1.0;
      c.node->set_visible(false);
      continue;
    }
    c.vel += Vec3(0.0f, -11.0f, 0.0f) * float(dt);
    // The chip's place is kept only in the node's transform, so moving the node from elsewhere
    // would shift its flight.
    Vec3 p = c.node->global_position() + c.vel * float(dt);
    const float floor = c.floor + c.size * 0.2f;
    // The rest height, 0.2 of the size, is a little over half the box's 0.32 thickness. Only a
    // falling chip bounces, so one already rising keeps its speed. A fall at 2 comes back up at
    // 0.7, with half the sideways speed.
    if (p.y < floor && c.vel.y < 0.0f) {
      p.y = floor;
      c.vel = Vec3(c.vel.x * 0.5f, -c.vel.y * 0.35f, c.vel.z * 0.5f);
    }
    const float t = float(c.age);
    // Full size until 0.585 s, half at about 0.74 s, nothing at 0.9 s. The 0.001 below keeps the
    // scale from reaching zero.
    const float s = c.size * (1.0f - smoothstep(0.585f, 0.9f, t));
    c.node->set_global_transform(Transform3D(euler_xyz(Vec3(t * 14.0f, t * 9.0f, t * 5.0f)) * Basis::from_scale(Vec3(std::max(s, 0.001f))), p));
  }
}

// Takes each busy drop through three stretches of its age: the hop from start to land, a settling
// there, and the flight to the player or a shrink on the spot. Each stretch begins with the pose
// the one before ends in, so nothing jumps when a limit is crossed.
void ChopFx::_step_drops(double dt) {
  std::optional<Vec3> player = ChopTree::seams.player ? ChopTree::seams.player() : std::nullopt;
  const Vec3 up(0, 1, 0);
  for (Drop& d : drops) {
    if (!d.busy) continue;
    d.age += dt;
    if (d.age < 0.0) continue;
    const float s = d.size;
    Vec3 p;
    Basis b;
    if (d.age < DROP_POP) {
      const float u = float(d.age / DROP_POP);
      // The arc adds 0.55 at half way and nothing at either end. The spin below fades to none by
      // the landing, and the scale grows from 0.35 to full at about u 0.3.
      p = d.start + (d.land - d.start) * u + up * 4.0f * u * (1.0f - u) * 0.55f;
      b = d.axis * euler_xyz(d.spin * (1.0f - u) * 0.4f) * Basis::from_scale(Vec3(s * std::clamp(0.35f + 2.2f * u, 0.0f, 1.0f)));
    } else if (d.age < DROP_POP + DROP_REST) {
      const float u = float((d.age - DROP_POP) / DROP_REST);
      // Two small bounces: 0.0525 high at u 0.25 and 0.0175 at u 0.75.
      p = d.land + up * std::fabs(std::sin(6.2831853f * u)) * 0.07f * (1.0f - u);
      b = d.axis * Basis::from_scale(Vec3(s));
    } else if (d.age < DROP_POP + DROP_REST + DROP_FLY) {
      const float u = float((d.age - DROP_POP - DROP_REST) / DROP_FLY), e = u * u;
      // The player's place is read anew at each step, so the piece follows someone walking.
      // Squaring u makes it set off slowly, and it arrives at 35% of its size.
      if (d.bag && player) {
        p = d.land + (*player + Vec3(0.0f, 0.9f, 0.0f) - d.land) * e + up * std::sin(3.14159265f * u) * 0.45f;
        b = d.axis * euler_xyz(d.spin * u) * Basis::from_scale(Vec3(s * (1.0f - 0.65f * e)));
      } else {
        p = d.land;
        b = d.axis * Basis::from_scale(Vec3(std::max(s * (1.0f - e), 0.001f)));
      }
    } else {
      d.busy = false;
      d.node->set_visible(false);
      continue;
    }
    d.node->set_visible(true);
    d.node->set_global_transform(Transform3D(b, p));
  }
}

void ChopFx::_step_ghost(double dt) {
  if (ghost_age < 0.0 || !ghost) return;
  ghost_age += dt;
  if (ghost_age >= GHOST_LIFE) {
    ghost_age = -1.0;
    ghost->set_visible(false);
    return;
  }
  const float age = float(ghost_age);
  const float u = age / 0.9f;
  const float pop = std::min(1.0f, age / 0.12f);
  // Swells from 0.5 to 0.625 at 0.06 s, is back at 0.12 s, then shrinks from 0.675 s to nothing at
  // 0.9 s.
  const float size = 0.5f * (1.0f + 0.25f * std::sin(3.14159265f * pop)) * (1.0f - smoothstep(0.75f, 1.0f, u));
  Basis face;
  if (ChopTree::seams.head)
    if (auto head = ChopTree::seams.head()) {
      Vec3 d = head->origin - ghost_at;
      d.y = 0.0f;
      // Turns +Z to the head about the upright axis only. Within 0.1 on the level there is no
      // clear direction, and the ghost stays unturned.
      if (glm::length(d) > 0.1f) face = Basis::from_axis_angle(Vec3(0, 1, 0), std::atan2(d.x, d.z));
    }
  const Basis rock = Basis::from_axis_angle(Vec3(0, 0, 1), std::sin(age * 28.0f) * 0.45f * (1.0f - u));
  const Basis pose = ChopTree::seams.item_pose ? ChopTree::seams.item_pose(ghost_id) : Basis::from_axis_angle(Vec3(1, 0, 0), 0.25f);
  // Applied from the right: scale, item pose, rock, then the turn to the head. Rocking before that
  // turn keeps the wobble in the plane that faces the viewer.
  ghost->set_global_transform(Transform3D(face * rock * pose * Basis::from_scale(Vec3(std::max(size, 0.001f))), ghost_at + Vec3(0.0f, 0.15f * u, 0.0f)));
}

}  // namespace vt
