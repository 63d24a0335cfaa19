// The spectator's replay file: a recorder fed by real puppets writes a ".vtreplay" file in a temp
// folder, the player loads it back and poses its own puppets, interpolating between frames; bad
// files are refused with one line naming them, and two recordings of one second keep apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/core/bytes.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "mod/spectator_replay.h"
#include "mod_test_support.h"
#include "net/replication/remote_monke.h"

using namespace vt;
namespace fs = std::filesystem;
using test::state_at;

namespace {

// tm_year counts from 1900 and tm_mon from 0, so these fields mean 31 January 2025, the date at
// the start of the file names expected below. Only the time of day varies between tests.
std::tm at_time(int h, int m, int s) {
  std::tm t{};
  t.tm_year = 125;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

// The tree owns the puppets, and pups holds plain pointers to them. Members are destroyed in
// reverse order, so the temp folder is declared first to outlive the tree and the recorder nodes
// in it.
struct Replays : ::testing::Test {
  test::TempFolder dir{"replays"};
  SceneTree tree;
  std::map<int, RemoteMonke*> pups;
  RemoteMonke* puppet(int peer, const std::string& name) {
    auto r = std::make_unique<RemoteMonke>();
    r->peer = peer;
    r->set_display_name(name);
    RemoteMonke* p = tree.root()->add_child(std::move(r));
    pups[peer] = p;
    return p;
  }
  // The source reads pups whenever it is called, so puppets added or changed later are seen
  // without setting it again. A failed open is reported with EXPECT because gtest's ASSERT cannot
  // be used in a function that returns a value; the caller checks recording() itself.
  SpectatorReplay* recorder() {
    auto r = std::make_unique<SpectatorReplay>();
    r->source = [this] { return pups; };
    r->day_clock = [] { return 0.3; };
    SpectatorReplay* rec = tree.root()->add_child(std::move(r));
    EXPECT_TRUE(rec->open(dir.path, at_time(18, 5, 9)));
    return rec;
  }
  // The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed and
  // the file closed before the path is handed back to be loaded.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = dir.path + "/" + name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }
};

}  // namespace

TEST_F(Replays, RecordedWatchLoadsBackAndTweensBetweenFrames) {
  RemoteMonke* a = puppet(3, "ALICE");
  RemoteMonke* b = puppet(7, "BOB");
  SpectatorReplay* rec = recorder();
  ASSERT_TRUE(rec->recording());
  EXPECT_EQ(Paths::file_name(rec->path), "2025-01-31_18-05-09.vtreplay");
  // Sixty frames a second for two seconds: a recorded frame every third. Alice walks along x;
  // Bob grows once, a second in; in the last half second he is hidden.
  const double dt = 1.0 / 60.0;
  // States are applied before the tick, so a frame taken in that tick holds the new pose. Bob
  // grows at tick 60, which is 1.0 s, and is visible through tick 89, just short of 1.5 s.
  for (int i = 0; i < 120; ++i) {
    double t = i * dt;
    a->apply_state(state_at(Vec3(float(t), 1.0f, 0.0f)));
    b->apply_state(state_at(Vec3(0.0f, 1.0f, 5.0f)));
    if (i == 60) b->set_fx(2.0f, false);
    b->set_visible(i < 90);
    rec->record_tick(dt);
  }
  rec->close();

  SpectatorReplay player("ReplayPlayer");
  ASSERT_TRUE(player.load_file(rec->path));
  // Two seconds at 0.05 s a frame give 40 frames; summing sixtieths may round one frame in or out
  // at an edge.
  EXPECT_NEAR(double(player.frames.size()), 40.0, 1.0);
  EXPECT_NEAR(player.frames[1].t - player.frames[0].t, 0.05, 1e-6);
  EXPECT_DOUBLE_EQ(player.frames[0].day, 0.3);
  // Looks: both in the first frame, Bob's growth once, nothing else.
  int look_entries = 0;
  for (const auto& f : player.frames) look_entries += int(f.looks.size());
  EXPECT_EQ(look_entries, 3);
  EXPECT_EQ(player.frames[0].looks.size(), 2u);
  // Frames carry a look only when it changes, while looks_at holds the looks in force at each
  // frame. Alice's name is therefore still found at the end although it was written just once.
  // Slot 0 of a look is the name, slot 1 the body scale.
  const auto& last = *player.looks_at.back();
  EXPECT_EQ(last.at(3)[0], "ALICE");
  EXPECT_DOUBLE_EQ(last.at(7)[1].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ((*player.looks_at.front()).at(7)[1].get<double>(), 1.0);
  // Hidden puppets are not recorded.
  EXPECT_TRUE(player.frames.back().states.count(3));
  EXPECT_FALSE(player.frames.back().states.count(7));

  // Between two frames the state is interpolated; the sword holder comes from the earlier frame.
  int i = player.index_at(0.5);
  // Frames are 0.05 s apart, so 0.025 s past the earlier one is halfway, and the expected x is the
  // mean of the two.
  player.t = player.frames[size_t(i)].t + 0.025;
  auto s = player.tween_state(i, 3);
  ASSERT_EQ(s.size(), 29u);
  float x0 = player.frames[size_t(i)].states.at(3)[0], x1 = player.frames[size_t(i) + 1].states.at(3)[0];
  EXPECT_NEAR(s[0], 0.5f * (x0 + x1), 1e-4f);
  EXPECT_FLOAT_EQ(s[27], -1.0f);
  // Slots 3 to 6 are the rotation quaternion, which has to keep length one after blending to
  // remain a pure rotation.
  EXPECT_NEAR(std::sqrt(s[3] * s[3] + s[4] * s[4] + s[5] * s[5] + s[6] * s[6]), 1.0f, 1e-5f);

  // Seeking clamps: before the start shows the first frame, beyond the end the last.
  tree.root()->add_child(std::make_unique<SpectatorReplay>("Holder"));
  player.make_puppets(tree.root());
  ASSERT_EQ(player.remotes.size(), 2u);
  player.seek(-5.0);
  EXPECT_DOUBLE_EQ(player.t, 0.0);
  EXPECT_NEAR(player.remotes.at(3)->head.x, player.frames.front().states.at(3)[0], 1e-4f);
  EXPECT_EQ(player.remotes.at(3)->display_name, "ALICE");
  player.seek(999.0);
  EXPECT_DOUBLE_EQ(player.t, player.length());
  EXPECT_NEAR(player.remotes.at(3)->head.x, player.frames.back().states.at(3)[0], 1e-4f);
  // Bob is absent from the last frames: hidden there, shown again earlier, grown after a second.
  EXPECT_FALSE(player.remotes.at(7)->visible());
  // 1.2 s lies after the growth at 1.0 s and before the hiding at 1.5 s, so Bob must be both
  // visible and at double size.
  player.seek(1.2);
  EXPECT_TRUE(player.remotes.at(7)->visible());
  EXPECT_FLOAT_EQ(player.remotes.at(7)->body_scale, 2.0f);
  for (auto& [p, r] : player.remotes) r->queue_free();
}

// Frames are written with explicit times here instead of through record_tick, which gives exact
// gaps: 1.0 s, then 0.05 s twice.
TEST_F(Replays, FramesFurtherApartThanHalfASecondJumpAndOtherLengthsAreNotMixed) {
  SpectatorReplay rec;
  ASSERT_TRUE(rec.open(dir.path, at_time(1, 2, 3)));
  rec.record_frame(0.0, 0.5, {{4, state_at(Vec3(0.0f))}}, {});
  rec.record_frame(1.0, 0.5, {{4, state_at(Vec3(10.0f, 0.0f, 0.0f))}}, {});  // a stall
  rec.record_frame(1.05, 0.5, {{4, std::vector<float>(20, 1.0f)}}, {});          // another length
  rec.record_frame(1.10, 0.5, {{4, state_at(Vec3(2.0f))}}, {});
  rec.close();
  SpectatorReplay p;
  ASSERT_TRUE(p.load_file(rec.path));
  ASSERT_EQ(p.frames.size(), 4u);
  p.t = 0.5;
  // Halfway through the one-second gap a blend would give 5; the earlier frame's 0 is held
  // instead.
  EXPECT_FLOAT_EQ(p.tween_state(0, 4)[0], 0.0f);
  p.t = 1.025;
  // Its neighbour has 20 floats, so the earlier state is returned unblended.
  EXPECT_FLOAT_EQ(p.tween_state(1, 4)[0], 10.0f);
  EXPECT_EQ(p.tween_state(2, 4).size(), 20u);
  // Peer 9 is in no frame, and index 3 is the last frame with none after it; the result is an
  // empty state.
  EXPECT_TRUE(p.tween_state(3, 9).empty());
  // Index: before the first frame 0, between frames the earlier, none without frames.
  EXPECT_EQ(p.index_at(-1.0), 0);
  // 1.07 falls between frame 2 at 1.05 and frame 3 at 1.10.
  EXPECT_EQ(p.index_at(1.07), 2);
  EXPECT_EQ(SpectatorReplay().index_at(1.0), -1);
}

// All three are open together with the same start time, so each open has to step past the names
// already taken. Different peers are then written to the first two, so loading them back shows
// which recording each file holds.
TEST_F(Replays, TwoRecordingsStartedInOneSecondKeepTheirOwnFiles) {
  SpectatorReplay first, second, third;
  ASSERT_TRUE(first.open(dir.path, at_time(9, 0, 0)));
  ASSERT_TRUE(second.open(dir.path, at_time(9, 0, 0)));
  ASSERT_TRUE(third.open(dir.path, at_time(9, 0, 0)));
  EXPECT_EQ(Paths::file_name(first.path), "2025-01-31_09-00-00.vtreplay");
  EXPECT_EQ(Paths::file_name(second.path), "2025-01-31_09-00-00_2.vtreplay");
  EXPECT_EQ(Paths::file_name(third.path), "2025-01-31_09-00-00_3.vtreplay");
  first.record_frame(0.0, 0.1, {{1, state_at(Vec3(1.0f))}}, {});
  second.record_frame(0.0, 0.2, {{2, state_at(Vec3(2.0f))}}, {});
  first.close();
  second.close();
  third.close();
  SpectatorReplay a, b;
  ASSERT_TRUE(a.load_file(first.path));
  ASSERT_TRUE(b.load_file(second.path));
  EXPECT_TRUE(a.frames.at(0).states.count(1));
  EXPECT_TRUE(b.frames.at(0).states.count(2));
}

TEST_F(Replays, LatestIsTheNewestNameAndAMissingFileIsNone) {
  setenv("VANTORRA_USER_DIR", dir.path.c_str(), 1);
  // Paths is reset after the variable changes so that the replay folder is looked up under the
  // temp folder.
  Paths::reset();
  test::WarnLines warns;
  EXPECT_EQ(SpectatorReplay::resolve("latest"), "");
  EXPECT_EQ(warns.with("Replay: no recordings in"), 1);
  SpectatorReplay r1, r2;
  ASSERT_TRUE(r1.open(SpectatorReplay::dir(), at_time(9, 0, 0)));
  ASSERT_TRUE(r2.open(SpectatorReplay::dir(), at_time(10, 0, 0)));
  r1.close();
  r2.close();
  // Spaces and quotes around the word are dropped. Hours are padded to two digits, so the 10:00
  // name sorts after the 09:00 one and order by name is order by time.
  EXPECT_EQ(SpectatorReplay::resolve(" \"latest\" "), r2.path);
  EXPECT_EQ(SpectatorReplay::resolve(""), r2.path);
  EXPECT_EQ(SpectatorReplay::wanted({"--spectator", "--replay=" + r1.path}), r1.path);
  // Without a --replay= argument nothing is chosen, even though recordings exist.
  EXPECT_EQ(SpectatorReplay::wanted({"--spectator"}), "");
  // An explicit path that does not exist gives nothing; it does not fall back to the latest
  // recording.
  EXPECT_EQ(SpectatorReplay::resolve(dir.path + "/nothing.vtreplay"), "");
  EXPECT_TRUE(SpectatorReplay::is_replay_file(r1.path));
}

TEST_F(Replays, DamagedFilesAreRefusedWithOneLineNamingThem) {
  // A replay file is encoded values laid end to end: one header, then frames of time, time of day,
  // states by peer and looks by peer. The cases below are built by joining or cutting these
  // pieces.
  Bytes head = bytes_encode(SpectatorReplay::header("2025-01-31T18:05:09"));
  Bytes frame = bytes_encode(Json::array({0.0, 0.5, Json::object(), Json::object()}));
  auto cat = [](std::vector<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A bad header refuses the whole file with no frames. After a good header the file still loads,
  // keeping the frames before the first damaged one: with times 5.0 then 0.0, one frame stays.
  // Junk inside a well-formed frame costs just those entries.
  struct Case {
    const char* what;
    Bytes bytes;
    bool loads;
    size_t frames;
    const char* line;  // in the one warning, beside the file's name; empty: no warning
  } cases[] = {
      {"empty", {}, false, 0, ""},
      {"garbage", Bytes{0xc1, 0x00, 0xff, 0x13}, false, 0, ""},
      {"a cut-off header", Bytes(head.begin(), head.begin() + 5), false, 0, ""},
      {"a list for a header", bytes_encode(Json::array({1, 2})), false, 0, ""},
      {"a later version", cat({bytes_encode(Json{{"vtreplay", 2}, {"made", "x"}, {"rate", 20.0}}), frame}), false, 0,
       "format version 2"},
      {"a version that is no number", cat({bytes_encode(Json{{"vtreplay", "one"}}), frame}), false, 0, "format version"},
      {"a cut-off last frame", cat({head, frame, frame, Bytes(frame.begin(), frame.end() - 2)}), true, 2,
       "ends in a cut-off frame"},
      {"a value that is no frame", cat({head, frame, bytes_encode(Json("x")), frame}), true, 1, "not a frame"},
      {"time running backwards", cat({head, bytes_encode(Json::array({5.0, 0.5, Json::object(), Json::object()})), frame}),
       true, 1, "damaged frame"},
      {"junk states and looks are skipped", cat({head, bytes_encode(Json::array({0.0, 0.5,
                                                 Json{{"-3", Json::binary({1, 2, 3})}, {"x", 1}, {"4", "no"}},
                                                 Json{{"4", Json::array({1, 2})}}}))}),
       true, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = write("bad.vtreplay", c.bytes);
    test::WarnLines warns;
    SpectatorReplay r;
    EXPECT_EQ(r.load_file(p), c.loads);
    EXPECT_EQ(r.frames.size(), c.frames);
    if (c.loads) {
      // The good frames were built with empty states and looks, so anything found here would be a
      // junk entry let through.
      for (const auto& f : r.frames) {
        EXPECT_TRUE(f.states.empty());
        EXPECT_TRUE(f.looks.empty());
      }
    }
    if (*c.line) {
      // ASSERT rather than EXPECT, because the next lines index the first warning.
      ASSERT_EQ(warns.lines.size(), 1u);
      EXPECT_NE(warns.lines[0].find(p), std::string::npos) << warns.lines[0];
      EXPECT_NE(warns.lines[0].find(c.line), std::string::npos) << warns.lines[0];
    } else {
      EXPECT_TRUE(warns.lines.empty());
    }
  }
  // The player a spectator asks for says it cannot read the file, naming it.
  std::string p = write("garbage.vtreplay", Bytes{0x01, 0x02});
  // Loading garbage gives no warning of its own, as the table shows, so the single line expected
  // here comes from player_for.
  test::WarnLines warns;
  EXPECT_EQ(SpectatorReplay::player_for(p, nullptr), nullptr);
  ASSERT_EQ(warns.lines.size(), 1u);
  EXPECT_EQ(warns.lines[0], "Replay: can't read " + p);
}

TEST_F(Replays, AFolderThatCannotBeMadeMeansNoRecorder) {
  // A plain file in the middle of the path stops the folder being made whatever rights the user
  // running the test has.
  std::ofstream(dir.path + "/blocked") << "a file where the folder would go";
  test::WarnLines warns;
  SpectatorReplay r;
  EXPECT_FALSE(r.open(dir.path + "/blocked/replays", at_time(1, 1, 1)));
  EXPECT_FALSE(r.recording());
  ASSERT_EQ(warns.lines.size(), 1u);
  // rfind with position 0 tests for a prefix; the recording's own file name follows it and is left
  // open.
  EXPECT_EQ(warns.lines[0].rfind("Replay: can't write " + dir.path + "/blocked/replays/", 0), 0u) << warns.lines[0];
}

TEST(ReplayClock, MinutesAndSeconds) {
  EXPECT_EQ(SpectatorReplay::clock(0.0), "0:00");
  // Seconds are cut off, not rounded, so 59.99 does not become 1:00; negative times show as zero.
  EXPECT_EQ(SpectatorReplay::clock(59.99), "0:59");
  EXPECT_EQ(SpectatorReplay::clock(61.0), "1:01");
  EXPECT_EQ(SpectatorReplay::clock(-3.0), "0:00");
}
