// Pictures of the loading screen at a few progress values and of the hurt vignette's looks over a
// small scene, into <build>/pictures/sky/, each checked for what it must show.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tools/shot/shot.h"
#include "game/rules/player_health.h"
#include "ui/loading/hurt_vignette.h"
#include "ui/loading/loading_screen.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "sky";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

Camera3D* shot_camera(Shot& shot) {
  return dynamic_cast<Camera3D*>(shot.tree()->root()->find_child("ShotCamera", false));
}

bool gold(const Color& c) { return c.r > 0.8f && c.g > 0.6f && c.b < 0.4f; }

TEST(LoadingPictures, BarAtAFewProgressValues) {
  const std::pair<const char*, double> stages[] = {
      {"Waking up the monke...", 0.0}, {"Raising the island...", 0.35}, {"Planting palms...", 0.7},
      {"Almost there...", 0.97}};
  int last_gold = -1;
  for (auto [text, fraction] : stages) {
    SCOPED_TRACE(text);
    Shot shot;
    if (!shot.begin({640, 360})) GTEST_SKIP() << "no offscreen GL here";
    shot.look(Vec3(0, 1.6f, 0), Vec3(0, 1.6f, -1), 70.0f);
    shot_camera(shot)->near = 0.03f;  // as the rig's cameras have it
    LoadingScreen* screen = LoadingScreen::make(shot_camera(shot));
    ASSERT_TRUE(screen);
    screen->step(text, fraction);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture("loading-" + std::to_string(int(fraction * 100 + 0.5))));
    // The backdrop covers the view: the corners show its deep teal, not the picture's sky.
    Color corner = img.get_pixel(2, 2);
    EXPECT_NEAR(corner.r, 0.03f, 0.03f);
    EXPECT_NEAR(corner.g, 0.13f, 0.03f);
    EXPECT_NEAR(corner.b, 0.18f, 0.03f);
    // The gold fill grows with the progress; the title is gold too, so count below it.
    int n = 0;
    for (int y = img.height() / 2; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += gold(img.get_pixel(x, y));
    EXPECT_GT(n, last_gold);
    last_gold = n;
    shot.end();
  }
}

TEST(LoadingPictures, VignetteLooks) {
  struct Look {
    const char* name;
    double fraction, fade;
    bool hit, ghost;
  };
  const Look looks[] = {{"vignette-full", 1.0, 0.0, false, false}, {"vignette-half", 0.5, 0.0, false, false},
                        {"vignette-hit", 1.0, 0.0, true, false},   {"vignette-low", 0.1, 0.0, false, false},
                        {"vignette-ghost", 1.0, 0.0, false, true},  {"vignette-dying", 0.3, 0.6, false, false}};
  for (const Look& l : looks) {
    SCOPED_TRACE(l.name);
    Shot shot;
    if (!shot.begin({480, 270})) GTEST_SKIP() << "no offscreen GL here";
    MeshData d;
    d.name = "crate";
    d.add_surface(PrimitiveMeshes::box(Vec3(1.0f)));
    auto crate = std::make_unique<MeshInstance3D>("Crate");
    crate->set_mesh(Mesh::create(std::move(d)));
    auto m = StandardMaterial3D::create();
    m->albedo_color = Color(0.78f, 0.58f, 0.36f);
    crate->set_material_override(m);
    shot.add(std::move(crate));
    shot.look(Vec3(1.6f, 1.4f, 2.4f), Vec3(0, 0, 0), 60.0f);
    auto* vignette = shot_camera(shot)->add_child(std::make_unique<HurtVignette>());
    vignette->set_state(l.fraction, l.fade);
    vignette->set_ghost(l.ghost);
    if (l.hit) vignette->flash();
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(l.name));
    Color centre = img.get_pixel(img.width() * 3 / 10, img.height() / 2);  // sky beside the crate
    Color edge = img.get_pixel(1, 1);  // a corner: the edge reaches it first
    Color sky = Shot::SKY;
    const float sky_sum = sky.r + sky.g + sky.b;
    if (l.fade > 0.0) {
      EXPECT_LT(edge.r + edge.g + edge.b, 0.35f * sky_sum);  // the black fade over the whole view
      EXPECT_LT(centre.r + centre.g + centre.b, 0.55f * sky_sum);
    } else if (l.ghost) {
      EXPECT_LT(edge.r, edge.b);  // pale blue-grey, no red
      EXPECT_LT(std::fabs(edge.r - sky.r) + std::fabs(edge.g - sky.g) + std::fabs(edge.b - sky.b), 0.6f);
    } else if (l.fraction < 1.0 || l.hit) {
      EXPECT_GT(edge.r, edge.g + 0.2f);  // a red edge around a clear middle
      EXPECT_GT(edge.r, edge.b + 0.2f);
      EXPECT_NEAR(centre.b, sky.b, 0.05f);
    } else {
      EXPECT_NEAR(edge.r, sky.r, 0.03f);  // full health: nothing shows
      EXPECT_NEAR(edge.b, sky.b, 0.03f);
    }
    shot.end();
  }
}

TEST(LoadingPictures, AHitShowsTheSideItCameFrom) {
  // Half health and hit through the real health record from the right, the left, ahead and behind:
  // the pulse grows in from that side's edge, redder there than on the opposite edge.
  struct From {
    const char* name;
    Vec3 local;        // the attacker, in the camera's frame
    Vec2i near, far;   // an edge pixel on that side and on the opposite one
  };
  const int w = 480, h = 270;
  const From froms[] = {{"vignette-hit-right", Vec3(3, 0, 0), {w - 2, h / 2}, {1, h / 2}},
                        {"vignette-hit-left", Vec3(-3, 0, 0), {1, h / 2}, {w - 2, h / 2}},
                        {"vignette-hit-ahead", Vec3(0, 0, -3), {w / 2, 1}, {w / 2, h - 2}},
                        {"vignette-hit-behind", Vec3(0, 0, 3), {w / 2, h - 2}, {w / 2, 1}}};
  for (const From& f : froms) {
    SCOPED_TRACE(f.name);
    Shot shot;
    if (!shot.begin({w, h})) GTEST_SKIP() << "no offscreen GL here";
    shot.look(Vec3(1.6f, 1.4f, 2.4f), Vec3(0, 0, 0), 60.0f);
    Camera3D* cam = shot_camera(shot);
    auto* vignette = cam->add_child(std::make_unique<HurtVignette>());
    auto* health = shot.tree()->root()->add_child(std::make_unique<PlayerHealth>());
    health->vignette = ObjectRef<Node>(vignette);
    health->hp = PlayerHealth::max_hp() / 2 + 1;
    ASSERT_TRUE(health->damage(1, cam->global_transform().xform(f.local)));
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(f.name));
    const Color a = img.get_pixel(f.near.x, f.near.y), b = img.get_pixel(f.far.x, f.far.y);
    EXPECT_GT(a.r - a.b, b.r - b.b + 0.25f) << "the side the hit came from is the red one";
    shot.end();
  }
}

}  // namespace
}  // namespace vt
