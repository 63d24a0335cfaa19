/*
 * Builds and drives the ambient effects as scene nodes, each updated from its own process call.
 * Motes turn a point list into one multimesh and step a night level into its material. A swarm's
 * count is its whole state: taking and regrowing change it, then push it to a particle emitter.
 * The field places the swarms and, twice a second, hands them the elapsed time, shows or hides
 * them by distance and settles waiting ones on the ground. The orb eases its position and
 * brightness towards targets worked out afresh each frame.
 */
#include "world/nature/ambient.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/assets/image.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "engine/math/rng.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "game/core/perf_ab.h"
#include "game/core/ticker.h"
#include "world/hub/hub_map.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {

// The square is centred on the origin and faces +Z, so a size of 0.18 spans -0.09 to 0.09. The v
// coordinate runs downwards, which puts the image's first row at the top edge.
std::shared_ptr<Mesh> quad(float size) {
  MeshArrays a;
  a.name = "quad";
  const float h = size * 0.5f;
  a.positions = {Vec3(-h, -h, 0), Vec3(h, -h, 0), Vec3(h, h, 0), Vec3(-h, h, 0)};
  a.normals.assign(4, Vec3(0, 0, 1));
  a.uvs = {Vec2(0, 1), Vec2(1, 1), Vec2(1, 0), Vec2(0, 0)};
  a.indices = {0, 1, 2, 0, 2, 3};
  MeshData data;
  data.name = a.name;
  data.add_surface(std::move(a));
  return Mesh::create(std::move(data));
}

// The fireflies' one look: a glowing speck, camera-facing, added to what lies behind it.
// Kept only while some swarm holds it, so it never outlives the renderer that made it.
std::shared_ptr<Mesh> firefly_mesh() {
  static std::weak_ptr<Mesh> cached;
  if (auto live = cached.lock()) return live;
  std::shared_ptr<Mesh> mesh;
  Image img(32, 32, Image::Format::RGBA8);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Pixel centres map into -1 to 1: x = 0 gives -0.969 and x = 31 gives 0.969. Alpha falls
      // linearly to zero at distance 1, and the clamp keeps the corners at zero, so the quad's
      // square outline doesn't show.
      float dx = (float(x) + 0.5f) / 16.0f - 1.0f, dy = (float(y) + 0.5f) / 16.0f - 1.0f;
      float a = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      img.set_pixel(x, y, Color(1, 1, 1, a));
    }
  auto mat = StandardMaterial3D::create();
  mat->name = "firefly";
  mat->unshaded = true;
  mat->billboard = BillboardMode::ENABLED;
  // Additive blending gives the same sum in whatever order the specks are drawn, so they need
  // neither sorting nor depth writes.
  mat->transparency = Transparency::ADDITIVE;
  mat->depth_write_disabled = true;
  mat->albedo_color = Color(1.0f, 0.85f, 0.25f, 0.9f);
  mat->albedo_texture = Texture::from_image(img);
  mesh = quad(0.18f);
  mesh->set_surface_material(0, mat);
  cached = mesh;
  return mesh;
}

}  // namespace

// --- Motes -----------------------------------------------------------------------------------------

Motes::Motes(std::string name) : MultiMeshInstance3D(std::move(name)) {}

// The points are used as they come, as instance positions in this node's own frame. The material
// gets the current night level, so building again midway through a night does not restart the
// fade.
void Motes::build(const std::vector<Vec3>& points, bool snow) {
  auto mesh = quad(SIZE);
  if (auto shader = Shader::load(SHADER)) {
    _mat = ShaderMaterial::create(shader);
    _mat->name = "motes";
    _mat->transparency = Transparency::ADDITIVE;
    _mat->depth_write_disabled = true;
    _mat->cull_mode = CullMode::DISABLED;
    _mat->set_param("snow", snow ? 1.0f : 0.0f);
    _mat->set_param("night", _night);
    mesh->set_surface_material(0, _mat);
  } else {
    log_error(strf("Motes: %s is missing; the motes draw plain", SHADER));
  }
  auto mm = MultiMesh::create();
  mm->set_mesh(mesh);
  mm->set_instance_count(int(points.size()));
  // The seed depends on the number of points alone, so a rebuild with as many points repeats its
  // random values. Ten points give 79191; the added 1 keeps the seed above zero for an empty list.
  Rng rng(uint64_t(points.size()) * 7919u + 1u);
  for (size_t i = 0; i < points.size(); ++i) {
    mm->set_instance_transform(int(i), Transform3D(Basis(), points[i]));
    mm->set_instance_custom(int(i), Vec4(rng.randf(), rng.randf(), rng.randf(), 0.0f));
  }
  set_multimesh(mm);
  set_cast_shadow(ShadowCasting::OFF);
  set_gi_mode(GIMode::DISABLED);
  set_visibility_range(0.0f, VIEW);
  set_extra_cull_margin(MARGIN);
}

void Motes::enter_tree() {
  MultiMeshInstance3D::enter_tree();
  set_process(true);
  Ticker::adopt(this, 0.0f);
}

void Motes::process(double dt) {
  // The timer starts at zero, so the first update acts at once. From day to full night takes five
  // steps of 0.2, spaced at least half a second apart; a long frame still counts as one step. A
  // null day_night reads as day.
  _timer -= dt;
  if (_timer > 0.0 || !_mat) return;
  _timer = EVERY;
  const float want = (day_night && day_night->is_night()) ? 1.0f : 0.0f;
  _night += std::clamp(want - _night, -STEP, STEP);
  _mat->set_param("night", _night);
}

// --- Fireflies -------------------------------------------------------------------------------------

FireflySwarm::FireflySwarm(std::string name) : Node3D(std::move(name)) {
  add_to_group(GROUP);
  auto e = std::make_unique<CPUParticles3D>("Emitter");
  e->set_mesh(firefly_mesh());
  // The warm-up loops run 60 steps of 0.1 s, exactly one lifetime of 6 s. A longer lifetime needs
  // more steps there for the swarm to start full.
  e->lifetime = 6.0f;
  e->local_coords = true;
  e->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
  e->emission_sphere_radius = 0.8f * RADIUS;
  e->direction = Vec3(0, 1, 0);
  e->spread = 180.0f;
  e->gravity = Vec3(0.0f);
  e->initial_velocity_min = 0.05f;
  e->initial_velocity_max = 0.25f;
  e->set_cast_shadow(ShadowCasting::OFF);
  _emitter = add_child(std::move(e));
  _sync_emitter();
  // A swarm is already full when first shown.
  for (int i = 0; i < 60; ++i) _emitter->step(0.1);
}

// Brings the emitter in line with count, so each change of count must be followed by this call.
// The emitter keeps an amount of at least one, and an empty swarm is stopped and hidden instead.
void FireflySwarm::_sync_emitter() {
  if (!_emitter) return;
  // A changed amount costs a full warm-up, so it is set only when it differs. Going from one
  // firefly to none leaves it at 1 and skips the work.
  if (_emitter->amount() != std::max(count, 1)) {
    _emitter->set_amount(std::max(count, 1));
    for (int i = 0; i < 60; ++i) _emitter->step(0.1);
  }
  _emitter->emitting = count > 0;
  _emitter->set_visible(count > 0);
}

// The regrowth timer is left alone here. A full swarm holds it at zero, so the first firefly taken
// starts a fresh 40 s wait, while later ones join the wait already running.
bool FireflySwarm::take() {
  if (count <= 0) return false;
  --count;
  _sync_emitter();
  return true;
}

void FireflySwarm::step(double seconds) {
  if (count >= MAX) {
    _timer = 0.0;
    return;
  }
  _timer += seconds;
  // One call grows back at most one firefly and drops the surplus time: 39.8 s plus 0.5 s adds one
  // and restarts from zero.
  if (_timer >= REGROW) {
    _timer = 0.0;
    ++count;
    _sync_emitter();
  }
}

FireflyField::FireflyField(std::string name) : Node(std::move(name)) { set_process(true); }

FireflySwarm* FireflyField::add_swarm(const Vec3& p) {
  auto* s = create_child<FireflySwarm>(strf("Swarm%zu", swarms.size()));
  // Top-level placement makes the position a world one, whatever the field's parents do.
  s->set_top_level(true);
  s->set_global_position(p);
  swarms.push_back(s);
  return s;
}

void FireflyField::add_island(const Wilds& w) {
  const int n = int(w.points.size());
  // Integer division spreads the picks: ten points give indices 0, 3 and 6. An empty list adds
  // nothing. The 1.2 lift comes after the transform, so it is vertical in the world even on a
  // tilted island.
  for (int j = 0; j < std::min(PER_ISLAND, n); ++j)
    add_swarm(w.xf.xform(w.points[size_t(j * n / PER_ISLAND)]) + Vec3(0, 1.2f, 0));
}

// On false, out is left untouched; install relies on this to keep its fallback position.
bool FireflyField::waterfall_foot(const HubMap* map, Vec3& out) {
  if (!map || !map->_fall || !map->_fall->mesh()) return false;
  // The bottom centre of the fall: the lowest of its box's corners in the world, at their mean x, z.
  const AABB box = map->_fall->mesh()->aabb();
  const Transform3D xf = map->_fall->global_transform();
  Vec3 sum(0.0f);
  float low = std::numeric_limits<float>::infinity();
  for (int c = 0; c < 8; ++c) {
    // The three low bits of c pick the corner: c = 5 takes the far x and z sides and the near y
    // side.
    const Vec3 w = xf.xform(box.position + Vec3(c & 1 ? box.size.x : 0.0f, c & 2 ? box.size.y : 0.0f, c & 4 ? box.size.z : 0.0f));
    sum += w;
    low = std::min(low, w.y);
  }
  out = Vec3(sum.x / 8.0f, low, sum.z / 8.0f);
  return true;
}

FireflyField* FireflyField::install(Node* main, HubMap* map, Node3D* player, const std::vector<Wilds>& islands) {
  if (!main) return nullptr;
  auto* field = main->create_child<FireflyField>("Fireflies");
  field->player = player;
  field->map = map;
  Rng rng(SEED);
  for (const Wilds& w : islands) field->add_island(w);
  if (!map) return field;
  Vec3 foot = map->spawn + Vec3(6.0f, 0.0f, 6.0f);  // a hub without a waterfall
  waterfall_foot(map, foot);
  field->add_swarm(foot + Vec3(2.0f, 1.2f, 2.0f));
  const Vec3 s = map->spawn;
  for (int j = 0; j < 4; ++j) {
    float u = rng.randf();
    // Each swarm gets its own quarter turn and lands in the first half of it: j = 1 gives 90 to
    // 135 degrees. The fixed seed keeps the layout the same from run to run.
    float a = 2.0f * PI * (float(j) + 0.5f * u) / 4.0f;
    float r1 = rng.randf_range(14.0f, 34.0f);
    float r2 = rng.randf_range(14.0f, 34.0f);
    auto* sw = field->add_swarm(Vec3(s.x + std::cos(a) * r1, s.y, s.z + std::sin(a) * r2));
    sw->hide();
    field->ring.push_back(sw);
  }
  return field;
}

void FireflyField::process(double dt) {
  if (suspended) return;
  _timer += dt;
  if (_timer < EVERY) return;
  // The whole gathered time is passed on, not a fixed 0.5, so regrowth keeps pace when frames are
  // long.
  double d = _timer;
  _timer = 0.0;
  tick(d);
}

void FireflyField::tick(double d) {
  Node3D* p = player.get();
  const Vec3 at = p ? p->global_position() : Vec3(0.0f);
  for (FireflySwarm* s : swarms) {
    // Without a player, visibility stays as it was and the ring is not settled, but regrowth goes
    // on. Hidden swarms regrow too.
    if (p) s->set_visible(glm::distance(s->global_position(), at) < NEAR);
    s->step(d);
  }
  if (!p) return;
  for (auto it = ring.begin(); it != ring.end();) {
    FireflySwarm* s = *it;
    Vec3 sp = s->global_position();
    if (std::hypot(sp.x - at.x, sp.z - at.z) >= SETTLE) {
      ++it;
      continue;
    }
    // The fallback takes off the 1.2 that the next line adds, so without a map the swarm keeps its
    // height. A ground height that isn't finite leaves it where it was.
    float h = map ? map->ground_height(PhysicsServer::get(), Vec3(sp.x, at.y, sp.z)) : sp.y - 1.2f;
    if (std::isfinite(h)) s->set_global_position(Vec3(sp.x, h + 1.2f, sp.z));
    s->show();
    it = ring.erase(it);
  }
}

// --- The head light --------------------------------------------------------------------------------

LightOrb::LightOrb(std::string name) : Node3D(std::move(name)) {
  // Being top-level lets the orb trail the head by its own easing rather than move rigidly with a
  // parent.
  set_top_level(true);
  set_process(true);
  auto mesh_data = MeshData();
  mesh_data.name = "light_orb";
  mesh_data.add_surface(PrimitiveMeshes::sphere(0.045f, 0.09f, 12, 6));
  auto mesh = Mesh::create(std::move(mesh_data));
  if (auto shader = Shader::load(SHADER)) {
    auto mat = ShaderMaterial::create(shader);
    mat->name = "light_orb";
    mesh->set_surface_material(0, mat);
  } else {
    log_error(strf("LightOrb: %s is missing; the orb draws plain", SHADER));
  }
  _ball = create_child<MeshInstance3D>("Ball");
  _ball->set_mesh(mesh);
  _ball->set_cast_shadow(ShadowCasting::OFF);
  _light = create_child<OmniLight3D>("Light");
  _light->color = COLOR;
  _light->energy = ENERGY;
  _light->range = RANGE;
  _light->attenuation = 1.0f;
  _light->shadow_enabled = false;
  _light->specular = 0.0f;
}

// The offset is in the head's frame, so the orb swings round as the head turns. With no usable
// head this returns the orb's own position, which makes snap do nothing.
Vec3 LightOrb::target() const {
  Node3D* h = head.get();
  if (!h || !h->is_inside_tree()) return global_position();
  return h->global_transform().xform(OFFSET);
}

void LightOrb::snap() { set_global_position(target()); }

DayNight* LightOrb::_day_night() {
  // The search runs only while the reference is empty, so the sky node may appear after the orb
  // does.
  if (!_dn && tree())
    for (Node* n : tree()->nodes_in_group(DayNight::GROUP))
      if (auto* dn = dynamic_cast<DayNight*>(n)) {
        _dn.reset(dn);
        break;
      }
  return _dn.get();
}

float LightOrb::wanted_energy() {
  DayNight* dn = _day_night();
  const bool tutorial_on = tutorial_shown && tutorial_shown();
  // Full energy is the default; the daylight rule applies only when every condition here holds.
  // Daylight of 0.25 then gives 0.55 * 0.75 = 0.4125.
  if (!PerfAB::off("orb") && dn && !dn->dungeon && dn->dim <= 0.0f && !tutorial_on)
    return ENERGY * (1.0f - std::clamp(dn->daylight, 0.0f, 1.0f));
  return ENERGY;
}

void LightOrb::enter_tree() {
  Node3D::enter_tree();
  snap();
}

void LightOrb::process(double dt) {
  Node3D* h = head.get();
  if (!h || !h->is_inside_tree()) return;
  const Vec3 to = target();
  const Vec3 at = global_position();
  // Past 4 units the orb jumps instead of gliding. Nearer, it covers a share 1 - exp(-6 dt) of the
  // gap, about 9.5% at 60 frames a second, so the pace hardly depends on the frame rate.
  if (glm::distance(at, to) > JUMP)
    set_global_position(to);
  else
    set_global_position(at + (to - at) * float(1.0 - std::exp(-FOLLOW * dt)));
  const float want = wanted_energy();
  // The negative start value makes the first update take the wanted energy at once. Later changes
  // move at 1.1 per second, so a full swing takes 0.5 s.
  if (_energy < 0.0f)
    _energy = want;
  else
    _energy += std::clamp(want - _energy, -ENERGY / FADE * float(dt), ENERGY / FADE * float(dt));
  _light->energy = _energy;
  _light->set_visible(_energy > SHOWN);
}

}  // namespace vt
