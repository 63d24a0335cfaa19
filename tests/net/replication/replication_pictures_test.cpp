// Pictures of what replication shows in the world: the bug-hunter beetle at each tier, close up and
// on the avatar's head, and a leave beam landing beside a monke, into <build>/pictures/replication/.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/armour_look.h"
#include "net/replication/bug_beetle.h"
#include "net/replication/leave_beams.h"
#include "player/monke_avatar.h"
#include "tools/shot/shot.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "replication";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

// A beetle that has walked a little, so its legs are mid-stride.
std::unique_ptr<BugBeetle> walked_beetle(int tier) {
  auto b = std::make_unique<BugBeetle>(uint64_t(40 + tier));
  b->set_tier(tier);
  for (int i = 0; i < 50; ++i) b->crawl(Transform3D(), 1.0f, 1.0 / 72.0);
  return b;
}

TEST(ReplicationPictures, TheFiveBeetleTiers) {
  for (int tier = 1; tier <= 5; ++tier) {
    SCOPED_TRACE(tier);
    Shot shot;
    if (!shot.begin({320, 320})) GTEST_SKIP() << "no offscreen GL here";
    auto* b = static_cast<BugBeetle*>(shot.add(walked_beetle(tier)));
    b->set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 0.5f), Vec3(0.0f)));
    // A three-quarter view from the front and above, close enough for the trim to read.
    shot.frame_all();  // sets the clip planes for something this small
    AABB box = Shot::bounds(b);
    Vec3 c = box.center();
    shot.look(c + glm::normalize(Vec3(0.7f, 0.8f, -1.0f)) * 0.075f, c, 40.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(strf("beetle-tier%d", tier)));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.1f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 4);
    shot.end();
  }
}

// On the bare head, and on a helmet (the beetle walks on the helmet's larger shape).
TEST(ReplicationPictures, ABeetleOnTheAvatarsHead) {
  std::string helmet_id;
  for (const ArmourSetRow& row : ArmourLook::SETS)
    if (helmet_id.empty() && !ArmourLook::beetle_shape(std::string(row.set) + "_helmet").empty)
      helmet_id = std::string(row.set) + "_helmet";
  ASSERT_FALSE(helmet_id.empty());
  for (bool helmet : {false, true}) {
    SCOPED_TRACE(helmet);
    Shot shot;
    if (!shot.begin({384, 384})) GTEST_SKIP() << "no offscreen GL here";
    auto made = MonkeAvatar::create();
    ASSERT_TRUE(made);
    auto* avatar = static_cast<MonkeAvatar*>(shot.add(std::move(made)));
    BugBeetle::HeadShape shape;
    if (helmet) {
      avatar->set_armour(WornArmour{{"helmet", helmet_id}});
      shape = ArmourLook::beetle_shape(helmet_id);
    }
    Transform3D head(Basis(), Vec3(0.0f, 1.0f, 0.0f));
    avatar->pose(head,
                 {Transform3D(Basis(), Vec3(-0.3f, 0.6f, -0.2f)), Transform3D(Basis(), Vec3(0.3f, 0.6f, -0.2f))});
    auto* b = static_cast<BugBeetle*>(shot.add(std::make_unique<BugBeetle>(9)));
    b->set_tier(5);
    b->dir = glm::normalize(Vec3(0.35f, 1.0f, 0.3f));
    b->heading = glm::normalize(glm::cross(b->dir, Vec3(1, 0, 0)));
    for (int i = 0; i < 20; ++i) b->crawl(head, 1.0f, 1.0 / 72.0, 0.0f, shape);
    shot.look(head.origin + Vec3(0.42f, 0.3f, -0.38f), head.origin + Vec3(0.0f, 0.05f, 0.08f), 40.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(helmet ? "beetle-on-helmet" : "beetle-on-head"));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.2f);
  }
}

// Just after landing (at its brightest) and half a second into the fade, beside a monke.
TEST(ReplicationPictures, ALeaveBeamLandingBesideAMonke) {
  for (double age : {0.3, 0.8}) {
    SCOPED_TRACE(age);
    Shot shot;
    if (!shot.begin({384, 512})) GTEST_SKIP() << "no offscreen GL here";
    MeshData ground;
    ground.add_surface(PrimitiveMeshes::box(Vec3(40.0f, 0.2f, 40.0f)));
    auto grass = StandardMaterial3D::create();
    grass->albedo_color = Color(0.5f, 0.7f, 0.29f);
    auto floor = std::make_unique<MeshInstance3D>("Ground");
    floor->set_mesh(Mesh::create(std::move(ground)));
    floor->set_material_override(grass);
    floor->set_position(Vec3(0.0f, -0.1f, 0.0f));
    shot.add(std::move(floor));
    auto made = MonkeAvatar::create();
    ASSERT_TRUE(made);
    auto* avatar = static_cast<MonkeAvatar*>(shot.add(std::move(made)));
    avatar->pose(Transform3D(Basis(), Vec3(-2.6f, 0.9f, 0.0f)),
                 {Transform3D(Basis(), Vec3(-2.9f, 0.5f, -0.2f)), Transform3D(Basis(), Vec3(-2.3f, 0.5f, -0.2f))});
    auto* beams = static_cast<LeaveBeams*>(shot.add(std::make_unique<LeaveBeams>()));
    beams->fire(Vec3(0.0f, 0.0f, 0.0f));
    beams->process(age - 2.0 / 60.0);  // the picture's two frames bring it to `age`
    shot.look(Vec3(2.0f, 1.8f, -12.0f), Vec3(-0.8f, 4.0f, 0.0f), 55.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(age < 0.5 ? "leave-beam-landing" : "leave-beam-fading"));
    // The beam is the brightest thing in the picture: a warm near-white column.
    int bright = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        Color c = img.get_pixel(x, y);
        if (c.r > 0.95f && c.g > 0.9f && c.b > 0.6f) ++bright;
      }
    EXPECT_GT(bright, img.width() * img.height() / 100);
  }
}

}  // namespace
}  // namespace vt
