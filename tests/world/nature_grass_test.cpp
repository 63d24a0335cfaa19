// The grass field on small scenes made here: how ground, paths, plates, boxes, house floors, sand,
// water and clearings shape the grid, and how the near ring follows a walking target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "world/nature/grass_field.h"

namespace vt {
namespace {

// A flat rectangle from (x0, z0) to (x1, z1) at height y, split into 1 m squares, of one material.
std::unique_ptr<MeshInstance3D> plate(const std::string& name, float x0, float z0, float x1, float z1, float y,
                                      const std::string& material = "grass") {
  MeshArrays a;
  int nx = int(std::ceil(x1 - x0)), nz = int(std::ceil(z1 - z0));
  for (int j = 0; j <= nz; ++j)
    for (int i = 0; i <= nx; ++i) {
      a.positions.push_back(Vec3(x0 + (x1 - x0) * float(i) / float(nx), y, z0 + (z1 - z0) * float(j) / float(nz)));
      a.normals.push_back(Vec3(0, 1, 0));
    }
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nx; ++i) {
      uint32_t k = uint32_t(j * (nx + 1) + i), r = uint32_t(nx + 1);
      a.indices.insert(a.indices.end(), {k, k + r, k + 1, k + 1, k + r, k + r + 1});
    }
  MeshData d;
  d.name = name;
  d.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(d));
  auto mat = StandardMaterial3D::create();
  mat->name = material;
  mesh->set_surface_material(0, mat);
  auto mi = std::make_unique<MeshInstance3D>(name);
  mi->set_mesh(mesh);
  return mi;
}

GrassField::SurfaceKind by_name() {
  return [](const Material* m) { return m ? m->name : std::string(); };
}

struct Scene {
  SceneTree tree;
  GrassField* field = nullptr;
  std::vector<MeshInstance3D*> ground, on_top;
  Scene() { field = tree.root()->create_child<GrassField>(); }
  MeshInstance3D* add(std::unique_ptr<MeshInstance3D> m, bool top = false) {
    auto* p = tree.root()->add_child(std::move(m));
    (top ? on_top : ground).push_back(p);
    return p;
  }
  float at(float x, float z) const { return field->density_at(x, z); }
};

TEST(GrassField, WhatLiesOnTheGroundKeepsGrassOutAsHighAsItShould) {
  // Lower bound below or above the ground, by the mesh's name, and the reach of box walls.
  struct Case {
    const char* name;
    float y;
    bool blocks;
  };
  const Case cases[] = {
      {"Path_Test", 0.1f, true},    // paths block from 0.25 m below the ground
      {"Path_Sunk", -0.2f, true},
      {"Cube_Plate", 0.05f, false}, // a thin plate just above the ground blocks nothing
      {"Cube_Slab", 0.3f, true},    // other meshes from 0.06 m up to 0.6 m
      {"Cube_High", 0.8f, false},   // passing high above the grass
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.add(plate("Plane_Ground", 0, 0, 20, 20, 0));
    s.add(plate(c.name, 8.2f, 8.2f, 11.8f, 11.8f, c.y), true);
    s.field->build(s.ground, s.on_top, by_name());
    EXPECT_EQ(s.at(10, 10) < 0.0f, c.blocks);
    // The eight neighbours of a blocked node are cleared too.
    EXPECT_EQ(s.at(7, 10) < 0.0f, c.blocks);
    EXPECT_EQ(s.at(5, 10), 1.0f);
  }
}

TEST(GrassField, BoxWallsBlockThroughTheirEdges) {
  // An open box 1 m tall: its top is too high to block, but its walls pass through the blade band.
  Scene s;
  s.add(plate("Plane_Ground", 0, 0, 20, 20, 0));
  MeshArrays a;
  const Vec3 lo(8.3f, 0.0f, 8.3f), hi(11.7f, 1.0f, 11.7f);
  const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z},
                     {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  for (const Vec3& p : c) a.positions.push_back(p), a.normals.push_back(Vec3(0, 1, 0));
  for (uint32_t f = 0; f < 4; ++f) {
    uint32_t n = (f + 1) % 4;
    a.indices.insert(a.indices.end(), {f, n, n + 4, f, n + 4, f + 4});
  }
  a.indices.insert(a.indices.end(), {4, 5, 6, 4, 6, 7});
  MeshData d;
  d.add_surface(std::move(a));
  auto mi = std::make_unique<MeshInstance3D>("Cube_Box");
  mi->set_mesh(Mesh::create(std::move(d)));
  s.add(std::move(mi), true);
  s.field->build(s.ground, s.on_top, by_name());
  EXPECT_LT(s.at(8.0f, 10.0f), 0.0f);  // beside the wall
  EXPECT_LT(s.at(12.0f, 10.0f), 0.0f);
  EXPECT_EQ(s.at(10.0f, 10.0f), 1.0f);  // inside, the top is 1 m up
  EXPECT_EQ(s.at(4.0f, 10.0f), 1.0f);
}

TEST(GrassField, SandBesideGrassGrowsSparseGrassAndWaterNone) {
  Scene s;
  s.add(plate("Plane_Grass", 0, 0, 10, 20, 0));
  s.add(plate("Sandy_Beach", 10, 0, 20, 20, 0, "sand"));
  s.add(plate("Plane_Rock", 0, 20, 20, 24, 0, "rock"));
  s.field->add_blocker(Vec3(4.0f, 0.0f, 10.0f), 0.55f);
  // Ground below 0.02 m is wet at x beyond 18.
  s.field->build(s.ground, s.on_top, by_name(), [](const Vec3& p, float) { return p.x > 18.5f; });
  EXPECT_EQ(s.at(9, 5), 1.0f);
  EXPECT_EQ(s.at(11, 5), GrassField::SAND_EDGE);
  EXPECT_EQ(s.at(12, 5), 0.0f);
  EXPECT_EQ(s.at(5, 22), -1.0f);  // rock grows nothing
  EXPECT_EQ(s.at(19, 5), -1.0f);  // wet: neither grass nor height
  EXPECT_TRUE(std::isnan(s.field->height_at(19.2f, 5.5f)));
  // The clearing takes every node nearer than 1.05 m.
  EXPECT_EQ(s.at(5, 10), -1.0f);
  EXPECT_EQ(s.at(4, 11), -1.0f);
  EXPECT_EQ(s.at(5, 11), 1.0f);  // 1.41 m away
  // The grid's last row and column have no cell beyond them.
  const Vec2 o = s.field->origin();
  EXPECT_TRUE(std::isnan(s.field->height_at(o.x + float(s.field->nx() - 1) + 0.2f, o.y + 3.0f)));
  EXPECT_TRUE(std::isnan(s.field->height_at(o.x + 3.0f, o.y + float(s.field->nz() - 1) + 0.2f)));
  EXPECT_FLOAT_EQ(s.field->height_at(o.x + 3.5f, o.y + 3.5f), 0.0f);
}

TEST(GrassField, OverhangsAndHouseFloorsLeaveBareGround) {
  Scene s;
  s.add(plate("Plane_Ground", 0, 0, 20, 20, 0));
  // A steep roof-like face 2 m up over x 4..6.
  MeshArrays a;
  a.positions = {Vec3(4, 2, 4), Vec3(6, 5.5f, 4), Vec3(6, 5.5f, 8), Vec3(4, 2, 8)};
  a.normals.assign(4, Vec3(0, 1, 0));
  a.indices = {0, 3, 1, 1, 3, 2};
  MeshData d;
  d.add_surface(std::move(a));
  auto steep = std::make_unique<MeshInstance3D>("Plane_Cliff");
  steep->set_mesh(Mesh::create(std::move(d)));
  s.add(std::move(steep));
  auto floor_mesh = plate("Mesh", 0, 0, 4, 4, 0.0f);
  SceneTree& t = s.tree;
  auto* floor = t.root()->add_child(std::move(floor_mesh));
  const Transform3D at(Basis(), Vec3(12, 0.5f, 12));
  s.field->build(s.ground, s.on_top, by_name(), nullptr, {{floor, at}});
  EXPECT_EQ(s.at(5, 6), -1.0f);
  EXPECT_GT(s.field->height_at(5.0f, 6.0f), 2.0f);
  EXPECT_EQ(s.at(14, 14), -1.0f);  // under the floor, whatever its height
  EXPECT_EQ(s.at(18, 18), 1.0f);
}

std::vector<Vec3> origins(const std::vector<Transform3D>& clumps) {
  std::vector<Vec3> out;
  for (const Transform3D& t : clumps) out.push_back(t.origin);
  std::sort(out.begin(), out.end(), [](const Vec3& a, const Vec3& b) { return a.x != b.x ? a.x < b.x : a.z < b.z; });
  return out;
}

TEST(GrassField, TheRingRefillsOnlyWhatEntersItWithinItsBudget) {
  Scene s;
  s.add(plate("Plane_Ground", -100, -100, 100, 100, 0));
  auto* walker = s.tree.root()->create_child<Node3D>("Walker");
  walker->set_position(Vec3(0.2f, 0, 0.2f));
  s.field->target = walker;
  s.field->build(s.ground, s.on_top, by_name());
  const int w = s.field->ring_width();
  ASSERT_EQ(w, 50);
  // First sight: the whole ring at once.
  s.field->update_ring();
  EXPECT_EQ(s.field->queued(), 0u);
  EXPECT_GT(s.field->ring_clumps().size(), size_t(w * w / 2));
  // One ring cell along x queues one column, which empties over the following frames.
  walker->set_position(Vec3(0.2f + GrassField::QUALITY[0].ring_step, 0, 0.2f));
  s.field->update_ring();
  EXPECT_LE(s.field->queued(), size_t(w));
  int frames = 0;
  while (s.field->queued() > 0 && frames < 1000) s.field->update_ring(), ++frames;
  EXPECT_EQ(s.field->queued(), 0u);
  // A walk that queues several columns is the same as a teleport there, once drained.
  walker->set_position(Vec3(3.0f, 0, -2.0f));
  s.field->update_ring();
  frames = 0;
  while (s.field->queued() > 0 && frames < 1000) s.field->update_ring(), ++frames;
  const std::vector<Vec3> walked = origins(s.field->ring_clumps());
  walker->set_position(Vec3(60.0f, 0, 60.0f));
  s.field->update_ring();
  EXPECT_EQ(s.field->queued(), 0u);  // a teleport refills in the same frame
  walker->set_position(Vec3(3.0f, 0, -2.0f));
  s.field->update_ring();
  EXPECT_EQ(s.field->queued(), 0u);
  EXPECT_EQ(origins(s.field->ring_clumps()), walked);
  // Far from the grid the ring hides.
  walker->set_position(Vec3(5000.0f, 0, 0));
  s.field->update_ring();
  EXPECT_FALSE(s.field->ring()->is_visible_in_tree());
  walker->set_position(Vec3(0.0f, 0, 0));
  s.field->update_ring();
  EXPECT_TRUE(s.field->ring()->is_visible_in_tree());
}

// Walking every way, the ring draws the clumps of the cells it covers, no more and no fewer, and each
// tile's clumps stand within its box (what a view culls the tile by).
TEST(GrassField, TheRingsTilesDrawWhatItCoversWithinTheirBoxes) {
  Scene s;
  s.add(plate("Plane_Ground", -60, -60, 60, 60, 0));
  auto* walker = s.tree.root()->create_child<Node3D>("Walker");
  s.field->target = walker;
  s.field->build(s.ground, s.on_top, by_name());
  const int w = s.field->ring_width();
  const float step = GrassField::QUALITY[0].ring_step;
  const Vec3 path[] = {{0.1f, 0, 0.1f}, {1.3f, 0, 0.1f}, {1.3f, 0, -2.9f}, {-4.0f, 0, 3.3f}, {-9.7f, 0, -6.2f}, {2.5f, 0, 11.0f}};
  for (const Vec3& at : path) {
    SCOPED_TRACE(at.x);
    walker->set_position(at);
    s.field->update_ring();
    for (int f = 0; f < 1000 && s.field->queued() > 0; ++f) s.field->update_ring();
    std::vector<Transform3D> want;
    const int lox = int(std::floor(at.x / step)) - w / 2, loz = int(std::floor(at.z / step)) - w / 2;
    for (int cz = loz; cz < loz + w; ++cz)
      for (int cx = lox; cx < lox + w; ++cx) {
        Transform3D t;
        if (s.field->_clump(cx, cz, step, t)) want.push_back(t);
      }
    EXPECT_EQ(origins(s.field->ring_clumps()), origins(want));
    for (MultiMeshInstance3D* tile : s.field->ring_tiles()) {
      if (!tile->visible()) continue;
      const AABB box = tile->custom_aabb();
      // A block's width and a little: small enough for a view to leave out what is behind it.
      EXPECT_LT(box.size.x, float(GrassField::TILE) * step + 2.0f);
      EXPECT_LT(box.size.z, float(GrassField::TILE) * step + 2.0f);
      for (int i = 0; i < tile->multimesh()->instance_count(); ++i) {
        const Transform3D t = tile->multimesh()->instance_transform(i);
        if (t.origin.y < -100.0f) continue;
        ASSERT_TRUE(box.has_point(t.origin)) << t.origin.x << " " << t.origin.z;
        ASSERT_TRUE(box.has_point(t.origin + Vec3(0, 0.8f, 0)));
      }
    }
  }
}

TEST(GrassField, QualityAndOffSwitchTheDrawing) {
  Scene s;
  s.add(plate("Plane_Ground", 0, 0, 40, 40, 0));
  s.field->build(s.ground, s.on_top, by_name());
  ASSERT_FALSE(s.field->far_chunks().empty());
  for (auto* chunk : s.field->far_chunks()) {
    EXPECT_EQ(chunk->distance_cull, GeometryInstance3D::DistanceCull::NO_FADE);
    EXPECT_NEAR(chunk->visibility_range_end(), 24.0f + 16.0f * 0.71f, 1e-3f);
  }
  const size_t normal_chunks = s.field->far_chunks().size();
  s.field->set_quality(true);
  EXPECT_EQ(s.field->ring_width(), 123);
  EXPECT_GE(s.field->far_chunks().size(), normal_chunks);
  Node3D* ring = s.field->ring();
  s.field->set_quality(true);
  EXPECT_EQ(s.field->ring(), ring);  // already dense: nothing rebuilt
  s.field->set_off(true);
  EXPECT_FALSE(ring->is_visible_in_tree());
  EXPECT_FALSE(s.field->is_processing());
  for (auto* chunk : s.field->far_chunks()) EXPECT_FALSE(chunk->is_visible_in_tree());
  s.field->set_off(false);
  EXPECT_TRUE(ring->is_visible_in_tree());
  EXPECT_TRUE(s.field->is_processing());
}

TEST(GrassField, ClumpsAreFixedByTheirCellAndTheClumpMeshIsFiveBlades) {
  auto mesh = GrassField::clump_mesh();
  ASSERT_EQ(mesh->surface_count(), 1);
  EXPECT_EQ(mesh->surface_arrays(0).positions.size(), 25u);
  EXPECT_EQ(mesh->surface_arrays(0).indices.size(), 45u);
  EXPECT_EQ(mesh->surface_arrays(0), GrassField::clump_mesh()->surface_arrays(0));
  Scene s;
  s.add(plate("Plane_Ground", 0, 0, 30, 30, 0));
  s.field->build(s.ground, s.on_top, by_name());
  int some = 0;
  for (int cz = 2; cz < 50; ++cz)
    for (int cx = 2; cx < 50; ++cx) {
      Transform3D a, b;
      bool has = s.field->_clump(cx, cz, 0.48f, a);
      ASSERT_EQ(has, s.field->_clump(cx, cz, 0.48f, b));
      if (!has) continue;
      ++some;
      EXPECT_EQ(a.origin, b.origin);
      EXPECT_NEAR(a.origin.y, -0.02f, 1e-5f);
    }
  EXPECT_GT(some, 48 * 48 * 9 / 10);  // full grass: a clump in every cell
}

TEST(GrassField, NoGroundDrawsNothing) {
  Scene s;
  s.field->build({}, {}, by_name());
  EXPECT_EQ(s.field->ring(), nullptr);
  s.field->set_quality(true);
  EXPECT_EQ(s.field->ring(), nullptr);
  EXPECT_TRUE(std::isnan(s.field->height_at(0, 0)));
  EXPECT_EQ(s.field->density_at(0, 0), -1.0f);
}

}  // namespace
}  // namespace vt
