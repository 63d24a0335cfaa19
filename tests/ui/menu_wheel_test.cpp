// The wheel's stick state machine, and the real wheel node's wedges under the interface root.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "ui/menu/install.h"
#include "ui/menu/item_wheel.h"
#include "ui/menu/wheel_gesture.h"

namespace vt {
namespace {

// One tick of a gesture: stick and click go in, and the other three fields hold what must be true
// once update() has run. In selected_after and pick, -1 means no wedge.
struct Step {
  Vec2 stick;
  bool click;
  bool open_after;
  int selected_after;
  int pick;
};

// Plays the steps in order on one fresh gesture, so each row starts from the state the rows before
// it left. update() returns the pick; the open flag and the selection are read after it has run.
void run(const char* name, const std::vector<Step>& steps) {
  SCOPED_TRACE(name);
  WheelGesture g;
  g.slots = 4;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g.update(steps[i].stick, steps[i].click, 1.0 / 72), steps[i].pick);
    EXPECT_EQ(g.is_open, steps[i].open_after);
    EXPECT_EQ(g.selected, steps[i].selected_after);
  }
}

TEST(WheelGesture, OpensOnAClickChoosesByDirectionAndTakesOnRelease) {
  const Vec2 up(0, 1), right(1, 0), mid(0.4f, 0), centre(0, 0);
  run("the stick alone never opens", {{up, false, false, -1, -1}, {up, false, false, -1, -1}, {centre, false, false, -1, -1}});
  run("click pushed right takes the boat on release",
      {{right, true, true, 1, -1}, {right, true, true, 1, -1}, {centre, false, false, -1, 1}});
  run("release without a direction stays open; a second click closes without a pick",
      {{centre, true, true, -1, -1}, {centre, false, true, -1, -1}, {centre, true, false, -1, -1}});
  // With wedge 2 chosen, a stick at 0.4 to the right neither moves the choice to wedge 1 nor
  // counts as a release, and 0.35 to the left still holds it. At 0.1 the wheel closes and returns
  // 2.
  run("between release and point nothing changes",
      {{centre, true, true, -1, -1}, {Vec2(0, -1), false, true, 2, -1}, {mid, false, true, 2, -1},
       {Vec2(-0.35f, 0), false, true, 2, -1}, {Vec2(0.1f, 0), false, false, -1, 2}});
  WheelGesture g;
  g.slots = 4;
  // Wedges run clockwise from up at 0: right is 1, down 2, left 3. A slight lean off the axis
  // stays in the nearest wedge.
  EXPECT_EQ(g.slot_at(Vec2(-1, 0.1f)), 3);
  EXPECT_EQ(g.slot_at(Vec2(0.1f, -1)), 2);
  EXPECT_NEAR(g.slot_dir(1).x, 1.0f, 1e-6f);
}

TEST(ItemWheel, WedgesFollowTheBagAndKeepTheChoice) {
  SceneTree tree;
  UiSword sword;
  UiInstall with;
  with.sword = &sword;
  MonkeUi* ui = install_interface(tree.root(), std::move(with));
  tree.step(1.0 / 60);
  ui->step_wheel(Vec2(1, 0), true, 1.0 / 60);  // open with the boat wedge chosen: nothing owned there
  EXPECT_TRUE(ui->wheel->visible());
  EXPECT_EQ(ui->wheel->name_text(1), "(none)");
  EXPECT_EQ(ui->wheel->centre_text(), "ITEMS");
  ui->give("raft");  // the bag changes while open: the wedge fills, the choice stays
  EXPECT_EQ(ui->wheel->selected(), 1);
  EXPECT_EQ(ui->wheel->name_text(1), "Raft");
  EXPECT_EQ(ui->wheel->centre_text(), "Raft");
  // Twenty steps of 1/60 s give the opening pop a third of a second to reach its full value.
  for (int i = 0; i < 20; ++i) tree.step(1.0 / 60);
  EXPECT_FLOAT_EQ(ui->wheel->pop(), 1.0f);
  ui->step_wheel(Vec2(0), true, 1.0 / 60);  // still clicked: no new press
  ui->step_wheel(Vec2(0), false, 1.0 / 60);  // released: the raft is taken
  EXPECT_FALSE(ui->wheel->visible());
  for (int i = 0; i < 20; ++i) tree.step(1.0 / 60);
  EXPECT_TRUE(ui->wheel->idle());
  EXPECT_FALSE(ui->wheel->pivot()->visible());
}

}  // namespace
}  // namespace vt
