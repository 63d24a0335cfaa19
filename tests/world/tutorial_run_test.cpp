// A new player's first run in the real main scene, offline and headless, at the desk: the game
// starts on the sky island with the hub hidden and paused; the sword is pulled from the stone with
// the grip key and the mouse, the wall rises, the guide moves on past it, the big slime is fought
// with the desk stroke, and the drop off the edge brings the world back one object a step and ends
// beside the stump with nothing lost; the finished run is saved and the next start is at the hub.
// Every wait is counted in physics steps.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/paths.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "enemies/combat.h"
#include "enemies/slime.h"
#include "enemies/slime_spawner.h"
#include "game/progress/quest_state.h"
#include "game/rules/player_health.h"
#include "game/save/save_game.h"
#include "player/monke_avatar.h"
#include "sword/monke_sword.h"
#include "tests/program/hub_session.h"
#include "world/tutorial/tutorial_island.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct FirstRun : HubSession {
  TutorialIsland* t = nullptr;
  MonkeSword* sword = nullptr;

  bool first_run() const override { return true; }
  void SetUp() override {
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    t = dynamic_cast<TutorialIsland*>(main->get_node("TutorialIsland"));
    ASSERT_NE(t, nullptr);
    sword = dynamic_cast<MonkeSword*>(main->sword);
    ASSERT_NE(sword, nullptr);
  }
  Vec3 local() const { return p->global_position() - t->origin(); }
  bool until(const std::function<bool()>& pred, int max_steps) {
    for (int i = 0; i < max_steps && !pred(); ++i) steps(1);
    return pred();
  }
  // The view turned and tilted onto a point, by mouse motion.
  void look_at(const Vec3& at) {
    const Vec3 head = p->head_transform().origin;
    const Vec3 d = at - head;
    const float yaw = std::atan2(-d.x, -d.z);
    const float pitch = std::atan2(d.y, std::hypot(d.x, d.z));
    float dy = yaw - p->look_yaw;
    while (dy > 3.14159265f) dy -= 6.2831853f;
    while (dy < -3.14159265f) dy += 6.2831853f;
    hub_motion(Vec2(-dy / 0.003f, -(pitch - p->look_pitch) / 0.003f));
    steps(2);
  }
  // Pulls the sword with the right hand's grip key and the mouse pushed away (the view, and so the
  // reaching hand, goes up). True once it is out.
  bool pull_at_desk() {
    hub_button(MouseButton::LEFT, true);  // the click captures the pointer
    hub_button(MouseButton::LEFT, false);
    steps(2);
    // Walk up to the stone, then look at the hilt.
    for (int i = 0; i < 400; ++i) {
      const Vec3 h = t->hilt(), at = p->global_position();
      if (std::hypot(h.x - at.x, h.z - at.z) < 0.35f) break;  // within an arm: the reach stops on the hilt
      look_at(h);
      hub_key(Key::W, true);
      steps(1);
    }
    hub_key(Key::W, false);
    steps(20);
    look_at(t->hilt());
    hub_key(Key::G, true);
    const bool took = until([&] { return t->_held >= 0; }, 120);
    EXPECT_TRUE(took) << "the grip closed on the hilt; hand "
                      << glm::distance(p->hand_transform(1).origin, t->hilt()) << " m from it";
    for (int i = 0; i < 60 && t->state == "stone"; ++i) {
      hub_motion(Vec2(0.0f, -12.0f));
      steps(1);
    }
    hub_key(Key::G, false);
    steps(2);
    return t->state == "open";
  }
};

TEST_F(FirstRun, FromTheStoneToTheStumpAndSavedAcrossARestart) {
  // On the island, the hub hidden and paused, the sword waiting in the stone.
  EXPECT_EQ(t->state, "stone");
  EXPECT_LT(std::hypot(local().x - t->spawn_at.x, local().z - t->spawn_at.z), 1.5f);
  EXPECT_FALSE(sword->owned);
  EXPECT_TRUE(sword->visible());
  EXPECT_LT(glm::distance(sword->global_position(), t->hilt()), 0.01f);
  ASSERT_NE(main->view, nullptr);
  EXPECT_FALSE(main->view->visible());
  EXPECT_EQ(main->view->process_mode(), ProcessMode::Disabled);
  EXPECT_TRUE(t->sea->visible());
  EXPECT_EQ(p->respawn_at, t->to_world(t->spawn_at));
  ASSERT_NE(t->slime, nullptr) << "the big slime waits behind the wall";
  // Until the sword is out its ground stops short of the wall; on its own side it finds the island.
  EXPECT_TRUE(std::isnan(t->slime->ground_at(t->to_world(Vec3(t->_wall_x + 1.0f, 0.0f, 0.0f)))));
  EXPECT_FALSE(std::isnan(t->slime->ground_at(t->to_world(Vec3(TutorialIsland::SLIME_X, 0.0f, 0.0f)))));

  // A later batch of the loading: what shows is hidden and noted, what was hidden only paused; a
  // child added after the last call is left alone.
  auto* shown = main->add_child(std::make_unique<Node3D>("LateShown"));
  auto* hidden = main->add_child(std::make_unique<Node3D>("LateHidden"));
  hidden->hide();
  t->hide_world(main);
  EXPECT_FALSE(shown->visible());
  EXPECT_EQ(hidden->process_mode(), ProcessMode::Disabled);
  auto* after = main->add_child(std::make_unique<Node3D>("AfterLast"));
  // What each child of the main scene shows and how it runs now, to compare after the landing.
  std::vector<std::pair<Node*, ProcessMode>> paused;
  for (auto& [ref, mode] : t->_off_modes)
    if (Node* n = ref.get()) paused.emplace_back(n, mode);
  std::vector<Node3D*> noted;
  for (auto& r : t->hide_nodes)
    if (Node3D* n = r.get()) noted.push_back(n);
  const size_t children = main->child_count();
  ASSERT_FALSE(paused.empty());

  // Pulled at the desk: open, the sword in the right hand, the wall rising and passable.
  ASSERT_TRUE(pull_at_desk()) << "the sword rose " << t->sword_lift << " m";
  EXPECT_TRUE(sword->owned);
  EXPECT_EQ(sword->holder, 1);
  EXPECT_EQ(t->guide_step, 1);
  EXPECT_EQ(t->_wall_body->collision_layer(), 0u);
  EXPECT_TRUE(t->slime->is_physics_processing());
  steps(int(TutorialIsland::WALL_TIME * 60.0f) + 5);
  EXPECT_NEAR(t->wall->position().y, t->_wall_y0 + TutorialIsland::WALL_LIFT, 1e-3f);
  t->pull_out(0);
  EXPECT_EQ(sword->holder, 1) << "a second pull does nothing";

  // Past the wall the guide moves on to the slime and the edge.
  p->teleport(t->to_world(Vec3(t->_wall_x - 1.2f, 1.0f, 0.0f)));
  EXPECT_TRUE(until([&] { return t->guide_step == 2; }, 30));

  // Off the edge: falling, the world coming back one object a step, landing beside the stump.
  p->teleport(t->to_world(Vec3(TutorialIsland::FALL_X - 1.5f, 0.5f, 0.0f)));
  ASSERT_TRUE(until([&] { return t->state == "falling"; }, 600));
  EXPECT_EQ(p->respawn_at, t->stump_top + Vec3(0.0f, 0.5f, 0.0f));
  steps(3);
  EXPECT_EQ(t->_back_at, 3u) << "one object back a step";
  EXPECT_FALSE(t->sea->visible());
  ASSERT_TRUE(until([&] { return t->state == "off"; }, 6000)) << "still at " << p->global_position().y;
  EXPECT_LT(p->global_position().y, t->origin().y - 20.0f);
  EXPECT_TRUE(json_truthy(QuestState::flag(TutorialIsland::ID, TutorialIsland::FLAG)));
  EXPECT_FALSE(t->_island->visible());
  EXPECT_EQ(t->_body->collision_layer(), 0u);
  EXPECT_EQ(p->respawn_at, t->stump_top + Vec3(0.0f, 0.5f, 0.0f));
  EXPECT_TRUE(sword->owned);
  EXPECT_FALSE(t->slime->alive()) << "the big slime is gone without pay-out";
  // Nothing lost: every child still there, each paused one back in its mode, each hidden one shown.
  EXPECT_EQ(main->child_count(), children);
  for (auto& [n, mode] : paused) EXPECT_EQ(n->process_mode(), mode) << n->name();
  for (Node3D* n : noted) EXPECT_TRUE(n->visible()) << n->name();
  EXPECT_TRUE(main->view->visible());
  EXPECT_TRUE(shown->visible());
  EXPECT_FALSE(hidden->visible()) << "hidden before the run, hidden after it";
  EXPECT_TRUE(after->visible());

  // The next start: the flag is in the save, the game starts at the hub with the sword at the hip.
  MainScene::save_everything();
  while (tree.root()->child_count() > 0) tree.root()->remove_child(tree.root()->get_child(0));
  SaveGame::reset();
  QuestState::reset();
  Paths::reset();
  auto made = std::make_unique<MainScene>();
  main = made.get();
  tree.set_current_scene(main);
  tree.root()->add_child(std::move(made));
  for (int i = 0; i < 40000 && !main->world_done; ++i) ASSERT_TRUE(tree.step(1.0 / 30)) << tail();
  auto* again = dynamic_cast<TutorialIsland*>(main->get_node("TutorialIsland"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->state, "off");
  EXPECT_EQ(again->get_node("SkyIsland"), nullptr);
  EXPECT_TRUE(dynamic_cast<MonkeSword*>(main->sword)->owned);
  EXPECT_TRUE(main->view->visible());
  EXPECT_LT(glm::distance(main->player->global_position(), main->spawn), 30.0f);
}

TEST_F(FirstRun, TheGuideSaysTheDeskKeysOverTheOrb) {
  // At the desk each step of the guide shows, over the orb, the keys for what it asks: pulling the
  // sword, then fighting, grabbing and eating, then the way down; the fall takes the words away.
  auto hint = [&]() -> Label3D* {
    auto* l = dynamic_cast<Label3D*>(t->find_child("GuideHint", true));
    return l && l->is_visible_in_tree() ? l : nullptr;
  };
  steps(2);
  ASSERT_NE(hint(), nullptr) << "the first step's words show";
  EXPECT_LT(glm::distance(hint()->global_position(), t->orb->global_position()), 0.6f) << "by the orb";
  struct Says {
    int step;
    std::vector<std::string> words;
  };
  const Says says[] = {{0, {"W A S D", "hold G", "mouse"}},
                       {1, {"left mouse button", "F and G", "E eats"}},
                       {2, {"edge"}}};
  for (const Says& w : says) {
    if (w.step == 1) t->pull_out(1);
    if (w.step == 2) {
      p->teleport(t->to_world(Vec3(t->_wall_x - 1.2f, 1.0f, 0.0f)));
      ASSERT_TRUE(until([&] { return t->guide_step == 2; }, 30));
    }
    steps(2);
    ASSERT_NE(hint(), nullptr) << "step " << w.step;
    for (const std::string& k : w.words)
      EXPECT_NE(hint()->text.find(k), std::string::npos) << "step " << w.step << " says " << k << ": " << hint()->text;
  }
  p->teleport(t->to_world(Vec3(TutorialIsland::FALL_X - 1.5f, 0.5f, 0.0f)));
  ASSERT_TRUE(until([&] { return t->state == "falling"; }, 600));
  EXPECT_EQ(hint(), nullptr) << "nothing over the world on the way down";
}

// A new desk player starts facing the stone a few steps off: a short tap of W does not carry the
// body past it, and holding W reaches it within a couple of seconds.
TEST_F(FirstRun, TheStartFacesTheStoneAFewStepsOff) {
  ASSERT_EQ(t->state, "stone");
  steps(30);
  const Vec3 stone = t->to_world(t->stone);
  const Vec3 to = stone - p->global_position();
  const Vec3 view = -p->head_transform().basis.z();
  EXPECT_GT(glm::dot(glm::normalize(Vec3(to.x, 0, to.z)), glm::normalize(Vec3(view.x, 0, view.z))), 0.98f)
      << "the view is not on the stone";
  const Vec3 way = glm::normalize(Vec3(to.x, 0.0f, to.z));
  auto short_of = [&] { return glm::dot(stone - p->global_position(), way); };
  // A tap of 0.8 s.
  hub_key(Key::W, true);
  for (int i = 0; i < int(std::lround(0.8 / vt::testing::HUB_STEP)); ++i) steps(1);
  hub_key(Key::W, false);
  steps(30);
  EXPECT_GT(short_of(), TutorialIsland::STONE_SIZE.x) << "a tap walked up to the stone or past it";
  // Held on, W gets there soon.
  const bool reached = until([&] {
    hub_key(Key::W, true);
    return short_of() < TutorialIsland::STONE_SIZE.x;
  }, int(2.5 / vt::testing::HUB_STEP));
  hub_key(Key::W, false);
  EXPECT_TRUE(reached) << "still " << short_of() << " m short of the stone";
}

// At the desk the guide's words stay where the player looks: turned away from the orb, or past it,
// they come before the view; turned back to it, they go back over the orb.
TEST_F(FirstRun, TheGuidesWordsStayBeforeTheView) {
  auto hint = [&]() -> Label3D* {
    auto* l = dynamic_cast<Label3D*>(t->find_child("GuideHint", true));
    return l && l->is_visible_in_tree() ? l : nullptr;
  };
  steps(10);
  ASSERT_NE(hint(), nullptr);
  auto before_view = [&] {
    const Transform3D eye = p->head_transform();
    const Vec3 to = hint()->global_position() - eye.origin;
    const Vec3 view = -eye.basis.z();
    return glm::dot(glm::normalize(Vec3(to.x, 0, to.z)), glm::normalize(Vec3(view.x, 0, view.z)));
  };
  // Past the stone, walking on toward the wall: the orb over the stone is behind.
  p->teleport(t->to_world(Vec3(t->stone.x - 2.0f, t->stone.y + 1.0f, 0.0f)));
  p->face_toward(Vec3(-1.0f, 0.0f, 0.0f));
  steps(90);
  ASSERT_NE(hint(), nullptr);
  EXPECT_GT(before_view(), 0.9f) << "the words hang behind the player";
  EXPECT_LT(glm::distance(hint()->global_position(), p->head_transform().origin), 4.0f) << "too far to read";
  // Turned back to the stone: over the orb again.
  p->face_toward(t->to_world(t->stone) - p->global_position());
  steps(90);
  EXPECT_LT(glm::distance(hint()->global_position(), t->orb->global_position()), 0.6f) << "not back by the orb";
}

TEST_F(FirstRun, TheBigSlimeKeepsToThePathWhereADeskPlayerReachesIt) {
  // Let loose and left alone for two minutes, then chased past: the big slime stays on the path's
  // floor between the banks, short of the edge, where the player walks up to it.
  t->pull_out(1);
  Slime* big = t->slime;
  ASSERT_NE(big, nullptr);
  PlayerHealth::god = true;
  const float floor_mid = t->_ground_y(TutorialIsland::SLIME_X, 0.0f);
  float worst_rise = 0.0f, worst_z = 0.0f, least_x = 1e9f;
  auto watch = [&](int n) {
    for (int i = 0; i < n; ++i) {
      steps(1);
      if (!big->alive() || big->state != Slime::State::REST) continue;  // where it lands, not its arcs
      const Vec3 l = big->global_position() - t->origin();
      worst_rise = std::max(worst_rise, l.y - floor_mid);
      worst_z = std::max(worst_z, std::fabs(l.z));
      least_x = std::min(least_x, l.x);
    }
  };
  p->teleport(t->to_world(t->stone + Vec3(0.6f, 0.9f, 0.0f)));
  watch(120 * 60);
  // The player comes by on the bank's foot and on toward the edge: it follows on the path.
  for (float z : {2.6f, -2.6f}) {
    p->teleport(t->to_world(Vec3(TutorialIsland::SLIME_X + 1.0f, 1.0f, z)));
    watch(10 * 60);
    p->teleport(t->to_world(Vec3(TutorialIsland::FALL_X + 2.0f, 1.0f, 0.0f)));
    watch(10 * 60);
  }
  PlayerHealth::god = false;
  EXPECT_LT(worst_rise, 0.5f) << "it climbed a bank";
  // The banks start about 3 m either side of the middle and have risen half a metre by 3.3 m; where
  // on their foot a chase ends varies with the machine's load, as time-sliced loading lands in other frames.
  EXPECT_LT(worst_z, 3.3f) << "it left the path";
  EXPECT_GT(least_x, TutorialIsland::FALL_X + 2.0f) << "it went to the edge";
}

TEST_F(FirstRun, GripsThatMissTheHiltOrLetGoLeaveTheSwordInTheStone) {
  // A grip pressed away from the hilt does not take hold, even when the hand then comes to it.
  p->grip = {false, true};
  steps(2);
  EXPECT_EQ(t->_held, -1);
  p->grip = {false, false};
  steps(2);
  // Held and let go before the hand rose far enough: back to rest in the stone.
  t->_held = 1;
  t->_from = p->hand_transform(1).origin - Vec3(0.0f, 0.1f, 0.0f);
  p->grip = {false, true};
  t->_was_grip = {false, true};
  steps(1);
  EXPECT_GT(t->sword_lift, 0.0f);
  EXPECT_EQ(t->state, "stone");
  p->grip = {false, false};
  steps(1);
  EXPECT_EQ(t->_held, -1);
  EXPECT_EQ(t->sword_lift, 0.0f);
  EXPECT_EQ(t->state, "stone");
}

TEST_F(FirstRun, JumpingBeforeThePullStillEndsWithTheSword) {
  // Off the island from the stone: the run ends the same way, the sword given at the hip.
  p->teleport(t->to_world(Vec3(TutorialIsland::FALL_X - 1.5f, 0.5f, 0.0f)));
  ASSERT_TRUE(until([&] { return t->state == "falling"; }, 600));
  ASSERT_TRUE(until([&] { return t->state == "off"; }, 6000));
  EXPECT_TRUE(sword->owned);
  EXPECT_EQ(sword->holder, -1);
  EXPECT_FALSE(t->slime->alive());
  EXPECT_FALSE(t->slime->visible());
}

}  // namespace

namespace {

TEST_F(FirstRun, TheBigSlimeFallsToTheDeskStroke) {
  // The sword out, the player by the big slime, facing it: desk strokes until it dies, paid once.
  t->pull_out(1);
  Slime* big = t->slime;
  ASSERT_NE(big, nullptr);
  Combat* combat = Combat::of(main);
  ASSERT_NE(combat, nullptr);
  int kills = 0;
  combat->spawner->killed.connect([&](Vec3, int, int) { ++kills; });
  PlayerHealth::god = true;
  hub_button(MouseButton::LEFT, true);  // the click captures the pointer
  hub_button(MouseButton::LEFT, false);
  steps(2);
  for (int i = 0; i < 80 && big->alive(); ++i) {
    const Vec3 at = big->global_position();
    Vec3 away = p->global_position() - at;
    away.y = 0.0f;
    away = glm::length(away) > 0.1f ? glm::normalize(away) : Vec3(1, 0, 0);
    p->teleport(at + away * 0.55f + Vec3(0.0f, 0.6f, 0.0f));
    p->face_toward(-away);
    p->look_pitch = -0.35f;
    steps(3);
    stroke();
  }
  PlayerHealth::god = false;
  EXPECT_FALSE(big->alive()) << "hit points left " << big->hp;
  EXPECT_EQ(kills, 1);
}

}  // namespace

namespace {

struct OnTheStone : FirstRun, ::testing::WithParamInterface<float> {};

TEST_P(OnTheStone, TheGripKeyTakesTheHilt) {
  // A desk player who walked up onto the stone looks down at the hilt and holds G: the reach
  // closes on the hilt, and pushing the mouse away pulls the sword.
  hub_button(MouseButton::LEFT, true);
  hub_button(MouseButton::LEFT, false);
  steps(2);
  p->teleport(t->to_world(t->stone + Vec3(GetParam(), 0.9f, 0.0f)));
  ASSERT_TRUE(until([&] { return p->on_floor(); }, 300));
  steps(10);
  look_at(t->hilt());
  hub_key(Key::G, true);
  const bool took = until([&] { return t->_held >= 0; }, 120);
  EXPECT_TRUE(took) << "hand " << glm::distance(p->hand_transform(1).origin, t->hilt()) << " m from the hilt, "
                    << "head " << glm::distance(p->head_transform().origin, t->hilt()) << " m";
  for (int i = 0; i < 60 && t->state == "stone"; ++i) {
    hub_motion(Vec2(0.0f, -12.0f));
    steps(1);
  }
  hub_key(Key::G, false);
  EXPECT_EQ(t->state, "open");
}

// From the ground a step before the stone, over its back edge, to right behind the sword.
INSTANTIATE_TEST_SUITE_P(Stands, OnTheStone, ::testing::Values(1.0f, 0.8f, 0.45f, 0.3f, 0.15f));

}  // namespace

namespace {

// Where the body stands across the stone along a way out from its middle (the ground plane).
float across(TutorialIsland* t, MonkePlayer* p, const Vec3& dir) {
  const Vec3 d = p->global_position() - t->to_world(t->stone);
  return d.x * dir.x + d.z * dir.z;
}

TEST_F(FirstRun, AfterThePullAtTheStoneTheWalkGoesOnOverIt) {
  // Pulled the way a desk player does, walked up against the stone: W then carries the body up
  // onto it and off its far side toward the wall, without a jump.
  ASSERT_TRUE(pull_at_desk()) << "the sword rose " << t->sword_lift << " m";
  const Vec3 to_wall = glm::normalize(Vec3(-1.0f, 0.0f, 0.0f));
  const float edge = 0.5f * TutorialIsland::STONE_SIZE.x + p->capsule_radius();
  ASSERT_GT(across(t, p, to_wall), -edge - 0.05f) << "the pull left the body before the stone";
  look_at(t->to_world(Vec3(t->_wall_x, t->stone.y + 0.5f, 0.0f)));
  hub_key(Key::W, true);
  const bool off = until([&] { return across(t, p, to_wall) > edge + 0.05f; }, 120);
  hub_key(Key::W, false);
  EXPECT_TRUE(off) << "the body stayed " << across(t, p, to_wall) << " m along the way past the stone's middle";
}

// From every side (and corner) the walking keys take the body up onto the stone and over it, and
// from its top off each edge: a knee-high block never holds a walking body.
struct AtTheStone : FirstRun, ::testing::WithParamInterface<int> {
  // Dropped there and come to rest on the floor (a teleport keeps the last step's floor).
  void stand(const Vec3& local) {
    p->teleport(t->to_world(local));
    steps(5);
    ASSERT_TRUE(until([&] { return p->on_floor(); }, 300));
    steps(10);
  }
};

TEST_P(AtTheStone, TheWalkCrossesItAndLeavesItsTop) {
  t->pull_out(1);
  const float a = float(GetParam()) * 0.25f * 3.14159265f;
  const Vec3 out(std::cos(a), 0.0f, std::sin(a));
  const float half = 0.5f * TutorialIsland::STONE_SIZE.x;
  const float beyond = half * (std::fabs(out.x) + std::fabs(out.z)) + p->capsule_radius() + 0.05f;
  stand(t->stone + out * (beyond + 0.3f) + Vec3(0.0f, 0.9f, 0.0f));
  if (HasFatalFailure()) return;
  p->face_toward(-out);
  p->look_pitch = 0.0f;
  hub_key(Key::W, true);
  const bool over = until([&] { return across(t, p, -out) > beyond; }, 150);
  hub_key(Key::W, false);
  EXPECT_TRUE(over) << "stopped " << across(t, p, -out) << " m past the middle";

  stand(t->stone + Vec3(0.0f, TutorialIsland::STONE_SIZE.y + 0.9f, 0.0f));
  if (HasFatalFailure()) return;
  EXPECT_GT(p->global_position().y, t->to_world(t->stone).y + TutorialIsland::STONE_SIZE.y) << "stands on the top";
  p->face_toward(out);
  hub_key(Key::W, true);
  const bool down = until([&] { return across(t, p, out) > beyond; }, 90);
  hub_key(Key::W, false);
  EXPECT_TRUE(down) << "stopped " << across(t, p, out) << " m out from the middle";
}

INSTANTIATE_TEST_SUITE_P(Sides, AtTheStone, ::testing::Range(0, 8));

}  // namespace
