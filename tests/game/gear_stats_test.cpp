/*
 * Checks the figures that armour, accessories and the held tool give for defence, damage, chopping
 * and mining, and with them timed boosts, special drops and the damage ledger. GearStats is
 * static: a test sets what is worn and held, then reads the results, so gear stays on until the
 * next sync or assignment. Boosts feed into the drop rolls, and drops go to the presenter in
 * RewardPresenter::main or, without one, into a bag passed in. Rolls take explicit seeds or
 * generators, so each result can be repeated.
 */
#include "game/rules/gear_stats.h"

#include <gtest/gtest.h>

#include "engine/core/log.h"

#include "game/progress/boosts.h"
#include "game/rules/damage_share.h"
#include "game/rules/inventory.h"
#include "game/rules/reward_presenter.h"
#include "game/rules/special_drops.h"
#include "item_test_env.h"

using namespace vt;

namespace {

using Gear = test::ItemEnv;

// Fills every armour slot with "" before setting the given pieces, so slots left out of the call
// are bare. The accessories already in GearStats::bag are passed on unchanged.
void wear(std::initializer_list<std::pair<const char*, const char*>> pieces) {
  std::map<std::string, std::string> w;
  for (const char* s : Inventory::ARMOUR_SLOTS) w[s] = "";
  for (auto [slot, id] : pieces) w[slot] = id;
  GearStats::sync(w, GearStats::bag);
}

// An honest stand-in for the interface's reward presenter: records what it was asked to show.
struct FakePresenter : RewardPresenter {
  // Not owned: the test's bag must outlive the presenter's use of it.
  Inventory* bag = nullptr;
  // Both answers start as yes; a test clears drop to send treasure past the presenter and into the
  // bag.
  bool scene = true, drop = true;
  std::vector<std::string> specials, unlocked;
  std::vector<std::pair<std::string, int64_t>> flown;
  Inventory* inventory() override { return bag; }
  bool in_scene() const override { return scene; }
  bool can_drop() const override { return drop; }
  void special_drop(const std::string& id, const Vec3&, Inventory*) override { specials.push_back(id); }
  void fly(const std::string& id, int64_t n, const Vec3&) override { flown.emplace_back(id, n); }
  void unlock(const std::vector<std::string>& ids, const std::string&, const std::string&) override {
    unlocked.insert(unlocked.end(), ids.begin(), ids.end());
  }
};

}  // namespace

TEST_F(Gear, FourPieceAndDragonSets) {
  wear({{"helmet", "iron_helmet"}, {"chest", "iron_chest"}, {"belt", "iron_belt"}, {"gloves", "bark_gloves"}});
  EXPECT_EQ(GearStats::full_set(), "");
  int64_t without = GearStats::defence();
  wear({{"helmet", "iron_helmet"}, {"chest", "iron_chest"}, {"belt", "iron_belt"}, {"gloves", "iron_gloves"}});
  EXPECT_EQ(GearStats::full_set(), "iron");
  // Only the gloves changed: bark's 1 goes, iron's 2 comes in, and the complete set adds 10.
  EXPECT_EQ(GearStats::defence(), without - 1 + 2 + 10);

  // The belt takes no part in a dragon set, and the weakest piece decides the level: 3, 2 and 3
  // give level 2, worth 4 hp. With a level 1 chest below, the bonus falls to 2.
  wear({{"helmet", "ruby3_helmet"}, {"chest", "ruby2_chest"}, {"gloves", "ruby3_gloves"}, {"belt", "bone_belt"}});
  DragonSet d = GearStats::dragon_set();
  EXPECT_EQ(d.type, "ruby");
  EXPECT_EQ(d.level, 2);
  EXPECT_DOUBLE_EQ(GearStats::dragon_bonus("hp"), 4.0);
  EXPECT_DOUBLE_EQ(GearStats::dragon_bonus("speed"), 0.0);
  wear({{"helmet", "ruby3_helmet"}, {"chest", "ruby1_chest"}, {"gloves", "ruby3_gloves"}});
  EXPECT_DOUBLE_EQ(GearStats::dragon_bonus("hp"), 2.0);
  // Three dragon pieces of mixed type make no set, whatever their levels.
  wear({{"helmet", "ruby1_helmet"}, {"chest", "onyx1_chest"}, {"gloves", "onyx1_gloves"}});
  EXPECT_FALSE(GearStats::dragon_set().valid());
  wear({{"helmet", "serpent_helmet"}, {"chest", "serpent_chest"}, {"belt", "serpent_belt"}, {"gloves", "serpent_gloves"}});
  EXPECT_EQ(GearStats::full_set(), "serpent");
  wear({{"helmet", "serpent_helmet"}, {"chest", "serpent_chest"}, {"belt", "serpent_belt"}, {"gloves", "rope_gloves"}});
  EXPECT_EQ(GearStats::full_set(), "");
}

TEST_F(Gear, AccessoriesCountOnceAndDamageRules) {
  // Two rings in one stack must give the bonus of a single ring.
  GearStats::sync({}, {{"ember_ring", 2}});
  EXPECT_NEAR(GearStats::extra("damage_pct"), 0.1, 1e-12);
  GearStats::sync({}, {});
  GearStats::held = "steel_sword";
  EXPECT_EQ(GearStats::melee_base(2), 3);
  wear({{"helmet", "serpent_helmet"}, {"chest", "serpent_chest"}, {"belt", "serpent_belt"}, {"gloves", "serpent_gloves"}});
  EXPECT_EQ(GearStats::melee_base(2), 4);
  GearStats::held = "sword";
  // The serpent armour is still on from the wear call above, so this figure is for the sword
  // together with that armour.
  EXPECT_EQ(GearStats::melee_base(0), 1);
  GearStats::bow = "gilded_bow";
  EXPECT_EQ(GearStats::arrow_base(3), 7);
  GearStats::bow = "bow";
  EXPECT_EQ(GearStats::arrow_base(3), 3);
}

TEST_F(Gear, DefenceReduceAndToolNumbers) {
  EXPECT_EQ(GearStats::reduce(1), 1);
  // Zero and negative amounts come back unchanged.
  EXPECT_EQ(GearStats::reduce(0), 0);
  EXPECT_EQ(GearStats::reduce(-3), -3);
  GearStats::sync({{"chest", "ruby2_chest"}, {"helmet", "bone_helmet"}, {"belt", "iron_belt"}, {"gloves", "cbone_gloves"}}, {});
  ASSERT_EQ(GearStats::defence(), 16 + 2 + 5 + 3);
  // Only the gloves differ between these three outfits, worth 3, 1 and 2, so the totals are 26, 24
  // and 25.
  GearStats::sync({{"chest", "ruby2_chest"}, {"helmet", "bone_helmet"}, {"belt", "iron_belt"}, {"gloves", "bone_gloves"}}, {});
  ASSERT_EQ(GearStats::defence(), 24);
  GearStats::sync({{"chest", "ruby2_chest"}, {"helmet", "bone_helmet"}, {"belt", "iron_belt"}, {"gloves", "iron_gloves"}}, {});
  // An ASSERT, because the reduction below means nothing unless defence is exactly 25; a change in
  // item data then fails here first.
  ASSERT_EQ(GearStats::defence(), 25);
  EXPECT_EQ(GearStats::reduce(10), 8);

  // The bark armour and the locket stay on for the rest of the test, so the axe and excavator
  // figures are both taken with them.
  GearStats::sync({{"helmet", "bark_helmet"}, {"chest", "bark_chest"}, {"belt", "bark_belt"}, {"gloves", "bark_gloves"}},
                  {{"glowbug_locket", 1}});
  GearStats::held = "gilded_axe";
  EXPECT_EQ(GearStats::axe_tier(), 2);
  EXPECT_EQ(GearStats::chop_power(), 3);
  EXPECT_EQ(GearStats::wood_bonus(), 3 + 1 + 1);
  EXPECT_DOUBLE_EQ(GearStats::smash_radius(), 2.4);
  // An axe is no pick: the tier is 0, yet mining power stays at 1.
  EXPECT_EQ(GearStats::pick_tier(), 0);
  EXPECT_EQ(GearStats::mine_power(), 1);
  // The hook answers 2 for "mine" and 0 for other keys, so the excavator's 7 becomes 9 below.
  ItemHooks::player_bonus = [](const std::string& k) -> int64_t { return k == "mine" ? 2 : 0; };
  GearStats::held = "excavator";
  EXPECT_EQ(GearStats::mine_power(), 7 + 2);
  EXPECT_EQ(GearStats::ore_bonus(), 4 + 1);
  EXPECT_DOUBLE_EQ(GearStats::smash_radius(), 0.0);
}

TEST_F(Gear, BoostGrantsAreParsedClampedAndExpire) {
  const double t = 1000.0;
  // mult is held between 1 and 5, so 9 becomes 5 and 0.5 becomes 1. The end is t + left, and left
  // wins over ends_unix: 1000 + 30 gives 1030, not 5000. An entry is refused for a left of 0 or
  // 700000, a mult given as text, an unknown kind, no end at all, or not being an object.
  struct Case { const char* entry; bool ok; double mult; double ends; };
  const Case cases[] = {
      {R"({"kind": "gold", "mult": 9, "left": 60})", true, 5.0, 1060.0},
      {R"({"kind": "gold", "mult": 0.5, "ends_unix": 1100})", true, 1.0, 1100.0},
      {R"({"kind": "gold", "mult": 2, "left": 30, "ends_unix": 5000})", true, 2.0, 1030.0},
      {R"({"kind": "gold", "mult": 2, "left": 0})", false, 0, 0},
      {R"({"kind": "gold", "mult": 2, "left": 700000})", false, 0, 0},
      {R"({"kind": "gold", "mult": "2", "left": 60})", false, 0, 0},
      {R"({"kind": "luck", "mult": 2, "left": 60})", false, 0, 0},
      {R"({"kind": "gold", "mult": 2})", false, 0, 0},
      {R"([1, 2])", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto b = Boosts::parse(Json::parse(c.entry), t);
    ASSERT_EQ(b.has_value(), c.ok) << c.entry;
    // A refused entry has no value to read, so its 0 figures in the table are never compared.
    if (!b) continue;
    EXPECT_DOUBLE_EQ(b->mult, c.mult) << c.entry;
    EXPECT_DOUBLE_EQ(b->ends, c.ends) << c.entry;
  }
  Json list = Json::array();
  list.push_back({{"kind", "gold"}, {"mult", 2}, {"left", 100}});
  list.push_back({{"kind", "gold"}, {"mult", 3}, {"left", 100}});
  // Same mult but shorter: it must not cut the 100 second boost down to 50, which the check at t +
  // 99 would show.
  list.push_back({{"kind", "gold"}, {"mult", 3}, {"left", 50}});
  // Three gold entries and these 13 make 16, the most that one list may hold.
  for (int i = 0; i < 13; ++i) list.push_back({{"kind", "skill_xp"}, {"mult", 1.5}, {"left", 100}});
  list.push_back({{"kind", "rare_drops"}, {"mult", 4}, {"left", 100}});  // the 17th: ignored
  Boosts::apply(list, t);
  EXPECT_DOUBLE_EQ(Boosts::mult("gold", t), 3.0);
  EXPECT_DOUBLE_EQ(Boosts::mult("gold", t + 99), 3.0);
  // The end itself is outside the boost: still 3.0 at t + 99, back to 1.0 at t + 100.
  EXPECT_DOUBLE_EQ(Boosts::mult("gold", t + 100), 1.0);
  EXPECT_DOUBLE_EQ(Boosts::mult("rare_drops", t), 1.0);
  // Something other than a list clears the running boosts instead of leaving them in place.
  Boosts::apply(Json("nope"), t);
  EXPECT_TRUE(Boosts::active.empty());
}

TEST_F(Gear, BoostScaleAndStatusLine) {
  Time::set_fake_unix(5000.0);
  EXPECT_EQ(Boosts::scale(3, "gold"), 3);
  Boosts::apply(Json::parse(R"([{"kind": "gold", "mult": 1.5, "left": 60}])"));
  // 3 * 1.5 is 4.5, which rounds up to 5.
  EXPECT_EQ(Boosts::scale(3, "gold"), 5);
  EXPECT_EQ(Boosts::scale(3, "skill_xp"), 3);
  Boosts::apply(Json::parse(R"([{"kind": "gold", "mult": 2, "left": 5400}, {"kind": "skill_xp", "mult": 1.5, "left": 20}])"));
  // Time left is rounded up to whole minutes, so 20 seconds shows as 1m, and 5400 seconds shows as
  // 1h 30m. XP comes before gold although gold was first in the list.
  EXPECT_EQ(Boosts::line(), "1.5x XP 1m, 2x gold 1h 30m");
  Boosts::reset();
  EXPECT_EQ(Boosts::line(), "");
}

TEST_F(Gear, SpecialDropTablesRollsAndTiers) {
  SpecialDrops::load_json(Json::parse(R"({
    "chest_tiers": [{"max_gold": 50, "tier": "low"}, {"max_gold": 200, "tier": "high"}, {"tier": "broken"}],
    "chests": {"low": [{"id": "lucky_doubloon", "pct": 10}, {"id": "golden_banana", "pct": 5}, {"id": "wood", "pct": 50}]},
    "enemies": {"orc": [{"id": "black_pearl", "pct": 100}], "slime": "bad"}})"));
  // The amount picks the first tier whose max_gold it does not exceed: 120 is over 50 but within
  // 200. The limit itself counts, so 50 is still "low", and 500 is past both and falls back to
  // "common". The row without max_gold is never chosen.
  EXPECT_EQ(SpecialDrops::chest_tier(120), "high");
  EXPECT_EQ(SpecialDrops::chest_tier(50), "low");
  EXPECT_EQ(SpecialDrops::chest_tier(500), "common");
  EXPECT_EQ(SpecialDrops::table("chests", "low").size(), 2u);  // the non-special row is skipped
  EXPECT_EQ(SpecialDrops::all_ids(), (std::vector<std::string>{"lucky_doubloon", "golden_banana", "black_pearl"}));

  // Find generator states whose side roll lands in each band: below 20, 20 to 30, above 30 (2x boost).
  Time::set_fake_unix(0.0);
  // The boost doubles the 10 and 5 percent rows to 20 and 10, so the bands end at 20 and 30.
  Boosts::apply(Json::parse(R"([{"kind": "rare_drops", "mult": 2, "left": 60}])"));
  int seen_first = 0, seen_second = 0, seen_none = 0;
  for (uint64_t seed = 1; seed < 400; ++seed) {
    Rng rng(seed);
    uint64_t before = rng.state();
    Rng side;
    // Repeats the roll's own steps: seed a side generator with the caller's state xor SALT and use
    // its first number. A change to the salting or to the number of draws in the roll has to be
    // made here too.
    side.set_seed(rng.state() ^ SpecialDrops::SALT);
    double x = side.randf() * 100.0;
    std::string got = SpecialDrops::roll_chest("low", rng);
    // The roll must leave the caller's generator where it was, or the loot drawn after it would
    // shift. For the same reason a second call gives the same answer.
    EXPECT_EQ(rng.state(), before);
    EXPECT_EQ(got, SpecialDrops::roll_chest("low", rng));
    std::string want = x < 20 ? "lucky_doubloon" : x < 30 ? "golden_banana" : "";
    EXPECT_EQ(got, want) << x;
    (want == "lucky_doubloon" ? seen_first : want.empty() ? seen_none : seen_second)++;
  }
  // Proves that the seeds reached all three bands; otherwise the loop could pass with one of them
  // untested.
  EXPECT_GT(seen_first, 0);
  EXPECT_GT(seen_second, 0);
  EXPECT_GT(seen_none, 0);
  // "slime" has a table of the wrong type and "dragon" has none; both mean no drop.
  EXPECT_EQ(SpecialDrops::roll_enemy("slime", Rng(3)), "");
  EXPECT_EQ(SpecialDrops::roll_enemy("dragon", Rng(3)), "");
}

TEST_F(Gear, SpecialAndCommonDropsReachTheBag) {
  SpecialDrops::load_json(Json::parse(R"({"enemies": {"orc": [{"id": "black_pearl", "pct": 100}]}})"));
  Inventory bag;
  // Without a presenter the treasure goes straight into the given bag.
  EXPECT_EQ(SpecialDrops::drop("enemies", "orc", Rng(1), Vec3(0), &bag), "black_pearl");
  EXPECT_EQ(bag.count("black_pearl"), 1);
  {
    FakePresenter fx;
    fx.bag = &bag;
    RewardPresenter::main = &fx;
    SpecialDrops::give("cursed_skull", Vec3(1, 0, 0));
    EXPECT_EQ(fx.specials, (std::vector<std::string>{"cursed_skull"}));
    // With no drop possible, the second skull goes into the presenter's bag, since this call
    // passes none.
    fx.drop = false;
    SpecialDrops::give("cursed_skull", Vec3(1, 0, 0));
    EXPECT_EQ(bag.count("cursed_skull"), 1);
    // Common goods fly to the player and are also entered in Collections.
    EXPECT_EQ(SpecialDrops::common("wood", 5, Vec3(0)), 5);
    EXPECT_EQ(fx.flown, (std::vector<std::pair<std::string, int64_t>>{{"wood", 5}}));
    EXPECT_EQ(Collections::count("wood"), 5);
  }
  // Nothing in the test clears main, so this relies on the presenter taking itself out when it is
  // destroyed at the end of the block.
  EXPECT_EQ(RewardPresenter::main, nullptr);
  // With no presenter and no bag to name, nothing is handed out and the result is 0.
  EXPECT_EQ(SpecialDrops::common("wood", 5, Vec3(0)), 0);
}

TEST_F(Gear, DamageLedgerSharesTopAndRewards) {
  DamageShare d;
  d.record(7, 30);
  d.record(9, 10);
  EXPECT_DOUBLE_EQ(d.share(7), 0.75);
  EXPECT_EQ(d.top(), 7);
  EXPECT_NEAR(d.scale_chance(7), 0.78, 1e-12);
  EXPECT_EQ(DamageShare().top(), -1);
  DamageShare tie;
  tie.record(4, 10);
  tie.record(2, 10);
  // Equal damage does not go to the lower id: 4, recorded first, stays on top.
  EXPECT_EQ(tie.top(), 4);

  DamageShare r;
  r.record(1, 100);
  // Zero damage still makes an entry, so this player gets a reward row: 5 gold, against 65 for the
  // one with the whole share.
  r.record(2, 0);  // a hull repair
  Rng rng(42);
  auto rewards = r.rewards(rng);
  ASSERT_EQ(rewards.size(), 2u);
  EXPECT_EQ(rewards[0].second.at("gold"), 65);
  int64_t scales = rewards[0].second.at("serpent_scale");
  EXPECT_TRUE(scales == 20 || scales == 21);
  EXPECT_EQ(rewards[1].second.at("gold"), 5);
  EXPECT_NEAR(r.scale_chance(2), 0.08, 1e-12);
  // The same generator state gives the same rewards.
  Rng again(42);
  EXPECT_EQ(r.rewards(again), rewards);

  LedgerArray a = d.to_array();
  DamageShare copy;
  copy.load_array(a);
  EXPECT_DOUBLE_EQ(copy.share(7), 0.75);
  EXPECT_EQ(copy.top(), 7);
  // The array is flat, three values per player: id, damage, hits. The lone 99 is an incomplete
  // triple and is dropped, and players 7 and 9 from the earlier load are gone.
  copy.load_array({1, 5, 1, 2, 7, 2, 99});
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy.dealt(2), 7);
  // Received values are held to sense: negative damage or hits read as 0.
  copy.load_array({3, -50, -1});
  EXPECT_EQ(copy.dealt(3), 0);
  EXPECT_EQ(copy.hits(3), 0);
  copy.load_array({});
  EXPECT_EQ(copy.size(), 0u);
}

TEST_F(Gear, ShippedAndBrokenDropFiles) {
  std::vector<std::string> warnings;
  // Drop tables are read on first use, so the sink has to be in place before the first call that
  // needs them.
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l != LogLevel::Info) warnings.push_back(m);
  });
  set_log_echo(false);
  // The shipped tables name only special items.
  EXPECT_FALSE(SpecialDrops::all_ids().empty());
  EXPECT_EQ(SpecialDrops::chest_tier(10), "common");
  EXPECT_TRUE(warnings.empty());
  // A garbled file gives no drops and one line naming the file.
  write_res("data/special_drops.json", "{\"chests\": [1, 2");
  // Forgets the tables already read, so that the next call picks up the garbled file.
  SpecialDrops::reset();
  EXPECT_TRUE(SpecialDrops::all_ids().empty());
  EXPECT_EQ(SpecialDrops::roll_enemy("orc", Rng(1)), "");
  // The sink refers to the local warnings, so it comes off before the ASSERT below, which leaves
  // the function at once when it fails.
  set_log_sink(nullptr);
  set_log_echo(true);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("special_drops.json"), std::string::npos);
}
