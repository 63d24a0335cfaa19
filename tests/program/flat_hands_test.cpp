// The desk player's hands and pointer in the real main scene: offline and headless, the real rig in
// flat mode, the generated hub with its desk, old man, baskets and the real physics, driven by key
// and mouse events through the engine. The click that captures the pointer only captures it; the
// item wheel follows the captured mouse; a grip key reaches the hand out along the view, so what
// the player looks at an arm's length ahead (the old man's bow, a basket fruit, a dropped item) is
// taken; a held fruit is eaten with E. Every wait is counted in physics frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "engine/core/args.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/flat_walk.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/progress/player_xp.h"
#include "game/rules/inventory.h"
#include "game/rules/tutorial_quests.h"
#include "game/save/save_game.h"
#include "startup/steps.h"
#include "main_scene.h"
#include "tests/program/hub_session.h"
#include "player/monke_player.h"
#include "ui/menu/monke_ui.h"
#include "ui/terminal/computer.h"
#include "world/fruit/fruit.h"
#include "world/town/dropped_item.h"
#include "world/town/old_man.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct FlatHands : HubSession {
  using HubSession::main;
  MonkeUi* ui = nullptr;

  void SetUp() override {
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    ui = main->interface_root();
    ASSERT_NE(ui, nullptr);
  }
  void TearDown() override {
    Input::set_text_focus(nullptr);
    Input::set_mouse_captured(false);
    HubSession::TearDown();
  }
  // Presses a grip key and holds it until `done` (at most 90 frames).
  bool grab(Key k, const std::function<bool()>& done) {
    hub_key(k, true);
    for (int i = 0; i < 90; ++i) {
      steps(1);
      if (done()) return true;
    }
    return false;
  }
  // Walks up to a point as a player would (W), from a metre away, until it is `near` across the ground.
  void walk_up_to(const std::function<Vec3()>& at, float near) {
    const Vec3 a = at();
    stand_before(a, p->global_position() - a, 1.0f);
    hub_key(Key::W, true);
    for (int i = 0; i < 120 && distance_xz(p->global_position(), at()) > near; ++i) {
      look_at(at());
    }
    hub_key(Key::W, false);
    steps(10);
    look_at(at());
  }
  Fruit* basket_fruit_near(const Vec3& to, const std::string& kind = "") {
    Fruit* best = nullptr;
    for (Fruit* f : basket_fruit(*main))
      if (f && !f->gone && f->_held < 0 && f->resting() && (kind.empty() || f->kind == kind))
        if (!best || glm::length(f->body_position() - to) < glm::length(best->body_position() - to)) best = f;
    return best;
  }
};

}  // namespace

TEST_F(FlatHands, TheCapturingClickOnlyCapturesThenTheNextClickPressesTheDesk) {
  Computer* desk = nullptr;
  main->walk([&](Node* n) {
    if (!desk) desk = dynamic_cast<Computer*>(n);
  });
  ASSERT_NE(desk, nullptr);
  // Before the desk's screen, the screen in the middle of the view.
  const Vec3 kb = desk->keyboard_centre();
  const Vec3 screen = desk->body()->global_position();
  stand_before(screen, kb - screen, glm::length(Vec2(kb.x - screen.x, kb.z - screen.z)) + 0.9f);
  ASSERT_FALSE(Input::is_mouse_captured());
  hub_button(MouseButton::LEFT, true, view_middle());
  hub_button(MouseButton::LEFT, false, view_middle());
  steps(3);
  EXPECT_TRUE(Input::is_mouse_captured());
  EXPECT_FALSE(Input::has_text_focus()) << "the capturing click pressed the desk";
  // With the pointer captured a click goes where the dot is.
  look_at(screen);
  hub_button(MouseButton::LEFT, true, view_middle());
  hub_button(MouseButton::LEFT, false, view_middle());
  steps(3);
  EXPECT_TRUE(Input::has_text_focus()) << "a captured click on the desk chooses it";
}

TEST_F(FlatHands, TheCapturedMouseChoosesAWedgeWithoutTurningTheView) {
  hub_button(MouseButton::LEFT, true, view_middle());
  hub_button(MouseButton::LEFT, false, view_middle());
  steps(2);
  ASSERT_TRUE(Input::is_mouse_captured());
  const float yaw = p->look_yaw, pitch = p->look_pitch;
  hub_key(Key::Q, true);
  steps(2);
  ASSERT_TRUE(ui->gesture.is_open);
  struct Way {
    Vec2 px;   // mouse motion per frame
    Vec2 dir;  // the wheel's direction it points (up is +y)
  };
  for (const Way& w : {Way{{20.0f, 0.0f}, {1.0f, 0.0f}}, Way{{0.0f, -20.0f}, {0.0f, 1.0f}}, Way{{-20.0f, 0.0f}, {-1.0f, 0.0f}},
                       Way{{0.0f, 20.0f}, {0.0f, -1.0f}}}) {
    for (int i = 0; i < 15; ++i) {
      hub_motion(w.px);
      steps(1);
    }
    EXPECT_EQ(ui->gesture.selected, ui->gesture.slot_at(w.dir)) << "moving " << w.px.x << "," << w.px.y;
  }
  EXPECT_FLOAT_EQ(p->look_yaw, yaw) << "the wheel's mouse turned the view";
  EXPECT_FLOAT_EQ(p->look_pitch, pitch);
  hub_key(Key::Q, false);
  steps(2);
  EXPECT_FALSE(ui->gesture.is_open);
  // Closed, the mouse turns the view again.
  hub_motion(Vec2(40.0f, 0.0f));
  steps(2);
  EXPECT_NE(p->look_yaw, yaw);
}

TEST_F(FlatHands, TheGripKeyTakesTheOldMansBowHeldOut) {
  auto* old = dynamic_cast<OldMan*>(main->old_man);
  ASSERT_NE(old, nullptr);
  ASSERT_NE(old->offer, nullptr);
  // Walk up and skip his words (E) until he holds the bow out.
  p->teleport(old->ground + old->facing * 1.2f + Vec3(0.0f, 0.3f, 0.0f));
  for (int i = 0; i < 6000 && old->state != "offering"; ++i) {
    if (i % 20 == 0) hub_key(Key::E, true);
    if (i % 20 == 2) hub_key(Key::E, false);
    steps(1);
  }
  ASSERT_EQ(old->state, "offering");
  steps(5);  // the bow is in his hand
  ASSERT_EQ(ui->inventory->count("bow"), 0);
  // Stand in front of him, look at the bow and press the grip key.
  stand_before(old->offer->global_position(), old->facing, 0.45f);
  look_at(old->offer->global_position());
  EXPECT_TRUE(grab(Key::G, [&] { return old->state == "done"; })) << "the bow was not taken";
  hub_key(Key::G, false);
  steps(5);
  EXPECT_EQ(ui->inventory->count("bow"), 1);
}

// The fruit nearest the spawn, walked up to and taken with F: the left hand reaches out to it.
Fruit* take_a_fruit(FlatHands& t) {
  Fruit* f = t.basket_fruit_near(t.main->spawn);
  if (!f) return nullptr;
  t.walk_up_to([&] { return f->body_position(); }, 0.4f);
  return t.grab(Key::F, [&] { return f->_held == 0; }) ? f : nullptr;
}

TEST_F(FlatHands, ATakenFruitIsEatenWithE) {
  Fruit* f = take_a_fruit(*this);
  ASSERT_NE(f, nullptr) << "the fruit was not taken";
  std::string ate;
  f->eaten.connect(f, [&](const std::string& k) { ate = k; });
  hub_key(Key::E, true);
  for (int i = 0; i < 120 && ate.empty(); ++i) steps(1);
  hub_key(Key::E, false);
  hub_key(Key::F, false);
  EXPECT_EQ(ate, f->kind) << "E did not eat the held fruit";
}

// The starter line's first step is eating a fruit: the game's own step tracker pays its gold and
// experience once and moves the step once; a second fruit pays nothing more.
TEST_F(FlatHands, EatingTheFirstFruitPaysTheStarterStepOnce) {
  ASSERT_EQ(TutorialQuests::step(), 0);
  const TutorialStep& first = TutorialQuests::STEPS[0];
  ASSERT_STREQ(first.event, "eat");
  const int64_t gold = ui->inventory->purse, xp = PlayerXp::total;
  auto eat = [&](Fruit* f) {
    bool ate = false;
    f->eaten.connect(f, [&](const std::string&) { ate = true; });
    hub_key(Key::E, true);
    for (int i = 0; i < 120 && !ate; ++i) steps(1);
    hub_key(Key::E, false);
    hub_key(Key::F, false);
    steps(3);
    return ate;
  };
  Fruit* f = take_a_fruit(*this);
  ASSERT_NE(f, nullptr) << "the fruit was not taken";
  ASSERT_TRUE(eat(f)) << "E did not eat the held fruit";
  EXPECT_EQ(TutorialQuests::step(), 1) << "eating did not move the starter step" << tail();
  EXPECT_EQ(ui->inventory->purse, gold + first.gold) << "the step's gold was not paid once";
  EXPECT_EQ(PlayerXp::total, xp + first.xp) << "the step's experience was not paid once";
  Fruit* g = take_a_fruit(*this);
  ASSERT_NE(g, nullptr) << "the second fruit was not taken";
  ASSERT_TRUE(eat(g));
  EXPECT_EQ(TutorialQuests::step(), 1);
  EXPECT_EQ(ui->inventory->purse, gold + first.gold) << "a second fruit paid again";
}

TEST_F(FlatHands, ADroppedItemDeadAheadIsTaken) {
  Input::set_mouse_captured(true);
  const Vec3 eye = p->head_transform().origin;
  const Vec3 fwd(-std::sin(p->look_yaw), 0.0f, -std::cos(p->look_yaw));
  const int64_t before = ui->inventory->count("wood");
  DroppedItem* d = DroppedItem::spawn(main, "wood", eye + fwd * 0.5f - Vec3(0.0f, 0.3f, 0.0f), Vec3(0.0f), nullptr, ui->inventory);
  ASSERT_NE(d, nullptr);
  d->player = p;
  ObjectRef<DroppedItem> ref(d);
  steps(90);  // it lands and floats
  ASSERT_TRUE(ref.valid());
  look_at(d->global_position());
  EXPECT_TRUE(grab(Key::G, [&] { return !ref.valid() || ref->gone; })) << "the item ahead was not taken";
  hub_key(Key::G, false);
  steps(3);
  EXPECT_EQ(ui->inventory->count("wood"), before + 1);
}

// B with a fruit in the hand (its grip key still down) reaches over the shoulder and opens the
// hand there: the fruit is in the bag, and it never left the hand on the way.
TEST_F(FlatHands, BPutsTheHeldFruitInTheBag) {
  Fruit* f = take_a_fruit(*this);
  ASSERT_NE(f, nullptr) << "the fruit was not taken";
  const std::string kind = f->kind;
  const int64_t before = ui->inventory->count(kind);
  bool stored = false, fell = false;
  f->stored.connect(f, [&](const std::string&) { stored = true; });
  hub_key(Key::B, true);
  for (int i = 0; i < 120 && !stored; ++i) {
    steps(1);
    if (!stored && !f->gone && f->_held < 0) fell = true;
  }
  hub_key(Key::B, false);
  hub_key(Key::F, false);
  steps(3);
  EXPECT_FALSE(fell) << "the fruit left the hand before the bag";
  EXPECT_TRUE(stored) << "B did not bag the held fruit";
  EXPECT_EQ(ui->inventory->count(kind), before + 1);
}

// A fruit let go while the mouse sweeps the hand flies the way the hand went, across the view:
// turned away from the basket, the view level, a short sweep to the left and a fast one to the
// right with the key let go during it.
TEST_F(FlatHands, AFruitLetGoWhileTheMouseMovesTheHandIsThrownThatWay) {
  Fruit* f = take_a_fruit(*this);
  ASSERT_NE(f, nullptr) << "the fruit was not taken";
  p->look_yaw += float(M_PI);
  p->look_pitch = 0.0f;
  steps(40);  // the hand comes back from the basket
  ASSERT_EQ(f->_held, 0);
  Input::set_mouse_captured(true);
  const Vec3 right = yaw().xform(Vec3(1, 0, 0));
  hub_button(MouseButton::LEFT, true);
  for (int i = 0; i < 20; ++i) {
    hub_motion(Vec2(-12.0f, 0.0f));
    steps(1);
  }
  const Vec3 from = f->body_position();
  for (int i = 0; i < 3; ++i) {
    hub_motion(Vec2(120.0f, 0.0f));
    steps(1);
  }
  hub_key(Key::F, false);  // let go mid-sweep
  for (int i = 0; i < 2; ++i) {
    hub_motion(Vec2(120.0f, 0.0f));
    steps(1);
  }
  hub_button(MouseButton::LEFT, false);
  EXPECT_LT(f->_held, 0) << "the fruit is still in the hand";
  ASSERT_FALSE(f->gone);
  const Vec3 v = f->_body->linear_velocity();
  EXPECT_GT(glm::dot(v, right), 2.0f) << "thrown at " << v.x << "," << v.y << "," << v.z;
  EXPECT_GT(glm::dot(v, right), std::fabs(glm::dot(v, yaw().xform(Vec3(0, 0, 1))))) << "more along the view than across";
  steps(10);
  EXPECT_GT(glm::dot(f->body_position() - from, right), 0.4f) << "it did not fly to the right";
}

// A fruit a food tap lays out is still the player's until the hand is done with it: the save taken
// while it hangs there or is held counts it (beside the bag, where a restart takes it back), and once
// it is eaten, or dropped (it lies in the world then), the save counts it no more.
TEST_F(FlatHands, AFruitLaidOutOfTheBagIsInTheSaveUntilEatenOrDropped) {
  auto saved = [] {
    const Json s = SaveGame::snapshot();
    int64_t n = 0;
    for (const Json& slot : s["bag"])
      if (jstr(slot, "id") == "orange") n += jint(slot, "count");
    for (const char* store : {"tray", "hand_fruit"})
      for (const Json& e : s[store])
        if (jstr(e, "id") == "orange") n += jint(e, "n");
    return n;
  };
  for (const bool eat : {true, false}) {
    SCOPED_TRACE(eat ? "eaten" : "dropped");
    ui->inventory->add("orange", 1);
    const int64_t before = saved();
    ASSERT_GE(before, 1);
    ui->equip("orange");
    steps(2);
    Fruit* f = Fruit::all.back();
    ASSERT_EQ(f->kind, "orange");
    EXPECT_EQ(saved(), before) << "the laid-out orange is in no store of the save";
    ASSERT_TRUE(grab(Key::G, [&] { return f->_held == 1; })) << "G did not take the fruit";
    EXPECT_EQ(saved(), before) << "the held orange is in no store of the save";
    if (eat) {
      bool ate = false;
      f->eaten.connect(f, [&](const std::string&) { ate = true; });
      hub_key(Key::E, true);
      for (int i = 0; i < 120 && !ate; ++i) steps(1);
      hub_key(Key::E, false);
      ASSERT_TRUE(ate) << "E did not eat it";
    }
    hub_key(Key::G, false);
    steps(3);
    if (!eat) ASSERT_FALSE(f->gone) << "the dropped orange should lie in the world";
    EXPECT_EQ(saved(), before - 1) << "the orange the hand is done with is still counted";
    steps(60);
  }
}

// A food tap at the desk lays the fruit where the right grip key closes the hand: G takes it, and
// B puts it back in the bag.
TEST_F(FlatHands, AFoodTapLaysTheFruitWhereGTakesIt) {
  ui->inventory->add("orange", 1);
  const int64_t before = ui->inventory->count("orange");
  const size_t had = Fruit::all.size();
  ui->equip("orange");
  steps(2);
  ASSERT_EQ(ui->inventory->count("orange"), before - 1);
  ASSERT_GT(Fruit::all.size(), had);
  Fruit* f = Fruit::all.back();
  ASSERT_EQ(f->kind, "orange");
  EXPECT_TRUE(grab(Key::G, [&] { return f->_held == 1; })) << "G did not take the fruit";
  hub_key(Key::B, true);
  for (int i = 0; i < 120 && !f->gone; ++i) steps(1);
  hub_key(Key::B, false);
  hub_key(Key::G, false);
  steps(3);
  EXPECT_EQ(ui->inventory->count("orange"), before) << "B did not bag it";
}
