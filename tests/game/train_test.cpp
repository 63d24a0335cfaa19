/*
 * Runs Train, a job queue worked off a little in each frame, on a real SceneTree with a fake
 * clock. Jobs go into the lanes net, ai and build, each with a time budget, and some tests also
 * reach a lane's cap on jobs per frame. The job helper makes jobs that note their name in ran and
 * advance the clock by a given time, so cost is exact and the order can be compared as a list. A
 * test queues jobs, steps the tree with frame and then reads ran and the lane statistics.
 */
#include "game/core/train.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/math/rng.h"
#include "game/core/perf_log.h"

using namespace vt;

namespace {

class TrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the install, so Train meets the fake clock from its first reading.
    Time::set_fake_usec(1000000);
    train = Train::install(tree);
    // Tests start in playing mode, where the build lane has 1.25 ms a frame instead of 8.
    train->loading = false;
  }
  void TearDown() override {
    // Clock, performance log and log sink are process-wide and outlive the fixture, so each is put
    // back here. Taking the row empties what a test has logged.
    Time::set_fake_usec(std::nullopt);
    PerfLog::on = false;
    PerfLog::take_row();
    set_log_sink(nullptr);
  }
  // A job that records its name and takes ms of the fake clock.
  std::function<void()> job(const std::string& name, double ms = 0.0) {
    // Name and ms are copied because the job runs long after the call; the captured fixture must
    // outlive the queue. 0.25 ms becomes 250 whole microseconds.
    return [this, name, ms]() {
      ran.push_back(name);
      Time::advance_fake_usec(static_cast<uint64_t>(ms * 1000.0));
    };
  }
  void frame(double dt = 1.0 / 60.0) { tree.step(dt); }

  SceneTree tree;
  Train* train = nullptr;
  std::vector<std::string> ran;
};

TEST_F(TrainTest, IsTheProcessWideFirstRunnerAndKeepsRunningWhilePaused) {
  EXPECT_EQ(Train::main, train);
  EXPECT_EQ(train->process_priority(), -100);
  // A second install hands back the same instance instead of adding another runner.
  EXPECT_EQ(Train::install(tree), train);
  tree.set_paused(true);
  train->add(job("a"));
  frame();
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

TEST_F(TrainTest, LongJobRunsAloneInItsFrameWhilePlaying) {
  // 5 ms is four times the build budget of 1.25, yet the job runs: one that does not fit must
  // still get a frame, or it would wait forever.
  train->add(job("slow", 5.0));
  train->add(job("next"));
  frame();
  EXPECT_EQ(ran, std::vector<std::string>{"slow"});
  EXPECT_EQ(train->lane_stats("build").over, 1);
  EXPECT_NEAR(train->lane_stats("build").worst_ms, 5.0, 1e-9);
  frame();
  EXPECT_EQ(ran, (std::vector<std::string>{"slow", "next"}));
  // The second frame's free job stays within budget, so the count does not rise.
  EXPECT_EQ(train->lane_stats("build").over, 1);
}

TEST_F(TrainTest, JobsAddedDuringTheTurnRunAtOnceOnlyWhileLoading) {
  struct Case {
    bool loading;
    double first_ms;
    size_t after_first_frame;
  };
  // Loading: 6.4 ms is 80 % of the 8 ms budget.
  for (Case c : {Case{true, 1.0, 2}, Case{true, 6.5, 1}, Case{false, 0.1, 1}}) {
    SCOPED_TRACE(testing::Message() << "loading=" << c.loading << " first_ms=" << c.first_ms);
    ran.clear();
    train->loading = c.loading;
    // The inner job is run on the spot before the append, so its time is already spent when Train
    // decides whether to take the new job in this frame.
    train->add([this, c]() {
      job("first", c.first_ms)();
      train->add(job("appended"));
    });
    frame();
    // While loading, 1.0 ms is under the 6.4 mark and both run; 6.5 is over it and the new job
    // waits. While playing it waits even after 0.1 ms.
    EXPECT_EQ(ran.size(), c.after_first_frame);
    frame();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "appended"}));
  }
}

TEST_F(TrainTest, KeyedNetJobIsReplacedInItsQueuePosition) {
  // After the job come place, priority, label, lane and key.
  train->add(job("stats1"), std::nullopt, 0.0, "s", "net", "server_stats");
  train->add(job("other"), std::nullopt, 0.0, "o", "net");
  train->add(job("stats2"), std::nullopt, 0.0, "s", "net", "server_stats");
  EXPECT_EQ(train->all_lane_stats()[0].queue + 0, 0);  // counted at the end of the frame
  frame();
  // The newer job takes the first place in the queue, ahead of the one added between the two.
  EXPECT_EQ(ran, (std::vector<std::string>{"stats2", "other"}));
  // The build lane does not replace by key: both jobs stay.
  ran.clear();
  train->add(job("b1"), std::nullopt, 0.0, "", "build", "k");
  train->add(job("b2"), std::nullopt, 0.0, "", "build", "k");
  frame();
  EXPECT_EQ(ran, (std::vector<std::string>{"b1", "b2"}));
}

TEST_F(TrainTest, LaneCapsSpreadCheapJobsOverFrames) {
  for (int i = 0; i < 100; ++i) train->add(job("n"), std::nullopt, 0.0, "", "net");
  for (int i = 0; i < 40; ++i) train->add(job("a"), std::nullopt, 0.0, "", "ai");
  frame();
  // The jobs cost no time, so the budget cannot stop them; the caps of 64 for net and 32 for ai
  // do.
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "n"), 64);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "a"), 32);
  EXPECT_EQ(train->lane_stats("net").queue, 36);
  // 100 - 64 leaves 36 in net, 40 - 32 leaves 8 in ai.
  EXPECT_EQ(train->total_queued(), 36 + 8);
  frame();
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "n"), 100);
  EXPECT_FALSE(train->busy());
}

TEST_F(TrainTest, RunsByPriorityThenDistanceToTheLookAheadPoint) {
  Node3D* rig = tree.root()->create_child<Node3D>("rig");
  rig->set_position(Vec3(0, 0, 0));
  train->target = rig;
  // Priority outranks distance: -1 goes first although it lies 500 m away.
  train->add(job("far_urgent"), Vec3(500, 0, 0), -1.0);
  train->add(job("near"), Vec3(3, 0, 0), 0.0);
  // A job without a place sorts as if at distance 0, before the one at 3 m.
  train->add(job("unplaced"), std::nullopt, 0.0);
  train->add(job("mid"), Vec3(0, 90, 10), 0.0);  // height does not count
  train->add(job("far"), Vec3(-40, 0, 0), 0.0);
  train->loading = true;
  frame();
  EXPECT_EQ(ran, (std::vector<std::string>{"far_urgent", "unplaced", "near", "mid", "far"}));
}

TEST_F(TrainTest, LookAheadFollowsTheSmoothedVelocityAndDrivesResorting) {
  Node3D* rig = tree.root()->create_child<Node3D>("rig");
  train->target = rig;
  // One job of 1 ms per frame while playing keeps the lane busy across frames.
  for (int i = 0; i < 20; ++i) train->add(job("j", 1.0));
  frame(0.1);
  ASSERT_TRUE(train->look_ahead());
  // A target that has not moved has no velocity, so the point is its own position.
  EXPECT_EQ(*train->look_ahead(), Vec3(0, 0, 0));
  uint64_t sorts = train->sort_count("build");
  EXPECT_EQ(sorts, 1u);
  frame(0.1);
  frame(0.1);
  EXPECT_EQ(train->sort_count("build"), sorts) << "a still target and no new job: no re-sort";

  rig->set_position(Vec3(1, 5, 0));  // 10 m/s sideways over 0.1 s; velocity moves halfway
  frame(0.1);
  // 1 m in 0.1 s is 10 m/s; halfway from 0 to 10 gives 5.
  EXPECT_NEAR(train->vel().x, 5.0f, 1e-4);
  // The point lies 3 seconds ahead: 1 + 5 * 3 = 16.
  EXPECT_NEAR(train->look_ahead()->x, 1.0f + 15.0f, 1e-3);
  EXPECT_NEAR(train->look_ahead()->y, 5.0f, 1e-4) << "the look-ahead ignores vertical velocity";
  rig->set_position(Vec3(2, 5, 0));
  frame(0.1);
  // One sort for each of the two frames in which the look-ahead point moved.
  EXPECT_EQ(train->sort_count("build"), sorts + 2);

  // Without a target there is no point to measure from, and look_ahead is empty.
  train->target.reset();
  frame(0.1);
  EXPECT_FALSE(train->look_ahead());
}

// Over many frames of walking, teleports, new jobs and replaced keyed jobs, every frame runs exactly
// the jobs a full sort by priority and distance would put first, in that order.
TEST_F(TrainTest, EveryFrameRunsTheFrontOfAFullSort) {
  Node3D* rig = tree.root()->create_child<Node3D>("rig");
  train->target = rig;
  struct Queued {
    int id;
    double prio;
    Vec3 at;
  };
  std::vector<Queued> waiting;  // what the test expects to be queued, in adding order
  std::vector<int> order;       // ids as they ran
  // The fixed seed makes a failure repeatable.
  Rng rng(9);
  int next_id = 0;
  // Queues the job in Train and returns its mirror record; the caller must put that into waiting,
  // or the two sides drift apart.
  auto add = [&](std::optional<std::string> key) {
    Queued q{next_id++, static_cast<double>(rng.randi_range(0, 2)),
             Vec3(rng.randf_range(-300, 300), rng.randf_range(0, 50), rng.randf_range(-300, 300))};
    int id = q.id;
    train->add([&order, id]() { order.push_back(id); }, q.at, q.prio, "", "net", key);
    return q;
  };
  // The stored number is the id of the key's newest job. It is looked up in waiting each time,
  // because erasing finished jobs shifts the places.
  std::map<std::string, int> keyed;  // key -> index in waiting
  // A backlog well above the cap of 64, so the first frames really have to choose: 321 jobs are
  // queued in the first one and 257 remain.
  for (int i = 0; i < 300; ++i) waiting.push_back(add(std::nullopt));
  Vec3 pos(0.0f);
  for (int f = 0; f < 60; ++f) {
    // True for f = 16, 33 and 50.
    if (f % 17 == 16)
      pos = Vec3(rng.randf_range(-300, 300), 0, rng.randf_range(-300, 300));  // a teleport
    else
      pos += Vec3(0.4f, 0.0f, 0.1f);
    rig->set_position(pos);
    for (int k = 0; k < 20; ++k) waiting.push_back(add(std::nullopt));
    // A keyed job replaces the queued one of its key in place.
    std::string key = "k" + std::to_string(f % 5);
    Queued q = add(key);
    auto it = keyed.find(key);
    if (it != keyed.end()) {
      auto w = std::find_if(waiting.begin(), waiting.end(), [&](const Queued& x) { return x.id == it->second; });
      // Still waiting means replaced in place; if the old job has already run, the new one joins
      // at the end like any other.
      if (w != waiting.end()) {
        *w = q;
        it->second = q.id;
      } else {
        waiting.push_back(q);
        it->second = q.id;
      }
    } else {
      waiting.push_back(q);
      keyed[key] = q.id;
    }

    order.clear();
    frame(1.0 / 60.0);
    ASSERT_TRUE(train->look_ahead());
    // Read after the frame, because the step moves the point and the jobs were ordered by the new
    // one.
    const Vec3 ahead = *train->look_ahead();
    // Folds both criteria into one number, scaling priority up before adding the distance without
    // height.
    auto key_of = [&](const Queued& w) { return w.prio * Train::PRIO_SCALE + distance_xz(w.at, ahead); };
    std::vector<Queued> expected = waiting;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const Queued& a, const Queued& b) { return key_of(a) < key_of(b); });
    ASSERT_EQ(order.size(), std::min<size_t>(64, expected.size())) << "frame " << f;
    for (size_t i = 0; i < order.size(); ++i) {
      // Equal keys may run in either order; the key itself must match the full sort's.
      const Queued& got = *std::find_if(waiting.begin(), waiting.end(), [&](const Queued& w) { return w.id == order[i]; });
      ASSERT_DOUBLE_EQ(key_of(got), key_of(expected[i])) << "frame " << f << " place " << i;
    }
    // Drops what ran, so the mirror starts the next frame with the same jobs as the lane.
    std::erase_if(waiting, [&](const Queued& w) { return std::find(order.begin(), order.end(), w.id) != order.end(); });
    ASSERT_EQ(train->lane_stats("net").queue, static_cast<int>(waiting.size()));
  }
}

TEST_F(TrainTest, IdleFiresOnceWhenTheLastJobRan) {
  int idles = 0;
  train->idle.connect([&]() { ++idles; });
  frame();
  // A queue that was empty from the start does not count as having become idle.
  EXPECT_EQ(idles, 0);
  // At 1 ms each, the two jobs need a frame each under the 1.25 ms budget, so idle is due after
  // the second frame and not the first.
  train->add(job("a", 1.0));
  train->add(job("b", 1.0));
  frame();
  EXPECT_EQ(idles, 0);
  frame();
  EXPECT_EQ(idles, 1);
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(idles, 1);
}

TEST_F(TrainTest, JobOfAFreedOwnerIsSkippedButCountsAsRun) {
  Node* owner = tree.root()->create_child<Node>("owner");
  int calls = 0;
  train->add(owner, [&]() { ++calls; });
  train->add(owner, [&]() { ++calls; }, std::nullopt, 0.0, "", "net", "k");
  train->add([&]() { ++calls; });
  // remove_child hands over ownership and reset destroys the node at once, before any job has run.
  tree.root()->remove_child(owner).reset();  // freed while its jobs wait
  int idles = 0;
  train->idle.connect([&]() { ++idles; });
  frame();
  // Only the job without an owner ran; the two skipped ones still left their lanes, so the queue
  // is empty and idle fires.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(train->busy());
  EXPECT_EQ(idles, 1);
}

TEST_F(TrainTest, UnknownLaneIsLoggedAndDropped) {
  std::vector<std::string> errors;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l == LogLevel::Error) errors.push_back(m);
  });
  // Echo is off just around the expected error, to keep it out of the test output.
  set_log_echo(false);
  train->add(job("x"), std::nullopt, 0.0, "bad job", "physics");
  set_log_echo(true);
  EXPECT_FALSE(train->busy());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Train: unknown lane \"physics\""), std::string::npos);
  // Asking for the budget of an unknown lane gives 0 rather than failing.
  EXPECT_EQ(train->budget_ms("physics"), 0.0);
}

TEST_F(TrainTest, BudgetsFollowTheMode) {
  struct Case {
    const char* lane;
    double playing, loading;
  };
  // Loading raises the build lane alone; net and ai keep their share.
  for (Case c : {Case{"net", 0.3, 0.3}, Case{"ai", 0.4, 0.4}, Case{"build", 1.25, 8.0}}) {
    train->loading = false;
    EXPECT_DOUBLE_EQ(train->budget_ms(c.lane), c.playing) << c.lane;
    train->loading = true;
    EXPECT_DOUBLE_EQ(train->budget_ms(c.lane), c.loading) << c.lane;
  }
}

TEST_F(TrainTest, PerformanceLogGetsEveryJobWhileOn) {
  PerfLog::on = true;
  train->add(job("a", 0.25), std::nullopt, 0.0, "mesh");
  train->add(job("b", 0.5), std::nullopt, 1.0, "");
  train->loading = true;
  frame();
  // Entries stand in running order as label:ms with two decimals, and an empty label is written as
  // a question mark.
  EXPECT_EQ(PerfLog::take_row(), (std::vector<std::string>{"mesh:0.25", "?:0.50"}));
  // 70 entries overfill the row, which stops at MAX_JOBS.
  for (int i = 0; i < 70; ++i) PerfLog::job("x", 0.0);
  EXPECT_EQ(PerfLog::take_row().size(), PerfLog::MAX_JOBS);
}

}  // namespace
