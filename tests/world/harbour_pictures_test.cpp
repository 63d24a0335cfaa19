// Pictures into <build>/pictures/kits/: contact sheets of the harbour kit's pieces with their names,
// and a harbour street of modular houses with roads, a boardwalk and a dock, each checked to show
// something of several colours.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tools/shot/sheet.h"
#include "tools/shot/shot.h"
#include "world/kit/custom_kit.h"
#include "world/kit/custom_paths.h"
#include "world/kit/kit_builder.h"
#include "world/kit/prop_kit.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "kits";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

void sheet(const std::string& file, const std::vector<std::string>& pieces, int columns) {
  Shot shot;
  if (!shot.begin({220, 220})) GTEST_SKIP() << "no offscreen GL here";
  Sheet out({220, 220}, columns, 15);
  for (const std::string& name : pieces) {
    SCOPED_TRACE(name);
    // Turned so the fronts (doors, signs) face the camera.
    shot.add(CustomKit::unattached(name, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI), Vec3(0)), false));
    shot.frame_all();
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.04f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 2);
    out.add(img, name);
    shot.clear();
  }
  out.image().save_png(picture(file));
}

TEST(HarbourPictures, CustomKitSheets) {
  sheet("custom-kit-buildings", std::vector<std::string>(CustomKit::BUILDINGS.begin(), CustomKit::BUILDINGS.end()), 4);
  sheet("custom-kit-props", std::vector<std::string>(CustomKit::PROPS.begin(), CustomKit::PROPS.end()), 5);
  sheet("custom-kit-walkways", std::vector<std::string>(CustomKit::WALKWAYS.begin(), CustomKit::WALKWAYS.end()), 5);
}

// A prop's unit mesh drawn as the merged props draw it, scaled and placed for its item.
std::unique_ptr<Node3D> prop_node(const PropItem& it) {
  auto node = std::make_unique<Node3D>(it.file);
  auto u = PropKit::unit(it.file);
  if (!u) return node;
  MeshData md;
  md.add_surface(*u);
  md.metas["outline_smooth"] = true;
  auto mesh = Mesh::create(std::move(md));
  mesh->set_surface_material(0, PropKit::material());
  auto* mi = node->add_child(std::make_unique<MeshInstance3D>("Props"));
  mi->set_mesh(mesh);
  mi->set_transform(PropKit::placed(it, u->aabb()));
  return node;
}

TEST(HarbourPictures, PropLibrarySheet) {
  Shot shot;
  if (!shot.begin({200, 200})) GTEST_SKIP() << "no offscreen GL here";
  Sheet out({200, 200}, 8, 14);
  for (const char* key : PropKit::PIECES) {
    SCOPED_TRACE(key);
    Node3D* n = shot.add(prop_node(PropKit::item(key, 1.0f, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 2.6f), Vec3(0)))));
    // Far enough back that long tools keep both ends in the picture.
    AABB b = Shot::bounds(n);
    shot.look(b.center() + glm::normalize(Vec3(0.9f, 0.8f, -1.6f)) * 2.3f, b.center(), 32.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.004f);  // a spear is thin
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 2);
    out.add(img, key);
    shot.clear();
  }
  out.image().save_png(picture("prop-library"));
}

// The street's ground: a gentle rise behind the road falling to a beach and the sea.
float street_ground(float x, float z) {
  float land = 0.5f + 0.25f * std::sin(x * 0.21f) + 0.15f * std::cos(z * 0.3f + x * 0.1f);
  float t = std::clamp((z - 8.0f) / 8.0f, 0.0f, 1.0f);
  return land * (1 - t) + (-1.6f) * t;
}

std::unique_ptr<Node3D> ground_node(const WalkGrid& g) {
  MeshArrays a;
  auto col = [](float h) { return h < 0.15f ? Color(0.91f, 0.85f, 0.65f, 1) : Color(0.5f, 0.7f, 0.29f, 1); };
  for (int j = 0; j + 1 < g.nz; ++j)
    for (int i = 0; i + 1 < g.nx; ++i) {
      auto at = [&](int di, int dj) {
        int ii = i + di, jj = j + dj;
        return Vec3(g.x0 + float(ii) * g.cell, g.hs[size_t(jj * g.nx + ii)], g.z0 + float(jj) * g.cell);
      };
      Vec3 p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
      // The same split as the walkways' ground triangles, wound to face up.
      std::array<std::array<Vec3, 3>, 2> tris = (i + j) % 2 == 0 ? std::array<std::array<Vec3, 3>, 2>{{{p00, p11, p10}, {p00, p01, p11}}}
                                                                 : std::array<std::array<Vec3, 3>, 2>{{{p00, p01, p10}, {p10, p01, p11}}};
      for (const auto& t : tris) {
        Vec3 n = glm::normalize(glm::cross(t[1] - t[0], t[2] - t[0]));
        for (const Vec3& p : t) {
          a.positions.push_back(p);
          a.normals.push_back(n);
          a.colors.push_back(col(t[0].y));
        }
      }
    }
  MeshData md;
  auto mat = StandardMaterial3D::create();
  mat->vertex_color_use_as_albedo = true;
  md.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(md));
  mesh->set_surface_material(0, mat);
  auto node = std::make_unique<Node3D>("Ground");
  node->add_child(std::make_unique<MeshInstance3D>("Mesh"))->set_mesh(mesh);
  // The sea: one flat sheet at height 0.
  MeshData sea;
  MeshArrays s;
  for (const Vec3& p : {Vec3(-40, 0, 7), Vec3(-40, 0, 60), Vec3(40, 0, 60), Vec3(-40, 0, 7), Vec3(40, 0, 60), Vec3(40, 0, 7)}) {
    s.positions.push_back(p);
    s.normals.push_back(Vec3(0, 1, 0));
    s.colors.push_back(Color(0.36f, 0.7f, 0.8f, 1));
  }
  sea.add_surface(std::move(s));
  auto sm = Mesh::create(std::move(sea));
  sm->set_surface_material(0, mat);
  node->add_child(std::make_unique<MeshInstance3D>("Sea"))->set_mesh(sm);
  return node;
}

HouseSpec house(int w, int d, int floors, const std::string& axis) {
  HouseSpec h;
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < d; ++j) h.cells.push_back({i, j});
  h.floors = floors;
  h.doors = {{{w / 2, 0}, "-y"}};
  h.roofs = {{0, 0, w - 1, d - 1, axis}};
  return h;
}

// A harbour street: modular houses and harbour buildings along a cobbled road, a tiled lane down to
// a boardwalk on the beach and a dock out into the sea, with props about.
TEST(HarbourPictures, HarbourStreet) {
  Shot shot;
  if (!shot.begin({1280, 800})) GTEST_SKIP() << "no offscreen GL here";
  CustomPaths::warm();
  WalkGrid g;
  g.x0 = -30, g.z0 = -24, g.cell = 1.0f, g.nx = 61, g.nz = 60;
  for (int j = 0; j < g.nz; ++j)
    for (int i = 0; i < g.nx; ++i) g.hs.push_back(street_ground(g.x0 + float(i), g.z0 + float(j)));
  auto world = std::make_unique<Node3D>("Harbour");
  world->add_child(ground_node(g));
  auto ground = CustomPaths::Ground([&g](float x, float z) { return CustomPaths::ground_at(g, x, z); });

  WalkwaySpec main_road;
  main_road.pts = {{-26, 1}, {-8, 0}, {6, 0.5f}, {24, -2}};
  WalkwaySpec lane;
  lane.kind = "tile";
  lane.w = 2.0f;
  lane.pts = {{3, -8}, {3, 2}, {3.5f, 9}};
  WalkwaySpec boardwalk;
  boardwalk.kind = "boardwalk";
  boardwalk.pts = {{-15, 8.2f}, {-3, 8.0f}, {0.5f, 9.5f}};
  WalkwaySpec dock;
  dock.kind = "dock";
  dock.pts = {{4, 10.5f}, {4, 20}, {9, 26}};
  WalkwayOptions opt;
  opt.grid = &g;
  WalkwayBuild rec = CustomPaths::build({main_road, lane, boardwalk, dock}, ground, opt);
  ASSERT_GT(rec.tris(), 1000u);
  ASSERT_FALSE(rec.boxes.empty());
  world->add_child(CustomPaths::make(rec, "Walkways", opt));

  struct House {
    HouseSpec spec;
    float x, z;
  };
  for (const House& h : {House{house(2, 2, 1, "x"), -21, -5}, House{house(3, 2, 2, "x"), -11, -5}, House{house(2, 2, 2, "y"), 8, -4.5f},
                         House{house(2, 1, 1, "x"), -6, -13}}) {
    auto b = KitBuilder::build(h.spec, 1.0f);
    ASSERT_TRUE(b);
    // The plan's -y side (the doors) faces +z, the road; centre the house on its spot.
    AABB box = Shot::bounds(b.get());
    Transform3D xf = b->transform();
    xf.origin = Vec3(h.x - box.size.x / 2, street_ground(h.x, h.z) - 0.1f, h.z + box.size.z / 2);
    b->set_transform(xf);
    world->add_child(std::move(b));
  }
  struct Piece {
    const char* name;
    float x, z, turn;
  };
  // Pieces on the ground, and the dock's cargo on its deck (0.7 above the sea at its first point).
  const float deck = std::max(street_ground(4, 10.5f), 0.0f) + 0.7f;
  for (const Piece& p : {Piece{"tavern", 17, -6, 0}, Piece{"market_stall_awning", -2, 4, PI}, Piece{"market_stall_thatch", -7, 4.2f, PI},
                         Piece{"lighthouse", -18, 13, 0}, Piece{"dock_crane", 9, 7.5f, PI}, Piece{"watchtower", 22, 6, 0},
                         Piece{"signpost", 1.5f, 2.2f, 0.4f}, Piece{"bunting", -4.5f, 1.6f, 0}, Piece{"cannon", 23, 1.8f, PI},
                         Piece{"anchor", -12, 6.4f, 0.6f}, Piece{"hanging_net", -9, 7.0f, 0.1f}, Piece{"rope_coil", 10.5f, 5.5f, 0}}) {
    float y = std::string(p.name) == "lighthouse" ? -0.6f : street_ground(p.x, p.z);
    world->add_child(CustomKit::unattached(p.name, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), p.turn), Vec3(p.x, y, p.z)), false));
  }
  for (const Piece& p : {Piece{"rum_barrel", 4.7f, 13.0f, 0}, Piece{"cargo_crate", 3.4f, 14.6f, 0.3f}, Piece{"banana_crate", 4.5f, 16.0f, 0.1f}})
    world->add_child(CustomKit::unattached(p.name, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), p.turn), Vec3(p.x, deck, p.z)), false));
  // Workshop props by the stalls.
  for (const PropItem& it : {PropKit::item("barrel", 0.9f, Transform3D(Vec3(-0.5f, street_ground(-0.5f, 5.5f), 5.5f))),
                             PropKit::item("crate", 0.7f, Transform3D(Vec3(-9.5f, street_ground(-9.5f, 5.2f), 5.2f))),
                             PropKit::item("rpg:anvil", 0.8f, Transform3D(Vec3(12, street_ground(12, 2.6f), 2.6f)), "h"),
                             PropKit::item("wmore:shield_A", 0.7f, Transform3D(Vec3(13, street_ground(13, 2.5f), 2.5f)))})
    world->add_child(prop_node(it));
  shot.add(std::move(world));
  shot.look(Vec3(2, 17, 42), Vec3(0, 0, 0), 50.0f);
  Image img = shot.render();
  ASSERT_FALSE(img.empty());
  img.save_png(picture("harbour-street"));
  EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.5f);
  EXPECT_GE(Shot::colour_count(img, Shot::SKY), 8);
}

}  // namespace
}  // namespace vt
