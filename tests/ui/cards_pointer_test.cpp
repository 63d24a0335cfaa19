// The controller pointer, the mouse ray and the item chip through real cards in a headless tree
// with scripted controllers.
#include <cmath>

#include "cards_world.h"
#include "ui/cards/held_float.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_laser.h"

namespace vt {
namespace {

using test::CardsWorld;

// A card with one button that answers the pointer the way stations do.
class PressCard : public Panel3D, public LaserTarget {
 public:
  explicit PressCard(bool hands = false) : Panel3D("PressCard"), _hands(hands) {}
  void ready() override {
    setup_beige(Vec2(0.3f, 0.2f));
    // The button spans 0.2 by 0.1 about the card's origin, so its side edges lie 0.1 from the
    // centre. A ray 0.11 to the side misses by a centimetre.
    button_ = button("Go", Vec2(0, 0), Vec2(0.2f, 0.1f), Color(0.6f, 0.8f, 0.5f), [this] { ++clicks; });
    UiLaser::add(this);
  }
  // With leave_registered set, the registry keeps its entry for a card that is about to be freed.
  void exit_tree() override {
    if (!leave_registered) UiLaser::remove(this);
  }
  // The hover follows each answer, so a miss clears it as well. picks counts the questions, hit or
  // miss, which lets a test show that the laser did not ask at all.
  std::optional<Vec3> laser_pick(const Vec3& o, const Vec3& d) override {
    ++picks;
    auto hit = UiLaser::button_hit(button_, o, d);
    button_->hover(bool(hit));
    return hit;
  }
  // The press goes through the button's click(), so presses counts calls from the pointer while
  // clicks counts runs of the button's callback. Comparing the two shows that one press gives one
  // click.
  void laser_press(const Vec3&) override {
    ++presses;
    button_->click();
  }
  bool wants_laser_hand() const override { return _hands; }
  // Calls and hits are counted apart because a target that asks for hands is also told about a
  // hand that points elsewhere.
  void laser_hand(int hand, std::optional<Vec3> hit, bool trigger, bool) override {
    hand_calls++;
    if (hit) hand_hits++;
  }
  UiButton* button_ = nullptr;
  int clicks = 0, presses = 0, picks = 0, hand_calls = 0, hand_hits = 0;
  bool _hands;
  bool leave_registered = false;  // freed without unregistering
};

// The laser's callbacks read rig and menu_open from this fixture, so a test steers the laser by
// changing those fields and then stepping a frame.
class Pointer : public CardsWorld {
 protected:
  void SetUp() override {
    CardsWorld::SetUp();
    laser = scene->create_child<UiLaser>();
    laser->rig = [this]() -> std::optional<LaserRig> { return rig; };
    laser->menu_open = [this] { return menu_open; };
    laser->buzz = [this](int hand, float amp, float secs) { buzzes.push_back(hand); };
    rig.vr = true;
    rig.controllers.resize(2);
    // Both hands start aimed down and out to the sides, clear of the cards that the tests set
    // along -z. A hand hits nothing until a test aims it.
    aim(0, Vec3(-5, 0, 0));
    aim(1, Vec3(5, 0, 0));
  }
  // Points a controller from `from` along dir.
  void aim(int hand, Vec3 at, Vec3 from = Vec3(0, 1.5f, 0)) {
    // The ray runs along at - from, so `at` is a world point and not a direction. The hand must
    // index an existing controller.
    rig.controllers[size_t(hand)].pose = Transform3D(Basis::looking_at(at - from), from);
  }
  // The scene owns the card; the returned pointer is borrowed. The card keeps its default turn, so
  // its face looks along +z, towards the controllers.
  PressCard* card_at(Vec3 at, bool hands = false) {
    auto* c = scene->add_child(std::make_unique<PressCard>(hands));
    c->set_position(at);
    return c;
  }
  UiLaser* laser = nullptr;
  LaserRig rig;
  bool menu_open = false;
  std::vector<int> buzzes;
};

TEST_F(Pointer, ButtonHitsOnlyFromTheFrontAndWithinRange) {
  PressCard* c = card_at(Vec3(0, 1.5f, -2.0f));
  frames();
  UiButton* b = c->button_;
  struct Case {
    const char* what;
    Vec3 from, dir;
    bool hit;
  };
  // The card stands at z = -2, so starting at z = 1.9 gives 3.9 m and a hit, while 2.1 gives 4.1 m
  // and a miss: the reach ends between them. The ray along the face runs parallel to the button
  // and does not cross it.
  for (const Case& k : {Case{"front", {0, 1.5f, 0}, {0, 0, -1}, true},
                        Case{"from behind", {0, 1.5f, -3}, {0, 0, 1}, false},
                        Case{"along the face", {-1, 1.5f, -2}, {1, 0, 0}, false},
                        Case{"4.1 m away", {0, 1.5f, 2.1f}, {0, 0, -1}, false},
                        Case{"3.9 m away", {0, 1.5f, 1.9f}, {0, 0, -1}, true},
                        Case{"beside the button", {0.11f, 1.5f, 0}, {0, 0, -1}, false}}) {
    EXPECT_EQ(bool(UiLaser::button_hit(b, k.from, glm::normalize(k.dir))), k.hit) << k.what;
  }
}

TEST_F(Pointer, NearestTargetTakesThePressAndTheHandHit) {
  PressCard* far = card_at(Vec3(0, 1.5f, -3.0f), true);
  PressCard* near = card_at(Vec3(0, 1.5f, -1.5f), true);
  frames();
  // This ray runs straight down -z through both cards, at 1.5 m and then 3 m, so the distance
  // alone decides which one takes the press.
  aim(1, Vec3(0, 1.5f, -10));
  frames();
  EXPECT_TRUE(laser->dot(1)->visible());
  EXPECT_NEAR(laser->dot(1)->global_position().z, -1.5f, 1e-4);
  EXPECT_FALSE(laser->dot(0)->visible());
  rig.controllers[1].trigger = 0.9f;
  // The hover frame has already added hand hits, so the counts are taken here and the differences
  // below cover just the frame of the pull.
  int near_hits = near->hand_hits, far_hits = far->hand_hits;
  frames();
  EXPECT_EQ(near->presses, 1);
  EXPECT_EQ(far->presses, 0);
  EXPECT_EQ(near->clicks, 1);
  EXPECT_EQ(near->hand_hits - near_hits, 1);
  EXPECT_EQ(far->hand_hits - far_hits, 0);
  EXPECT_GT(far->hand_calls, 0) << "every target that asks hears every hand";
  // One entry over the whole test: the hover frame and the press together buzz once, in the hand
  // that pulled.
  EXPECT_EQ(buzzes, std::vector<int>{1});
}

TEST_F(Pointer, HeldTriggerPressesOnArrivalThenOnlyOnANewPull) {
  PressCard* c = card_at(Vec3(0, 1.5f, -2.0f));
  frames();
  rig.controllers[0].trigger = 1.0f;  // held while pointing at nothing
  frames(3);
  aim(0, Vec3(0, 1.5f, -10));
  frames();
  EXPECT_EQ(c->presses, 1) << "sweeping onto the button with the trigger held presses it";
  frames(30);
  EXPECT_EQ(c->presses, 1) << "keeping it held presses no more";
  // A trigger value of 0.5 counts as let go and 0.6 as a fresh pull. Without the frame between
  // them the laser would not see the release.
  rig.controllers[0].trigger = 0.5f;  // below the pull
  frames();
  rig.controllers[0].trigger = 0.6f;
  frames();
  EXPECT_EQ(c->presses, 2);
}

TEST_F(Pointer, OffWhileTheMenuIsOpenOrWithoutAHeadset) {
  PressCard* c = card_at(Vec3(0, 1.5f, -2.0f));
  frames();
  aim(0, Vec3(0, 1.5f, -10));
  rig.controllers[0].trigger = 1.0f;
  struct Case {
    const char* what;
    bool menu, vr;
    size_t controllers;
  };
  for (const Case& k : {Case{"menu open", true, true, 2}, Case{"menu open in flat mode", true, false, 0},
                        Case{"one controller", false, true, 1}}) {
    menu_open = k.menu;
    rig.vr = k.vr;
    rig.controllers.resize(k.controllers);
    // An unchanged pick count shows that the laser does not even question its targets while it is
    // off, which is stronger than hiding the dot.
    int picks = c->picks;
    frames(5);
    EXPECT_FALSE(laser->dot(0)->visible()) << k.what;
    EXPECT_EQ(c->picks, picks) << k.what;
    EXPECT_EQ(c->presses, 0) << k.what;
    // Shrinking the list dropped the pose and the trigger of the removed controllers, so both are
    // set again before the next case.
    rig.controllers.resize(2);
    aim(0, Vec3(0, 1.5f, -10));
    rig.controllers[0].trigger = 1.0f;
  }
  menu_open = false;
  rig.vr = true;
  // The trigger is still held and on the button when the pointer comes back, which counts as an
  // arrival and gives exactly one press.
  frames();
  EXPECT_EQ(c->presses, 1);
}

TEST_F(Pointer, InFlatModeTheMouseHoversAndClicksLikeAHand) {
  // This card sits at height 0, not 1.5, because the flat ray starts at the camera, which stays at
  // the origin.
  PressCard* c = card_at(Vec3(0, 0, -2.0f), true);
  rig.vr = false;
  rig.controllers.clear();
  Input::set_mouse_captured(true);  // aims through the view's centre
  frames();
  EXPECT_TRUE(c->button_->hovered());
  EXPECT_TRUE(laser->dot(UiLaser::MOUSE_HAND)->visible());
  EXPECT_GT(c->hand_hits, 0) << "drag-and-drop targets hear the mouse as the right hand";
  EXPECT_TRUE(click_centre()) << "a click on a target is handled";
  EXPECT_EQ(c->presses, 1);
  EXPECT_EQ(c->clicks, 1);
  frames(30);
  EXPECT_EQ(c->presses, 1) << "the press comes from the click, not from frames";
  // The turn of 1.2 radians is about 69 degrees, and the card's edge is only about 4 degrees off
  // centre. The frame after it lets the hover be worked out again.
  camera->set_rotation_euler(Vec3(0, 1.2f, 0));  // look away
  frames();
  EXPECT_FALSE(c->button_->hovered());
  EXPECT_FALSE(click_centre()) << "a click at nothing is left for others";
  menu_open = true;
  camera->set_rotation_euler(Vec3(0.0f));
  frames();
  EXPECT_FALSE(click_centre());
  EXPECT_EQ(c->presses, 1);
}

TEST_F(Pointer, FreedTargetsAreSkippedAndLeavingEmptiesTheRegistry) {
  PressCard* a = card_at(Vec3(0, 1.5f, -2.0f));
  card_at(Vec3(1, 1.5f, -2.0f));
  frames();
  EXPECT_EQ(UiLaser::target_count(), 2u);
  // The entry outlives its card here, so the count stays at 2 and the laser must recognise a dead
  // target by itself.
  a->leave_registered = true;
  a->queue_free();
  frames(2);
  EXPECT_EQ(UiLaser::target_count(), 2u);
  // The live card is about 2.24 m away at a slant, within reach and still seen from the front.
  aim(0, Vec3(1, 1.5f, -2));
  frames();
  EXPECT_TRUE(laser->dot(0)->visible()) << "the freed target is skipped, the live one still answers";
  // The second card is alive and has not unregistered, so the zero shows that the departing laser
  // empties the shared registry for whatever comes next.
  laser->queue_free();
  frames();
  EXPECT_EQ(UiLaser::target_count(), 0u);
}

TEST_F(Pointer, MouseRayFindsButtonsOnTheInterfaceLayerOnly) {
  PressCard* c = card_at(Vec3(0, 0, -2.0f));
  auto* wall = scene->create_child<StaticBody3D>("Wall");  // a world body in front, on another layer
  wall->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(2, 2, 0.1f)));
  wall->set_position(Vec3(0, 0, -1.0f));
  frames();
  Input::set_mouse_captured(true);
  // The wall at z = -1 covers the whole ray, so finding the button at 2 m shows that the world
  // layer is ignored.
  EXPECT_EQ(UiButton::under_mouse(scene, 4.0f), c->button_);
  EXPECT_EQ(UiButton::under_mouse(scene, 1.5f), nullptr) << "beyond the ray's length";
  Input::set_mouse_captured(false);
  InputEvent move;
  move.type = InputEvent::Type::MOUSE_MOTION;
  // In the 800 by 600 view the centre is (400, 300), so (20, 20) is near a corner and its ray
  // passes wide of the card.
  move.position = Vec2(20, 20);
  Input::dispatch(move);
  EXPECT_EQ(UiButton::under_mouse(scene, 4.0f), nullptr) << "the free pointer aims off the card";
}

class Chip : public CardsWorld {};

TEST_F(Chip, PlacementPullsTowardsTheEyeOnlyWhenFar) {
  auto* chip = scene->create_child<HeldFloat>();
  chip->build(0.08f);
  struct Case {
    float eye_distance;
    float scale, moved;
  };
  // At 1 m the chip comes 0.1 nearer and shrinks to 0.9. Seen from the remaining 0.9 m it fills
  // the same angle as at full size from 1 m. At 0.15 m nothing changes.
  for (const Case& c : {Case{0.15f, 1.0f, 0.0f}, Case{1.0f, 0.9f, 0.1f}}) {
    Vec3 point(0, 1, -1);
    Vec3 front = point + Vec3(0, 0, HeldFloat::FRONT);
    chip->place(Basis(), point, front + Vec3(0, 0, c.eye_distance));
    EXPECT_NEAR(chip->global_transform().basis.get_scale().x, c.scale, 1e-5);
    EXPECT_NEAR(chip->global_position().z - front.z, c.moved, 1e-5);
  }
}

TEST_F(Chip, ShowsNameAndCountAndAPlaceholderForUnknownItems) {
  auto* chip = scene->create_child<HeldFloat>();
  chip->build(0.08f);
  EXPECT_FALSE(chip->visible());
  chip->show_item("iron_ore", 1);
  EXPECT_TRUE(chip->visible());
  EXPECT_EQ(chip->count_label()->text, "") << "a count of 1 shows no number";
  // This guards the mesh check below: a known item must not already be showing the placeholder.
  EXPECT_NE(chip->icon_node()->mesh(), HeldFloat::item_mesh("no_such_item"));
  chip->show_item("no_such_item", 12);
  EXPECT_EQ(chip->count_label()->text, "12");
  EXPECT_EQ(chip->name_label()->text, "no_such_item") << "the id stands in for a missing name";
  EXPECT_EQ(chip->icon_node()->mesh(), HeldFloat::item_mesh(""));
  chip->animate(0.5f);
  EXPECT_NE(chip->icon_node()->position().y, 0.08f * 0.08f) << "a dragged icon bobs";
  // Dropping clears the id as well as hiding the chip, so the id alone tells whether something is
  // held.
  chip->drop();
  EXPECT_EQ(chip->id, "");
  EXPECT_FALSE(chip->visible());
}

}  // namespace
}  // namespace vt
