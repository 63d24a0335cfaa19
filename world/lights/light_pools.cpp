/*
 * Turns lists of pools into one triangle mesh that follows the ground. add() appends a centre
 * vertex and the ring vertices of each pool to an accumulator, and finish() empties that
 * accumulator into a mesh node with the shared additive material. Several add() calls may share
 * one accumulator before finish(), since the indices start from the vertex count found there;
 * build() covers the case of a single list.
 */
#include "world/lights/light_pools.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

std::shared_ptr<ShaderMaterial> LightPools::material() {
  static std::shared_ptr<ShaderMaterial> mat;
  static bool tried = false;
  // The flag is set before the load, so a missing shader is logged once and later calls return
  // null without another try.
  if (!tried) {
    tried = true;
    if (auto shader = Shader::load(SHADER)) {
      mat = ShaderMaterial::create(shader);
      mat->transparency = Transparency::ADDITIVE;
      mat->depth_write_disabled = true;
      mat->fog_disabled = true;
      mat->cull_mode = CullMode::DISABLED;
    } else {
      log_error("LightPools: the pool shader " + std::string(SHADER) + " is missing; pools are not drawn");
    }
  }
  return mat;
}

void LightPools::add(Accum& acc, const std::vector<LightPool>& pools, const PoolGround& ground) {
  if (!ground) return;
  for (const LightPool& p : pools) {
    const Vec3& c = p.centre;
    float g = ground(c.x, c.z, c.y);
    // This skip comes before the first push, so a pool without ground at its centre leaves no
    // half-written disc.
    if (!std::isfinite(g)) continue;
    Color colour(p.hue.r, p.hue.g, p.hue.b, p.strength);
    uint32_t base = uint32_t(acc.positions.size());
    acc.positions.push_back(Vec3(c.x, g + LIFT, c.z));
    acc.uvs.push_back(Vec2(0.0f));
    acc.colors.push_back(colour);
    // A ring point may not stand higher than its inner neighbour by more than this: no climbing.
    const float climb = std::min(0.6f * p.radius / float(RINGS), 0.35f);
    // Height of the previous ring for each sector, starting at the centre height. With radius 1 a
    // ring may rise 0.15 over it; with radius 3 the cap of 0.35 applies instead of 0.45.
    float prev[SEGS];
    std::fill(prev, prev + SEGS, g);
    for (int ring = 1; ring <= RINGS; ++ring) {
      float f = float(ring) / float(RINGS);
      for (int s = 0; s < SEGS; ++s) {
        float a = TAU * float(s) / float(SEGS);
        Vec2 o = Vec2(std::cos(a), std::sin(a)) * f;
        float y = ground(c.x + o.x * p.radius, c.z + o.y * p.radius, c.y);
        // A point without ground, or too high, takes its inner neighbour's height, so the disc
        // runs level into a wall. Drops have no such limit.
        if (!std::isfinite(y) || y > prev[s] + climb) y = prev[s];
        prev[s] = y;
        acc.positions.push_back(Vec3(c.x + o.x * p.radius, y + LIFT, c.z + o.y * p.radius));
        acc.uvs.push_back(o);
        acc.colors.push_back(colour);
      }
    }
    // The modulo closes the ring: sector 16 is sector 0 again.
    auto at = [&](int ring, int s) { return base + 1 + uint32_t((ring - 1) * SEGS + (s % SEGS)); };
    for (int s = 0; s < SEGS; ++s)
      for (uint32_t v : {base, at(1, s + 1), at(1, s)}) acc.indices.push_back(v);
    for (int ring = 1; ring < RINGS; ++ring)
      for (int s = 0; s < SEGS; ++s) {
        for (uint32_t v : {at(ring, s), at(ring, s + 1), at(ring + 1, s)}) acc.indices.push_back(v);
        for (uint32_t v : {at(ring, s + 1), at(ring + 1, s + 1), at(ring + 1, s)}) acc.indices.push_back(v);
      }
  }
}

std::unique_ptr<MeshInstance3D> LightPools::finish(Accum& acc) {
  if (acc.positions.empty()) return nullptr;
  MeshArrays a;
  a.name = "LightPools";
  a.positions = std::move(acc.positions);
  a.uvs = std::move(acc.uvs);
  a.colors = std::move(acc.colors);
  a.indices = std::move(acc.indices);
  a.normals.assign(a.positions.size(), Vec3(0, 1, 0));
  // Moved-from vectors have unspecified contents, so the accumulator is reset before the caller
  // can use it again.
  acc = Accum{};
  MeshData data;
  data.name = "LightPools";
  data.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(data));
  if (auto mat = material()) mesh->set_surface_material(0, mat);
  auto node = std::make_unique<MeshInstance3D>("LightPools");
  node->set_mesh(mesh);
  node->set_cast_shadow(ShadowCasting::OFF);
  node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  node->set_visibility_range(0.0f, VIEW);
  return node;
}

std::unique_ptr<MeshInstance3D> LightPools::build(const std::vector<LightPool>& pools, const PoolGround& ground) {
  Accum acc = start();
  add(acc, pools, ground);
  return finish(acc);
}

}  // namespace vt
