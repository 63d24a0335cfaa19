// Pictures of a kingdom island's ground into <build>/pictures/islands/: Port Plantain and
// Frostfang from the air, and a shoreline where the blended ground runs from the sand down into
// the underwater skirt. Each must show its subject (more than the sky, in several colours).
#include <gtest/gtest.h>

#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tests/support/picture_kit.h"
#include "tools/shot/shot.h"
#include "world/islands/collider.h"
#include "world/islands/heightfield.h"
#include "world/islands/skirt.h"
#include "world/islands/spec.h"
#include "world/islands/surface.h"
#include "world/kit/custom_kit.h"
#include "world/kit/hex_kit.h"

namespace vt {
namespace {

// The island's ground and skirt as two nodes, drawn with the island's blend material.
std::unique_ptr<Node3D> island_ground(IslandSpec spec, IslandHeightfield* out = nullptr) {
  IslandHeightfield::add_pads(spec);
  IslandGround g = IslandGround::from(spec);
  IslandHeightfield hf = IslandHeightfield::layout(spec);
  hf.fill(g);
  auto kinds = IslandSurface::kinds(hf, g);
  auto mat = IslandSurface::blend_of(IslandSurface::ground_materials(), jget(spec, "biome"));
  auto root = std::make_unique<Node3D>("Island");
  MeshData d;
  for (auto& band : IslandSurface::bands(hf, kinds, IslandSurface::weights(hf, kinds))) d.add_surface(std::move(band));
  auto mesh = Mesh::create(std::move(d));
  for (int s = 0; s < mesh->surface_count(); ++s) mesh->set_surface_material(s, mat);
  root->create_child<MeshInstance3D>("Ground")->set_mesh(mesh);
  SkirtResult skirt = IslandSkirt::around(hf.hs, hf.nx, hf.nz, hf.x0, hf.z0, hf.cell, IslandTerrain::BASE_LIP,
                                          jint(spec, "seed"));
  if (!skirt.arrays.indices.empty()) {
    MeshData sd;
    sd.add_surface(std::move(skirt.arrays));
    auto sm = Mesh::create(std::move(sd));
    sm->set_surface_material(0, mat);
    root->create_child<MeshInstance3D>("SeaBase")->set_mesh(sm);
  }
  if (out) *out = std::move(hf);
  return root;
}

class IslandPictures : public ::testing::Test {
 protected:
  Shot shot;
  static void SetUpTestSuite() {
    HexKit::warm();
    CustomKit::material();
  }
  void TearDown() override { shot.end(); }
  void keep(const char* name) { vt::test::keep_picture(shot.render(), "islands", name, 6); }
};

TEST_F(IslandPictures, FromTheAirAndAtTheShore) {
  if (!shot.begin({960, 640})) GTEST_SKIP() << "no offscreen GL here";
  auto specs = Kingdoms::specs();
  IslandHeightfield hf;
  shot.add(island_ground(specs[0], &hf));  // port_plantain
  shot.look(Vec3(-60, 150, 230), Vec3(0, 0, 0), 55.0f);
  keep("port_plantain_air.png");
  // The harbour shore: beach, grass rising to the town, the skirt under the shallows.
  double y = hf.mesh_y(40, 70);
  shot.look(Vec3(70, float(y) + 9.0f, 110), Vec3(20, float(y) - 2.0f, 60), 60.0f);
  keep("port_plantain_shore.png");
}

TEST_F(IslandPictures, FrostfangAndSunstoneFromTheAir) {
  if (!shot.begin({960, 640})) GTEST_SKIP() << "no offscreen GL here";
  auto specs = Kingdoms::specs();
  auto* frost = shot.add(island_ground(specs[3]));  // frostfang
  shot.look(Vec3(-80, 170, 240), Vec3(0, 10, 0), 55.0f);
  keep("frostfang_air.png");
  frost->queue_free();
  shot.add(island_ground(specs[5]));  // sunstone
  shot.look(Vec3(-80, 170, 240), Vec3(0, 5, 0), 55.0f);
  keep("sunstone_air.png");
}

TEST_F(IslandPictures, IceboundInItsSheetOfIce) {
  if (!shot.begin({960, 640})) GTEST_SKIP() << "no offscreen GL here";
  IslandSpec spec = Kingdoms::specs()[4];  // icebound
  auto* island = shot.add(island_ground(spec));
  ASSERT_TRUE(IslandColliders::add_ice_mesh(island, jnum(spec, "ice"), IslandSurface::ground_materials()["sand"]));
  shot.look(Vec3(-120, 200, 300), Vec3(0, 0, 0), 60.0f);
  keep("icebound_air.png");
}

}  // namespace
}  // namespace vt
