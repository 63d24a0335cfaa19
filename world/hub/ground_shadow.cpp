/*
 * Makes a flat grid of vertices and later bends it onto the ground by casting a ray down through
 * each vertex. The grid carries a "primitive" tag in its metas, and drape refuses a mesh without
 * it. On entering the tree the node waits for a physics frame and then drapes. The result is a new
 * mesh put in the place of the flat one, so other nodes that share the flat mesh keep it.
 */
#include "world/hub/ground_shadow.h"

#include <cstdlib>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/core/task.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"

namespace vt {

std::shared_ptr<Mesh> GroundShadow::plane(const Vec2& size, int cells, std::shared_ptr<Material> material) {
  cells = std::max(1, cells);
  MeshArrays a;
  a.name = "shadow";
  for (int j = 0; j <= cells; ++j)
    for (int i = 0; i <= cells; ++i) {
      // u and v run from 0 to 1 with both ends included: four cells over a size of 2 put x at -1,
      // -0.5, 0, 0.5 and 1.
      float u = float(i) / float(cells), v = float(j) / float(cells);
      a.positions.push_back(Vec3((u - 0.5f) * size.x, 0.0f, (v - 0.5f) * size.y));
      a.normals.push_back(Vec3(0, 1, 0));
      a.uvs.push_back(Vec2(u, v));
    }
  const uint32_t row = uint32_t(cells + 1);
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      // With two cells a row holds three vertices, so the cell i = 1, j = 0 has k = 1 and the
      // triangles 1, 4, 2 and 2, 4, 5.
      uint32_t k = uint32_t(j) * row + uint32_t(i);
      a.indices.insert(a.indices.end(), {k, k + row, k + 1, k + 1, k + row, k + row + 1});
    }
  MeshData d;
  d.name = "shadow_plane";
  d.metas["primitive"] = "plane";
  d.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, std::move(material));
  return mesh;
}

bool GroundShadow::is_plane(const Mesh* mesh) {
  return mesh && mesh->surface_count() == 1 && jstr(mesh->data().metas, "primitive") == "plane";
}

void GroundShadow::enter_tree() {
  MeshInstance3D::enter_tree();
  const char* off = std::getenv("NO_TREE_SHADOW");
  if (off && *off) hide();
  // _waiting keeps a node that leaves and returns during the wait from starting a second task.
  if (_draped || _waiting) return;
  _waiting = true;
  start([](GroundShadow* self) -> Task {
    co_await self->tree()->physics_frame();
    self->_waiting = false;
    if (self->is_inside_tree()) self->drape();
  }(this));
}

void GroundShadow::drape() {
  if (_draped || !is_plane(mesh().get())) return;
  auto* space = PhysicsServer::get();
  const Node* root = parent();
  MeshArrays a = mesh()->surface_arrays(0);
  const Transform3D xf = global_transform(), inv = xf.affine_inverse();
  std::vector<BodyId> skip;
  for (Vec3& v : a.positions) {
    const Vec3 w = xf.xform(v);
    if (!space) break;
    skip.clear();
    bool found = false;
    for (int t = 0; t < TRIES; ++t) {
      RayQuery q;
      q.from = w + Vec3(0, ABOVE, 0);
      q.to = w - Vec3(0, BELOW, 0);
      q.mask = 1;
      q.exclude = skip;
      RayResult r;
      if (!space->ray(q, r) || !r.hit) break;
      const CollisionObject3D* c = r.collider;
      bool own = c && root && (c == root || root->is_ancestor_of(c));
      bool passive = c && (c->get_meta_bool("passive") || (strikeable && strikeable(c)));
      if (own || passive) {
        // The next ray starts from the same height with this body excluded; after TRIES such
        // bodies the vertex counts as not found.
        skip.push_back(r.body);
        continue;
      }
      v = inv.xform(Vec3(w.x, r.point.y + LIFT, w.z));
      found = true;
      break;
    }
    // Past a shore the point would float flat over the water: it lies on the sea bed instead, out
    // of sight. Beyond the reach over dry land (a cliff's foot) it stays flat.
    if (!found && space) {
      RayQuery q;
      q.from = w;
      q.to = w - Vec3(0, SEA_REACH, 0);
      q.mask = 1;
      q.exclude = skip;
      RayResult r;
      if (space->ray(q, r) && r.hit && r.point.y < SEA_Y) v = inv.xform(Vec3(w.x, r.point.y + LIFT, w.z));
    }
  }
  MeshData d;
  d.name = "shadow_draped";
  d.add_surface(std::move(a));
  auto material = mesh()->surface_material(0);
  auto draped = Mesh::create(std::move(d));
  draped->set_surface_material(0, material);
  set_mesh(draped);
  _draped = true;
}

}  // namespace vt
