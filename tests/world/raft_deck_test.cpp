// The deck as a walking grid, scanned from real collision shapes: how many boarders a deck holds,
// the fit test's reach, targets off the deck or out of reach, the aboard test's margins, a rescan
// when the deck box changes, and a walk round the generated raft's motor.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "world/raft/deck.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

struct Deck : ::testing::Test {
  SceneTree tree;
  PhysicsServer physics{&tree};
  void SetUp() override { DeckNav::reset(); }
  void TearDown() override { DeckNav::reset(); }
  // A boat of plain boxes (centre, size) in its own frame.
  Node3D* boat(const std::vector<std::pair<Vec3, Vec3>>& boxes, const Vec3& at = Vec3(0.0f)) {
    auto* b = tree.root()->add_child(std::make_unique<Node3D>("Boat"));
    b->set_position(at);
    auto* body = b->create_child<StaticBody3D>("Body");
    int i = 0;
    for (const auto& [c, s] : boxes) {
      auto* cs = body->create_child<CollisionShape3D>("Box" + std::to_string(i++), Shape3D::box(s));
      cs->set_position(c);
    }
    return b;
  }
};

TEST_F(Deck, HowManyBoardersADeckHolds) {
  // A deck top at 0.1 m; the default deck box's grid is 12 x 8 cells of 0.25 m.
  struct Case {
    const char* what;
    AABB deck;
    float solid_top;  // the scanned box reaches this high (a ship's masts), else the deck's top + 0.3
    std::vector<std::pair<Vec3, Vec3>> boxes;
    int cells, cap;
  };
  const AABB big(Vec3(-2.5f, -0.2f, -2.5f), Vec3(5.0f, 0.3f, 5.0f));
  const std::vector<Case> cases = {
      {"8 x 8 cells less one under a mast", AABB(), 2.5f, {{Vec3(0, 0, 0), Vec3(2.0f, 0.2f, 2.0f)}, {Vec3(0.125f, 1.0f, 0.125f), Vec3(0.25f, 2.0f, 0.25f)}}, 63, 1},
      {"8 x 8 cells", AABB(), 0.0f, {{Vec3(0, 0, 0), Vec3(2.0f, 0.2f, 2.0f)}}, 64, 2},
      {"16 x 16 cells", big, 0.0f, {{Vec3(0, 0, 0), Vec3(4.0f, 0.2f, 4.0f)}}, 256, 8},
      {"nothing solid: the deck box's own cells", big, 0.0f, {}, 400, 8},
  };
  for (const Case& c : cases) {
    Node3D* b = boat(c.boxes);
    const AABB dk = c.deck.size.x > 0.0f ? c.deck : AABB(Vec3(-1.2f, -0.2f, -0.6f), Vec3(2.4f, 0.3f, 1.2f));
    AABB solid = dk.grow(0.3f);
    if (c.solid_top > 0.0f) solid.size.y = c.solid_top - solid.position.y;
    std::unique_ptr<DeckNav> n = DeckNav::scan(b, dk, &solid);
    EXPECT_EQ(n->cells, c.cells) << c.what;
    EXPECT_EQ(n->cap(), c.cap) << c.what;
    b->queue_free();
    tree.step(0.0);
  }
}

TEST_F(Deck, FitsTargetsAndTheAboardTest) {
  // Two decks one metre apart: a 1.5 m square, and a strip beyond a gap.
  Node3D* b = boat({{Vec3(-0.45f, 0.0f, 0.0f), Vec3(1.5f, 0.2f, 1.5f)}, {Vec3(1.05f, 0.0f, 0.0f), Vec3(0.25f, 0.2f, 1.5f)}});
  std::unique_ptr<DeckNav> n = DeckNav::scan(b, AABB(Vec3(-1.2f, -0.2f, -0.75f), Vec3(2.4f, 0.3f, 1.5f)));
  const float edge = n->bounds.position.x;  // the square's aft edge
  // fits with a radius of 0.8 tests 0.2 m away, not 0.4 m.
  EXPECT_TRUE(n->fits(Vec3(edge + 0.3f, 0.1f, 0.0f), 0.8f));
  EXPECT_FALSE(n->fits(Vec3(edge + 0.1f, 0.1f, 0.0f), 0.8f));
  // A target off the deck is the centre of the nearest walkable cell.
  const Vec3 off(-3.0f, 0.1f, 0.1f);
  const Vec3 on = n->on_deck(off);
  EXPECT_TRUE(n->walkable(on));
  EXPECT_EQ(n->cell_of(on), n->nearest_cell(off));
  EXPECT_NEAR(on.y, 0.1f, 1e-4f) << "at the floor's height";
  // A target that cannot be reached from where the walk starts gives the target itself.
  const Vec3 island(1.05f, 0.1f, 0.5f);
  ASSERT_TRUE(n->walkable(island));
  EXPECT_LT(glm::distance(n->next_step(Vec3(-0.5f, 0.1f, 0.0f), island, 0.3f), n->on_deck(island)), 1e-6f);
  EXPECT_EQ(n->field(n->cell_of(island))[size_t(n->cell_of(Vec3(-0.5f, 0.1f, 0.0f)).i * n->nz + n->cell_of(Vec3(-0.5f, 0.1f, 0.0f)).j)], -1);
  // Aboard: above the deck top by 2.6 m is not, 1.1 m below is not; 0.4 m past the edge at deck height is.
  DeckNav::reset();
  DeckNav* g = DeckNav::of(b);
  ASSERT_NE(g, nullptr);
  const Vec3 mid(-0.45f, g->top, 0.0f);
  struct Where {
    const char* what;
    Vec3 p;
    bool aboard;
  };
  for (const Where& w : std::vector<Where>{{"on the deck", mid + Vec3(0, 0.5f, 0), true},
                                           {"2.4 m above", mid + Vec3(0, 2.4f, 0), true},
                                           {"2.6 m above", mid + Vec3(0, 2.6f, 0), false},
                                           {"1.1 m below", mid - Vec3(0, 1.1f, 0), false},
                                           {"0.4 m past the edge", Vec3(g->bounds.position.x - 0.4f, g->top, 0.0f), true},
                                           {"0.6 m past the edge", Vec3(g->bounds.position.x - 0.6f, g->top, 0.0f), false}})
    EXPECT_EQ(DeckNav::aboard(b, b->global_transform().xform(w.p)), w.aboard) << w.what;
  EXPECT_EQ(DeckNav::of(nullptr), nullptr);
  EXPECT_FALSE(DeckNav::aboard(nullptr, Vec3(0.0f)));
}

TEST_F(Deck, TheRaftsGridWalksRoundItsMotorAndIsRescannedWithItsDeck) {
  Sea::reset();
  Raft* raft = tree.root()->add_child(std::make_unique<Raft>());
  raft->setup(Vec3(-400, 0, -380), 0.7f);
  DeckNav* n = DeckNav::of(raft);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->top, raft->deck_box().end().y);
  EXPECT_GE(n->cap(), 1);
  // The motor stands up from the deck at the stern: the cells under its body are not walkable.
  AABB motor;
  bool found = false;
  for (const auto& c : raft->find_child("Metal", false)->children())
    if (auto* cs = dynamic_cast<CollisionShape3D*>(c.get()); cs && !found) {
      motor = AABB(cs->position() - cs->shape()->box_size() * 0.5f, cs->shape()->box_size());
      found = true;
    }
  ASSERT_TRUE(found);
  const Vec3 under(motor.position.x + motor.size.x * 0.5f, n->top, motor.position.z + motor.size.z * 0.5f);
  if (motor.end().y > n->top + DeckNav::UP_OK) {
    EXPECT_FALSE(n->walkable(under)) << "the motor stands there";
  }
  // Every step of a walk from one end of the deck to the other lies on the deck and moves on.
  const AABB d = raft->deck_box();
  // From the stern's port corner to the bow's starboard side, each far enough in for a walker to fit.
  Vec3 at = n->on_deck(Vec3(d.position.x + 0.3f, n->top, d.position.z + 0.3f));
  const Vec3 to = n->on_deck(Vec3(d.end().x - 0.3f, n->top, d.end().z - 0.3f));
  ASSERT_TRUE(n->fits(to, 0.2f));
  for (int i = 0; i < 40 && glm::distance(Vec3(at.x, 0, at.z), Vec3(to.x, 0, to.z)) > 0.05f; ++i) {
    const Vec3 next = n->next_step(at, to, 0.2f);
    ASSERT_TRUE(n->walkable(next)) << "step " << i;
    ASSERT_GT(glm::distance(next, at), 1e-4f) << "step " << i << " moves on";
    at = next;
  }
  EXPECT_LT(glm::distance(Vec3(at.x, 0, at.z), Vec3(to.x, 0, to.z)), 0.05f) << "it arrives";
  // A changed deck box (as the ship form gives) is a fresh scan; the same box is the same grid.
  EXPECT_EQ(DeckNav::of(raft), n);
  raft->_deck = raft->_deck.grow(0.5f);
  DeckNav* again = DeckNav::of(raft);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->deck.size, raft->_deck.size);
  EXPECT_EQ(again->top, raft->_deck.end().y);
  Sea::reset();
}

}  // namespace
}  // namespace vt
