// A picture of remote players' puppets into <build>/pictures/replication/: one posed with a bottle
// and a fruit, two of different fur holding hands, and a big one lifting a small one.
#include <gtest/gtest.h>

#include <filesystem>

#include "net/replication/monke_lift.h"
#include "net/replication/remote_monke.h"
#include "puppet_states.h"
#include "tools/shot/shot.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::vector<float> state(const Vec3& head, const Vec3& h0, const Vec3& h1, float curl) {
  return test::state_of(head, h0, h1, curl);
}

TEST(PuppetPictures, PuppetsHoldingHandsAndLifting) {
  Shot shot;
  if (!shot.begin({640, 400})) GTEST_SKIP() << "no offscreen GL here";
  int made = 0;
  auto make = [&](const std::array<int, 3>& fur, float scale) {
    auto p = std::make_unique<RemoteMonke>();
    p->set_display_name(std::string("PLAYER ") + char('A' + made++));
    EXPECT_TRUE(p->avatar);
    p->set_fur(fur);
    p->set_fx(scale, false);
    return p;
  };
  std::vector<RemoteMonke*> all;
  // Arms up with a bottle and a banana.
  {
    auto p = make({5, 3, 2}, 1.0f);
    p->set_held("", {"potion_giant"}, {"", "banana"});
    p->apply_state(state(Vec3(-1.7f, 1.0f, 0.0f), Vec3(-2.05f, 1.25f, -0.15f), Vec3(-1.35f, 1.25f, -0.15f), 0.2f));
    all.push_back(static_cast<RemoteMonke*>(shot.add(std::move(p))));
  }
  // Two holding hands: each shows the other's hand where its own is.
  const Vec3 meet(0.0f, 0.75f, -0.1f);
  {
    auto a = make({2, 4, 9}, 1.0f);
    a->set_bug_hunter(true, 5);
    a->apply_state(state(Vec3(-0.5f, 1.0f, 0.0f), Vec3(-0.85f, 0.75f, -0.2f), meet, 1.0f));
    auto b = make({9, 6, 2}, 1.0f);
    b->set_cosmetics({"crown"});
    b->apply_state(state(Vec3(0.5f, 1.0f, 0.0f), meet + Vec3(0.04f, 0.0f, 0.0f), Vec3(0.85f, 0.75f, -0.2f), 1.0f));
    b->hand_pin[0] = meet;
    all.push_back(static_cast<RemoteMonke*>(shot.add(std::move(a))));
    all.push_back(static_cast<RemoteMonke*>(shot.add(std::move(b))));
  }
  // A big one lifts a small one in its right hand.
  const Vec3 lift_hand(2.25f, 1.55f, -0.25f);
  {
    auto big = make({9, 9, 9}, 1.3f);
    big->apply_state(state(Vec3(1.75f, 1.3f, 0.0f), Vec3(1.35f, 0.95f, -0.2f), lift_hand, 1.0f));
    auto small = make({3, 8, 3}, 0.5f);
    small->apply_state(state(Vec3(2.3f, 0.5f, 0.0f), Vec3(2.15f, 0.4f, -0.1f), Vec3(2.45f, 0.4f, -0.1f), 0.0f));
    small->pin = lift_hand - Vec3(0.0f, MonkeLift::HANG * 0.5f, 0.0f);
    all.push_back(static_cast<RemoteMonke*>(shot.add(std::move(big))));
    all.push_back(static_cast<RemoteMonke*>(shot.add(std::move(small))));
  }
  for (int i = 0; i < 20; ++i)
    for (RemoteMonke* p : all) p->update(1.0 / 60.0);
  EXPECT_LT(glm::length(all[4]->body_point() - all[4]->pin), 1e-3f);
  EXPECT_EQ(all[2]->hands[0], meet);

  shot.look(Vec3(0.3f, 1.6f, -4.6f), Vec3(0.3f, 0.85f, 0.0f));
  Image img = shot.render();
  ASSERT_FALSE(img.empty());
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "replication";
  fs::create_directories(dir);
  img.save_png((dir / "puppets.png").string());
  EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.08f);
  EXPECT_GE(Shot::colour_count(img, Shot::SKY), 6);

  // Close to the bug hunter's head: the beetle crawls on it.
  const Vec3 head = all[1]->head;
  shot.look(head + Vec3(0.25f, 0.35f, -0.6f), head + Vec3(0.0f, 0.0f, 0.0f), 35.0f);
  Image close = shot.render();
  ASSERT_FALSE(close.empty());
  close.save_png((dir / "puppet-beetle.png").string());
  EXPECT_GE(Shot::colour_count(close, Shot::SKY), 4);
}

}  // namespace
}  // namespace vt
