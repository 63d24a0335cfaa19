// The raft in the real main scene on the generated hub, headless and offline: the old man's rescue
// floats it beside a swimmer lost at sea, the bag's raft item and the moderators' raft buttons act
// on it, and a desk player with the keys alone walks aboard at the mooring, pulls the cord until the
// motor runs, opens the throttle, sails a hundred metres, turns back, runs aground on the hub's
// beach and steps off onto the sand. Time is counted in game steps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/input/input.h"
#include "engine/scene3d/label_3d.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "mod/mod_menu.h"
#include "player/flat_walk.h"
#include "player/monke_avatar.h"
#include "tests/program/hub_session.h"
#include "world/islands/near/sandbars.h"
#include "ui/menu/monke_ui.h"
#include "world/raft/raft.h"
#include "world/town/old_man.h"

namespace vt::testing {
namespace {

float flat_dist(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

class RaftHub : public HubSession {
 protected:
  Raft* raft = nullptr;
  // Whether the player owns a raft (the old man gave his) before the game starts.
  virtual bool owns_raft() const { return true; }
  void before_scene() override {
    if (owns_raft()) QuestState::set_flag(OldMan::QUEST, "raft", true);
  }
  void SetUp() override {
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    raft = dynamic_cast<Raft*>(main->raft);
    ASSERT_NE(raft, nullptr) << "the main scene floats the raft";
    ASSERT_TRUE(raft->is_setup());
  }
  void TearDown() override {
    for (Key k : {Key::W, Key::F, Key::G, Key::U, Key::J, Key::H, Key::K}) hub_key(k, false);
    HubSession::TearDown();
  }
  template <class F>
  bool until(F done, int n) {
    for (int i = 0; i < n; ++i) {
      if (done()) return true;
      steps(1);
    }
    return done();
  }
  std::string where() const {
    const Vec3 r = raft->global_position(), b = p->global_position();
    return "raft " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.z) + " yaw " +
           std::to_string(raft->_yaw) + " speed " + std::to_string(raft->speed) + " tilt " + std::to_string(raft->tilt) +
           " steer " + std::to_string(raft->steer) + " aboard " + std::to_string(raft->aboard) + " crashes " + std::to_string(raft->crashes) + " land " +
           std::to_string(raft->_on_land) + " | body " + std::to_string(b.x) + " " + std::to_string(b.y) + " " +
           std::to_string(b.z);
  }
  // A grip key closed on what the view is on; true when the raft's control took the hand.
  bool grab(Key key, int hand, const Vec3& at, bool tiller) {
    look_at(at);
    hub_key(key, true);
    const auto wanted = [&] { return tiller ? raft->on_tiller(hand) : raft->cord_hand() == hand; };
    const auto other = [&] { return tiller ? raft->cord_hand() == hand : raft->on_tiller(hand); };
    // A hand that closed on the other control lets go at once, before it moves it.
    const bool took = until([&] { return wanted() || other(); }, 90) && wanted();
    if (!took) hub_key(key, false);
    return took;
  }
};

// A new player, who owns no raft yet.
class RaftHubUnowned : public RaftHub {
 protected:
  bool owns_raft() const override { return false; }
};

TEST_F(RaftHubUnowned, TheOldMansRescueTheBagAndTheModeratorsPutTheRaftBesideThePlayer) {
  const Vec3 dock = raft->global_position();
  auto* man = dynamic_cast<OldMan*>(main->old_man);
  ASSERT_NE(man, nullptr);
  MonkeUi* ui = main->interface_root();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->inventory->count("raft"), 0);
  EXPECT_FALSE(raft->shown()) << "a player who owns no raft sees none at the mooring";
  // Lost at sea: swimming far out, with no ground anywhere round: off the dock's line, turned and
  // farther out until clear of the sandbars and of any shallows.
  auto* bars = dynamic_cast<IslandStreamer*>(main->islands);
  ASSERT_NE(bars, nullptr);
  Vec3 lost(0.0f);
  bool found = false;
  for (int k = 0; k < 64 && !found; ++k) {
    const float turn = 0.2f * float((k % 16 + 1) / 2) * (k % 2 ? -1.0f : 1.0f), out_m = 150.0f + 50.0f * float(k / 16);
    const Vec3 out = Basis::from_axis_angle(Vec3(0, 1, 0), turn).xform(glm::normalize(Vec3(dock.x, 0.0f, dock.z)));
    lost = dock + out * out_m + Vec3(0, -0.5f, 0);
    found = OldMan::lost_at(Vec3(lost.x, -0.4f, lost.z));
    for (SandbarEntry* b : bars->sandbars())
      found = found && flat_dist(lost, b->pos) > b->radius * IslandStreamer::SKIRT + 30.0f;
  }
  ASSERT_TRUE(found) << "open water off the dock";
  p->teleport(Vec3(lost.x, -0.4f, lost.z));
  ASSERT_TRUE(until([&] { return p->swim.in_water; }, 300)) << where();
  ASSERT_TRUE(until([&] { return ui->inventory->count("raft") > 0; }, 60 * 4))
      << "the old man hands over his raft: " << where();
  steps(2);
  EXPECT_TRUE(raft->shown());
  EXPECT_LT(flat_dist(raft->global_position(), p->global_position()), 4.0f) << "it floats beside the swimmer: " << where();
  EXPECT_GT(flat_dist(raft->global_position(), dock), 100.0f);

  // The bag's raft item: the raft drops in the water ahead of the player.
  const Vec3 out = dock + glm::normalize(Vec3(dock.x, 0.0f, dock.z)) * 60.0f;
  p->teleport(Vec3(out.x, -0.4f, out.z));
  steps(10);
  ui->equip("raft");
  steps(1);
  EXPECT_LT(flat_dist(raft->global_position(), p->global_position()), 4.0f) << where();

  // The moderators' buttons: the speed and top speed, ludicrous speed, and RAFT HERE.
  ModMenu* mm = ModMenu::local;
  ASSERT_NE(mm, nullptr);
  EXPECT_EQ(mm->raft_speed_text(), "0.0 / 7.5 m/s");
  ASSERT_TRUE(mm->seams.set_ludicrous);
  mm->seams.set_ludicrous(true);
  EXPECT_TRUE(raft->ludicrous);
  EXPECT_EQ(mm->raft_speed_text(), "0.0 / 22.5 m/s");
  mm->seams.set_ludicrous(false);
  const Vec3 there = dock + glm::normalize(Vec3(dock.x, 0.0f, dock.z)) * 90.0f;
  p->teleport(Vec3(there.x, -0.4f, there.z));
  steps(10);
  ASSERT_TRUE(mm->seams.raft_here);
  mm->seams.raft_here();
  EXPECT_LT(flat_dist(raft->global_position(), p->global_position()), 4.0f) << where();
}

// A rider far out whose body dips into a crest counts as in the water for a moment: the old man
// must not take that for a swimmer lost at sea and move the raft out from under its rider.
TEST_F(RaftHub, ARiderDippingIntoAWaveIsNotRescued) {
  auto* man = dynamic_cast<OldMan*>(main->old_man);
  ASSERT_NE(man, nullptr);
  MonkeUi* ui = main->interface_root();
  ASSERT_NE(ui, nullptr);
  const Vec3 dock = raft->global_position();
  const Vec3 out = glm::normalize(Vec3(dock.x, 0.0f, dock.z));
  Vec3 far(0.0f);
  for (float m = 150.0f; m < 600.0f && !OldMan::lost_at(far); m += 50.0f) far = dock + out * m;
  ASSERT_TRUE(OldMan::lost_at(far)) << "open water off the dock";
  raft->put_at(far, raft->_yaw);
  p->teleport(raft->global_position() + Vec3(0, raft->deck_box().end().y + 1.0f, 0));
  ASSERT_TRUE(until([&] { return raft->aboard; }, 120)) << where();
  const Vec3 at = raft->global_position();
  p->swim.in_water = true;
  EXPECT_FALSE(man->check_lost_at_sea());
  EXPECT_EQ(ui->inventory->count("raft"), 0);
  EXPECT_LT(glm::distance(raft->global_position(), at), 0.01f) << "the raft stayed under its rider";
}

// The sail out and back runs where the first sandbar would lie across the raft's turn: this run's
// sea holds no sandbars, so the raft meets only the hub's shore.
class RaftHubNoSandbars : public RaftHub {
 protected:
  void before_scene() override {
    RaftHub::before_scene();
    MainInstall::fill("island streamer", [](MainScene&) -> Node* { return nullptr; });
  }
  void TearDown() override {
    RaftHub::TearDown();
    MainInstall::clear("island streamer");
  }
};

TEST_F(RaftHubNoSandbars, ADeskPlayerSailsAHundredMetresRunsAgroundAndStepsOff) {
  Input::set_mouse_captured(true);
  const Vec3 dock = raft->global_position();
  const Vec3 bow = raft->fwd_dir();
  // The player owns the raft: it lies at the mooring under the owner's sign.
  ASSERT_TRUE(raft->shown());
  ASSERT_NE(raft->role_sign, nullptr);
  EXPECT_TRUE(raft->role_sign->visible());
  EXPECT_NE(raft->role_sign->text.find("'S RAFT"), std::string::npos) << raft->role_sign->text;
  // Walks out along the jetty, beside whose end the raft lies, and steps down onto the deck.
  const Transform3D flat(Basis::from_axis_angle(Vec3(0, 1, 0), raft->_yaw), dock);
  p->teleport(flat.xform(Vec3(-6.0f, 2.8f, 2.3f)));
  ASSERT_TRUE(until([&] { return p->on_floor(); }, 120)) << where();
  ASSERT_GT(p->global_position().y, 1.0f) << "on the jetty: " << where();
  p->look_yaw = std::atan2(-bow.x, -bow.z);
  p->look_pitch = 0.0f;
  hub_key(Key::W, true);
  ASSERT_TRUE(until([&] { return flat.affine_inverse().xform(p->global_position()).x > -0.3f; }, 60 * 5)) << where();
  hub_key(Key::W, false);
  steps(20);
  ASSERT_GT(p->global_position().y, 1.0f) << "still on the jetty: " << where();
  look_at(dock);
  p->look_pitch = 0.0f;
  hub_key(Key::W, true);
  ASSERT_TRUE(until([&] { return raft->aboard && flat_dist(p->global_position(), dock) < 0.8f; }, 60 * 4)) << where();
  hub_key(Key::W, false);
  steps(30);
  ASSERT_TRUE(raft->aboard) << where();
  EXPECT_FALSE(raft->role_sign->visible()) << "the rider sees no sign over their own head";

  // Short steps back to the motor at the stern, facing it.
  auto on_deck = [&] {
    const Transform3D f(Basis::from_axis_angle(Vec3(0, 1, 0), raft->_yaw), raft->global_position());
    return f.affine_inverse().xform(p->global_position());
  };
  for (int i = 0; i < 200 && on_deck().x > raft->deck_box().position.x + 0.45f; ++i) {
    const Vec3 stern = -raft->fwd_dir();
    p->look_yaw = std::atan2(-stern.x, -stern.z);
    p->look_pitch = 0.0f;
    hub_key(Key::W, true);
    steps(1);
    hub_key(Key::W, false);
    steps(3);
  }
  steps(20);
  ASSERT_TRUE(raft->aboard) << where();
  ASSERT_LT(on_deck().x, raft->deck_box().position.x + 0.6f) << where();
  ASSERT_GT(on_deck().x, raft->deck_box().position.x) << "still on the deck: " << where();
  // The cord: F closes the left hand on its handle, J pulls it; again until the motor runs. The
  // tiller's foot stands beside the handle, so a reach may close on the tiller: as a player would,
  // let go and reach again, round the handle's far side from the pole.
  int pulls = 0;
  for (int reach = 0; reach < 10 && pulls < 5 && !raft->running; ++reach) {
    const Vec3 handle = raft->cord_handle(), away = handle - raft->pole_point(0.0f);
    if (!grab(Key::F, 0, reach == pulls ? handle : handle + away * 0.4f, false)) {
      steps(30);
      continue;
    }
    ++pulls;
    hub_key(Key::J, true);
    until([&] { return raft->cord_out() > Raft::PULL + 0.05f; }, 60 * 3);
    hub_key(Key::J, false);
    hub_key(Key::F, false);
    steps(30);
  }
  ASSERT_TRUE(raft->running) << "the cord started the motor (" << pulls << " pulls): " << where();

  // The tiller: G closes the right hand on the pole, U opens the throttle.
  ASSERT_TRUE(grab(Key::G, 1, raft->pole_point(0.8f), true)) << where();
  steps(3);
  EXPECT_LT(glm::distance(main->avatar->grip_transform(1).origin, raft->held_point()), 0.03f) << "the avatar's hand is on the pole";
  hub_key(Key::U, true);
  ASSERT_TRUE(until([&] { return raft->throttle() > 0.8f; }, 60 * 4)) << where();
  hub_key(Key::U, false);
  const Vec3 start = raft->global_position();
  ASSERT_TRUE(until([&] { return flat_dist(raft->global_position(), start) > 100.0f; }, 60 * 60)) << where();
  EXPECT_TRUE(raft->aboard);
  EXPECT_TRUE(raft->on_tiller(1));
  EXPECT_LT(flat_dist(p->global_position(), raft->global_position()), 2.0f) << "carried along";

  // Turns back toward the island: K swings the tiller until the bow points home, H straightens it.
  auto home_off = [&] {
    const Vec3 to = glm::normalize(Vec3(-raft->global_position().x, 0.0f, -raft->global_position().z));
    const Vec3 f = raft->fwd_dir();
    return std::atan2(f.x * to.z - f.z * to.x, glm::dot(f, to));
  };
  hub_key(Key::K, true);
  until([&] { return raft->steer < -0.8f; }, 60 * 2);
  hub_key(Key::K, false);
  ASSERT_TRUE(until([&] { return std::fabs(home_off()) < 0.25f; }, 60 * 30)) << where();
  hub_key(Key::H, true);
  until([&] { return raft->steer > -0.02f; }, 60 * 2);
  hub_key(Key::H, false);
  ASSERT_TRUE(until([&] { return raft->_on_land; }, 60 * 90)) << "it runs aground on the hub's shore: " << where();
  until([&] { return std::fabs(raft->speed) < 0.3f; }, 60 * 3);
  EXPECT_TRUE(raft->aboard);

  // Steps off toward the island onto the beach.
  hub_key(Key::G, false);
  const Vec3 inland = main->spawn - p->global_position();
  p->look_yaw = std::atan2(-inland.x, -inland.z);
  p->look_pitch = 0.0f;
  hub_key(Key::W, true);
  ASSERT_TRUE(until([&] { return !raft->aboard; }, 60 * 5)) << where();
  steps(1);
  EXPECT_TRUE(raft->role_sign->visible()) << "off the raft, its sign is back";
  ASSERT_TRUE(until([&] { return p->on_floor() && !p->swim.in_water; }, 60 * 5)) << "on the sand, not in the sea: " << where();
  hub_key(Key::W, false);
  steps(30);
  EXPECT_FALSE(raft->aboard);
  EXPECT_FALSE(p->swim.in_water) << where();
  EXPECT_GT(p->global_position().y, -0.2f);
}


// At the desk a walk toward the jetty's side or the moored deck's edge stops there: a short press
// that would carry the body over stays on, and W held on toward the water walks off into it.
TEST_F(RaftHub, AtTheDeskAWalkStopsAtTheJettysSideAndTheDecksEdgeAndWalksOffWhenHeldOn) {
  Input::set_mouse_captured(true);
  const Vec3 dock = raft->global_position();
  const Transform3D flat(Basis::from_axis_angle(Vec3(0, 1, 0), raft->_yaw), dock);
  // Away from the raft across the jetty, and across the deck away from the jetty.
  const Vec3 off_jetty = glm::normalize(flat.basis.xform(Vec3(0, 0, 1))), off_deck = -off_jetty;
  const struct {
    const char* what;
    Vec3 at, way;
    std::function<bool()> on;
  } cases[] = {
      {"the jetty's side", flat.xform(Vec3(-6.0f, 2.8f, 2.3f)), off_jetty, [&] { return p->global_position().y > 1.0f; }},
      {"the deck's edge", dock + Vec3(0.0f, raft->deck_box().end().y + 1.0f, 0.0f), off_deck, [&] { return raft->aboard; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p->teleport(c.at);
    ASSERT_TRUE(until([&] { return p->on_floor() && c.on(); }, 180)) << where();
    steps(30);
    p->look_yaw = std::atan2(-c.way.x, -c.way.z);
    p->look_pitch = 0.0f;
    // Half a second of W: walked, it goes 1.6 m, past the edge of a 2.2 m jetty or a 1.8 m deck.
    const Vec3 from = p->global_position();
    hub_key(Key::W, true);
    steps(30);
    hub_key(Key::W, false);
    steps(60);
    EXPECT_GT(flat_dist(p->global_position(), from), 0.2f) << "it walked toward the edge";
    EXPECT_TRUE(p->on_floor() && c.on()) << "stopped at the edge: " << where();
    EXPECT_FALSE(p->swim.in_water) << where();
    // Held on: into the sea.
    hub_key(Key::W, true);
    const bool in = until([&] { return p->swim.in_water; }, 60 * 4);
    hub_key(Key::W, false);
    EXPECT_TRUE(in) << "walked off on purpose: " << where();
    steps(30);
  }
}

}  // namespace
}  // namespace vt::testing
