// The carried menu in a headless tree: opening and leaving, the pointer state machine fed by the
// mouse, a laser and fingertips, the bag grid's drag and drop, and the page texts.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/friends.h"
#include "game/rules/item_table.h"
#include "ui/cards/held_float.h"
#include "ui/cards/panel_3d.h"
#include "ui/item_models.h"
#include "ui/menu/install.h"
#include "ui/menu/item_wheel.h"
#include "ui/menu/menu_kit.h"
#include "ui/menu/menu_text.h"
#include "ui/menu/menu_well.h"
#include "ui/menu/three_menu.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 72;

struct MenuTest : ::testing::Test {
  void SetUp() override {
    Input::reset();
    tree.root()->width = 1280;
    tree.root()->height = 720;
    cam = tree.root()->create_child<Camera3D>("cam");
    cam->set_position(Vec3(0, 1.6f, 0));
    cam->make_current();
    UiInstall with;
    with.rig.vr = [this] { return vr; };
    with.rig.head = [this] { return head; };
    with.rig.camera = [this] { return cam; };
    with.rig.view_size = [] { return Vec2(1280, 720); };
    with.rig.fingertips = [this] { return tips; };
    with.rig.controller = [this](int h) -> std::optional<Transform3D> { return pads[size_t(h)]; };
    with.rig.trigger = [this](int h) { return triggers[size_t(h)]; };
    with.rig.grip = [](int) { return false; };
    with.rig.turn_pitch = [this](float a) {
      look_pitch += a;
      aim();
    };
    with.sword = &sword;
    ui = install_interface(tree.root(), std::move(with));
    tree.step(DT);
    menu = ui->menu;
  }
  void TearDown() override { Input::reset(); }

  void open() {
    ui->open_menu(true);
    for (int i = 0; i < 40; ++i) tree.step(DT);  // past the opening animation
  }
  // A flat point of the centre card in world space.
  Vec3 world_of(Vec2 p) {
    int card = p.x < -(ThreeMenu::W / 2 + ThreeMenu::GAP / 2) ? 1 : p.x > ThreeMenu::W / 2 + ThreeMenu::GAP / 2 ? 2 : 0;
    float cx = card == 1 ? ThreeMenu::LX : card == 2 ? ThreeMenu::RX : 0.0f;
    return menu->card(card)->global_transform().xform(Vec3(p.x - cx, p.y, 0));
  }
  void mouse_to(Vec2 p) {
    Vec3 s = cam->unproject(world_of(p), Vec2(1280, 720));
    InputEvent ev;
    ev.type = InputEvent::Type::MOUSE_MOTION;
    ev.position = Vec2(s.x, s.y);
    Input::dispatch(ev);
  }
  void mouse_button(bool down) {
    InputEvent ev;
    ev.type = InputEvent::Type::MOUSE_BUTTON;
    ev.button = MouseButton::LEFT;
    ev.pressed = down;
    ev.position = Input::mouse_position();
    Input::dispatch(ev);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  // The desk view at look_pitch, the head and the camera together.
  void aim() {
    head = Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), look_pitch), Vec3(0, 1.6f, 0));
    cam->set_global_transform(head);
  }
  // Slot i's stack.
  ItemStack at(int i) { return ui->inventory->slot(i); }

  SceneTree tree;
  PhysicsServer physics{&tree};  // buttons are hit by rays on the interface layer
  Camera3D* cam = nullptr;
  UiSword sword;
  MonkeUi* ui = nullptr;
  ThreeMenu* menu = nullptr;
  bool vr = false;
  float look_pitch = 0.0f;
  Transform3D head{Basis(), Vec3(0, 1.6f, 0)};
  std::optional<std::array<Vec3, 2>> tips;
  std::array<std::optional<Transform3D>, 2> pads;
  std::array<float, 2> triggers{0, 0};
};

TEST_F(MenuTest, OpensInFrontTurnsToTheHeadAndClosesWhenLeft) {
  open();
  EXPECT_TRUE(menu->open);
  Vec3 p = menu->global_position();
  EXPECT_NEAR(p.z, -ThreeMenu::DIST, 1e-4);
  EXPECT_NEAR(p.y, 1.6f - ThreeMenu::DROP, 1e-4);
  ui->give("wood");
  ui->open_menu(true);  // already open: nothing happens
  EXPECT_TRUE(menu->open);
  // Turning the head only turns the cards; walking 1.1 m away closes the menu.
  head = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 1.0f), Vec3(0.3f, 1.6f, 0));
  frames(30);
  EXPECT_TRUE(menu->open);
  EXPECT_NEAR(menu->global_position().z, p.z, 1e-4);
  head.origin = Vec3(1.15f, 1.6f, 0);
  tree.step(DT);
  EXPECT_FALSE(menu->open);
  frames(40);
  EXPECT_FALSE(menu->visible());
}

// A desk player who looks down at the ground or up at the sky and opens the menu sees all of it:
// the view tips toward it until every card, the info card on top included, lies in the window.
// A level view is left alone, and so is a headset's.
TEST_F(MenuTest, AtTheDeskTheMenuOpensWholeInViewWhereverTheViewLooked) {
  cam->fov = 80.0f;  // the desk camera's
  const Vec2 view(1280, 720);
  auto whole_in_view = [&](const std::string& where) {
    for (int c = 0; c < 4; ++c) {
      auto* card = dynamic_cast<Panel3D*>(menu->card(c));
      ASSERT_NE(card, nullptr);
      const Vec2 half = (card->size + Vec2(Panel3D::FRAME_GROW)) * 0.5f;
      for (int k = 0; k < 4; ++k) {
        const Vec3 corner = card->global_transform().xform(Vec3(k & 1 ? half.x : -half.x, k & 2 ? half.y : -half.y, 0));
        const Vec3 in_cam = cam->global_transform().xform_inv(corner);
        const Vec3 s = cam->unproject(corner, view);
        EXPECT_LT(in_cam.z, 0.0f) << where << ": card " << c << " is behind the view";
        EXPECT_TRUE(s.x >= 0 && s.x <= view.x && s.y >= 0 && s.y <= view.y)
            << where << ": a corner of card " << c << " is at (" << s.x << ", " << s.y << ")";
      }
    }
  };
  for (float pitch : {-1.3f, -0.7f, -0.35f, 0.0f, 0.35f, 0.7f, 1.3f}) {
    const std::string where = "opened looking " + std::to_string(pitch) + " rad up";
    ui->open_menu(false);
    frames(40);
    look_pitch = pitch;
    aim();
    open();
    whole_in_view(where);
    if (pitch == 0.0f) {
      EXPECT_EQ(look_pitch, 0.0f) << "a level view needs no turn";
    }
  }
  // In a headset the head is the player's own.
  ui->open_menu(false);
  frames(40);
  vr = true;
  look_pitch = -0.7f;
  aim();
  open();
  EXPECT_EQ(look_pitch, -0.7f);
}

// Opened at the desk (80 degrees across a 1280x720 window), every text of the bag page, the
// names under the items included, is at least 7.5 pixels tall: the desk player reads them from
// where the menu opens.
TEST_F(MenuTest, TheBagPageReadsFromWhereTheMenuOpens) {
  for (const char* id : {"wooden_sword", "boarding_axe", "lucky_doubloon", "fish_snapper", "orange"}) ui->give(id, 3);
  ui->pending.push_back({"iron_ore", 2});  // the tray and its caption show
  open();
  menu->pointer(menu->slot_pos(0), false, 0.0);
  frames(2);
  const float px_per_m_at_1m = 720.0f / (2.0f * std::tan(deg_to_rad(80.0f) * 0.5f));
  for (int c = 0; c < 4; ++c) {
    for (Node* n : menu->card(c)->find_children([](Node* n) { return dynamic_cast<Label3D*>(n) != nullptr; })) {
      auto* l = static_cast<Label3D*>(n);
      if (!l->is_visible_in_tree() || text_trim(l->text).empty()) continue;
      const Transform3D lx = l->global_transform();
      const float em = float(l->font_size) * l->pixel_size * glm::length(lx.basis.y());
      const float px = em / glm::distance(lx.origin, head.origin) * px_per_m_at_1m;
      EXPECT_GE(px, 7.5f) << "card " << c << ": \"" << l->text << "\" is " << px << " px tall";
      // An item's name stays on one line within its well.
      if (l->name() == "text" && l->parent() && l->parent()->name() == "well" && l->font_size == menu_well::NAME_SIZE) {
        EXPECT_LE(l->text_width(), ThreeMenu::SLOT) << "\"" << l->text << "\" runs out of its well";
      }
    }
  }
}

TEST_F(MenuTest, TheMouseHoldsLiftsAndDropsStacksAndClicksButtons) {
  ui->give("wood", 50);
  ui->give("iron", 30);
  ui->give("orange", 3);
  int w = 0, ir = 0, o = 0;
  for (int i = 0; i < Inventory::SLOTS; ++i) {
    if (at(i).id == "wood") w = i;
    if (at(i).id == "iron") ir = i;
    if (at(i).id == "orange") o = i;
  }
  ui->inventory->add("iron", 34);  // 64 iron: one stack
  ui->inventory->move(ir, ir);
  ui->inventory->take("iron", 34);
  open();
  // Wood (50) onto iron (30): different items swap.
  mouse_to(menu->slot_pos(w));
  frames(1);
  mouse_button(true);
  frames(int(ThreeMenu::HOLD / DT) + 2);
  EXPECT_TRUE(menu->dragging);
  mouse_to(menu->slot_pos(ir));
  frames(2);
  mouse_button(false);
  frames(1);
  EXPECT_FALSE(menu->dragging);
  EXPECT_EQ(at(ir), (ItemStack{"wood", 50}));
  EXPECT_EQ(at(w), (ItemStack{"iron", 30}));
  // 50 onto 30 of the same item: 64 in the target, 16 left behind.
  ui->inventory->add("iron", 20);  // into the stack of 30 at w
  ASSERT_EQ(at(w), (ItemStack{"iron", 50}));
  ui->inventory->place(o == 0 ? 1 : 0, "iron", 0);
  int spare = ui->inventory->first_free();
  ui->inventory->place(spare, "iron", 30);
  menu->pointer(menu->slot_pos(w), true, DT);
  menu->pointer(menu->slot_pos(w), true, ThreeMenu::HOLD);
  menu->pointer(menu->slot_pos(spare), true, DT);
  menu->pointer(menu->slot_pos(spare), false, DT);
  EXPECT_EQ(at(spare), (ItemStack{"iron", 64}));
  EXPECT_EQ(at(w), (ItemStack{"iron", 16}));
  // Releasing over a different slot without a lift does nothing; a quick press taps (eats, with a
  // world that makes the fruit).
  ui->world.fruit_kinds = [] { return std::vector<std::string>{"orange"}; };
  ui->world.spawn_fruit = [](const std::string&) {};
  menu->pointer(menu->slot_pos(o), true, DT);
  menu->pointer(menu->slot_pos(w), false, DT);
  EXPECT_EQ(at(o).count, 3);
  menu->pointer(menu->slot_pos(o), true, DT);
  menu->pointer(menu->slot_pos(o), false, DT);
  EXPECT_EQ(at(o).count, 2);
  // The tab buttons are clicked with the mouse.
  mouse_to(Vec2(-0.195f + 0.13f, ThreeMenu::H / 2 + 0.026f));
  mouse_button(true);
  mouse_button(false);
  EXPECT_EQ(menu->tab, 1);
}

// A click on a bag item whose press and release reach the game in one frame (a slow frame, a
// quick finger) still taps it: the fruit is eaten, as with a press held over a frame.
TEST_F(MenuTest, AClickWithinOneFrameStillTapsABagItem) {
  ui->give("orange", 3);
  int o = 0;
  for (int i = 0; i < Inventory::SLOTS; ++i)
    if (at(i).id == "orange") o = i;
  ui->world.fruit_kinds = [] { return std::vector<std::string>{"orange"}; };
  ui->world.spawn_fruit = [](const std::string&) {};
  open();
  mouse_to(menu->slot_pos(o));
  frames(2);
  mouse_button(true);
  mouse_button(false);
  frames(3);
  EXPECT_EQ(at(o).count, 2) << "the click in one frame was a tap";
  EXPECT_FALSE(menu->mouse_down);
  // Held across frames, the same.
  mouse_button(true);
  frames(1);
  mouse_button(false);
  frames(3);
  EXPECT_EQ(at(o).count, 1);
}

TEST_F(MenuTest, ScrollGrabsAndTheirThresholds) {
  for (const char* id : {"wood", "iron", "orange", "green", "banana", "coconut"}) ui->give(id);
  open();
  // A press on an empty slot that moves 0.018+ scrolls the grid; a press on an item that moves
  // before the hold scrolls instead of lifting.
  Vec2 empty_slot = menu->slot_pos(12);
  ASSERT_TRUE(at(12).empty());
  menu->pointer(empty_slot, true, DT);
  EXPECT_EQ(menu->press_target, ThreeMenu::NONE);
  menu->pointer(empty_slot + Vec2(0, 0.01f), true, DT);
  EXPECT_EQ(menu->grab, 0);
  menu->pointer(empty_slot + Vec2(0, 0.1f), true, DT);
  EXPECT_EQ(menu->grab, 3);
  EXPECT_NEAR(menu->gscroll, 0.1 / ThreeMenu::STEP, 1e-3);
  menu->pointer(empty_slot + Vec2(0, 0.1f), false, DT);
  EXPECT_EQ(menu->gscroll_to, 1.0);
  menu->scroll_grid(0, true);
  menu->pointer(menu->slot_pos(0), true, DT);
  EXPECT_EQ(menu->press_target, 0);
  menu->pointer(menu->slot_pos(0) + Vec2(0, -0.03f), true, DT);
  EXPECT_EQ(menu->press_target, ThreeMenu::NONE);
  menu->pointer(menu->slot_pos(0) + Vec2(0, -0.03f), true, 0.3);
  EXPECT_FALSE(menu->dragging);
  menu->pointer(menu->slot_pos(0), false, DT);
  // Rows more than a quarter row outside the window take no pointing.
  menu->scroll_grid(ThreeMenu::grid_max(), true);
  EXPECT_EQ(ThreeMenu::grid_rows(), 10);
  EXPECT_FALSE(menu->slot_shown(0));
  EXPECT_TRUE(menu->slot_shown(49));
  EXPECT_EQ(menu->slot_at(Vec2(ThreeMenu::RX, 0.16f)), ThreeMenu::EQ);
  EXPECT_EQ(menu->slot_at(Vec2(ThreeMenu::LX, 0)), ThreeMenu::STATS_AREA);
}

TEST_F(MenuTest, ALaserClicksAndAFingertipNearTheCardsSwitchesItOff) {
  vr = true;
  ui->give("wood", 5);
  open();
  Vec3 target = world_of(Vec2(-0.195f + 0.13f * 2, ThreeMenu::H / 2 + 0.026f));  // "Friends"
  Vec3 from(0.2f, 1.3f, -0.2f);
  pads[1] = Transform3D(Basis::looking_at(target - from), from);
  tips = std::array<Vec3, 2>{Vec3(-0.3f, 1.0f, 0), Vec3(0.3f, 1.0f, 0)};
  frames(2);
  triggers[1] = 1.0f;
  tree.step(DT);
  tree.step(DT);
  EXPECT_EQ(menu->tab, 4);  // clicked once
  triggers[1] = 0;
  frames(2);
  // A fingertip 5 cm in front of the cards turns its laser off; poking the slot presses it.
  Vec3 slot = world_of(menu->slot_pos(0));
  Vec3 normal = menu->card(0)->global_transform().basis.z();
  normal = glm::normalize(normal);
  menu->set_tab(0);
  tips = std::array<Vec3, 2>{Vec3(-0.3f, 1.0f, 0), slot + normal * 0.05f};
  frames(2);
  EXPECT_EQ(menu->hover_target, 0);
  EXPECT_EQ(menu->press_target, ThreeMenu::NONE);
  tips = std::array<Vec3, 2>{Vec3(-0.3f, 1.0f, 0), slot + normal * 0.005f};
  frames(int(ThreeMenu::HOLD / DT) + 3);
  EXPECT_TRUE(menu->dragging);
  EXPECT_EQ(menu->hand, 1);
}

// Helpers that hold a press past the hold time and release it elsewhere.
void drag(ThreeMenu* m, Vec2 from, Vec2 to) {
  m->pointer(from, true, DT);
  m->pointer(from, true, ThreeMenu::HOLD);
  m->pointer(to, true, DT);
  m->pointer(to, false, DT);
}

TEST_F(MenuTest, GearSlotsTakeOnlyWhatFitsThem) {
  ui->give("bone_helmet");
  ui->give("serpent_helmet");
  ui->give("fish_sardine", 3);
  ui->give("fish_sardine", 60);  // two stacks of the same fish
  open();
  auto slot_of = [&](const std::string& id) {
    for (int i = 0; i < Inventory::SLOTS; ++i)
      if (at(i).id == id) return i;
    return -1;
  };
  auto gear = [](int k) { return Vec2(ThreeMenu::RX + ThreeMenu::EQUIP[size_t(k)].at.x, ThreeMenu::EQUIP[size_t(k)].at.y); };
  drag(menu, menu->slot_pos(slot_of("bone_helmet")), gear(3));  // a helmet on Hands: nothing
  EXPECT_EQ(ui->inventory->armour["helmet"], "");
  drag(menu, menu->slot_pos(slot_of("bone_helmet")), gear(0));
  EXPECT_EQ(ui->inventory->armour["helmet"], "bone_helmet");
  drag(menu, menu->slot_pos(slot_of("serpent_helmet")), gear(0));  // the old piece returns to the bag
  EXPECT_EQ(ui->inventory->armour["helmet"], "serpent_helmet");
  EXPECT_EQ(ui->inventory->count("bone_helmet"), 1);
  // Worn armour dragged onto a slot holding another item swaps that item to where the piece lands.
  int fish = slot_of("fish_sardine");
  drag(menu, gear(0), menu->slot_pos(fish));
  EXPECT_EQ(at(fish).id, "serpent_helmet");
  EXPECT_EQ(ui->inventory->armour["helmet"], "");
  EXPECT_EQ(ui->inventory->count("fish_sardine"), 63);
  // A double tap gathers the other stacks of its item into the tapped slot.
  int first = slot_of("fish_sardine");
  menu->press_cell(first);
  menu->press_cell(first);
  EXPECT_EQ(at(first).count, 63);
  EXPECT_EQ(ui->inventory->count("fish_sardine"), 63);
  // Dragging up to the grid's top edge scrolls it up at 3 rows a second, to row 0.
  menu->scroll_grid(2, true);
  int lower = 15;
  ui->inventory->place(lower, "wood", 5);
  mouse_to(menu->slot_pos(lower));
  frames(1);
  mouse_button(true);
  frames(int(ThreeMenu::HOLD / DT) + 2);
  ASSERT_TRUE(menu->dragging);
  mouse_to(Vec2(-0.1f, ThreeMenu::H / 2));
  frames(1);
  double start = menu->gscroll_to;
  frames(36);  // half a second
  EXPECT_NEAR(start - menu->gscroll_to, 1.5, 0.05);
  frames(40);
  EXPECT_EQ(menu->gscroll_to, 0.0);
  mouse_button(false);
  frames(1);
  EXPECT_EQ(ui->inventory->count("wood"), 5);
}

TEST_F(MenuTest, APlatformCarriesTheOpenMenuAlong) {
  open();
  Vec3 before = menu->global_position();
  Transform3D d(Basis::from_axis_angle(Vec3(0, 1, 0), 0.5f), Vec3(2, 0, 0));
  menu->carry_follow(d);
  EXPECT_NEAR(glm::length(menu->global_position() - d.xform(before)), 0.0f, 1e-4f);
  head = d * head;  // the player moved with it: the menu stays open
  tree.step(DT);
  EXPECT_TRUE(menu->open);
  ui->open_menu(false);
  Vec3 closed_at = menu->global_position();
  menu->carry_follow(d);  // a closed menu ignores the call
  EXPECT_EQ(menu->global_position(), closed_at);
}

// Lifting, dragging, dropping and cancelling in any order never makes or destroys an item.
TEST_F(MenuTest, DragAndDropKeepsEveryItemsTotal) {
  const char* ids[] = {"wood", "iron", "orange", "bone_helmet", "bone_chest", "rope_gloves", "bone_sword",
                       "bone_bow", "fish_sardine", "raft", "serpent_helmet", "bone_axe"};
  std::mt19937 rng(1234);
  for (int i = 0; i < 30; ++i) ui->give(ids[rng() % std::size(ids)], 1 + rng() % 40);
  ui->equip("bone_helmet");
  ui->inventory->add("wood", 64 * 50);  // a full bag, so a tray entry waits as well
  ui->give("iron", 7);
  auto totals = [&] {
    std::map<std::string, int64_t> t;
    for (int i = 0; i < Inventory::SLOTS; ++i)
      if (!at(i).empty()) t[at(i).id] += at(i).count;
    for (const auto& [slot, id] : ui->inventory->armour)
      if (!id.empty()) t[id] += 1;
    for (const auto& [id, n] : ui->pending) t[id] += n;
    return t;
  };
  auto before = totals();
  open();
  std::vector<Vec2> points;
  for (int i = 0; i < Inventory::SLOTS; ++i) points.push_back(menu->slot_pos(i));
  for (const auto& g : ThreeMenu::EQUIP) points.push_back(Vec2(ThreeMenu::RX + g.at.x, g.at.y));
  points.push_back(ThreeMenu::TRAY_AT);
  points.push_back(Vec2(ThreeMenu::LX, 0));
  points.push_back(Vec2(0.5f, 0.5f));
  for (int step = 0; step < 400; ++step) {
    Vec2 from = points[rng() % points.size()], to = points[rng() % points.size()];
    menu->pointer(from, true, DT);
    menu->pointer(from, true, ThreeMenu::HOLD + 0.01);
    if (!menu->dragging) {
      menu->set_tab(0);  // nothing to lift there: cancel, so the release is no tap
      menu->pointer(from, false, DT);
      ASSERT_EQ(totals(), before);
      continue;
    }
    int moves = int(rng() % 3);
    for (int m = 0; m < moves; ++m) menu->pointer(points[rng() % points.size()], true, DT);
    switch (rng() % 4) {
      case 0:
        menu->set_tab(0);  // a cancel
        menu->pointer(to, false, DT);
        break;
      case 1:
        ui->open_menu(false);  // closing cancels (and flushes the tray)
        ui->open_menu(true);
        menu->pointer(to, false, DT);
        break;
      default:
        menu->pointer(to, true, DT);
        menu->pointer(to, false, DT);
    }
    menu->scroll_grid(double(rng() % 7), true);
    SCOPED_TRACE(step);
    ASSERT_EQ(totals(), before);
    if (rng() % 10 == 0) frames(1);
  }
}

TEST(MenuText, SeparatorsHaulTimesAndCollectionPages) {
  EXPECT_EQ(thousands(175000), "175,000");
  EXPECT_EQ(thousands(-1234), "-1,234");
  EXPECT_EQ(thousands(999), "999");
  struct Case {
    double left, rate;
    const char* text;
  } cases[] = {{200, 600, "20 min"}, {18000, 600, "30 h"}, {4, 600, "1 min"}};
  for (const auto& c : cases) EXPECT_EQ(haul_time(c.left, c.rate), c.text);
  EXPECT_EQ(collection_ids().size(), 21u);
  auto none = server_rows(Json::array(), false);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].label, "Quick join: public room");
  auto some = server_rows(Json::parse(R"([{"addr":"127.0.0.1","players":3},{"addr":"x","port":9}])"), true);
  ASSERT_EQ(some.size(), 4u);
  EXPECT_EQ(some[1].label, "Server 127.0.0.1   3 playing");
  EXPECT_EQ(some[1].port, 7777);
  EXPECT_EQ(some[3].label, "(looking for servers...)");
  // Rows from the backend with fields of the wrong type are read, never thrown on.
  const char* odd[] = {
      R"({"addr":7,"port":"7777","players":"many"})", R"({"addr":["x"],"port":1e300,"players":-5})",
      R"({"addr":null,"port":-1,"players":1e30})",     R"({"addr":{"a":1},"port":70000,"players":true})",
      R"({"addr":"host","port":12.5,"players":[1]})",
  };
  for (const char* row : odd) {
    SCOPED_TRACE(row);
    std::vector<MenuRow> rows;
    ASSERT_NO_THROW(rows = server_rows(Json::array({Json::parse(row)}), false));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_GT(rows[1].port, 0);
    EXPECT_LE(rows[1].port, 65535);
  }
  // An id the table lacks still gets a model to show: the one grey stand-in.
  EXPECT_EQ(HeldFloat::item_mesh("no_such_item"), ItemModels::mesh(""));
}

// An item looks the same wherever it is shown: its bag slot, the info card, the dragged chip and
// the wheel's wedge all draw the item models' own mesh of it, as the reward presenter does.
TEST_F(MenuTest, EveryPlaceDrawsTheItemModelsOwnMesh) {
  ui->give("iron_ore", 3);
  ui->give("orange", 2);
  ui->give("bone_sword", 1);
  auto shown = [](Node* root, const std::string& id) {
    int n = 0;
    root->walk([&](Node* node) {
      auto* mi = dynamic_cast<MeshInstance3D*>(node);
      if (mi && mi->is_visible_in_tree() && mi->mesh() == ItemModels::mesh(id)) ++n;
    });
    return n;
  };
  open();
  for (const char* id : {"iron_ore", "orange", "bone_sword"}) {
    SCOPED_TRACE(id);
    int slot = -1;
    for (int i = 0; i < Inventory::SLOTS && slot < 0; ++i)
      if (at(i).id == id) slot = i;
    ASSERT_GE(slot, 0);
    EXPECT_EQ(menu->item_in(slot), id);
    mouse_to(menu->slot_pos(slot));
    frames(3);
    EXPECT_GE(shown(menu, id), 2) << "the slot and the info card";
    mouse_button(true);
    frames(int(ThreeMenu::HOLD / DT) + 2);
    ASSERT_TRUE(menu->dragging);
    int chips = 0;
    menu->walk([&](Node* node) {
      if (auto* chip = dynamic_cast<HeldFloat*>(node); chip && chip->visible())
        chips += chip->icon_node()->mesh() == ItemModels::mesh(id) ? 1 : 0;
    });
    EXPECT_EQ(chips, 1) << "the dragged chip";
    mouse_button(false);
    frames(2);
  }
  ui->open_menu(false);
  frames(30);
  ui->step_wheel(Vec2(0, 1), true, DT);
  frames(10);
  EXPECT_GE(shown(ui->wheel->pivot(), "bone_sword"), 1) << "the weapon wedge";
  ui->step_wheel(Vec2(0), true, DT);
  ui->step_wheel(Vec2(0), false, DT);
}

TEST_F(MenuTest, PagesAndSocialRows) {
  open();
  menu->set_tab(6);
  for (int i = 0; i < 9; ++i) menu->collections().set_page(1, true);
  menu->redraw();
  EXPECT_EQ(menu->collections().page, 4);  // 21 collectables: five pages, the last with one row
  EXPECT_EQ(menu->row_buttons().size(), 1u);
  // A player without an account id is listed under their name and saved by it; a name of any
  // length is cut to what a row holds.
  UiNet::Peer p{"", "KELP"};
  UiNet::Peer loud{"acc-long", std::string(500, 'W')};
  ui->net.peers = [p, loud] { return std::vector<UiNet::Peer>{p, loud}; };
  ui->net.link = [] { return std::string("direct"); };
  ui->net.in_world = [] { return true; };
  int presence_asks = 0;
  ui->net.refresh_presence = [&](std::function<void()> done) {
    ++presence_asks;
    done();
  };
  menu->set_tab(4);
  EXPECT_EQ(presence_asks, 0);  // no saved friends: no query
  auto rows = menu->row_texts();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "KELP   + add");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].size(), MenuButton::MAX_TEXT);
  menu->row_buttons()[0]->press();
  EXPECT_TRUE(Friends::has("KELP"));
  EXPECT_EQ(menu->row_texts()[0], "KELP   FRIEND  (here)");
  menu->row_buttons()[0]->press();  // within the button's cooldown: dropped
  EXPECT_EQ(menu->social().chosen, "");
  frames(30);
  menu->row_buttons()[0]->press();  // select
  EXPECT_EQ(menu->social().chosen, "KELP");
  EXPECT_FALSE(menu->friend_button(1)->shown());  // never on a direct connection
  EXPECT_TRUE(menu->friend_button(2)->shown());
  menu->friend_button(2)->press();
  EXPECT_FALSE(Friends::has("KELP"));
  // Entering the servers tab twice quickly fetches once.
  int fetches = 0;
  std::function<void(Json)> answer;
  ui->net.list_servers = [&](std::function<void(Json)> done) {
    ++fetches;
    answer = done;
  };
  menu->set_tab(5);
  menu->set_tab(5);
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(menu->row_texts().back(), "(looking for servers...)");
  answer(Json::parse(R"([{"addr":"127.0.0.1","port":7777,"players":2}])"));
  EXPECT_EQ(menu->row_texts().back(), "Server 127.0.0.1   2 playing");
  EXPECT_EQ(menu->action_button()->text(), "Leave room");
}

}  // namespace
}  // namespace vt
