/*
 * Detects an axe edge driven down into the ground, or a giant player's hand slam, hurts the foes
 * around the point of impact and plays the effect. physics_process() follows the axe edge and
 * calls smash() on a hard enough ground hit; slam() is called from outside with the hand's speed
 * and the player's scale. Both gather live foes, land hits by horizontal distance, start play_fx()
 * and then notify the callbacks. play_fx() resets _age and switches on per-frame processing, and
 * _frame() animates the ring and crack until the age runs out. Each kind of strike has its own
 * cooldown, counted down in the physics step.
 */
#include "world/combat/axe_smash.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/image.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "enemies/foe_spawner.h"
#include "enemies/hit_fx.h"
#include "enemies/hit_rules.h"
#include "enemies/hit_target.h"
#include "game/rules/player_health.h"
#include "game/rules/gear_stats.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"

namespace vt {

namespace {

constexpr int CRACK_SIZE = 64;
constexpr Color DUST{0.62f, 0.55f, 0.45f, 1.0f};
constexpr Color RING{1.0f, 0.85f, 0.5f, 0.8f};
constexpr int BASE_DAMAGE = 2;  // the plain sword's weapon damage: every axe smashes from it

// Height is left out, so a foe on a ledge above the impact is as near as one beside it: points
// (0,0,0) and (3,10,4) are 5 apart.
float flat_distance(const Vec3& a, const Vec3& b) { return glm::length(Vec2(a.x - b.x, a.z - b.z)); }

// Takes its own list of the living foes first, so the callers' loops do not walk the group itself
// while hits land.
std::vector<HitTarget*> foes(SceneTree* tree) {
  std::vector<HitTarget*> out;
  if (!tree) return out;
  for (Node* n : tree->nodes_in_group("enemy"))
    if (auto* t = dynamic_cast<HitTarget*>(n); t && t->alive()) out.push_back(t);
  return out;
}

}  // namespace

const std::vector<uint8_t>& AxeSmash::crack_pixels() {
  // Built once, on first use. The fixed seed gives the same crack on each run, and the picture
  // depends on the order of the random draws, so adding or moving a draw changes all that follows.
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> out(size_t(CRACK_SIZE * CRACK_SIZE * 4), 0);
    Rng rng(7);
    auto paint = [&out](int x, int y) {
      // Cracks are free to wander past the border; pixels outside the image are dropped here
      // instead of writing out of bounds.
      if (x < 0 || y < 0 || x >= CRACK_SIZE || y >= CRACK_SIZE) return;
      uint8_t* p = &out[size_t((y * CRACK_SIZE + x) * 4)];
      // Adding 0.5 before the cast rounds to nearest: 0.12 * 255 is 30.6, stored as 31.
      p[0] = uint8_t(0.12f * 255.0f + 0.5f);
      p[1] = uint8_t(0.08f * 255.0f + 0.5f);
      p[2] = uint8_t(0.05f * 255.0f + 0.5f);
      p[3] = 255;
    };
    // Seven cracks leave the centre about 0.9 radians apart, each jittered by up to 0.3, and
    // advance one pixel per step.
    for (int j = 0; j < 7; ++j) {
      float angle = float(j) * 6.28318530718f / 7.0f + rng.randf_range(-0.3f, 0.3f);
      const float length = rng.randf_range(18.0f, 30.0f);
      const int steps = int(length);
      float x = 32.0f, y = 32.0f;
      for (int s = 0; s < steps; ++s) {
        angle += rng.randf_range(-0.35f, 0.35f);
        x += std::cos(angle);
        y += std::sin(angle);
        const int ix = int(std::floor(x)), iy = int(std::floor(y));
        // The inner half is drawn two pixels wide and the outer half one, so a crack tapers. A
        // length of 24 paints steps 0 to 11 thick, may fork at step 12, and the fork is int(9.6) =
        // 9 pixels long.
        if (s < steps / 2) {
          paint(ix, iy);
          paint(ix + 1, iy);
          paint(ix, iy + 1);
          paint(ix + 1, iy + 1);
        } else {
          paint(ix, iy);
        }
        if (s == steps / 2 && rng.randf() < 0.7f) {
          const float turn = rng.randf_range(0.6f, 1.2f);
          float ba = angle + (rng.randf() < 0.5f ? turn : -turn);
          float bx = x, by = y;
          const int branch = int(0.4f * length);
          for (int b = 0; b < branch; ++b) {
            ba += rng.randf_range(-0.3f, 0.3f);
            bx += std::cos(ba);
            by += std::sin(ba);
            paint(int(std::floor(bx)), int(std::floor(by)));
          }
        }
      }
    }
    return out;
  }();
  return px;
}

std::shared_ptr<Texture> AxeSmash::crack_texture() {
  // Kept for the life of the process and shared by every AxeSmash, so the pixels are turned into a
  // texture once.
  static std::shared_ptr<Texture> tex;
  if (tex) return tex;
  Image img(CRACK_SIZE, CRACK_SIZE, Image::Format::RGBA8);
  img.data() = crack_pixels();
  tex = Texture::from_image(img, false);
  return tex;
}

AxeSmash::AxeSmash() : Node3D("AxeSmash") {
  _dust = create_child<CPUParticles3D>("Dust");
  // Top level, like the ring, crack and sounds below, so the effect stays at the impact point when
  // the parent moves on.
  _dust->set_top_level(true);
  _dust->set_amount(24);
  _dust->lifetime = 0.6f;
  _dust->one_shot = true;
  _dust->explosiveness = 1.0f;
  _dust->emitting = false;
  _dust->local_coords = false;
  _dust->emission_shape = CPUParticles3D::EmissionShape::RING;
  _dust->emission_ring_height = 0.05f;
  _dust->direction = Vec3(0, 1, 0);
  _dust->spread = 70.0f;
  _dust->gravity = Vec3(0.0f, -9.0f, 0.0f);
  _dust->set_cast_shadow(ShadowCasting::OFF);
  {
    MeshData d;
    d.name = "smash_dust";
    d.add_surface(PrimitiveMeshes::box(Vec3(0.09f)));
    auto m = Mesh::create(std::move(d));
    auto mat = StandardMaterial3D::create();
    mat->unshaded = true;
    mat->albedo_color = DUST;
    m->set_surface_material(0, mat);
    _dust->set_mesh(m);
  }
  {
    MeshData d;
    d.name = "smash_ring";
    // The larger radius is 1, so the scale that _frame() sets can be read directly as the ring's
    // radius in the world.
    d.add_surface(PrimitiveMeshes::torus(0.86f, 1.0f, 32, 3));
    auto m = Mesh::create(std::move(d));
    _ring_mat = StandardMaterial3D::create();
    _ring_mat->unshaded = true;
    _ring_mat->transparency = Transparency::ADDITIVE;
    _ring_mat->cull_mode = CullMode::DISABLED;
    _ring_mat->albedo_color = RING;
    m->set_surface_material(0, _ring_mat);
    _ring = create_child<MeshInstance3D>("ShockRing");
    _ring->set_top_level(true);
    _ring->set_mesh(m);
    _ring->set_cast_shadow(ShadowCasting::OFF);
    _ring->hide();
  }
  {
    MeshArrays q = PrimitiveMeshes::quad(Vec2(2.0f));
    // Lying on the ground, facing up.
    const Basis flat = Basis::from_axis_angle(Vec3(1, 0, 0), -1.5707963f);
    // Positions and normals are turned together, otherwise the normals would still point along the
    // quad's old facing.
    for (Vec3& p : q.positions) p = flat.xform(p);
    for (Vec3& n : q.normals) n = flat.xform(n);
    MeshData d;
    d.name = "smash_crack";
    d.add_surface(std::move(q));
    auto m = Mesh::create(std::move(d));
    _crack_mat = StandardMaterial3D::create();
    _crack_mat->unshaded = true;
    _crack_mat->transparency = Transparency::ALPHA;
    _crack_mat->albedo_texture = crack_texture();
    _crack_mat->texture_filter = TextureFilter::NEAREST;
    _crack_mat->cull_mode = CullMode::DISABLED;
    m->set_surface_material(0, _crack_mat);
    _crack = create_child<MeshInstance3D>("Crack");
    _crack->set_top_level(true);
    _crack->set_mesh(m);
    _crack->set_cast_shadow(ShadowCasting::OFF);
    _crack->hide();
  }
  // Thud and boom share one stream; play_fx() tells them apart by pitch and volume, and the boom
  // is given the longer range.
  auto sound = [this](const char* name, float unit, float far) {
    auto* p = create_child<AudioPlayer3D>(name);
    p->set_top_level(true);
    p->set_stream(PlayerHealth::wood_hit());
    p->set_unit_size(unit);
    p->set_max_distance(far);
    return p;
  };
  _thud = sound("Thud", 5.0f, 30.0f);
  _boom = sound("Boom", 12.0f, 60.0f);
  smash_radius = [] { return GearStats::smash_radius(); };
}

AxeSmash::~AxeSmash() = default;

void AxeSmash::enter_tree() {
  set_physics_process(true);
  // Per-frame work stays off until play_fx() has something to animate.
  set_process(false);
}

double AxeSmash::_radius() const { return smash_radius ? smash_radius() : 0.0; }

// Scale 1.5 gives 1.35 and scale 8 is held at 6, the same ceiling play_fx() puts on the effect.
float AxeSmash::slam_radius(float scale) { return std::clamp(0.9f * scale, 1.0f, 6.0f); }

void AxeSmash::physics_process(double dt) {
  _smash_cd = std::max(0.0, _smash_cd - dt);
  _slam_cd = std::max(0.0, _slam_cd - dt);
  MonkeSword* s = sword.get();
  if (!s || !s->held() || s->tool != "axe" || _radius() <= 0.0) {
    // Forgetting the last edge position keeps the first step after picking up an axe from reading
    // the jump between two places as a fast swing.
    _prev.reset();
    return;
  }
  const Vec3 p = s->axe_edge(1);
  // Only the downward part of the motion counts towards the threshold: with a step of 0.02 s the
  // edge must drop more than 0.08 to exceed SMASH_SPEED.
  if (_prev && _smash_cd <= 0.0 && dt > 0.0 && (_prev->y - p.y) / float(dt) > SMASH_SPEED) {
    if (PhysicsServer* ps = PhysicsServer::get()) {
      const Vec3 motion = p - *_prev;
      RayQuery q;
      q.from = *_prev;
      // The ray covers the whole path since the last step plus REACH beyond it, so a fast swing
      // cannot skip through the floor between two samples.
      q.to = p + safe_normalize(motion, Vec3(0, -1, 0)) * REACH;
      q.mask = WORLD_MASK;
      BodyId me = player ? player->body_id() : 0;
      // The span refers to the local variable me, which therefore has to outlive the ray call.
      if (me) q.exclude = std::span<const BodyId>(&me, 1);
      RayResult r;
      // A normal with y above 0.6 is tilted less than about 53 degrees from upright, so walls do
      // not count; nor do foes' bodies. smash() gets the full speed, sideways motion included.
      if (ps->ray(q, r) && r.hit && r.normal.y > GROUND_NY && !(r.collider && r.collider->is_in_group("enemy")))
        smash(r.point, glm::length(motion) / float(dt));
    }
  }
  _prev = p;
}

int AxeSmash::smash(const Vec3& at, float speed) {
  const double radius = _radius();
  if (radius <= 0.0) return 0;
  const int base = int(GearStats::melee_base(BASE_DAMAGE));
  const Vec3 from = player ? player->global_position() : at;
  int struck = 0;
  for (HitTarget* t : foes(tree())) {
    // The foe's own radius is added, so touching the edge of the circle is enough.
    if (flat_distance(t->foe_position(), at) > float(radius) + t->radius()) continue;
    const int dmg = HitRules::damage(base, speed, false);
    // Read before the hit lands, as the hit may kill the foe.
    const Vec3 c = t->center();
    bool landed = false;
    // Foes are pushed away from where the player stands, not from the impact point.
    const bool killed = FoeSpawner::land(*t, dmg, HitRules::away(t->foe_position(), from) * PUSH, &landed);
    if (!landed) continue;
    ++struck;
    if (fx) fx->hit(c, dmg, false, HitRules::power(speed), -1, killed);
  }
  // Set even if nobody was struck, so hitting bare ground also starts the wait.
  _smash_cd = COOLDOWN;
  play_fx(at, float(radius));
  if (on_smash) on_smash(at, float(radius));
  MonkeSword* s = sword.get();
  if (player && s && s->held()) player->pulse(s->holder, 1.0f, 0.2f);
  return struck;
}

int AxeSmash::slam(int hand, const Vec3& at_in, float speed, float scale) {
  // Written as negated comparisons so that NaN is refused too, and a zero scale leaves before the
  // division. Speed is judged relative to size: at scale 3 the hand must move at 6 or more. A
  // return of -1 means no slam happened, while 0 means a slam that struck nobody.
  if (!(scale >= SLAM_SCALE) || !(speed / scale >= SLAM_SPEED) || _slam_cd > 0.0) return -1;
  PhysicsServer* ps = PhysicsServer::get();
  if (!ps) return -1;
  RayQuery q;
  // The probe grows with the player: at scale 2 it runs from 0.6 above the hand to 0.8 below it.
  q.from = at_in + Vec3(0.0f, 0.3f * scale, 0.0f);
  q.to = at_in - Vec3(0.0f, 0.4f * scale, 0.0f);
  q.mask = WORLD_MASK;
  BodyId me = player ? player->body_id() : 0;
  if (me) q.exclude = std::span<const BodyId>(&me, 1);
  RayResult r;
  if (!ps->ray(q, r) || !r.hit || r.normal.y <= GROUND_NY) return -1;
  const Vec3 at = r.point;
  // Set only once ground is confirmed, so a slam through empty air costs no cooldown.
  _slam_cd = SLAM_COOLDOWN;
  const float radius = slam_radius(scale);
  const Vec3 from = player ? player->global_position() : at;
  int struck = 0;
  for (HitTarget* t : foes(tree())) {
    if (flat_distance(t->foe_position(), at) > radius + t->radius()) continue;
    bool landed = false;
    // Damage is always 1; size adds push instead. Scale 3 multiplies PUSH by 1.5, and from scale 4
    // the factor stays at 2.
    FoeSpawner::land(*t, 1, HitRules::away(t->foe_position(), from) * PUSH * std::min(scale / 2.0f, 2.0f), &landed);
    if (landed) ++struck;
  }
  play_fx(at, radius, true);
  if (on_slam_players) on_slam_players(at, radius, scale);
  // The minus sign marks the strike as a slam; play_fx() turns a negative radius back into a heavy
  // effect.
  if (on_smash) on_smash(at, -radius);
  if (player) player->pulse(hand, 1.0f, std::clamp(0.12f * scale, 0.2f, 0.6f));
  return struck;
}

void AxeSmash::play_fx(const Vec3& at, float radius, bool heavy) {
  if (!is_finite(at) || !std::isfinite(radius)) return;
  if (radius < 0.0f) {
    heavy = true;
    radius = -radius;
  }
  // Bounds the effect whatever radius the caller passes, so _fx_radius stays between 0.5 and 6.
  radius = std::clamp(radius, 0.5f, 6.0f);
  _fx_radius = radius;
  if (heavy) {
    _boom->set_global_position(at);
    // A bigger slam sounds deeper: radius 4 gives 0.25, while radius 1 would give 0.5 and is
    // capped at 0.4.
    _boom->set_pitch_scale(std::clamp(0.5f / std::sqrt(radius), 0.18f, 0.4f));
    _boom->set_volume_db(6.0f);
    _boom->play();
  }
  _dust->set_global_position(at);
  _dust->emission_ring_radius = 0.5f * radius;
  _dust->emission_ring_inner_radius = 0.3f * radius;
  _dust->initial_velocity_min = 1.5f;
  _dust->initial_velocity_max = 3.5f * (heavy ? 0.6f * radius : 1.0f);
  _dust->scale_amount_min = 0.6f;
  _dust->scale_amount_max = 1.5f * (heavy ? 2.0f : 1.0f);
  _dust->restart();
  _thud->set_global_position(at);
  _thud->set_pitch_scale(0.45f);
  _thud->set_volume_db(2.0f);
  _thud->play();
  static Rng turn(0x5a4a5u);
  const Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), turn.randf_range(0.0f, 6.28318530718f)) * Basis::from_scale(Vec3(0.9f * radius));
  // Ring and crack sit at slightly different heights above the surface, so they do not flicker
  // against the ground or each other.
  _ring->set_global_transform(Transform3D(b, at + Vec3(0.0f, 0.05f, 0.0f)));
  _crack->set_global_transform(Transform3D(b, at + Vec3(0.0f, 0.03f, 0.0f)));
  _ring->show();
  _crack->show();
  _age = 0.0;
  // Applies the starting size and opacity at once, so no frame shows what an earlier effect left
  // behind.
  _frame(0.0);
  set_process(true);
}

void AxeSmash::_frame(double dt) {
  // A negative age means nothing is playing.
  if (_age < 0.0) return;
  _age += dt;
  const float k = std::clamp(float(_age / WAVE_TIME), 0.0f, 1.0f);
  _ring->set_visible(k < 1.0f);
  if (k < 1.0f) {
    // The ring grows fast and then slows down. With radius 3, halfway through WAVE_TIME k is 0.5,
    // the eased value 0.75 and the ring radius 0.2 + 2.8 * 0.75 = 2.3.
    const float r = 0.2f + (_fx_radius - 0.2f) * (1.0f - (1.0f - k) * (1.0f - k));
    Transform3D t = _ring->global_transform();
    // Orthonormalizing first strips the previous frame's scale but keeps the random turn; without
    // it the scales would multiply frame after frame.
    t.basis = t.basis.orthonormalized() * Basis::from_scale(Vec3(r, std::max(0.3f * r, 0.1f), r));
    _ring->set_global_transform(t);
    Color c = RING;
    c.a = 0.8f * (1.0f - k);
    _ring_mat->albedo_color = c;
  }
  // The crack stays opaque until 0.66 s and then fades out over 0.34 s: at 0.83 s its alpha is
  // 0.5.
  Color w(1, 1, 1, 1.0f - std::clamp(float((_age - 0.66) / 0.34), 0.0f, 1.0f));
  _crack_mat->albedo_color = w;
  if (_age >= CRACK_TIME) {
    _ring->hide();
    _crack->hide();
    _age = -1.0;
    set_process(false);
  }
}

void AxeSmash::process(double dt) { _frame(dt); }

}  // namespace vt
