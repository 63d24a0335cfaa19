/*
 * Sets up a fixed ring of paired sounds and sprays on first entry to the tree, then serves each
 * splash by moving one pair and restarting it. The sea-level form only replaces the height and
 * passes on to play_at, which does the work. A slot keeps what its last splash set, so play_at
 * writes every setting that depends on size each time.
 */
#include "world/sea/splash_fx.h"

#include <chrono>
#include <map>
#include <string>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "game/avatar/synth_sfx.h"

namespace vt {

SplashFx::SplashFx(std::string name) : Node3D(std::move(name)) {
  // Splashes are decoration: no peer needs the same spray.
  _rng.set_seed(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
}

// The name alone is the key: a second call under a known name returns the first mesh and ignores
// its radius and colour, so a different look needs its own name.
std::shared_ptr<Mesh> SplashFx::spray_drop(const std::string& name, float radius, const Color& colour) {
  static std::map<std::string, std::shared_ptr<Mesh>> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  auto mat = StandardMaterial3D::create();
  mat->name = name;
  mat->albedo_color = colour;
  mat->unshaded = true;
  MeshData d;
  d.name = name;
  d.add_surface(PrimitiveMeshes::sphere(radius, radius * 2.0f, 6, 3));
  auto m = Mesh::create(std::move(d));
  m->set_surface_material(0, mat);
  made[name] = m;
  return m;
}

std::shared_ptr<Mesh> SplashFx::drop_mesh() { return spray_drop("splash_drop", 0.06f, Color(0.85f, 0.95f, 1.0f, 1.0f)); }

void SplashFx::enter_tree() {
  Node3D::enter_tree();
  if (_built) return;
  _built = true;
  const auto sound = SynthSfx::splash();
  for (int i = 0; i < POOL; ++i) {
    auto* s = create_child<AudioPlayer3D>("Splash" + std::to_string(i));
    s->set_stream(sound);
    s->set_unit_size(UNIT_SIZE);
    // Both halves of a slot are placed in world space, so they stay where the splash fell when
    // this node moves.
    s->set_top_level(true);
    _sounds[size_t(i)] = s;
    auto* b = create_child<CPUParticles3D>("Spray" + std::to_string(i));
    b->set_top_level(true);
    b->set_mesh(drop_mesh());
    b->set_amount(DROPS);
    b->lifetime = 0.9f;
    b->one_shot = true;
    b->explosiveness = 0.95f;
    b->emitting = false;
    b->local_coords = false;
    b->direction = Vec3(0, 1, 0);
    b->spread = 30.0f;
    b->initial_velocity_min = 2.0f;
    b->initial_velocity_max = 4.0f;
    b->gravity = Vec3(0, -9.8f, 0);
    b->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
    b->emission_sphere_radius = 0.4f;
    b->scale_amount_min = 0.6f;
    b->scale_amount_max = 1.4f;
    b->set_cast_shadow(ShadowCasting::OFF);
    _bursts[size_t(i)] = b;
  }
}

void SplashFx::play(const Vec3& at, bool big) { play_at(Vec3(at.x, SEA_Y, at.z), big); }

void SplashFx::play_at(const Vec3& at, bool big) {
  if (!_built) return;
  const int i = _next;
  // Slots run from 0 to 9 and wrap, so the eleventh splash takes slot 0 again.
  _next = (_next + 1) % POOL;
  AudioPlayer3D* s = _sounds[size_t(i)];
  s->stop();  // one voice a slot: a splash still sounding is cut off
  s->set_global_position(at);
  s->set_volume_db(big ? -10.0f : -15.0f);
  s->set_pitch_scale(big ? _rng.randf_range(0.65f, 0.8f) : _rng.randf_range(0.95f, 1.2f));
  s->play();
  CPUParticles3D* b = _bursts[size_t(i)];
  b->set_global_position(at);
  b->emission_sphere_radius = big ? 1.0f : 0.35f;
  // The minimum stays at 2, so a big splash throws its drops at 2 to 6 and a small one at 2 to 4.
  b->initial_velocity_max = big ? 6.0f : 4.0f;
  b->restart();
}

// Before the node is built the slots are null and are passed over, and the bus is not kept for
// later, so call this after it has entered the tree.
void SplashFx::set_bus(const std::string& bus) {
  for (AudioPlayer3D* s : _sounds)
    if (s) s->set_bus(bus);
}

}  // namespace vt
