// Two honest players in one room on the real relay on 127.0.0.1, each rig under its own physics on
// one floor and walking as the desk walk does: each game stops its own player at the other's body
// as its puppet shows it, head-on or with one standing, and a walk aimed past the other's side
// slides round the body and on.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "hub_env.h"
#include "player/flat_walk.h"

using namespace vt;
using vt::test::Hubs;
using vt::test::Side;

namespace {

Vec3 flat(const Vec3& v) { return Vec3(v.x, 0.0f, v.z); }

class Bodies : public Hubs {
 protected:
  // Where each player walks this frame (zero: stands), at the desk walk's speed.
  Vec3 walk_a{0.0f}, walk_b{0.0f};

  void SetUp() override {
    Hubs::SetUp();
    join_both();
    auto floor = std::make_unique<StaticBody3D>("floor");
    floor->set_position(Vec3(0.0f, -0.5f, 0.0f));
    floor->create_child<CollisionShape3D>("shape", Shape3D::box(Vec3(100.0f, 1.0f, 100.0f)));
    tree->root()->add_child(std::move(floor));
    a.place(Vec3(0.0f, 0.6f, 0.0f));
    b.place(Vec3(0.0f, 0.6f, 3.0f));
    for (Side* s : {&a, &b}) s->player->set_physics_process(true);
    ASSERT_TRUE(play_until([&] { return a.player->is_on_floor() && b.player->is_on_floor(); }));
    ASSERT_TRUE(seen(a, b));
    ASSERT_TRUE(seen(b, a));
  }
  // Each walking player's velocity and asked move, as the desk walk writes them before the rig's step.
  void frame() override {
    for (auto [s, w] : {std::pair{&a, walk_a}, std::pair{&b, walk_b}}) {
      if (length_sq(w) <= 0.0f) {
        // Stands where the keys were let go.
        if (s->player->is_on_floor()) s->player->velocity.x = s->player->velocity.z = 0.0f;
        continue;
      }
      const Vec3 d = glm::normalize(flat(w));
      s->player->velocity.x = d.x * FlatWalk::WALK;
      s->player->velocity.z = d.z * FlatWalk::WALK;
      s->player->move_asked = d;
    }
    Hubs::frame();
  }
  float apart() const { return glm::length(flat(a.player->global_position() - b.player->global_position())); }
  float touching() const { return a.player->capsule_radius() + b.player->capsule_radius(); }
};

}  // namespace

// Alice walks into bob where he stands, then both walk head-on into each other: neither passes
// into the other, and each stands at the other's body.
TEST_F(Bodies, WalkingIntoAnotherPlayerStopsAtTheirBody) {
  struct Case {
    const char* what;
    bool bob_walks;
  };
  for (const Case c : {Case{"into a standing player", false}, Case{"head-on", true}}) {
    SCOPED_TRACE(c.what);
    a.place(Vec3(0.0f, 0.6f, 0.0f));
    b.place(Vec3(0.0f, 0.6f, 3.0f));
    play(0.5);
    ASSERT_TRUE(seen(a, b));
    ASSERT_TRUE(seen(b, a));
    const Vec3 way = glm::normalize(flat(b.player->global_position() - a.player->global_position()));
    walk_a = way;
    walk_b = c.bob_walks ? -way : Vec3(0.0f);
    float closest = apart();
    bool crossed = false;
    for (int i = 0; i < int(1.5 / FRAME); ++i) {
      frame();
      closest = std::min(closest, apart());
      crossed = crossed || glm::dot(flat(b.player->global_position() - a.player->global_position()), way) < 0.0f;
    }
    walk_a = walk_b = Vec3(0.0f);
    play(0.3);
    EXPECT_FALSE(crossed) << "walked through the other";
    // Each game stops its own player where the other's states say the other stands by now: a
    // state late on its way lets the two come a little closer than touching, never far into each other.
    EXPECT_GT(closest, 0.5f * touching()) << "walked into the other's body";
    EXPECT_LT(apart(), touching() + 0.3f) << "the walk stopped short of the other";
  }
}

// Aimed just past bob's side, alice's walk slides round his body and goes on beyond him.
TEST_F(Bodies, AWalkPastAnotherPlayersSideSlidesRound) {
  const Vec3 from = a.player->global_position(), bob = b.player->global_position();
  const Vec3 way = glm::normalize(flat(bob - from));
  const Vec3 side(-way.z, 0.0f, way.x);
  walk_a = glm::normalize(flat(bob + side * 0.1f - from));
  float closest = apart();
  bool past = false;
  for (int i = 0; i < int(3.0 / FRAME) && !past; ++i) {
    frame();
    closest = std::min(closest, apart());
    past = glm::dot(flat(a.player->global_position() - bob), way) > 1.0f;
  }
  walk_a = Vec3(0.0f);
  EXPECT_TRUE(past) << "stopped at bob's side";
  EXPECT_GT(closest, 0.5f * touching()) << "walked through bob's side";
}
