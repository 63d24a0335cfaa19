/*
 * Builds the sea as two flat discs of the same shape, a floor in the caller's material and a
 * see-through water surface above it, both hung under the sea node without shadows.
 */
#include "world/hub/hub_sea.h"

#include <cmath>

#include "engine/assets/mesh_arrays.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {
namespace {

// A flat disc at height y: rings that widen outwards, so the near water has the finer facets.
MeshArrays disc(float y, float radius) {
  MeshArrays a;
  const int seg = 48;
  const float rings[] = {0.0f, 40.0f, 90.0f, 160.0f, 260.0f, 420.0f, 700.0f, 1200.0f, 1900.0f, radius};
  const int nr = int(sizeof(rings) / sizeof(rings[0]));
  // The innermost ring has radius 0, so its 48 points coincide and one triangle of each pair in
  // the first band has no area.
  for (int r = 0; r < nr; ++r)
    for (int k = 0; k < seg; ++k) {
      float t = float(k) / float(seg) * 6.2831853f;
      a.positions.push_back(Vec3(std::cos(t) * rings[r], y, std::sin(t) * rings[r]));
      a.normals.push_back(Vec3(0, 1, 0));
    }
  for (int r = 0; r + 1 < nr; ++r)
    for (int k = 0; k < seg; ++k) {
      // The modulo joins point 47 of a ring to point 0, which closes the disc.
      uint32_t i0 = uint32_t(r * seg + k), i1 = uint32_t(r * seg + (k + 1) % seg);
      uint32_t j0 = i0 + uint32_t(seg), j1 = i1 + uint32_t(seg);
      a.indices.insert(a.indices.end(), {i0, i1, j1, i0, j1, j0});
    }
  return a;
}

MeshInstance3D* add_disc(Node3D* parent, const char* name, float y, const std::shared_ptr<Material>& m) {
  MeshData d;
  d.name = name;
  d.add_surface(disc(y, HubSea::RADIUS));
  auto mesh = Mesh::create(std::move(d));
  auto* mi = parent->add_child(std::make_unique<MeshInstance3D>(name));
  mi->set_mesh(mesh);
  mi->set_surface_override_material(0, m);
  mi->set_cast_shadow(ShadowCasting::OFF);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  return mi;
}

}  // namespace

void HubSea::build(const std::shared_ptr<Material>& floor) {
  // The surface marks a finished sea, so a second call adds nothing. The floor can't be the mark,
  // because a null material leaves it out.
  if (find_child("SeaSurface", false)) return;
  if (floor) add_disc(this, "SeaFloor", FLOOR_Y, floor);
  static std::shared_ptr<Shader> shader = Shader::load(SHADER_PATH);
  auto water = ShaderMaterial::create(shader);
  water->name = "sea";
  water->transparency = Transparency::ALPHA;
  add_disc(this, "SeaSurface", 0.0f, water);
}

}  // namespace vt
