// The merge show of a making: who flies, when it pops, what it pulses, and its two sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/audio/audio_sample.h"
#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/town/craft_merge.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

// Each test gets its own tree, which owns the merge, so the raw pointer stays good for the whole
// test. Time moves only through frames().
class CraftMergeShow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  SceneTree tree;
  CraftMerge* merge = nullptr;
  int pulses = 0;
  void SetUp() override {
    merge = tree.root()->add_child(std::make_unique<CraftMerge>());
    merge->build(0.14f);
  }
  void frames(double secs) {
    // Adding 0.5 rounds to the nearest whole step: 0.05 s gives 3.0 + 0.5, cut to 3 steps. Without
    // it, a product landing just under 3 would run only 2.
    for (int i = 0; i < int(secs / DT + 0.5); ++i) tree.step(DT);
  }
};

TEST_F(CraftMergeShow, IngredientsFlyInThenTheProductPopsAndGoes) {
  struct Case {
    const char* what;
    int ingredients;
    const char* out;
    bool player;
    int flying;
    int pulses;
  };
  const Case cases[] = {
      {"three into a product, with a player in VR", 3, "iron", true, 3, 2},
      {"an empty product still pops and pulses", 2, "", true, 2, 2},
      {"only the first nine of eleven fly", 11, "wood", true, 9, 2},
      {"no player (or the desk): no pulse, the sounds still play", 4, "wood", false, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pulses = 0;
    // One merge serves every case, so the callback is set anew each round; a null one stands for
    // no player and must not carry over from the case before.
    merge->pulse = c.player ? std::function<void(int, float, float)>([this](int, float, float) { ++pulses; }) : nullptr;
    std::vector<std::string> ids(size_t(c.ingredients), "iron_ore");
    std::vector<Vec3> from;
    for (int i = 0; i < c.ingredients; ++i) from.emplace_back(float(i) * 0.1f - 0.4f, 1.0f, 0.0f);
    const Vec3 to(0.0f, 1.3f, 0.2f);
    // The merge's own counters run on from case to case, so the checks below compare differences
    // from these starting values.
    const int sounds = merge->sounds();
    const int pulsed = merge->pulses();
    merge->play(ids, from, to, c.out);
    EXPECT_EQ(merge->flying(), c.flying);
    EXPECT_TRUE(merge->playing());
    frames(CraftMerge::FLY * 0.5);
    EXPECT_FALSE(merge->popped());
    EXPECT_TRUE(merge->ingredient(0)->visible());
    // The first ingredient starts about 0.54 from the target, the root of 0.16 + 0.09 + 0.04, and
    // must be nearer by half flight.
    const float half = glm::length(merge->ingredient(0)->global_position() - to);
    EXPECT_LT(half, glm::length(from[0] - to)) << "on its way in";
    // The extra 0.05 s, three steps, carries the show just past the end of the flight, while the
    // product is still up.
    frames(CraftMerge::FLY * 0.5 + 0.05);
    EXPECT_TRUE(merge->popped());
    for (int i = 0; i < CraftMerge::ICONS; ++i) EXPECT_FALSE(merge->ingredient(i)->visible()) << i;
    // The std::string makes this compare text; two bare char pointers would compare addresses.
    EXPECT_EQ(merge->product()->visible(), std::string(c.out) != "");
    EXPECT_GT(merge->sparks()->alive_count(), 0);
    EXPECT_EQ(merge->sounds() - sounds, 2) << "the whoosh and the pop";
    frames(CraftMerge::POP + 0.05);
    EXPECT_FALSE(merge->playing());
    EXPECT_FALSE(merge->product()->visible());
    EXPECT_EQ(merge->pulses() - pulsed, c.pulses);
    // The callback runs once per hand, so 2 pulses make 4 calls.
    EXPECT_EQ(pulses, c.pulses * 2) << "each pulse reaches both hands";
  }
}

TEST_F(CraftMergeShow, TheTwoSoundsAreMadeOnceAndHaveTheirLengths) {
  const auto& w = CraftMerge::whoosh();
  const auto& p = CraftMerge::pop();
  ASSERT_TRUE(w && p);
  EXPECT_EQ(w.get(), CraftMerge::whoosh().get()) << "one per process";
  EXPECT_EQ(int(w->frame_count()), int(CraftMerge::MIX * CraftMerge::FLY));
  EXPECT_EQ(int(p->frame_count()), int(CraftMerge::MIX * 0.4));
  EXPECT_EQ(w->mix_rate, CraftMerge::MIX);
  // The whoosh swells toward its end; the pop starts loud and dies away.
  auto loud = [](const AudioSample& s, size_t a, size_t b) {
    double e = 0;
    // The mean of the absolute samples over [a, b), so stretches of unequal length compare fairly;
    // b must be greater than a.
    for (size_t i = a; i < b; ++i) e += std::fabs(s.sample_at(i));
    return e / double(b - a);
  };
  const size_t wn = w->frame_count(), pn = p->frame_count();
  EXPECT_GT(loud(*w, wn * 3 / 4, wn), loud(*w, 0, wn / 4));
  EXPECT_GT(loud(*p, 0, pn / 8), loud(*p, pn * 7 / 8, pn));
}

}  // namespace
}  // namespace vt
