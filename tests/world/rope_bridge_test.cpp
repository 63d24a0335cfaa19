// The rope bridge's three-mode string under a player read at a point: the settled sag under a
// standing player, footsteps only while walking, a landing kick by the fall speed, where a player
// loads it and where not, the amplitudes' bounds, sleeping once settled and waking on a step, the
// scaled planks, and a bridge whose anchors stand at one horizontal point refused with one line.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/render/mesh.h"
#include "world/islands/near/rope_bridge.h"

using namespace vt;

namespace {

constexpr double DT = 1.0 / 60.0;
const Vec3 A(0.0f, 10.0f, 0.0f), B(0.0f, 10.0f, 20.0f);

std::unique_ptr<RopeBridge> made(float scale = 1.0f) {
  auto b = std::make_unique<RopeBridge>();
  EXPECT_TRUE(b->setup(A, B, 1.4f, nullptr, scale));
  return b;
}

// A player standing on the deck at s, moving at vel.
RopeBridge::Reading on_deck(const RopeBridge& b, float s, Vec3 vel = Vec3(0.0f), float above = 0.05f) {
  return {b.deck(s) + Vec3(0.0f, above, 0.0f), vel};
}

}  // namespace

TEST(RopeBridge, AStandingPlayerLowersTheDeckByTheSettledModes) {
  const struct {
    float s, lowered;
    std::array<float, 3> modes;
  } cases[] = {{0.5f, 0.2889f, {0.26f, 0.0f, -0.0289f}}, {0.25f, 0.2094f, {0.1838f, 0.065f, 0.0204f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    auto b = made();
    const float rest = b->deck(c.s).y;
    for (int i = 0; i < 60 * 30; ++i) b->step(DT, on_deck(*b, c.s));
    for (int n = 0; n < 3; ++n) EXPECT_NEAR(b->q[size_t(n)], c.modes[size_t(n)], 2e-4f) << "mode " << n + 1;
    EXPECT_NEAR(rest - b->deck(c.s).y, c.lowered, 3e-4f);
    EXPECT_TRUE(b->awake) << "awake while it carries the load";
  }
}

TEST(RopeBridge, FootstepsOnlyWhileWalkingAndALandingByItsFallSpeed) {
  {
    auto b = made();
    int kicks = 0;
    double first = -1.0, last = -1.0, gap = 1e9;
    for (int i = 0; i < 120; ++i) {
      b->step(DT, on_deck(*b, 0.3f, Vec3(0, 0, 1.5f)));
      if (b->last_kick > 0.0f) {
        const double t = i * DT;
        if (last >= 0.0) gap = std::min(gap, t - last);
        if (first < 0.0) first = t;
        last = t;
        ++kicks;
        EXPECT_GE(b->last_kick, 0.072f - 1e-6f);
        EXPECT_LE(b->last_kick, 0.144f + 1e-6f);
      }
    }
    EXPECT_GE(kicks, 5);
    EXPECT_GE(gap, 0.38 - DT) << "a footstep every 0.38 s";
  }
  for (float speed : {0.0f, 0.5f}) {
    auto b = made();
    for (int i = 0; i < 120; ++i) {
      b->step(DT, on_deck(*b, 0.5f, Vec3(speed, 0, 0)));
      EXPECT_EQ(b->last_kick, 0.0f) << "no footsteps at " << speed << " m/s";
    }
  }
  // Walking on from solid ground gives no landing; dropping on at 5 m/s gives 0.16 x 5.
  const struct {
    float vy_before;
    float kick;
  } landings[] = {{0.0f, 0.0f}, {-5.0f, 0.8f}};
  for (const auto& l : landings) {
    auto b = made();
    b->step(DT, RopeBridge::Reading{A - Vec3(0, 0, 1), Vec3(0, l.vy_before, 0)});  // beyond the anchor
    b->step(DT, on_deck(*b, 0.5f, Vec3(0, 0, 0)));
    EXPECT_NEAR(b->last_kick, l.kick, 1e-5f) << "fall " << -l.vy_before;
  }
}

TEST(RopeBridge, WhereAPlayerLoadsIt) {
  auto b = made();
  const float s = 0.4f;
  const Vec3 d = b->deck(s);
  const struct {
    const char* where;
    Vec3 at;
    bool loads;
  } cases[] = {
      {"on the deck", d + Vec3(0, 0.05f, 0), true},
      {"1.29 m above", d + Vec3(0, 1.29f, 0), true},
      {"1.3 m above", d + Vec3(0, 1.3f, 0), false},
      {"0.29 m below", d - Vec3(0, 0.29f, 0), true},
      {"0.3 m below", d - Vec3(0, 0.3f, 0), false},
      {"by the side rope", d + Vec3(RopeBridge::HALF_W + 0.09f, 0.05f, 0), true},
      {"0.1 m beyond it", d + Vec3(RopeBridge::HALF_W + 0.1f, 0.05f, 0), false},
      {"before the first anchor", A + Vec3(0, -0.5f, -0.5f), false},
      {"beyond the second", B + Vec3(0, -0.5f, 0.5f), false},
  };
  for (const auto& c : cases) EXPECT_EQ(b->load_at(c.at).has_value(), c.loads) << c.where;
}

TEST(RopeBridge, AmplitudesStayInBoundsItSleepsOnceSettledAndAStepWakesIt) {
  auto b = made();
  for (int i = 0; i < 400; ++i) {
    // Dropping onto it again and again, hard.
    const float vy = i % 2 == 0 ? -40.0f : 0.0f;
    b->step(DT, RopeBridge::Reading{b->deck(0.5f) + Vec3(0, 0.05f, 0), Vec3(0, vy, 0)});
    for (float a : b->q) {
      ASSERT_GE(a, -0.6f);
      ASSERT_LE(a, 1.0f);
    }
  }
  int steps = 0;
  while (b->awake && steps < 60 * 120) {
    b->step(DT, std::nullopt);
    ++steps;
  }
  ASSERT_FALSE(b->awake) << "settles once the player has gone";
  float energy = 0.0f;
  for (int n = 0; n < 3; ++n) energy += std::abs(b->q[size_t(n)]) + 0.1f * std::abs(b->rate[size_t(n)]);
  EXPECT_LE(energy, RopeBridge::SLEEP_ENERGY);
  const auto q = b->q;
  b->step(DT, std::nullopt);
  EXPECT_EQ(b->q, q) << "asleep, nothing moves";
  b->step(DT, on_deck(*b, 0.5f));
  EXPECT_TRUE(b->awake) << "a step wakes it in the same step";
  EXPECT_NE(b->q, q);
}

TEST(RopeBridge, ScaledPlanksAndPosedBodies) {
  auto b = made(1.5f);
  EXPECT_NEAR(b->plank_size.x, 2.7f, 1e-5f);
  EXPECT_NEAR(b->plank_size.y, 0.1f, 1e-6f);
  EXPECT_NEAR(b->plank_size.z, 0.75f, 1e-5f);
  EXPECT_NEAR(b->half_w, 1.425f, 1e-5f);
  ASSERT_EQ(b->bodies().size(), size_t(RopeBridge::PLANKS));
  for (int k = 0; k < RopeBridge::PLANKS; ++k) {
    const float s = (float(k) + 0.5f) / float(RopeBridge::PLANKS);
    EXPECT_LE(glm::length(b->bodies()[size_t(k)]->transform().origin - b->deck(s)), 1e-4f);
    EXPECT_EQ(b->bodies()[size_t(k)]->get_meta_string("surface"), "wood");
  }
  // The box mesh's faces look out of the box.
  auto m = RopeBridge::box_mesh(Vec3(1.8f, 0.1f, 0.5f), 1.0f, nullptr);
  const MeshArrays& a = m->surface_arrays(0);
  ASSERT_EQ(a.indices.size(), 36u);
  for (size_t t = 0; t < a.indices.size(); t += 3) {
    const Vec3 &p = a.positions[a.indices[t]], &q = a.positions[a.indices[t + 1]], &r = a.positions[a.indices[t + 2]];
    EXPECT_GT(glm::dot(glm::cross(q - p, r - p), (p + q + r) / 3.0f), 0.0f) << "face " << t / 6;
  }
}

TEST(RopeBridge, AnchorsAtOneHorizontalPointAreRefusedWithOneLine) {
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& s) { lines.push_back(s); });
  set_log_echo(false);
  const struct {
    Vec3 a, b;
  } cases[] = {{Vec3(3, 0, 4), Vec3(3, 9, 4)}, {Vec3(1, 2, 3), Vec3(1, 2, 3)}};
  for (const auto& c : cases) {
    lines.clear();
    RopeBridge b;
    EXPECT_FALSE(b.setup(c.a, c.b));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(b.bodies().empty());
    EXPECT_FALSE(b.active());
    b.physics_process(DT);  // stepping a refused bridge is harmless
  }
  set_log_sink(nullptr);
}
