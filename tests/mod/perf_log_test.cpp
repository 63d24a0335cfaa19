// The performance log written for real into a temporary folder, with the clock stepped by the
// test: the tags' edges, the bounded job and event lists, commas in the area, the header alone
// after an empty log, and every row in order across the writer's hand-overs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/node3d.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "game/core/perf_log.h"

using namespace vt;

namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::stringstream ss(all);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  EXPECT_TRUE(all.empty() || all.back() == '\n');
  return out;
}
std::vector<std::string> fields(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream ss(row);
  for (std::string f; std::getline(ss, f, ',');) out.push_back(f);
  if (!row.empty() && row.back() == ',') out.push_back("");
  return out;
}

struct Log : ::testing::Test {
  SceneTree tree;
  PerfLog* log = nullptr;
  Node3D* target = nullptr;
  std::string path;
  uint64_t now = 1'000'000'000;

  void SetUp() override {
    path = Paths::user("perf_test.csv");
    Time::set_fake_usec(now);
    target = tree.root()->add_child(std::make_unique<Node3D>("Target"));
    target->set_position(Vec3(1.25f, -2.0f, 300.04f));
    log = tree.root()->add_child(std::make_unique<PerfLog>());
    log->target = target;
    log->counters = [] {
      PerfLog::Counters c;
      c.draw_calls = 42;
      c.objects = 17;
      c.cpu_ms = 1.5;
      c.gpu_ms = 2.25;
      return c;
    };
  }
  void TearDown() override {
    if (log->running()) log->stop();
    PerfLog::area.clear();
    Time::set_fake_usec(std::nullopt);
  }
  // One frame that took ms milliseconds of the clock.
  void frame(double ms, double dt = 1.0 / 60.0) {
    now += uint64_t(ms * 1000.0 + 0.5);
    Time::set_fake_usec(now);
    tree.step(dt);
  }
};

TEST_F(Log, StoppingRightAfterStartingLeavesTheHeaderAlone) {
  ASSERT_TRUE(log->start(path));
  EXPECT_TRUE(PerfLog::on);
  log->stop();
  EXPECT_FALSE(PerfLog::on);
  EXPECT_EQ(lines_of(path), std::vector<std::string>{PerfLog::HEADER});
  EXPECT_FALSE(log->start((std::filesystem::path(path) / "no" / "such.csv").string()));
  EXPECT_FALSE(PerfLog::on);
}

TEST_F(Log, RowsAreTaggedAtTheirEdgesAndKeepTwelveFields) {
  ASSERT_TRUE(log->start(path));
  PerfLog::area = "Cliff, Cove,";
  frame(8.33);
  PerfLog::event("stream_in:cove");
  PerfLog::event("stream_out:hub");
  frame(11.0);
  for (int i = 0; i < 65; ++i) PerfLog::job(i == 0 ? "" : "job" + std::to_string(i), 0.5);
  frame(11.01);
  PerfLog::event("late");
  frame(5.0);
  log->stop();
  auto l = lines_of(path);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], PerfLog::HEADER);
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 1; i < l.size(); ++i) {
    rows.push_back(fields(l[i]));
    ASSERT_EQ(rows.back().size(), 12u) << l[i];
  }
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[0][1], "0.008");
  EXPECT_EQ(rows[0][2], "8.33");
  EXPECT_EQ(rows[0][3], "");
  EXPECT_EQ(rows[0][4], "42");
  EXPECT_EQ(rows[0][7] + "," + rows[0][8] + "," + rows[0][9], "1.2,-2.0,300.0");
  EXPECT_EQ(rows[0][10], "Cliff  Cove ");
  EXPECT_EQ(rows[0][11], "");
  EXPECT_EQ(rows[1][3], "WARNING");
  EXPECT_EQ(rows[1][11].rfind("jobs=;events=stream_in:cove|stream_out:hub;spawns=0;objects=17;", 0), 0u) << rows[1][11];
  EXPECT_EQ(rows[2][3], "SPIKE");
  EXPECT_EQ(rows[2][6], "32.50");  // all 65 jobs count
  const std::string& d = rows[2][11];
  EXPECT_EQ(d.rfind("jobs=?:0.50|job1:0.50|", 0), 0u) << d;
  EXPECT_NE(d.find("job63:0.50;events="), std::string::npos);  // the 64th listed is the last
  EXPECT_EQ(d.find("job64"), std::string::npos);
  EXPECT_NE(d.find(";cpu_ms=1.50;gpu_ms=2.25;other_ms="), std::string::npos);
  EXPECT_EQ(rows[3][3], "");
  EXPECT_EQ(rows[3][11], "events=late");
  EXPECT_EQ(log->tagged["WARNING"], 1);
  EXPECT_EQ(log->tagged["SPIKE"], 1);
  EXPECT_EQ(log->rows, 4);
  // Events beyond the 32 of a row are not listed.
  for (int i = 0; i < 40; ++i) PerfLog::event("e");
  size_t kept = 0;
  ASSERT_TRUE(log->start(path));
  for (int i = 0; i < 40; ++i) PerfLog::event("e");
  frame(12.0);
  log->stop();
  auto again = lines_of(path);
  ASSERT_EQ(again.size(), 2u);
  const std::string events = again[1].substr(again[1].find("events=") + 7);
  for (char c : events.substr(0, events.find(';'))) kept += c == 'e' ? 1 : 0;
  EXPECT_EQ(kept, PerfLog::MAX_EVENTS);
  EXPECT_EQ(PerfLog::tag_for(8.33), "");
  EXPECT_EQ(PerfLog::tag_for(11.0), "WARNING");
  EXPECT_EQ(PerfLog::tag_for(11.01), "SPIKE");
}

TEST_F(Log, EveryRowArrivesInOrderAcrossTheWritersHandOvers) {
  ASSERT_TRUE(log->start(path));
  // Six seconds of frames: six hand-overs, some while the writer before is still at work.
  for (int i = 0; i < 300; ++i) frame(4.0, 0.02);
  log->stop();
  auto l = lines_of(path);
  ASSERT_EQ(l.size(), 301u);
  for (int i = 1; i <= 300; ++i) EXPECT_EQ(fields(l[size_t(i)])[0], std::to_string(i));
  // New nodes are counted in the row of the frame they came in.
  ASSERT_TRUE(log->start(path));
  tree.root()->add_child(std::make_unique<Node>("a"));
  tree.root()->add_child(std::make_unique<Node>("b"));
  frame(4.0);
  log->stop();
  l = lines_of(path);
  EXPECT_EQ(fields(l[1])[5], "2");
}

}  // namespace
