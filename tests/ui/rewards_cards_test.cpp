// The loot card and the health card in a headless tree: the order loot is listed in, the card's
// title, tags, size and life, and the health card's bars and its experience and level pops.
#include "tests/ui/rewards_world.h"

#include "engine/core/log.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "game/progress/player_xp.h"
#include "game/rules/player_health.h"
#include "ui/cards/panel_3d.h"
#include "ui/rewards/health_hud.h"

namespace vt {
namespace {

using Cards = test::RewardsWorld;

TEST_F(Cards, LootIsListedRarestFirstGoldLastInItsRankThenByScore) {
  struct Case {
    const char* what;
    std::vector<ItemPair> given;
    std::vector<std::string> listed;
  };
  // Rarity outranks everything, so one doubloon goes before 12 gold. Inside a rank the higher
  // score leads, with gold held back to the end whatever its count. The third case needs a stable
  // sort: its items tie, so they must come out in the order given. Counts of zero or below are
  // dropped.
  const Case cases[] = {
      {"rare before gold", {{"gold", 12}, {"lucky_doubloon", 1}}, {"lucky_doubloon", "gold"}},
      {"gold after every common item", {{"gold", 5}, {"wood", 2}, {"axe", 1}}, {"axe", "wood", "gold"}},
      {"equal rank and score keep their order", {{"wood", 1}, {"iron", 1}, {"gold_ingot", 1}},
       {"wood", "iron", "gold_ingot"}},
      {"rarity ranks", {{"lucky_doubloon", 1}, {"captains_compass", 1}, {"black_pearl", 1}},
       {"captains_compass", "black_pearl", "lucky_doubloon"}},
      {"no count, no row", {{"wood", 0}, {"iron", -3}, {"axe", 1}}, {"axe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ids;
    for (const ItemPair& p : LootCard::sorted(c.given)) ids.push_back(p.first);
    EXPECT_EQ(ids, c.listed);
  }
}

// Shows a rare card and then a plain one on the same LootCard, so the second half also proves that
// the tag, title, rays and clock of the first card do not linger.
TEST_F(Cards, ARareCardAndAPlainOne) {
  LootCard* card = fx->loot_card;
  card->show_loot({{"gold", 25}, {"lucky_doubloon", 1}}, Vec3(0, 0.8f, -1.5f));
  ASSERT_EQ(card->rows.size(), 2u);
  EXPECT_EQ(card->rows[0].id, "lucky_doubloon");
  EXPECT_EQ(card->tag_text(0)->text, "RARE");
  EXPECT_TRUE(card->tag_text(0)->visible());
  EXPECT_FALSE(card->tag_text(1)->visible());
  EXPECT_EQ(card->count_text(1)->text, "x25");
  EXPECT_EQ(card->title_text()->text, "RARE TREASURE!");
  EXPECT_TRUE(card->rays()->visible());
  EXPECT_EQ(card->fanfares, 1);
  EXPECT_DOUBLE_EQ(card->life(), LootCard::SHOW_RARE);
  // Lets the first card age and grow; otherwise a clock near zero and a small scale after the next
  // call would prove nothing.
  frames(30);
  card->show_loot({{"gold", 9}}, Vec3(0, 0.8f, -1.5f));
  EXPECT_NEAR(card->clock(), 0.0, 1e-9) << "a new card replaces the old one at once";
  EXPECT_LT(card->rig->global_transform().basis.get_scale().x, 0.5f) << "and pops in anew";
  EXPECT_EQ(card->title_text()->text, "TREASURE!");
  EXPECT_FALSE(card->rays()->visible());
  // The rare card played the fanfare and the plain one the chime, so each counter stands at one
  // while shows has reached two.
  EXPECT_EQ(card->chimes, 1);
  EXPECT_EQ(card->shows, 2);
  // The clock is still at zero here, so this stops 0.05 s before the plain card's end. The 0.1 s
  // that follows carries it 0.05 s past.
  seconds(LootCard::SHOW - 0.05);
  EXPECT_TRUE(card->rig->visible());
  EXPECT_LT(card->rig->global_transform().basis.get_scale().x, 1.0f) << "it shrinks as it fades";
  seconds(0.1);
  EXPECT_FALSE(card->rig->visible()) << "hidden at the end of its life";
}

TEST_F(Cards, FourRowsAtMostAndANoteMakeTheCardsSize) {
  LootCard* card = fx->loot_card;
  std::vector<ItemPair> five = {{"wood", 1}, {"iron", 2}, {"axe", 1}, {"gold", 40}, {"fish_sardine", 3}};
  card->show_loot(five, Vec3(0.0f));
  // Five kinds of loot were given, but the rows stop at four, and the height is that of a four-row
  // card.
  EXPECT_EQ(card->rows.size(), 4u);
  EXPECT_NEAR(card->height(), 0.458f, 1e-5f);
  float y0 = card->row_y(0);
  card->show_loot(five, Vec3(0.0f), "Bag full! Loot left by the chest");
  EXPECT_NEAR(card->height(), 0.458f + 0.0492f, 1e-5f);
  // The note makes the card 0.0492 taller and puts the first row 0.0205 lower than it was without
  // one.
  EXPECT_NEAR(y0 - card->row_y(0), 0.0205f, 1e-5f);
  EXPECT_TRUE(card->note_text()->visible());
  // A note alone is enough to open a card: there are no rows, and the title is the plain one.
  card->show_loot({}, Vec3(0.0f), "Bag full! Some loot was lost");
  EXPECT_EQ(card->title_text()->text, "TREASURE!");
  EXPECT_TRUE(card->rows.empty());
  int shows = card->shows;
  // The zero count is filtered out and there is no note, so the call must return without counting
  // a show.
  card->show_loot({{"wood", 0}}, Vec3(0.0f));
  EXPECT_EQ(card->shows, shows) << "nothing to show, no card";
}

struct Health : test::RewardsWorld {
  void SetUp() override {
    RewardsWorld::SetUp();
    PlayerXp::reset();
    health = tree->root()->add_child(std::make_unique<PlayerHealth>());
    auto menu_card = std::make_unique<Node3D>("RightCard");
    card = tree->root()->add_child(std::move(menu_card));
    auto h = std::make_unique<HealthHud>();
    h->health = health;
    h->player = rig();
    h->player.vr = [] { return true; };
    h->player.pulse = [this](int hand, double, double) { pulses.push_back(hand); };
    hud = h.release();
    hud->attach(card, 0.48f);
    frames(5);  // the pops come under the root and warm up
  }
  void TearDown() override {
    RewardsWorld::TearDown();
    PlayerXp::reset();
  }
  PlayerHealth* health = nullptr;
  Node3D* card = nullptr;
  HealthHud* hud = nullptr;
  std::vector<int> pulses;
};

TEST_F(Health, BarsFollowHitPoints) {
  EXPECT_NEAR(hud->position().y, -0.296f, 1e-5f);
  EXPECT_TRUE(hud->warmed);
  int max = PlayerHealth::max_hp();
  struct Case {
    int hp;
    bool shown;
    float width;
  };
  // The fill is 0.17 wide at full health and scales with hit points, but never goes below 0.022: a
  // tenth would be 0.017 and is raised to that. At zero it keeps the minimum width and is hidden
  // instead.
  const Case cases[] = {{max, true, 0.17f}, {0, false, 0.022f}, {max / 10, true, 0.022f}, {max / 2, true, 0.085f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hp);
    health->hp = c.hp;
    // hp is written directly, so the signal has to be emitted by hand. No frame runs before the
    // checks, which means the HUD must update inside the handler.
    health->changed.emit(c.hp);
    EXPECT_EQ(hud->hp_text()->text, strf("%d/%d", c.hp, max));
    EXPECT_EQ(hud->hp_fill()->visible(), c.shown);
    EXPECT_NEAR(Panel3D::patch_look(hud->hp_fill()).size.x, c.width, 1e-4f);
    // The fill is positioned by its centre, so its x has to move by half the width as it shrinks;
    // at half health that is BAR_X + 0.0425.
    EXPECT_NEAR(hud->hp_fill()->position().x, HealthHud::BAR_X + c.width / 2, 1e-5f) << "the left edge stays";
  }
}

TEST_F(Health, ExperienceAndLevelPops) {
  hud->xp_pop(Vec3(1, 0, -2), 12);
  seconds(0.5);
  hud->xp_pop(Vec3(-1, 0, -2), 30);
  EXPECT_EQ(hud->xp_label()->text, "+30 XP") << "one pop, the later kill's";
  EXPECT_NEAR(hud->xp_label()->global_position().x, -1.0f, 1e-5f);
  // Counted from the second pop, which restarted the label's time; 1.25 s is enough for it to
  // disappear.
  seconds(1.25);
  EXPECT_FALSE(hud->xp_label()->visible());

  // One award crosses two thresholds at once, yet the HUD celebrates once: a single pulse for each
  // hand and one chime, with the label naming the level finally reached.
  PlayerXp::add(PlayerXp::need(1) + PlayerXp::need(2) + 1);
  ASSERT_GE(PlayerXp::level, 3);
  EXPECT_EQ(hud->level_label()->text, strf("LEVEL %d!", PlayerXp::level));
  EXPECT_EQ(hud->level_text()->text, strf("Lv %d", PlayerXp::level));
  EXPECT_EQ(pulses, (std::vector<int>{0, 1}));
  EXPECT_EQ(hud->chimes, 1);
  frames();
  // Not every level brings a reward, so the label's visibility is compared with whether that level
  // has a reward text. It is read a frame after the award, and the burst a frame later still.
  EXPECT_EQ(hud->reward_label()->visible(), !PlayerXp::reward_text(PlayerXp::level).empty());
  frames();
  EXPECT_GT(hud->burst()->alive_count(), 0) << "the burst on the second frame";
  seconds(0.2);
  EXPECT_EQ(hud->chimes, 2);
  seconds(1.7);
  EXPECT_FALSE(hud->level_label()->visible());
}

TEST_F(Health, AKnockOutSaysSoInOneLineOnTheWayBack) {
  // Hit to nothing: the view fades to black, the player is moved back, and a line before the eyes
  // says what happened until it fades; it does not show before the death or after its time.
  auto down = [&]() -> Label3D* {
    // Looks the label up by name on each call and returns it only if a player could see it:
    // visible, with text, and not fully transparent. A label that exists but is hidden or empty
    // therefore counts as absent.
    auto* l = dynamic_cast<Label3D*>(tree->root()->find_child("DownPop", true));
    return l && l->visible() && !l->text.empty() && l->modulate_color.a > 0.0f ? l : nullptr;
  };
  EXPECT_EQ(down(), nullptr);
  ASSERT_TRUE(health->damage(PlayerHealth::max_hp(), Vec3(1, 0, 0)));
  ASSERT_TRUE(health->dead);
  EXPECT_EQ(down(), nullptr) << "not while the view goes black";
  int respawns = 0;
  health->respawned.connect(card, [&] { ++respawns; });
  // Steps frame by frame to stop right at the respawn, while the line is still fresh. The limit of
  // 600 frames turns a respawn that never comes into a failure rather than an endless loop.
  for (int i = 0; i < 600 && respawns == 0; ++i) frames();
  ASSERT_EQ(respawns, 1);
  frames();
  Label3D* line = down();
  ASSERT_NE(line, nullptr) << "the way back is said on screen";
  EXPECT_EQ(line->text.find('\n'), std::string::npos) << "in one line";
  const Vec3 head = rig().head().origin;
  EXPECT_LT(glm::distance(line->global_position(), head), 1.2f) << "before the eyes";
  seconds(HealthHud::DOWN_LIFE + 0.5);
  EXPECT_EQ(down(), nullptr) << "and it goes";
}

}  // namespace
}  // namespace vt
