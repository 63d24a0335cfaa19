// The bow, its arrows and the archery target, on the real rig, physics and pool: drawing from the
// back and the quiver within the grip's grace, the sword in the way, slinging, release speeds,
// the triple shot (also at no draw speed at all), one string showing (the drawn one, never the
// gear model's straight one), and the target's catch table. The arrow pool: the
// oldest arrow comes back first, homing arrows with nothing to home on, pins that follow and end,
// a shot straight up, and remote players tested only up to a wall.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <set>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/item_table.h"
#include "player/monke_player.h"
#include "sword/archery_target.h"
#include "sword/arrow_pool.h"
#include "sword/gear_models.h"
#include "sword/gear_install.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"

namespace vt {
namespace {

// The tests build a player, bow and arrow pool in a bare scene tree, then move them entirely by
// hand. Hand positions and grips are written straight into the player, and time passes only for
// the object whose physics_process a test calls: the bow through step(), the pool or the target
// directly. An arrow is a slot number into the pool's parallel arrays (state, vel, nodes, homing),
// and the bow holds one such number in arrow, or -1 for none. Tests that loop over cases hand
// their slots back with drop, so that one case does not feed the next.
constexpr double DT = 1.0 / 60.0;
using State = ArrowPool::State;

class BowTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The null backend draws nothing, but meshes keep their surface
  // arrays, which the string test reads back triangle by triangle.
  static void SetUpTestSuite() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    install_gear_models();
  }
  static void TearDownTestSuite() { uninstall_gear_models(); }

  SceneTree tree;
  // Declared after the tree because it is built from the tree's address; members are destroyed in
  // reverse order, so it also goes first.
  PhysicsServer physics{&tree};
  MonkePlayer* player = nullptr;
  MonkeBow* bow = nullptr;

  void SetUp() override {
    // These flags are static and outlive a test, so they are cleared both here and in TearDown; a
    // triple shot left on would change the arrow counts of later tests.
    ItemTable::triple_bow = false;
    ItemTable::skeleton_bow = false;
    auto p = std::make_unique<MonkePlayer>();
    player = tree.root()->add_child(std::move(p));
    // With the player's own processing off, the hands and grips stay exactly where a test puts
    // them.
    player->set_physics_process(false);
    player->set_process(false);
    player->teleport(Vec3(0.0f, 1.0f, 0.0f));
    hand(0, Vec3(-0.25f, 0.7f, -0.3f));
    hand(1, Vec3(0.25f, 0.7f, -0.3f));
    auto b = std::make_unique<MonkeBow>();
    // Set before the bow enters the tree, so the bow already has its player when add_child runs.
    b->player = player;
    bow = tree.root()->add_child(std::move(b));
    bow->owned = true;
    bow->slung = true;
  }
  void TearDown() override {
    ItemTable::triple_bow = false;
    ItemTable::skeleton_bow = false;
  }
  // Places the hand at once, with no movement in between; h is 0 or 1, the same index that grip,
  // equip and holder use.
  void hand(int h, const Vec3& at) { player->loco.hand_pos[size_t(h)] = at; }
  void grip(int h, bool on) { player->grip[size_t(h)] = on; }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) bow->physics_process(DT);
  }
  int flying() const { return bow->pool->flying_count(); }
};

TEST_F(BowTest, APressTakesTheBowAndAnArrowOnlyWithinItsGrace) {
  struct Case {
    int frames_before;
    bool takes;
  };
  // The grip closes away from the slot and the hand arrives afterwards. With 6 frames before, the
  // slot is reached on the 7th step of the press (about 0.12 s) and the bow is taken; with 12 it
  // is the 13th step (about 0.22 s), too late.
  for (const Case& c : {Case{6, true}, Case{12, false}}) {
    SCOPED_TRACE(c.frames_before);
    bow->equip(-1);
    grip(1, false);
    grip(0, false);
    // The bow has to see both grips open for a step, or the next grip would be a continued hold
    // and not a new press.
    step();
    // From the back.
    hand(1, Vec3(1.0f, 1.0f, -1.0f));
    grip(1, true);
    step(c.frames_before);
    hand(1, bow->back_transform().origin);
    step();
    EXPECT_EQ(bow->holder, c.takes ? 1 : -1);
    // Without the bow in hand the quiver half has nothing to show, so the late case stops here.
    if (!c.takes) continue;
    // From the quiver over the shoulder, with the other hand.
    hand(0, Vec3(-1.0f, 1.0f, -1.0f));
    grip(0, true);
    step(c.frames_before);
    hand(0, player->head_transform().xform(Vec3(-0.1f, 0.05f, 0.05f)));
    // Checks the spot itself first, so that a missing arrow below can only be blamed on the press
    // and not on the hand's place.
    ASSERT_TRUE(bow->in_quiver(0));
    step();
    EXPECT_GE(bow->arrow, 0);
  }
  // The late press: a fresh one at the quiver takes an arrow.
  bow->equip(1);
  grip(0, false);
  step();
  hand(0, player->head_transform().xform(Vec3(-0.1f, 0.05f, 0.05f)));
  grip(0, true);
  step();
  EXPECT_GE(bow->arrow, 0);
}

TEST_F(BowTest, AHandBusyWithSomethingElseTakesNoArrow) {
  bool busy = true;
  // Reads the local flag by reference, so the loop can flip it without setting the callback again.
  // Hand 1, which holds the bow, is never reported busy.
  bow->busy = [&](int h) { return busy && h == 0; };
  bow->equip(1);
  // Busy has to come first: an arrow taken in the free pass would still be held and would spoil
  // the check for none.
  for (bool b : {true, false}) {
    SCOPED_TRACE(b ? "busy" : "free");
    busy = b;
    grip(0, false);
    step();
    hand(0, player->head_transform().xform(Vec3(-0.1f, 0.05f, 0.05f)));
    ASSERT_TRUE(bow->in_quiver(0));
    grip(0, true);
    step();
    EXPECT_EQ(bow->arrow >= 0, !b);
  }
}

TEST_F(BowTest, TheSwordNearerThanTheSlotIsTakenInstead) {
  MonkeSword* sword = tree.root()->add_child(std::make_unique<MonkeSword>());
  bow->sword = sword;
  const Vec3 slot = bow->back_transform().origin;
  sword->set_global_transform(Transform3D(Basis(), slot + Vec3(0.1f, 0.0f, 0.0f)));
  // The hand is 0.08 m from the slot but only 0.02 m from the sword's origin, so the bow gives
  // way. Further down the sword stands 0.42 m from the hand, and the slot wins.
  hand(1, slot + Vec3(0.08f, 0.0f, 0.0f));
  grip(1, true);
  step();
  EXPECT_EQ(bow->holder, -1);
  grip(1, false);
  step();
  sword->set_global_transform(Transform3D(Basis(), slot + Vec3(0.5f, 0.0f, 0.0f)));
  grip(1, true);
  step();
  EXPECT_EQ(bow->holder, 1);
}

TEST_F(BowTest, LettingGoAwayFromTheBackStillSlingsItAndTakingTheSwordSlingsItToo) {
  hand(1, bow->back_transform().origin);
  grip(1, true);
  step();
  ASSERT_EQ(bow->holder, 1);
  hand(1, Vec3(0.6f, 1.2f, -0.6f));
  step(3);
  grip(1, false);
  step();
  EXPECT_EQ(bow->holder, -1);
  EXPECT_TRUE(bow->slung);
  // The slung flag is set on the very step of the release, while the bow gets 2 s of steps to come
  // within 1 cm of its place on the back.
  step(120);
  EXPECT_LT(glm::length(bow->global_position() - bow->back_transform().origin), 0.01f);

  MonkeSword* sword = tree.root()->add_child(std::make_unique<MonkeSword>());
  bow->sword = sword;
  bow->equip(1);
  // The sword goes to hand 0 while the bow is in hand 1: the bow is slung even though its own hand
  // stays free.
  sword->receive(0);
  step();
  EXPECT_EQ(bow->holder, -1);
  EXPECT_TRUE(bow->slung);
}

TEST_F(BowTest, ReleaseSpeedsAndWhatALooseArrowDoes) {
  struct Case {
    const char* skin;
    float draw;
    bool nock;
    float speed;
    State state;
  };
  // The longbow shoots a quarter faster at the same draw: 35 × 1.25 = 43.75. A nocked arrow let go
  // at no draw still counts as FLYING, at speed 0, whereas one that was never nocked goes back to
  // IDLE whatever the draw says.
  const Case cases[] = {{"bow", 0.55f, true, 35.0f, State::FLYING},
                        {"old_mans_longbow", 0.55f, true, 43.75f, State::FLYING},
                        {"bow", 0.0f, true, 0.0f, State::FLYING},
                        {"bow", 0.3f, false, 0.0f, State::IDLE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.skin) + " " + std::to_string(c.draw));
    bow->set_skin(c.skin);
    bow->equip(1);
    // Taken straight from the pool, which skips the quiver and the hands; the slot is kept because
    // release() clears bow->arrow.
    const int slot = bow->pool->take();
    bow->arrow = slot;
    bow->nocked = false;
    if (c.nock) {
      ASSERT_TRUE(bow->nock(true));
    }
    // Written directly, and no step runs before the release, so the hands cannot change it.
    bow->draw = c.draw;
    EXPECT_NEAR(bow->release(), c.speed, 1e-3f);
    EXPECT_EQ(bow->pool->state[size_t(slot)], c.state);
    EXPECT_EQ(bow->arrow, -1);
    bow->pool->drop(slot);
  }
}

TEST_F(BowTest, ATripleShotFiresThreeAndSaysSoThriceEvenWithoutSpeed) {
  ItemTable::triple_bow = true;
  for (float draw : {0.55f, 0.0f}) {
    SCOPED_TRACE(draw);
    int shots = 0, fired = 0;
    // Called once for each arrow of the fan, whereas the fired signal below comes once for each
    // release.
    bow->on_shot = [&](const Vec3& p, const Vec3& v, bool) {
      ++shots;
      EXPECT_TRUE(is_finite(p) && is_finite(v));
    };
    auto c = bow->fired.connect(bow, [&](Vec3, Vec3) { ++fired; });
    bow->equip(1);
    bow->arrow = bow->pool->take();
    ASSERT_TRUE(bow->nock(true));
    bow->draw = draw;
    bow->release();
    EXPECT_EQ(shots, 3);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(flying(), 3);
    // Looks at every slot and not just the three fired, since a direction taken from a zero
    // velocity could leave NaN in a pose. Dropping them all empties the pool for the next draw.
    for (int i = 0; i < ArrowPool::POOL_SIZE; ++i) {
      EXPECT_TRUE(bow->pool->nodes[size_t(i)]->global_transform().is_finite()) << i;
      EXPECT_TRUE(is_finite(bow->pool->vel[size_t(i)])) << i;
      bow->pool->drop(i);
    }
    // The lambda refers to counters that end with this pass, so it must not stay connected for the
    // next one.
    bow->fired.disconnect(c);
  }
  // The fan's axis: across the shot and the bow's up; world right along up or without a shot.
  const Vec3 up(0, 1, 0);
  // For a shot along -z with up along +y the cross product is +x. A shot along up, or none at all,
  // has a zero cross product, hence the fixed axis in the next two checks.
  EXPECT_NEAR(glm::length(MonkeBow::fan_axis(Vec3(0, 0, -30), up) - Vec3(1, 0, 0)), 0.0f, 1e-5f);
  EXPECT_EQ(MonkeBow::fan_axis(Vec3(0, 30, 0), up), Vec3(1, 0, 0));
  EXPECT_EQ(MonkeBow::fan_axis(Vec3(0.0f), up), Vec3(1, 0, 0));
}

// The triangles of a mesh by their corners, to tell what one mesh has that another lacks.
std::multiset<std::array<float, 9>> triangles(const std::shared_ptr<Mesh>& mesh) {
  // A multiset, so that repeated triangles count as often as they occur. Corners are compared
  // exactly and in order, which works only while both meshes carry the same unchanged positions.
  std::multiset<std::array<float, 9>> out;
  for (int i = 0; mesh && i < mesh->surface_count(); ++i) {
    const MeshArrays& a = mesh->surface_arrays(i);
    for (size_t t = 0; t + 2 < a.draw_count(); t += 3) {
      std::array<float, 9> c{};
      for (size_t k = 0; k < 3; ++k) {
        // A mesh without indices lists its corners one after another; otherwise the index picks
        // the position.
        const Vec3 p = a.positions[a.indices.empty() ? t + k : a.indices[t + k]];
        c[3 * k] = p.x, c[3 * k + 1] = p.y, c[3 * k + 2] = p.z;
      }
      out.insert(c);
    }
  }
  return out;
}

TEST_F(BowTest, OnlyTheDrawnStringShowsAtRestAndWhileDrawing) {
  for (const char* skin : {"bow", "old_mans_longbow", "gilded_bow", "krakens_eye"}) {
    SCOPED_TRACE(skin);
    bow->set_skin(skin);
    const auto source = triangles(GearModels::mesh(MonkeBow::look(skin)));
    const auto shown = triangles(bow->model()->mesh());
    // What the held bow leaves out of the gear model is one thin line from tip to tip: its string.
    std::vector<std::array<float, 9>> cut;
    // Needs both ranges sorted, which a multiset gives.
    std::set_difference(source.begin(), source.end(), shown.begin(), shown.end(), std::back_inserter(cut));
    ASSERT_FALSE(cut.empty()) << "the gear model's own string is left out";
    // With 10 source triangles, 8 shown and 2 cut the sum fits; one triangle of the bow's own
    // among those shown would make it 9 + 2 = 11.
    EXPECT_EQ(shown.size() + cut.size(), source.size()) << "and nothing is added";
    Vec3 lo(1e9f), hi(-1e9f);
    for (const auto& c : cut)
      for (size_t k = 0; k < 3; ++k) {
        const Vec3 p(c[3 * k], c[3 * k + 1], c[3 * k + 2]);
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
      }
    EXPECT_GT(hi.y - lo.y, 1.5f * MonkeBow::LIMB);
    EXPECT_LT(hi.x - lo.x, 0.05f);
    EXPECT_LT(hi.z - lo.z, 0.05f);
    EXPECT_GT(lo.z, 0.05f) << "in front of the grip, where the braced string runs";
  }
  // The bow's own string bends back with the draw.
  bow->set_skin("bow");
  bow->equip(1);
  step();
  bow->arrow = bow->pool->take();
  ASSERT_TRUE(bow->nock(true));
  grip(0, true);
  // Pulls the string hand 0.3 m back along the bow's z axis, measured from the pose that the step
  // after equip gave the held bow.
  hand(0, bow->string_centre() + bow->global_transform().basis.z() * 0.3f);
  step();
  // step() runs physics ticks only, so the frame update that poses the string strips is called by
  // hand.
  bow->process(DT);
  ASSERT_GT(bow->draw, 0.25f);
  for (const char* part : {"StringTop", "StringBottom"}) {
    auto* s = dynamic_cast<MeshInstance3D*>(bow->get_node(part));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->visible());
    // A strip runs from its limb tip to the nock: its far end lies at the drawn nock.
    const Transform3D t = s->transform();
    const Vec3 nock_end = t.xform(Vec3(0, 1, 0));
    EXPECT_NEAR(nock_end.z, MonkeBow::STRING_REST.z + bow->draw, 1e-3f);
    EXPECT_NEAR(nock_end.y, 0.0f, 1e-3f);
  }
}

TEST_F(BowTest, TheOldestArrowComesBackFirst) {
  ArrowPool& pool = *bow->pool;
  std::vector<int> slots;
  for (int i = 0; i < ArrowPool::POOL_SIZE; ++i) {
    slots.push_back(pool.take());
    pool.fire(slots.back(), Vec3(0, 0, -10));
    // Every slot is now in use and none is free, so take() has to reclaim one.
    pool.state[size_t(slots.back())] = State::STUCK;
  }
  EXPECT_EQ(pool.take(), slots.front());
  // Reclaiming must also renew the slot's age, or the first one would come back a second time.
  EXPECT_EQ(pool.take(), slots[1]);
}

TEST_F(BowTest, AHomingArrowWithNothingNearFliesStraightAndFallsSlowly) {
  ArrowPool& pool = *bow->pool;
  int calls = 0;
  pool.nearest_foe = [&](const Vec3&, float range) -> std::optional<Vec3> {
    ++calls;
    EXPECT_EQ(range, ArrowPool::HOME_RANGE);
    return std::nullopt;
  };
  const int i = pool.take();
  pool.place(i, Vec3(0, 50, 0), Vec3(0, 0, -1));
  pool.fire(i, Vec3(0, 0, -20));
  pool.homing[size_t(i)] = true;
  for (int f = 0; f < 60; ++f) pool.physics_process(DT);
  EXPECT_EQ(calls, 60);
  // 60 steps of 1/60 s make one second of falling, so the speed equals the reduced gravity itself.
  EXPECT_NEAR(pool.vel[size_t(i)].y, -ArrowPool::GRAVITY * ArrowPool::HOMING_FALL, 1e-3f);
  EXPECT_NEAR(pool.vel[size_t(i)].x, 0.0f, 1e-6f);
  EXPECT_NEAR(pool.vel[size_t(i)].z, -20.0f, 1e-4f);
}

TEST_F(BowTest, APinnedArrowGoesWithItsTargetAndEnds) {
  ArrowPool& pool = *bow->pool;
  auto* foe = tree.root()->create_child<Node3D>("Foe");
  foe->set_global_position(Vec3(0, 1, -5));
  const int i = pool.take();
  pool.place(i, Vec3(0, 1, -4), Vec3(0, 0, -1));
  pool.fire(i, Vec3(0, 0, -20));
  pool.pin(i, foe, Vec3(0, 1, -5));
  // The tip sits 0.105 m past the pinned point along the flight: -5 - 0.105 = -5.105.
  EXPECT_NEAR(glm::length(pool.tip(i) - Vec3(0, 1, -5.105f)), 0.0f, 1e-4f);
  foe->set_global_position(Vec3(3, 1, -5));
  pool.physics_process(DT);
  EXPECT_NEAR(pool.tip(i).x, 3.0f, 1e-4f);
  foe->hide();
  pool.physics_process(DT);
  EXPECT_EQ(pool.state[size_t(i)], State::IDLE);
  // Pinned to one that stays: gone after 8 s.
  foe->show();
  const int j = pool.take();
  pool.pin(j, foe, foe->global_position());
  // At 60 steps a second, 8 s is about 480 steps. The arrow must still stick after some 478 and be
  // gone three steps later, a margin that absorbs rounding in the summed time.
  for (int f = 0; f < int(ArrowPool::STICK_TIME / DT) - 2; ++f) pool.physics_process(DT);
  EXPECT_EQ(pool.state[size_t(j)], State::STUCK);
  pool.physics_process(DT);
  pool.physics_process(DT);
  pool.physics_process(DT);
  EXPECT_EQ(pool.state[size_t(j)], State::IDLE);
}

TEST_F(BowTest, AShotStraightUpIsPosedAndAWallHidesThePlayersBeyondIt) {
  ArrowPool& pool = *bow->pool;
  const int i = pool.take();
  pool.place(i, Vec3(0, 1, 0), Vec3(0, 1, 0));
  // Straight up is the case where a pose built against world up has no sideways axis; it must
  // still be finite, with -z along the flight.
  const Transform3D x = pool.nodes[size_t(i)]->global_transform();
  EXPECT_TRUE(x.is_finite());
  EXPECT_NEAR(glm::length(-x.basis.z() - Vec3(0, 1, 0)), 0.0f, 1e-4f);
  pool.drop(i);

  auto wall = std::make_unique<StaticBody3D>("Wall");
  wall->set_transform(Transform3D(Basis(), Vec3(0, 1, -5)));
  wall->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(4, 4, 0.2f)));
  tree.root()->add_child(std::move(wall));
  // Lets the physics take in the wall before an arrow is tested against it.
  tree.step(DT);
  float furthest = 0.0f;
  // Records how far along -z the pool looks for players, and reports no hit so that only the wall
  // can stop the arrow.
  pool.player_hit = [&](const Vec3&, const Vec3& to, const Vec3&) {
    furthest = std::min(furthest, to.z);
    return false;
  };
  const int j = pool.take();
  pool.place(j, Vec3(0, 1, -3.0f), Vec3(0, 0, -1));
  pool.fire(j, Vec3(0, 0, -60));
  for (int f = 0; f < 10 && pool.state[size_t(j)] == State::FLYING; ++f) pool.physics_process(DT);
  EXPECT_EQ(pool.state[size_t(j)], State::STUCK);
  // The wall is 0.2 m thick around z = -5, so its near face is at -4.9. At 60 m/s a step covers 1
  // m and would reach past it unless cut short there; the check below makes sure the search came
  // close at all.
  EXPECT_GE(furthest, -4.9f - 1e-3f);
  EXPECT_LT(furthest, -4.0f);
}

// The target facing +z with its face in the plane z = 0; arrows stepped across it by hand, one step
// each (the first step of a flight reaches from the arrow's nock to its tip).
TEST_F(BowTest, TheTargetCatchesWhatCrossesItsFace) {
  auto* target = tree.root()->add_child(std::make_unique<ArcheryTarget>());
  target->setup(Vec3(0.0f, 0.0f, -ArcheryTarget::FACE_Z), Vec3(0, 0, 1));
  target->bow = bow;
  const Vec3 c = target->centre();
  struct Case {
    const char* what;
    Vec3 from, to;  // the tip's step
    bool caught;
    bool bull;
  };
  // The bull's edge at 0.1 m belongs to the bull, and ending exactly on the face counts as
  // crossing it. Moving within the plane does not, and a crossing from behind is caught like one
  // from the front.
  const Case cases[] = {
      {"0.1 m off", c + Vec3(0.1f, 0, 0.5f), c + Vec3(0.1f, 0, -0.5f), true, true},
      {"0.1001 m off", c + Vec3(0.1001f, 0, 0.5f), c + Vec3(0.1001f, 0, -0.5f), true, false},
      {"0.46 m off", c + Vec3(0, 0.46f, 0.5f), c + Vec3(0, 0.46f, -0.5f), false, false},
      {"ends on the face", c + Vec3(0.25f, 0, 0.5f), c + Vec3(0.25f, 0, 0.0f), true, false},
      {"lies in its plane", c + Vec3(-0.3f, 0, 0), c + Vec3(0.3f, 0, 0), false, false},
      {"passes behind", c + Vec3(0, 0, -0.8f), c + Vec3(0, 0.1f, -1.8f), false, false},
      {"from behind", c + Vec3(0, 0.05f, -0.5f), c + Vec3(0, 0.05f, 0.5f), true, true},
  };
  ArrowPool& pool = *bow->pool;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int hits = 0;
    bool bull = false;
    auto conn = target->hit.connect(target, [&](Vec3, bool b) {
      ++hits;
      bull = b;
    });
    const int i = pool.take();
    const Vec3 dir = safe_normalize(k.to - k.from, Vec3(0, 0, -1));
    // place() takes the nock's position, so one arrow length is subtracted to put the tip at the
    // case's point.
    pool.place(i, k.from - dir * ArrowPool::LENGTH, dir);
    // The pool is not stepped in this loop, so the velocity moves nothing; the second place()
    // makes the step.
    pool.fire(i, dir * 30.0f);
    target->physics_process(DT);
    pool.place(i, k.to - dir * ArrowPool::LENGTH, dir);
    target->physics_process(DT);
    EXPECT_EQ(hits, k.caught ? 1 : 0);
    EXPECT_EQ(bull, k.bull);
    EXPECT_EQ(pool.state[size_t(i)], k.caught ? State::STUCK : State::FLYING);
    target->hit.disconnect(conn);
    pool.drop(i);
    // Lets the target see the slot empty before the next case may take the same one and start
    // elsewhere.
    target->physics_process(DT);
  }
  // A caught arrow stays on the board for 8 s, then goes back to the pool.
  const int i = pool.take();
  pool.place(i, c + Vec3(0, 0, 1) - Vec3(0, 0, -1) * ArrowPool::LENGTH, Vec3(0, 0, -1));
  pool.fire(i, Vec3(0, 0, -30));
  target->physics_process(DT);
  pool.place(i, c + Vec3(0, 0, -0.2f) - Vec3(0, 0, -1) * ArrowPool::LENGTH, Vec3(0, 0, -1));
  target->physics_process(DT);
  ASSERT_EQ(pool.state[size_t(i)], State::STUCK);
  // Only the pool is stepped from here on, so the end of a caught arrow is shown to be the pool's
  // doing and not the target's.
  for (int f = 0; f < int(ArrowPool::STICK_TIME / DT) - 2; ++f) pool.physics_process(DT);
  EXPECT_EQ(pool.state[size_t(i)], State::STUCK);
  for (int f = 0; f < 4; ++f) pool.physics_process(DT);
  EXPECT_EQ(pool.state[size_t(i)], State::IDLE);
}

}  // namespace
}  // namespace vt
