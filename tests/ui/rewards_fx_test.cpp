// The reward presenter in a headless tree: reveal batches in score order with their timing and
// tones, the pool of flying copies and gain texts taken over oldest first, and special treasures
// that are revealed only once the player really has them.
#include "tests/ui/rewards_world.h"

#include "game/rules/item_table.h"
#include "world/look/outline.h"

namespace vt {
namespace {

using Fx = test::RewardsWorld;

TEST_F(Fx, RevealShowsTheBestLastWithTheChimeAndKeepsItsTiming) {
  // Scores 5, 1 and 5: the sardine first, then the axe, then the golden fish.
  fx->unlock({"axe", "fish_sardine", "fish_golden"}, "NEW", "from a test");
  // The axe and the golden fish tie at 5 and keep the order they were given in, so the fish ends
  // up last and is treated as the best.
  ASSERT_EQ(fx->batch(), (std::vector<std::string>{"fish_sardine", "axe", "fish_golden"}));
  EXPECT_EQ(fx->index(), 0);
  EXPECT_TRUE(fx->popup()->visible());
  EXPECT_EQ(fx->name_text()->text, "Sardine");
  // The counters are, in order, the ordinary reveal tone, the chime for the last item, and the
  // arrival tone of flying copies.
  EXPECT_EQ(fx->tones_played, (std::array<int, 3>{1, 0, 0}));
  // Each item before the last shows for about half a second: 0.49 s is still the sardine, 0.53 s
  // is already the axe.
  seconds(0.49);
  EXPECT_EQ(fx->index(), 0);
  seconds(0.04);
  EXPECT_EQ(fx->index(), 1);
  seconds(0.53);
  EXPECT_EQ(fx->index(), 2);
  EXPECT_EQ(fx->tones_played, (std::array<int, 3>{2, 1, 0})) << "the chime comes with the best";
  frames();
  EXPECT_NEAR(fx->rays_tint().r, 1.0f, 1e-4f);
  EXPECT_NEAR(fx->rays_tint().b, 0.35f, 1e-4f) << "gold rays on the last item";
  // Waits for what is left of the item's time and stops 0.02 s short, so the next 0.04 s straddles
  // the limit. The clock starts again when the fade begins, which is why the same sum works with
  // FADE below.
  seconds(RewardFx::LAST - fx->clock() - 0.02);
  EXPECT_FALSE(fx->fading()) << "the last item shows for 1.5 s";
  seconds(0.04);
  EXPECT_TRUE(fx->fading());
  seconds(RewardFx::FADE - fx->clock() - 0.02);
  EXPECT_EQ(fx->index(), 2) << "it fades for 0.35 s";
  seconds(0.04);
  EXPECT_EQ(fx->index(), -1);
  EXPECT_FALSE(fx->popup()->visible());
}

TEST_F(Fx, BatchesFollowEachOtherWithTheirOwnTitles) {
  fx->unlock({"wood"}, "FIRST", "one");
  fx->unlock({"iron"}, "", "two");
  fx->unlock({}, "NEVER", "");
  // The first batch went straight on show and the one without items was discarded, so just the
  // iron is waiting.
  EXPECT_EQ(fx->queue.size(), 1u);
  EXPECT_EQ(fx->title_text()->text, "FIRST");
  // A batch of one is its own last item, so it takes the full 1.5 s and the 0.35 s fade; the extra
  // 0.05 s lets the next batch start.
  seconds(1.5 + 0.35 + 0.05);
  EXPECT_EQ(fx->batch(), std::vector<std::string>{"iron"});
  EXPECT_FALSE(fx->title_text()->visible()) << "an empty title hides its line";
  EXPECT_TRUE(fx->subtitle_text()->visible());
  EXPECT_EQ(fx->subtitle_text()->text, "two");
  seconds(1.5 + 0.35 + 0.05);
  EXPECT_EQ(fx->index(), -1);
}

TEST_F(Fx, ThePopupFollowsATurningHeadSmoothlyAndFacesIt) {
  fx->unlock({"wood"}, "T", "");
  // The popup appears directly at its goal, 0.12 below the head and 0.8 in front of it. Smoothing
  // applies only to later movement.
  EXPECT_NEAR(glm::length(fx->popup()->global_position() - Vec3(0, 1.48f, -0.8f)), 0.0f, 1e-4f);
  head = Vec3(0.5f, 1.6f, 0.0f);
  frames();
  Vec3 goal(0.5f, 1.48f, -0.8f);
  float gap = glm::length(fx->popup()->global_position() - goal);
  // The goal moved by 0.5, so a gap above 0.3 after one frame shows the popup easing toward it.
  // After 40 more frames less than a tenth of that gap may remain.
  EXPECT_GT(gap, 0.3f) << "no jump in one frame";
  frames(40);
  EXPECT_LT(glm::length(fx->popup()->global_position() - goal), 0.1f * gap);
  Vec3 front = fx->popup()->global_transform().basis.z();
  Vec3 to_head = head - fx->popup()->global_position();
  // Height is left out because the popup turns about the vertical axis to face the head.
  to_head.y = 0;
  EXPECT_GT(glm::dot(glm::normalize(front), glm::normalize(to_head)), 0.99f) << "its texts face the head";
}

TEST_F(Fx, AnOutlinePassRimsTheFlyingCopiesButNotTheirGlow) {
  Outline::items(fx);
  int halos = 0, copies = 0;
  fx->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi) return;
    // A halo is a child of its copy, so it is recognised by its own name and the parent's prefix
    // before copies are counted. The totals at the end keep the test from passing on an empty
    // walk, and show that the whole pool exists before anything flies.
    if (mi->name() == "Halo" && mi->parent()->name().rfind("Copy", 0) == 0) {
      ++halos;
      EXPECT_EQ(mi->material_overlay(), nullptr) << "a glow has no rim";
    } else if (mi->name().rfind("Copy", 0) == 0) {
      ++copies;
      EXPECT_EQ(mi->material_overlay(), Outline::item_mat());
    }
  });
  EXPECT_EQ(halos, RewardFx::POOL);
  EXPECT_EQ(copies, RewardFx::POOL);
}

TEST_F(Fx, FlightsLaunchSixCopiesAndArriveOnTime) {
  fx->fly("gold", 40, Vec3(2, 1, -3));
  EXPECT_EQ(fx->gain(0).label->text, "+40 Gold");
  int flying = 0;
  for (int i = 0; i < RewardFx::POOL; ++i) flying += fx->record(i).has_value();
  EXPECT_EQ(flying, 6);
  // Copies start one STAGGER apart, held back by a negative time. The sixth lands at 0.95 s after
  // a 0.6 s flight, so five staggers make 0.35 s.
  EXPECT_NEAR(fx->record(5)->t, -5 * RewardFx::STAGGER, 1e-9);
  fx->fly("wood", 0, Vec3(0.0f));
  // A clock of 99 marks a gain text that has not been used.
  EXPECT_EQ(fx->gain(1).clock, 99.0) << "a count of 0 shows nothing";
  seconds(0.6 + 0.005);
  EXPECT_TRUE(fx->record(0)->done) << "the first copy arrives 0.6 s after its start";
  EXPECT_FALSE(fx->record(5)->done);
  seconds(0.35);
  EXPECT_TRUE(fx->record(5)->done) << "the sixth arrives 0.95 s after the call";
  EXPECT_EQ(fx->tones_played[2], 6);
  // A landed copy keeps its record for a moment with done set; by now the last one has been
  // released too.
  seconds(0.13);
  for (int i = 0; i < RewardFx::POOL; ++i) EXPECT_FALSE(fx->record(i).has_value());
  EXPECT_TRUE(fx->flight_id().empty());
}

TEST_F(Fx, TheOldestCopiesAndTextsAreTakenOver) {
  const char* ids[] = {"wood", "iron", "axe", "fish_sardine", "fish_golden"};
  for (const char* id : ids) fx->fly(id, 6, Vec3(0, 1, -2));
  // Each call takes six copies. The fifth call wraps around to the first six records, replacing
  // the wood and leaving the iron from record 6 on.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fx->record(i)->id, "fish_golden") << i;
  EXPECT_EQ(fx->record(6)->id, "iron");
  fx->say("sixth", Color(1, 1, 1), Vec3(0.0f));
  fx->say("seventh", Color(1, 1, 1), Vec3(0.0f));
  // Five flights filled texts 0 to 4 and "sixth" took 5, so "seventh" takes over text 0, the
  // oldest, and the iron's text 1 is untouched.
  EXPECT_EQ(fx->gain(0).label->text, "seventh");
  EXPECT_EQ(fx->gain(1).label->text, "+6 Iron Ingot");
  seconds(1.01);
  for (int i = 0; i < RewardFx::GAINS; ++i) EXPECT_FALSE(fx->gain(i).label->visible());
}

TEST_F(Fx, ASpecialDropWithoutASlotIsRevealedOnlyWhenReceived) {
  // Occupies every reveal slot, so that special_drop() below must hand the treasure over at once
  // instead of staging it.
  for (int i = 0; i < SpecialReveal::SLOTS; ++i) ASSERT_TRUE(fx->special->drop("black_pearl", Vec3(0.0f), &bag));
  struct Case {
    const char* what;
    bool bag, full, tray;
    bool revealed;
    const char* subtitle;
  };
  const Case cases[] = {
      {"a bag with room", true, false, false, true, RewardFx::RARE_SUBTITLE},
      {"a full bag, a tray", true, true, true, true, RewardFx::TRAY_SUBTITLE},
      {"no bag, a tray", false, false, true, true, RewardFx::TRAY_SUBTITLE},
      {"a full bag, no tray", true, true, false, false, ""},
      {"no bag, no tray", false, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inventory local;
    if (c.full) local.add("wood", 64 * Inventory::SLOTS);
    fx->bag = c.bag ? &local : nullptr;
    std::vector<ItemPair> tray;
    fx->tray = c.tray ? RewardTray([&](const std::string& id, int64_t n) {
      tray.emplace_back(id, n);
      return true;
    })
                      : RewardTray();
    fx->queue.clear();
    // Two seconds outlast the 1.85 s of a one-item batch, and the queue was just cleared, so the
    // index checked below can only come from this drop.
    seconds(2.0);  // the popup goes idle
    // No bag is passed, so the treasure goes to fx->bag when there is one with room, and otherwise
    // to the tray.
    fx->special_drop("golden_banana", Vec3(0, 1, -2), nullptr);
    EXPECT_EQ(fx->index() >= 0, c.revealed);
    if (c.revealed) {
      EXPECT_EQ(fx->title_text()->text, RewardFx::RARE_TITLE);
      EXPECT_EQ(fx->subtitle_text()->text, c.subtitle);
    }
    // Adds up both places the treasure could land, so a copy given twice would fail as surely as
    // one that was lost.
    int64_t held = local.count("golden_banana") + (tray.empty() ? 0 : tray[0].second);
    EXPECT_EQ(held, c.revealed ? 1 : 0) << "revealed exactly when the player has it";
  }
}

}  // namespace
}  // namespace vt
