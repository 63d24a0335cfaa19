// The desk's keyboard through the generated desk scene in a headless tree with the real physics
// world: keys pulled together and spaced, the rebuilt frame with a well under every key, fingertip
// presses (once on entering, a cooldown, two fingertips on one key press once), the laser's reach,
// and hit boxes that follow the desk when it is moved.
#include <gtest/gtest.h>

#include <cmath>

#include "cards_world.h"
#include "engine/input/input.h"
#include "game/core/settings.h"
#include "ui/terminal/computer.h"
#include "ui/terminal/keyboard_shape.h"

namespace vt {
namespace {
using namespace keyboard;

TEST(KeyboardShape, SpacingPushesOnlyKeysThatShareARowOrColumn) {
  struct Case {
    const char* name;
    AABB a, b;
    Vec3 b_move;
  };
  const float sep = KB_MIN_SEP;
  const Case cases[] = {
      {"overlapping in a row", AABB(Vec3(0, 0, 0), Vec3(0.1f, 0.05f, 0.1f)), AABB(Vec3(0, 0, 0.09f), Vec3(0.1f, 0.05f, 0.1f)),
       Vec3(0, 0, sep + 0.01f)},
      {"close in a column", AABB(Vec3(0, 0, 0), Vec3(0.1f, 0.05f, 0.1f)), AABB(Vec3(0.11f, 0, 0), Vec3(0.1f, 0.05f, 0.1f)),
       Vec3(sep - 0.01f, 0, 0)},
      {"diagonal, no shared row", AABB(Vec3(0, 0, 0), Vec3(0.1f, 0.05f, 0.1f)), AABB(Vec3(0.11f, 0, 0.11f), Vec3(0.1f, 0.05f, 0.1f)),
       Vec3(0)},
      {"touching rows do not share", AABB(Vec3(0, 0, 0), Vec3(0.1f, 0.05f, 0.1f)), AABB(Vec3(0.2f, 0, 0.1f), Vec3(0.1f, 0.05f, 0.1f)),
       Vec3(0)},
      {"far enough already", AABB(Vec3(0, 0, 0), Vec3(0.1f, 0.05f, 0.1f)), AABB(Vec3(0, 0, 0.2f), Vec3(0.1f, 0.05f, 0.1f)), Vec3(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AABB> boxes{c.a, c.b};
    std::vector<Vec3> moved = space_boxes(boxes);
    EXPECT_EQ(moved[0], Vec3(0));
    EXPECT_NEAR(moved[1].x, c.b_move.x, 1e-5f);
    EXPECT_NEAR(moved[1].z, c.b_move.z, 1e-5f);
    EXPECT_EQ(moved[1].y, 0.0f);
  }
  EXPECT_NEAR(glm::length(pulled_centre(Vec3(1, 0.3f, 0), Vec3(0)) - Vec3(0.7905f, 0.3f, 0)), 0.0f, 1e-5f);
}

TEST(KeyboardShape, FrameHasAWellUnderEveryKeyAndOutwardFaces) {
  PlaneRect outer{0, 0, 1, 1};
  std::vector<PlaneRect> wells{{0.2f, 0.2f, 0.4f, 0.4f}, {0.6f, 0.6f, 0.8f, 0.8f}};
  MeshArrays m = frame_mesh(outer, wells, 0.0f, 0.1f);
  ASSERT_TRUE(m.is_valid());
  float floor_y = 0.015f;
  int well_tops = 0;
  for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    Vec3 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c = m.positions[m.indices[t + 2]];
    Vec3 n = m.normals[m.indices[t]];
    // Front-facing from the side the normal points to.
    EXPECT_GT(glm::dot(glm::cross(b - a, c - a), n), 0.0f);
    Vec3 mid = (a + b + c) / 3.0f;
    bool in_well = false;
    for (auto& w : wells) in_well = in_well || (mid.x > w.x0 && mid.x < w.x1 && mid.z > w.z0 && mid.z < w.z1);
    if (n.y > 0.5f) {
      EXPECT_NEAR(mid.y, in_well ? floor_y : 0.1f, 1e-5f);
      well_tops += in_well;
    }
  }
  EXPECT_EQ(well_tops, 4);  // two triangles over each well
}

TEST(KeyboardShape, FingertipPressesOnEnteringOnceAndAfterItsCooldown) {
  HitBox box;
  box.half = Vec3(0.02f);
  std::vector<HitBox> keys{box, box};
  keys[1].inv = Transform3D(Vec3(-0.1f, 0, 0));  // the second key sits at x 0.1
  keys[1].centre = Vec3(0.1f, 0, 0);
  const Vec3 in0(0.0f), in1(0.1f, 0, 0), out(0.0f, 0.2f, 0.0f);
  std::vector<size_t> pressed;
  auto step = [&](std::vector<Vec3> pts, float dt = 0.05f) {
    pressed.clear();
    finger_step(keys, pts, Vec3(0.05f, 0, 0), dt, pressed);
    return pressed;
  };
  EXPECT_EQ(step({in0, in0}), std::vector<size_t>{0});  // two fingertips on one key: one press
  EXPECT_TRUE(step({in0}).empty());                      // resting does not repeat
  EXPECT_TRUE(step({out}).empty());
  EXPECT_TRUE(step({in0}).empty());  // back within the cooldown
  step({out}, 0.3f);
  EXPECT_EQ(step({in0}), std::vector<size_t>{0});
  step({out}, 0.3f);
  EXPECT_EQ(step({in0, in1}), (std::vector<size_t>{0, 1}));  // two keys in one step
  // With no fingertip near the keyboard every key is reset.
  step({Vec3(5, 0, 0)});
  EXPECT_EQ(keys[0].cooldown, 0.0f);
  EXPECT_FALSE(keys[0].inside);
  // The pad reaches past the box.
  step({Vec3(0.02f + PRESS_PAD * 0.9f, 0, 0)});
  EXPECT_EQ(pressed, std::vector<size_t>{0});
}

class Desk : public test::CardsWorld {
 protected:
  Computer* desk = nullptr;
  void SetUp() override {
    CardsWorld::SetUp();
    desk = install_computer(scene, Transform3D(Vec3(2, 0, 3)));
    ASSERT_NE(desk, nullptr);
    frames(2);
  }
};

TEST_F(Desk, KeysAreSpacedAndTheFrameRebuilt) {
  const auto& keys = desk->keys();
  for (const char* label : {"UP", "DOWN", "DEL", "ENTER", "OPT1", "OPT2", "OPT3", "SPACE", "A", "Z", "0", "9"})
    EXPECT_TRUE(keys.count(label)) << label;
  EXPECT_EQ(keys.size(), 44u);
  ASSERT_NE(desk->key_batch(), nullptr);  // 44 keys fit one batch
  EXPECT_FALSE(keys.at("A").mesh->visible());
  // Neighbours in a row stand at least the least gap apart (in model units, scale 0.45).
  auto box = [&](const std::string& l) {
    const MeshInstance3D* m = keys.at(l).mesh;
    return m->mesh()->aabb().transformed(m->transform());
  };
  for (auto [a, b] : {std::pair{"Q", "W"}, {"A", "S"}, {"1", "2"}, {"L", "ENTER"}, {"Q", "A"}}) {
    SCOPED_TRACE(std::string(a) + b);
    AABB A = box(a), B = box(b);
    bool row = A.position.x < B.end().x && B.position.x < A.end().x;
    float gap = row ? std::fabs(B.position.z - A.end().z) : B.position.x - A.end().x;
    if (row) gap = std::min(std::fabs(A.position.z - B.end().z), std::fabs(B.position.z - A.end().z));
    EXPECT_GE(gap, KB_MIN_SEP - 1e-4f);
  }
  // No two keys share any room.
  for (const auto& a : desk->key_order())
    for (const auto& b : desk->key_order())
      if (a < b) { EXPECT_FALSE(box(a).intersects(box(b))) << a << " " << b; }
  auto* frame = dynamic_cast<MeshInstance3D*>(desk->find_child("Keyboard"));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->transform(), Transform3D());
  EXPECT_GT(frame->mesh()->surface_arrays(0).vertex_count(), 44u * 8u);
  // The table and the chair are solid wood.
  bool wood = false;
  desk->find_child("Table")->walk([&](Node* n) { wood = wood || n->get_meta_string("surface") == "wood"; });
  EXPECT_TRUE(wood);
}

TEST_F(Desk, HitBoxesFollowTheDeskWhenMoved) {
  const Vec3 before = desk->key_centre("G");
  const Transform3D old = desk->global_transform();
  desk->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 1.2f), Vec3(-4, 1, 7)));
  desk->moved(old);
  const Vec3 after = desk->key_centre("G");
  Transform3D d = desk->global_transform() * old.affine_inverse();
  EXPECT_LT(glm::length(after - d.xform(before)), 1e-4f);
  // A fingertip at the key's new place presses it; one at its old place presses nothing.
  Vec3 tip = before;
  desk->fingers = [&] { return std::vector<Vec3>{tip}; };
  int start = desk->presses();
  frames(3);
  EXPECT_EQ(desk->presses(), start);
  tip = after;
  frames(3);
  EXPECT_EQ(desk->presses(), start + 1);
  EXPECT_EQ(desk->tabs.typed, "G");
  // The fingertip's orb fades in near the keyboard and goes when the fingertip is far.
  frames(20);
  EXPECT_TRUE(desk->orb(0)->visible());
  EXPECT_LT(glm::length(desk->orb(0)->global_position() - after), 1e-4f);
  EXPECT_FALSE(desk->orb(1)->visible());
  // The laser finds the same key at its new place, from above it (with the fingertip gone, no
  // cooldown holds it).
  tip = after + Vec3(0, 5, 0);
  frames(20);
  EXPECT_FALSE(desk->orb(0)->visible());
  Vec3 up = desk->global_transform().basis.orthonormalized().y();
  auto hit = desk->laser_pick(after + up * 1.0f, -up);
  ASSERT_TRUE(hit.has_value());
  desk->laser_press(*hit);
  EXPECT_EQ(desk->presses(), start + 2);
  desk->laser_press(*hit);  // within the cooldown
  EXPECT_EQ(desk->presses(), start + 2);
}

TEST_F(Desk, LaserReachAndMissing) {
  Vec3 c = desk->keyboard_centre();
  struct Case {
    const char* name;
    Vec3 origin, dir;
    bool hits;
  };
  const Case cases[] = {
      {"from above", c + Vec3(0, 1, 0), Vec3(0, -1, 0), true},
      {"from beyond the range", c + Vec3(0, 4.5f, 0), Vec3(0, -1, 0), false},
      {"passing wide", c + Vec3(0.7f, 1, 0), Vec3(0, -1, 0), false},
      {"pointing away", c + Vec3(0, 1, 0), Vec3(0, 1, 0), false},
  };
  for (const Case& k : cases) EXPECT_EQ(desk->laser_pick(k.origin, k.dir).has_value(), k.hits) << k.name;
}

TEST_F(Desk, UpOnTheFirstTabSelectsTheLastAndPressesSinkTheBatch) {
  desk->press("UP");
  EXPECT_EQ(desk->tabs.tab, TerminalTabs::INFO);
  EXPECT_EQ(desk->crumb()->text, "INFO");
  desk->press("DOWN");
  EXPECT_EQ(desk->tabs.tab, TerminalTabs::ROOM);
  desk->press("K");
  frames(2, 0.02);  // 0.04 s into the press
  int k = desk->keys().at("K").batch;
  ASSERT_GE(k, 0);
  EXPECT_GT(desk->sink()[size_t(k)], 0.5f);
  frames(10, 0.02);
  EXPECT_EQ(desk->sink()[size_t(k)], 0.0f);
  // An unknown label only clicks.
  int start = desk->presses();
  desk->press("F13");
  EXPECT_EQ(desk->presses(), start + 1);
  EXPECT_EQ(desk->tabs.typed, "K");
}

TEST_F(Desk, FlatModeMouseClicksTheKeyItPointsAt) {
  auto* laser = scene->create_child<UiLaser>();
  laser->rig = []() -> std::optional<LaserRig> { return LaserRig{}; };  // flat: the mouse points
  Input::set_mouse_captured(true);  // aims through the view's centre
  Vec3 g = desk->key_centre("G");
  camera->set_transform(Transform3D(Basis::looking_at(Vec3(-0.5f, -0.6f, 0)), g + Vec3(0.5f, 0.6f, 0)));
  frames();
  EXPECT_TRUE(click_centre());
  EXPECT_EQ(desk->tabs.typed, "G");
}

// The real keyboard types only while the player has chosen the desk (a click on its screen or its
// keys) and stays at it; until then, and after Escape or walking away, the keys are the game's, and
// while it types the polled key state that walking reads stays up.
TEST_F(Desk, FlatModeTypesOnTheRealKeyboardOnlyWhileTheDeskIsChosen) {
  auto key = [](vt::Key k) {
    InputEvent ev;
    ev.type = InputEvent::Type::KEY;
    ev.key = k;
    ev.pressed = true;
    Input::dispatch(ev);
    InputEvent up = ev;
    up.pressed = false;
    up.handled = false;
    Input::dispatch(up);
    return ev.handled;
  };
  auto* laser = scene->create_child<UiLaser>();
  laser->rig = []() -> std::optional<LaserRig> { return LaserRig{}; };  // flat: the mouse points
  const Vec3 seat = desk->keyboard_centre() + Vec3(0.6f, 0.7f, 0);
  auto look_at = [&](const Vec3& from, const Vec3& at) {
    camera->set_transform(Transform3D(Basis::looking_at(at - from), from));
    frames();
  };
  const Vec3 screen = desk->body()->global_position();

  // At the desk but not chosen: nothing types and the key stays the game's.
  look_at(seat, desk->keyboard_centre() + Vec3(-2, 0, 0));
  EXPECT_FALSE(key(vt::Key::W));
  EXPECT_EQ(desk->tabs.typed, "");
  EXPECT_FALSE(desk->typing());

  struct Choice {
    const char* how;
    Vec3 at;
    std::string typed;  // what the click itself typed
  };
  for (const Choice& c : {Choice{"a click on the screen", screen, ""}, Choice{"a click on a key", desk->key_centre("G"), "G"}}) {
    SCOPED_TRACE(c.how);
    desk->tabs.typed.clear();
    look_at(seat, c.at);
    EXPECT_TRUE(click_centre());
    EXPECT_TRUE(desk->typing());
    EXPECT_EQ(desk->title()->text, Computer::TYPING_TITLE);
    EXPECT_EQ(desk->tabs.typed, c.typed);
    // Held while typing, a key reads as up to everything that polls (walking, turning).
    InputEvent w;
    w.type = InputEvent::Type::KEY;
    w.key = vt::Key::W;
    w.pressed = true;
    Input::dispatch(w);
    EXPECT_TRUE(w.handled);
    EXPECT_FALSE(Input::is_key_pressed(vt::Key::W));
    w.pressed = false;
    w.handled = false;
    Input::dispatch(w);
    for (vt::Key k : {vt::Key::B, vt::Key::NUM_7, vt::Key::BACKSPACE, vt::Key::NUM_0}) EXPECT_TRUE(key(k));
    EXPECT_EQ(desk->tabs.typed, c.typed + "W" + "B0");
    EXPECT_FALSE(key(vt::Key::F12));  // not a key of the desk: left for others
    // Escape gives the keyboard back: the next W is the game's again.
    EXPECT_TRUE(key(vt::Key::ESCAPE));
    EXPECT_FALSE(desk->typing());
    EXPECT_EQ(desk->title()->text, Computer::TITLE);
    EXPECT_FALSE(key(vt::Key::W));
    InputEvent held;
    held.type = InputEvent::Type::KEY;
    held.key = vt::Key::W;
    held.pressed = true;
    Input::dispatch(held);
    EXPECT_TRUE(Input::is_key_pressed(vt::Key::W));
    held.pressed = false;
    Input::dispatch(held);
  }

  // Walking away gives it back too.
  desk->tabs.typed.clear();
  look_at(seat, screen);
  EXPECT_TRUE(click_centre());
  EXPECT_TRUE(desk->typing());
  look_at(desk->keyboard_centre() + Vec3(8, 1, 0), desk->keyboard_centre());  // across the room
  EXPECT_FALSE(desk->typing());
  EXPECT_FALSE(key(vt::Key::A));
  EXPECT_EQ(desk->tabs.typed, "");
  Input::set_mouse_captured(false);
}

}  // namespace
}  // namespace vt
