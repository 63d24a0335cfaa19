/*
 * Checks geometry by measuring the arrays it ends up as: bounds, winding, normals, tangents,
 * vertex counts and format bits. Ready-made shapes go through one shared checker, while
 * SurfaceTool is fed vertex by vertex and then committed to a MeshArrays. Validity is tested by
 * damaging copies of a good box one channel at a time. Merging is judged from the surfaces,
 * materials and bounds that come out.
 */
#include <gtest/gtest.h>

#include "engine/assets/mesh_tools.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/assets/surface_tool.h"

namespace vt {
namespace {

// Every triangle's winding agrees with its vertex normals, and the normals are unit length.
void expect_outward(const MeshArrays& m) {
  // A failed ASSERT leaves just this helper, so a caller's loop carries on with its next shape.
  std::string why;
  ASSERT_TRUE(m.is_valid(&why)) << why;
  ASSERT_EQ(m.normals.size(), m.positions.size());
  ASSERT_EQ(m.tangents.size(), m.positions.size());
  ASSERT_EQ(m.uvs.size(), m.positions.size());
  int wrong = 0;
  for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
    // The cross product is as long as twice the triangle's area. A collapsed triangle gives zero
    // and counts as wrong too, so shapes with poles or a tip must not emit any.
    Vec3 face = glm::cross(m.positions[b] - m.positions[a], m.positions[c] - m.positions[a]);
    if (glm::dot(face, m.normals[a] + m.normals[b] + m.normals[c]) <= 0) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  for (size_t i = 0; i < m.normals.size(); ++i) {
    EXPECT_NEAR(glm::length(m.normals[i]), 1.0f, 1e-4f);
    EXPECT_NEAR(glm::dot(m.normals[i], Vec3(m.tangents[i])), 0.0f, 1e-3f);
  }
}

TEST(PrimitiveMeshes, BoundsAndOutwardNormals) {
  struct Case {
    const char* name;
    MeshArrays mesh;
    Vec3 size;
  };
  // Expected sizes follow from the arguments: torus(1, 2) reaches 2 * 2 = 4 across, and its tube
  // is 2 - 1 = 1 thick. The capsule's height of 3 includes its round ends.
  std::vector<Case> cases = {
      {"box", PrimitiveMeshes::box(Vec3(1, 2, 3)), Vec3(1, 2, 3)},
      {"sphere", PrimitiveMeshes::sphere(0.5f, 2.0f, 32, 16), Vec3(1, 2, 1)},
      {"cylinder", PrimitiveMeshes::cylinder(0.5f, 1.0f, 3.0f, 32, 2), Vec3(2, 3, 2)},
      {"cone", PrimitiveMeshes::cylinder(0.0f, 1.0f, 1.0f, 16, 1, true, true), Vec3(2, 1, 2)},
      {"open tube", PrimitiveMeshes::cylinder(0.3f, 0.3f, 1.0f, 16, 1, false, false), Vec3(0.6f, 1, 0.6f)},
      {"capsule", PrimitiveMeshes::capsule(0.5f, 3.0f, 32, 8), Vec3(1, 3, 1)},
      {"quad", PrimitiveMeshes::quad(Vec2(2, 4)), Vec3(2, 4, 0)},
      {"torus", PrimitiveMeshes::torus(1.0f, 2.0f, 32, 16), Vec3(4, 1, 4)},
      {"prism", PrimitiveMeshes::prism(Vec3(2, 1, 3), 0.25f), Vec3(2, 1, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outward(c.mesh);
    AABB box = c.mesh.aabb();
    EXPECT_TRUE(approx_equal(box.size, c.size, 2e-3f)) << box.size.x << " " << box.size.y << " " << box.size.z;
    EXPECT_TRUE(approx_equal(box.center(), Vec3(0), 2e-3f));
  }
  // The open tube has no faces pointing along the axis; the capped one does.
  auto has_cap = [](const MeshArrays& m) {
    for (const Vec3& n : m.normals)
      if (n.y > 0.999f) return true;
    return false;
  };
  // These are positions in the table above: 4 is the open tube, 2 the capped cylinder. A row
  // inserted before them shifts both.
  EXPECT_FALSE(has_cap(cases[4].mesh));
  EXPECT_TRUE(has_cap(cases[2].mesh));
}

TEST(SurfaceTool, NormalsIndexingAndTangents) {
  SurfaceTool st;
  st.begin();
  // Two triangles of a quad in the XY plane, unindexed, wound towards +Z.
  for (Vec3 p : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)}) {
    // U grows with x, which is why the tangents are expected along +X further down.
    st.set_uv(Vec2(p.x, 1 - p.y));
    st.set_color(Color(1, 0, 0, 1));
    st.add_vertex(p);
  }
  // Order matters. Both triangles get the normal +Z, so the two corners they share match in every
  // attribute and index() can fold six vertices into four; tangents are then made on the indexed
  // result.
  st.generate_normals();
  st.index();
  st.generate_tangents();
  MeshArrays m = st.commit("quad");
  EXPECT_EQ(m.vertex_count(), 4u);
  EXPECT_EQ(m.indices.size(), 6u);
  EXPECT_EQ(m.name, "quad");
  for (const Vec3& n : m.normals) EXPECT_TRUE(approx_equal(n, Vec3(0, 0, 1)));
  for (const Vec4& t : m.tangents) EXPECT_TRUE(approx_equal(Vec3(t), Vec3(1, 0, 0), 1e-4f));
  EXPECT_EQ(m.format() & (MESH_FORMAT_COLOR | MESH_FORMAT_UV | MESH_FORMAT_INDEX),
            uint32_t(MESH_FORMAT_COLOR | MESH_FORMAT_UV | MESH_FORMAT_INDEX));
}

TEST(SurfaceTool, EightBonesWidenTheWholeSurface) {
  SurfaceTool st;
  st.begin();
  st.set_bones({1, 2}, {0.5f, 0.5f});
  st.add_vertex(Vec3(0));
  st.set_bones({0, 1, 2, 3, 4, 5, 6, 7}, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0.2f});
  st.add_vertex(Vec3(1, 0, 0));
  st.add_vertex(Vec3(0, 1, 0));
  MeshArrays m = st.commit();
  ASSERT_TRUE(m.is_valid());
  EXPECT_EQ(m.bones_per_vertex, 8);
  // Vertex 0 gave two bones but now owns eight slots, the spare ones weighted zero. With four
  // slots per vertex, weights[4] would be vertex 1's first weight, 0.1.
  EXPECT_EQ(m.bones[0], 1);
  EXPECT_EQ(m.bones[1], 2);
  EXPECT_EQ(m.weights[4], 0.0f);
  EXPECT_EQ(m.bones[8 + 7], 7);
  EXPECT_TRUE(m.format() & MESH_FORMAT_8_WEIGHTS);
}

TEST(MeshArrays, ValidityNamesTheBadChannel) {
  MeshArrays m = PrimitiveMeshes::box();
  std::string why;
  EXPECT_TRUE(m.is_valid(&why));
  MeshArrays a = m;
  a.colors.resize(3);
  EXPECT_FALSE(a.is_valid(&why));
  EXPECT_EQ(why, "colors");
  MeshArrays b = m;
  // No box vertex has this index, so the range check must catch it although the array sizes still
  // agree.
  b.indices.back() = 9999;
  EXPECT_FALSE(b.is_valid(&why));
  EXPECT_EQ(why, "indices");
}

TEST(MeshTools, MergeGroupsSurfacesByMaterial) {
  MaterialDesc red, blue;
  red.name = "red";
  red.albedo = Color(1, 0, 0, 1);
  blue.name = "blue";
  blue.albedo = Color(0, 0, 1, 1);
  MeshData a, b;
  a.add_surface(PrimitiveMeshes::box(), &red);
  a.add_surface(PrimitiveMeshes::quad(), &blue);
  b.add_surface(PrimitiveMeshes::box(), &red);
  MeshData merged = MeshTools::merge({{&a, Transform3D()}, {&b, Transform3D(Vec3(10, 0, 0))}}, "kit");
  ASSERT_EQ(merged.surface_count(), 2);
  EXPECT_EQ(merged.surface_material(0)->name, "red");
  EXPECT_EQ(merged.surface_material(1)->name, "blue");
  // Two red boxes of 24 vertices each, four for each of the six faces.
  EXPECT_EQ(merged.surfaces[0].vertex_count(), 48u);
  EXPECT_TRUE(merged.surfaces[0].is_valid());
  AABB box = merged.aabb();
  EXPECT_TRUE(approx_equal(box.position, Vec3(-0.5f), 1e-5f));
  // The second box is centred on x = 10 with half a unit to each side, hence 10.5.
  EXPECT_TRUE(approx_equal(box.end(), Vec3(10.5f, 0.5f, 0.5f), 1e-5f));
  // Normals follow a rotation.
  MeshArrays turned = MeshTools::transformed(PrimitiveMeshes::quad(), Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI / 2), Vec3(0)));
  // A quarter turn about Y carries the quad's +Z normal to +X.
  for (const Vec3& n : turned.normals) EXPECT_TRUE(approx_equal(n, Vec3(1, 0, 0), 1e-5f));
}

}  // namespace
}  // namespace vt
