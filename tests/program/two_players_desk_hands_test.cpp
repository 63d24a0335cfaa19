// A desk player's hands as the room sees them, end to end: two processes (this test and a copy of
// this program as the watcher), each with the real main scene headless on the generated hub, in one
// room on the real relay at 127.0.0.1 with the real local backend. The first player walks with the
// keys past the trunk of the palm nearest the spawn, brushing it; in every frame of the watcher the
// walker's puppet keeps both hands within an arm's reach of its head. The two talk through marker
// files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/input/input.h"
#include "two_players.h"
#include "world/trees/chop_tree.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* HANDS_ROLE = "VT_TWO_DESK_HANDS_ROLE";
constexpr float REACH = 1.0f;  // a monke's arm at the plain arm length is well short of a metre

void key(Key k, bool down) {
  InputEvent ev;
  ev.type = InputEvent::Type::KEY;
  ev.key = k;
  ev.pressed = down;
  Input::dispatch(ev);
}

Vec3 nearest_palm(Player& p) {
  Vec3 best(0.0f);
  float best_d = 1e9f;
  for (Node* n : p.tree.nodes_in_group("chop_trees"))
    if (auto* t = dynamic_cast<ChopTree*>(n); t && t->net_key.empty())
      if (float d = distance_xz(t->global_position(), p.main->spawn); d < best_d) {
        best_d = d;
        best = t->global_position();
      }
  return best;
}

}  // namespace

// The watcher: run by the first player as a child process.
TEST(TwoPlayersDeskHandsHelper, SecondPlayer) {
  if (env(HANDS_ROLE) != "b") GTEST_SKIP() << "run by TwoPlayersDeskHands.TheWalkersHandsStayBeforeItsPuppet";
  fs::path dir = env(SHARED);
  Player p(dir, std::atoi(env(BACKEND).c_str()), std::atoi(env(RELAY).c_str()));
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub(); }, 120.0));
  p.main->player->set_physics_process(false);
  p.hold_at(p.main->spawn + Vec3(-3.0f, 1.6f, 0.0f));
  ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr && p.other()->head != Vec3(0.0f); }, 120.0));
  mark(dir, "b_ready");
  float worst = 0.0f;
  int frames = 0;
  p.play_until([&] { return marked(dir, "a_walked"); }, 120.0, [&] {
    RemoteMonke* r = p.other();
    if (!r || r->head == Vec3(0.0f)) return;
    ++frames;
    for (const Vec3& h : r->hands) worst = std::max(worst, glm::length(h - r->head));
  });
  mark(dir, "b_worst", strf("%d %.3f", frames, worst));
  leave_when_done(p, dir);
}

TEST(TwoPlayersDeskHands, TheWalkersHandsStayBeforeItsPuppet) {
  GamePair pair("two-desk-hands");
  ASSERT_TRUE(pair.start("TwoPlayersDeskHandsHelper.SecondPlayer", HANDS_ROLE));
  Player& a = *pair.a;
  const fs::path dir = pair.shared.path;
  ASSERT_TRUE(pair.open());
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_ready"); }, 120.0)) << pair.child.out();
  MonkePlayer* me = a.main->player;
  const Vec3 t = nearest_palm(a);
  Vec3 d = a.main->spawn - t;
  d.y = 0.0f;
  d = glm::normalize(d);
  const Vec3 side(-d.z, 0.0f, d.x);
  // From three metres out toward a point just beside the trunk, and on a metre past it.
  me->teleport_safe(t + d * 3.0f + Vec3(0.0f, 1.5f, 0.0f));
  a.play_until([] { return false; }, 0.5);
  me->face_toward(t + side * 0.15f - me->global_position());
  a.play_until([] { return false; }, 0.1);
  float worst = 0.0f;
  key(Key::W, true);
  const bool past = a.play_until([&] { return glm::dot(me->global_position() - t, -d) > 1.0f; }, 8.0, [&] {
    for (int h = 0; h < 2; ++h)
      worst = std::max(worst, glm::length(me->hand_transform(h).origin - me->head_transform().origin));
  });
  key(Key::W, false);
  // The last states reach the watcher before it stops looking.
  a.play_until([] { return false; }, 1.0);
  EXPECT_TRUE(past) << "the walk went on past the trunk";
  EXPECT_LT(worst, REACH) << "here";
  mark(dir, "a_walked");
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_worst"); }, 60.0)) << pair.child.out();
  int frames = 0;
  float seen = 0.0f;
  ASSERT_EQ(std::sscanf(marker_text(dir, "b_worst").c_str(), "%d %f", &frames, &seen), 2);
  EXPECT_GT(frames, 30) << "the watcher saw the walk";
  EXPECT_LT(seen, REACH) << "as the other game sees it";
  EXPECT_EQ(pair.finish(), 0) << pair.child.out();
}
