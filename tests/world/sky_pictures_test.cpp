// Pictures of the sky at noon, dusk and night with the cloud layer over a sea and a small hill,
// into <build>/pictures/sky/, each checked for the light it should show.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/primitive_meshes.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tools/shot/shot.h"
#include "world/fx/blink_fade.h"
#include "world/sky/clouds.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "sky";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

std::unique_ptr<MeshInstance3D> lump(const char* name, MeshArrays a, Color c, Vec3 at) {
  MeshData d;
  d.name = name;
  d.add_surface(std::move(a));
  auto mi = std::make_unique<MeshInstance3D>(name);
  mi->set_mesh(Mesh::create(std::move(d)));
  auto m = StandardMaterial3D::create();
  m->albedo_color = c;
  mi->set_material_override(m);
  mi->set_position(at);
  return mi;
}

// Mean colour of a band of rows (0 top .. 1 bottom).
Color band(const Image& img, float from, float to) {
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = int(from * img.height()); y < int(to * img.height()); ++y)
    for (int x = 0; x < img.width(); ++x) {
      Color c = img.get_pixel(x, y);
      r += c.r, g += c.g, b += c.b, ++n;
    }
  return n ? Color(float(r / n), float(g / n), float(b / n)) : Color();
}

struct View {
  const char* name;
  float time;
  Vec3 eye, at;
  float storm = 0.0f;
};

TEST(SkyPictures, NoonDuskAndNightWithClouds) {
  const View views[] = {{"noon", 0.5f, Vec3(0, 8, 0), Vec3(300, 70, 1000)},
                        {"dusk", 0.75f, Vec3(0, 8, 0), Vec3(-1000, 60, -150)},
                        {"dawn", 0.255f, Vec3(0, 8, 0), Vec3(1000, 60, 300)},
                        {"night", 0.02f, Vec3(0, 8, 0), Vec3(-200, 500, -900)},
                        {"night-moon", 0.02f, Vec3(0, 8, 0), Vec3(-120, 700, -420)},
                        {"storm", 0.5f, Vec3(0, 8, 0), Vec3(300, 70, 1000), 1.0f}};
  Color top[6];
  int i = 0;
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    Shot shot;
    if (!shot.begin({640, 360})) GTEST_SKIP() << "no offscreen GL here";
    // The sky's own sun or moon lights this picture.
    if (Node3D* sun = dynamic_cast<Node3D*>(shot.tree()->root()->find_child("Sun", false))) sun->set_visible(false);
    auto* dn = shot.tree()->root()->add_child(std::make_unique<DayNight>());
    dn->force(v.time);
    dn->set_storm(v.storm);
    shot.tree()->root()->add_child(std::make_unique<Clouds>());
    shot.add(lump("Sea", PrimitiveMeshes::quad(Vec2(8000.0f)), Color(0.12f, 0.44f, 0.56f), Vec3(0, 0, 0)))
        ->set_rotation_euler(Vec3(-1.5708f, 0, 0));
    shot.add(lump("Hill", PrimitiveMeshes::sphere(40.0f, 36.0f, 10, 5), Color(0.5f, 0.7f, 0.29f),
                  glm::normalize(v.at - v.eye) * Vec3(120, 0, 120)));
    shot.look(v.eye, v.at, 60.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(v.name));
    top[i++] = band(img, 0.0f, 0.25f);
    shot.end();
  }
  // Noon's sky is a bright blue, the night's a dark blue; dusk glows warm.
  EXPECT_GT(top[0].b, top[0].r + 0.15f);
  EXPECT_GT(top[0].b, 0.6f);
  EXPECT_LT(top[3].r + top[3].g + top[3].b, 0.6f);
  EXPECT_GE(top[3].b, top[3].r);
  EXPECT_GT(top[1].r, top[3].r + 0.1f);
  // A storm greys the noon sky.
  EXPECT_LT(top[5].b - top[5].r, 0.5f * (top[0].b - top[0].r));
}

// A crate blinking white and half faded out over the picture's sky.
TEST(SkyPictures, BlinkFadeStates) {
  struct State {
    const char* name;
    BlinkFade::Pair pair;
  };
  const State states[] = {{"fade-none", {0.0f, 1.0f}}, {"fade-blink", BlinkFade::curve_out(0.0f)},
                          {"fade-half", BlinkFade::curve_out(0.7f)}};
  Color seen[3];
  int i = 0;
  for (const State& st : states) {
    SCOPED_TRACE(st.name);
    Shot shot;
    if (!shot.begin({320, 240})) GTEST_SKIP() << "no offscreen GL here";
    Node3D* crate = shot.add(lump("Crate", PrimitiveMeshes::box(Vec3(1.0f)), Color(0.48f, 0.3f, 0.18f), Vec3(0)));
    shot.look(Vec3(1.6f, 1.2f, 2.2f), Vec3(0, 0, 0), 45.0f);
    auto* holder = shot.tree()->root()->create_child<Node3D>("Holder");
    crate->reparent(holder);
    BlinkFade fade = BlinkFade().attach(holder);
    fade.set_state(st.pair);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(st.name));
    seen[i++] = img.get_pixel(img.width() / 2, img.height() / 2);
    shot.end();
  }
  const Color sky = Shot::SKY;
  EXPECT_LT(seen[0].r + seen[0].g + seen[0].b, 1.6f);                 // the crate's own brown
  EXPECT_GT(seen[1].r + seen[1].g + seen[1].b, 2.4f);                 // flashed nearly white
  EXPECT_GT(seen[2].b, seen[0].b + 0.15f);                            // half gone: the sky shows through
  EXPECT_LT(seen[2].b, sky.b + 0.05f);
}

}  // namespace
}  // namespace vt
