/*
 * Runs a motor raft from hand grip to drawn pose: lever angles become thrust and turning, and the
 * hull then settles on water or ground or flies through the air. `setup` comes first, because it
 * finds the model's parts and measures the deck box that the float height, ground probes and ride
 * spots rest on. Each tick `_step` takes one path: remote copy, hidden, fading, asleep, recovery
 * slide or full drive. The node carries heading, crash pitch and crash roll, while the model under
 * it carries wave tilt, hull sink and shake. Contact flags and the ground heights at bow and stern
 * outlive the tick that found them, so the order of steps in `_step` matters.
 */
#include "world/raft/raft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/kinematic_body_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/standard_material_3d.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "game/avatar/synth_sfx.h"
#include "game/progress/stats.h"
#include "world/raft/hull.h"
#include "world/sea/sea.h"
#include "world/sea/splash_fx.h"

namespace vt {
namespace {

constexpr float PI_F = 3.14159265358979f;
constexpr float NEG_INF = -std::numeric_limits<float>::infinity();

// The remainder is taken to the nearest whole turn, so the result lies within -pi..pi: 3.5 becomes
// about -2.78.
float wrap_pi(float a) { return std::remainder(a, 2.0f * PI_F); }
float sgn(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
// Stops at the target instead of overshooting, for a step that is not negative: from 1 towards 0
// by 0.3 gives 0.7, and from 0.2 it gives 0.
float toward(float v, float target, float step) { return v < target ? std::min(v + step, target) : std::max(v - step, target); }

// The node's transform relative to an ancestor.
Transform3D to_root(const Node* n, const Node* root) {
  // Walks upwards and multiplies each parent in from the left. The root's own transform is left
  // out, so the result is in the root's frame.
  Transform3D xf;
  for (const Node* p = n; p && p != root; p = p->parent())
    if (auto* n3 = dynamic_cast<const Node3D*>(p)) xf = n3->transform() * xf;
  return xf;
}

// The bits of i choose the corner: i = 5 is the far x, near y, far z one. The box starts at a
// transformed corner and not at the origin, which would otherwise be swallowed into it.
AABB box_of(const Transform3D& xf, const AABB& b) {
  AABB out(xf.xform(b.position), Vec3(0));
  for (int i = 0; i < 8; ++i) out = out.expand(xf.xform(b.position + b.size * Vec3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1))));
  return out;
}

// A box with no extent at all counts as missing, so a default box at the origin does not stretch
// the result. One that is flat on some axes still counts.
AABB merge(const AABB& a, const AABB& b) {
  if (!(a.size.x > 0.0f || a.size.y > 0.0f || a.size.z > 0.0f)) return b;
  return a.merge(b);
}

Basis yaw_basis(float yaw) { return Basis::from_axis_angle(Vec3(0, 1, 0), yaw); }

// The inverse of `yaw_basis`: turning +x by a yaw gives (cos, 0, -sin), hence the minus on z.
float yaw_of(const Basis& b) {
  const Vec3 f = b.xform(Vec3(1, 0, 0));
  return std::atan2(-f.z, f.x);
}

// The slope is zero at both ends, so a slide starts and stops gently; u = 0.25 gives about 0.156.
float smooth01(float u) {
  u = std::clamp(u, 0.0f, 1.0f);
  return u * u * (3.0f - 2.0f * u);
}

}  // namespace

// Keys must be lower case, because `_paint` lowers a material's name before it looks here.
const std::vector<std::pair<std::string, Raft::Paint>>& Raft::PAINT() {
  static const std::vector<std::pair<std::string, Paint>> p = {
      {"wood", {0.58f, 0.38f, 0.20f, 0.0f, 0.85f}},     {"body", {0.78f, 0.18f, 0.12f, 0.0f, 0.5f}},
      {"fueltank", {0.95f, 0.75f, 0.15f, 0.0f, 0.45f}}, {"cooler", {0.62f, 0.64f, 0.68f, 0.7f, 0.35f}},
      {"starter", {0.12f, 0.12f, 0.13f, 0.0f, 0.6f}},
  };
  return p;
}

Raft::Raft(std::string name) : Node3D(std::move(name)) {
  add_to_group("raft");  // rays that look for ground look through it
  set_physics_process(true);
  set_physics_process_priority(-10);
}

Raft::~Raft() { _forget_copy(); }

// The materials are static and shared: each key is built once and then used by all rafts, so
// changing one recolours them all. A surface without a named material is painted as "cooler"; one
// with a name not in the table keeps its own look.
void Raft::_paint(Node* n) {
  static std::map<std::string, std::shared_ptr<Material>> shared;
  n->walk([&](Node* c) {
    auto* mi = dynamic_cast<MeshInstance3D*>(c);
    if (!mi || !mi->mesh()) return;
    for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
      auto m = mi->mesh()->surface_material(s);
      std::string key = m ? text_lower(m->name) : "";
      if (key.empty()) key = "cooler";
      auto it = std::find_if(PAINT().begin(), PAINT().end(), [&](const auto& e) { return e.first == key; });
      if (it == PAINT().end()) continue;
      auto& mat = shared[key];
      if (!mat) {
        auto sm = std::make_shared<StandardMaterial3D>();
        sm->name = key;
        sm->albedo_color = Color(it->second.r, it->second.g, it->second.b, 1.0f);
        sm->metallic = it->second.metallic;
        sm->roughness = it->second.roughness;
        mat = sm;
      }
      mi->set_surface_override_material(s, mat);
    }
  });
}

// Works once; later calls return at once. If the model cannot be loaded, an empty node stands in,
// the part pointers stay null and the deck box stays empty, which is why later code tests for
// both.
void Raft::setup(const Vec3& at, float heading) {
  if (_built) return;
  std::unique_ptr<ModelRoot> model = ModelScene::load(MODEL_PATH);
  if (model) {
    model->set_transform(Transform3D(Basis::from_scale(Vec3(MODEL_SCALE)), Vec3(0)));
    _model = add_child(std::move(model));
    _paint(_model);
  } else {
    log_warn(std::string("Raft: ") + MODEL_PATH + " could not be loaded; the raft floats without its model");
    _model = create_child<Node3D>("Model");
  }
  auto find = [&](const char* name) { return dynamic_cast<Node3D*>(_model->find_child(name, true)); };
  _lever = find("Rotate Forwards Backwards");
  _handle = find("RotateLeftRight");
  _prop = find("Propeller");
  _mount = find("Cube");
  if (!_mount) _mount = find("Thingy");
  // The handle's and the cord's parts follow the lever's tilt, the propeller the mount's turn.
  auto keep_under = [](Node3D* n, Node3D* parent) {
    if (!n || !parent || n->parent() == parent) return;
    // The world pose is saved and put back, so the part does not jump when its parent changes.
    const Transform3D g = n->global_transform();
    n->reparent(parent);
    n->set_global_transform(g);
  };
  for (const char* name : {"Starter", "Starter cable position", "RotateLeftRight"}) keep_under(find(name), _lever);
  keep_under(_prop, _mount);
  // Rest poses are local to the parent, so they must be read after the parts have been moved
  // above. Later posing turns from these and not from the last pose, so rounding does not build
  // up.
  if (_lever) _lever_rest = _lever->transform();
  if (_handle) _handle_rest = _handle->transform();
  if (_mount) _mount_rest = _mount->transform();
  if (_prop) _prop_rest = _prop->transform();
  _starter = find("Starter");
  _cord_anchor = find("Starter cable position");
  if (_starter) {
    _starter_rest = _starter->transform();
    if (auto* mi = dynamic_cast<MeshInstance3D*>(_starter); mi && mi->mesh()) {
      const AABB b = mi->mesh()->aabb();
      // The centre of the mesh's box in the mesh's own space. The cord is measured to this point,
      // since the node's origin may lie elsewhere.
      _starter_centre = b.position + b.size * 0.5f;
    }
  }
  // The pole rises from the handle's origin (the lever's pivot); its top is the point of its mesh
  // farthest from there.
  if (auto* mi = dynamic_cast<MeshInstance3D*>(_handle); mi && mi->mesh()) {
    float far = 0.0f;
    for (const MeshArrays& a : mi->mesh()->data().surfaces)
      for (const Vec3& v : a.positions)
        if (float d = glm::length(v); d > far) far = d, _handle_top = v;
  }

  // Boxes in the raft's frame, through the model's scale.
  auto mesh_box = [&](const char* name) -> std::optional<AABB> {
    auto* mi = dynamic_cast<MeshInstance3D*>(_model->find_child(name, true));
    if (!mi || !mi->mesh()) return std::nullopt;
    return box_of(to_root(mi, this), mi->mesh()->aabb());
  };
  // Measured while the model has only its scale, before any tilt or sink. Without a "Raft" mesh
  // the box has zero size, and the checks on `_deck.size.x` then switch to fixed measures.
  _deck = mesh_box("Raft").value_or(AABB());
  _solid = _deck;
  for (const char* n : {"Body", "Propeller"})
    if (auto b = mesh_box(n)) _solid = merge(_solid, *b);

  auto body = [&](const char* name, const char* surface, const std::vector<AABB>& boxes) {
    auto* k = create_child<KinematicBody3D>(name);
    // The boxes sit on the layer that the ground rays test, so those rays have to exclude
    // `_own_bodies` or the raft would find itself as ground.
    k->set_collision_layer(1);
    k->set_collision_mask(0);
    k->set_meta("surface", std::string(surface));
    int i = 0;
    for (const AABB& b : boxes) {
      // A box that is flat on some axis gets no shape, and the index in the names counts only the
      // shapes made.
      if (!(b.size.x > 0.0f && b.size.y > 0.0f && b.size.z > 0.0f)) continue;
      auto* s = k->create_child<CollisionShape3D>("Box" + std::to_string(i++), Shape3D::box(b.size));
      s->set_position(b.position + b.size * 0.5f);
    }
    return k;
  };
  _wood = body("Wood", "wood", {_deck});
  std::vector<AABB> metal;
  for (const char* n : {"Body", "fueltank", "heatsink", "Thingy"})
    if (auto b = mesh_box(n)) metal.push_back(*b);
  _metal = body("Metal", "metal", metal);

  // The ride spots in the raft's frame: centre, bow, stern, right, left, then a 5 x 4 grid.
  const bool empty = !(_deck.size.x > 0.0f);
  // These bounds and their fallbacks must match the ones in `ride_pose`, which divides the height
  // differences between these spots by hx - lx and 2 * hz.
  const float hx = empty ? 1.2f : _deck.end().x, lx = empty ? -1.2f : _deck.position.x;
  const float hz = empty ? 0.6f : std::max(_deck.size.z * 0.5f, 0.5f);
  // The order is fixed: `ride_pose` reads spots 0 to 4 by index for centre, bow, stern, +z side
  // and -z side, and treats index 5 onwards as the grid. With the 20 grid spots there are 25.
  _local_spots = {Vec2(0, 0), Vec2(hx, 0), Vec2(lx, 0), Vec2(0, hz), Vec2(0, -hz)};
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 3; ++j) _local_spots.push_back(Vec2(lx + (hx - lx) * float(i) / 4.0f, -hz + 2.0f * hz * float(j) / 3.0f));

  // A copy is noted here only if `remote` was set before this call.
  if (remote) _note_copy();
  hull = create_child<HullDamage>("Hull");
  hull->raft = this;
  hull->build();
  _make_fx();
  // Until this is set, physics ticks, `place_near`, `return_home` and `fade_to` do nothing.
  _built = true;
  _voice_setup();
  put_at(at, heading, true);
}

void Raft::_make_fx() {
  // The crash spray: one burst of drops flung up from where it hit.
  auto* sp = create_child<CPUParticles3D>("CrashSpray");
  // Detached from the raft's transform, so the burst stays where the crash was while the raft
  // moves on.
  sp->set_top_level(true);
  sp->set_amount(28);
  sp->lifetime = 0.9f;
  sp->one_shot = true;
  sp->explosiveness = 0.95f;
  sp->emitting = false;
  sp->local_coords = false;
  sp->direction = Vec3(0, 1, 0);
  sp->spread = 55.0f;
  sp->initial_velocity_min = 2.5f;
  sp->initial_velocity_max = 5.5f;
  sp->gravity = Vec3(0.0f, -G, 0.0f);
  sp->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
  sp->emission_sphere_radius = 0.6f;
  sp->scale_amount_min = 0.6f;
  sp->scale_amount_max = 1.4f;
  sp->set_cast_shadow(ShadowCasting::OFF);
  static std::shared_ptr<Mesh> crash_drop = SplashFx::spray_drop("raft_spray", 0.06f, Color(0.85f, 0.93f, 1.0f, 1.0f));
  sp->set_mesh(crash_drop);
  _spray = sp;
  auto* cr = create_child<AudioPlayer3D>("CrashSound");
  cr->set_top_level(true);
  cr->set_stream(SynthSfx::crunch());
  cr->set_unit_size(4.0f);
  _crunch = cr;
}

// A hard placement that drops all motion, contact and ramp state. Lever angles and the motor are
// not touched; `place_near` clears those itself.
void Raft::put_at(const Vec3& at, float heading, bool as_home) {
  _yaw = heading;
  _yaw_rate = speed = _vy = _pitch = _roll = _pitch_v = _roll_v = 0.0f;
  _sunk = 0.0f;
  _air = _on_land = _blocked = false;
  // Minus infinity means no ground known yet: the land height made from it loses every comparison
  // with the float height, and the deep-water test passes.
  _hb = _hs = NEG_INF;
  _wave_k = _wave_dy = 0.0f;
  _ramp_on = false;
  ramp_t = 0.0f;
  const Transform3D xf(yaw_basis(heading), Vec3(at.x, _water(at) + _float_y(), at.z));
  set_global_transform(xf);
  if (as_home) _home = xf;
  _asleep = false;
  _still_t = 0.0f;
}

// Besides the picture this switches the collision bodies, so nobody can stand on a hidden raft.
// Hiding also stops the motor.
void Raft::_show(bool on) {
  _shown = on;
  set_visible(on);
  for (KinematicBody3D* b : {_wood, _metal})
    if (b) b->set_physics_disabled(!on);
  if (!on) running = false;
  if (_sail_body) _ship_parts();
}

// The bow is the raft's +x: yaw 0 points along +x and a quarter turn along -z.
Vec3 Raft::fwd_dir() const { return Vec3(std::cos(_yaw), 0.0f, -std::sin(_yaw)); }

// `speed_mult` contains the fading ramp factor, so this limit sinks while a kick wears off and
// must be asked for anew each tick.
float Raft::top_speed() const { return MAX_SPEED * (ship ? 2.0f : 1.0f) * speed_mult() * hull_speed; }

// Both directions rise from zero at the edge of the dead zone, so thrust does not jump in. A tilt
// halfway between STOP_DEAD and TILT_MAX gives 0.5; reverse has its own, separate travel and a
// negative result.
float Raft::throttle() const {
  if (std::fabs(tilt) <= STOP_DEAD) return 0.0f;
  if (tilt > 0.0f) return std::clamp((tilt - STOP_DEAD) / (TILT_MAX - STOP_DEAD), 0.0f, 1.0f);
  return -std::clamp((std::fabs(tilt) - STOP_DEAD) / (REVERSE_MAX - STOP_DEAD), 0.0f, 1.0f);
}

// Up to 4% of throttle counts as idling, so the stall timer runs there.
bool Raft::going() const { return running && std::fabs(throttle()) > 0.04f; }

// Height of the raft's origin over the water that puts the deck's top 0.15 m above it. With the
// top at 0.25 the origin floats 0.10 m below the surface.
float Raft::_float_y() const {
  if (!(_deck.size.x > 0.0f)) return 0.2f;
  return 0.15f - _deck.end().y;
}

// A value from the callback that is not finite is replaced by the plain sea level, or it would
// spread into the raft's position.
float Raft::_water(const Vec3& p) const {
  const float w = water_at ? water_at(p) : SEA;
  return std::isfinite(w) ? w : SEA;
}

std::vector<uint32_t> Raft::_own_bodies() const {
  std::vector<uint32_t> ids;
  for (KinematicBody3D* b : {_wood, _metal, _sail_body})
    if (b && b->body_id()) ids.push_back(b->body_id());
  // Other players' rafts are no ground: every player's raft moors at the same marker.
  _copy_bodies(ids);
  return ids;
}

// Height of the first thing below `top` at this point, or the lower end of the ray when nothing is
// hit, so callers get a number either way.
float Raft::_ground(const Vec3& p, float top) {
  // Half a metre past the 3 m that counts as deep, so open water with nothing under it is deep.
  float bottom = _water(p) - 3.5f;
  const float td = Sea::trench_dip(p);
  // A negative dip lowers the end of the ray by as much: water at 0 and a dip of -4 end it at
  // -7.5.
  if (td < 0.0f) bottom += td;
  PhysicsServer* ps = PhysicsServer::get();
  if (!ps) return bottom;
  // The query holds only a view of this list, so the list must live until the ray has been cast.
  const std::vector<uint32_t> own = _own_bodies();
  RayQuery q;
  q.from = Vec3(p.x, top, p.z);
  q.to = Vec3(p.x, bottom, p.z);
  q.mask = 1;
  q.exclude = std::span<const BodyId>(own.data(), own.size());
  RayResult r;
  if (ps->ray(q, r) && r.hit) return r.point.y;
  return bottom;
}

// Returns the swell's height, the pitch and the roll packed as x, y and z. Pitch comes from the
// bow and stern heights, roll from the two sides, and the height is then raised until no grid spot
// of the tilted deck lies under the swell.
Vec3 Raft::ride_pose(const Vec3& pos, float yaw, double t) {
  const bool empty = !(_deck.size.x > 0.0f);
  const float hx = empty ? 1.2f : _deck.end().x, lx = empty ? -1.2f : _deck.position.x;
  const float hz = empty ? 0.6f : std::max(_deck.size.z * 0.5f, 0.5f);
  const Vec3 key(pos.x, pos.z, yaw);
  // The spots' places and masks are worked out anew only when position or heading changes at all;
  // the swell itself is sampled at every call, because it moves with t.
  if (key != _spots_key || _spots.size() != _local_spots.size()) {
    _spots_key = key;
    _spots.clear();
    const Basis b = yaw_basis(yaw);
    for (const Vec2& s : _local_spots) {
      const Vec3 w = pos + b.xform(Vec3(s.x, 0.0f, s.y));
      _spots.push_back(Spot{w.x, w.z, Sea::wave_mask(w.x, w.z)});
    }
  }
  auto w = [&](size_t i) {
    const Spot& s = _spots[i];
    float v = Sea::wave_swell(s.x, s.z, t);
    if (s.mask) v *= (*s.mask)[0] * (*s.mask)[1] * (*s.mask)[2];
    return v;
  };
  const float centre = w(0);
  // Higher water at the bow gives a positive pitch, which lifts +x. The roll has the opposite sign
  // because a positive turn about +x lowers the +z side.
  const float pitch = std::clamp(std::atan((w(1) - w(2)) / (hx - lx)) * WAVE_TILT, -WAVE_TILT_MAX, WAVE_TILT_MAX);
  const float roll = std::clamp(-std::atan((w(3) - w(4)) / (2.0f * hz)) * WAVE_TILT, -WAVE_TILT_MAX, WAVE_TILT_MAX);
  float lift = 0.0f;
  for (size_t i = 5; i < _spots.size(); ++i) {
    const Vec2& s = _local_spots[i];
    // Compares the water with the tilted deck plane at the spot. The lift starts at zero, so it
    // only raises: on a level deck with the centre at 0.2, a spot at 0.35 gives a lift of 0.15.
    lift = std::max(lift, w(i) - (centre + s.x * std::sin(pitch) - s.y * std::sin(roll)));
  }
  return Vec3(centre + lift, pitch, roll);
}

void Raft::_crash(float h, const Vec3& at) {
  // Written as a negated test so that a NaN impact is turned away too.
  if (!(h >= IMPACT_FX)) return;
  ++crashes;
  last_crash = h;
  if (_spray) {
    _spray->set_global_position(at);
    _spray->restart();
    _spray->emitting = true;
  }
  if (_crunch) {
    _crunch->set_global_position(at);
    // The impact is scaled to 7 and held within 0.25..1: 7 or more plays at -2 dB, 3.5 at about -8
    // dB, and the weakest at about -14 dB.
    _crunch->set_volume_db(20.0f * std::log10(std::clamp(h / 7.0f, 0.25f, 1.0f)) - 2.0f);
    _crunch->set_pitch_scale(_rng.randf_range(0.8f, 1.15f));
    _crunch->play();
  }
  // The amplitude of the shake, capped at 0.07; `_model_pose` wears it down by 0.4 a second, so
  // even the strongest is over in less than 0.2 s.
  _shake = std::min(0.012f * h, 0.07f);
  crashed.emit(at, h);
  if (piloted) return;  // the skipper's raft shakes and sprays but keeps its course
  const float side = _rng.randf() < 0.5f ? 1.0f : -1.0f;
  _roll_v += side * h * (h > FLIP_IMPACT ? 1.4f : 0.45f);
  _pitch_v += _rng.randf_range(-0.4f, 0.4f) * h;
  // Only someone aboard is thrown: while this timer runs, `_ride` refuses to carry them.
  if (h > THROW_IMPACT && aboard) _thrown_t = THROWN_TIME;
}

// Also ends a recovery slide, since -1 is that timer's resting value. The model goes back to its
// sunk height and not to zero, so hull damage still shows.
void Raft::_crash_reset() {
  _vy = _pitch = _roll = _pitch_v = _roll_v = 0.0f;
  _air = _on_land = false;
  _stuck_t = 0.0f;
  _rec_t = -1.0f;
  _thrown_t = 0.0f;
  _shake = 0.0f;
  _model_off = Vec3(0.0f);
  if (_model) _model->set_position(Vec3(0.0f, -hull_sink, 0.0f));
}

// The roll is wrapped first, so a full turn counts as upright again.
bool Raft::upside_down() const { return std::fabs(wrap_pi(_roll)) > PI_F * 0.5f; }

// Probes the ground under bow and stern and handles running into a wall. It returns the old height
// in both cases; on a hit it sets `_blocked`, and `_step` then keeps the old x and z.
float Raft::_vertical(Vec3& p, const Vec3& old, float f) {
  const Vec3 bow = fwd_dir();
  const float dmax = _deck.size.x > 0.0f ? _deck.end().x : 1.2f, dmin = _deck.size.x > 0.0f ? _deck.position.x : -1.2f;
  const float dlow = _deck.size.y > 0.0f ? _deck.position.y : -0.2f;
  const Vec3 ground_key(p.x, p.z, _yaw);
  // A parked raft that has not moved reuses the last heights, which saves two rays a tick.
  if (!(_parked && ground_key == _ground_key)) {
    const float top = std::max(old.y, f) + 12.0f;
    _hb = _ground(p + bow * dmax, top);
    _hs = _ground(p + bow * dmin, top);
    _ground_key = ground_key;
  }
  // The height of the origin at which the deck's underside rests on the mean of both ends: ground
  // at 0.4 and 0.0 with the underside at -0.2 gives 0.4.
  const float land = (_hb + _hs) * 0.5f - dlow;
  const float support = std::max(f, land);
  float y = old.y;
  _blocked = false;
  const float ex = speed >= 0.0f ? dmax : dmin;
  // How far the ground stands above the deck's underside at the end that leads, the stern when
  // going astern. The pitch is counted in, so a raft already climbing a slope does not take it for
  // a wall.
  const float lead = (speed >= 0.0f ? _hb : _hs) - (y + dlow + std::sin(_pitch) * ex);
  if (!held && (lead > WALL_STEP || support - y > WALL_STEP)) {
    const float hit = std::fabs(speed);
    _blocked = true;
    // Bounces back with 35% of its speed: 4 becomes -1.4. The impact was saved above because the
    // crash needs the speed from before the bounce.
    speed = -0.35f * speed;
    if (!piloted) _yaw_rate += _rng.randf_range(-1.5f, 1.5f) * hit * 0.3f;
    if (!_air) {
      _vy = 1.0f + 0.3f * hit;
      _air = true;
    }
    _crash(hit, p + bow * ex);
    return y;
  }
  return y;  // the caller finishes the fall or float (it knows the step's length)
}

// In the air the raft spins freely with its nose slowly dropping; otherwise a damped spring pulls
// pitch and roll to their resting angles.
void Raft::_attitude(float dt) {
  if (_air) {
    _pitch_v -= 0.9f * dt;
    _pitch += _pitch_v * dt;
    _roll += _roll_v * dt;
    _pitch_v *= 1.0f - 0.3f * dt;
    _roll_v *= 1.0f - 0.3f * dt;
    return;
  }
  // Whole turns made in the air are dropped here, or the spring would unwind them one by one.
  _pitch = wrap_pi(_pitch);
  _roll = wrap_pi(_roll);
  const float len = _deck.size.x > 0.0f ? _deck.size.x : 2.4f;
  // On land the pitch follows the slope between the two probes. Afloat it aims at level, because
  // wave tilt is put on the model and not on the node.
  const float tp = _on_land ? std::clamp(std::atan2(_hb - _hs, len), -0.7f, 0.7f) : 0.0f;
  // Rests at whichever is nearer, upright or upside down: a roll of 1.0 goes back to 0, one of 2.0
  // goes on to pi and stays there until `_stuck_watch` steps in.
  const float tr = std::fabs(_roll) > PI_F * 0.5f ? PI_F * sgn(_roll) : 0.0f;
  const float damp = _on_land ? 7.0f : 4.0f;
  // The velocity is stepped before the angle, which keeps so stiff a spring stable at ordinary
  // tick lengths.
  _pitch_v += ((tp - _pitch) * 70.0f - _pitch_v * damp) * dt;
  _pitch += _pitch_v * dt;
  _roll_v += ((tr - _roll) * 70.0f - _roll_v * damp) * dt;
  _roll += _roll_v * dt;
}

// Moves only the model, so the collision boxes, which hang on the raft itself, do not follow
// waves, jolts or shaking.
void Raft::_model_pose(float pitch, float roll, float dt) {
  if (!_model) return;
  pitch += hull_jolt.x;
  roll += hull_jolt.y;
  Vec3 off(0.0f, -hull_sink, 0.0f);
  if (_shake > 0.0f) {
    _shake = std::max(0.0f, _shake - 0.4f * dt);
    off += Vec3(_rng.randf_range(-1, 1), _rng.randf_range(-1, 1), _rng.randf_range(-1, 1)) * _shake;
  }
  // The whole basis is rebuilt, so the scale given in `setup` has to be multiplied in again or the
  // model would change size.
  const Basis b = Basis::from_axis_angle(Vec3(0, 0, 1), pitch) * Basis::from_axis_angle(Vec3(1, 0, 0), roll) *
                  Basis::from_scale(Vec3(MODEL_SCALE));
  _model->set_transform(Transform3D(b, off));
}

void Raft::_pose_lever() {
  const Vec2 now(tilt, steer);
  // An unchanged lever costs nothing, but a pose changed from elsewhere is not restored until tilt
  // or steer changes.
  if (now == _posed) return;
  _posed = now;
  if (_lever) _lever->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), tilt) * _lever_rest.basis, _lever_rest.origin));
  if (_handle) {
    const Vec3 axis = Basis::from_axis_angle(Vec3(0, 0, 1), tilt).xform(Vec3(1, 0, 0));
    const Basis inv = _lever ? _lever->transform().basis.inverse() : Basis();
    // The handle hangs under the lever, so its turning axis is brought into the lever's frame; it
    // is normalised because the lever's basis may carry scale.
    const Vec3 local_axis = glm::normalize(inv.xform(axis));
    _handle->set_transform(Transform3D(Basis::from_axis_angle(local_axis, 1.1f * steer) * _handle_rest.basis, _handle_rest.origin));
  }
  if (_mount) _mount->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), steer) * _mount_rest.basis, _mount_rest.origin));
}

// Two levels of rest: a parked raft skips the work on grips and repeated ground rays, and a
// sleeping one skips the whole step. A true result means asleep.
bool Raft::_sleep_test(float dt) {
  const std::optional<Vec3> me = player_at ? player_at() : std::nullopt;
  const Vec3 here = global_position();
  const Vec3 far(std::max(std::fabs(_solid.position.x), std::fabs(_solid.end().x)),
                 std::max(std::fabs(_solid.position.y), std::fabs(_solid.end().y)),
                 std::max(std::fabs(_solid.position.z), std::fabs(_solid.end().z)));
  // Parks only when the player is out of any reach: half extents of 1.2, 0.5 and 0.6 with an arm
  // under 2 m give about 1.43 + 3 + 2 + 1 = 7.43 m.
  const float park_at = glm::length(far) + 3.0f + std::max(2.0f, arm_length) + 1.0f;
  const float dist = me ? glm::distance(*me, here) : 0.0f;
  _parked = (!me || dist > park_at) && _hold[0] < 0 && _hold[1] < 0 && !going() && speed == 0.0f && _yaw_rate == 0.0f && !_air && !_on_land && _ride_t <= 0.0f && _thrown_t <= 0.0f && !recovering() && _sunk == 0.0f;
  // Without a known player the raft may be parked, but it does not fall asleep.
  const bool restless = !_parked || !me || running || held || piloted || rock != Vec2(0.0f) || _shake > 0.0f ||
                        Sea::vortex_k(here) > 0.0f;
  if (restless) {
    _still_t = 0.0f;
    _asleep = false;
    return false;
  }
  _still_t += dt;
  // Sleep is entered by SLEEP_AT and left by WAKE_AT, two separate distances.
  if (_asleep) {
    if (dist > WAKE_AT) return true;
    _asleep = false;
    return false;
  }
  // Stays awake a second longer than WAKE_LIFE, because a sleeping raft no longer calls
  // `Sea::raft_update`.
  if (dist > SLEEP_AT && _still_t > Sea::WAKE_LIFE + 1.0f) _asleep = true;
  return _asleep;
}

void Raft::physics_process(double dt_d) {
  if (!_built) return;
  const float dt = float(dt_d);
  // Zero, negative and NaN steps are dropped; later code divides by the step's length.
  if (!(dt > 0.0f)) return;
  _step(dt);
  _sign_step();
}

void Raft::_sign_step() {
  if (role_sign) role_sign->set_visible(!aboard && !ship);
}

void Raft::_step(float dt) {
  if (remote) {
    if (idle_copy()) return;
    _time += dt;
    _remote_step(dt);
    return;
  }
  _time += dt;
  if (!_shown) {
    aboard = false;
    return;
  }
  if (_fx_phase != 0) {
    _fade_step(dt);
    return;
  }
  if (_sleep_test(dt)) return;

  // The grips come before the lever's pose and the thrust, so a hand's movement acts in the same
  // tick.
  _hand_pass();
  _pose_lever();
  _voice_step(dt);
  // Thrust and speed.
  const bool in_water = !_on_land && !_air;
  const float th = throttle();
  // The speed aimed for, not a force. `strain` still holds the last tick's value here, as it is
  // worked out further down.
  float push = going() && in_water ? top_speed() * th * (th < 0.0f ? REVERSE_SPEED : 1.0f) * (1.0f - STRAIN_SLOW * strain) : 0.0f;
  _boost_timers(dt);
  // The motor's rate applies only when it asks for more speed or the other direction; easing off
  // leaves the slowing to DRAG.
  const bool driving = push != 0.0f && (sgn(push) != sgn(speed) || std::fabs(push) > std::fabs(speed));
  const float rate = driving ? (ship ? 3.6f : ACCEL) * accel_mult() : DRAG;
  speed = toward(speed, push, rate * dt);

  const Transform3D before = global_transform();
  const float yaw0 = _yaw;
  if (recovering()) {
    _recover_step(dt);
    _tail(before, yaw0, th, dt);
    return;
  }
  _aground = _on_land;
  if (held) speed = _yaw_rate = 0.0f;
  // Turning.
  const float target = speed * std::sin(steer) / (TURN_LENGTH * (ship ? 0.5f : 1.0f));
  // The exponential makes the lag independent of the tick's length: after TURN_LAG seconds about
  // 63% of the gap is closed. The target grows with speed, so a resting raft does not turn and one
  // going astern turns the other way.
  _yaw_rate += (target - _yaw_rate) * (1.0f - std::exp(-dt / TURN_LAG));
  _yaw += _yaw_rate * dt;
  // Strain.
  if (going()) {
    const float t = std::fabs(th);
    const float turn = std::fabs(std::sin(steer)) / std::sin(STEER_MAX) * t;
    // How far the raft lags behind what is asked: a push of 4 at speed 2 and top speed 4 gives 0.5
    // * 1.4 = 0.7. The largest cause counts; they are not added up.
    const float pull = std::clamp((std::fabs(push) - std::fabs(speed)) / top_speed(), 0.0f, 1.0f) * 1.4f;
    const float back = th < 0.0f ? 0.35f * t : 0.0f;
    const float stuck = _aground ? t : 0.0f;
    strain = std::clamp(std::max({turn, pull, back, stuck}), 0.0f, 1.0f);
  } else {
    strain = 0.0f;
  }
  // Land friction, with the contact left by the last step.
  if (_on_land && !_air) {
    speed = toward(speed, 0.0f, LAND_FRICTION * dt);
    // Gravity along the slope: with the bow up the raft loses forward speed and may begin to slide
    // back.
    speed -= G * std::sin(_pitch) * dt * 0.6f;
  }
  // `_travel_dir` also runs the ramp timer and may change heading and speed, so it must be called
  // once a tick and no more.
  Vec3 p = before.origin + _travel_dir(dt) * speed * dt;

  // The whirlpool and the base height.
  const float vk = Sea::vortex_k(p);
  if (vk > 0.0f) {
    p += Sea::vortex_flow(p) * dt;
    _yaw += vk * vk * 1.2f * dt;
  }
  // The depth builds up while the raft is in the core and is taken off the base height below; past
  // SINK_HOME it leads to the fade home.
  if (vk > 1.0f - Sea::VORTEX_CORE) _sunk += SINK_RATE * dt;
  else if (_sunk > 0.0f) _sunk = std::max(0.0f, _sunk - SINK_RATE * dt);  // out of the core it rises back to the swell
  const float water = _water(p);
  const float base = water + _float_y() + std::sin(_time * 1.3f) * BOB + Sea::vortex_dip(p) - _sunk;

  // Deep water, waves and the ride pose.
  const bool open_sea = std::fabs(water - SEA) <= 0.01f;
  bool deep = open_sea && (_hb + _hs) * 0.5f < base - 3.0f;
  // The heights at bow and stern are from the last tick. A moving raft also looks ahead, 11 m at a
  // speed of 4, so the waves die down before it reaches the shallows.
  if (deep && std::fabs(speed) > 0.1f) {
    const Vec3 ahead = p + fwd_dir() * (speed >= 0.0f ? 1.0f : -1.0f) * (5.0f + 1.5f * std::fabs(speed));
    deep = _ground(ahead, base + 12.0f) < base - 3.0f;
  }
  const float want = deep && !_on_land && !_air && _sunk < 0.01f ? 1.0f : 0.0f;
  // The swell comes in over 1.25 s and goes in 0.25 s, so the raft is level again quickly when it
  // nears land.
  _wave_k = toward(_wave_k, want, (want > _wave_k ? 0.8f : 4.0f) * dt);
  Vec3 pose(0.0f);
  if (_wave_k > 0.0f) pose = ride_pose(p, _yaw, Sea::sea_time());
  _wave_dy = pose.x * _wave_k;
  // The shader parameter is sent only when the lift has changed.
  if (_wave_dy != _lift_sent) {
    _lift_sent = _wave_dy;
    RenderingServer::get().global_shader_param_set("raft_lift", _wave_dy);
  }
  const float f = base + _wave_dy;

  if (_sunk > SINK_HOME) {
    // Dragged under: it goes home through a fade from where it sank.
    set_global_transform(Transform3D(yaw_basis(_yaw), Vec3(p.x, f, p.z)));
    return_home();
    return;
  }

  // Vertical motion and ground contact.
  float y = _vertical(p, before.origin, f);
  if (_blocked) {
    // A blocked raft keeps its old place but its new heading, so it can turn away from the wall.
    p.x = before.origin.x;
    p.z = before.origin.z;
  } else {
    const float dlow = _deck.size.y > 0.0f ? _deck.position.y : -0.2f;
    const float land = (_hb + _hs) * 0.5f - dlow;
    const float support = std::max(f, land);
    if (_air) {
      _vy -= G * dt;
      y += _vy * dt;
      if (y <= support) {
        const float impact = -_vy;
        y = support;
        _air = false;
        // The 2 cm margin keeps a raft that only just floats from flickering between land and
        // water.
        _on_land = land > f + 0.02f;
        // A ramp's landing is forgiven a little more.
        if (impact > IMPACT_FX + (_ramp_on ? RAMP_SOFT : 0.0f)) {
          // Rebounds with 30% of the impact on land and 12% on water, and stays airborne only
          // above 1: an impact of 5 gives 1.5 and another hop on land, but 0.6 and rest on water.
          _vy = impact * (_on_land ? 0.3f : 0.12f);
          _air = _vy > 1.0f;
          _crash(impact, Vec3(p.x, y, p.z));
        } else {
          _vy = 0.0f;
        }
      }
    } else {
      _on_land = land > f + 0.02f;
      if (!_on_land) {
        _vy = 0.0f;
        y = f;
      } else {
        // Climbing a slope stores the climbing speed in `_vy`. When the ground then falls away,
        // that stored speed decides whether the raft takes off or just follows the ground down.
        const float rise = (support - y) / dt;
        if (rise >= 0.0f) {
          _vy = std::min(rise, MAX_VY);
          y = support;
        } else if (_vy > LAUNCH_VY || y - support > 0.12f) {
          // Takes off at the speed it climbed with, or because the ground dropped by more than 12
          // cm. Steering adds roll, so a turn over a crest tips the raft.
          _air = true;
          _pitch_v += 0.25f * _vy;
          _roll_v += 2.0f * steer + _rng.randf_range(-0.6f, 0.6f);
          _vy = std::min(_vy, MAX_VY);
          y += _vy * dt;
        } else {
          _vy = 0.0f;
          y = support;
        }
      }
    }
  }
  p.y = y;

  _swell_jump(dt);
  _attitude(dt);
  _model_pose(pose.y * _wave_k + rock.x, pose.z * _wave_k + rock.y, dt);
  // Heading first, then pitch, then roll, each about the axis left by the one before, so pitch is
  // about the raft's own side axis.
  set_global_transform(Transform3D(yaw_basis(_yaw) * Basis::from_axis_angle(Vec3(0, 0, 1), _pitch) *
                                       Basis::from_axis_angle(Vec3(1, 0, 0), _roll),
                                   p));
  _stuck_watch(dt);
  _tail(before, yaw0, th, dt);
}

void Raft::_tail(const Transform3D& before, float yaw0, float th, float dt) {
  // The propeller and the stall, the wake and calm patch, the cord, the rider.
  if (going()) _spin_prop(th, dt);
  _stall(dt);
  // On land or in the air a speed of zero is passed, but the call is still made each tick.
  Sea::raft_update(global_position(), (!_on_land && !_air) ? std::fabs(speed) : 0.0f, dt);
  _draw_cord(dt);
  _ride(before, yaw0, dt);
}

// Stuck on a beach or upside down: after a while it slides itself back to water behind it.
void Raft::_stuck_watch(float dt) {
  // Counts only while the raft lies still on land or is upside down, and not in the air; a single
  // tick without that starts the wait again.
  const Vec3 here = global_position();
  const bool over = upside_down();
  bool stuck = !_air && ((_on_land && std::fabs(speed) < 0.3f) || over);
  if (stuck && !over && _on_land && Sea::trench_dip(here) < 0.0f) stuck = false;  // resting in the trench is meant
  _stuck_t = stuck ? _stuck_t + dt : 0.0f;
  if (_stuck_t < RECOVER_TIME) return;
  _stuck_t = 0.0f;
  // Looks astern first, the way it most likely came. With no water found it rights itself where it
  // lies, 0.3 m higher.
  if (std::optional<Vec3> spot = find_water(here, -fwd_dir()))
    _rec_to = Vec3(spot->x, _water(*spot) + _float_y(), spot->z);
  else
    _rec_to = here + Vec3(0.0f, 0.3f, 0.0f);
  _rec_from = global_transform();
  // Zero or more means the slide is running, from the saved pose to the chosen one;
  // `_recover_step` sets it back to -1.
  _rec_t = 0.0f;
  speed = _vy = 0.0f;
}

void Raft::_recover_step(float dt) {
  _rec_t += dt / RECOVER_SLIDE;
  const float u = smooth01(std::min(_rec_t, 1.0f));
  // Ends exactly on the target and forgets the old contacts and ground heights, which belonged to
  // the place it left.
  if (_rec_t >= 1.0f) {
    _rec_t = -1.0f;
    _pitch = _roll = _pitch_v = _roll_v = 0.0f;
    _air = _on_land = false;
    _hb = _hs = NEG_INF;
    set_global_transform(Transform3D(yaw_basis(_yaw), _rec_to));
    return;
  }
  // An arc 0.6 m high, turning upright on the way.
  const Vec3 at = _rec_from.origin + (_rec_to - _rec_from.origin) * u + Vec3(0.0f, std::sin(PI_F * u) * 0.6f, 0.0f);
  // The slide turns by the shortest way from any pose, even upside down; scale is removed first
  // because a quaternion cannot hold it.
  const Quat q = quat_slerp(_rec_from.basis.orthonormalized().get_quaternion(), yaw_basis(_yaw).get_quaternion(), u);
  set_global_transform(Transform3D(Basis(q), at));
}

// Placing.

bool Raft::deep_at(const Vec3& at, float from_y) {
  PhysicsServer* ps = PhysicsServer::get();
  const std::vector<uint32_t> own = _own_bodies();
  // k = -1 is the point itself and 0 to 3 the corners 1.2 m out: k = 2 is (-1.2, +1.2). One
  // shallow corner refuses the place. Without a physics server nothing can be hit, and any place
  // passes.
  for (int k = -1; k < 4; ++k) {
    Vec3 q = at;
    if (k >= 0) q += Vec3((k & 1) ? 1.2f : -1.2f, 0.0f, (k & 2) ? 1.2f : -1.2f);
    const float w = _water(q);
    if (!ps) continue;
    // The whole column, from high over the asking point and the water down to below the sea, so
    // dry ground under a high asking point is never taken for deep water.
    RayQuery r;
    r.from = Vec3(q.x, std::max(from_y, w) + 40.0f, q.z);
    r.to = Vec3(q.x, std::min(from_y, w) - DEEP_BELOW, q.z);
    r.mask = 1;
    r.exclude = std::span<const BodyId>(own.data(), own.size());
    RayResult hit;
    if (ps->ray(r, hit) && hit.hit && hit.point.y > w - DEEP_CLEAR) return false;
  }
  return true;
}

std::optional<Vec3> Raft::find_water(const Vec3& p, const Vec3& facing) {
  // Ring by ring outwards, and on each ring from straight ahead alternately to both sides, so the
  // first match is on the nearest ring that has one. At most 12 * 11 = 132 places are tried.
  static constexpr float RADII[] = {2.5f, 4.0f, 6.0f, 9.0f, 13.0f, 18.0f, 25.0f, 35.0f, 50.0f, 70.0f, 95.0f, 120.0f};
  static constexpr float TURNS[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 2.0f, -2.0f, 2.5f, -2.5f};
  Vec3 f(facing.x, 0.0f, facing.z);
  const float len = glm::length(f);
  // A direction that is zero or not finite is replaced by -z, or every candidate would be NaN.
  f = len > 1e-6f && std::isfinite(len) ? f / len : Vec3(0, 0, -1);
  if (!is_finite(p)) return std::nullopt;
  for (float r : RADII)
    for (float a : TURNS) {
      const Vec3 c = p + Basis::from_axis_angle(Vec3(0, 1, 0), a).xform(f) * r;
      if (Sea::vortex_k(c) <= 0.0f && deep_at(c, p.y)) return c;
    }
  return std::nullopt;
}

// Brings the raft to water near p with its bow pointing away from p. Returns false, and changes
// nothing, when no water is found.
bool Raft::place_near(const Vec3& p, const Vec3& facing) {
  if (!_built) return false;
  const std::optional<Vec3> spot = find_water(p, facing);
  if (!spot) return false;
  Vec3 dir(spot->x - p.x, 0.0f, spot->z - p.z);
  dir = glm::length(dir) > 1e-6f ? glm::normalize(dir) : Vec3(0, 0, -1);
  // A running fade is cancelled first, or its next step would carry the raft off to the old
  // destination.
  if (_fx_phase != 0) {
    _fx_phase = 0;
    _fx_dest.reset();
    _fx_out = FADE_OUT;
    _fx_in = FADE_IN;
    if (fade_look) fade_look(0, 1.0f);
  }
  _show(true);
  _crash_reset();
  speed = tilt = steer = _yaw_rate = 0.0f;
  running = false;
  put_at(*spot, std::atan2(-dir.z, dir.x));
  return true;
}

// Fades.

void Raft::return_home(std::optional<Transform3D> to) {
  // Ignored while another fade runs, and a home passed in then is not stored either.
  if (!_built || _fx_phase != 0) return;
  if (to) _home = *to;
  _fx_dest.reset();
  _fx_out = FADE_OUT;
  _fx_in = FADE_IN;
  _fx_phase = 1;
  _fx_t = 0.0f;
  speed = tilt = 0.0f;
  running = false;
  _apply_fade(0.0f);
}

// Unlike `return_home` this replaces a fade already running. The times are kept above zero because
// `_fade_step` divides by them.
void Raft::fade_to(const Transform3D& to, float out_s, float in_s) {
  if (!_built) return;
  _fx_dest = to;
  _fx_out = std::max(out_s, 1e-3f);
  _fx_in = std::max(in_s, 1e-3f);
  speed = tilt = 0.0f;
  _fx_phase = 1;
  if (!_shown) {
    // Never seen leaving: it only fades in at the destination.
    _show(true);
    // Starts at the end of the fade-out, so the next `_fade_step` moves the raft at once and
    // begins the fade-in.
    _fx_t = 1.0f;
  } else {
    _fx_t = 0.0f;
    running = false;
  }
  _apply_fade(_fx_t);
}

void Raft::_apply_fade(float t) {
  if (fade_look) fade_look(_fx_phase, std::min(t, 1.0f));
}

// Phase 1 fades out, then the raft is moved in one go while it is fully faded, and phase 2 fades
// it in. Driving and riding are off for the whole time.
void Raft::_fade_step(float dt) {
  speed = 0.0f;
  aboard = false;
  _fx_t += dt / (_fx_phase == 1 ? _fx_out : _fx_in);
  _apply_fade(_fx_t);
  if (_fx_phase == 1 && _fx_t >= 1.0f) {
    _sunk = 0.0f;
    _crash_reset();
    _wave_dy = _wave_k = 0.0f;
    _model_pose(0.0f, 0.0f, 0.0f);
    const Transform3D to = _fx_dest.value_or(_home);
    if (!_fx_dest) ++homes;
    // The heading is kept apart from the transform; without this the next step would turn the raft
    // back to its old one.
    _yaw = yaw_of(to.basis);
    _yaw_rate = 0.0f;
    _hb = _hs = NEG_INF;
    set_global_transform(to);
    _fx_dest.reset();
    _fx_phase = 2;
    _fx_t = 0.0f;
    _apply_fade(0.0f);
  } else if (_fx_phase == 2 && _fx_t >= 1.0f) {
    _fx_phase = 0;
    _fx_out = FADE_OUT;
    _fx_in = FADE_IN;
    if (fade_look) fade_look(0, 1.0f);
  }
  Sea::raft_update(global_position(), 0.0f, dt);
}

void Raft::fade_finish() {
  if (_fx_phase == 0) return;
  if (_fx_phase == 1) {
    _fx_t = 1.0f;
    // A step of zero length with the time already at 1 does the move itself, so the raft still
    // ends at its destination.
    _fade_step(0.0f);
  }
  _fx_phase = 0;
  _fx_out = FADE_OUT;
  _fx_in = FADE_IN;
  if (fade_look) fade_look(0, 1.0f);
}

// Boosts and ramp kicks.

bool Raft::boost() {
  if (!supercharged || !running || boost_t > 0.0f || boost_cd > 0.0f) return false;
  boost_t = BOOST_TIME;
  // Both timers run down together, so this leaves BOOST_CD of waiting after the boost has ended.
  boost_cd = BOOST_TIME + BOOST_CD;
  return true;
}

void Raft::_boost_timers(float dt) {
  boost_t = std::max(0.0f, boost_t - dt);
  boost_cd = std::max(0.0f, boost_cd - dt);
  // Made on the first driven tick, so rafts that never get there carry no such emitter.
  if (!_boost_spray) {
    auto* b = create_child<CPUParticles3D>("BoostSpray");
    b->set_amount(40);
    b->lifetime = 0.7f;
    b->local_coords = false;
    b->emitting = false;
    b->direction = Vec3(0, 1, 0);
    b->spread = 40.0f;
    b->initial_velocity_min = 2.0f;
    b->initial_velocity_max = 4.5f;
    b->gravity = Vec3(0.0f, -G, 0.0f);
    b->set_cast_shadow(ShadowCasting::OFF);
    static std::shared_ptr<Mesh> drop = SplashFx::spray_drop("raft_boost_spray", 0.07f, Color(0.9f, 0.96f, 1.0f, 1.0f));
    b->set_mesh(drop);
    b->set_position(Vec3(-1.3f, 0.2f, 0.0f));
    _boost_spray = b;
  }
  _boost_spray->emitting = boost_t > 0.0f && !_on_land && !_air;
}

float Raft::speed_mult() const {
  // The kick fades in a straight line: a factor of 1.5 is worth 1.25 at half time.
  const float k = _ramp_on && ramp_time > 0.0f ? std::clamp(ramp_t / ramp_time, 0.0f, 1.0f) : 0.0f;
  return (boost_t > 0.0f ? BOOST_MULT : 1.0f) * (turbo ? TURBO_MULT : 1.0f) * (ludicrous ? LUDICROUS_MULT : 1.0f) *
         (1.0f + (ramp_mult - 1.0f) * k);
}

float Raft::accel_mult() const {
  return (boost_t > 0.0f ? 2.5f : 1.0f) * (turbo ? TURBO_ACCEL : 1.0f) * (ludicrous ? LUDICROUS_MULT : 1.0f);
}

bool Raft::ramp_boost(const Vec3& dir, float mult, float time) {
  // Only a raft already going forward at 2 or more on the water is kicked; a NaN speed fails as
  // well.
  if (remote || held || _air || _on_land || !(speed >= 2.0f)) return false;
  Vec3 d(dir.x, 0.0f, dir.z);
  const float len = glm::length(d);
  if (!(len > 1e-6f) || !std::isfinite(mult) || !std::isfinite(time)) return false;
  // The heading must lie within about 66 degrees of the ramp's direction.
  if (glm::dot(fwd_dir(), d / len) < 0.4f) return false;
  // A second ramp during a kick keeps the older skid heading, so the path does not snap.
  if (!_ramp_on) _skid_yaw = _yaw;
  ramp_time = std::max(time, 0.1f);
  ramp_t = ramp_time;
  ramp_mult = std::max(mult, 1.0f);
  _ramp_on = true;
  // Must come after the ramp values are set, because `top_speed` already includes the new kick.
  speed = std::max(speed, top_speed());
  _air = true;
  _vy = RAMP_KICK_VY;
  _pitch_v += RAMP_PITCH;
  return true;
}

float Raft::skidding() const {
  if (!_ramp_on || _on_land || _air || !(ramp_time > 0.0f)) return 0.0f;
  return std::clamp(ramp_t / ramp_time, 0.0f, 1.0f);
}

Vec3 Raft::_travel_dir(float dt) {
  if (!_ramp_on) return fwd_dir();
  ramp_t = std::max(0.0f, ramp_t - dt);
  if (ramp_t <= 0.0f) _ramp_on = false;
  speed = std::min(speed, top_speed());  // sinks with the kick's fading factor
  // In the air or when the kick ends the skid heading is set to the bow, so the next contact
  // starts without an old angle.
  if (!_ramp_on || _air) {
    _skid_yaw = _yaw;
    return fwd_dir();
  }
  // It skids along an older heading that catches up with the bow as the kick fades.
  const float k = std::clamp(ramp_t / ramp_time, 0.0f, 1.0f);
  _yaw += std::sin(5.0f * _time) * 0.35f * k * dt;
  // The catching up gets faster as k falls, down to k = 0.15, so the skid has nearly closed by the
  // time the kick ends.
  _skid_yaw += wrap_pi(_yaw - _skid_yaw) * (1.0f - std::exp(-dt * RAMP_GRIP / std::max(k, 0.15f)));
  return Vec3(std::cos(_skid_yaw), 0.0f, -std::sin(_skid_yaw));
}

// Deck spots.

Vec3 Raft::deck_spot(int i) const {
  const AABB d = deck_box();
  const Vec3 c = d.position + d.size * 0.5f;
  // The centre and a ring of eight at 0.3 of the deck's size, in the raft's frame; the result lies
  // 0.55 above the deck.
  std::vector<Vec2> spots{Vec2(c.x, c.z)};
  for (int k = 0; k < 8; ++k) {
    const float a = float(k) * PI_F / 4.0f;
    spots.push_back(Vec2(c.x + std::cos(a) * 0.3f * d.size.x, c.z + std::sin(a) * 0.3f * d.size.z));
  }
  // The ship's masts stand on its deck: spots by them are dropped, unless that leaves none.
  if (ship && !_masts.empty()) {
    std::vector<Vec2> clear;
    for (const Vec2& sp : spots) {
      bool by_mast = false;
      for (const Vec2& m : _masts) by_mast = by_mast || glm::length(sp - m) < 0.5f;
      if (!by_mast) clear.push_back(sp);
    }
    if (!clear.empty()) spots = std::move(clear);
  }
  const int n = int(spots.size());
  // Wraps any index, negative ones too: with nine spots, -1 gives spot 8.
  const Vec2 s = spots[size_t(((i % n) + n) % n)];
  return Vec3(s.x, d.end().y + 0.55f, s.y);
}

bool Raft::holds_point(const Vec3& p) const {
  if (over_deck(global_transform(), p)) return true;
  return solid_box().grow(0.3f).has_point(global_transform().affine_inverse().xform(p));
}

void Raft::_spin_prop(float th, float dt) {
  if (!_prop) return;
  // Turns by the throttle's direction and not the raft's, so in reverse it spins backwards even
  // while the raft still drifts ahead.
  _spin += (std::fabs(speed) * 3.0f + 10.0f) * sgn(th) * dt;
  _prop->set_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), _spin) * _prop_rest.basis, _prop_rest.origin));
}

// Riding.

bool Raft::_touches(const Transform3D& frame, const std::optional<Vec3>& body, const std::array<Vec3, 2>& hp,
                    const std::array<bool, 2>& touch) const {
  // A hand counts within 0.12 m of the solid box, or 0.25 m while it reports a touch.
  if (body && over_deck(frame, *body)) return true;
  const Transform3D inv = frame.affine_inverse();
  for (int i = 0; i < 2; ++i)
    if (solid_box().grow(touch[size_t(i)] ? 0.25f : 0.12f).has_point(inv.xform(hp[size_t(i)]))) return true;
  return false;
}

bool Raft::over_deck(const Transform3D& frame, const Vec3& p) const {
  // Tested in the given frame, so the zone tilts with it: 0.35 m past each edge, from 0.5 m below
  // the deck to 3 m above.
  const Vec3 q = frame.affine_inverse().xform(p);
  const AABB d = deck_box();
  const Vec3 lo = d.position, hi = d.end();
  return q.x >= lo.x - 0.35f && q.x <= hi.x + 0.35f && q.z >= lo.z - 0.35f && q.z <= hi.z + 0.35f &&
         q.y >= lo.y - 0.5f && q.y <= hi.y + 3.0f;
}

void Raft::_ride(const Transform3D& before, float yaw0, float dt) {
  // Without a way to carry the rider nothing here runs, so `aboard` is not updated either.
  if (!rider.carry) return;
  _thrown_t -= dt;
  bool riding = _hold[0] >= 0 || _hold[1] >= 0;
  if (!riding) {
    const std::optional<Vec3> me = player_at ? player_at() : std::nullopt;
    // Tested against the frame from before this step, because the rider has not been moved yet and
    // still stands where the raft was.
    if (rider.hand_points)
      riding = _touches(before, me, rider.hand_points(), rider.touching ? rider.touching() : std::array<bool, 2>{false, false});
    else
      riding = me && over_deck(before, *me);
  }
  const bool thrown = _thrown_t > 0.0f;
  // The grace time bridges short moments off the deck, such as a hop, so the ride does not break
  // off.
  if (!thrown && riding) _ride_t = RIDE_GRACE;
  else _ride_t -= dt;
  aboard = _ride_t > 0.0f && !thrown;
  const bool in_water = !_on_land && !_air;
  if (!aboard && !piloted && !thrown && in_water && (speed != 0.0f || tilt != 0.0f)) {
    // Nobody aboard: a floating raft stops dead, its lever upright (the motor idles on and stalls).
    speed = _yaw_rate = tilt = 0.0f;
  }
  if (!aboard) return;
  if (speed != 0.0f) Stats::add("sailing", std::fabs(speed) * dt);
  // The rider follows the raft's path and heading, never its pitch and roll.
  const Transform3D now(yaw_basis(_yaw), global_position());
  const Transform3D was(yaw_basis(yaw0), before.origin);
  // The movement from the old frame to the new one: with no turn it is the plain shift, and with a
  // turn the rider swings about the raft's origin.
  rider.carry(now * was.affine_inverse());
}

// The hand controls.

Vec3 Raft::_grip(int i) const { return hands.grip_at ? hands.grip_at(i) : global_position(); }

Vec3 Raft::pole_point(float f) const {
  if (!_handle) return global_position();
  return _handle->global_transform().xform(_handle_bot + (_handle_top - _handle_bot) * std::clamp(f, 0.0f, 1.0f));
}

Vec3 Raft::cord_home() const {
  if (!_starter) return global_position();
  const Node* parent = _starter->parent();
  const auto* p3 = dynamic_cast<const Node3D*>(parent);
  const Transform3D up = p3 ? p3->global_transform() : global_transform();
  // Built from the rest pose and not the current one: `_draw_cord` moves the starter with the
  // hand, and a home that followed it would make the cord's length meaningless.
  return (up * _starter_rest).xform(_starter_centre);
}

Vec3 Raft::cord_handle() const { return cord_home() + _cord_dir * _cord_len; }

// Starts the motor for certain, without the chance that `_pull_cord` applies.
void Raft::pull_starter() {
  starter_pulled.emit();
  running = true;
  _tries = 0;
}

bool Raft::_pole_reach(const Vec3& at, float& f) const {
  const Vec3 a = pole_point(0.0f), b = pole_point(1.0f);
  const Vec3 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // The nearest point on the pole as a share of its length; a pole of no length counts as its top.
  const float t = len2 > 1e-8f ? std::clamp(glm::dot(at - a, ab) / len2, 0.0f, 1.0f) : 1.0f;
  f = t;
  // The top has a reach 1.3 times as wide as the rest of the pole.
  return glm::distance(at, a + ab * t) <= GRAB || glm::distance(at, b) <= 1.3f * GRAB;
}

Vec3 Raft::lever_pivot() const {
  if (!_lever) return global_position();
  const auto* up = dynamic_cast<const Node3D*>(_lever->parent());
  return (up ? up->global_transform() : global_transform()).xform(_lever_rest.origin);
}

Vec2 Raft::_hand_angles(const Vec3& at) const {
  const Transform3D inv = global_transform().affine_inverse();
  const Vec3 pivot = inv.xform(lever_pivot());
  const Vec3 d = inv.xform(at) - pivot;
  // Both angles are zero with the hand straight above the pivot. The first grows towards the stern
  // and the second towards +z: a hand at (-1, 1, 0) gives pi/4 and 0.
  return Vec2(std::atan2(-d.x, d.y), std::atan2(d.z, std::hypot(d.x, d.y)));
}

// Stores the hand's and the lever's angles at the grab; `_work_tiller` applies only the change
// since then, so taking hold does not move the lever.
void Raft::_anchor_tiller(int i, const Vec3& at) {
  _hold[0] = i;
  _grab_tilt = tilt;
  _grab_steer = steer;
  const Vec2 a = _hand_angles(at);
  _grab_a = a.x;
  _grab_s = a.y;
}

void Raft::_take_cord(int i) {
  _hold[1] = i;
  // The turn between hand and handle at the grab, kept so that the handle does not twist to the
  // hand's own axes.
  if (hands.basis && _starter)
    _starter_off = hands.basis(i).orthonormalized().inverse() * _starter->global_transform().basis.orthonormalized();
}

bool Raft::_hand_over(int i, const Vec3& at) {
  const int other = 1 - i;
  if (_hold[0] == other && glm::distance(at, held_point()) <= SWAP) {
    _anchor_tiller(i, at);  // anchored anew, so the lever does not jump
    return true;
  }
  if (_hold[1] == other && glm::distance(at, cord_handle()) <= SWAP) {
    _take_cord(i);  // the grab's pull, made or not, goes with the handle
    return true;
  }
  return false;
}

// Grabs happen only when a grip closes. Each early return therefore still records the grips, or a
// hand closed in the meantime would grab as soon as the pass runs again.
void Raft::_hand_pass() {
  std::array<bool, 2> g{false, false};
  const bool have = hands.grip && hands.grip_at && _model;
  if (have)
    for (int i = 0; i < 2; ++i) g[size_t(i)] = hands.grip(i);
  if (!have || piloted) {
    _hold = {-1, -1};
    _was_grip = g;
    return;
  }
  if (_parked) {
    _was_grip = g;
    return;
  }
  if (hands.knocked && hands.knocked()) {
    _hold = {-1, -1};
    _thrown_t = std::max(_thrown_t, 0.8f);
    _was_grip = g;
    return;
  }
  for (int i = 0; i < 2; ++i) {
    const Vec3 at = _grip(i);
    // A block only stops new grabs. A hand that closes while blocked has to open and close again
    // to take hold.
    const bool blocked = !holding(i) && hands.blocked && hands.blocked(i);
    if (!blocked && g[size_t(i)] && !_was_grip[size_t(i)]) {
      bool took = !holding(i) && _hand_over(i, at);
      float f = 1.0f;
      // The cord's handle sits by the pole's foot: a hand within reach of both takes the nearer.
      const bool pole = !took && _hold[0] < 0 && _pole_reach(at, f);
      const float to_cord = glm::distance(at, cord_handle());
      const bool cord = !took && _hold[1] < 0 && to_cord <= GRAB;
      // The pole wins unless the cord is also in reach and nearer.
      if (pole && !(cord && to_cord < glm::distance(at, pole_point(f)))) {
        _pole_f = f;
        _anchor_tiller(i, at);
      } else if (cord) {
        _pulled = false;
        _take_cord(i);
      }
    }
    if (!g[size_t(i)]) {
      if (_hold[0] == i) _hold[0] = -1;
      if (_hold[1] == i) _hold[1] = -1;
    }
    _was_grip[size_t(i)] = g[size_t(i)];
  }
  // A hand pulled too far loses its hold, and since its grip is still recorded as closed it must
  // reopen before it can grab again.
  if (_hold[0] >= 0 && glm::distance(_grip(_hold[0]), held_point()) > GRIP_BREAK) _hold[0] = -1;
  if (_hold[1] >= 0 && glm::distance(_grip(_hold[1]), cord_handle()) > GRIP_BREAK) _hold[1] = -1;
  if (_hold[0] >= 0) _work_tiller(_grip(_hold[0]));
  if (_hold[1] >= 0) _pull_cord(_grip(_hold[1]));
}

void Raft::_work_tiller(const Vec3& at) {
  const Vec2 a = _hand_angles(at);
  tilt = std::clamp(_grab_tilt + wrap_pi(a.x - _grab_a), -REVERSE_MAX, TILT_MAX);
  // Steering moves twice as far as the hand: 0.2 of hand angle asks for 0.4, within the limit.
  float want = std::clamp(_grab_steer + 2.0f * wrap_pi(a.y - _grab_s), -STEER_MAX, STEER_MAX);
  // Straight ahead holds: a small wish snaps to it, and once there it takes a clear push to leave.
  if (std::fabs(want) < STRAIGHT_LOCK || (steer == 0.0f && std::fabs(want) < STRAIGHT_BREAK)) want = 0.0f;
  steer = want;
}

void Raft::_pull_cord(const Vec3& at) {
  const Vec3 out = at - cord_home();
  const float len = glm::length(out);
  _cord_len = std::min(len, CORD_MAX);
  // With the hand at the cord's home the last direction is kept, which avoids a division by almost
  // zero.
  if (len > 0.001f) _cord_dir = out / len;
  if (_cord_len <= PULL || _pulled) return;
  _pulled = true;  // one grab, one pull
  if (supercharged && running) {
    boost();  // a fitted supercharger: the pull asks for a boost, which may be cooling down
    return;
  }
  starter_pulled.emit();
  if (running) return;
  ++_tries;
  // A pull starts the motor with a chance of 0.6, and the third one always does, so two failures
  // in a row are the most.
  if (_tries >= 3 || _rng.randf() < 0.6f) {
    running = true;
    _tries = 0;
  }
}

void Raft::_draw_cord(float dt) {
  if (!_starter) return;
  const bool held_cord = _hold[1] >= 0;
  // Nothing to do when all is at rest; `_cord_line_on` allows one more pass to hide the line.
  if (!held_cord && _cord_len <= 0.0f && _starter_eased <= 0.0f && !_cord_line_on) return;
  if (!held_cord) _cord_len = std::max(0.0f, _cord_len - CORD_BACK * dt);
  // Put back to rest for a moment so that the rest pose can be read in world space, wherever the
  // raft now is.
  _starter->set_transform(_starter_rest);
  const Transform3D rest = _starter->global_transform();
  const Vec3 at = cord_handle();
  // The hand's basis has no scale, so the model's is measured here and multiplied back in.
  const Vec3 scale(glm::length(rest.basis.xform(Vec3(1, 0, 0))), glm::length(rest.basis.xform(Vec3(0, 1, 0))),
                   glm::length(rest.basis.xform(Vec3(0, 0, 1))));
  auto centred = [&](const Basis& turn) {
    const Basis b = turn * Basis::from_scale(scale);
    // Offsets the node so that the mesh's centre, and not its origin, lands on the cord's end.
    _starter->set_global_transform(Transform3D(b, at - b.xform(_starter_centre)));
  };
  if (held_cord && hands.basis) {
    centred(hands.basis(_hold[1]).orthonormalized() * _starter_off);
    _starter_eased = 1.0f;
  } else if (_starter_eased > 0.0f) {
    _starter_eased = std::max(0.0f, _starter_eased - 4.0f * dt);
    const Quat q = quat_slerp(rest.basis.get_quaternion(), _starter_last.basis.get_quaternion(), _starter_eased);
    centred(Basis(q));
  } else {
    _starter->set_global_transform(Transform3D(rest.basis, rest.origin + _cord_dir * _cord_len));
  }
  _starter_last = _starter->global_transform();

  // The cord itself: a thin dark line from its anchor on the motor to the handle.
  const Vec3 from = _cord_anchor ? _cord_anchor->global_position() : cord_home();
  const Vec3 span = at - from;
  const float len = glm::length(span);
  // The minimum length also guards the division by `len` below.
  const bool show = _cord_len > 0.01f && len > 0.005f;
  if (show && !_cord_line) {
    MeshData d;
    d.name = "starter_cord";
    d.add_surface(PrimitiveMeshes::cylinder(0.004f, 0.004f, 1.0f, 5, 1));
    // One unit long, so that scaling its y axis by the distance makes it span the cord.
    static std::shared_ptr<Mesh> mesh = Mesh::create(std::move(d));
    static std::shared_ptr<StandardMaterial3D> mat = [] {
      auto m = std::make_shared<StandardMaterial3D>();
      m->name = "starter_cord";
      m->albedo_color = Color(0.08f, 0.08f, 0.08f, 1.0f);
      m->roughness = 0.8f;
      return m;
    }();
    auto* mi = create_child<MeshInstance3D>("StarterCord");
    mi->set_mesh(mesh);
    mi->set_surface_override_material(0, mat);
    mi->set_top_level(true);
    _cord_line = mi;
  }
  if (_cord_line) {
    _cord_line->set_visible(show);
    if (show) {
      const Vec3 y = span / len;
      // A nearly upright cord takes x as its side, since the cross product with the up axis would
      // shrink to nothing.
      const Vec3 side = std::fabs(y.y) >= 0.95f ? Vec3(1, 0, 0) : glm::normalize(glm::cross(y, Vec3(0, 1, 0)));
      const Vec3 z = glm::normalize(glm::cross(side, y));
      _cord_line->set_global_transform(Transform3D(Basis(side, y * len, z), from + span * 0.5f));
    }
  }
  _cord_line_on = show;
}

void Raft::_stall(float dt) {
  // Any real throttle starts the wait over, so only an unbroken idle of STALL_TIME stops the
  // motor.
  if (!running || going()) {
    _idle_t = 0.0f;
    return;
  }
  _idle_t += dt;
  if (_idle_t > STALL_TIME) {
    running = false;
    _idle_t = 0.0f;
    starter_pulled.emit();
  }
}

}  // namespace vt
