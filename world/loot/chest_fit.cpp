// How a chest fits itself onto rough ground: five rays under its box, a tilt of at most 8 degrees,
// no point sunk, a ring search for a spot that rests flat and cuts into no wall, and the lid's
// opening cut short by whatever stands behind it.
#include <algorithm>
#include <cmath>

#include "engine/physics/physics_server.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/shape_3d.h"
#include "game/core/slice.h"
#include "world/loot/chest.h"

namespace vt {

namespace {
constexpr uint32_t WORLD_LAYER = 1;
constexpr int RINGS = 36;
constexpr int DIRECTIONS = 16;
// One ring is SEARCH_R / 36 further out than the last, so ring 36 lies exactly at SEARCH_R.
constexpr float RING_STEP = Chest::SEARCH_R / float(RINGS);
constexpr float LIFT = 0.04f;
constexpr float BLOCK_BOX = 0.92f;
constexpr int BLOCK_MAX = 16;

// The turn that takes the vertical onto n (none below a thousandth of a radian).
Basis tilt_to(const Vec3& n) {
  const Vec3 up(0, 1, 0);
  const float a = std::acos(std::clamp(glm::dot(up, n), -1.0f, 1.0f));
  // With n almost vertical the cross product below is close to zero and could not be normalised,
  // so no turn is given.
  if (a < 0.001f) return Basis();
  return Basis::from_axis_angle(glm::normalize(glm::cross(up, n)), a);
}
}  // namespace

// Works out how the chest would lie with its origin over p, without moving it. Callers set _search
// first, as it sets the height and length of the rays. p gives x and z, while heights are measured
// from where the chest stands now. One missed ray is enough for no fit.
std::optional<Chest::Fit> Chest::fit_at(const Vec3& p) const {
  PhysicsServer* space = PhysicsServer::get();
  if (!space || !_built) return std::nullopt;
  const Transform3D now = global_transform();
  const Vec3 scale = now.basis.get_scale();
  const Vec3 fwd = safe_normalize(Vec3(now.basis.xform(Vec3(0, 0, 1)).x, 0.0f, now.basis.xform(Vec3(0, 0, 1)).z), Vec3(0, 0, 1));
  const Basis yaw = Basis::from_axis_angle(Vec3(0, 1, 0), std::atan2(fwd.x, fwd.z));
  const AABB& b = _box;
  const Vec3 local[5] = {Vec3(b.position.x, 0, b.position.z), Vec3(b.end().x, 0, b.position.z),
                         Vec3(b.end().x, 0, b.end().z), Vec3(b.position.x, 0, b.end().z), Vec3(b.center().x, 0, b.center().z)};
  // The rays reach 0.6 m further up and down for each metre away from the chest, to follow rising
  // or falling ground. At 5 m extra is 3, so a ray starts _search + 3 above the chest's origin and
  // ends 6 below it.
  const float extra = 0.6f * glm::length(Vec2(p.x - now.origin.x, p.z - now.origin.z));
  std::vector<BodyId> skip = _skip();
  Vec3 hits[5];
  for (int i = 0; i < 5; ++i) {
    const Vec3 flat = yaw.xform(local[i] * scale);
    RayQuery q;
    q.from = Vec3(p.x + flat.x, now.origin.y + _search + extra, p.z + flat.z);
    q.to = q.from - Vec3(0, _search + 3.0f + 2.0f * extra, 0);
    q.mask = WORLD_LAYER;
    q.exclude = skip;
    RayResult r;
    if (!space->ray(q, r) || !r.hit) return std::nullopt;
    hits[i] = r.point;
  }
  // The normal comes from the two diagonals between the corner hits, so the centre hit has no say
  // in the tilt. It is flipped upward if needed, and hits that give no plane count as level
  // ground.
  Vec3 n = glm::cross(hits[2] - hits[0], hits[3] - hits[1]);
  if (n.y < 0.0f) n = -n;
  n = safe_normalize(n, Vec3(0, 1, 0));
  const float tilt = std::acos(std::clamp(n.y, -1.0f, 1.0f));
  // Steeper ground keeps its direction of slope, but the chest leans just TILT_MAX towards it.
  if (tilt > TILT_MAX) {
    const Vec3 side = safe_normalize(glm::cross(Vec3(0, 1, 0), n), Vec3(1, 0, 0));
    n = Basis::from_axis_angle(side, TILT_MAX).xform(Vec3(0, 1, 0));
  }
  // Read from the right: scale, then heading, then tilt in world axes. Another order would skew
  // the box or turn the lean with the heading.
  const Basis basis = tilt_to(n) * yaw * Basis::from_scale(scale);
  // The origin goes to the lowest height that leaves no base point under its hit. Ground at 1.0
  // under an offset of 0.1 asks for 0.9, ground at 1.2 under -0.1 asks for 1.3, so h is 1.3.
  float h = -1e9f;
  for (int i = 0; i < 5; ++i) {
    const Vec3 off = basis.xform(local[i]);
    h = std::max(h, hits[i].y - off.y);
  }
  // The most air under a corner. In the example above the first corner stands at 1.4 over ground
  // at 1.0, a gap of 0.4. The centre is left out, so a hollow under the middle does not count.
  float gap = 0.0f;
  for (int i = 0; i < 4; ++i) gap = std::max(gap, h + basis.xform(local[i]).y - hits[i].y);
  Fit f;
  f.xf = Transform3D(basis, Vec3(p.x, h, p.z));
  f.gap = gap;
  return f;
}

bool Chest::blocked(const Transform3D& xf) const {
  PhysicsServer* space = PhysicsServer::get();
  if (!space) return false;
  const Vec3 up = safe_normalize(xf.basis.xform(Vec3(0, 1, 0)), Vec3(0, 1, 0));
  ShapeQuery q;
  // The shape takes the chest's scale by its size, not by the basis.
  const Vec3 s = xf.basis.get_scale();
  Basis turn = xf.basis * Basis::from_scale(Vec3(1.0f / std::max(s.x, 1e-4f), 1.0f / std::max(s.y, 1e-4f), 1.0f / std::max(s.z, 1e-4f)));
  // The box is shrunk to 92% and lifted a little along the chest's own up, so that the ground it
  // rests on does not count as a wall.
  auto scaled = Shape3D::box(glm::max(_box.size * s * BLOCK_BOX, Vec3(0.01f)));
  q.shape = scaled.get();
  q.transform = Transform3D(turn, xf.xform(_box.center()) + up * LIFT);
  q.mask = WORLD_LAYER;
  std::vector<BodyId> skip = _skip();
  q.exclude = skip;
  ShapeResult out[BLOCK_MAX];
  const int n = space->intersect_shape(q, out, BLOCK_MAX);
  for (int i = 0; i < n; ++i)
    if (out[i].is_static) return true;
  return false;
}

// The coroutine writes through the address of a local here, so it must have run to its end before
// this returns.
bool Chest::settle(float search) {
  bool fitted = false;
  Task done = settle_in(ObjectRef<Chest>(this), nullptr, search, &fitted);  // never waits without a slice
  return fitted;
}

// Tries the chest's own spot, then the rings from the inside out, and takes the first that passes.
// If none passes, the chest still takes the fit of its own spot. fitted is written on success
// alone, so the caller sets it to false beforehand.
Task Chest::settle_in(ObjectRef<Chest> chest, Slice* sl, float search, bool* fitted) {
  Chest* c = chest.get();
  if (!c || !c->is_inside_tree() || !c->_built) co_return;
  set_stage(sl, "chest fit");
  c->_search = search;
  const Vec3 here = c->global_position();
  std::optional<Fit> own = c->fit_at(here);
  if (!own) co_return;
  std::optional<Fit> take;
  if (own->gap <= FIT_GAP && !c->blocked(own->xf)) take = own;
  for (int ring = 1; ring <= RINGS && !take; ++ring)
    for (int d = 0; d < DIRECTIONS && !take; ++d) {
      // Four pauses a ring, at most 144 over the whole search.
      if (d % 4 == 0) {
        co_await slice_yield(sl);
        // The chest may have been freed or taken out of the tree during the pause, so the pointer
        // is fetched anew. _search is set again because another call to settle or seat may have
        // changed it meanwhile.
        if (!(c = chest.get()) || !c->is_inside_tree()) co_return;
        c->_search = search;
      }
      const float a = float(d) / float(DIRECTIONS) * 2.0f * float(M_PI);
      const Vec3 p = here + Vec3(std::cos(a), 0.0f, std::sin(a)) * (RING_STEP * float(ring));
      std::optional<Fit> f = c->fit_at(p);
      if (f && f->gap <= FIT_GAP && !c->blocked(f->xf)) take = f;
    }
  co_await slice_yield(sl);
  if (!(c = chest.get()) || !c->is_inside_tree()) co_return;
  c->set_global_transform(take ? take->xf : own->xf);
  // The lid is tested against the world where the chest now stands, so this has to follow the
  // move.
  c->fit_lid();
  if (fitted) *fitted = true;
}

// Fits the chest where it is, without a search and without testing the gap or the walls.
bool Chest::seat(float search) {
  if (!is_inside_tree() || !_built) return false;
  _search = search;
  std::optional<Fit> f = fit_at(global_position());
  if (!f) return false;
  set_global_transform(f->xf);
  fit_lid();
  return true;
}

void Chest::fit_lid() {
  lid_open = LID_OPEN;
  PhysicsServer* space = PhysicsServer::get();
  if (!space || !lid || !_lid_bounds.has_volume()) return;
  auto* holder = dynamic_cast<Node3D*>(lid->parent());
  const Transform3D hinge = (holder ? holder->global_transform() : global_transform()) * _lid_rest;
  const Vec3 s = hinge.basis.get_scale();
  auto shape = Shape3D::box(glm::max(_lid_bounds.size * s * 0.9f, Vec3(0.005f)));
  std::vector<BodyId> skip = _skip();
  // Opening angles are negative, in steps of 0.1 radian. The small tolerance keeps rounding in the
  // repeated subtraction from dropping the last step.
  for (float a = -0.1f; a >= LID_OPEN - 1e-4f; a -= 0.1f) {
    const Transform3D at = hinge * Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), a), Vec3(0.0f));
    Basis turn = at.basis * Basis::from_scale(Vec3(1.0f / std::max(s.x, 1e-4f), 1.0f / std::max(s.y, 1e-4f), 1.0f / std::max(s.z, 1e-4f)));
    ShapeQuery q;
    q.shape = shape.get();
    q.transform = Transform3D(turn, at.xform(_lid_bounds.center()));
    q.mask = WORLD_LAYER;
    q.exclude = skip;
    ShapeResult out[4];
    if (space->intersect_shape(q, out, 4) > 0) {
      // Goes back to the last free step: a hit at -0.7 gives -0.6. As open angles are negative,
      // min picks the wider one, so the lid opens at least to LID_LEAST.
      lid_open = std::min(a + 0.1f, LID_LEAST);
      return;
    }
  }
}

}  // namespace vt
