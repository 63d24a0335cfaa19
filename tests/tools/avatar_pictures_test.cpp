// Pictures of the posed avatar: at rest, reaching forward with curled fingers, holding with stilts
// on, and wearing each armour set, into <build>/pictures/avatar/, each checked to show the monke in
// several colours (and the armour to change the picture).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine/assets/primitive_meshes.h"
#include "game/avatar/armour_look.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/skeleton_3d.h"
#include "player/monke_avatar.h"
#include "player/sword_hold.h"
#include "tools/shot/shot.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// Renders the avatar offscreen in set poses and outfits, saves each picture as a PNG and then
// measures it: how much of it stands out from the sky and, for the avatars, how many colours it
// has. Each render follows one path: open a shot, add the model, dress and pose it, aim the
// camera, render. The armour test also compares each picture with one of the bare body. Saving
// comes before the measuring, so a picture that fails its limits is still on disk. Without
// offscreen GL the tests skip.
std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "avatar";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

Transform3D at(Vec3 p, Basis b = Basis()) { return Transform3D(b, p); }

// In each pair index 0 is the left hand, at negative x, and index 1 the right.
struct PoseCase {
  const char* name;
  std::array<Transform3D, 2> hands;
  std::array<HandCurl, 2> curl;
  std::array<bool, 2> held;
};

TEST(AvatarPictures, PosedAvatarsArePictured) {
  HandCurl fist;
  fist.v = {1, 1, 1};
  // Differs from the fist in the middle value alone, so the reaching poses show two differently
  // curled hands.
  HandCurl point;
  point.v = {1, 0, 1};
  Basis down = Basis::from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-60.0f));
  const std::vector<PoseCase> cases = {
      {"posed-rest", {at(Vec3(-0.45f, 0.8f, 0.0f), Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(90))),
                      at(Vec3(0.45f, 0.8f, 0.0f), Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(-90)))},
       {}, {false, false}},
      {"reach-curled", {at(Vec3(-0.14f, 0.85f, -0.38f)), at(Vec3(0.14f, 0.85f, -0.38f))}, {fist, point}, {false, false}},
      {"self", {at(Vec3(-0.14f, 0.85f, -0.38f)), at(Vec3(0.14f, 0.85f, -0.38f))}, {fist, point}, {false, false}},
      {"fur-brown", {at(Vec3(-0.14f, 0.85f, -0.38f)), at(Vec3(0.14f, 0.85f, -0.38f))}, {fist, point}, {false, false}},
      {"stilts", {at(Vec3(-0.2f, 0.6f, -0.15f), Basis::from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-80.0f))),
                  at(Vec3(0.2f, 0.6f, -0.15f), Basis::from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-80.0f)))},
       {fist, fist}, {false, false}},
      {"hold-down", {at(Vec3(-0.2f, 0.6f, -0.2f), down), at(Vec3(0.2f, 0.6f, -0.2f), down)}, {fist, fist}, {true, true}},
  };
  // Each case gets its own shot and avatar, so stilts, fur or the self look never carry over to
  // the next.
  for (const PoseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Shot shot;
    // The skip leaves the whole test, not just this case.
    if (!shot.begin({384, 384})) GTEST_SKIP() << "no offscreen GL here";
    auto made = MonkeAvatar::create();
    ASSERT_TRUE(made);
    auto* avatar = static_cast<MonkeAvatar*>(shot.add(std::move(made)));
    // The extras hang on the case's name: a renamed case would still render, but without its
    // stilts, self look or fur.
    if (std::string(c.name) == "stilts") avatar->set_stilts(true);
    if (std::string(c.name) == "self") avatar->mark_self();  // the player's own body and forearm ring
    // A digit from 0 to 9 becomes ninths, so 5, 3, 2 gives about 0.56, 0.33, 0.22.
    if (std::string(c.name) == "fur-brown") avatar->set_fur(Color(5 / 9.0f, 3 / 9.0f, 2 / 9.0f));  // digits [5, 3, 2]
    avatar->pose(at(Vec3(0, 1.0f, 0)), c.hands, c.curl, c.held);
    shot.look(Vec3(0.55f, 1.15f, -1.25f), Vec3(0, 0.75f, -0.05f));
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(c.name));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.06f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 4);
    shot.end();
  }
}

// Every set worn whole, arms out and a little forward so the gloves show beside the body.
TEST(AvatarPictures, ArmourSetsArePictured) {
  // Eye, centre and hands stay the same for every set, because the pictures are compared pixel by
  // pixel and any shift would count as armour.
  const Vec3 eye(0.75f, 1.25f, -1.7f), centre(0, 0.8f, -0.05f);
  const std::array<Transform3D, 2> hands = {
      at(Vec3(-0.42f, 0.78f, -0.12f), Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(70))),
      at(Vec3(0.42f, 0.78f, -0.12f), Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(-70)))};
  // Returns false when no picture came out. It reports by value because gtest's ASSERT macros only
  // work in functions returning void.
  auto render = [&](const WornArmour& worn, Image& out) {
    Shot shot;
    if (!shot.begin({320, 320})) return false;
    auto made = MonkeAvatar::create();
    if (!made) return false;
    auto* avatar = static_cast<MonkeAvatar*>(shot.add(std::move(made)));
    avatar->set_armour(worn);
    avatar->pose(at(Vec3(0, 1.0f, 0)), hands);
    shot.look(eye, centre);
    out = shot.render();
    return !out.empty();
  };
  // The bare picture must come first, as it is the baseline for every set below.
  Image bare;
  if (!render({}, bare)) GTEST_SKIP() << "no offscreen GL here";
  bare.save_png(picture("armour-none"));
  for (const ArmourSetRow& row : ArmourLook::SETS) {
    SCOPED_TRACE(row.set);
    WornArmour worn;
    std::istringstream slots(row.slots);
    // The slots are one string split at white space; set "iron" with slot "helmet" would be worn
    // as "iron_helmet".
    for (std::string slot; slots >> slot;) worn[slot] = std::string(row.set) + "_" + slot;
    Image img;
    ASSERT_TRUE(render(worn, img));
    img.save_png(picture(std::string("armour-") + row.set));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.06f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 4);
    // The armour shows: a fair share of the picture differs from the bare monke.
    int changed = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        Color a = img.get_pixel(x, y), b = bare.get_pixel(x, y);
        // The three channel differences are added up: 0.06 in each makes 0.18 and counts, 0.1 in
        // one channel alone does not.
        if (std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b) > 0.15f) ++changed;
      }
    float share = float(changed) / float(img.width() * img.height());
    // Of 102400 pixels a set with a chest must change more than 3072, one without it more than
    // 409, since small pieces cover little of the body.
    EXPECT_GT(share, worn.count("chest") ? 0.03f : 0.004f);
  }
}

// A stand-in blade on the grip marker of the sword-hold scene in its posture: the blade should leave
// the closed fist forward.
TEST(AvatarPictures, SwordHoldIsPictured) {
  Shot shot;
  if (!shot.begin({384, 384})) GTEST_SKIP() << "no offscreen GL here";
  auto scene = ModelScene::load("res://player/sword_hold.glb");
  ASSERT_TRUE(scene);
  auto* grip = dynamic_cast<Node3D*>(scene->find_child("SwordGrip", true));
  ASSERT_TRUE(grip);
  MeshData blade;
  auto mat = StandardMaterial3D::create();
  mat->albedo_color = Color(0.55f, 0.57f, 0.62f);
  // The blade's length lies along z. Moved by -1.3 below, a box centred on its origin reaches from
  // 0.2 behind the grip marker to 2.8 ahead of it.
  blade.add_surface(PrimitiveMeshes::box(Vec3(0.12f, 0.3f, 3.0f)));
  auto* mi = grip->create_child<MeshInstance3D>("Blade");
  mi->set_mesh(Mesh::create(std::move(blade)));
  // The surface was added without a material, so the override gives the blade its colour.
  mi->set_material_override(mat);
  mi->set_position(Vec3(0, 0, -1.3f));
  // The blade is attached before this move; afterwards scene is empty and the model is reached
  // through root.
  Node3D* root = shot.add(std::move(scene));
  SwordHold().posture(*dynamic_cast<Skeleton3D*>(root->find_child("Skeleton3D", true)));
  shot.look(Vec3(5.0f, 4.5f, -7.0f), Vec3(1.2f, 0.8f, -1.0f));
  Image img = shot.render();
  ASSERT_FALSE(img.empty());
  img.save_png(picture("sword-hold"));
  EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.06f);
}

}  // namespace
}  // namespace vt
