// The old man through the real main scene on the generated hub: the player walks up, hears the
// intro, is given the raft and then grabs the offered bow with the grip key; three real arrows from
// the bow's own pool into the real archery target earn the longbow. Without an interface root
// nothing is given, and no flag claims otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/core/json.h"
#include "engine/input/input.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "player/monke_avatar.h"
#include "sword/archery_target.h"
#include "sword/arrow_pool.h"
#include "sword/monke_bow.h"
#include "tests/program/hub_session.h"
#include "ui/menu/monke_ui.h"
#include "world/town/old_man.h"

namespace vt::testing {
namespace {

class OldManHub : public HubSession {
 protected:
  OldMan* man = nullptr;
  Inventory* bag = nullptr;
  std::vector<std::string> heard;

  void before_scene() override { QuestState::reset(); }

  void SetUp() override {
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    man = dynamic_cast<OldMan*>(main->old_man);
    ASSERT_NE(man, nullptr) << "the main scene seats the old man";
    MonkeUi* ui = main->interface_root();
    ASSERT_NE(ui, nullptr);
    bag = ui->inventory;
    ASSERT_EQ(man->ui, ui);
    ASSERT_EQ(man->bow, main->bow);
  }
  bool flag(const char* key) { return json_truthy(QuestState::flag(OldMan::QUEST, key, false)); }
  // Steps until the condition holds (at most n steps), noting every line he shows in full.
  template <class F>
  bool until(F done, int n) {
    for (int i = 0; i < n; ++i) {
      if (done()) return true;
      steps(1);
      const std::string& s = man->shown();
      if (man->speech().full_t >= 0.0 && (heard.empty() || heard.back() != s)) heard.push_back(s);
    }
    return done();
  }
  bool said(const std::string& line) const { return std::find(heard.begin(), heard.end(), line) != heard.end(); }
  // Walks the player up to him: standing 1.3 m in front of his seat.
  void walk_up() {
    p->teleport_inside(man->ground + man->facing * 1.3f);
    ASSERT_TRUE(until([&] { return p->on_floor(); }, 600));
  }
};

TEST_F(OldManHub, IntroRaftBowTrialAndLongbow) {
  EXPECT_EQ(man->state, "waiting");
  EXPECT_TRUE(man->mark()->visible()) << "the ! shows while he waits";
  EXPECT_EQ(bag->count("raft"), 0);
  walk_up();
  ASSERT_TRUE(until([&] { return man->state == "offering"; }, 60 * 90)) << man->state << " " << man->shown();
  for (const auto* table : {&OldMan::INTRO, &OldMan::RAFT_ASK, &OldMan::RAFT_THANKS, &OldMan::RAFT_TO_BOW})
    for (const std::string& line : *table) EXPECT_TRUE(said(line)) << line;
  EXPECT_EQ(bag->count("raft"), 1) << "the raft is in the bag";
  EXPECT_TRUE(flag("raft"));
  EXPECT_FALSE(flag("bow"));
  ASSERT_TRUE(man->offer->visible());

  // The grip key closes the right hand on the offered bow: the player steps until the hand is there.
  auto* avatar = main->avatar;
  for (int i = 0; i < 40; ++i) {
    const Vec3 miss = man->offer->global_position() - avatar->grip_transform(1).origin;
    if (glm::length(miss) < OldMan::SWORD_REACH * 0.5f) break;
    p->teleport_inside(p->global_position() + Vec3(miss.x, 0.0f, miss.z) * 0.8f, 0.5f);
    steps(3);
  }
  {
    const Vec3 o = man->offer->global_position(), g = avatar->grip_transform(1).origin, b = p->global_position();
    ASSERT_LT(glm::length(o - g), OldMan::SWORD_REACH)
        << "the right hand reaches the offered bow: bow " << o.x << " " << o.y << " " << o.z << " hand " << g.x << " " << g.y
        << " " << g.z << " body " << b.x << " " << b.y << " " << b.z << " seat " << man->ground.x << " " << man->ground.y << " "
        << man->ground.z;
  }
  hub_key(Key::G, true);
  ASSERT_TRUE(until([&] { return man->state == "done"; }, 30));
  hub_key(Key::G, false);
  steps(2);
  EXPECT_EQ(bag->count("bow"), 1);
  EXPECT_TRUE(flag("bow"));
  EXPECT_FALSE(man->offer->visible());
  auto* bow = dynamic_cast<MonkeBow*>(main->bow);
  ASSERT_TRUE(bow->owned);
  ASSERT_TRUE(until([&] { return said(OldMan::BOW_THANKS.back()); }, 60 * 30));

  // The trial: real arrows flown at the real target's face.
  ArcheryTarget* target = nullptr;
  for (Node* n : main->find_children([](Node* c) { return dynamic_cast<ArcheryTarget*>(c) != nullptr; }, false))
    target = static_cast<ArcheryTarget*>(n);
  ASSERT_NE(target, nullptr);
  const Vec3 front = target->global_transform().basis.z();
  auto shoot = [&](const Vec3& off) {
    const Vec3 aim = target->centre() + off;
    const Vec3 from = aim + front * 3.0f;
    const int i = bow->pool->take();
    bow->pool->place(i, from, -front);
    bow->pool->fire(i, -front * 30.0f);
    steps(20);
  };
  const Vec3 side = glm::normalize(glm::cross(front, Vec3(0, 1, 0)));
  shoot(side * 0.3f);  // a hit off the gold
  ASSERT_TRUE(until([&] { return man->shown() == OldMan::MISS_LINE[0]; }, 60 * 12));
  EXPECT_EQ(jas_int(QuestState::flag(OldMan::QUEST, "bullseyes", 0)), 0) << "a miss counts nothing";
  for (int n = 1; n <= OldMan::TRIAL; ++n) {
    shoot(Vec3(0.0f));
    ASSERT_EQ(jas_int(QuestState::flag(OldMan::QUEST, "bullseyes", 0)), n);
    ASSERT_TRUE(until([&] { return man->shown() == OldMan::BULL_LINES[size_t(n - 1)]; }, 60 * 12)) << n;
  }
  EXPECT_TRUE(flag("longbow"));
  EXPECT_TRUE(flag("longbow_item"));
  EXPECT_EQ(bag->count("old_mans_longbow"), 1);
  shoot(Vec3(0.0f));  // after the third, hits are ignored
  EXPECT_EQ(jas_int(QuestState::flag(OldMan::QUEST, "bullseyes", 0)), OldMan::TRIAL);
  EXPECT_EQ(bag->count("old_mans_longbow"), 1);
}

TEST_F(OldManHub, WithoutAnInterfaceRootNothingIsGivenNorMarkedGiven) {
  man->ui = nullptr;
  walk_up();
  ASSERT_TRUE(until([&] { return man->state == "offering" || man->state == "done"; }, 60 * 90)) << man->state;
  EXPECT_FALSE(flag("raft")) << "the raft flag stands for a raft in the bag";
  EXPECT_EQ(bag->count("raft"), 0);
  if (man->state == "offering") man->take(1);
  EXPECT_EQ(man->state, "done");
  EXPECT_FALSE(flag("bow"));
  EXPECT_EQ(bag->count("bow"), 0);
  ASSERT_TRUE(until([&] { return man->shown() == OldMan::THANKS[0]; }, 60 * 10));
  // The interface root arrives: the next start's approach gives the raft then.
  man->ui = main->interface_root();
  EXPECT_TRUE(man->give_raft());
  EXPECT_TRUE(flag("raft"));
  EXPECT_EQ(bag->count("raft"), 1);
  EXPECT_FALSE(man->give_raft()) << "once";
}

}  // namespace
}  // namespace vt::testing
