/*
 * Builds the round archery board and scores the arrows that pass through its face. Setup places
 * the node and builds its meshes once; afterwards each physics step compares every flying arrow's
 * last tip position with its present one. A step that crosses the face plane inside the radius
 * pins the arrow through the bow's pool and is reported by score.
 */
#include "sword/archery_target.h"

#include <cmath>

#include "engine/assets/mesh_arrays.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/island_quests.h"
#include "sword/arrow_pool.h"
#include "sword/gear_models.h"
#include "sword/monke_bow.h"

namespace vt {

namespace {
// Marks a slot in _prev that has no earlier tip to compare with.
constexpr float INF_F = std::numeric_limits<float>::infinity();
constexpr int SEGMENTS = 16;
}  // namespace

ArcheryTarget::ArcheryTarget() : Node3D("ArcheryTarget") { _prev.fill(Vec3(INF_F)); }

void ArcheryTarget::enter_tree() { set_physics_process(true); }

// Only the horizontal part of the direction counts: (1, 5, 0) gives a yaw of 90 degrees and turns
// the front to +x. A vertical or zero direction gives yaw 0. A second call moves the board without
// building it again.
void ArcheryTarget::setup(const Vec3& ground, const Vec3& face) {
  Vec3 f(face.x, 0.0f, face.z);
  const float yaw = glm::length(f) > 1e-4f ? std::atan2(f.x, f.z) : 0.0f;
  set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), ground));
  _build();
}

Vec3 ArcheryTarget::centre() const { return global_transform().xform(Vec3(0.0f, CENTRE_Y, FACE_Z)); }

// The quest note comes before the signal, so listeners run with the bullseye already noted.
void ArcheryTarget::score(const Vec3& at, bool bull) {
  if (bull) IslandQuests::note("bullseye");
  hit.emit(at, bull);
}

void ArcheryTarget::_build() {
  if (_built) return;
  _built = true;
  MeshArrays face;
  for (size_t k = 0; k < RINGS.size(); ++k) {
    const float r = RINGS[k].fraction * RADIUS;
    // Each ring is a full disc lying 0.012 in front of the larger one before it, so they do not
    // flicker against each other. The last has a radius of 0.22 * 0.45 = 0.099, which matches the
    // BULLSEYE limit of 0.1.
    const float z = 0.075f + 0.012f * float(k);
    const Vec3 c(0.0f, CENTRE_Y, z);
    for (int i = 0; i < SEGMENTS; ++i) {
      const float a0 = float(i) / SEGMENTS * 6.28318530718f, a1 = float(i + 1) / SEGMENTS * 6.28318530718f;
      for (const Vec3& p : {c, c + Vec3(std::cos(a0), std::sin(a0), 0.0f) * r, c + Vec3(std::cos(a1), std::sin(a1), 0.0f) * r}) {
        face.positions.push_back(p);
        face.normals.push_back(Vec3(0, 0, 1));
        face.colors.push_back(RINGS[k].colour);
      }
    }
  }
  MeshArrays back;
  // Half the depth of 0.12 is FACE_Z, so the plane used for scoring is the front of this backing.
  ArrowPool::box(back, Transform3D(Basis(), Vec3(0.0f, CENTRE_Y, 0.0f)), Vec3(0.945f, 0.945f, 0.12f), BACKING);
  MeshData board;
  board.name = "archery_board";
  board.add_surface(std::move(face));
  board.add_surface(std::move(back));
  auto board_mesh = Mesh::create(std::move(board));
  // The painted rings are self-lit: from across the field, and with the sun behind the board,
  // they keep their colours and the bullseye reads.
  auto paint = StandardMaterial3D::create();
  paint->vertex_color_use_as_albedo = true;
  paint->unshaded = true;
  board_mesh->set_surface_material(0, paint);
  auto flat = StandardMaterial3D::create();
  flat->vertex_color_use_as_albedo = true;
  flat->roughness = 1.0f;
  board_mesh->set_surface_material(1, flat);
  auto* b = create_child<MeshInstance3D>("Board");
  b->set_mesh(board_mesh);

  MeshArrays legs;
  for (float x : {-0.32f, 0.32f}) {
    // The legs lean back toward their tops, and their feet end about 0.04 below the ground point.
    const Basis tilt = Basis::from_axis_angle(Vec3(1, 0, 0), -0.18f);
    // The box adds positions but no texture coordinates, so the loop below gives one to each new
    // vertex and keeps the arrays equally long.
    const size_t from = legs.positions.size();
    ArrowPool::box(legs, Transform3D(tilt, Vec3(x, 0.425f, -0.12f)), Vec3(0.06f, 0.95f, 0.06f), Color(1, 1, 1, 1));
    // Box-projected texture coordinates: the grain runs up the leg.
    for (size_t i = from; i < legs.positions.size(); ++i) {
      const Vec3 p = legs.positions[i], n = legs.normals[i];
      legs.uvs.push_back(std::fabs(n.x) > 0.5f ? Vec2(p.z, p.y) * 4.0f : Vec2(p.x, p.y) * 4.0f);
    }
  }
  MeshData leg_data;
  leg_data.name = "archery_legs";
  leg_data.add_surface(std::move(legs));
  auto leg_mesh = Mesh::create(std::move(leg_data));
  auto wood = StandardMaterial3D::create();
  wood->vertex_color_use_as_albedo = true;
  wood->albedo_texture = GearModels::texture(WOOD);
  wood->albedo_color = Color(0.85f, 0.62f, 0.38f, 1.0f);
  wood->roughness = 1.0f;
  leg_mesh->set_surface_material(0, wood);
  auto* l = create_child<MeshInstance3D>("Legs");
  l->set_mesh(leg_mesh);
}

void ArcheryTarget::physics_process(double) {
  if (!bow || !bow->pool) return;
  ArrowPool& pool = *bow->pool;
  const Vec3 c = centre();
  const Vec3 n = safe_normalize(global_transform().basis.z(), Vec3(0, 0, 1));
  for (int i = 0; i < ArrowPool::POOL_SIZE; ++i) {
    const size_t s = size_t(i);
    if (pool.state[s] != ArrowPool::State::FLYING) {
      _prev[s] = Vec3(INF_F);
      continue;
    }
    const Vec3 tip = pool.tip(i);
    // On an arrow's first step there is no earlier tip, so its nock is used. That catches a shot
    // whose tip is already past the plane.
    const Vec3 from = std::isfinite(_prev[s].x) ? _prev[s] : pool.nodes[s]->global_position();
    _prev[s] = tip;
    // Comes after _prev is stored, so an arrow arriving from afar has a fresh start point.
    if (glm::length(tip - c) > NEAR) continue;
    const float da = glm::dot(from - c, n), db = glm::dot(tip - c, n);
    // Equal signs mean both ends lie on one side. Equal distances would divide by zero below. With
    // da = 0.3 and db = -0.1 the crossing lies 0.3 / 0.4 = 0.75 along the step.
    if (da * db > 0.0f || da == db) continue;
    const Vec3 cross = from + (tip - from) * (da / (da - db));
    const float off = glm::length(cross - c);
    if (off > RADIUS) continue;
    pool.pin(i, this, cross);
    _prev[s] = Vec3(INF_F);
    score(cross, off <= BULLSEYE);
  }
}

}  // namespace vt
