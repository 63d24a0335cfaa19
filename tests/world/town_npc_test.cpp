// The town's talking people: how long a line stays (SpeechTiming), the word-by-word speech engine,
// the mumble's syllables and samples, the role sign's word splitter, the stand-spot search and the
// quest mark's growth, and an NPC standing on a real physics floor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/label_3d.h"
#include "world/town/mumble_synth.h"
#include "world/town/npc.h"
#include "world/town/role_sign.h"
#include "world/town/speech_engine.h"
#include "world/town/speech_timing.h"
#include "world/town/town_props.h"

namespace vt {
namespace {

TEST(TownSpeechTiming, HoldsAtLeastTwoAndAHalfSecondsAndFourTenthsAWord) {
  struct Case {
    const char* line;
    int words;
    double hold;
  } cases[] = {
      {"", 0, 2.5},
      {"Hi", 1, 2.5},
      {"  two   blanks  ", 2, 2.5},
      {"one two three four five six", 6, 2.5},
      {"one two three four five six seven", 7, 2.8},
      {"a b c d e f g h i j", 10, 4.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpeechTiming::words(c.line), c.words) << c.line;
    EXPECT_NEAR(SpeechTiming::hold(c.line), c.hold, 1e-9) << c.line;
    EXPECT_NEAR(SpeechTiming::left(c.line, 1.0), c.hold - 1.0, 1e-9) << c.line;
    EXPECT_EQ(SpeechTiming::left(c.line, 99.0), 0.0) << c.line;
  }
}

TEST(TownRoleSign, NamesSplitIntoCapitalWords) {
  struct Case {
    const char* name;
    const char* sign;
  } cases[] = {
      {"PotionMonke", "POTION MONKE"},
      {"SerpentSkipper", "SERPENT SKIPPER"},
      {"serpent_skipper", "SERPENT SKIPPER"},
      {"Mom", "MOM"},
      {"XMLFile", "XML FILE"},
      {"Island2Keeper", "ISLAND 2 KEEPER"},
      {"Level10Boss", "LEVEL 10 BOSS"},
      {"2nd", "2 ND"},
      {"a__b  c", "A B C"},
      {"ABC", "ABC"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RoleSign::text_for(c.name), c.sign) << c.name;
}

TEST(TownMumble, WordsBecomeOneToFourSyllablesOfBuzz) {
  struct Case {
    const char* word;
    int syllables;
  } cases[] = {{"a", 1}, {"the", 1}, {"four", 2}, {"sailor", 2}, {"islands", 3}, {"adventurer", 4}, {"extraordinarily", 4}};
  for (const Case& c : cases) {
    MumbleSynth m;
    EXPECT_EQ(MumbleSynth::syllables_for(std::string(c.word).size()), c.syllables) << c.word;
    const double d = m.say_word(c.word);
    EXPECT_EQ(int(m.queued()), c.syllables) << c.word;
    EXPECT_GE(d, c.syllables * MumbleSynth::SYLLABLE * 0.8 - 1e-9) << c.word;
    EXPECT_LE(d, c.syllables * MumbleSynth::SYLLABLE * 1.25 + 1e-9) << c.word;
  }
  // Nothing queued is silence; a word is a sound within -1..1, left equal to right, that ends.
  MumbleSynth m;
  for (const Vec2& f : m.render(512)) EXPECT_EQ(f, Vec2(0.0f));
  const double d = m.say_word("monke");
  const int frames = int(std::ceil(d * m.mix_rate)) + 64;
  std::vector<Vec2> out = m.render(frames);
  double energy = 0.0;
  for (const Vec2& f : out) {
    EXPECT_LE(std::fabs(f.x), 1.0f);
    EXPECT_EQ(f.x, f.y);
    energy += double(f.x) * f.x;
  }
  EXPECT_GT(energy / frames, 1e-4) << "the word is heard";
  EXPECT_FALSE(m.sounding());
  for (const Vec2& f : m.render(256)) EXPECT_EQ(f, Vec2(0.0f));
  // The voice scales the pitch of what is queued after it is set: a higher voice crosses zero more.
  auto crossings = [](float voice) {
    MumbleSynth s(7);
    s.voice = voice;
    s.say_word("a");
    std::vector<Vec2> o = s.render(int(s.mix_rate * 0.06));
    int n = 0;
    for (size_t i = 1; i < o.size(); ++i) n += (o[i - 1].x < 0.0f) != (o[i].x < 0.0f);
    return n;
  };
  EXPECT_GT(crossings(1.6f), crossings(0.75f));
}

// Runs the engine for t seconds in 1/60 s steps; the texts it showed, in order, without repeats.
std::vector<std::string> run(SpeechEngine& e, double t) {
  std::vector<std::string> shown;
  for (double at = 0.0; at < t; at += 1.0 / 60.0) {
    e.step(1.0 / 60.0);
    if (shown.empty() || shown.back() != e.text) shown.push_back(e.text);
  }
  return shown;
}

TEST(TownSpeechEngine, WordsShowOneByOneAndLinesHoldTheirTime) {
  struct Case {
    std::string line;
    double hold;
  } cases[] = {{"Hello", 2.5}, {"a b c d e f g h i j", 4.0}};
  for (const Case& c : cases) {
    MumbleSynth m(3);
    SpeechEngine e(&m);
    ASSERT_TRUE(e.say({c.line}));
    double t = 0.0, full_at = -1.0, gone_at = -1.0, mumble = 0.0;
    size_t shown_words = 0;
    while (t < 20.0 && gone_at < 0.0) {
      e.step(1.0 / 240.0);
      t += 1.0 / 240.0;
      if (e.popped) {
        e.popped = false;
        ++shown_words;
      }
      if (full_at < 0.0 && e.full_t >= 0.0) {
        full_at = t;
        // The last word's mumble is what is still queued.
        mumble = e.wait - SpeechEngine::WORD_GAP - c.hold;
      }
      if (full_at >= 0.0 && !e.talking()) gone_at = t;
    }
    EXPECT_EQ(shown_words, SpeechTiming::words(c.line) + 0u) << c.line;
    ASSERT_GT(gone_at, 0.0) << c.line;
    EXPECT_NEAR(gone_at - full_at, mumble + SpeechEngine::WORD_GAP + c.hold, 0.01) << c.line;
    EXPECT_TRUE(e.text.empty());
  }
}

TEST(TownSpeechEngine, LinesSaidWhileOneIsOwedWaitAndReplaceTheRest) {
  MumbleSynth m(5);
  SpeechEngine e(&m);
  e.say({"first line here", "never said"});
  run(e, 0.05);
  ASSERT_TRUE(e.line_owed());
  EXPECT_FALSE(e.say({"old pending"}));
  EXPECT_FALSE(e.say({"new pending"}));
  EXPECT_EQ(e.pending, std::vector<std::string>{"new pending"});
  std::vector<std::string> shown = run(e, 6.0);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "first line here"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "new pending"), shown.end());
  for (const std::string& s : shown) {
    EXPECT_EQ(s.find("never"), std::string::npos) << "the rest of the old list is dropped";
    EXPECT_EQ(s.find("old"), std::string::npos);
  }
  // A line shown whole at once holds for its hold time; a held last line stays until replaced.
  SpeechEngine h(&m);
  h.say({"one two three", "held at the end"}, true);
  run(h, 0.02);
  h.reveal_all();
  EXPECT_EQ(h.text, "one two three");
  EXPECT_NEAR(h.wait, 2.5, 1e-9);
  run(h, 8.0);
  EXPECT_EQ(h.text, "held at the end");
  EXPECT_TRUE(h.last_done);
  run(h, 30.0);
  EXPECT_EQ(h.text, "held at the end");
  EXPECT_FALSE(h.line_owed()) << "its hold is long over, so a new list starts at once";
  EXPECT_TRUE(h.say({"next"}));
  EXPECT_FALSE(h.last_done);
  // An empty list is ignored.
  EXPECT_FALSE(h.say({}));
  EXPECT_EQ(h.lines, std::vector<std::string>{"next"});
}

TEST(TownQuestNpc, StandSpotAndMarkScale) {
  auto flat = [](float, float) { return 1.5f; };
  EXPECT_EQ(QuestNpc::stand_spot(Vec3(2, 9, 3), flat), Vec3(2, 1.5f, 3)) << "ring 0 on open flat ground";
  // A box over the point pushes the spot out of it, grown by the clearance.
  QuestNpc::Box box{Vec3(1, 0, 2), Vec3(3, 3, 4)};
  const Vec3 s = QuestNpc::stand_spot(Vec3(2, 0, 3), flat, {box});
  EXPECT_FALSE(s.x > 0.3f && s.x < 3.7f && s.z > 1.3f && s.z < 4.7f) << s.x << " " << s.z;
  // A steep slope everywhere gives the point itself on the ground.
  auto steep = [](float x, float) { return x; };
  EXPECT_EQ(QuestNpc::stand_spot(Vec3(2, 0, 3), steep, {}, 1.0f), Vec3(2, 2, 3));
  struct Case {
    float d, k;
  } cases[] = {{0, 1}, {7, 1}, {14, 2}, {63, 9}, {400, 9}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(QuestNpc::mark_scale(c.d), c.k) << c.d;
}

TEST(TownQuestNpc, StandsOnTheFloorWithItsSignAndAnUnnamedOneGetsNone) {
  SceneTree tree;
  PhysicsServer physics{&tree};
  auto ground = std::make_unique<StaticBody3D>("Ground");
  ground->set_transform(Transform3D(Basis(), Vec3(0, 0.2f, 0)));
  ground->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(20, 1, 20)));
  tree.root()->add_child(std::move(ground));
  tree.step(1.0 / 60.0);
  std::vector<std::string> log;
  set_log_sink([&](LogLevel, const std::string& s) { log.push_back(s); });
  auto named = std::make_unique<QuestNpc>("PotionMonke");
  QuestNpc* npc = tree.root()->add_child(std::move(named));
  npc->setup(Vec3(1, 0.5f, 1), Vec3(0, 0, -1), [&](const Vec3& p) { return npc->floor_at(p); }, 1.0f, 1.15f);
  EXPECT_NEAR(npc->floor_at(Vec3(1, 0.5f, 1)), 0.7f, 1e-3f);
  EXPECT_TRUE(npc->floor_found());
  EXPECT_NEAR(npc->floor_at(Vec3(30, 0.5f, 1)), 0.5f, 1e-6f) << "no floor: the point's own height";
  EXPECT_FALSE(npc->floor_found());
  ASSERT_NE(npc->role(), nullptr);
  EXPECT_EQ(npc->role()->text, "POTION MONKE");
  EXPECT_EQ(npc->facing, Vec3(0, 0, -1));
  auto* unnamed = tree.root()->add_child(std::make_unique<QuestNpc>());
  unnamed->setup(Vec3(-2, 0.7f, 0), Vec3(1, 0, 0), nullptr);
  EXPECT_EQ(unnamed->role(), nullptr);
  bool warned = false;
  for (const std::string& s : log) warned = warned || s.find("has no name") != std::string::npos;
  EXPECT_TRUE(warned);
  set_log_sink(nullptr);
}

TEST(TownProps, StandsKeepTheSpawnClearAndSitOnTheLowestSample) {
  // On a slope rising along x each prop stands on the lowest of its five samples.
  HeightAt slope = [](const Vec3& p) { return 0.5f * p.x; };
  TownProps::Plan m = TownProps::plan(Vec3(0, 0, 0), Vec3(0, 0, 1), slope, std::nullopt, "market");
  ASSERT_EQ(m.items.size(), 4u);
  ASSERT_EQ(m.colliders.size(), 1u);
  for (const PropItem& it : m.items) {
    const Vec3 o = it.xf.origin;
    const float low = 0.5f * (o.x - TownProps::SAMPLE) - 0.01f;
    EXPECT_TRUE(std::fabs(o.y - low) < 1e-4f || std::fabs(o.y - low - 0.18f) < 1e-4f) << it.file << " " << o.y;
  }
  EXPECT_EQ(m.colliders[0].size, Vec3(0.66f, 0.19f, 0.18f));
  // A market stand beside the spawn loses what falls within 1.2 m of it and keeps the rest.
  struct Case {
    Vec3 spawn;
    size_t items, colliders;
  } cases[] = {{Vec3(100, 0, 0), 4, 1}, {Vec3(-1.35f, 0, 0.5f), 3, 1}, {Vec3(0, 0, 0.5f), 0, 0}};
  HeightAt flat = [](const Vec3&) { return 0.0f; };
  for (const Case& c : cases) {
    TownProps::Plan p = TownProps::plan(Vec3(0), Vec3(0, 0, 1), flat, c.spawn, "market");
    EXPECT_EQ(p.items.size(), c.items) << c.spawn.x;
    EXPECT_EQ(p.colliders.size(), c.colliders) << c.spawn.x;
  }
  // The smith's anvil: by its height, beside the keeper, with a collider of its size.
  TownProps::Plan s = TownProps::plan(Vec3(0), Vec3(1, 0, 0), flat, std::nullopt, "smith");
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].file, "rpg:anvil");
  EXPECT_EQ(s.items[0].fit, "h");
  EXPECT_NEAR(s.colliders[0].size.y, 0.3f, 1e-6f);
}

}  // namespace
}  // namespace vt
