// The invitation toast through real nodes: its life, its subtitle, and presses by fingertip, by
// the controller pointer and by the mouse.
#include <map>

#include "cards_world.h"
#include "ui/cards/invite_toast.h"

namespace vt {
namespace {

using test::CardsWorld;

// The toast reaches its surroundings through callbacks that read this fixture. Tests edit invites,
// head and tips, step frames, and then read the answers in accepted and declined, which keep
// repeats so that a double press would show.
class Toast : public CardsWorld {
 protected:
  void SetUp() override {
    CardsWorld::SetUp();
    toast = scene->create_child<InviteToast>();
    // An empty result tells the toast that the invitation is gone; otherwise it gets the raw room
    // code, prefix included.
    toast->invite_room = [this](const std::string& uid) -> std::optional<std::string> {
      auto it = invites.find(uid);
      if (it == invites.end()) return std::nullopt;
      return it->second;
    };
    toast->accept_invite = [this](const std::string& uid) { accepted.push_back(uid); };
    toast->decline_invite = [this](const std::string& uid) { declined.push_back(uid); };
    toast->head = [this]() -> std::optional<Transform3D> { return head; };
    toast->fingertips = [this] { return tips; };
    frames();
  }
  // The world point of a button's centre, a little in front of its face.
  static Vec3 front_of(UiButton* b, float z = 0.01f) { return b->global_transform().xform(Vec3(0, 0, z)); }

  InviteToast* toast = nullptr;
  std::map<std::string, std::string> invites;
  std::vector<std::string> accepted, declined;
  std::optional<Transform3D> head = Transform3D(Basis(), Vec3(0, 1.6f, 0));
  std::vector<Vec3> tips;
};

TEST_F(Toast, SubtitleNamesTheRoom) {
  struct Case {
    const char* room;
    const char* name;
    const char* title;
    const char* subtitle;
  };
  // "P:" introduces a room code, "S:" a store, and a code with neither is a forest lobby. Long
  // text is cut and closed with a dot: the room keeps 16 letters, A to P, and the name keeps
  // "Bartholomew the" with no space before the dot.
  for (const Case& c : {Case{"P:KELP42", "Pip", "Pip wants ye aboard!", "Join their room KELP42?"},
                        Case{"lobby-3", "Pip", "Pip wants ye aboard!", "Join their forest lobby?"},
                        Case{"S:1", "Pip", "Pip wants ye aboard!", "Join their store?"},
                        Case{"P:ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", "A friend wants ye aboard!", "Join their room ABCDEFGHIJKLMNOP.?"},
                        Case{"P:A", "Bartholomew the Longwinded", "Bartholomew the. wants ye aboard!", "Join their room A?"}}) {
    // The map is filled first because show_invite is given just the uid and the name; the room
    // comes back through invite_room.
    invites["u1"] = c.room;
    toast->show_invite("u1", c.name);
    EXPECT_EQ(toast->title()->text, c.title);
    EXPECT_EQ(toast->subtitle()->text, c.subtitle);
  }
}

TEST_F(Toast, StandsBeforeTheFaceAndHidesUnansweredAfterItsTime) {
  invites["u1"] = "P:AB";
  // A quarter turn about y carries the view from -z to -x, so the toast belongs at x = 2 - AHEAD,
  // and its face, its local +z, must point back along +x.
  head = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 1.5707964f), Vec3(2, 1.6f, 0));  // looking along -x
  toast->show_invite("u1", "Pip");
  EXPECT_TRUE(toast->showing());
  EXPECT_NEAR(toast->global_position().x, 2 - InviteToast::AHEAD, 1e-4);
  EXPECT_NEAR(toast->global_position().y, 1.6f - InviteToast::BELOW, 1e-4);
  EXPECT_NEAR(toast->global_transform().basis.z().x, 1.0f, 1e-4) << "its face turns to the player";
  // 240 steps of 0.1 s make 24 s and the toast still stands. Twelve more make 25.2 s and it is
  // gone, so its time ends between the two.
  frames(24 * 10, 0.1);
  EXPECT_TRUE(toast->showing());
  frames(12, 0.1);
  EXPECT_FALSE(toast->showing());
  EXPECT_TRUE(accepted.empty());
  EXPECT_TRUE(declined.empty());
  EXPECT_EQ(invites.count("u1"), 1u) << "a timed-out invitation stays pending";

  // A gaze straight up has no level direction to stand along. The toast is still expected at the
  // full distance, along -z.
  head = Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), 1.5707964f), Vec3(0, 1.6f, 0));  // looking straight up
  toast->show_invite("u1", "Pip");
  EXPECT_NEAR(toast->global_position().z, -InviteToast::AHEAD, 1e-4);
}

TEST_F(Toast, WithdrawnInvitationHidesAtOnce) {
  invites["u1"] = "P:AB";
  toast->show_invite("u1", "Pip");
  frames();
  // Once the map is empty invite_room returns nothing, and a single frame is enough for the toast
  // to notice, long before its time runs out.
  invites.clear();
  frames();
  EXPECT_FALSE(toast->showing());
}

TEST_F(Toast, FingertipPokeAcceptsOnce) {
  invites["u1"] = "P:AB";
  toast->show_invite("u1", "Pip");
  frames();
  // The tip rests 1 cm in front of the face and stays there for 40 frames, about two thirds of a
  // second. A poke that repeated while held would add a second entry to accepted.
  tips = {front_of(toast->accept_button())};
  frames(40);
  EXPECT_EQ(accepted, std::vector<std::string>{"u1"});
  EXPECT_FALSE(toast->showing());
  EXPECT_EQ(toast->from_uid, "");
}

// No laser is in the tree here: the test makes the two calls itself, first the pick that sets the
// hover and then the press at the point it returned.
TEST_F(Toast, PointerHoversAndPressesTheButtonItHits) {
  invites["u2"] = "P:AB";
  toast->show_invite("u2", "Nim");
  frames();
  UiButton* d = toast->decline_button();
  // The eye is 1 m out from the button along its own facing, and the ray runs straight back to the
  // centre of the face.
  Vec3 eye = front_of(d, 1.0f);
  Vec3 dir = glm::normalize(front_of(d, 0.0f) - eye);
  auto hit = toast->laser_pick(eye, dir);
  ASSERT_TRUE(hit);
  EXPECT_TRUE(d->hovered());
  EXPECT_FALSE(toast->accept_button()->hovered());
  toast->laser_press(*hit);
  EXPECT_EQ(declined, std::vector<std::string>{"u2"});
  EXPECT_FALSE(d->hovered()) << "hiding un-hovers the pointer's button";
  EXPECT_FALSE(toast->laser_pick(eye, dir)) << "a hidden toast offers nothing to the pointer";
}

// Without a shared laser in this tree, the click has to be taken by the toast's own mouse
// handling.
TEST_F(Toast, MouseClicksOnlyWhileShowing) {
  invites["u3"] = "P:AB";
  toast->show_invite("u3", "Ola");
  frames();
  // Aim the flat camera at the accept button from 1 m.
  UiButton* a = toast->accept_button();
  // A camera looks along its own -z and the button faces along +z, so giving the camera the
  // button's turn makes it look squarely at the face.
  camera->set_global_transform(Transform3D(a->global_transform().basis, front_of(a, 1.0f)));
  frames();
  toast->hide_toast();
  frames();
  EXPECT_FALSE(click_centre()) << "a hidden toast's buttons are off the layer";
  tips = {front_of(a)};
  frames(5);
  EXPECT_TRUE(accepted.empty()) << "nor does a fingertip at a button's old place do anything";
  tips.clear();
  toast->show_invite("u3", "Ola");
  frames();
  // The toast is placed anew each time it is shown, so the camera is aimed again from the button's
  // present transform. The button itself is the same node as before.
  camera->set_global_transform(Transform3D(a->global_transform().basis, front_of(a, 1.0f)));
  frames();
  EXPECT_TRUE(click_centre());
  EXPECT_EQ(accepted, std::vector<std::string>{"u3"});
}

// With the shared pointer present in flat mode, the click reaches the toast once: the pointer takes
// it first and the toast's own mouse path never sees it.
TEST_F(Toast, FlatModePointerAndToastShareOneClick) {
  auto* laser = scene->create_child<UiLaser>();
  laser->rig = [] { return std::optional<LaserRig>(LaserRig{}); };
  invites["u4"] = "P:AB";
  toast->show_invite("u4", "Ola");
  frames();
  UiButton* d = toast->decline_button();
  int clicks = 0;
  // Listening to the button's own signal catches a second click even if the toast, already hidden
  // by the first, would not report a second decline.
  d->clicked.connect([&] { ++clicks; });
  camera->set_global_transform(Transform3D(d->global_transform().basis, front_of(d, 1.0f)));
  // The capture comes before the frame because the hover is worked out during the frame and must
  // already aim through the centre of the view.
  Input::set_mouse_captured(true);
  frames();
  EXPECT_TRUE(d->hovered()) << "the mouse hovers like a laser";
  EXPECT_TRUE(click_centre());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(declined, std::vector<std::string>{"u4"});
}

}  // namespace
}  // namespace vt
