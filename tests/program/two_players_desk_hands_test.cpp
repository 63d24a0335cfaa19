// A desk player's hands as the room sees them, end to end: two processes (this test and a copy of
// this program as the watcher), each with the real main scene headless on the generated hub, in one
// room on the real relay at 127.0.0.1 with the real local backend. The first player turns round
// with the mouse and stands still: the watcher draws the walker's wrists and index tips where the
// walker's own game draws them, in the walker's head frame. Then it walks with the keys past the
// trunk of the palm nearest the spawn, brushing it; in every frame of the watcher the walker's
// puppet keeps both hands within an arm's reach of its head. The two talk through marker files;
// every wait is bounded in game time.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>

#include "engine/input/input.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/skin.h"
#include "main_scene.h"
#include "player/monke_avatar.h"
#include "two_players.h"
#include "world/trees/chop_tree.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* HANDS_ROLE = "VT_TWO_DESK_HANDS_ROLE";
constexpr float REACH = 1.0f;  // a monke's arm at the plain arm length is well short of a metre
// The wire rounds a hand to millimetres and the puppet eases toward its states: a hand shown more
// than this far from where its player holds it is shown somewhere else.
constexpr float SAME_PLACE = 0.08f;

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

// Where an avatar draws its hands, in the frame of its head turned by the head's yaw alone (x right,
// z back): the two wrists as the skinned body's matrices put them (what the renderer is given), and
// the two index tips.
std::array<Vec3, 4> shown_hands(const MonkeAvatar& av, const Transform3D& head) {
  std::array<Vec3, 4> out{Vec3(1e3f), Vec3(1e3f), Vec3(1e3f), Vec3(1e3f)};
  Vec3 fwd = -head.basis.z();
  fwd.y = 0.0f;
  const float yaw = std::atan2(-fwd.x, -fwd.z);
  const Transform3D to_body = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), head.origin).affine_inverse();
  MeshInstance3D* body = nullptr;
  if (av.skeleton)
    for (const auto& c : av.skeleton->children())
      if (auto* mi = dynamic_cast<MeshInstance3D*>(c.get()); mi && mi->skin() && mi->name() == "MonkeBody") body = mi;
  if (body) body->update_skin();
  for (int i = 0; i < 2; ++i) {
    const std::string bone = i == 0 ? "Hand.L" : "Hand.R";
    if (body)
      for (int k = 0; k < body->skin()->bind_count() && size_t(k) < body->skin_matrices().size(); ++k)
        if (body->skin()->binds[size_t(k)].bone == bone) {
          const glm::mat4 m = body->skin_matrices()[size_t(k)] * glm::inverse(body->skin()->binds[size_t(k)].inverse_bind.to_mat4());
          out[size_t(i)] = to_body.xform(body->global_transform().xform(Vec3(m[3])));
        }
    out[size_t(2 + i)] = to_body.xform(av.index_tip(i));
  }
  return out;
}

std::string hands_text(std::initializer_list<Vec3> h) {
  std::string s;
  for (const Vec3& v : h) s += strf("%.3f %.3f %.3f ", v.x, v.y, v.z);
  return s;
}

std::array<Vec3, 4> hands_of(const std::string& text) {
  std::array<Vec3, 4> h{};
  std::istringstream in(text);
  for (Vec3& v : h) in >> v.x >> v.y >> v.z;
  return h;
}

}  // namespace

using TwoPlayersDeskHandsHelper = WatchingGame;
using TwoPlayersDeskHands = WatchedGame;

// The watcher: run by the first player as a child process.
TEST_F(TwoPlayersDeskHandsHelper, SecondPlayer) {
  if (!stand_watching(HANDS_ROLE)) GTEST_SKIP() << "run by TwoPlayersDeskHands.TheWalkersHandsStayBeforeItsPuppet";
  if (HasFatalFailure()) return;
  Player& p = *game;
  // The walker stands still: its puppet's hands as this game shows them.
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "a_still"); }, 120.0));
  p.play_until([] { return false; }, 1.0);
  RemoteMonke* still = p.other();
  ASSERT_TRUE(still && still->avatar);
  const std::array<Vec3, 4> shown = shown_hands(*still->avatar, still->head_xf());
  mark(dir, "b_still", hands_text({shown[0], shown[1], shown[2], shown[3]}));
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

TEST_F(TwoPlayersDeskHands, TheWalkersHandsStayBeforeItsPuppet) {
  open_watched("two-desk-hands", "TwoPlayersDeskHandsHelper.SecondPlayer", HANDS_ROLE);
  if (HasFatalFailure()) return;
  Player& a = *pair->a;
  const fs::path dir = pair->shared.path;
  MonkePlayer* me = a.main->player;
  // Turned round with the mouse, then standing still beside the spawn, nothing held: the other game
  // shows the hands where this one holds them.
  const float yaw_before = me->look_yaw;
  Input::set_mouse_captured(true);
  for (int i = 0; i < 45; ++i) {
    InputEvent ev;
    ev.type = InputEvent::Type::MOUSE_MOTION;
    ev.relative = Vec2(20.0f, 0.0f);
    Input::dispatch(ev);
    a.play_until([] { return false; }, 0.05);
  }
  Input::set_mouse_captured(false);
  a.play_until([] { return false; }, 1.0);
  EXPECT_GT(std::fabs(me->look_yaw - yaw_before), 1.0f) << "the mouse turned the view";
  const std::array<Vec3, 4> own = shown_hands(*a.main->avatar, me->head_transform());
  mark(dir, "a_still");
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_still"); }, 60.0)) << pair->child.out();
  const std::array<Vec3, 4> seen_still = hands_of(marker_text(dir, "b_still"));
  const char* const PARTS[4] = {"left wrist", "right wrist", "left index tip", "right index tip"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_LT(glm::length(own[size_t(i)]), REACH) << PARTS[i] << " drawn here";
    EXPECT_LT(glm::length(seen_still[size_t(i)] - own[size_t(i)]), SAME_PLACE)
        << PARTS[i] << ": here " << hands_text({own[size_t(i)]}) << "seen " << hands_text({seen_still[size_t(i)]});
  }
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
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_worst"); }, 60.0)) << pair->child.out();
  int frames = 0;
  float seen = 0.0f;
  ASSERT_EQ(std::sscanf(marker_text(dir, "b_worst").c_str(), "%d %f", &frames, &seen), 2);
  EXPECT_GT(frames, 30) << "the watcher saw the walk";
  EXPECT_LT(seen, REACH) << "as the other game sees it";
  EXPECT_EQ(pair->finish(), 0) << pair->child.out();
}
