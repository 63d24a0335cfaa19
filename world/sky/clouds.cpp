/*
 * Generates one puff mesh in code and scatters scaled, turned copies of it as clouds. On first
 * entry to the tree, enter_tree joins the two independent halves: puff_mesh gives the shape in
 * unit space, and layout gives each instance its size, yaw and place. Both are pure functions of
 * the class constants, so the result is the same on every run.
 */
#include "world/sky/clouds.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"

namespace vt {

Clouds::Clouds() : MultiMeshInstance3D("Clouds") {}

// Each lobe is a half ellipsoid with its own vertices: three rings of nine at latitudes 0, 30 and
// 60 degrees, one top point, and a base of nine rim points and a middle. That makes 38 vertices
// and 54 triangles a lobe, 378 triangles in all. Lobes overlap without being welded.
std::shared_ptr<Mesh> Clouds::puff_mesh() {
  MeshArrays a;
  a.name = "puff";
  for (const Lobe& lobe : PUFFS) {
    const Vec3 centre(lobe.x, 0.0f, lobe.z);
    const Vec3 s(lobe.r, lobe.r * lobe.height, lobe.r);
    const uint32_t dome = uint32_t(a.positions.size());
    for (int ring = 0; ring < RINGS; ++ring) {
      float lat = 0.5f * PI * float(ring) / float(RINGS);
      for (int side = 0; side < SIDES; ++side) {
        float lon = 2.0f * PI * float(side) / float(SIDES);
        Vec3 u(std::cos(lon) * std::cos(lat), std::sin(lat), std::sin(lon) * std::cos(lat));
        a.positions.push_back(centre + u * s);
        // Dividing by the radii gives the true normal of a stretched sphere; the direction u alone
        // would be wrong wherever height differs from 1.
        a.normals.push_back(glm::normalize(u / s));
      }
    }
    const uint32_t top = uint32_t(a.positions.size());
    a.positions.push_back(centre + Vec3(0.0f, s.y, 0.0f));
    a.normals.push_back(Vec3(0, 1, 0));
    for (int ring = 0; ring + 1 < RINGS; ++ring)
      for (int side = 0; side < SIDES; ++side) {
        // The modulo joins the last side back to the first. All triangles, the base's included,
        // are wound so that the cross product of their edges points outward; swapping two indices
        // would turn a face inside out.
        uint32_t ia = dome + uint32_t(ring * SIDES + side);
        uint32_t ib = dome + uint32_t(ring * SIDES + (side + 1) % SIDES);
        a.indices.insert(a.indices.end(), {ia, ia + SIDES, ib, ib, ia + SIDES, ib + SIDES});
      }
    for (int side = 0; side < SIDES; ++side) {
      uint32_t ia = dome + uint32_t((RINGS - 1) * SIDES + side);
      uint32_t ib = dome + uint32_t((RINGS - 1) * SIDES + (side + 1) % SIDES);
      a.indices.insert(a.indices.end(), {ia, top, ib});
    }
    // The flat base at the lobe's foot, facing down.
    const uint32_t rim = uint32_t(a.positions.size());
    // The rim repeats the positions of the lowest ring because its normals point down; shared
    // vertices would smooth the hard edge away.
    for (int side = 0; side < SIDES; ++side) {
      float lon = 2.0f * PI * float(side) / float(SIDES);
      a.positions.push_back(centre + Vec3(std::cos(lon) * s.x, 0.0f, std::sin(lon) * s.z));
      a.normals.push_back(Vec3(0, -1, 0));
    }
    const uint32_t mid = uint32_t(a.positions.size());
    a.positions.push_back(centre);
    a.normals.push_back(Vec3(0, -1, 0));
    for (int side = 0; side < SIDES; ++side)
      a.indices.insert(a.indices.end(), {mid, rim + uint32_t(side), rim + uint32_t((side + 1) % SIDES)});
  }
  MeshData data;
  data.name = "clouds_puff";
  data.add_surface(std::move(a));
  return Mesh::create(std::move(data));
}

std::array<Transform3D, Clouds::COUNT> Clouds::layout() {
  std::array<Transform3D, COUNT> out;
  Rng rng(SEED);
  const float half = TILE * 0.5f;
  int placed = 0;
  while (placed < COUNT) {
    float cx = rng.randf_range(-half, half);
    float cz = rng.randf_range(-half, half);
    float cy = rng.randf_range(LOW, HIGH);
    // The last cluster is cut to what is left: with 54 placed and a roll of 4, n is 2, so the
    // array is filled exactly and never overrun.
    int n = int(std::min<int64_t>(rng.randi_range(1, 4), COUNT - placed));
    for (int k = 0; k < n; ++k) {
      // Every puff draws an offset; the first of a cluster sits on its centre all the same.
      float ox = rng.randf_range(-260.0f, 260.0f);
      float oz = rng.randf_range(-160.0f, 160.0f);
      // Zeroed after the draws, not skipped, so the random sequence stays in step.
      if (k == 0) ox = oz = 0.0f;
      float w = rng.randf_range(60.0f, 150.0f);
      float yaw = rng.randf_range(0.0f, 2.0f * PI);
      float hf = rng.randf_range(0.8f, 1.1f);
      float df = rng.randf_range(0.6f, 0.9f);
      float jitter = rng.randf_range(-12.0f, 12.0f);
      // Turned first, then stretched along the world axes.
      Basis b = Basis::from_scale(Vec3(w, w * hf, w * df)) * Basis::from_axis_angle(Vec3(0, 1, 0), yaw);
      // As the stretch comes after the turn, it follows the world axes whatever the yaw: w 100, hf
      // 0.9 and df 0.7 scale by 100 in x, 90 in y and 70 in z.
      out[size_t(placed++)] = Transform3D(b, Vec3(cx + ox, cy + jitter, cz + oz));
    }
  }
  return out;
}

void Clouds::enter_tree() {
  // Entering the tree again keeps the first build.
  if (!_built) {
    _built = true;
    auto mesh = puff_mesh();
    if (auto shader = Shader::load(SHADER_PATH)) {
      auto mat = ShaderMaterial::create(shader);
      mat->name = "clouds";
      mesh->set_surface_material(0, mat);
    } else {
      log_error(strf("Clouds: %s is missing; the clouds draw plain", SHADER_PATH));
    }
    auto mm = MultiMesh::create();
    mm->set_mesh(mesh);
    mm->set_instance_count(COUNT);
    auto transforms = layout();
    for (int i = 0; i < COUNT; ++i) mm->set_instance_transform(i, transforms[size_t(i)]);
    set_cast_shadow(ShadowCasting::OFF);
    set_gi_mode(GIMode::DISABLED);
    set_custom_aabb(AABB(Vec3(-50000.0f, -100.0f, -50000.0f), Vec3(100000.0f, 1000.0f, 100000.0f)));
    set_multimesh(mm);
  }
  MultiMeshInstance3D::enter_tree();
}

}  // namespace vt
