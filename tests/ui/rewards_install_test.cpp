// The reward effects installed beside the real interface root: the root's first-seen gifts are
// revealed, and a special treasure that a full bag cannot take waits in the root's tray, with the
// reveal saying so, and is not announced a second time.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/label_3d.h"
#include "ui/menu/install.h"
#include "ui/rewards/install.h"
#include "ui/rewards/special_reveal.h"

namespace vt {
namespace {

TEST(RewardsInstall, TheRootsGiftsAndTrayFeedTheReveal) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  SceneTree tree;
  UiSword sword;
  UiInstall ui_with;
  ui_with.sword = &sword;
  MonkeUi* ui = install_interface(tree.root(), std::move(ui_with));
  tree.step(1.0 / 60);
  RewardsInstall with;
  with.ui = ui;
  with.rig.head = [] { return Transform3D(Basis(), Vec3(0, 1.6f, 0)); };
  RewardsInstalled got = install_rewards(tree.root(), std::move(with));
  ASSERT_NE(got.fx, nullptr);
  EXPECT_EQ(RewardFx::main, got.fx);
  EXPECT_EQ(got.fx->bag, ui->inventory);
  for (int i = 0; i < 3; ++i) tree.step(1.0 / 60);  // the sword and axe's first-seen batch passes
  got.fx->queue.clear();
  for (int i = 0; i < 200; ++i) tree.step(1.0 / 60);
  ASSERT_EQ(got.fx->index(), -1);

  ui->give("fish_golden", 1);
  for (int i = 0; i < 3; ++i) tree.step(1.0 / 60);
  EXPECT_EQ(got.fx->batch(), std::vector<std::string>{"fish_golden"}) << "a first gift is revealed";
  for (int i = 0; i < 200; ++i) tree.step(1.0 / 60);

  sword.owned = false;
  tree.step(1.0 / 60);
  ui->inventory->add("wood", 64 * Inventory::SLOTS);
  ASSERT_EQ(ui->inventory->first_free(), -1);
  for (int i = 0; i < SpecialReveal::SLOTS; ++i)
    ASSERT_TRUE(got.fx->special->drop("black_pearl", Vec3(0, 1, -1), ui->inventory));
  got.fx->special_drop("golden_banana", Vec3(0, 1, -1), nullptr);
  EXPECT_EQ(ui->pending_count("golden_banana"), 1) << "kept in the tray, not lost";
  EXPECT_EQ(got.fx->title_text()->text, RewardFx::RARE_TITLE);
  EXPECT_EQ(got.fx->subtitle_text()->text, RewardFx::TRAY_SUBTITLE);
  EXPECT_FALSE(ui->tray_note.empty());
  for (int i = 0; i < 3; ++i) tree.step(1.0 / 60);
  EXPECT_TRUE(got.fx->queue.empty()) << "announced once, as a find";
}

}  // namespace
}  // namespace vt
