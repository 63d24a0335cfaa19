/*
 * Keeps a fixed set of arrow nodes and moves each slot through idle, held, flying and stuck. A
 * shooter calls take, then place, then fire; the physics step then flies the arrow, casts a ray
 * along its tip's path and leaves it in what it strikes until it times out. Other code can end a
 * flight early with pin or drop. An arrow node's origin is its nock and its tip lies LENGTH along
 * the local -z, which place, tip and pin rely on.
 */
#include "sword/arrow_pool.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/mesh_arrays.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

namespace {
constexpr Color WOOD{0.78f, 0.6f, 0.36f, 1.0f};
constexpr Color STONE{0.32f, 0.33f, 0.36f, 1.0f};
constexpr Color FEATHER{0.95f, 0.3f, 0.2f, 1.0f};
}  // namespace

ArrowPool::ArrowPool() : Node3D("ArrowPool") {
  state.fill(State::IDLE);
  for (int i = 0; i < POOL_SIZE; ++i) {
    auto* n = create_child<MeshInstance3D>("Arrow" + std::to_string(i));
    // Keeps the arrows in world space, apart from any movement of the pool's parent.
    n->set_top_level(true);
    n->set_mesh(arrow_mesh());
    n->set_cast_shadow(ShadowCasting::OFF);
    n->hide();
    nodes[size_t(i)] = n;
  }
}

ArrowPool::~ArrowPool() = default;

void ArrowPool::enter_tree() { set_physics_process(true); }

// Appends 36 unindexed vertices, six for each side, so every side has its own flat normal. Texture
// coordinates are not written; a caller that needs them adds them itself.
void ArrowPool::box(MeshArrays& st, const Transform3D& xf, const Vec3& size, const Color& colour) {
  struct Face {
    Vec3 n, u, v;
  };
  static const Face FACES[6] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
  const Vec3 h = size * 0.5f;
  for (const Face& f : FACES) {
    const Vec3 c = f.n * h, u = f.u * h, v = f.v * h;
    const Vec3 corner[4] = {c - u - v, c + u - v, c + u + v, c - u + v};
    const Vec3 n = safe_normalize(xf.basis.xform(f.n), f.n);
    for (int k : {0, 2, 1, 0, 3, 2}) {
      st.positions.push_back(xf.xform(corner[k]));
      st.normals.push_back(n);
      st.colors.push_back(colour);
    }
  }
}

// Built on first use and then shared by every arrow, so a change to its material shows on all of
// them.
std::shared_ptr<Mesh> ArrowPool::arrow_mesh() {
  static std::shared_ptr<Mesh> mesh;
  if (mesh) return mesh;
  MeshArrays a;
  // The shaft runs from z = -0.01 to -0.67, with the nock at the origin and the head toward -z.
  box(a, Transform3D(Basis(), Vec3(0, 0, -0.34f)), Vec3(0.008f, 0.008f, 0.66f), WOOD);
  const Basis turn45 = Basis::from_axis_angle(Vec3(0, 0, 1), float(M_PI) * 0.25f);
  box(a, Transform3D(turn45, Vec3(0, 0, -0.675f)), Vec3(0.022f, 0.022f, 0.05f), STONE);
  box(a, Transform3D(turn45, Vec3(0, 0, -0.708f)), Vec3(0.011f, 0.011f, 0.025f), STONE);
  for (int k = 0; k < 3; ++k) {
    // The three feathers stand 120 degrees apart around the shaft.
    const Basis r = Basis::from_axis_angle(Vec3(0, 0, 1), float(k) * 2.0f * float(M_PI) / 3.0f);
    box(a, Transform3D(r, r.xform(Vec3(0, 0.012f, -0.07f))), Vec3(0.002f, 0.018f, 0.09f), FEATHER);
  }
  box(a, Transform3D(Basis(), Vec3(0, 0, 0.006f)), Vec3(0.012f, 0.012f, 0.014f), FEATHER);
  MeshData d;
  d.name = "arrow";
  d.add_surface(std::move(a));
  mesh = Mesh::create(std::move(d));
  auto m = StandardMaterial3D::create();
  m->vertex_color_use_as_albedo = true;
  m->roughness = 0.8f;
  m->cull_mode = CullMode::DISABLED;
  mesh->set_surface_material(0, m);
  return mesh;
}

// Prefers an idle slot, so an arrow in the world is recalled only when none is left. The slot
// comes back held and shown, with homing, pin and age cleared, while its velocity stays until fire
// sets it.
int ArrowPool::take() {
  int pick = -1;
  for (int i = 0; i < POOL_SIZE && pick < 0; ++i)
    if (state[size_t(i)] == State::IDLE) pick = i;
  if (pick < 0) {
    // The flying or stuck arrow taken longest ago comes back.
    for (int i = 0; i < POOL_SIZE; ++i) {
      const State s = state[size_t(i)];
      if (s != State::FLYING && s != State::STUCK) continue;
      if (pick < 0 || _taken[size_t(i)] < _taken[size_t(pick)]) pick = i;
    }
  }
  // Reached with no pick only when every slot is held; slot 0 is then reused.
  if (pick < 0) pick = 0;
  const size_t p = size_t(pick);
  // The growing counter gives the order of taking, which the search for the oldest arrow compares.
  _taken[p] = ++_takes;
  state[p] = State::HELD;
  homing[p] = false;
  pinned[p] = ObjectRef<Node3D>();
  _pinned[p] = false;
  age[p] = 0.0;
  nodes[p]->show();
  return pick;
}

void ArrowPool::drop(int i) {
  if (!valid(i)) return;
  state[size_t(i)] = State::IDLE;
  pinned[size_t(i)] = ObjectRef<Node3D>();
  _pinned[size_t(i)] = false;
  nodes[size_t(i)]->hide();
}

void ArrowPool::place(int i, const Vec3& nock, const Vec3& dir) {
  if (!valid(i)) return;
  const Vec3 d = safe_normalize(dir, Vec3(0, 0, -1));
  // For a nearly vertical shot the usual up vector would be almost parallel to the direction and
  // leave the basis undefined, so z takes its place.
  const Vec3 up = std::fabs(d.y) >= 0.99f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
  nodes[size_t(i)]->set_global_transform(Transform3D(Basis::looking_at(d, up), nock));
}

void ArrowPool::place_xf(int i, const Transform3D& xf) {
  if (!valid(i)) return;
  nodes[size_t(i)]->set_global_transform(xf.orthonormalized());
}

void ArrowPool::fire(int i, const Vec3& v) {
  if (!valid(i)) return;
  state[size_t(i)] = State::FLYING;
  vel[size_t(i)] = v;
  age[size_t(i)] = 0.0;
}

// Sticks the arrow at a point, aimed along its last velocity, or along its present pose when it
// hardly moves. The tip ends 1.5 * SINK beyond the point. With a null target it stays fixed in the
// world.
void ArrowPool::pin(int i, Node3D* target, const Vec3& at) {
  if (!valid(i)) return;
  const size_t s = size_t(i);
  const Vec3 fwd = -nodes[s]->global_transform().basis.z();
  const Vec3 dir = glm::length(vel[s]) > 0.01f ? glm::normalize(vel[s]) : safe_normalize(fwd, Vec3(0, 0, -1));
  place(i, at + dir * (1.5f * SINK) - dir * LENGTH, dir);
  state[s] = State::STUCK;
  age[s] = 0.0;
  pinned[s] = ObjectRef<Node3D>(target);
  // Kept apart from the reference, because an expired reference alone could not be told from an
  // arrow that never had a target.
  _pinned[s] = target != nullptr;
  // Stores the arrow's pose in the target's space after place has set it; multiplying by the
  // target's transform each step makes the arrow follow.
  if (target) _rel[s] = target->global_transform().affine_inverse() * nodes[s]->global_transform();
}

Vec3 ArrowPool::tip(int i) const {
  if (!valid(i)) return Vec3(0.0f);
  return nodes[size_t(i)]->global_transform().xform(Vec3(0, 0, -LENGTH));
}

int ArrowPool::flying_count() const {
  return int(std::count(state.begin(), state.end(), State::FLYING));
}

// Turns the velocity toward the target by at most HOME_TURN * dt and keeps its speed. Without a
// target, or when nearly at rest or already on it, the velocity comes back unchanged.
Vec3 ArrowPool::steer(const Vec3& v, const Vec3& from, const std::optional<Vec3>& target, float dt) {
  if (!target || glm::length(v) < 0.01f) return v;
  const Vec3 want = safe_normalize(*target - from, Vec3(0.0f));
  if (glm::length(want) < 0.5f) return v;
  const Vec3 u = glm::normalize(v);
  // Rounding can push the dot product slightly past 1, where acos gives NaN, hence the clamp.
  const float angle = std::acos(std::clamp(glm::dot(u, want), -1.0f, 1.0f));
  // The axis vanishes when the two directions are parallel or exactly opposite. It could not be
  // normalized then, so no turn is made.
  const Vec3 axis = glm::cross(u, want);
  if (angle < 0.0001f || glm::length(axis) < 0.0001f) return v;
  return Basis::from_axis_angle(glm::normalize(axis), std::min(angle, HOME_TURN * dt)).xform(v);
}

void ArrowPool::physics_process(double dt) {
  for (int i = 0; i < POOL_SIZE; ++i) {
    const size_t s = size_t(i);
    if (state[s] == State::FLYING) {
      _fly(i, dt);
    } else if (state[s] == State::STUCK) {
      age[s] += dt;
      if (_pinned[s]) {
        // It goes with its target: gone or hidden (a foe that died), the arrow goes too.
        Node3D* t = pinned[s].get();
        if (!t || !t->is_visible_in_tree()) {
          drop(i);
          continue;
        }
        nodes[s]->set_global_transform(t->global_transform() * _rel[s]);
      }
      // For a pinned arrow this limit applies as well, even while its target stays visible.
      if (age[s] > STICK_TIME) drop(i);
    }
  }
}

// Moves one arrow by one step: it turns if homing, then falls, then the path is tested before the
// node moves. The ray runs from the old tip to the new one, so a fast arrow cannot skip a thin
// wall between steps.
void ArrowPool::_fly(int i, double dt) {
  const size_t s = size_t(i);
  age[s] += dt;
  // Returns an arrow that strikes nothing to the pool.
  if (age[s] > FLY_TIME) {
    drop(i);
    return;
  }
  const float fdt = float(dt);
  const Vec3 from = tip(i);
  if (homing[s]) vel[s] = steer(vel[s], from, nearest_foe ? nearest_foe(from, HOME_RANGE) : std::nullopt, fdt);
  // Gravity is added before the move, so the new velocity sets both this step's path and the
  // arrow's aim.
  vel[s] += Vec3(0.0f, -GRAVITY * fdt * (homing[s] ? HOMING_FALL : 1.0f), 0.0f);
  const Vec3 dir = safe_normalize(vel[s], Vec3(0, 0, -1));
  const Vec3 nock = nodes[s]->global_position() + vel[s] * fdt;
  const Vec3 to = nock + dir * LENGTH;
  RayResult r;
  bool struck = false;
  // Without a physics server the arrow flies on as if nothing were in its way.
  if (PhysicsServer* ps = PhysicsServer::get()) {
    RayQuery q;
    q.from = from;
    q.to = to;
    q.mask = WORLD_MASK;
    q.exclude = exclude;
    struck = ps->ray(q, r) && r.hit;
  }
  // Only the part of the step before a wall reaches the players beyond it.
  if (player_hit && player_hit(from, struck ? r.point : to, vel[s])) {
    drop(i);
    return;
  }
  if (!struck) {
    place(i, nock, dir);
    return;
  }
  // The strike point is where the tip met the wall; adding SINK buries the tip and subtracting
  // LENGTH finds the nock.
  place(i, r.point + dir * SINK - dir * LENGTH, dir);
  state[s] = State::STUCK;
  age[s] = 0.0;
  pinned[s] = ObjectRef<Node3D>();
  _pinned[s] = false;
  // Sent last, so a listener finds the slot already stuck and can drop or pin it without this step
  // overwriting the change.
  hit.emit(r.point, r.collider, vel[s]);
}

}  // namespace vt
