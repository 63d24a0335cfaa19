// The loot containers on the generated hub in the real main scene (offline, headless, flat mode,
// real physics): the spawn chest fitted on the ground and the five vases settled and numbered for
// the room; a vase shattered by a fast hand and back 90 s later on the game clock; the padlock
// pulled at the desk with the grip key and cut with the held blade; and loot into a full bag
// waiting in the tray across a quit and a fresh start. Every wait is counted in physics steps.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/atomic_file.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "startup/steps.h"
#include "net/replication/monke_net.h"
#include "sword/arrow_pool.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "tests/program/hub_session.h"
#include "ui/menu/monke_ui.h"
#include "world/loot/chest.h"
#include "world/loot/vase.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct LootHub : HubSession {
  Chest* spawn_chest() const { return dynamic_cast<Chest*>(main->chest); }
  Chest* town_chest() const { return dynamic_cast<Chest*>(main->town_chest); }
  // Waits until the work train has run the chest's fitting.
  void settle_jobs() {
    for (int i = 0; i < 600 && Train::main && Train::main->busy(); ++i) steps(1);
    steps(2);
  }
  // Faces the rig toward a point from where it stands.
  void face(const Vec3& at) {
    const Vec3 d = at - p->global_position();
    p->look_yaw = std::atan2(-d.x, -d.z);
  }
  float tilt(const Transform3D& xf) const {
    return std::acos(std::clamp(glm::normalize(xf.basis.xform(Vec3(0, 1, 0))).y, -1.0f, 1.0f));
  }
};

TEST_F(LootHub, TheChestsSitOnTheirGroundAndTheVasesStandNumbered) {
  settle_jobs();
  // The spawn chest may move within its search to flat ground; the town chest is seated where the
  // long house puts it, on the house's floor, its front to the door.
  const struct {
    const char* place;
    Chest* chest;
    float within;
  } cases[] = {{"spawn chest", spawn_chest(), Chest::SEARCH_R}, {"town chest", town_chest(), 0.01f}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.place);
    Chest* c = k.chest;
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->is_built());
    EXPECT_LE(tilt(c->global_transform()), Chest::TILT_MAX + 1e-3f);
    auto fit = c->fit_at(c->global_position());
    ASSERT_TRUE(fit);
    EXPECT_LE(fit->gap, Chest::FIT_GAP) << "no corner floats";
    EXPECT_LE(glm::length(fit->xf.origin - c->global_position()), 0.01f) << "it stands where its fit puts it";
    const Vec3 want = main->places[k.place].at;
    EXPECT_LE(glm::length(Vec2(c->global_position().x - want.x, c->global_position().z - want.z)), k.within);
    EXPECT_LE(c->global_position().y, want.y + 0.8f) << "it rests on what is under it";
    EXPECT_FALSE(c->blocked(c->global_transform())) << "it cuts into no wall";
  }
  auto* house = dynamic_cast<Node3D*>(main->view->get_node("Village/LongHouse"));
  ASSERT_NE(house, nullptr) << "the generated village has its long house";
  EXPECT_NEAR(town_chest()->global_position().y, house->global_position().y, 0.5f) << "on the house's floor";
  EXPECT_GT(glm::dot(town_chest()->front(), house->global_transform().basis.z()), 0.99f) << "facing the door";

  std::vector<Vase*> vases = hub_vases(*main);
  ASSERT_EQ(vases.size(), 5u);
  auto* net = dynamic_cast<MonkeNet*>(main->net);
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(net->vases.size(), vases.size());
  for (size_t i = 0; i < vases.size(); ++i) {
    Vase* v = vases[i];
    ASSERT_TRUE(v->ready_vase());
    // The ground under it, with the vase's own body out of the way.
    v->body()->set_physics_disabled(true);
    const std::optional<float> ground = main->ground_at(v->global_position() + Vec3(0, 0.5f, 0));
    v->body()->set_physics_disabled(false);
    ASSERT_TRUE(ground);
    EXPECT_NEAR(v->global_position().y, *ground, 0.03f) << "vase " << i << " stands on the ground";
    // The room's copy knows where it is, so a far sender is refused.
    EXPECT_LE(glm::length(net->vases[i].at - v->middle()), 1e-3f);
  }
}

TEST_F(LootHub, AFastHandShattersAVaseASlowOneWobblesItAndItComesBackOnTheGameClock) {
  Vase* v = hub_vases(*main).at(0);
  auto* net = dynamic_cast<MonkeNet*>(main->net);
  const Vec3 mid = v->middle();
  p->set_physics_process(false);
  p->teleport(mid + Vec3(0.0f, 0.7f, 1.2f));
  // The left hand rests aside; the right comes at the vase from 0.5 m.
  auto swipe = [&](float speed) {
    const Vec3 from = mid + Vec3(0.5f, 0.0f, 0.0f);
    p->loco.hand_pos = {mid + Vec3(-1.0f, 0.3f, 1.0f), from};
    steps(3);
    const int n = std::max(2, int(std::lround(0.5f / (speed * float(HUB_STEP)))));
    for (int i = 1; i <= n && !v->broken; ++i) {
      p->loco.hand_pos[1] = from + (mid - from) * (float(i) / float(n));
      steps(1);
    }
  };
  swipe(1.2f);
  EXPECT_FALSE(v->broken);
  EXPECT_TRUE(v->wobbling());
  EXPECT_NEAR(std::abs(v->wobble_axis().z), 1.0f, 0.05f) << "it leans about the axis across the touch";
  steps(int(Vase::WOBBLE_T / HUB_STEP) + 2);
  EXPECT_FALSE(v->wobbling());
  p->loco.hand_pos[1] = mid + Vec3(1.0f, 0.3f, 1.0f);
  steps(3);
  swipe(2.5f);
  ASSERT_TRUE(v->broken);
  EXPECT_TRUE(v->shard_burst()->visible());
  EXPECT_FALSE(v->body() && !v->body()->physics_disabled()) << "nothing to bump into while broken";
  steps(int(Vase::LAST / HUB_STEP) + 5);
  EXPECT_FALSE(v->shard_burst()->visible()) << "the shards are gone after 2.2 s";
  // Another player's break of a vase already broken changes nothing; it returns with the player beside it.
  ASSERT_TRUE(net && net->vases[0].shatter);
  net->vases[0].shatter();
  steps(int((Vase::COME_BACK - Vase::LAST) / HUB_STEP) + 10);
  EXPECT_FALSE(v->broken);
  EXPECT_TRUE(v->whole()->visible());
}

TEST_F(LootHub, AnArrowShattersAVaseAndTheBreakIsAnnouncedOnce) {
  auto* bow = dynamic_cast<MonkeBow*>(main->bow);
  ASSERT_TRUE(bow && bow->pool);
  Vase* v = hub_vases(*main).at(1);
  int said = 0;
  v->shattered.connect(v, [&] { ++said; });
  ArrowPool* pool = bow->pool;
  const int i = pool->take();
  ASSERT_GE(i, 0);
  const Vec3 mid = v->middle();
  const Vec3 from = mid + Vec3(0.0f, 0.4f, 3.0f);
  const Vec3 dir = glm::normalize(mid - from);
  pool->place(i, from, dir);
  pool->fire(i, dir * 20.0f);
  for (int k = 0; k < 120 && !v->broken; ++k) steps(1);
  EXPECT_TRUE(v->broken);
  steps(30);
  EXPECT_EQ(said, 1);
}

// Both chests, the one by the spawn and the one in the long house; the town chest's first opening
// also gives the steel sword.
TEST_F(LootHub, AtTheDeskTheGripKeyPullsThePadlockOff) {
  settle_jobs();
  MonkeUi* ui = main->interface_root();
  ASSERT_NE(ui, nullptr);
  for (Chest* c : {spawn_chest(), town_chest()}) {
    ASSERT_NE(c, nullptr);
    SCOPED_TRACE(c->name());
    const int64_t gold = ui->inventory->count(Inventory::COIN);
    // Walks up to the chest: stands half a metre before its front, facing its padlock.
    const Vec3 front = c->front();
    p->teleport_inside(c->global_position() + front * 0.6f);
    steps(30);
    face(c->lock_centre());
    const Vec3 eye = p->head_transform().origin;
    const Vec3 to = c->grab_point() - eye;
    p->look_pitch = std::atan2(to.y, std::sqrt(to.x * to.x + to.z * to.z));
    steps(10);
    // The grip key reaches out where the player looks and closes on the padlock.
    hub_key(Key::G, true);
    for (int i = 0; i < 120 && !c->lock_held(1) && !c->opened; ++i) steps(1);
    ASSERT_TRUE(c->lock_held(1) || c->opened) << "hand at " << glm::length(p->hand_transform(1).origin - c->grab_point())
                                               << " m from the lock";
    // With the swing button held the mouse pulls the hand (and the lock) aside and up, off the lid.
    Input::set_mouse_captured(true);
    hub_button(MouseButton::LEFT, true);
    for (int i = 0; i < 90 && !c->opened; ++i) {
      hub_motion(Vec2(25.0f, -10.0f));
      steps(1);
    }
    hub_button(MouseButton::LEFT, false);
    ASSERT_TRUE(c->opened);
    EXPECT_TRUE(c->lock_carried(1)) << "the yanked lock is in the hand";
    hub_key(Key::G, false);
    Input::set_mouse_captured(false);
    EXPECT_GT(ui->inventory->count(Inventory::COIN), gold);
    steps(60);
    EXPECT_FALSE(c->lock_carried(1)) << "letting go of the key throws the lock away";
  }
  EXPECT_GT(ui->inventory->count("steel_sword") + ui->pending_count("steel_sword"), 0) << "the town chest's sword";
}

TEST_F(LootHub, TheHeldBladeCutsThePadlockOff) {
  settle_jobs();
  Chest* c = spawn_chest();
  auto* sword = dynamic_cast<MonkeSword*>(main->sword);
  ASSERT_TRUE(c && sword);
  ASSERT_TRUE(draw_weapon(sword));
  // Where the blade's middle passes halfway through a sweep, in the view's level frame.
  Vec3 mid(0.0f);
  int frame = 0;
  stroke([&] {
    if (++frame == 3) mid = yaw().inverse().xform(sword->global_transform().xform(MonkeSword::TIP * 0.6f) - p->global_position());
  });
  int strokes = 0;
  for (; strokes < 6 && !c->opened; ++strokes) {
    face(c->lock_centre());
    p->teleport(c->lock_centre() - yaw().xform(mid));
    steps(2);
    stroke();
  }
  Input::set_mouse_captured(false);
  EXPECT_TRUE(c->opened) << "after " << strokes << " strokes";
  EXPECT_TRUE(c->lock_loose()) << "a cut lock flies off";
}

TEST_F(LootHub, LootIntoAFullBagWaitsInTheTrayAcrossAQuitAndAFreshStart) {
  settle_jobs();
  Chest* c = spawn_chest();
  MonkeUi* ui = main->interface_root();
  ASSERT_TRUE(c && ui);
  for (int i = 0; i < 1000 && ui->inventory->first_free() >= 0; ++i) ui->give("wood", Inventory::MAX_STACK);
  ASSERT_LT(ui->inventory->first_free(), 0);
  const int64_t wood = ui->inventory->count("wood");
  // Six irons: three lie by the chest for the player to take, three wait in the tray.
  c->extra_loot = {{"iron", 6}};
  ASSERT_GT(c->break_lock(), 0);
  EXPECT_EQ(c->last_note, Chest::NOTE_TRAY);
  EXPECT_EQ(ui->pending_count("iron"), 3);
  EXPECT_FALSE(ui->tray_note.empty());
  steps(5);
  // The game quits: the scene leaves (and saves), and a fresh one starts from the files.
  tree.root()->remove_child(main);
  AtomicFile::flush();
  SaveGame::reset();
  QuestState::reset();
  PlayerXp::reset();
  Input::reset();
  auto made = std::make_unique<MainScene>();
  main = made.get();
  tree.set_current_scene(main);
  tree.root()->add_child(std::move(made));
  for (int i = 0; i < 40000 && !main->world_done; ++i) ASSERT_TRUE(tree.step(1.0 / 30)) << tail();
  ASSERT_TRUE(main->world_done);
  ui = main->interface_root();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->pending_count("iron"), 3) << "the tray came back";
  EXPECT_EQ(ui->inventory->count("wood"), wood);
}

}  // namespace
