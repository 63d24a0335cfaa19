/*
 * Checks how a coroutine is cut into slices that the work train runs a few at a time, frame by
 * frame. Slice::run queues a body, frame() steps the tree so the train can run it, and the body
 * hands control back through next(), y() or a wait for worker threads. Time is a fake clock that
 * the bodies move with spend(), so slice lengths are exact. The loading flag on the train changes
 * the limits and decides whether steps follow each other within one frame. Tests with real threads
 * use the steady clock for their deadlines, because the fake one does not move by itself.
 */
#include "game/core/slice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "game/core/train.h"

using namespace vt;

namespace {

// Takes milliseconds and moves the clock in whole microseconds, so 3.25 becomes 3250. No real time
// passes.
void spend(double ms) { Time::advance_fake_usec(static_cast<uint64_t>(ms * 1000.0)); }

class SliceTest : public ::testing::Test {
 protected:
  // Every test starts in playing mode at the same fixed time; those about loading set the flag
  // themselves.
  void SetUp() override {
    Time::set_fake_usec(5000000);
    train = Train::install(tree);
    train->loading = false;
  }
  // Drops the fake time so that it does not carry over into tests that run later in the same
  // process.
  void TearDown() override { Time::set_fake_usec(std::nullopt); }
  void frame() { tree.step(1.0 / 60.0); }

  SceneTree tree;
  // Not owning: the tree holds the train, and taking it out of the tree can free it.
  Train* train = nullptr;
};

TEST_F(SliceTest, CoroutineThatNeverYieldsFinishesInsideItsFirstTrainJob) {
  int body = 0, finished = 0;
  bool finished_in_train_turn = false;
  SlicePtr sl = Slice::run([&](Slice*) -> Task {
    ++body;
    co_return;
  }, Vec3(1, 0, 2), 0.5, "island");
  ASSERT_TRUE(sl);
  // Connecting after run() is early enough, because the body does not start before the next frame.
  sl->finished.connect([&]() {
    ++finished;
    finished_in_train_turn = train->busy("build");  // its own job is still at the queue's front
  });
  EXPECT_EQ(body, 0);
  EXPECT_FALSE(sl->done);
  EXPECT_TRUE(train->busy("build"));
  frame();
  EXPECT_EQ(body, 1);
  EXPECT_TRUE(sl->done);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(finished_in_train_turn);
  EXPECT_EQ(sl->slices, 1);
}

TEST_F(SliceTest, YieldRuleAnticipatesTheStagesLongestPiece) {
  struct Case {
    bool loading;
    double first_piece, second_piece;
    bool second_yield_suspends;
  };
  // y() suspends when the slice has reached its limit, or when another piece as long as the
  // stage's longest so far would carry it too far. With pieces of 1.6 and 0.5 ms, 0.5 is below the
  // 1 ms limit, but 0.5 + 1.6 = 2.1 passes 2 ms, so it suspends.
  const Case cases[] = {
      {false, 1.6, 0.5, true},   // 0.5 + 1.6 passes 2 ms
      {false, 1.4, 0.5, false},  // 0.5 + 1.4 stays within 2 ms
      {false, 0.2, 1.0, true},   // the limit itself (1.0 ms while playing)
      {true, 5.0, 1.0, false},   // loading: against the 6.4 ms limit
      {true, 4.0, 4.0, true},    // 4 + 4 would carry the slice to 8 ms
      {true, 5.0, 6.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "loading=" << c.loading << " pieces " << c.first_piece << ", "
                                    << c.second_piece);
    train->loading = c.loading;
    int after_second = -1;
    SlicePtr sl = Slice::run([&](Slice* s) -> Task {
      s->set_stage("terrain");
      spend(c.first_piece);
      co_await s->next();  // the next piece starts a fresh slice
      spend(c.second_piece);
      // The counter grows when a slice ends, so the difference is 1 if y() suspended and 0 if it
      // went straight on.
      int before = s->slices;
      co_await s->y();
      after_second = s->slices - before;
    });
    // The frame cap keeps a slice that never finishes from hanging the test; the assertion below
    // then reports it.
    for (int i = 0; i < 6 && !sl->done; ++i) frame();
    ASSERT_TRUE(sl->done);
    EXPECT_EQ(after_second, c.second_yield_suspends ? 1 : 0);
    EXPECT_EQ(sl->limit_usec(), c.loading ? 6400u : 1000u);
  }
}

TEST_F(SliceTest, NextAlwaysSuspendsAndPlayingStepsWaitForTheNextFrame) {
  std::vector<uint64_t> frames;
  SlicePtr sl = Slice::run([&](Slice* s) -> Task {
    for (int i = 0; i < 3; ++i) {
      frames.push_back(tree.frames());
      co_await s->next();
    }
  });
  for (int i = 0; i < 10 && !sl->done; ++i) frame();
  // The body spends no time at all, yet each next() still costs a frame, so next() does not look
  // at the limits.
  EXPECT_EQ(frames, (std::vector<uint64_t>{0, 1, 2}));
  // The tail after the last yield point is a slice of its own.
  EXPECT_EQ(sl->slices, 4);
  EXPECT_EQ(sl->by_stage[""].slices, 4);
}

TEST_F(SliceTest, LoadingStepsFollowEachOtherInOneTrainTurn) {
  train->loading = true;
  SlicePtr sl = Slice::run([&](Slice* s) -> Task {
    for (int i = 0; i < 5; ++i) {
      spend(2.0);
      co_await s->next();
    }
  });
  frame();
  // After three pieces 6 ms are used, still under 6.4, so a fourth one runs and brings it to 8.
  // The fifth waits for the next frame.
  EXPECT_FALSE(sl->done) << "stops once 6.4 ms of the lane are used";
  EXPECT_EQ(sl->slices, 4);
  frame();
  EXPECT_TRUE(sl->done);
}

TEST_F(SliceTest, StatisticsByStageAndLongPieces) {
  train->loading = true;
  SlicePtr sl = Slice::run([&](Slice* s) -> Task {
    s->set_stage("heights");
    spend(3.5);
    s->set_stage("mesh");
    spend(1.0);
    co_await s->next();
    spend(2.0);
    s->set_stage("people");
    // Setting the same stage again still closes the running piece, so this makes 250 pieces of
    // 3.25 ms. Nothing is awaited in the loop, so all of them fall into one slice.
    for (int i = 0; i < 250; ++i) {
      spend(3.25);
      s->set_stage("people");
    }
  }, Vec3(12.7f, 3.0f, -40.2f));
  for (int i = 0; i < 4 && !sl->done; ++i) frame();
  ASSERT_TRUE(sl->done);
  // There are more long pieces than the list may hold, so it stops growing at its cap.
  EXPECT_EQ(sl->big.size(), Slice::BIG_LINES);
  // The position is cut towards zero: 12.7 becomes 12 and -40.2 becomes -40, not -41.
  EXPECT_EQ(sl->big[0], "3.5 heights @(12, -40)");
  EXPECT_EQ(sl->big[1], "3.2 people @(12, -40)");
  EXPECT_DOUBLE_EQ(sl->seg["heights"], 3.5);
  // seg keeps the longest piece of a stage, not the sum: mesh ran for 1.0 and then 2.0 ms.
  EXPECT_DOUBLE_EQ(sl->seg["mesh"], 2.0);
  EXPECT_EQ(sl->slices, 2);
  EXPECT_EQ(sl->by_stage["mesh"].slices, 1);
  // A whole slice is charged to the stage it ends in, so mesh gets the 3.5 ms of heights as well
  // as its own 1.0.
  EXPECT_DOUBLE_EQ(sl->by_stage["mesh"].total_ms, 4.5);
  EXPECT_EQ(sl->worst_stage, "people");
  EXPECT_DOUBLE_EQ(sl->worst_ms, 2.0 + 250 * 3.25);
  EXPECT_DOUBLE_EQ(sl->used_ms(), 4.5 + 2.0 + 250 * 3.25);
}

TEST_F(SliceTest, OffRunsInlineWithoutASliceAndOnAWorkerWithOne) {
  std::thread::id caller = std::this_thread::get_id(), where;
  // Nothing awaits this task, so done() being true shows that the work ran during the call itself.
  Task t = Slice::off(nullptr, [&]() { where = std::this_thread::get_id(); });
  EXPECT_TRUE(t.done());
  EXPECT_EQ(where, caller);

  // Headless: the step blocks until the worker is done.
  std::thread::id worker;
  SlicePtr sl = Slice::run([&](Slice* s) -> Task {
    co_await Slice::off(s, [&]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      worker = std::this_thread::get_id();
    });
  });
  frame();
  EXPECT_TRUE(sl->done);
  EXPECT_NE(worker, caller);
  // A default id stands for no thread. Without this check the one above would also pass if the job
  // had never run.
  EXPECT_NE(worker, std::thread::id());
}

TEST_F(SliceTest, WithADisplayOffMainKeepsYieldingUntilTheWorkerIsDone) {
  tree.set_has_display(true);
  std::atomic<bool> release{false}, computed{false};
  SlicePtr sl = Slice::run([&](Slice* s) -> Task {
    co_await s->off_main([&]() {
      // The deadline frees the worker even if the test stops before it sets release.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      computed = true;
    });
  });
  // release is still false, so the slice can't finish in these frames; a step that blocked would
  // hold up the loop until the deadline.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(sl->done) << "the main thread keeps its frames";
  release = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!sl->done && std::chrono::steady_clock::now() < deadline) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sl->done);
  EXPECT_TRUE(computed);
}

TEST_F(SliceTest, SlicedBuildRunsWholeWithoutASliceAndNestsInsideOne) {
  // One build function serves both uses: with a null slice the stage and yield helpers do not
  // suspend, so it runs to its end in the call.
  auto build = [](Slice* sl, std::vector<int>& out) -> Task {
    for (int i = 0; i < 3; ++i) {
      set_stage(sl, "piece");
      out.push_back(i);
      spend(0.6);
      co_await slice_yield(sl);
    }
  };
  std::vector<int> whole;
  Task t = build(nullptr, whole);
  EXPECT_TRUE(t.done());
  EXPECT_EQ(whole.size(), 3u);

  std::vector<int> sliced;
  SlicePtr sl = Slice::run([&](Slice* s) -> Task {
    co_await build(s, sliced);
    co_await build(s, sliced);
  });
  std::weak_ptr<Slice> weak = sl;
  sl.reset();  // the queued job keeps it alive
  frame();
  // After the first piece 0.6 ms are used, and 0.6 + 0.6 stays within 2, so the build goes on.
  // After the second, 1.2 ms is past the limit.
  EXPECT_EQ(sliced.size(), 2u) << "0.6 + 0.6 ms reach the 1 ms limit";
  for (int i = 0; i < 10 && !weak.expired(); ++i) frame();
  EXPECT_EQ(sliced.size(), 6u);
  EXPECT_TRUE(weak.expired()) << "freed once nothing holds it";
}

TEST_F(SliceTest, OwnGroupTaskIsPolledWhilePlayingAndAwaitedWhileLoading) {
  for (bool loading : {false, true}) {
    SCOPED_TRACE(loading ? "loading" : "playing");
    train->loading = loading;
    std::atomic<bool> release{false};
    std::atomic<int> sum{0};
    SlicePtr sl = Slice::run([&](Slice* s) -> Task {
      auto id = WorkerPool::get().add_group_task(
          [&](int i) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release && std::chrono::steady_clock::now() < deadline)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sum += i;
          },
          4, "layout");
      co_await Slice::wait_pool(s, id);
    });
    // This must come before the frame: a loading step blocks this thread, so nobody could set
    // release until the workers' deadline ran out.
    if (loading) release = true;  // the step blocks until the group is done
    frame();
    frame();
    EXPECT_EQ(sl->done, loading);
    release = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The workers use release and sum by reference, so the round must see the group finished
    // before those two go out of scope.
    while (!sl->done && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(sl->done);
    EXPECT_EQ(sum, 0 + 1 + 2 + 3);
  }
}

TEST_F(SliceTest, SuspendedSliceIsFreedWithTheTrainThatHeldItsStep) {
  bool frame_gone = false;
  struct Flag {
    bool* gone;
    // The loop in the body never ends, so this destructor can run only when the suspended
    // coroutine itself is destroyed.
    ~Flag() { *gone = true; }
  };
  std::weak_ptr<Slice> weak;
  {
    SlicePtr sl = Slice::run([&](Slice* s) -> Task {
      Flag local{&frame_gone};
      for (;;) co_await s->next();
    });
    weak = sl;
  }
  frame();
  frame();
  EXPECT_FALSE(weak.expired());
  // remove_child hands over ownership and reset() frees the train along with its queued step. The
  // train pointer dangles from here on and must not be used.
  tree.root()->remove_child(train).reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(frame_gone) << "the coroutine's frame is destroyed with the slice";
}

// Uses no fixture, since that would install a train. The assertion also shows that trains of
// earlier tests no longer count as the main one.
TEST(SliceNoTrain, RunWithoutATrainGivesNull) {
  ASSERT_EQ(Train::main, nullptr);
  std::vector<std::string> errors;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l == LogLevel::Error) errors.push_back(m);
  });
  set_log_echo(false);
  EXPECT_EQ(Slice::run([](Slice*) -> Task { co_return; }, std::nullopt, 0.0, "grass"), nullptr);
  set_log_echo(true);
  // The sink writes to a local vector by reference, so it has to be removed before the test
  // returns.
  set_log_sink(nullptr);
  EXPECT_EQ(errors, std::vector<std::string>{"Slice: no work train to run \"grass\" on"});
}

}  // namespace
