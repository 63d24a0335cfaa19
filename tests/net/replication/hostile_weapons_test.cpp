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

#include "../relay_test_client.h"
#include "hub_env.h"

using namespace vt;
using vt::test::Hubs;
using vt::test::RelayClient;
namespace kind = vt::protocol::kind;
using vt::protocol::KIND;

namespace {

constexpr double FRAME = 1.0 / 60.0;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class HostileWeapons : public Hubs {
 protected:
  RelayClient liar;
  int liar_peer = 0;
  int arrows = 0, smashes = 0;
  std::vector<std::string> lines;

  void SetUp() override {
    Hubs::SetUp();
    join_both();
    a.place(Vec3(0, 2, 0));
    b.place(Vec3(0, 2, 3));
    a.hub->fire_remote_arrow = [this](const Vec3&, const Vec3&, bool) { ++arrows; };
    a.hub->smash_fx = [this](const Vec3&, float) { ++smashes; };
    std::string room = server->clients.at(a.peer()).room;
    ASSERT_TRUE(liar.open(server->local_port()));
    ASSERT_TRUE(play_until([&] { return liar.connected; }));
    liar.send(Json{{KIND, kind::HI}, {"ver", protocol::VERSION}, {"pv", protocol::NUMBER}, {"room", room}, {"name", "LIAR"}});
    ASSERT_TRUE(play_until([&] { return liar.has(kind::HELLO); }));
    liar_peer = int(jint(liar.of(kind::HELLO).at(0), "peer"));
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
    Hubs::TearDown();
  }
  Vec3 head() const { return a.player->head_transform().origin + Vec3(0.6f, 0.0f, 0.0f); }
  // The liar reads what the room sent it every frame too.
  void frame() override {
    Hubs::frame();
    liar.poll();
  }
  void stand() {
    const Vec3 h = head();
    AvatarState s{};
    s[0] = h.x, s[1] = h.y, s[2] = h.z, s[6] = 1;
    s[7] = h.x - 0.25f, s[8] = h.y - 0.3f, s[9] = h.z - 0.3f, s[13] = 1;
    s[14] = h.x + 0.25f, s[15] = h.y - 0.3f, s[16] = h.z - 0.3f, s[20] = 1;
    s[27] = -1, s[28] = 2;
    liar.send(Json::array({0, StateCodec::encode(s)}), false);
  }
  void stay(double seconds) {
    for (int i = 0; i < int(seconds / FRAME + 0.5); ++i) {
      if (i % 3 == 0) stand();
      frame();
    }
  }
  void say(const Json& d) { liar.send(Json{{KIND, kind::TO}, {"p", 0}, {"d", d}}); }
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
