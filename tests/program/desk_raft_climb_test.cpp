// Climbing out of the sea onto the raft at the desk, in the real main scene offline and headless
// with the real rig in flat mode, the real raft and the real physics: a player swimming beside its
// deck looks at the deck's edge, closes both hands on it with the grip keys, pulls with J and walks
// on with W, and stands aboard. Every wait is counted in physics frames.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/kinematic_body_3d.h"
#include "player/hand_grip.h"
#include "tests/program/hub_session.h"
#include "world/raft/raft.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct DeskRaftClimb : HubSession {
  Raft* raft = nullptr;
  void SetUp() override {
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    raft = dynamic_cast<Raft*>(main->raft);
    ASSERT_NE(raft, nullptr);
    raft->_show(true);
    steps(30);
  }
  // The body capsule's lowest point.
  float feet() const { return p->global_position().y - p->capsule_down() - p->capsule_height() * 0.5f; }
  float deck_top() const { return raft->global_transform().xform(raft->deck_box().end()).y; }
};

}  // namespace

// Beside the moored raft (fallen in off the jetty's end) and beside it out at sea.
TEST_F(DeskRaftClimb, ASwimmerBesideTheDeckGripsItsEdgePullsUpAndWalksAboard) {
  const AABB deck = raft->deck_box();
  const float mid_x = deck.position.x + deck.size.x * 0.5f;
  for (float sign : {1.0f, -1.0f}) {
    SCOPED_TRACE(sign > 0 ? "at its mooring, the side away from the jetty" : "out at sea, the other side");
    if (sign < 0) {
      raft->put_at(raft->global_position() + raft->fwd_dir() * 40.0f, raft->_yaw);
      steps(300);
    }
    Vec3 side = raft->global_transform().basis.xform(Vec3(0.0f, 0.0f, 1.0f));
    side.y = 0.0f;
    side = glm::normalize(side);
    const float half = deck.size.z * 0.5f;
    const Vec3 centre = raft->global_transform().xform(Vec3(mid_x, deck.end().y, deck.position.z + half));
    const Vec3 edge = centre + side * (sign * half);
    Vec3 at = edge + side * (sign * 0.3f);
    at.y = raft->global_position().y;
    p->teleport(at);
    for (int i = 0; i < 600 && !p->swim.in_water; ++i) steps(1);
    steps(120);
    ASSERT_TRUE(p->swim.in_water) << "floats beside the raft";
    ASSERT_LT(feet(), deck_top() - 0.2f) << "in the water, under the deck's edge";
    // The pointer dot on the deck's side face, where the raft rides now. A hand that came down on
    // the swell's wrong beat and closed on nothing opens and reaches again, as a player would.
    const float face_z = sign > 0 ? deck.end().z : deck.position.z;
    bool held = false;
    for (int attempt = 0; attempt < 4 && !held; ++attempt) {
      hub_key(Key::F, false);
      hub_key(Key::G, false);
      steps(10);
      look_at(raft->global_transform().xform(Vec3(mid_x, deck.position.y + deck.size.y * 0.5f, face_z)));
      hub_key(Key::F, true);
      hub_key(Key::G, true);
      for (int i = 0; i < 120 && !held; ++i) {
        steps(1);
        held = p->grip_node->holding(0) && p->grip_node->holding(1);
      }
    }
    ASSERT_TRUE(held) << "both hands close on the deck's edge; grip " << p->grip[0] << p->grip[1] << " hand "
                      << raft->global_transform().affine_inverse().xform(p->loco.hand_pos[0]).x << ","
                      << raft->global_transform().affine_inverse().xform(p->loco.hand_pos[0]).y << ","
                      << raft->global_transform().affine_inverse().xform(p->loco.hand_pos[0]).z << " deck "
                      << deck.position.y << ".." << deck.end().y << " z " << deck.position.z << ".." << deck.end().z
                      << " layer " << raft->deck_body()->collision_layer();
    // The pull: J draws the held hands down to the hips, which lifts the body over the edge.
    hub_key(Key::J, true);
    for (int i = 0; i < 600 && feet() < deck_top() + 0.02f; ++i) steps(1);
    hub_key(Key::J, false);
    EXPECT_GT(feet(), deck_top()) << "pulled up over the edge; held " << p->grip_node->active();
    // Walk on, let go, and stand.
    hub_key(Key::W, true);
    steps(20);
    hub_key(Key::F, false);
    hub_key(Key::G, false);
    for (int i = 0; i < 300 && !(raft->aboard && p->on_floor()); ++i) steps(1);
    hub_key(Key::W, false);
    steps(60);
    EXPECT_TRUE(raft->aboard) << "stands aboard; feet " << feet() << " deck " << deck_top() << " in water " << p->swim.in_water
                              << " at " << raft->global_transform().affine_inverse().xform(p->global_position()).z;
    EXPECT_TRUE(p->on_floor()) << "standing";
    EXPECT_TRUE(raft->over_deck(raft->global_transform(), p->global_position())) << "over the deck";
    EXPECT_FALSE(p->swim.in_water);
    EXPECT_GT(feet(), deck_top() - 0.05f) << "on the deck, not in the sea";
  }
}
