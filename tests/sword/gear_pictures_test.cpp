// The gear sheet: every gear id's model upright as the held weapon holds it, swords from their flat
// and the rest from the side, each framed alone, into
// <build>/pictures/gear/sheet.png; every cell must show the model in more than one colour.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/monke_avatar.h"
#include "sword/gear_install.h"
#include "sword/gear_models.h"
#include "tools/shot/sheet.h"
#include "tools/shot/shot.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

constexpr int COLUMNS = 9, CELL = 200;

TEST(GearPictures, GearSheetShowsEveryModel) {
  Shot shot;
  if (!shot.begin({CELL, CELL})) GTEST_SKIP() << "no offscreen GL here";
  Sheet out({CELL, CELL}, COLUMNS, 14);
  for (const GearRow& row : GearModels::GEAR) {
    SCOPED_TRACE(row.id);
    auto holder = std::make_unique<Node3D>(row.id);
    holder->add_child(GearModels::node(row.id));
    Node3D* subject = shot.add(std::move(holder));
    // Swords show their flat, axes, bows and whips their side, all from the sunny side.
    const bool side = std::string(row.kind) != "sword";
    Vec3 dir = glm::normalize(side ? Vec3(-1.0f, 0.2f, -0.35f) : Vec3(-0.3f, 0.2f, -1.0f));
    AABB b = Shot::bounds(subject);
    float r = std::max(glm::length(b.size) * 0.5f, 0.05f);
    shot.look(b.center() + dir * (r / std::sin(deg_to_rad(15.0f))), b.center(), 30.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.02f);
    EXPECT_GT(Shot::colour_count(img, Shot::SKY), 3);
    out.add(img, row.id);
    shot.clear();
  }
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "gear";
  fs::create_directories(dir);
  out.image().save_png((dir / "sheet.png").string());
}

// The player's own body as another camera sees it: the self look, worn armour on the gear
// materials and the stilts along both hands, into <build>/pictures/gear/own_avatar.png.
TEST(GearPictures, TheOwnAvatarWearsArmourAndStilts) {
  install_gear_models();
  Shot shot;
  if (!shot.begin({480, 480})) GTEST_SKIP() << "no offscreen GL here";
  auto made = MonkeAvatar::create();
  ASSERT_TRUE(made);
  MonkeAvatar* a = static_cast<MonkeAvatar*>(shot.add(std::move(made)));
  a->mark_self();
  a->set_armour({{"helmet", "iron_helmet"}, {"chest", "gilded_chest"}, {"belt", "iron_belt"}, {"gloves", "iron_gloves"}});
  a->set_stilts(true);
  const Basis ahead;  // hands pointing forward (-z) and a little down
  const Basis down = Basis::from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-35.0f));
  a->pose(Transform3D(ahead, Vec3(0, 1.0f, 0)),
          {Transform3D(down, Vec3(-0.2f, 0.72f, -0.3f)), Transform3D(down, Vec3(0.2f, 0.72f, -0.3f))});
  // From in front and to the side, so the stilts reaching forward show their length.
  shot.look(Vec3(1.3f, 1.3f, -2.2f), Vec3(0.0f, 0.6f, -0.4f), 40.0f);
  Image img = shot.render();
  ASSERT_FALSE(img.empty());
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "gear";
  fs::create_directories(dir);
  img.save_png((dir / "own_avatar.png").string());
  EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.05f);
  ASSERT_TRUE(a->stilt(0)->visible() && a->stilt(1)->visible());
  // First person, from the eyes down at the hands: the head is gone, the gloves and stilts show.
  a->set_first_person(true);
  a->set_stilts(false);
  a->pose(Transform3D(ahead, Vec3(0, 1.0f, 0)),
          {Transform3D(down, Vec3(-0.2f, 0.72f, -0.3f)), Transform3D(down, Vec3(0.2f, 0.72f, -0.3f))});
  shot.look(Vec3(0.0f, 1.3f, 0.6f), Vec3(0.0f, 0.7f, -0.35f), 60.0f);
  Image fp = shot.render();
  ASSERT_FALSE(fp.empty());
  fp.save_png((dir / "own_avatar_first_person.png").string());
  EXPECT_GT(Shot::coverage(fp, Shot::SKY), 0.05f);
  uninstall_gear_models();
}

}  // namespace
}  // namespace vt
