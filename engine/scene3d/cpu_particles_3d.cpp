/*
 * Simulates a fixed pool of particles and writes the live ones into a MultiMesh record. step
 * limits and scales the frame time and passes it to _advance, whole or in fixed ticks; _advance
 * spawns the slots whose birth falls within the step, moves the live particles and calls
 * _write_instances. Each slot has its own birth phase in the cycle, so births follow from the
 * clock and not from a search for free slots. Changes to seed, explosiveness or randomness take
 * effect only at the next restart, which sets up the generator and the phases.
 */
#include "engine/scene3d/cpu_particles_3d.h"

#include <algorithm>

namespace vt {

CPUParticles3D::CPUParticles3D(std::string name) : GeometryInstance3D(std::move(name)) {
  _mm = MultiMesh::create();
  set_process(true);
  set_amount(8);
}

void CPUParticles3D::set_amount(int n) {
  n = std::clamp(n, 1, 100000);
  _particles.assign(size_t(n), Particle());
  _mm->set_instance_count(n);
  _mm->set_visible_instance_count(0);
  restart();
}

void CPUParticles3D::set_mesh(std::shared_ptr<Mesh> m) {
  _mesh = std::move(m);
  _mm->set_mesh(_mesh);
  _sync();
}

void CPUParticles3D::_sync_base(InstanceRecord& rec) {
  rec.base = _mesh ? _mm->rid() : 0;
  // Particles roam; the emitter's own box is not a fair cull box.
  if (!custom_aabb().has_volume()) rec.extra_cull_margin = std::max(rec.extra_cull_margin, 1e4f);
}

void CPUParticles3D::restart() {
  _rng.set_seed(seed);
  _time = _prev_time = 0.0;
  _banked = 0.0;
  _cycle = 0;
  _finished_sent = false;
  // Restarting turns emission back on, even if the caller had switched it off.
  emitting = true;
  size_t n = _particles.size();
  _birth_phase.resize(n);
  // Timing jitter from a generator of its own, so the particles' own draws stay as they were.
  Rng jitter(seed ^ 0x9e3779b97f4a7c15ull);
  const float spread_births = 1.0f - clampf(explosiveness, 0.0f, 1.0f);
  for (size_t i = 0; i < n; ++i) {
    _particles[i].alive = false;
    float phase = float(i) / float(n);
    if (randomness > 0.0f) phase += (jitter.randf() - 0.5f) * clampf(randomness, 0.0f, 1.0f) / float(n);
    // With 8 particles slot 2 has phase 0.25, and an explosiveness of 0.5 halves that to 0.125; at
    // 1 all phases become 0. The cap below 1 keeps a jittered birth inside its own cycle.
    _birth_phase[i] = std::clamp(phase, 0.0f, 0.999f) * spread_births;
  }
}

int CPUParticles3D::alive_count() const {
  int c = 0;
  for (auto& p : _particles) c += p.alive ? 1 : 0;
  return c;
}

void CPUParticles3D::_spawn(Particle& p, float age) {
  p.alive = true;
  p.fresh = true;
  p.age = age;
  p.life = std::max(lifetime, 1e-3f);
  // Randomness only shortens a life, so with a steady lifetime a particle has run its course when
  // its slot is due again one cycle later.
  if (lifetime_randomness > 0.0f) p.life *= 1.0f - clampf(lifetime_randomness, 0.0f, 1.0f) * _rng.randf();
  Vec3 pos(0.0f);
  switch (emission_shape) {
    case EmissionShape::POINT: break;
    case EmissionShape::SPHERE: {
      Vec3 d(_rng.randfn(), _rng.randfn(), _rng.randfn());
      // Three normal draws give an even direction, and the cube root fills the volume evenly: a
      // draw of 0.125 lands at half the radius, within which lies an eighth of the volume.
      pos = safe_normalize(d, Vec3(0, 1, 0)) * emission_sphere_radius * std::cbrt(_rng.randf());
      break;
    }
    case EmissionShape::BOX:
      pos = Vec3(_rng.randf_range(-1, 1), _rng.randf_range(-1, 1), _rng.randf_range(-1, 1)) * emission_box_extents;
      break;
    case EmissionShape::RING: {
      const float a = _rng.randf_range(0.0f, TAU);
      // An inner radius larger than the outer one is cut to it, which puts births on the outer
      // circle.
      const float lo = std::min(emission_ring_inner_radius, emission_ring_radius);
      // Even over the ring's area, not bunched at its inner edge.
      const float r = std::sqrt(_rng.randf_range(lo * lo, emission_ring_radius * emission_ring_radius));
      pos = Vec3(std::cos(a) * r, _rng.randf_range(-0.5f, 0.5f) * emission_ring_height, std::sin(a) * r);
      break;
    }
  }
  // A direction inside the spread cone around `direction`, squashed towards x-z by flatness.
  Vec3 dir = safe_normalize(direction, Vec3(1, 0, 0));
  float spread_rad = deg_to_rad(clampf(spread, 0.0f, 180.0f));
  float ang = _rng.randf_range(-spread_rad, spread_rad);
  float around = _rng.randf_range(0.0f, TAU) ;
  // The helper axis changes when dir is nearly vertical, since the cross product of parallel
  // vectors is zero and gives no perpendicular.
  Vec3 perp = safe_normalize(glm::cross(dir, std::fabs(dir.y) < 0.99f ? Vec3(0, 1, 0) : Vec3(1, 0, 0)));
  Vec3 axis = Basis::from_axis_angle(dir, around).xform(perp);
  Vec3 v = Basis::from_axis_angle(axis, ang).xform(dir);
  v.y *= 1.0f - clampf(flatness, 0.0f, 1.0f);
  // Flattening shortens the vector, so it is normalised again to leave the speed to the range
  // below. A vertical direction flattened to nothing falls back to dir.
  v = safe_normalize(v, dir);
  // A maximum below the minimum is read as the minimum, here and in the ranges that follow.
  p.vel = v * _rng.randf_range(initial_velocity_min, std::max(initial_velocity_min, initial_velocity_max));
  p.pos = pos;
  p.angle = random_angle ? _rng.randf_range(0.0f, TAU) : 0.0f;
  p.spin = deg_to_rad(_rng.randf_range(angular_velocity_min, std::max(angular_velocity_min, angular_velocity_max)));
  p.damping = _rng.randf_range(damping_min, std::max(damping_min, damping_max));
  p.scale = _rng.randf_range(scale_amount_min, std::max(scale_amount_min, scale_amount_max));
  p.emit_xf = global_transform();
  // Shape and direction are laid out in the emitter's frame. World-space particles are converted
  // once, at birth, so later moves of the emitter do not drag them along.
  if (!local_coords) {
    p.pos = p.emit_xf.xform(p.pos);
    p.vel = p.emit_xf.basis.xform(p.vel);
  }
}

Color CPUParticles3D::_ramp(float t) const {
  if (color_ramp.empty()) return color;
  if (t <= color_ramp.front().first) return color_ramp.front().second;
  for (size_t i = 1; i < color_ramp.size(); ++i) {
    if (t <= color_ramp[i].first) {
      float a = color_ramp[i - 1].first, b = color_ramp[i].first;
      // Two stops at the same offset would divide by zero; the factor 1 takes the later one.
      float f = b > a ? (t - a) / (b - a) : 1.0f;
      return color_ramp[i - 1].second.lerp(color_ramp[i].second, f);
    }
  }
  return color_ramp.back().second;
}

void CPUParticles3D::step(double dt) {
  if (dt <= 0 || !std::isfinite(dt)) return;
  // The cap comes before the scale, so at speed_scale 2 a frame of one second simulates half a
  // second. A negative scale counts as 0.
  dt = std::min(dt, 0.25) * double(std::max(speed_scale, 0.0f));
  if (fixed_fps <= 0) {
    _advance(dt);
    return;
  }
  const double tick = 1.0 / double(fixed_fps);
  _banked += dt;
  // A frame of at most 0.25 s holds a bounded number of ticks; what is left waits for the next.
  while (_banked >= tick - 1e-9) {
    _banked -= tick;
    _advance(tick);
  }
  // The tolerance in the loop can let a tick run a hair early, leaving the bank just under zero.
  if (_banked < 0.0) _banked = 0.0;
}

void CPUParticles3D::_advance(double dt) {
  if (dt <= 0) return;
  float life = std::max(lifetime, 1e-3f);
  _prev_time = _time;
  _time += dt;
  // Births: each particle is born when the cycle clock passes its phase.
  if (emitting) {
    for (size_t i = 0; i < _particles.size(); ++i) {
      double birth = (double(_cycle) + double(_birth_phase[i])) * life;
      // The tolerance admits births at exactly the previous time. Without it, slots with phase 0
      // would miss the first step, where both birth and _prev_time are 0.
      if (birth <= _time && birth > _prev_time - 1e-9) _spawn(_particles[i], float(_time - birth));
    }
    // One step may cross several cycles: with a lifetime of 0.1, a step of 0.25 from the start
    // enters cycles 1 and 2 here. A one-shot run stops emitting at the first crossing.
    while (_time >= double(_cycle + 1) * life) {
      ++_cycle;
      if (one_shot) {
        emitting = false;
        break;
      }
      // Particles born late in the previous cycle and early in this one.
      for (size_t i = 0; i < _particles.size(); ++i) {
        double birth = (double(_cycle) + double(_birth_phase[i])) * life;
        if (birth <= _time && birth > _prev_time) _spawn(_particles[i], float(_time - birth));
      }
    }
  }
  float fdt = float(dt);
  for (Particle& p : _particles) {
    if (!p.alive) continue;
    // One born during this step has lived only since its birth, and already carries that age.
    float pdt = p.fresh ? p.age : fdt;
    if (!p.fresh) p.age += fdt;
    p.fresh = false;
    if (p.age >= p.life) {
      p.alive = false;
      continue;
    }
    // gravity is a world-space vector, so particles kept in local coordinates need it turned into
    // the emitter's frame.
    Vec3 g = local_coords ? global_transform().basis.xform_inv(gravity) : gravity;
    p.vel += g * pdt;
    if (p.damping > 0) {
      float sp = glm::length(p.vel);
      // Damping takes off speed per second and stops at rest, never reversing the motion: speed 3
      // with damping 2 over 0.5 s leaves 2.
      float ns = std::max(0.0f, sp - p.damping * pdt);
      p.vel = sp > 1e-6f ? p.vel * (ns / sp) : Vec3(0);
    }
    p.pos += p.vel * pdt;
    p.angle += p.spin * pdt;
  }
  _write_instances();
  if (one_shot && !emitting && alive_count() == 0 && !_finished_sent) {
    // Set before the signal because a handler may call restart, which clears the flag for the next
    // run.
    _finished_sent = true;
    finished.emit();
  }
}

float CPUParticles3D::_size(float t) const {
  if (scale_curve.empty()) return 1.0f;
  if (t <= scale_curve.front().first) return scale_curve.front().second;
  for (size_t i = 1; i < scale_curve.size(); ++i) {
    if (t <= scale_curve[i].first) {
      float a = scale_curve[i - 1].first, b = scale_curve[i].first;
      float f = b > a ? (t - a) / (b - a) : 1.0f;
      return scale_curve[i - 1].second + (scale_curve[i].second - scale_curve[i - 1].second) * f;
    }
  }
  return scale_curve.back().second;
}

void CPUParticles3D::_write_instances() {
  MultiMeshRecord* r = RenderingServer::get().multimesh_get(_mm->rid());
  if (!r) return;
  int n = 0;
  Transform3D inv = global_transform().affine_inverse();
  // The pointers refer into _particles and are rebuilt on each call, as set_amount replaces that
  // storage.
  _order.clear();
  for (const Particle& p : _particles)
    if (p.alive) _order.push_back(&p);
  if (draw_order == DrawOrder::LIFETIME)
    std::stable_sort(_order.begin(), _order.end(), [](const Particle* a, const Particle* b) { return a->age > b->age; });
  for (const Particle* pp : _order) {
    const Particle& p = *pp;
    if (n >= r->count()) break;
    Basis b = Basis::from_axis_angle(Vec3(0, 0, 1), p.angle) * Basis::from_scale(Vec3(p.scale * _size(p.age / p.life)));
    if (align_to_velocity && glm::length(p.vel) > 1e-4f) {
      // y along the motion (in the frame the particle lives in), then the same size.
      const Vec3 y = glm::normalize(p.vel);
      const Vec3 side = std::fabs(y.y) < 0.99f ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
      const Vec3 x = glm::normalize(glm::cross(y, side));
      b = Basis(x, y, glm::cross(x, y)) * Basis::from_scale(Vec3(p.scale * _size(p.age / p.life)));
    }
    Transform3D t(b, p.pos);
    // Instances are drawn relative to this node; world-space particles undo its transform.
    if (!local_coords) t = Transform3D(inv.basis * b, inv.xform(p.pos));
    r->transforms[size_t(n)] = t;
    r->colors[size_t(n)] = _ramp(p.age / p.life);
    ++n;
  }
  r->visible = n;
  // The record is written directly here, not through the MultiMesh's own methods, so the version
  // is raised by hand.
  ++r->version;
}

}  // namespace vt
