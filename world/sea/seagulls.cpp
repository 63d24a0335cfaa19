/*
 * Builds the gulls' instanced mesh the first time the node enters the tree and hands it to the
 * base class. Placement is kept apart from drawing: layout works from the seed alone and touches
 * no node, and enter_tree copies its result into the multimesh, offsets as transforms and flock
 * values as custom data.
 */
#include "world/sea/seagulls.h"

#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"

namespace vt {

Seagulls::Seagulls() : MultiMeshInstance3D("Seagulls") {}

std::array<Seagulls::Bird, Seagulls::COUNT> Seagulls::layout() {
  std::array<Bird, COUNT> out{};
  Rng rng(SEED);
  for (int f = 0; f < FLOCKS; ++f) {
    // Drawn in this order: the start angle, the radius, the height, the speed.
    const float angle = rng.randf() * 2.0f * 3.14159265f;
    const float radius = rng.randf_range(520.0f, 900.0f);
    const float height = rng.randf_range(70.0f, 150.0f);
    const float speed = rng.randf_range(6.0f, 11.0f);
    for (int b = 0; b < PER_FLOCK; ++b) {
      // Birds 1 and 2 share rank 1, birds 3 and 4 rank 2, up to rank 4; odd birds go to +x, even
      // ones to -x. Bird 4 has rank 2 and side -1, so it sits at x -6.4, z -5.2.
      const int rank = (b + 1) / 2;
      const float side = b == 0 ? 0.0f : (b % 2 == 1 ? 1.0f : -1.0f);
      Bird& bird = out[size_t(f * PER_FLOCK + b)];
      // The height draw is part of the seeded sequence, so a change of PER_FLOCK also moves every
      // later flock.
      bird.offset = Vec3(side * float(rank) * 3.2f, rng.randf_range(-0.4f, 0.4f), -float(rank) * 2.6f);
      bird.flock = Vec4(angle, radius, height, speed);
    }
  }
  return out;
}

void Seagulls::enter_tree() {
  if (!_built) {
    _built = true;
    MeshData data;
    data.name = "gull_quad";
    data.add_surface(PrimitiveMeshes::quad(Vec2(1.0f)));
    auto mesh = Mesh::create(std::move(data));
    if (auto shader = Shader::load(SHADER_PATH)) {
      auto mat = ShaderMaterial::create(shader);
      mat->name = "gull";
      mat->cull_mode = CullMode::DISABLED;
      mesh->set_surface_material(0, mat);
    } else {
      log_error(strf("Seagulls: %s is missing; the gulls draw as plain quads", SHADER_PATH));
    }
    auto mm = MultiMesh::create();
    mm->set_mesh(mesh);
    mm->set_instance_count(COUNT);
    const auto birds = layout();
    for (int i = 0; i < COUNT; ++i) {
      mm->set_instance_transform(i, Transform3D(Basis(), birds[size_t(i)].offset));
      mm->set_instance_custom(i, birds[size_t(i)].flock);
    }
    set_cast_shadow(ShadowCasting::OFF);
    set_gi_mode(GIMode::DISABLED);
    // The shader flies them round the hub: the box holds every path, so they are never culled.
    set_custom_aabb(AABB(Vec3(-1500.0f, 0.0f, -1500.0f), Vec3(3000.0f, 400.0f, 3000.0f)));
    set_multimesh(mm);
  }
  MultiMeshInstance3D::enter_tree();
}

}  // namespace vt
