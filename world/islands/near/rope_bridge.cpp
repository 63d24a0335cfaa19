/*
 * Simulates a rope bridge whose deck sags, bounces under the player and carries them with it. The
 * deck's shape is a straight chord minus a fixed sag minus three sine waves, whose amplitudes q
 * and speeds rate are the moving state. On each physics tick physics_process hands the player's
 * local position and velocity to step, which advances the waves and calls _pose to move planks,
 * bodies and ropes. setup has to succeed first, since it provides the ends, directions and nodes
 * the rest relies on.
 */
#include "world/islands/near/rope_bridge.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/kinematic_body_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "player/monke_player.h"
#include "world/fruit/fruit.h"
#include "world/islands/near/sandbars.h"
#include "world/islands/near/wood_box.h"

namespace vt {


RopeBridge::RopeBridge(std::string name) : Node3D(std::move(name)) {}

bool RopeBridge::setup(const Vec3& from, const Vec3& to, float sag, std::shared_ptr<Material> material, float scale) {
  const Vec3 h(to.x - from.x, 0.0f, to.z - from.z);
  // The comparison is negated so that a NaN length is refused too. Failing here leaves the
  // bridge's state untouched, and span_of can later divide by the squared horizontal length.
  if (!(glm::length(h) > 1e-4f) || !is_finite(from) || !is_finite(to)) {
    log_error(strf("RopeBridge: anchors (%.2f, %.2f, %.2f) and (%.2f, %.2f, %.2f) stand at one horizontal point; no bridge",
                   from.x, from.y, from.z, to.x, to.y, to.z));
    return false;
  }
  _a = from, _b = to, _sag = sag;
  plank_size = Vec3(PLANK.x * scale, PLANK.y, PLANK.z * scale);
  half_w = HALF_W * scale;
  _dir = glm::normalize(h);
  _side = glm::normalize(glm::cross(_dir, Vec3(0, 1, 0)));
  q = {0, 0, 0}, rate = {0, 0, 0};
  _rng.seed(std::random_device{}());

  auto planks = MultiMesh::create();
  planks->set_mesh(box_mesh(plank_size, 1.0f, material));
  planks->set_instance_count(PLANKS);
  auto ropes = MultiMesh::create();
  ropes->set_mesh(box_mesh(Vec3(1.0f), 1.0f, material));
  ropes->set_instance_count(ROPES);
  // One fixed box covers all movement, so the bounds need no update as instances move. Each
  // amplitude is capped at 1, so the deck cannot swing more than the 3 m allowed below the sag.
  const AABB box(Vec3(std::min(_a.x, _b.x) - 3.0f, std::min(_a.y, _b.y) - _sag - 3.0f, std::min(_a.z, _b.z) - 3.0f),
                 Vec3(std::abs(_b.x - _a.x) + 6.0f, std::abs(_b.y - _a.y) + _sag + 8.0f, std::abs(_b.z - _a.z) + 6.0f));
  for (auto [node, mm, name] : {std::tuple{&plank_mesh, planks, "BridgeMesh"}, std::tuple{&rope_mesh, ropes, "BridgeRopes"}}) {
    auto* m = add_child(std::make_unique<MultiMeshInstance3D>(name));
    m->set_multimesh(mm);
    m->set_layer_mask(1u | Fruit::WORLD_LAYER);
    m->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    m->set_visibility_range(0.0f, IslandStreamer::LOD_VIEW);
    m->set_custom_aabb(box);
    *node = m;
  }
  auto* holder = add_child(std::make_unique<Node3D>("Bodies"));
  for (int k = 0; k < PLANKS; ++k) {
    auto* b = holder->add_child(std::make_unique<KinematicBody3D>(strf("Plank%d", k)));
    b->set_collision_layer(1);
    // Planks sit on layer 1 for others to hit but look for no contacts themselves.
    b->set_collision_mask(0);
    b->set_meta("surface", std::string("wood"));
    b->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::box(plank_size)));
    _bodies.push_back(b);
  }
  _pose();
  _active = true;
  set_physics_process(true);
  return true;
}

// Switches the plank bodies along with the simulation. The amplitudes are kept, so the deck
// resumes from the shape it stopped in.
void RopeBridge::set_active(bool on) {
  _active = on;
  for (CollisionObject3D* b : _bodies) b->set_physics_disabled(!on);
  set_physics_process(on);
}

// Measures along the horizontal only and is not clamped: with ends 10 m apart, a point 2.5 m along
// gives 0.25, and one behind the start gives a negative value.
float RopeBridge::span_of(const Vec3& p) const {
  const Vec3 h(_b.x - _a.x, 0.0f, _b.z - _a.z), d(p.x - _a.x, 0.0f, p.z - _a.z);
  return glm::dot(d, h) / glm::dot(h, h);
}

Vec3 RopeBridge::chord(float s) const { return _a + (_b - _a) * s; }

// Positive values push the deck down. Every term vanishes at s = 0 and s = 1, so the ends stay on
// their anchors. At midspan the second wave adds nothing and the third counts negatively.
float RopeBridge::bend(float s) const {
  return q[0] * std::sin(PI * s) + q[1] * std::sin(2.0f * PI * s) + q[2] * std::sin(3.0f * PI * s);
}

Vec3 RopeBridge::deck(float s) const {
  Vec3 c = chord(s);
  // The parabola is deepest at midspan, where 4 * 0.5 * 0.5 makes it exactly _sag; at a quarter of
  // the way it is three quarters of that.
  c.y = c.y - 4.0f * _sag * s * (1.0f - s) - bend(s);
  return c;
}

std::optional<float> RopeBridge::load_at(const Vec3& p) const {
  const float s = span_of(p);
  if (!(s > 0.0f && s < 1.0f)) return std::nullopt;
  const float across = std::abs(glm::dot(p - _a, _side));
  const float above = p.y - deck(std::clamp(s, 0.0f, 1.0f)).y;
  // The window moves with the bent deck, so a walker stays loaded while it dips, yet someone
  // jumping high or passing underneath does not count.
  if (!(across < half_w + 0.1f && above > -0.3f && above < 1.3f)) return std::nullopt;
  return s;
}

// Returns how far the deck rose under the load during this step, negative when it sank, or 0
// without a load.
float RopeBridge::step(double dt_d, const std::optional<Reading>& r) {
  const float dt = float(dt_d);
  std::optional<float> load;
  float walk = 0.0f, fall = 0.0f;
  if (r) {
    load = load_at(r->pos);
    if (load) {
      walk = std::hypot(r->vel.x, r->vel.z);
      const bool landing = _last_vy < -2.0f && r->vel.y > -0.5f;
      // Uses the previous tick's speed, because by the time contact shows, the current velocity
      // has already been stopped. That is why _last_vy is also updated off the bridge.
      if (!on_bridge || landing) fall = std::max(-_last_vy, 0.0f);
    }
    _last_vy = r->vel.y;
  }
  on_bridge = load.has_value();
  last_kick = 0.0f;
  // A resting, empty bridge ends here and skips both the integration and the posing.
  if (!load && !awake) return 0.0f;
  const float before = load ? bend(*load) : 0.0f;
  _step_timer -= dt;
  float kick = 0.0f;
  if (load && walk > 0.6f && _step_timer <= 0.0f) {
    _step_timer = STEP_EVERY;
    kick = STEP_KICK * std::uniform_real_distribution<float>(0.6f, 1.2f)(_rng);
  }
  if (fall > 2.0f) kick += LAND_KICK * fall;
  last_kick = kick;
  float energy = 0.0f;
  for (int n = 1; n <= MODES; ++n) {
    const size_t i = size_t(n - 1);
    const float w = 2.0f * PI * HZ[i];
    float target = 0.0f;
    if (load) {
      // The load drives each wave by its height at that spot: at midspan the first gets the full
      // WEIGHT, the second nothing and the third a ninth, upward.
      const float sn = std::sin(float(n) * PI * *load);
      target = WEIGHT * sn / float(n * n);
      rate[i] += kick * sn / float(n);
    }
    // A damped spring toward target. The speed is updated before the position, which uses the new
    // speed; the other order would feed energy into the swing.
    rate[i] += (w * w * (target - q[i]) - 2.0f * DAMP * w * rate[i]) * dt;
    q[i] = std::clamp(q[i] + rate[i] * dt, -0.6f, 1.0f);
    // Speed counts as well, since a wave passing through zero is still moving and must not fall
    // asleep.
    energy += std::abs(q[i]) + 0.1f * std::abs(rate[i]);
  }
  awake = energy > SLEEP_ENERGY || load.has_value();
  _pose();
  if (!load) return 0.0f;
  return before - bend(*load);
}

void RopeBridge::physics_process(double dt) {
  if (!_active) return;
  std::optional<Reading> r;
  MonkePlayer* p = player.get();
  const Transform3D to_local = global_transform().affine_inverse();
  if (p && p->is_inside_tree()) r = Reading{to_local.xform(p->global_position()), to_local.basis.xform(p->velocity)};
  const float rise = step(dt, r);
  // Moves the player by the deck's own rise, so they neither sink into the planks nor get left in
  // the air. Only the basis is applied, as this is a displacement and not a point.
  if (p && on_bridge && std::abs(rise) > 1e-5f) {
    Transform3D d;
    d.origin = global_transform().basis.xform(Vec3(0.0f, rise, 0.0f));
    p->carry(d);
  }
}

Transform3D RopeBridge::_segment(const Vec3& from, const Vec3& to, float thick) const {
  const WoodBox w = wood_beam(from, to, thick, thick, _dir);
  // The rope mesh is a unit cube, so the beam's size goes in as scale, applied before the turn.
  return Transform3D(w.turn * Basis::from_scale(w.size), w.centre);
}

void RopeBridge::_pose() {
  for (int k = 0; k < PLANKS; ++k) {
    const float s = (float(k) + 0.5f) / float(PLANKS);
    // The slope comes from two deck points slightly apart; near the ends these may lie outside 0
    // to 1, which deck accepts.
    const Vec3 along = safe_normalize(deck(s + 0.02f) - deck(s - 0.02f), _dir);
    const Vec3 x = safe_normalize(glm::cross(along, Vec3(0, 1, 0)), _side);  // horizontal
    const Vec3 zb = -along;
    const Vec3 y = glm::cross(zb, x);
    Transform3D t;
    t.basis = Basis(x, y, zb);
    t.origin = deck(s);
    // Body and drawn plank get the same transform, so the player walks on what is seen.
    if (size_t(k) < _bodies.size()) _bodies[size_t(k)]->set_transform(t);
    if (plank_mesh) plank_mesh->multimesh()->set_instance_transform(k, t);
  }
  if (!rope_mesh) return;
  int i = 0;
  // Each side writes PLANKS + 1 uprights and two ropes per gap, 6 * PLANKS + 2 instances in all,
  // and ROPES has to cover that.
  for (float side : {-half_w, half_w}) {
    Vec3 foot0(0.0f), top0(0.0f);
    for (int j = 0; j <= PLANKS; ++j) {
      const float s = float(j) / float(PLANKS);
      const Vec3 off = _side * side;
      const Vec3 foot = deck(s) + off;
      Vec3 top = chord(s) + off;
      // The hand rope follows more stiffly than the deck, with three quarters of the sag and half
      // the bend.
      top.y = chord(s).y + RAIL - 3.0f * _sag * s * (1.0f - s) - 0.5f * bend(s);
      rope_mesh->multimesh()->set_instance_transform(i++, _segment(foot, top, ROPE));
      if (j > 0) {
        rope_mesh->multimesh()->set_instance_transform(i++, _segment(top0, top, 1.4f * ROPE));
        rope_mesh->multimesh()->set_instance_transform(i++, _segment(foot0, foot, 1.4f * ROPE));
      }
      foot0 = foot, top0 = top;
    }
  }
}

std::shared_ptr<Mesh> RopeBridge::box_mesh(const Vec3& size, float density, std::shared_ptr<Material> material) {
  MeshArrays a;
  a.name = "bridge_box";
  // Centred on the origin, so an instance's origin is the middle of its box.
  add_wood_box(a, WoodBox{Basis(), Vec3(0.0f), size}, density, true);
  MeshData d;
  d.name = "bridge_box";
  d.add_surface(std::move(a));
  auto m = Mesh::create(std::move(d));
  if (material) m->set_surface_material(0, material);
  return m;
}

}  // namespace vt
