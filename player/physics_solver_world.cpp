/*
 * Turns each question into physics server queries built from the current mask and exclude list.
 * The sphere questions share one shape that is resized before use, so no radius carries over from
 * an earlier call. Sphere casts, pushes and ghost tests then ask behind_face() which contacts lie
 * on a far side. Without a server the answers are no hit, no push and no ghost.
 */
#include "player/physics_solver_world.h"

#include <cmath>

#include "engine/physics/collision_object_3d.h"

namespace vt {

namespace {
constexpr int MAX_ATTEMPTS = 4;
constexpr int MAX_PAIRS = 8;
}  // namespace

PhysicsSolverWorld::PhysicsSolverWorld(uint32_t m) : mask(m), _sphere(Shape3D::sphere(0.05f)) {
  _skip.reserve(16);
}

bool PhysicsSolverWorld::_ray_query(const Vec3& from, const Vec3& direction, float distance, RayQuery& q) const {
  if (!is_finite(from) || !is_finite(direction) || length_sq(direction) <= 0.0f || !(distance > 0.0f) ||
      !std::isfinite(distance))
    return false;
  q.from = from;
  q.to = from + glm::normalize(direction) * distance;
  q.mask = mask;
  q.exclude = exclude;
  return true;
}

WorldHit PhysicsSolverWorld::ray_cast(const Vec3& origin, const Vec3& direction, float distance) {
  WorldHit out;
  PhysicsServer* s = PhysicsServer::get();
  RayQuery q;
  if (!s || !_ray_query(origin, direction, distance, q)) return out;
  q.hit_back_faces = false;
  RayResult r;
  if (!s->ray(q, r)) return out;
  out.hit = true;
  out.point = r.point;
  out.normal = r.normal;
  out.distance = glm::length(r.point - origin);
  out.collider = r.collider;
  return out;
}

// Compares two rays: one that stops at either side of a surface, one at front faces only. If the
// front hit is missing or more than 1 mm farther, the nearest surface is a back face. With hits at
// 0.10 and 0.30 the answer is true; with both at 0.10 it is false.
bool PhysicsSolverWorld::behind_face(const Vec3& center, const Vec3& toward, float reach) {
  PhysicsServer* s = PhysicsServer::get();
  RayQuery q;
  if (!s || !_ray_query(center, toward, reach, q)) return false;
  q.hit_back_faces = true;
  q.hit_from_inside = true;
  RayResult any;
  if (!s->ray(q, any)) return false;
  q.hit_back_faces = false;
  q.hit_from_inside = false;
  RayResult front;
  if (!s->ray(q, front)) return true;
  return glm::length(front.point - center) > glm::length(any.point - center) + 0.001f;
}

WorldHit PhysicsSolverWorld::sphere_cast(const Vec3& origin, float radius, const Vec3& direction, float distance) {
  WorldHit out;
  PhysicsServer* s = PhysicsServer::get();
  if (!s || !is_finite(origin) || !is_finite(direction) || length_sq(direction) < 1e-12f || !(distance > 0.0f) ||
      !std::isfinite(distance) || !(radius > 0.0f) || !std::isfinite(radius))
    return out;
  Vec3 d = glm::normalize(direction);
  _sphere->set_radius(radius);
  // Starts from the permanent exclusions each time, so bodies skipped in one cast are seen again
  // by the next.
  _skip.assign(exclude.begin(), exclude.end());
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    ShapeQuery q;
    q.shape = _sphere.get();
    q.transform = Transform3D(origin);
    q.motion = d * distance;
    q.mask = mask;
    q.exclude = _skip;
    float safe = 1.0f, f = 1.0f;
    // A fraction of 0 or less is reported as no hit too, so this cast does not answer for a sphere
    // that is blocked at its start.
    if (!s->cast_motion(q, safe, f) || f >= 1.0f || f <= 0.0f) return out;
    Vec3 c = origin + d * (f * distance);
    q.transform = Transform3D(c);
    q.motion = Vec3(0.0f);
    RestInfo rest;
    if (!s->rest_info(q, rest)) {
      // With no contact details the hit is estimated from the motion: the point is the sphere's
      // leading tip, the normal faces back along the sweep, and no collider is given.
      out.hit = true;
      out.point = origin + d * (f * distance + radius);
      out.normal = -d;
      out.distance = f * distance;
      return out;
    }
    if (behind_face(c, rest.point - c, radius + 0.02f)) {
      // The whole body is left out, not just this face, and the sweep starts again from the
      // origin. After MAX_ATTEMPTS such bodies the cast reports no hit.
      _skip.push_back(rest.body);  // its nearest face here is seen from behind: look past it
      continue;
    }
    out.hit = true;
    out.point = rest.point;
    out.normal = rest.normal;
    out.distance = f * distance;
    out.collider = rest.collider;
    return out;
  }
  return out;
}

int PhysicsSolverWorld::_pairs(const Vec3& at, float radius, Vec3* pairs) {
  PhysicsServer* s = PhysicsServer::get();
  if (!s || !is_finite(at) || !(radius > 0.0f) || !std::isfinite(radius)) return 0;
  _sphere->set_radius(radius);
  ShapeQuery q;
  q.shape = _sphere.get();
  q.transform = Transform3D(at);
  q.mask = mask;
  q.exclude = exclude;
  // Each pair fills two entries, so the caller's array must hold 2 * MAX_PAIRS points.
  return s->collide_shape(q, pairs, MAX_PAIRS);
}

Vec3 PhysicsSolverWorld::depenetrate(const Vec3& start, float radius) {
  Vec3 pos = start;
  Vec3 pairs[2 * MAX_PAIRS];
  for (int iter = 0; iter < 4; ++iter) {
    // Tests a sphere of 0.6 of the radius, so shallow contact is left alone: at radius 0.1 a
    // surface must come within 0.06 of the centre to cause a push.
    int n = _pairs(pos, 0.6f * radius, pairs);
    if (n == 0) break;
    Vec3 push(0.0f);
    for (int i = 0; i < n; ++i) {
      Vec3 v = pairs[2 * i + 1] - pairs[2 * i];
      // Takes the single longest push instead of a sum, since several contacts on one wall would
      // add up to too much. Other walls get their turn in the next pass.
      if (length_sq(v) > length_sq(push) && !behind_face(pos, -v, radius + 0.02f)) push = v;
    }
    float l = glm::length(push);
    if (l < 1e-5f) break;
    // Goes half a millimetre past the contact so the next pass does not find it again.
    pos += push + push / l * 0.0005f;
  }
  return pos;
}

bool PhysicsSolverWorld::phasing(bool was_ghost, const Vec3& from, const Vec3& to, float radius) {
  Vec3 pairs[2 * MAX_PAIRS];
  int n = _pairs(to, radius, pairs);
  if (n == 0) return false;
  // A ghost stays one while anything touches the sphere, whichever side it is on; becoming one
  // needs a back face.
  if (was_ghost) return true;
  for (int i = 0; i < n; ++i)
    if (behind_face(to, pairs[2 * i] - pairs[2 * i + 1], radius + 0.02f)) return true;
  Vec3 path = to - from;
  return length_sq(path) > 1e-10f && behind_face(from, path, glm::length(path));
}

}  // namespace vt
