// The connection service's pure rules: link numbers from ping times, the report text, room areas,
// the default relay file and whole-number fields of messages.
#include <gtest/gtest.h>

#include <fstream>

#include "net/net.h"
#include "net/protocol.h"
#include "net_test_env.h"

using namespace vt;

namespace {

// Compares the results of Net and protocol helpers with fixed expected values, mostly row by row
// from small tables. A failing row prints its input or result, since the loops stream it into the
// assertion. The report test instead sets the fields of a Net by hand and reads the text back.
// Only the relay file test needs the NetEnv fixture, because it writes files and changes the
// environment.
TEST(NetRules, LinkNumbersFromPingTimes) {
  struct Case {
    std::vector<double> rtt;
    std::vector<bool> hist;
    int ping, jitter;
    double loss;
  };
  for (const Case& c : {
           // Ping is the middle of the sorted times, the upper one for an even count: {10, 30}
           // gives 30. Jitter averages the steps between neighbours in arrival order: (20 + 10) /
           // 2 = 15. Without times ping is -1. Two lost entries still report 0 loss, three report
           // 100, and 2 of 3 rounds to 66.7.
           Case{{10, 30, 20}, {true, true, true}, 20, 15, 0.0},
           Case{{10, 30}, {true, true}, 30, 20, 0.0},
           Case{{}, {false, false, false}, -1, 0, 100.0},
           Case{{}, {false, false}, -1, 0, 0.0},
           Case{{40}, {true, false, false}, 40, 0, 66.7},
       }) {
    Json n = Net::link_numbers(c.rtt, c.hist);
    EXPECT_EQ(n["ping"], c.ping) << n.dump();
    EXPECT_EQ(n["jitter"], c.jitter) << n.dump();
    EXPECT_DOUBLE_EQ(n["loss"].get<double>(), c.loss) << n.dump();
  }
}

TEST(NetRules, ReportText) {
  Net n;
  n.link = "failed";
  n.fail_why = "SERVER ROOM FULL";
  // The numbers are filled in to show that a failed link leaves them out of the text.
  n.doctor = Json{{"players", Json::object()}, {"ping", 12}, {"jitter", 1}, {"loss", 0.0}};
  EXPECT_EQ(n.doctor_text(), "LINK: FAILED\nWHY: SERVER ROOM FULL");
  n.link = "p2p";
  n.fail_why.clear();
  // A ping of -1 prints as "?", for the link and for a player.
  n.doctor = Json{{"players", {{"3", Json::array({"BOB", -1, 100.0})}}}, {"ping", -1}, {"jitter", 0}, {"loss", 100.0}};
  EXPECT_EQ(n.doctor_text(), "LINK: P2P (DIRECT)\nPING ?  JITTER 0 MS  LOSS 100.0%\n BOB: ?  100.0%");
  n.link.clear();
  n.doctor = Json::object();
  EXPECT_EQ(n.doctor_text(), "LINK: NONE");
}

TEST(NetRules, RoomAreas) {
  for (auto [room, area] : std::vector<std::pair<const char*, const char*>>{
           {"C:DS", "forest"}, {"K:DS", "forest"}, {"B:LOCAL", "forest"}, {"G:x", "forest"}, {"S:DS", "store"},
           {"P:ABC", ""}, {"X:DS", ""}, {"", ""}})
    EXPECT_EQ(Net::area_of(room), area) << room;
}

class NetFiles : public vt::test::NetEnv {};

TEST_F(NetFiles, DefaultRelayFromTheServerFile) {
  std::filesystem::create_directories(dir / "res" / "data");
  setenv("VANTORRA_RES_DIR", (dir / "res").c_str(), 1);
  Paths::reset();
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // default_relay reads it.
  auto write = [&](const std::string& text) { std::ofstream((dir / "res" / "data" / "server.json").string()) << text; };
  write("{\"host\": \" relay.example \", \"port\": 9000}");
  EXPECT_EQ(Net::default_relay(), (Json{{"host", "relay.example"}, {"port", 9000}}));
  write("{\"host\": \"10.0.0.1\"}");
  EXPECT_EQ(Net::default_relay(), (Json{{"host", "10.0.0.1"}, {"port", 7777}}));
  for (const char* bad : {"{\"host\": \"  \"}", "not json", "[1,2]"}) {
    write(bad);
    EXPECT_EQ(Net::default_relay(), (Json{{"host", Net::DEFAULT_RELAY_HOST}, {"port", 7777}})) << bad;
  }
  // The environment outlives the test and TearDown does not clear this variable, which would keep
  // naming a deleted folder.
  unsetenv("VANTORRA_RES_DIR");
  Paths::reset();
}

TEST(NetRules, WholeNumberFieldsOutsideTheIntRangeAreRefused) {
  struct Case {
    Json v;
    int want;
  };
  const Case cases[] = {
      {Json(5), 5},
      {Json(-3), -3},
      {Json(7.0), 7},
      {Json(7.5), 99},
      {Json(2147483647), 2147483647},
      {Json(2147483648LL), 99},
      {Json(18446744073709551615ULL), 99},  // refused, never read as -1 through a signed view
      {Json(1e300), 99},
      {Json("7"), 99},
      {Json(true), 99},
      {Json(), 99},
  };
  // 99 is the fallback and no row holds it as input, so getting it back means the value was
  // refused.
  for (const auto& c : cases) EXPECT_EQ(protocol::int_field(c.v, 99), c.want) << c.v.dump();
}

}  // namespace
