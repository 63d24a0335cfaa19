// A hostile player's arrows and smashes, on the real relay on 127.0.0.1: a client of our own that
// stands beside alice and sends "arw" and "smash" messages with wrong types, values that are not
// finite, sizes no bow or axe makes, places out of its reach and floods. An honest one is shown;
// every other is refused with at most one log line from the sender a second, and a flood shows no
// more than a real bow or axe could.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "hub_env.h"
#include "tests/support/liar.h"

using namespace vt;
using vt::test::WithLiar;

namespace {

constexpr double FRAME = 1.0 / 60.0;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class HostileWeapons : public WithLiar<> {
 protected:
  int arrows = 0, smashes = 0;
  std::vector<std::string> lines;

  void SetUp() override {
    WithLiar::SetUp();
    join_both();
    a.place(Vec3(0, 2, 0));
    b.place(Vec3(0, 2, 3));
    a.hub->fire_remote_arrow = [this](const Vec3&, const Vec3&, bool) { ++arrows; };
    a.hub->smash_fx = [this](const Vec3&, float) { ++smashes; };
    liar_joins(players_room());
    ASSERT_TRUE(play_until([&] { return a.puppet_of(liar_peer) != nullptr; }));
    // It stands beside alice long enough to be trusted for reach.
    stay(0.8);
    const std::string mine = strf("from peer %d ", liar_peer);
    set_log_sink([this, mine](LogLevel, const std::string& m) {
      if (m.find(mine) != std::string::npos) lines.push_back(m);
    });
  }
  void TearDown() override {
    set_log_sink(nullptr);
    WithLiar::TearDown();
  }
  Vec3 head() const { return a.player->head_transform().origin + Vec3(0.6f, 0.0f, 0.0f); }
  // The liar stands beside alice.
  void stand() { WithLiar::stand(head()); }
  void stay(double seconds) { WithLiar::stay(head(), seconds); }
  Json at(const Vec3& p) const { return Json::array({p.x, p.y, p.z}); }
};

}  // namespace

TEST_F(HostileWeapons, BadArrowsAreRefusedAndAFloodShowsNoMoreThanABow) {
  const Vec3 nock = head() + Vec3(0.0f, -0.2f, -0.3f);
  say(Json{{"t", "arw"}, {"p", at(nock)}, {"v", {0.0, 0.0, -30.0}}, {"h", false}});
  stay(0.3);
  EXPECT_EQ(arrows, 1);  // an honest shot is shown
  const Json bad[] = {
      Json{{"t", "arw"}, {"p", "here"}, {"v", {0.0, 0.0, -30.0}}},
      Json{{"t", "arw"}, {"p", at(nock)}, {"v", 30.0}},
      Json{{"t", "arw"}, {"p", at(nock)}, {"v", {NaN, 0.0, -30.0}}},
      Json{{"t", "arw"}, {"p", at(nock)}, {"v", {0.0, 0.0, -500.0}}},
      Json{{"t", "arw"}, {"p", at(nock)}, {"v", {0.0, 0.0, -30.0}}, {"h", "yes"}},
      Json{{"t", "arw"}, {"p", at(nock + Vec3(12.0f, 0.0f, 0.0f))}, {"v", {0.0, 0.0, -30.0}}},
  };
  lines.clear();
  for (const Json& m : bad) say(m);
  stay(0.3);
  EXPECT_EQ(arrows, 1);
  EXPECT_LE(lines.size(), 1u);
  // A second of floods: thirty shots a frame.
  stay(1.1);
  lines.clear();
  const int before = arrows;
  for (int f = 0; f < 60; ++f) {
    if (f % 3 == 0) stand();
    for (int k = 0; k < 30; ++k) say(Json{{"t", "arw"}, {"p", at(nock)}, {"v", {0.0, 0.0, -30.0}}});
    frame();
  }
  stay(0.3);
  const int shown = arrows - before;
  EXPECT_GE(shown, 3);
  EXPECT_LE(shown, (int(1.3 / MonkeNet::ARROW_WINDOW) + 1) * MonkeNet::ARROW_BURST);
  EXPECT_LE(lines.size(), 3u);  // one a second at most
}

TEST_F(HostileWeapons, BadSmashesAreRefusedAndAFloodShowsNoMoreThanAnAxe) {
  const Vec3 ground = head() + Vec3(0.0f, -0.5f, -0.3f);
  say(Json{{"t", "smash"}, {"p", at(ground)}, {"r", 1.5}});
  stay(0.5);
  EXPECT_EQ(smashes, 1);
  const Json bad[] = {
      Json{{"t", "smash"}, {"p", at(ground)}, {"r", 100.0}},
      Json{{"t", "smash"}, {"p", at(ground)}, {"r", NaN}},
      Json{{"t", "smash"}, {"p", at(ground)}, {"r", "big"}},
      Json{{"t", "smash"}, {"p", at(ground)}, {"r", 0.0}},
      Json{{"t", "smash"}, {"p", {1.0, "x", 2.0}}, {"r", 1.5}},
      Json{{"t", "smash"}, {"p", at(ground + Vec3(0.0f, 0.0f, 20.0f))}, {"r", -2.7}},
  };
  lines.clear();
  for (const Json& m : bad) {
    say(m);
    stay(0.5);  // past the cool-down, so each is judged on its own fields
  }
  EXPECT_EQ(smashes, 1);
  EXPECT_LE(lines.size(), 4u);  // six refusals over three seconds: one line a second
  stay(1.1);
  lines.clear();
  const int before = smashes;
  for (int f = 0; f < 60; ++f) {
    if (f % 3 == 0) stand();
    for (int k = 0; k < 30; ++k) say(Json{{"t", "smash"}, {"p", at(ground)}, {"r", -2.7}});
    frame();
  }
  stay(0.3);
  const int shown = smashes - before;
  EXPECT_GE(shown, 1);
  EXPECT_LE(shown, int(1.3 / MonkeNet::SMASH_GAP) + 1);
  EXPECT_LE(lines.size(), 3u);
}
