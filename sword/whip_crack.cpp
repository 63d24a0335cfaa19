/*
 * Watches a weapon each physics step and cracks at its tip when the tip crosses the fast threshold
 * or moves while near something solid. physics_process() decides, asking holding() first and
 * touching() last, and crack() plays the effects and starts the cooldown that spaces them out.
 */
#include "sword/whip_crack.h"

#include <algorithm>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/math/rng.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "game/avatar/synth_sfx.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "ui/cards/panel_3d.h"

namespace vt {

namespace {
// Built on first use and shared by every whip.
std::shared_ptr<Mesh> spark_mesh() {
  static std::shared_ptr<Mesh> mesh;
  if (mesh) return mesh;
  MeshData d;
  d.name = "whip_spark";
  d.add_surface(PrimitiveMeshes::sphere(0.012f, 0.024f, 6, 3));
  mesh = Mesh::create(std::move(d));
  auto m = StandardMaterial3D::create();
  m->unshaded = true;
  // Added over what is behind them: pale gold alone is lost on sand, a glow is not.
  m->transparency = Transparency::ADDITIVE;
  m->albedo_color = Color(1.0f, 0.93f, 0.6f, 1.0f);
  mesh->set_surface_material(0, m);
  return mesh;
}
}  // namespace

WhipCrack::WhipCrack() : Node3D("WhipCrack") {
  _sound = create_child<AudioPlayer3D>("Crack");
  // Sound and sparks stay where the crack happened while the whip moves on.
  _sound->set_top_level(true);
  _sound->set_stream(SynthSfx::whip_crack());
  _sound->set_unit_size(8.0f);
  _sound->set_max_distance(60.0f);
  _sparks = create_child<CPUParticles3D>("Sparks");
  _sparks->set_top_level(true);
  _sparks->set_amount(14);
  _sparks->lifetime = 0.28f;
  _sparks->one_shot = true;
  // With one_shot, this throws all 14 sparks at once instead of spreading them over the lifetime.
  _sparks->explosiveness = 1.0f;
  _sparks->emitting = false;
  _sparks->local_coords = false;
  _sparks->direction = Vec3(0, 1, 0);
  _sparks->spread = 180.0f;
  _sparks->initial_velocity_min = 1.6f;
  _sparks->initial_velocity_max = 3.2f;
  _sparks->gravity = Vec3(0.0f, -4.0f, 0.0f);
  _sparks->scale_amount_min = 0.5f;
  _sparks->scale_amount_max = 1.0f;
  _sparks->set_mesh(spark_mesh());
  _sparks->set_cast_shadow(ShadowCasting::OFF);
}

// The parent takes ownership. Without a parent the new node is destroyed on return and the caller
// gets null.
WhipCrack* WhipCrack::add_to(Node* parent, MonkeSword* weapon) {
  auto w = std::make_unique<WhipCrack>();
  w->sword = ObjectRef<MonkeSword>(weapon);
  return parent ? parent->add_child(std::move(w)) : nullptr;
}

void WhipCrack::enter_tree() { set_physics_process(true); }

bool WhipCrack::holding() const {
  MonkeSword* s = sword.get();
  return s && s->held() && !s->whip.empty();
}

Vec3 WhipCrack::tip() const {
  MonkeSword* s = sword.get();
  // With no weapon to ask, the node's own place stands in.
  return s ? s->tip() : global_position();
}

// Asks for one result at most, since a yes or no is enough. Outside the tree, or without a physics
// server, nothing is touched.
bool WhipCrack::touching() const {
  PhysicsServer* ps = PhysicsServer::get();
  if (!ps || !is_inside_tree()) return false;
  static const auto ball = Shape3D::sphere(REACH);
  ShapeQuery q;
  q.shape = ball.get();
  q.transform = Transform3D(Basis(), tip());
  // The tip swings close by the player's own body, which is no wall to crack against.
  q.mask = LOW_LAYERS & ~Panel3D::UI_LAYER & ~MonkePlayer::BODY_LAYER;
  ShapeResult r;
  return ps->intersect_shape(q, &r, 1) > 0;
}

// Does not look at the cooldown itself; physics_process() does that before calling. The pitch
// varies a little so that repeated cracks do not sound alike.
void WhipCrack::crack(const Vec3& at, const char*) {
  static Rng pitch(0xc4ac4u);
  _cd = COOLDOWN;
  ++cracks;
  _sound->set_global_position(at);
  _sound->set_pitch_scale(pitch.randf_range(0.94f, 1.08f));
  _sound->play();
  _sparks->set_global_position(at);
  _sparks->restart();
  _sparks->emitting = true;
}

void WhipCrack::physics_process(double dt) {
  // Runs down even while the whip is not held, so letting go and grabbing again does not stretch
  // the wait.
  _cd = std::max(0.0, _cd - dt);
  if (!holding()) {
    _was_fast = false;
    return;
  }
  const float speed = sword.get()->speed;
  const bool fast = speed >= FAST;
  if (_cd <= 0.0) {
    // Only the step that crosses 4.0 counts: 3.9 then 4.2 cracks, while 4.2 then 5.0 does not.
    if (fast && !_was_fast) crack(tip(), "fast");
    else if (speed >= HIT_SPEED && touching()) crack(tip(), "hit");
  }
  // Updated during the cooldown too. A whip that became fast in that time must slow below 4.0
  // before it can crack from speed again.
  _was_fast = fast;
}

}  // namespace vt
