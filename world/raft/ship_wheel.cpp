/*
 * Builds the wheel's meshes and turns them from one angle, `spin`, in radians about the axle. Each
 * physics step takes one of three paths: a holding hand drags the wheel, a released wheel coasts
 * on `vel`, and one at rest follows the raft's steering while it is piloted. Hand angles are
 * measured in the hub's frame, which does not turn with the wheel. The `raft` pointer must be set
 * for anything to move.
 */
#include "world/raft/ship_wheel.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/raft/raft.h"

namespace vt {

namespace {
constexpr float PI_W = 3.14159265f;

// Brings an angle into -pi to pi, so a step from 3.0 to -3.0, a difference of -6.0, counts as
// about +0.28.
float wrap(float a) { return std::remainder(a, 2.0f * PI_W); }

void put(MeshArrays& out, const MeshArrays& p, const Transform3D& xf) {
  // Taken before the part is added, because its indices start at 0 and must be moved past the
  // vertices already there.
  const uint32_t base = uint32_t(out.positions.size());
  for (size_t i = 0; i < p.positions.size(); ++i) {
    out.positions.push_back(xf.xform(p.positions[i]));
    out.normals.push_back(i < p.normals.size() ? glm::normalize(xf.basis.xform(p.normals[i])) : Vec3(0, 1, 0));
    out.uvs.push_back(i < p.uvs.size() ? p.uvs[i] : Vec2(0));
  }
  for (uint32_t i : p.indices) out.indices.push_back(base + i);
}

MeshInstance3D* mesh_node(Node3D* parent, const char* name, MeshArrays a, const std::string& mat, bool shadow) {
  MeshData d;
  d.name = name;
  d.add_surface(std::move(a));
  auto m = Mesh::create(std::move(d));
  m->set_surface_material(0, Raft::_ship_mat(mat));
  auto* mi = parent->create_child<MeshInstance3D>(name);
  mi->set_mesh(m);
  if (!shadow) mi->set_cast_shadow(ShadowCasting::OFF);
  return mi;
}
}  // namespace

ShipWheel::ShipWheel(std::string name) : Node3D(std::move(name)) {
  set_physics_process(true);
  // The post, a little on the axle's far side of the hub.
  mesh_node(this, "Post", PrimitiveMeshes::box(Vec3(0.09f, 0.55f, 0.09f)), "hull", true)->set_position(Vec3(-0.07f, 0.275f, 0));
  _wheel = create_child<Node3D>("Wheel");
  _wheel->set_position(Vec3(0, HUB_H, 0));
  // Rim, spokes and handles in the wheel's plane (y, z), the axle along x.
  MeshArrays wood;
  const Basis in_plane = Basis::from_axis_angle(Vec3(0, 0, 1), 0.5f * PI_W);  // torus axis y -> x
  put(wood, PrimitiveMeshes::torus(R - 0.028f, R + 0.022f, 20, 6), Transform3D(in_plane, Vec3(0)));
  // Each rod spans the full width, so four of them at 45 degree steps make eight spokes.
  for (int k = 0; k < 4; ++k) {
    const Basis b = Basis::from_axis_angle(Vec3(1, 0, 0), float(k) * PI_W / 4.0f);
    put(wood, PrimitiveMeshes::cylinder(0.014f, 0.014f, 0.6f, 5), Transform3D(b, Vec3(0)));
  }
  for (int k = 0; k < SPOKES; ++k) {
    const Basis b = Basis::from_axis_angle(Vec3(1, 0, 0), float(k) * PI_W / 4.0f);
    // The handle is pushed outwards along its own turned axis, so it starts at the rim's outer
    // edge.
    put(wood, PrimitiveMeshes::cylinder(0.016f, 0.024f, HANDLE, 6), Transform3D(b, b.xform(Vec3(0, R + 0.022f + HANDLE / 2, 0))));
  }
  mesh_node(_wheel, "Wood", std::move(wood), "hull", false);
  mesh_node(_wheel, "Hub", PrimitiveMeshes::cylinder(0.055f, 0.055f, 0.11f, 8),
            "trim", false)
      ->set_basis(Basis::from_axis_angle(Vec3(0, 0, 1), 0.5f * PI_W));
}

void ShipWheel::seat(const AABB& deck, const std::vector<Vec2>& masts) {
  if (!(deck.size.x > 0.0f && deck.size.z > 0.0f)) return;
  float x = deck.position.x + 0.45f, z = deck.position.z + deck.size.z * 0.5f;
  if (!masts.empty()) {
    float sum = 0.0f, aft = masts[0].x;
    // A mast's y is its place across the deck. The wheel stands on the masts' average line, and
    // the smallest x is the aftmost mast.
    for (const Vec2& m : masts) sum += m.y, aft = std::min(aft, m.x);
    z = sum / float(masts.size());
    // Never closer than 0.45 to the deck's aft edge: with the deck starting at -3, a mast at -1
    // gives -1.75, but a mast at -2.2 gives -2.55 and not -2.95.
    x = std::max(deck.position.x + 0.45f, aft - BEHIND_MAST);
  }
  // Turned half round: the post stands on the bow side of the hub.
  set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI_W), Vec3(x, deck.end().y, z)));
}

Transform3D ShipWheel::hub_xf() const {
  const Transform3D g = global_transform();
  return Transform3D(g.basis, g.xform(Vec3(0, HUB_H, 0)));
}

// Rotation and offset are undone but scale is not, so the result is in world lengths and compares
// directly with the grab limits.
Vec3 ShipWheel::_local(const Vec3& at) const {
  const Transform3D h = hub_xf();
  const Basis b = h.basis.orthonormalized();
  return b.transposed().xform(at - h.origin);
}

bool ShipWheel::can_grab(const Vec3& at) const {
  if (!is_visible_in_tree()) return false;
  const Vec3 l = _local(at);
  const float r = std::sqrt(l.y * l.y + l.z * l.z);
  // The hand must be close to the wheel's plane and in a ring from 0.18 to 0.48 round the axle,
  // which leaves out the hub and takes in the handles.
  return std::fabs(l.x) < GRAB_AXIAL && r > R - 0.12f && r < R + HANDLE + 0.08f;
}

bool ShipWheel::grab(const Vec3& at, int i) {
  if (!can_grab(at)) return false;
  hand = i;
  vel = 0.0f;
  const Vec3 l = _local(at);
  // Measured from y towards z, the same sense as a positive turn about x, so a change in this
  // angle adds straight to spin.
  _last = std::atan2(l.z, l.y);
  return true;
}

void ShipWheel::drag(const Vec3& at, float dt) {
  if (hand < 0) return;
  const Vec3 l = _local(at);
  const float a = std::atan2(l.z, l.y);
  const float d = wrap(a - _last);
  _last = a;
  spin += d;
  // Moves halfway to the measured speed each step, which evens out a jerky hand: at a steady 3
  // rad/s vel goes 0, 1.5, 2.25. The floor on dt prevents a division by zero.
  vel += (d / std::max(dt, 0.001f) - vel) * 0.5f;
  _turn();
}

void ShipWheel::let_go() {
  // vel is kept, and that is what makes the wheel coast after release.
  hand = -1;
  _mine = false;
}

void ShipWheel::_turn() {
  if (_wheel) _wheel->set_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), spin), Vec3(0, HUB_H, 0)));
}

void ShipWheel::physics_process(double dt_d) {
  const float dt = float(dt_d);
  if (!raft || !is_visible_in_tree()) {
    hand = -1;
    _mine = false;
    return;
  }
  // The player's own hands count only on the local raft.
  if (!raft->remote && raft->hands.grip && raft->hands.grip_at) {
    for (int i = 0; i < 2; ++i) {
      const bool g = raft->hands.grip(i);
      const bool blocked = raft->hands.blocked && raft->hands.blocked(i) && hand != i;
      // Only the step on which the grip closes can grab, so a fist already shut does not catch the
      // rim as it sweeps past, and a second hand cannot take over a held wheel.
      if (g && !_was[size_t(i)] && hand < 0 && !blocked && grab(raft->_grip(i), i)) _mine = true;
      if (!g && _was[size_t(i)] && hand == i) let_go();
      _was[size_t(i)] = g;
    }
    if (_mine && hand >= 0) {
      drag(raft->_grip(hand), dt);
      // While held, the hand alone moves the wheel; coasting or following as well would pull it
      // out of the grip.
      return;
    }
  }
  if (std::fabs(vel) > 0.05f) {
    spin += vel * dt;
    // Loses DAMP rad/s each second and stops at zero rather than swinging back: 5 rad/s takes
    // about 2 s.
    vel = vel > 0.0f ? std::max(0.0f, vel - DAMP * dt) : std::min(0.0f, vel + DAMP * dt);
  } else {
    vel = 0.0f;
    // Eases towards the steering angle at a rate that doesn't depend on the step length. The
    // wrapped difference takes the short way round, so a wheel spun several turns does not unwind
    // them.
    if (raft->piloted) spin += wrap(-raft->steer * FOLLOW - spin) * (1.0f - std::exp(-4.0f * dt));
  }
  _turn();
}

}  // namespace vt
