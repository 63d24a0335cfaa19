// The stump's mirror and wardrobe on the real site with the real generated models and the real
// cosmetics catalogue: when the mirror draws (in front, near, looked at) and where its camera
// stands, that it costs nothing while not looked at and shows the twin only while it draws; the
// wardrobe shut for everyone but bug hunters, its pages, armour hiding hats, one item of a slot at
// a time, and the press button's single press per touch.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/sub_viewport.h"
#include "game/avatar/cosmetics.h"
#include "game/rules/inventory.h"
#include "game/rules/stump.h"
#include "net/replication/bug_beetle.h"
#include "net/replication/monke_net.h"
#include "../game/progress_fixture.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "shop/press_button.h"
#include "world/stump/stump_mirror.h"
#include "world/stump/stump_site.h"
#include "world/stump/stump_wardrobe.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class StumpFixtures : public vt::testing::ProgressTest {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  void SetUp() override {
    ProgressTest::SetUp();
    Stump::reset();
    Cosmetics::reset();
    Cosmetics::bug_hunter = false;
    rig = tree.root()->add_child(std::make_unique<MonkePlayer>());
    rig->set_physics_process(false);
    rig->set_process(false);
    rig->loco.hand_pos = {Vec3(1000.0f), Vec3(1000.0f)};
    site = StumpSite::add_to(tree.root(), Vec3(0.0f), rig, nullptr, &bag);
    frames(1);
  }
  void TearDown() override {
    Cosmetics::bug_hunter = false;
    Cosmetics::reset();
    site->queue_free();
    rig->queue_free();
    tree.step(DT);
    ProgressTest::TearDown();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  // A head at a point of the mirror's frame (glass centre at the origin, the room along +z),
  // looking at a point of that frame.
  Transform3D head_at(StumpMirror* m, const Vec3& eye, const Vec3& look) {
    const Transform3D g = m->global_transform() * Transform3D(Basis(), Vec3(0, StumpMirror::GLASS_Y, 0));
    Transform3D h;
    h.origin = g.xform(eye);
    h.basis = Basis::looking_at(g.xform(look) - h.origin);
    return h;
  }
  SceneTree tree;
  PhysicsServer physics{&tree};
  Inventory bag;
  MonkePlayer* rig = nullptr;
  StumpSite* site = nullptr;
};

TEST_F(StumpFixtures, TheMirrorDrawsOnlyForAHeadInFrontNearAndLookingAtIt) {
  StumpMirror* m = StumpMirror::install(site, rig, nullptr, nullptr);
  struct Case {
    Vec3 eye, look;
    bool wanted;
    const char* what;
  } cases[] = {
      {Vec3(0, 0, 1.0f), Vec3(0), true, "a metre in front, looking at it"},
      {Vec3(0.3f, -0.1f, 2.0f), Vec3(0), true, "to one side, looking at it"},
      {Vec3(0, 0, 0.1f), Vec3(0), false, "0.1 m in front"},
      {Vec3(0, 0, 4.1f), Vec3(0), false, "4.1 m away"},
      {Vec3(0, 0, 1.0f), Vec3(0, 0, 3.0f), false, "looking away"},
      {Vec3(0, 0, -1.0f), Vec3(0), false, "behind the glass"},
  };
  for (const Case& k : cases) EXPECT_EQ(m->wants(head_at(m, k.eye, k.look)), k.wanted) << k.what;
}

// The camera stands at the eye's image behind the glass, the near plane in the glass and the
// frustum through the glass's edges.
TEST_F(StumpFixtures, TheMirrorsCameraIsTheEyesImageBehindTheGlass) {
  StumpMirror* m = StumpMirror::install(site, rig, nullptr, nullptr);
  const Transform3D g = m->global_transform() * Transform3D(Basis(), Vec3(0, StumpMirror::GLASS_Y, 0));
  const Vec3 eye = g.xform(Vec3(0.1f, 0.2f, 1.0f));
  const StumpMirror::Aim a = m->aim_for(eye);
  const Vec3 local = g.affine_inverse().xform(a.xf.origin);
  EXPECT_NEAR(local.x, 0.1f, 1e-4);
  EXPECT_NEAR(local.y, 0.2f, 1e-4);
  EXPECT_NEAR(local.z, -1.0f, 1e-4);
  EXPECT_NEAR(a.near, 1.0f, 1e-4);
  EXPECT_NEAR(a.size * a.near, StumpMirror::GLASS.y, 1e-4);
  EXPECT_NEAR(a.offset.x, 0.1f, 1e-4);
  EXPECT_NEAR(a.offset.y, -0.2f, 1e-4);
  // It looks through the glass into the room (along the mirror's +z).
  const Vec3 forward = -glm::normalize(a.xf.basis.z());
  EXPECT_GT(glm::dot(forward, glm::normalize(g.basis.z())), 0.999f);
}

TEST_F(StumpFixtures, TheMirrorCostsNothingWhileNotLookedAtAndShowsTheTwinOnlyWhileDrawing) {
  auto own = MonkeAvatar::create();
  ASSERT_NE(own, nullptr);
  MonkeAvatar* avatar = tree.root()->add_child(std::move(own));
  StumpMirror* m = StumpMirror::install(site, rig, avatar, nullptr);
  // Shared with the slot, which the mirror still calls after this body ends.
  auto h = std::make_shared<Transform3D>(head_at(m, Vec3(0, 0, 1.5f), Vec3(0, 0, 5.0f)));
  m->head = [h]() -> std::optional<Transform3D> { return *h; };
  frames(30);
  EXPECT_FALSE(m->active());
  EXPECT_EQ(m->renders(), 0);
  EXPECT_EQ(m->view()->update_mode, UpdateMode::DISABLED);
  ASSERT_NE(m->twin(), nullptr);
  EXPECT_FALSE(m->twin()->is_visible_in_tree());
  *h = head_at(m, Vec3(0, 0, 1.5f), Vec3(0));
  frames(30);
  EXPECT_TRUE(m->active());
  EXPECT_EQ(m->renders(), 30);
  EXPECT_EQ(m->view()->update_mode, UpdateMode::ALWAYS);
  EXPECT_TRUE(m->twin()->is_visible_in_tree());
  // The twin stands where the avatar does, seen by the mirror only; the avatar's body is not.
  EXPECT_NEAR(glm::length(m->twin()->global_position() - avatar->global_position()), 0.0f, 1e-4);
  bool twin_on_mirror = true;
  m->twin()->walk([&](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) twin_on_mirror = twin_on_mirror && g->layer_mask() == StumpMirror::MIRROR_LAYER;
  });
  EXPECT_TRUE(twin_on_mirror);
  EXPECT_EQ(m->camera()->cull_mask & StumpMirror::SELF_LAYER, 0u);
  EXPECT_EQ(m->camera()->cull_mask & StumpMirror::GLASS_LAYER, 0u);
  *h = head_at(m, Vec3(0, 0, 1.5f), Vec3(0, 0, 5.0f));
  frames(30);
  EXPECT_FALSE(m->active());
  EXPECT_EQ(m->renders(), 30) << "nothing more drawn once the player looks away";
  // A helmet put on shows on the twin at once.
  avatar->set_armour(WornArmour{{"helmet", "iron_helmet"}});
  *h = head_at(m, Vec3(0, 0, 1.5f), Vec3(0));
  frames(2);
  EXPECT_EQ(m->twin()->armour, avatar->armour);
}

// A view that has not drawn yet holds a blank picture: the glass shows only once the mirror's view
// has drawn, and the dark board behind it until then.
TEST_F(StumpFixtures, TheGlassShowsOnlyOnceTheMirrorsViewHasDrawn) {
  StumpMirror* m = StumpMirror::install(site, rig, nullptr, nullptr);
  auto h = std::make_shared<Transform3D>(head_at(m, Vec3(0, 0, 1.5f), Vec3(0, 0, 5.0f)));
  m->head = [h]() -> std::optional<Transform3D> { return *h; };
  RenderingServer::get().attach(tree);
  frames(20);
  ASSERT_NE(m->glass(), nullptr);
  EXPECT_EQ(m->view()->frames_drawn(), 0u);
  EXPECT_FALSE(m->glass()->is_visible_in_tree()) << "not looked at yet: nothing drawn, no white pane";
  *h = head_at(m, Vec3(0, 0, 1.5f), Vec3(0));
  for (int i = 0; i < 60 && m->view()->frames_drawn() == 0; ++i) {
    EXPECT_FALSE(m->glass()->is_visible_in_tree()) << "frame " << i;
    frames(1);
  }
  ASSERT_GT(m->view()->frames_drawn(), 0u);
  frames(1);
  EXPECT_TRUE(m->glass()->is_visible_in_tree());
  // Looking away keeps the last picture on the glass.
  *h = head_at(m, Vec3(0, 0, 1.5f), Vec3(0, 0, 5.0f));
  frames(5);
  EXPECT_FALSE(m->active());
  EXPECT_TRUE(m->glass()->is_visible_in_tree());
  RenderingServer::get().detach();
}

// The beetle in the mirror: none without a replication hub or for a player who hunts no bugs; for
// a bug hunter the tier its reports reach (the top one from 20 on), crawling over the head the
// mirror shows, seen by the mirror only, and gone as soon as the player looks away.
TEST_F(StumpFixtures, TheMirrorsBeetleShowsTheBugHuntersTier) {
  auto own = MonkeAvatar::create();
  ASSERT_NE(own, nullptr);
  MonkeAvatar* avatar = tree.root()->add_child(std::move(own));
  MonkeNet* hub = tree.root()->add_child(std::make_unique<MonkeNet>());
  StumpMirror* m = StumpMirror::install(site, rig, avatar, hub);
  const Transform3D looking = head_at(m, Vec3(0, 0, 1.5f), Vec3(0));
  auto h = std::make_shared<Transform3D>(looking);
  m->head = [h]() -> std::optional<Transform3D> { return *h; };
  frames(30);
  ASSERT_TRUE(m->active());
  ASSERT_NE(m->beetle(), nullptr);
  EXPECT_FALSE(m->beetle()->is_visible_in_tree()) << "no bug hunter, no beetle";

  struct Case {
    double reports;
    int tier;
    bool horns, gem;
  };
  for (const Case& c : {Case{1, 1, false, false}, Case{3, 2, false, false}, Case{5, 3, false, false},
                        Case{12, 4, true, false}, Case{20, 5, true, true}, Case{64, 5, true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.reports << " reports");
    hub->set_bug_hunter(true, BugBeetle::tier_of(c.reports));
    frames(3);
    BugBeetle* b = m->beetle();
    ASSERT_TRUE(b->is_visible_in_tree());
    EXPECT_EQ(b->tier, c.tier);
    EXPECT_EQ(b->horns[0]->is_visible_in_tree(), c.horns);
    EXPECT_EQ(b->gem->is_visible_in_tree(), c.gem);
    EXPECT_LT(glm::distance(b->global_position(), looking.origin), 0.3f) << "on the head";
  }
  bool mirror_only = true;
  m->beetle()->walk([&](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) mirror_only = mirror_only && g->layer_mask() == StumpMirror::MIRROR_LAYER;
  });
  EXPECT_TRUE(mirror_only);
  EXPECT_EQ(rig->flat_cam ? rig->flat_cam->cull_mask & StumpMirror::MIRROR_LAYER : 0u, 0u) << "the player never sees it";
  // A tier the hub holds out of range shows as the nearest one.
  hub->bug_tier = 9;
  frames(2);
  EXPECT_EQ(m->beetle()->tier, 5);
  // Looking away puts it out with the mirror; a player who stops hunting has none when it draws again.
  *h = head_at(m, Vec3(0, 0, 1.5f), Vec3(0, 0, 5.0f));
  frames(2);
  EXPECT_FALSE(m->beetle()->is_visible_in_tree());
  hub->set_bug_hunter(false);
  *h = looking;
  frames(2);
  EXPECT_TRUE(m->active());
  EXPECT_FALSE(m->beetle()->is_visible_in_tree());
  // Without a replication hub the beetle never shows.
  m->net = nullptr;
  Cosmetics::bug_hunter = true;
  frames(2);
  EXPECT_FALSE(m->beetle()->is_visible_in_tree());
  hub->queue_free();
  avatar->queue_free();
}

TEST_F(StumpFixtures, TheWardrobeIsShutForEveryoneButBugHunters) {
  StumpWardrobe* w = StumpWardrobe::install(site, nullptr, nullptr, &bag);
  ASSERT_NE(w->model(), nullptr) << "the generated wardrobe model is read";
  frames(2);
  EXPECT_FALSE(w->allowed);
  EXPECT_EQ(w->sign()->text, StumpWardrobe::TXT_LOCKED);
  EXPECT_FALSE(w->ui_root()->is_visible_in_tree());
  Cosmetics::bug_hunter = true;
  frames(1);
  EXPECT_TRUE(w->allowed) << "the next physics step opens it";
  EXPECT_EQ(w->sign()->text, StumpWardrobe::TXT_OPEN);
  EXPECT_TRUE(w->ui_root()->is_visible_in_tree());
  // The first door swings out past the front: its own x now points out of the wardrobe's front.
  const Basis shut = Basis::from_axis_angle(Vec3(0, 1, 0), -3.14159265f * 0.5f);
  EXPECT_LT(glm::dot(w->door(0)->transform().basis.x(), shut.x()), 0.0f);
}

TEST_F(StumpFixtures, TheWardrobesPagesTurnRoundAndTheLastHidesItsSpareButtons) {
  Cosmetics::bug_hunter = true;
  StumpWardrobe* w = StumpWardrobe::install(site, nullptr, nullptr, &bag);
  frames(1);
  ASSERT_EQ(w->item_buttons().size(), 3u);
  const int n = int(Cosmetics::ids().size());
  EXPECT_EQ(w->pages(), (n + 2) / 3);
  EXPECT_EQ(w->arrow(1)->text(), strf(">\n1/%d", w->pages()));
  w->turn_page(-1);
  EXPECT_EQ(w->page, w->pages() - 1) << "'<' on the first page goes to the last";
  int shown = 0;
  for (PressButton* b : w->item_buttons()) shown += b->is_visible_in_tree();
  EXPECT_EQ(shown, n - (w->pages() - 1) * 3);
  w->turn_page(1);
  EXPECT_EQ(w->page, 0) << "'>' on the last page goes to the first";
}

TEST_F(StumpFixtures, AHelmetHidesHatsAndASecondHatTakesOffTheFirst) {
  Cosmetics::bug_hunter = true;
  StumpWardrobe* w = StumpWardrobe::install(site, nullptr, nullptr, &bag);
  frames(1);
  const std::vector<std::string> ids = Cosmetics::ids();
  ASSERT_EQ(ids[0], "crown");
  ASSERT_EQ(ids[1], "pilgrim_hat");
  w->press_item(0);
  EXPECT_EQ(Cosmetics::worn_ids(), WornCosmetics{"crown"});
  EXPECT_EQ(w->item_buttons()[0]->text(), "Take it off");
  w->press_item(1);
  EXPECT_EQ(Cosmetics::worn_ids(), WornCosmetics{"pilgrim_hat"}) << "one head item at a time";
  bag.armour["helmet"] = "iron_helmet";
  bag.changed.emit();
  EXPECT_EQ(w->item_buttons()[1]->text(), "Hidden by armour");
  EXPECT_EQ(w->item_buttons()[0]->text(), "Armour hides it");
  w->press_item(0);
  EXPECT_EQ(Cosmetics::worn_ids(), WornCosmetics{"pilgrim_hat"}) << "a hidden item cannot be put on";
  w->press_item(1);
  EXPECT_TRUE(Cosmetics::worn_ids().empty()) << "a hidden item can still be taken off";
}

// At the desk the mouse points as the pointer does: a ray onto a shown button presses it.
TEST_F(StumpFixtures, ThePointerPressesTheWardrobesButtons) {
  Cosmetics::bug_hunter = true;
  auto own = MonkeAvatar::create();
  ASSERT_NE(own, nullptr);
  MonkeAvatar* avatar = tree.root()->add_child(std::move(own));
  StumpWardrobe* w = StumpWardrobe::install(site, avatar, nullptr, &bag);
  frames(1);
  PressButton* b = w->item_buttons()[0];
  const Vec3 front = b->global_transform().xform(Vec3(0, 0, 0.5f));
  const Vec3 dir = glm::normalize(b->global_position() - front);
  ASSERT_TRUE(w->laser_pick(front, dir).has_value());
  w->laser_press(*w->laser_pick(front, dir));
  EXPECT_EQ(Cosmetics::worn_ids(), WornCosmetics{Cosmetics::ids()[0]});
  EXPECT_EQ(avatar->cosmetics, WornCosmetics{Cosmetics::ids()[0]}) << "the own avatar wears it";
  EXPECT_FALSE(w->laser_pick(front + Vec3(0, 5, 0), dir).has_value()) << "a ray past the buttons presses nothing";
  avatar->queue_free();
}

TEST_F(StumpFixtures, AHandRestingOnAButtonPressesItOnceAndQuickTouchesCountOnce) {
  PressButton* b = tree.root()->add_child(PressButton::make("Go"));
  b->set_position(Vec3(20, 0.5f, 0));
  int presses = 0;
  b->pressed.connect(b, [&] { ++presses; });
  frames(1);
  rig->loco.hand_pos[1] = Vec3(20, 0.5f, 0.04f);
  frames(30);
  EXPECT_EQ(presses, 1) << "held inside, it fires once";
  rig->loco.hand_pos[1] = Vec3(1000.0f);
  frames(30);
  rig->loco.hand_pos[1] = Vec3(20, 0.5f, 0.0f);
  frames(2);
  EXPECT_EQ(presses, 2);
  rig->loco.hand_pos[1] = Vec3(1000.0f);
  frames(6);
  rig->loco.hand_pos[1] = Vec3(20, 0.5f, 0.0f);  // 0.2 s after the last press: inside the cooldown
  frames(2);
  EXPECT_EQ(presses, 2);
  b->queue_free();
}

}  // namespace
}  // namespace vt
