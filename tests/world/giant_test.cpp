// The giant monke: its arithmetic on synthetic arms and capsules (the two-bone solve, the shortest
// turn, the rider's contact and push-out, the slam's lean and spots), then the real giant on the
// generated avatar in the real physics world with a real rig: its size, its arms reaching their
// plants, a rider carried on its arm and pushed out of it, the slam on the game clock hitting a
// player who lingers, and the commands of the room checked against the creator list, including a
// creator peer that leaves.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/atomic_file.h"
#include "engine/core/camera3d.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "game/rules/gear_stats.h"
#include "game/rules/player_health.h"
#include "player/hand_grip.h"
#include "player/monke_avatar.h"
#include "tests/player/rig_world.h"
#include "tests/support/error_lines.h"
#include "world/giant/giant_monke.h"
#include "world/giant/giant_rig.h"

namespace vt {
namespace {

using giant::RideCapsule;
using giant::Rider;

// ---- arithmetic on synthetic arms and capsules ----

TEST(GiantRig, TwoBoneKeepsBothLengthsAndReachesWhatItCan) {
  struct Case {
    Vec3 shoulder, target;
    float l1, l2, side;
    bool reachable;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 0.0f}, {2.0f, -1.0f, 0.5f}, 1.5f, 1.4f, 1.0f, true},
      {{1.0f, 2.0f, -1.0f}, {-1.0f, 0.5f, -0.5f}, 1.87f, 1.84f, -1.0f, true},
      {{0.0f, 0.0f, 0.0f}, {0.0f, -10.0f, 0.0f}, 1.0f, 1.0f, 1.0f, false},  // too far: stretched to the limit
      {{0.0f, 0.0f, 0.0f}, {0.001f, 0.0f, 0.0f}, 1.0f, 0.7f, -1.0f, false},  // too near: folded to the limit
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}, 1.2f, 1.2f, 1.0f, true},     // along the pole itself
  };
  for (const Case& c : cases) {
    const giant::ArmSolve s = giant::two_bone(c.shoulder, c.l1, c.l2, c.target, c.side);
    EXPECT_NEAR(glm::length(s.elbow - c.shoulder), c.l1, 1e-3f);
    EXPECT_NEAR(glm::length(s.wrist - s.elbow), c.l2, 1e-3f);
    EXPECT_TRUE(is_finite(s.elbow) && is_finite(s.wrist));
    // The wrist lies on the line to the target.
    const Vec3 dir = glm::normalize(c.target - c.shoulder);
    EXPECT_NEAR(glm::dot(glm::normalize(s.wrist - c.shoulder), dir), 1.0f, 1e-3f);
    if (c.reachable) { EXPECT_LT(glm::length(s.wrist - c.target), 1e-3f); }
    EXPECT_GE(s.reach, std::fabs(c.l1 - c.l2) + 0.01f - 1e-4f);
    EXPECT_LE(s.reach, c.l1 + c.l2 - 0.02f + 1e-4f);
  }
  // The elbow bends toward its side's pole: out and back.
  const giant::ArmSolve r = giant::two_bone(Vec3(0.0f), 1.0f, 1.0f, Vec3(0.0f, -1.5f, 0.0f), 1.0f);
  const giant::ArmSolve l = giant::two_bone(Vec3(0.0f), 1.0f, 1.0f, Vec3(0.0f, -1.5f, 0.0f), -1.0f);
  EXPECT_GT(r.elbow.x, 0.1f);
  EXPECT_LT(l.elbow.x, -0.1f);
  EXPECT_GT(r.elbow.z, 0.1f);
}

TEST(GiantRig, ShortestTurnMapsOneDirectionOntoTheOther) {
  const std::pair<Vec3, Vec3> cases[] = {
      {{1, 0, 0}, {1, 0, 0}},  {{1, 0, 0}, {-1, 0, 0}}, {{0, 1, 0}, {0, -1, 0}},
      {{1, 0, 0}, {0, -1, 0}}, {{0.3f, 0.9f, 0.1f}, {-0.2f, 0.1f, 0.95f}}, {{0, 0, 1}, {0, 0, -1}},
  };
  for (const auto& [a, b] : cases) {
    const Quat q = giant::arc(a, b);
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-4f);
    EXPECT_LT(glm::length(q * glm::normalize(a) - glm::normalize(b)), 1e-3f) << a.x << a.y << a.z;
  }
}

RideCapsule bar(const Vec3& a, const Vec3& b, float r, const Vec3& moved_by = Vec3(0.0f)) {
  RideCapsule c;
  c.a = a;
  c.b = b;
  c.radius = r;
  c.now = giant::capsule_frame(a, b);
  c.before = c.now.translated(-moved_by);
  return c;
}

TEST(GiantRig, RiderIsCarriedByWhatItStandsOnAndPushedOutOfWhatItSinksInto) {
  const float R = 0.5f;
  struct Case {
    const char* what;
    Vec3 pos;
    Vec3 moved;
    bool gripping;
    bool hand;  // the contact is a touching hand, the feet far off
    int ridden;
    Vec3 carry;
    float push_up;  // the push's upward part (0: none)
  };
  const Case cases[] = {
      {"standing on a bar that moves", {0, R + 0.5f, 0}, {0.1f, 0.02f, 0}, false, false, 0, {0.1f, 0.02f, 0}, 0.0f},
      {"a bar that jumps 3 m carries nobody", {0, R + 0.5f, 0}, {3.0f, 0, 0}, false, false, 0, {0, 0, 0}, 0.0f},
      {"a gripping rider is left to its grip", {0, R + 0.3f, 0}, {0.1f, 0, 0}, true, false, 0, {0, 0, 0}, 0.0f},
      {"sunk in: pushed up a step at most", {0, R + 0.1f, 0}, {0, 0, 0}, false, false, 0, {0, 0, 0}, giant::PUSH_STEP},
      {"a hand resting on the bar carries", {0, R + 3.0f, 0}, {0, 0.05f, 0}, false, true, 0, {0, 0.05f, 0}, 0.0f},
      {"far away: nothing", {0, 5.0f, 0}, {0.1f, 0, 0}, false, false, -1, {0, 0, 0}, 0.0f},
      {"beneath the bar: never pushed down", {0.0f, -0.3f, 0.2f}, {0, 0, 0}, false, false, -1, {0, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RideCapsule> caps = {bar(Vec3(-2, 0, 0), Vec3(2, 0, 0), R, c.moved)};
    Rider r;
    r.pos = c.pos;
    r.gripping = c.gripping;
    if (c.hand) {
      r.hands = {Vec3(0.5f, R + 0.02f, 0), Vec3(9, 9, 9)};
      r.touching = {true, false};
    }
    const giant::RideResult out = giant::ride(caps, r);
    EXPECT_EQ(out.ridden, c.ridden);
    EXPECT_LT(glm::length(out.carry - c.carry), 1e-4f);
    EXPECT_NEAR(out.push.y, c.push_up, 1e-4f);
    EXPECT_GE(out.push.y, 0.0f);
    EXPECT_LE(glm::length(out.push), giant::PUSH_STEP * r.scale + 1e-5f);
  }
  // The deepest overlap wins, pointing from the axis out through the sphere.
  std::vector<RideCapsule> two = {bar(Vec3(-2, 0, 0), Vec3(2, 0, 0), 0.3f), bar(Vec3(0, 0, -2), Vec3(0, 0, 2), 0.3f)};
  Rider side;
  side.pos = Vec3(0.35f, 0.45f, 0.0f);
  const giant::RideResult out = giant::ride(two, side);
  EXPECT_GT(out.push.x, 0.0f);
}

TEST(GiantRig, SlamLeanIsContinuousAndEndsLevel) {
  const float edges[] = {giant::SLAM_WIND - giant::SLAM_TOP, giant::SLAM_WIND, giant::SLAM_IMPACT,
                         giant::SLAM_IMPACT + giant::SLAM_HOLD};
  for (float e : edges) EXPECT_NEAR(giant::slam_lean(e - 1e-4f), giant::slam_lean(e + 1e-4f), 0.02f) << e;
  EXPECT_FLOAT_EQ(giant::slam_lean(0.0f), 0.0f);
  EXPECT_NEAR(giant::slam_lean(giant::SLAM_END), 0.0f, 1e-4f);
  EXPECT_LT(giant::slam_lean(2.0f), -0.25f);  // leaning back at the top
  // The fist is at the hit point through the hold and back at rest at the end.
  const Vec3 start(5, 2, 0), top(0, 15, 0), hit(3, 1, 4), rest(6, 2, 0), side(1, 0, 0);
  EXPECT_LT(glm::length(giant::slam_wrist(0.0f, start, top, hit, rest, side) - start), 1e-4f);
  EXPECT_LT(glm::length(giant::slam_wrist(giant::SLAM_IMPACT - 1e-4f, start, top, hit, rest, side) - hit), 0.05f);
  EXPECT_LT(glm::length(giant::slam_wrist(giant::SLAM_IMPACT + 0.5f, start, top, hit, rest, side) - hit), 1e-4f);
  EXPECT_LT(glm::length(giant::slam_wrist(giant::SLAM_END, start, top, hit, rest, side) - rest), 1e-3f);
}

// ---- the real giant on the generated avatar ----

struct GiantWorld : test::RigWorld {
  GiantMonke* g = nullptr;
  PlayerHealth* health = nullptr;
  std::filesystem::path creators;
  std::vector<Json> sent;
  static constexpr float GROUND = 0.5f;  // a sand bank's top under the giant, above the water line

  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }

  void SetUp() override {
    test::RigWorld::SetUp();
    GearStats::reset();
    creators = dir / "creators.json";
    write_creators(R"({"uids": ["creator-account-0001", "creator-account-0002"]})");
    GiantMonke::creators_path = creators.string();
    GiantMonke::my_uid = [] { return std::string("creator-account-0001"); };
    box(GiantMonke::SPOT + Vec3(0.0f, GROUND - GiantMonke::SPOT.y - 0.5f, 0.0f), Vec3(60.0f, 1.0f, 60.0f));
    auto made = std::make_unique<GiantMonke>();
    g = tree.root()->add_child(std::move(made));
    ASSERT_TRUE(g->build());
    g->send = [this](const Json& m) { sent.push_back(m); };
    g->local_player = [this] { return rig; };
    step();
  }
  void TearDown() override {
    GiantMonke::creators_path.clear();
    GiantMonke::forget_creators();
    GiantMonke::my_uid = nullptr;
    test::RigWorld::TearDown();
  }
  void write_creators(const std::string& text) {
    ASSERT_TRUE(AtomicFile::write(creators.string(), text));
    GiantMonke::forget_creators();
  }
  void risen() {
    g->set_shown(true, true);
    step();
  }
  Vec3 bone_world(const char* name) {
    const int b = g->skeleton->find_bone(name);
    return g->skeleton->global_transform().xform(g->skeleton->bone_global_pose(b).origin);
  }
  MonkePlayer* player_at(const Vec3& feet) {
    add_rig(feet + Vec3(0.0f, 0.5f, 0.0f), false);
    auto h = std::make_unique<PlayerHealth>();
    h->player = ObjectRef<Node3D>(rig);
    health = tree.root()->add_child(std::move(h));
    g->health = health;
    return rig;
  }
};

TEST_F(GiantWorld, StandsThirteenMetresOnItsSeatAndRisesBeforeItIsSolid) {
  EXPECT_EQ(GiantMonke::inst, g);
  EXPECT_FALSE(g->is_visible_in_tree());
  EXPECT_EQ(g->bodies().size(), GiantMonke::SEGS.size());  // the generated avatar has every bone
  for (StaticBody3D* b : g->bodies()) {
    EXPECT_EQ(b->collision_layer(), 0u);
    EXPECT_FALSE(HandGrip::climbable(b));  // fur, but on no layer yet
  }
  // The avatar is not a player's: the menus' search by group never finds it.
  EXPECT_FALSE(g->avatar->is_in_group(MonkeAvatar::GROUP));
  ASSERT_TRUE(GiantMonke::request(true));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Json{{"t", "gm"}, {"on", true}, {"calm", true}, {"u", "creator-account-0001"}}));
  // A player who joins now hears of it from this creator.
  EXPECT_EQ(g->join_packet(), sent[0]);
  EXPECT_NEAR(g->seat, GROUND - GiantMonke::SINK, 1e-3f);
  EXPECT_TRUE(g->is_visible_in_tree());
  EXPECT_FALSE(g->solid);
  // Rising takes 3.2 s of game time; only then are the capsules world and fur.
  const int rise_steps = int(std::ceil(GiantMonke::RISE_T / test::DT));
  step(rise_steps - 2);
  EXPECT_FALSE(g->solid);
  step(3);
  EXPECT_TRUE(g->solid);
  for (StaticBody3D* b : g->bodies()) {
    EXPECT_EQ(b->collision_layer(), GiantMonke::WORLD | HandGrip::LAYER);
    EXPECT_TRUE(HandGrip::climbable(b));
  }
  // The body mesh is 13 m tall, and its head stands below that above its seat.
  for (auto& c : g->skeleton->children())
    if (auto* mi = dynamic_cast<MeshInstance3D*>(c.get()); mi && mi->mesh()) {
      EXPECT_NEAR(mi->mesh()->aabb().size.y * g->model_scale * g->scale_factor, GiantMonke::HEIGHT, 1e-3f);
      break;
    }
  const Vec3 head = bone_world("Head");
  EXPECT_GT(head.y - g->seat, 0.5f * GiantMonke::HEIGHT);
  EXPECT_LT(head.y - g->seat, GiantMonke::HEIGHT);
  // Each knuckle comes to rest about 5 cm below its plant, the arm solved to reach it.
  step(240);
  for (int h = 0; h < 2; ++h) {
    const char* hand = h == 0 ? "Hand.R" : "Hand.L";
    EXPECT_LT(glm::length(bone_world(hand) - g->wrist_target[size_t(h)]), 0.05f) << hand;
  }
  const auto& caps = g->capsules();
  for (int h = 0; h < 2; ++h) {
    const RideCapsule& c = caps[h == 0 ? 8 : 5];
    const float lowest = std::min(c.a.y, c.b.y) - c.radius;
    if (g->lift[size_t(h)] == 0.0f) { EXPECT_NEAR(lowest, g->plants[size_t(h)].y - 0.05f, 0.15f) << h; }
  }
  // The arms keep their lengths.
  const float ss = g->skeleton_scale();
  const Vec3 sh = bone_world("UpperArm.R"), el = bone_world("LowerArm.R"), wr = bone_world("Hand.R");
  const auto rest = [&](const char* n) { return g->skeleton->bone_global_rest(g->skeleton->find_bone(n)).origin; };
  EXPECT_NEAR(glm::length(el - sh), glm::length(rest("LowerArm.R") - rest("UpperArm.R")) * ss, 0.02f);
  EXPECT_NEAR(glm::length(wr - el), glm::length(rest("Hand.R") - rest("LowerArm.R")) * ss, 0.02f);
  // Summoning it again changes nothing; dismissing makes it fall through at once and sink.
  EXPECT_TRUE(GiantMonke::request(true));
  EXPECT_TRUE(g->solid);
  EXPECT_TRUE(GiantMonke::request(false));
  EXPECT_FALSE(g->solid);
  step(int(std::ceil(GiantMonke::SINK_T / test::DT)) + 2);
  EXPECT_FALSE(g->is_visible_in_tree());
}

TEST_F(GiantWorld, ARiderOnItsArmIsCarriedAndNeverSinksIn) {
  risen();
  step(30);
  const RideCapsule arm = g->capsules()[6];  // the right upper arm
  const Vec3 mid = (arm.a + arm.b) * 0.5f;
  MonkePlayer* p = player_at(mid + Vec3(0.0f, arm.radius + 0.02f, 0.0f));
  float worst = 1e9f;
  float travelled = 0.0f;
  Vec3 last = p->global_position();
  for (int i = 0; i < 600; ++i) {
    step();
    const RideCapsule& c = g->capsules()[6];
    const Vec3 feet = p->global_position() - Vec3(0.0f, 0.5f, 0.0f);
    worst = std::min(worst, glm::length(giant::nearest_on_segment(c.a, c.b, feet) - feet) - c.radius);
    travelled += glm::length(p->global_position() - last);
    last = p->global_position();
  }
  // Still on the arm (it sways, so the rider went with it), never deeper than a few centimetres.
  const RideCapsule& c = g->capsules()[6];
  const Vec3 feet = p->global_position() - Vec3(0.0f, 0.5f, 0.0f);
  EXPECT_LT(glm::length(giant::nearest_on_segment(c.a, c.b, feet) - feet) - c.radius, 0.3f);
  EXPECT_GT(worst, -0.1f);
  EXPECT_GT(travelled, 0.05f);
  // Dismissed, it stops carrying: the rider falls as it sinks.
  g->set_shown(false);
  EXPECT_FALSE(g->solid);
  const float y0 = p->global_position().y;
  step(60);
  EXPECT_LT(p->global_position().y, y0 - 0.3f);
}

// A body of its own: a chained right arm (each bone the child of the one before, unlike the
// generated rig), no head, no left arm and no fingertips, on a box 4 units tall.
std::unique_ptr<MonkeAvatar> synthetic_body() {
  auto body = std::make_unique<MonkeAvatar>("Synthetic");
  auto* model = body->create_child<Node3D>("Model");
  model->set_scale(Vec3(0.2f));
  auto* sk = model->create_child<Skeleton3D>("Skeleton3D");
  const Basis out(giant::arc(Vec3(0, 1, 0), Vec3(1, 0, 0)));
  const Transform3D g_body(Basis(), Vec3(0.0f, -1.0f, 0.0f));
  const Transform3D g_upper(out, Vec3(0.8f, 1.0f, 0.0f)), g_lower(out, Vec3(2.6f, 0.9f, 0.0f)),
      g_hand(out, Vec3(4.5f, 1.0f, 0.0f));
  const int b = sk->add_bone("Body", -1, g_body);
  const int u = sk->add_bone("UpperArm.R", b, g_body.affine_inverse() * g_upper);
  const int l = sk->add_bone("LowerArm.R", u, g_upper.affine_inverse() * g_lower);
  sk->add_bone("Hand.R", l, g_lower.affine_inverse() * g_hand);
  auto* mi = sk->create_child<MeshInstance3D>("Box");
  MeshData d;
  MeshArrays box = PrimitiveMeshes::box(Vec3(2.0f, 4.0f, 2.0f));
  for (Vec3& v : box.positions) v.y += 0.1f;  // from -1.9 to 2.1
  d.add_surface(std::move(box));
  mi->set_mesh(Mesh::create(std::move(d)));
  body->model = model;
  body->skeleton = sk;
  return body;
}

TEST_F(GiantWorld, OnASyntheticSkeletonItSolvesTheArmItHasAndSkipsWhatItLacks) {
  auto made = std::make_unique<GiantMonke>();
  GiantMonke* s = tree.root()->add_child(std::move(made));
  ASSERT_TRUE(s->build(synthetic_body()));
  EXPECT_EQ(GiantMonke::inst, s);
  EXPECT_NEAR(s->scale_factor * s->model_scale * 4.0f, GiantMonke::HEIGHT, 1e-3f);
  EXPECT_EQ(s->bodies().size(), 5u);  // two body rows and the right arm's three
  s->set_shown(true, true);
  for (int i = 0; i < 240; ++i) s->step(float(test::DT));
  const Transform3D skel = s->skeleton->global_transform();
  const auto world = [&](const char* n) { return skel.xform(s->skeleton->bone_global_pose(s->skeleton->find_bone(n)).origin); };
  const auto rest = [&](const char* n) { return s->skeleton->bone_global_rest(s->skeleton->find_bone(n)).origin; };
  const float ss = s->skeleton_scale();
  EXPECT_NEAR(glm::length(world("LowerArm.R") - world("UpperArm.R")),
              glm::length(rest("LowerArm.R") - rest("UpperArm.R")) * ss, 0.02f);
  EXPECT_NEAR(glm::length(world("Hand.R") - world("LowerArm.R")), glm::length(rest("Hand.R") - rest("LowerArm.R")) * ss,
              0.02f);
  // The wrist is where the solve put it: on its target when in reach, else on the way to it.
  const Vec3 shoulder = world("UpperArm.R"), target = s->wrist_target[0], wrist = world("Hand.R");
  const float reach = (glm::length(rest("LowerArm.R") - rest("UpperArm.R")) + glm::length(rest("Hand.R") - rest("LowerArm.R"))) * ss;
  if (glm::length(target - shoulder) < reach - 0.05f) EXPECT_LT(glm::length(wrist - target), 0.05f);
  else EXPECT_GT(glm::dot(glm::normalize(wrist - shoulder), glm::normalize(target - shoulder)), 0.999f);
  // The capsules follow the posed bones.
  const giant::RideCapsule& fore = s->capsules()[3];
  EXPECT_LT(glm::length(giant::nearest_on_segment(fore.a, fore.b, world("LowerArm.R")) - world("LowerArm.R")), 0.6f * ss);
  // A slam with the fist it lacks strikes with nothing and hurts nothing.
  s->peaceful = false;
  const Vec3 at = GiantMonke::SPOT + Vec3(-5.0f, GROUND - GiantMonke::SPOT.y, 0.0f);
  s->start_slam({at, at}, {false, true});
  for (int i = 0; i < int(giant::SLAM_END / test::DT) + 2; ++i) s->step(float(test::DT));
  EXPECT_EQ(s->impacts, 0);
  EXPECT_LT(s->slam_clock, 0.0f);
}

TEST_F(GiantWorld, SlamSpotsByWhereTheTargetStands) {
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), GiantMonke::FACING);
  const Vec3 ahead = GiantMonke::SPOT + turn.xform(Vec3(0.0f, 0.0f, -6.0f));
  const GiantMonke::Spots both = g->slam_spots(ahead);
  EXPECT_TRUE(both.strikes[0] && both.strikes[1]);
  EXPECT_NEAR(glm::length(both.at[0] - both.at[1]), 1.6f, 1e-3f);
  EXPECT_NEAR(both.at[0].y, GROUND, 1e-3f);  // dropped onto the ground
  EXPECT_GT(turn.xform_inv(both.at[0] - GiantMonke::SPOT).x, 0.0f);  // the right fist on the right
  const GiantMonke::Spots right = g->slam_spots(GiantMonke::SPOT + turn.xform(Vec3(5.0f, 0.0f, -4.0f)));
  EXPECT_TRUE(right.strikes[0]);
  EXPECT_FALSE(right.strikes[1]);
}

TEST_F(GiantWorld, ALingeringPlayerIsSlammedOnTheGameClock) {
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), GiantMonke::FACING);
  const Vec3 stand = GiantMonke::SPOT + turn.xform(Vec3(0.0f, 0.0f, -5.0f));
  MonkePlayer* p = player_at(Vec3(stand.x, GROUND + 0.02f, stand.z));
  risen();
  step(30);
  // Calm: nobody is watched.
  step(int(10.0 / test::DT));
  EXPECT_TRUE(g->dwell.empty());
  EXPECT_LT(g->slam_clock, 0.0f);
  ASSERT_TRUE(GiantMonke::request_slam(true));
  EXPECT_FALSE(g->peaceful);
  // The first slam waits for 8 s of hostile time (the dwell of 4.5 s is reached within it).
  int started = -1;
  for (int i = 0; i < int(12.0 / test::DT) && started < 0; ++i) {
    step();
    if (g->slam_clock >= 0.0f) started = i;
  }
  ASSERT_GE(started, 0);
  EXPECT_NEAR(started * test::DT, GiantMonke::SLAM_CD_START, 0.25);
  ASSERT_FALSE(sent.empty());
  const Json gms = sent.back();
  EXPECT_EQ(gms["t"], "gms");
  EXPECT_EQ(gms["h"], Json::array({true, true}));  // straight ahead: both fists
  for (const auto& [key, d] : g->dwell) EXPECT_LT(d.t, 0.2f) << key;
  // The impact comes 2.62 s of game time after the start: damage and a knock outward and up.
  ASSERT_NE(p->flat_cam, nullptr);
  const Vec3 cam_at = p->flat_cam->position();
  const int hp = health->hp;
  int impact_at = -1;
  for (int i = 0; i < int(3.5 / test::DT) && impact_at < 0; ++i) {
    step();
    if (g->impacts > 0) impact_at = i + 1;
  }
  ASSERT_GT(impact_at, 0);
  EXPECT_NEAR(impact_at * test::DT, giant::SLAM_IMPACT, 1.5 * test::DT);
  EXPECT_EQ(health->hp, hp - GiantMonke::SLAM_DMG);
  const Vec3 v = p->velocity;
  const Vec3 at = p->global_position();
  EXPECT_NEAR(std::hypot(v.x, v.z), GiantMonke::SLAM_KNOCK, 1.0f);
  EXPECT_GT(v.y, 2.0f);
  EXPECT_TRUE(g->shock_ring()->is_visible_in_tree());
  EXPECT_FALSE(g->splash()->emitting);  // dry ground: no splash
  // Standing at the impact the desk view shakes, then settles where it was.
  EXPECT_GT(g->shake, 0.9f);
  step(2);
  EXPECT_GT(glm::length(p->flat_cam->position() - cam_at), 1e-4f);
  float top = at.y;
  for (int i = 0; i < 30; ++i) {
    step();
    top = std::max(top, p->global_position().y);
  }
  EXPECT_GT(top, at.y + 0.2f);  // thrown up
  // One impact per slam, and the effects are gone 3 s later.
  step(int(3.5 / test::DT));
  EXPECT_EQ(g->impacts, 1);
  EXPECT_FALSE(g->crack()->is_visible_in_tree());
  EXPECT_EQ(g->shake, 0.0f);
  EXPECT_LT(glm::length(p->flat_cam->position() - cam_at), 1e-5f);
}

TEST_F(GiantWorld, RoomCommandsCountOnlyFromTheFirstCreatorPeerUntilItLeaves) {
  test::ErrorLines errors;
  struct Case {
    const char* what;
    int peer;
    std::string user;
    Json m;
    bool applied;
  };
  const Json on{{"t", "gm"}, {"on", true}, {"calm", false}, {"u", "creator-account-0001"}};
  const Json off{{"t", "gm"}, {"on", false}, {"calm", true}, {"u", "creator-account-0001"}};
  const Case cases[] = {
      {"no on flag", 3, "creator-account-0001", Json{{"t", "gm"}, {"on", 1}}, false},
      {"a claimed id is not the vouched one", 3, "player-account-9999", on, false},
      {"a prefix of a creator is none", 3, "creator-account-000", on, false},
      {"a longer id is none", 3, "creator-account-00011", on, false},
      {"no account at all", 3, "", on, false},
      {"the first creator peer", 3, "creator-account-0001", on, true},
      {"a second creator peer", 4, "creator-account-0002", off, false},
      {"the first again", 3, "creator-account-0001", off, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool was = g->shown;
    const char* why = g->on_packet(c.peer, c.user, c.m);
    EXPECT_EQ(why == nullptr, c.applied) << (why ? why : "");
    if (!c.applied) { EXPECT_EQ(g->shown, was); }
  }
  EXPECT_FALSE(g->shown);
  EXPECT_EQ(g->creator_peer, 3);
  // The creator peer leaves the room: another creator now commands the giant.
  g->peer_left(5);
  EXPECT_EQ(g->creator_peer, 3);
  g->peer_left(3);
  EXPECT_EQ(g->creator_peer, -1);
  EXPECT_EQ(g->on_packet(4, "creator-account-0002", on), nullptr);
  EXPECT_TRUE(g->shown);
  EXPECT_FALSE(g->peaceful);
  // Leaving the world forgets it too.
  g->peer_left(-1);
  EXPECT_EQ(g->creator_peer, -1);

  // Slams: only while risen and hostile, from the creator peer, with two near points.
  const Vec3 near = GiantMonke::SPOT + Vec3(-5.0f, 2.0f, 0.0f);
  const Json pts = Json::array({Json::array({near.x, near.y, near.z}), Json::array({near.x, near.y, near.z})});
  const Json slam{{"t", "gms"}, {"a", pts}, {"h", Json::array({true, false})}, {"u", "x"}};
  EXPECT_NE(g->on_slam_packet(4, "creator-account-0002", slam), nullptr);  // still rising
  step(int(std::ceil(GiantMonke::RISE_T / test::DT)) + 2);
  ASSERT_TRUE(g->solid);
  Json far = slam;
  far["a"][1] = Json::array({GiantMonke::SPOT.x + 16.0f, GiantMonke::SPOT.y, GiantMonke::SPOT.z});
  Json bad = slam;
  bad["a"] = Json::array({Json::array({1, 2})});
  EXPECT_NE(g->on_slam_packet(4, "creator-account-0002", far), nullptr);
  EXPECT_NE(g->on_slam_packet(4, "creator-account-0002", bad), nullptr);
  EXPECT_NE(g->on_slam_packet(4, "player-account-9999", slam), nullptr);
  EXPECT_LT(g->slam_clock, 0.0f);
  EXPECT_EQ(g->on_slam_packet(4, "creator-account-0002", slam), nullptr);
  EXPECT_EQ(g->slam_clock, 0.0f);
  EXPECT_TRUE(errors.lines.empty());
}

TEST_F(GiantWorld, NoCreatorListOrADamagedOneMeansNobody) {
  struct Case {
    const char* text;  // null: no file
    int error_lines;
  };
  const Case cases[] = {{nullptr, 0}, {"{\"uids\": [\"creator-acc", 1}, {"[1, 2]", 1}, {R"({"uids": []})", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    std::filesystem::remove(creators);
    if (c.text) write_creators(c.text);
    GiantMonke::forget_creators();
    test::ErrorLines errors;
    EXPECT_FALSE(GiantMonke::is_creator());
    EXPECT_FALSE(GiantMonke::is_creator("creator-account-0001"));
    EXPECT_FALSE(GiantMonke::is_creator());  // read once: said once
    EXPECT_EQ(int(errors.lines.size()), c.error_lines);
    EXPECT_FALSE(GiantMonke::request(true));
    EXPECT_FALSE(GiantMonke::request_slam(true));
    EXPECT_FALSE(g->shown);
    EXPECT_TRUE(g->join_packet().empty());
    EXPECT_NE(g->on_packet(3, "creator-account-0001", Json{{"t", "gm"}, {"on", true}}), nullptr);
  }
  // The game's own list names nobody.
  GiantMonke::creators_path.clear();
  GiantMonke::forget_creators();
  EXPECT_FALSE(GiantMonke::is_creator());
}

}  // namespace
}  // namespace vt
