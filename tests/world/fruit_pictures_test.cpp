// Pictures of the fruit, into <build>/pictures/fruit/: a full basket and a near-empty one, a fruit
// cut in two with its peel outward, the juice burst with its stain, a banana basket, and the banana
// boost's drifting glow round the player. Each must show its subject (more than the sky, in more
// than one colour).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/settings.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "tests/support/picture_kit.h"
#include "tools/shot/shot.h"
#include "world/fruit/fruit.h"
#include "world/fruit/fruit_basket.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// Length of one tick in seconds; FruitPictures::step converts its times into whole ticks of this
// size.
constexpr double DT = 1.0 / 60.0;

// Sandy ground with a body, on the layer juice stains.
std::unique_ptr<Node3D> ground() {
  auto n = vt::test::picture_ground(8.0f);
  // Keeps bit 1 in the mask and adds the fruit's layer, so the sand is still drawn normally while
  // also taking stains. The cast relies on picture_ground naming its mesh "Sand".
  static_cast<MeshInstance3D*>(n->find_child("Sand", false))->set_layer_mask(1 | Fruit::WORLD_LAYER);
  return n;
}

// The colour count is passed on to keep_picture; a plain subject such as the stain asks for fewer
// than the default 3.
void keep(const Image& img, const char* name, int colours = 3) { vt::test::keep_picture(img, "fruit", name, colours); }

// Each test calls start first and skips if it returns false, since no tree, physics or ground has
// been set up then. The physics server is declared after shot, so it is destroyed first, while the
// tree it was built on still exists.
class FruitPictures : public ::testing::Test {
 protected:
  Shot shot;
  std::unique_ptr<PhysicsServer> physics;
  bool start(Vec2i size) {
    if (!shot.begin(size)) return false;
    physics = std::make_unique<PhysicsServer>(shot.tree());
    shot.add(ground());
    return true;
  }
  void step(double secs) {
    // Adding 0.5 rounds to the nearest tick: 0.12 s is 7.2 ticks and runs 7. Without it, 0.2 s
    // could come out just under 12 and be cut to 11.
    for (int i = 0; i < int(secs / DT + 0.5); ++i) shot.tree()->step(DT);
  }
  FruitBasket* basket(const std::string& fill, const Vec3& at, Vec2 inner, int bed, int real) {
    auto b = std::make_unique<FruitBasket>("Basket_" + fill);
    b->fill = fill;
    b->inner = inner;
    b->bed_count = bed;
    b->real_count = real;
    b->set_position(at);
    auto* raw = static_cast<FruitBasket*>(shot.add(std::move(b)));
    // Comes after the fill, size and counts are set, because the pile is laid from them. The shot
    // owns the basket, so the returned pointer is only good while the shot lives.
    raw->spawn(nullptr, nullptr, nullptr);
    return raw;
  }
};

TEST_F(FruitPictures, AFullBasketANearEmptyOneAndBananas) {
  if (!start({800, 500})) GTEST_SKIP() << "no offscreen GL here";
  basket("full", Vec3(-0.6f, 0, 0), Vec2(0.9f, 1.2f), 120, 30);
  basket("near_empty", Vec3(0.7f, 0, -0.1f), Vec2(0.6f, 0.8f), 0, 0);
  basket("bananas", Vec3(0.2f, 0, 1.0f), Vec2(0.6f, 0.7f), 0, 0);
  shot.add(std::make_unique<FruitBatch>());
  // 12 ticks let the baskets and the batch settle into the tree before the first picture.
  step(0.2);
  shot.look(Vec3(0.1f, 1.5f, 2.6f), Vec3(0.0f, 0.1f, 0.1f), 45.0f);
  keep(shot.render(), "baskets.png");
  // No ticks run between the three pictures, so they show the same moment from different places.
  shot.look(Vec3(-0.6f, 0.75f, 1.0f), Vec3(-0.6f, 0.1f, 0.0f), 50.0f);
  keep(shot.render(), "basket_full.png");
  shot.look(Vec3(0.7f, 0.6f, 0.6f), Vec3(0.7f, 0.05f, -0.1f), 50.0f);
  keep(shot.render(), "basket_near_empty.png");
}

TEST_F(FruitPictures, ASlicedFruitWithItsPeelOutwardAndTheJuiceBurst) {
  if (!start({640, 480})) GTEST_SKIP() << "no offscreen GL here";
  auto f = std::make_unique<Fruit>();
  f->set_position(Vec3(0, 0.5f, 0));
  auto* orange = static_cast<Fruit*>(shot.add(std::move(f)));
  auto g = std::make_unique<Fruit>();
  g->kind = "green";
  g->set_position(Vec3(0.6f, 0.3f, -0.3f));
  auto* lime = static_cast<Fruit*>(shot.add(std::move(g)));
  // Gives both fruits 3 ticks in the tree before the first is cut.
  step(0.05);
  // The cut's normal points along x, so the halves part to the left and right of the camera, which
  // looks along z. The second vector is the blow's downward velocity.
  orange->slice(Vec3(1, 0, 0), Vec3(0, -2, 0));
  // Only 7 ticks, so that the halves are caught in flight; the 1.2 s below lets them land.
  step(0.12);
  shot.look(Vec3(0.0f, 0.75f, 0.75f), Vec3(0.0f, 0.55f, 0.0f), 50.0f);
  keep(shot.render(), "sliced.png");
  step(1.2);
  shot.look(Vec3(0.2f, 0.7f, 1.0f), Vec3(0.0f, 0.05f, 0.0f), 50.0f);
  keep(shot.render(), "sliced_landed.png");
  // The lime stays whole until both pictures of the orange are taken, so its juice is not in them.
  lime->smash(Vec3(0, -3, 0));
  step(0.1);
  shot.look(Vec3(0.6f, 0.9f, 1.0f), Vec3(0.6f, 0.2f, -0.3f), 55.0f);
  keep(shot.render(), "juice_burst.png");
  step(1.5);
  shot.look(Vec3(0.6f, 1.2f, 0.7f), Vec3(0.6f, 0.0f, -0.3f), 55.0f);
  // Little more than sand and stain is in view, hence the lower colour count.
  keep(shot.render(), "juice_stain.png", 2);
}

TEST_F(FruitPictures, TheBananaBoostsGlowRoundThePlayer) {
  if (!start({640, 480})) GTEST_SKIP() << "no offscreen GL here";
  const fs::path dir = fs::temp_directory_path() / ("vt_fruit_pic_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
  // Must follow the setenv above, so that the settings use this run's own folder and not the
  // user's.
  Settings::install(*shot.tree());
  auto made = MonkeAvatar::create();
  ASSERT_TRUE(made);
  auto* avatar = static_cast<MonkeAvatar*>(shot.add(std::move(made)));
  const Transform3D head(Basis(), Vec3(0, 0.55f, 0));
  avatar->pose(head, {Transform3D(Basis(), Vec3(-0.3f, 0.2f, -0.2f)), Transform3D(Basis(), Vec3(0.3f, 0.2f, -0.2f))}, {}, {false, false});
  auto rig = std::make_unique<MonkePlayer>();
  rig->set_position(Vec3(0, -0.45f, 0));
  auto* p = static_cast<MonkePlayer*>(shot.add(std::move(rig)));
  // Keeps the rig where it was placed, next to the separately posed avatar, instead of letting it
  // move under physics.
  p->set_physics_process(false);
  // 30 s is far longer than the 1.5 s stepped next, so the glow is still there when the picture is
  // taken.
  Fruit::boost(p, 30.0);
  step(1.5);
  // The picture's own camera looks on, not the rig's.
  Camera3D* cam = nullptr;
  // Takes the first camera in the tree that is not the rig's own; the !cam test keeps later ones
  // from replacing it.
  shot.tree()->root()->walk([&](Node* x) {
    if (auto* c = dynamic_cast<Camera3D*>(x); c && c != p->flat_cam && !cam) cam = c;
  });
  if (cam) cam->make_current();
  shot.look(Vec3(0.0f, 0.9f, 2.0f), Vec3(0.0f, 0.5f, 0.0f), 50.0f);
  keep(shot.render(), "banana_boost.png");
  ::unsetenv("VANTORRA_USER_DIR");
}

}  // namespace
}  // namespace vt
