// Two players in one room through the real relay on 127.0.0.1, each with the sandbars its own game
// builds: both have the same bars and the same palm keys, and a palm one of them fells on a bar is
// felled for the other too, found there by its key.
#include <gtest/gtest.h>

#include <map>

#include "hub_env.h"
#include "world/islands/near/sandbars.h"
#include "world/trees/chop_tree.h"

namespace vt::test {
namespace {

class SandbarNet : public Hubs {
 protected:
  // Builds one side's sandbars and wires their keyed palms to its hub as the game does.
  std::map<std::string, ChopTree*> build(Side& s, const std::string& who) {
    auto st = std::make_unique<IslandStreamer>("Sandbars_" + who);
    st->setup(nullptr, nullptr);
    IslandStreamer* made = tree->root()->add_child(std::move(st));
    tree->step(1.0 / 60);
    EXPECT_TRUE(made->built());
    std::map<std::string, ChopTree*> out;
    MonkeNet* hub = s.hub;
    for (SandbarEntry* b : made->sandbars())
      for (ChopTree* palm : b->palm_nodes) {
        out[palm->net_key] = palm;
        NetTree t;
        t.at = palm->global_position();
        t.size = 1.5f * palm->_size;
        t.hit = [palm](const Vec3& swing, bool remote, int work) { palm->hit(swing, remote, work); };
        t.pluck = [palm](int nut, bool remote) { palm->pluck(nut, remote); };
        t.nuts = [palm] { return int(palm->nuts.size()); };
        t.last_work = [palm] { return palm->last_work; };
        hub->keyed[palm->net_key] = t;
        const std::string key = palm->net_key;
        palm->chopped.connect(palm, [hub, key](Vec3 swing) { hub->send_chop_key(swing, key); });
      }
    return out;
  }
};

TEST_F(SandbarNet, BothHaveTheSameBarsAndAPalmFelledOnOneIsFelledForTheOther) {
  join_both();
  const auto alice = build(a, "alice"), bob = build(b, "bob");
  ASSERT_FALSE(alice.empty());
  ASSERT_EQ(alice.size(), bob.size());
  for (const auto& [key, palm] : alice) {
    ASSERT_EQ(bob.count(key), 1u) << key;
    EXPECT_LE(glm::length(bob.at(key)->global_position() - palm->global_position()), 1e-4f) << key;
  }
  const std::string key = alice.begin()->first;
  ChopTree* mine = alice.at(key);
  ChopTree* theirs = bob.at(key);
  // Alice stands at the trunk, seen there by Bob's copy of her.
  a.place(mine->global_position() + Vec3(0.8f, 1.6f, 0.0f));
  ASSERT_TRUE(seen(b, a));
  for (int i = 0; i < 40 && !mine->broken; ++i) {
    mine->hit(Vec3(-2.5f, 0.0f, 0.0f));
    for (int f = 0; f < 30; ++f) frame();
  }
  ASSERT_TRUE(mine->broken) << "felled by Alice";
  EXPECT_TRUE(run_until(*tree, [&] {
    frame();
    return theirs->broken;
  })) << "felled for Bob too";
  for (const auto& [k, palm] : bob)
    if (k != key) EXPECT_FALSE(palm->broken) << k << " stands";
}

}  // namespace
}  // namespace vt::test
