// Pictures of a kingdom island's ground into <build>/pictures/islands/: Port Plantain and
// Frostfang from the air, a shoreline where the blended ground runs from the sand down into the
// underwater skirt, and Port Plantain's level town top at near detail. Each must show its subject
// (more than the sky, in several colours).
#include <gtest/gtest.h>

#include <cmath>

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

// The mean light of the 16 x 16 pixel block whose corner is (bx, by).
double block(const Image& img, int bx, int by) {
  double l = 0.0;
  for (int y = by; y < by + 16; ++y)
    for (int x = bx; x < bx + 16; ++x) {
      const Color c = img.get_pixel(x, y);
      l += (c.r + c.g + c.b) / 3.0;
    }
  return l / 256.0;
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

// The plains' lumps from the air: Frostfang's snow and Sunstone's sand roll gently, and the light
// must read them as a gentle roll, not as a lattice of lit and dark lumps across the whole plain,
// which lighting each lump by its full tilt made of them.
TEST_F(IslandPictures, ThePlainsLumpsReadAsAGentleRollFromTheAir) {
  if (!shot.begin({960, 640})) GTEST_SKIP() << "no offscreen GL here";
  // Lit by their full tilt the lumps moved the picture's light by 0.00093 (snow) and 0.0031 (sand)
  // a block on average; softened, by 0.00048 and 0.0017 (most of the sand's rest is the lighter sand
  // the hollows hold).
  struct Case {
    size_t at;
    const char* id;
    double most;
  } cases[] = {{3, "frostfang", 0.0007}, {5, "sunstone", 0.0024}};
  for (const Case& c : cases) {
    auto picture = [&](bool lumps) {
      IslandSpec spec = Kingdoms::specs()[c.at];
      if (!lumps) spec["rough"] = 0.0;
      auto* n = shot.add(island_ground(spec));
      shot.look(Vec3(-80, 170, 240), Vec3(0, 5, 0), 55.0f);
      Image img = shot.render();
      n->queue_free();
      return img;
    };
    ASSERT_EQ(jstr(Kingdoms::specs()[c.at], "id"), c.id);
    const Image with = picture(true), level = picture(false);
    // In blocks of 16 x 16 pixels, about a lump's width here, how far the plain's lumps move each
    // block's light (nothing where the sea or the sky is).
    double moved = 0.0;
    int n = 0, land = 0;
    for (int y = 0; y + 16 <= with.height(); y += 16)
      for (int x = 0; x + 16 <= with.width(); x += 16) {
        const double d = std::abs(block(with, x, y) - block(level, x, y));
        moved += d;
        land += d > 0.004;
        ++n;
      }
    ASSERT_GT(land, 20) << c.id << ": the plain is in the picture";
    EXPECT_LT(moved / n, c.most) << c.id << ": the plain's lumps show as a lattice";
  }
}

TEST_F(IslandPictures, IceboundInItsSheetOfIce) {
  if (!shot.begin({960, 640})) GTEST_SKIP() << "no offscreen GL here";
  IslandSpec spec = Kingdoms::specs()[4];  // icebound
  auto* island = shot.add(island_ground(spec));
  ASSERT_TRUE(IslandColliders::add_ice_mesh(island, jnum(spec, "ice"), IslandSurface::ground_materials()["sand"]));
  shot.look(Vec3(-120, 200, 300), Vec3(0, 0, 0), 60.0f);
  keep("icebound_air.png");
}

// The town's level top at near detail, and how far the ground's swell moves its light: the swell's
// short waves must read as a gentle roll, not as a lattice of lit and dark diamonds, which each 2 m
// face lit by its own tilt made of them.
TEST_F(IslandPictures, TheTownsLevelTopReadsEvenAtNearDetail) {
  if (!shot.begin({960, 640})) GTEST_SKIP() << "no offscreen GL here";
  auto picture = [&](bool swell) {
    IslandSpec spec = Kingdoms::specs()[0];  // port_plantain
    if (!swell) spec["swell"] = 0.0;
    IslandHeightfield hf;
    auto* n = shot.add(island_ground(spec, &hf));
    const float y = float(hf.mesh_y(0, 0));
    shot.look(Vec3(-20, y + 8.0f, 30), Vec3(0, y, -5), 60.0f);
    Image img = shot.render();
    n->queue_free();
    return img;
  };
  Image with = picture(true);
  vt::test::keep_picture(with, "islands", "port_plantain_town.png", 6);
  Image level = picture(false);
  // Over the level top (the picture's lower middle), in blocks of 16 x 16 pixels (wider than the
  // paving's stones, narrower than a face), how far the swell moves each block's light.
  double moved = 0.0;
  int n = 0;
  for (int y = with.height() / 2; y + 16 <= with.height() * 5 / 6; y += 16)
    for (int x = with.width() / 4; x + 16 <= with.width() * 3 / 4; x += 16) {
      moved += std::abs(block(with, x, y) - block(level, x, y));
      ++n;
    }
  ASSERT_GT(n, 0);
  // Lit face by face the swell moved them by 0.010 on average; as a roll, by 0.006.
  EXPECT_LT(moved / n, 0.008) << "the swell shows on the level top as a lattice of faces";
}

}  // namespace
}  // namespace vt
