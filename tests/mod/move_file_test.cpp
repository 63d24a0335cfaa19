// The movement file: the byte layout of a frame, its rounding rules, the reader's refusals, the
// recorder on the real rig and physics (one frame per tick, also paused; a second recording in the
// same second keeps the first), and a replay's copies of the save and the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/core/args.h"
#include "engine/core/atomic_file.h"
#include "engine/core/bytes.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/rendering_server.h"
#include "engine/xr/xr_controller_3d.h"
#include "game/save/save_game.h"
#include "game/core/settings.h"
#include "mod/move_rec.h"
#include "mod/move_replay.h"
#include "../player/rig_world.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void spit(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int16_t s16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
float f32(const uint8_t* p) {
  float f;
  uint32_t v = u32(p);
  std::memcpy(&f, &v, 4);
  return f;
}

MoveFrame sample() {
  MoveFrame f;
  f.frame = 77;
  f.t = 0.8555f;
  f.origin = Transform3D(Basis(glm::angleAxis(0.7f, Vec3(0, 1, 0))), Vec3(12.5f, 3.25f, -40.0f));
  f.body = Vec3(13.0f, 4.8f, -41.0f);
  f.vel = Vec3(1.5f, -2.25f, 0.125f);
  f.head = Transform3D(Basis(glm::angleAxis(-0.3f, glm::normalize(Vec3(1, 1, 0)))), Vec3(0.1f, 1.6f, -0.05f));
  f.hands[0] = Transform3D(Basis(glm::angleAxis(1.2f, Vec3(0, 0, 1))), Vec3(-0.3f, 1.2f, -0.4f));
  f.hands[1] = Transform3D(Basis(), Vec3(0.3f, 1.1f, -0.35f));
  f.hand[0] = {uint16_t(0x1FFF), 1.0f, 0.0f, Vec2(-1.0f, 1.0f)};
  f.hand[1] = {uint16_t(0x0101), 0.5f, 0.25f, Vec2(0.5f, -0.5f)};
  return f;
}

}  // namespace

TEST(MoveFile, AFrameIs122BytesAtTheStatedOffsets) {
  const MoveFrame f = sample();
  const auto b = MoveRec::encode(f);
  ASSERT_EQ(b.size(), 122u);
  EXPECT_EQ(u32(&b[0]), 77u);
  EXPECT_FLOAT_EQ(f32(&b[4]), 0.8555f);
  EXPECT_FLOAT_EQ(f32(&b[8]), 12.5f);    // origin x
  EXPECT_FLOAT_EQ(f32(&b[28]), 13.0f);   // body x
  EXPECT_FLOAT_EQ(f32(&b[36]), -41.0f);  // body z
  EXPECT_FLOAT_EQ(half_to_float(uint16_t(b[40] | b[41] << 8)), 1.5f);  // velocity x, half
  EXPECT_FLOAT_EQ(f32(&b[46 + 4]), 1.6f);  // head y
  EXPECT_FLOAT_EQ(f32(&b[66]), -0.3f);     // left hand x
  EXPECT_FLOAT_EQ(f32(&b[86]), 0.3f);      // right hand x
  // Rotation of the identity basis: x, y, z, w = 0, 0, 0, 1 in halves.
  EXPECT_FLOAT_EQ(half_to_float(uint16_t(b[86 + 18] | b[86 + 19] << 8)), 1.0f);
  // Hand blocks.
  EXPECT_EQ(b[106] | b[107] << 8, 0x1FFF);
  EXPECT_EQ(b[108], 255);           // grip 1
  EXPECT_EQ(s16(&b[110]), -32767);  // stick fully left: never -32768
  EXPECT_EQ(s16(&b[112]), 32767);
  EXPECT_EQ(b[116], 128);  // a grip of 0.5 is 127.5, halves away from zero
  EXPECT_EQ(b[117], 64);   // 63.75
  EXPECT_EQ(s16(&b[118]), 16384);   // 16383.5
  EXPECT_EQ(s16(&b[120]), -16384);
}

TEST(MoveFile, DecodeGivesBackTheFrameWithinHalfPrecision) {
  const MoveFrame f = sample();
  const auto b = MoveRec::encode(f);
  const MoveFrame d = MoveRec::decode(b.data());
  EXPECT_EQ(d.frame, 77u);
  EXPECT_FLOAT_EQ(d.t, f.t);
  EXPECT_EQ(d.body, f.body);
  EXPECT_EQ(d.origin.origin, f.origin.origin);
  EXPECT_EQ(d.hands[1].origin, f.hands[1].origin);
  for (const auto& [a, e] : {std::pair{d.origin.basis, f.origin.basis}, std::pair{d.head.basis, f.head.basis},
                             std::pair{d.hands[0].basis, f.hands[0].basis}})
    for (int c = 0; c < 3; ++c) EXPECT_LT(glm::length(a.m[c] - e.m[c]), 2e-3f);
  EXPECT_NEAR(d.vel.y, -2.25f, 1e-3f);
  EXPECT_EQ(d.hand[0].stick.x, -1.0f);  // exactly
  EXPECT_EQ(d.hand[0].stick.y, 1.0f);
  EXPECT_EQ(d.hand[0].buttons, 0x1FFF);
  EXPECT_FLOAT_EQ(d.hand[1].grip, 128.0f / 255.0f);
  // Out of range and broken inputs are clamped, never wrapped.
  MoveFrame w = f;
  w.hand[0] = {0, 7.0f, -3.0f, Vec2(-9.0f, std::nanf(""))};
  const MoveFrame dw = MoveRec::decode(MoveRec::encode(w).data());
  EXPECT_EQ(dw.hand[0].grip, 1.0f);
  EXPECT_EQ(dw.hand[0].trigger, 0.0f);
  EXPECT_EQ(dw.hand[0].stick, Vec2(-1.0f, 0.0f));
}

TEST(MoveFile, AZeroQuaternionReadsAsNoRotation) {
  auto b = MoveRec::encode(sample());
  for (int k = 0; k < 8; ++k) b[size_t(46 + 12 + k)] = 0;  // the head's rotation
  const MoveFrame d = MoveRec::decode(b.data());
  EXPECT_EQ(d.head.basis, Basis());
  // A rotation stored at half length is normalised.
  auto h = MoveRec::encode(sample());
  const uint16_t half_w = half_from_float(0.5f), zero = half_from_float(0.0f);
  for (int k = 0; k < 3; ++k) {
    h[size_t(86 + 12 + 2 * k)] = uint8_t(zero & 0xFF);
    h[size_t(86 + 13 + 2 * k)] = uint8_t(zero >> 8);
  }
  h[86 + 18] = uint8_t(half_w & 0xFF), h[86 + 19] = uint8_t(half_w >> 8);
  EXPECT_EQ(MoveRec::decode(h.data()).hands[1].basis, Basis());
}

class MoveFiles : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<std::string> lines;
  void SetUp() override {
    char t[] = "/tmp/vt_moves_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string file(const std::vector<uint8_t>& b, const std::string& name = "m.bin") {
    const std::string p = dir + "/" + name;
    spit(p, b);
    return p;
  }
};

TEST_F(MoveFiles, TheReaderTakesWholeFramesAndRefusesWhatIsNoRecording) {
  Json meta = {{"tps", 90}, {"save", Json::object()}};
  std::vector<uint8_t> good = MoveRec::header(meta);
  EXPECT_EQ(std::string(good.begin(), good.begin() + 4), "VTMV");
  EXPECT_EQ(u32(&good[4]), 1u);
  EXPECT_EQ(u32(&good[8]), uint32_t(json_text(meta).size()));
  for (uint32_t i = 0; i < 3; ++i) {
    MoveFrame f = sample();
    f.frame = i;
    auto b = MoveRec::encode(f);
    good.insert(good.end(), b.begin(), b.end());
  }
  auto cut = good;
  cut.resize(cut.size() - 50);  // cut in the middle of the third frame

  auto with_version = [&](uint32_t v) {
    auto b = good;
    b[4] = uint8_t(v), b[5] = uint8_t(v >> 8), b[6] = uint8_t(v >> 16), b[7] = uint8_t(v >> 24);
    return b;
  };
  auto with_meta = [&](const std::string& m) {
    const uint8_t head[12] = {'V', 'T', 'M', 'V', 1, 0, 0, 0, uint8_t(m.size()), 0, 0, 0};
    std::vector<uint8_t> b(sizeof(head) + m.size());
    std::copy(std::begin(head), std::end(head), b.begin());
    std::copy(m.begin(), m.end(), b.begin() + sizeof(head));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t count;
  } cases[] = {
      {"three frames", good, true, 3},
      {"cut in a frame", cut, true, 2},
      {"header only", with_meta("{}"), true, 0},
      {"empty", {}, false, 0},
      {"shorter than the header", {'V', 'T', 'M', 'V', 1, 0}, false, 0},
      {"garbage", std::vector<uint8_t>(400, 0x5A), false, 0},
      {"a newer version", with_version(2), false, 0},
      {"version zero", with_version(0), false, 0},
      {"metadata an array", with_meta("[1,2]"), false, 0},
      {"metadata not JSON", with_meta("{nope"), false, 0},
      {"metadata longer than the file", {'V', 'T', 'M', 'V', 1, 0, 0, 0, 0xFF, 0xFF, 0, 0, '{', '}'}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = file(c.bytes);
    std::string why;
    auto f = MoveRec::read_file(p, &why);
    ASSERT_EQ(f.has_value(), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(f->count, c.count);
      EXPECT_TRUE(f->meta.is_object());
    } else {
      EXPECT_FALSE(why.empty());
      // Start-up refuses it with one line that names the file, and plays on without a replay.
      lines.clear();
      EXPECT_FALSE(MoveReplay::prepare(p));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("REPLAY: not a moves recording: " + p), std::string::npos) << lines[0];
      EXPECT_FALSE(MoveReplay::active);
    }
  }
  EXPECT_FALSE(MoveRec::read_file(dir + "/missing.bin").has_value());
}

// A rig in VR on the real physics with a floor, in a temporary user folder.
struct Recording : test::RigWorld {
  std::vector<std::string> lines;
  void SetUp() override {
    RigWorld::SetUp();
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    set_log_echo(false);
    Paths::reset();
    floor();
    add_rig(Vec3(0.0f, 1.6f, 0.0f), true);
    step(10);
  }
  void TearDown() override {
    MoveReplay::active = false;
    Settings::path_override.clear();
    SaveGame::main_path = "savegame.json";
    set_log_sink(nullptr);
    set_log_echo(true);
    RigWorld::TearDown();
    Paths::reset();
  }
};

TEST_F(Recording, OneFramePerTickAlsoWhilePausedAndTheFileReadsBack) {
  auto* rec = tree.root()->create_child<MoveRec>();
  rec->player = ObjectRef<MonkePlayer>(rig);
  const std::string p = (dir / "rec.bin").string();
  ASSERT_TRUE(rec->start(p));
  EXPECT_FALSE(rec->start(p)) << "one recording at a time";
  tracker("right_hand")->set_pressed("trigger_click", true);
  tracker("right_hand")->set_float("grip", 0.5f);
  step(45);
  tree.set_paused(true);
  step(45);
  tree.set_paused(false);
  EXPECT_EQ(rec->frames(), 90u);
  rec->stop();
  EXPECT_FALSE(rec->running());
  // Stopping says how long the recording is and where it went, once.
  const std::string said = "REC MOVES: 90 ticks -> " + rec->path();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << said;
  rec->stop();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << "a second stop has nothing to say";

  auto f = MoveRec::read_file(p);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->count, 90u);
  EXPECT_EQ(f->data.size(), 90u * 122u);
  EXPECT_EQ(jint(f->meta, "tps"), 90);
  EXPECT_EQ(jint(f->meta, "frame_bytes"), 122);
  EXPECT_EQ(f->meta["buttons"].size(), 13u);
  EXPECT_EQ(f->meta["buttons"][7], "trigger_click");
  EXPECT_TRUE(f->meta["settings"].contains("arm_length"));
  EXPECT_TRUE(f->meta["save"].is_object());
  EXPECT_EQ(jstr(f->meta, "started").size(), 19u);  // 2026-12-31T23:59:59
  float last_t = -1.0f;
  for (size_t i = 0; i < f->count; ++i) {
    const MoveFrame fr = MoveRec::decode(f->data.data(), i * 122);
    ASSERT_EQ(fr.frame, uint32_t(i));
    EXPECT_GE(fr.t, last_t);
    last_t = fr.t;
    EXPECT_EQ(fr.hand[1].buttons, 1u << 7);
    EXPECT_FLOAT_EQ(fr.hand[1].grip, 128.0f / 255.0f);
    EXPECT_NEAR(fr.head.origin.y, test::HEAD_POSE.y, 1e-5f);
  }
}

TEST_F(Recording, TwoRecordingsInOneSecondKeepBothFiles) {
  std::vector<std::string> paths;
  for (int k = 0; k < 3; ++k) {
    auto* rec = tree.root()->create_child<MoveRec>();
    rec->player = ObjectRef<MonkePlayer>(rig);
    ASSERT_TRUE(rec->start());
    step(2);
    rec->stop();
    paths.push_back(rec->path());
  }
  EXPECT_EQ(Paths::file_name(paths[0]).rfind("moves_", 0), 0u);
  std::set<std::string> distinct(paths.begin(), paths.end());
  // Usually all three share one second; across a second boundary two may differ by time alone.
  EXPECT_EQ(distinct.size(), 3u);
  for (const auto& p : paths) EXPECT_TRUE(MoveRec::read_file(p)) << p;
}

TEST_F(Recording, AFlatRigOrNoRigIsNotRecorded) {
  auto* rec = tree.root()->create_child<MoveRec>();
  EXPECT_FALSE(rec->start((dir / "none.bin").string()));
  auto flat = std::make_unique<MonkePlayer>("Flat");
  MonkePlayer* f = tree.root()->add_child(std::move(flat));
  step(1);
  rec->player = ObjectRef<MonkePlayer>(f);
  EXPECT_FALSE(rec->start((dir / "flat.bin").string()));
  EXPECT_FALSE(fs::exists(dir / "flat.bin"));
  rec->player = ObjectRef<MonkePlayer>(rig);
  EXPECT_FALSE(rec->start((dir / "no_such_dir" / "x.bin").string())) << "a file that cannot be made";
}

TEST_F(Recording, AReplayPlaysOnCopiesAndNeverWritesThePlayersOwnFiles) {
  // The player's own settings and save, as they are on disk before the replay.
  settings->arm_length = 1.0;
  settings->turn_mode = "SNAP";
  settings->save();
  AtomicFile::flush();
  const std::string own_settings = Settings::file_path();
  const auto settings_before = slurp(own_settings);
  ASSERT_FALSE(settings_before.empty());
  const std::string own_save = Paths::user("savegame.json");
  spit(own_save, {'{', '}'});

  // A recording made with other choices and a save of its own.
  Json meta = {{"tps", 90},
               {"body_scale", 1.0},
               {"settings", {{"turn_mode", "SMOOTH"}, {"turn_speed", 9}, {"arm_length", 1.3}}},
               {"save", {{"version", 3}, {"marker", "recorded"}}}};
  auto bytes = MoveRec::header(meta);
  for (uint32_t i = 0; i < 20; ++i) {
    auto b = MoveRec::encode(i, 0.0f, *rig);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  const std::string p = (dir / "moves_x.bin").string();
  spit(p, bytes);
  spit(Paths::user("replay_save.json.bak"), {'x'});

  ASSERT_TRUE(MoveReplay::prepare(p));
  EXPECT_TRUE(MoveReplay::active);
  EXPECT_EQ(SaveGame::main_path, Paths::user("replay_save.json"));
  auto copy = json_try_parse(Paths::read_text(Paths::user("replay_save.json")).value_or(""));
  ASSERT_TRUE(copy);
  EXPECT_EQ(jstr(*copy, "marker"), "recorded");
  EXPECT_FALSE(fs::exists(Paths::user("replay_save.json.bak")));

  Args::set({"--replay=" + p, "--no-quit"});
  MoveReplay* r = MoveReplay::attach(tree.root(), rig, p);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(settings->turn_mode, "SMOOTH");
  EXPECT_EQ(settings->turn_speed, 9);
  EXPECT_DOUBLE_EQ(settings->arm_length, 1.3);
  // Whatever saves the settings meanwhile (a terminal tab, the arm-length button) writes the copy.
  settings->save();
  step(30);
  AtomicFile::flush();
  EXPECT_TRUE(r->done());
  EXPECT_FALSE(MoveReplay::active);
  EXPECT_EQ(slurp(own_settings), settings_before) << "the player's settings file is untouched";
  EXPECT_EQ(slurp(own_save), std::vector<uint8_t>({'{', '}'})) << "the player's save is untouched";
  const auto copy_text = Paths::read_text(Paths::user(MoveReplay::SETTINGS_COPY)).value_or("");
  EXPECT_NE(copy_text.find("1.3"), std::string::npos) << copy_text;
  EXPECT_EQ(jint(r->stats(), "ticks"), 20);
  Args::set({});
}

TEST_F(Recording, ReplayStatsAndTheEmptyRecording) {
  Args::set({"--no-quit", "--snap=abc"});
  // No frames: it finishes on its first tick with nothing measured.
  auto bytes = MoveRec::header(Json{{"tps", 90}});
  const std::string p = (dir / "empty.bin").string();
  spit(p, bytes);
  int finished = 0;
  MoveReplay* r = MoveReplay::attach(tree.root(), rig, p);
  r->finished.connect(r, [&] { ++finished; });
  EXPECT_EQ(r->snap_every, 0) << "a value that is no number counts as 0";
  step(3);
  EXPECT_TRUE(r->done());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(r->stats(), (Json{{"ticks", 0}, {"head_err_avg", 0.0}, {"head_err_max", 0.0}}));
  // An unreadable file is said once and finishes with zero ticks.
  lines.clear();
  MoveReplay* bad = MoveReplay::attach(tree.root(), rig, (dir / "nope.bin").string());
  EXPECT_TRUE(bad->done());
  bool said = false;
  for (const auto& l : lines) said |= l.find("REPLAY: can't read " + (dir / "nope.bin").string()) != std::string::npos;
  EXPECT_TRUE(said);
  Args::set({});
}

// A recording whose tick rate or settings are no usable number plays at the default rate with the
// player's own settings, each said in one line naming the file and the key; a folder standing
// where the recording should be is named as one.
TEST_F(Recording, BadRatesAndAFolderAreNamedAndTakeTheirFallback) {
  Args::set({"--no-quit"});
  if (!Settings::get()) Settings::install(tree);
  const std::string p = (dir / "odd.bin").string();
  const struct {
    const char* key;
    Json meta;
  } cases[] = {
      {"tps", Json{{"tps", -10}}},
      {"tps", Json{{"tps", 1e300}}},
      {"tps", Json{{"tps", "fast"}}},
      {"settings.turn_speed", Json{{"tps", 90}, {"settings", {{"turn_speed", -10}}}}},
      {"settings.arm_length", Json{{"tps", 90}, {"settings", {{"arm_length", 1e300}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta.dump());
    spit(p, MoveRec::header(c.meta));
    lines.clear();
    MoveReplay::attach(tree.root(), rig, p);
    EXPECT_EQ(tree.physics_ticks_per_second(), 90);
    int named = 0;
    for (const auto& l : lines) named += l.find(p + ": \"" + c.key + "\"") != std::string::npos;
    EXPECT_EQ(named, 1) << ::testing::PrintToString(lines);
  }
  const std::string folder = (dir / "folder.bin").string();
  std::filesystem::create_directories(folder);
  std::string why;
  EXPECT_FALSE(MoveRec::read_file(folder, &why).has_value());
  EXPECT_EQ(why, "is a folder");
  Args::set({});
}

// A replay in a window lets go of the display's vertical sync and of any frame cap; without a
// display there is no sync to let go of.
TEST_F(Recording, AWindowedReplayRunsWithoutVerticalSync) {
  Args::set({"--no-quit"});
  auto bytes = MoveRec::header(Json{{"tps", 90}});
  const std::string p = (dir / "empty.bin").string();
  spit(p, bytes);
  for (bool display : {false, true}) {
    RenderingServer::get().set_vsync(true);
    tree.max_fps = 30;
    tree.set_has_display(display);
    MoveReplay::attach(tree.root(), rig, p);
    EXPECT_EQ(RenderingServer::get().vsync(), !display) << (display ? "in a window" : "headless");
    EXPECT_EQ(tree.max_fps, 0);
  }
  tree.set_has_display(false);
  RenderingServer::get().set_vsync(true);
  Args::set({});
}

// The same world, the same script: a replay on a fresh copy of the world follows its recording.
TEST(MoveReplayWorld, AReplayOnAFreshCopyOfTheWorldFollowsItsRecording) {
  const std::string file = (fs::temp_directory_path() / ("vt_same_" + std::to_string(::getpid()) + ".bin")).string();
  auto script = [](test::RigWorld& w, int i) {
    // Strokes on the floor: down, back, up, forward; then a fast push-off every fourth.
    const int phase = i % 40, n = i / 40;
    float y = -0.25f, z = -0.4f;
    if (phase < 6) y = -0.25f - 0.37f * float(phase) / 6.0f;
    else if (phase < 26) y = -0.62f, z = -0.4f + 0.6f * float(phase - 6) / 20.0f;
    else if (phase < 31) y = -0.62f + 0.37f * float(phase - 26) / 5.0f, z = 0.2f;
    else z = 0.2f - 0.6f * float(phase - 31) / 9.0f;
    if (n % 4 == 3 && phase >= 6 && phase < 14) y = -0.62f - 0.06f * float(phase - 6), z = -0.4f;
    // A tracked hand is never perfectly still: a tenth of a millimetre of noise each tick.
    w.both(Vec3(i % 2 ? 1e-4f : 0.0f, y, z));
  };
  struct World : test::RigWorld {
    void TestBody() override {}
  };
  {
    World w;
    w.SetUp();
    w.floor();
    w.box(Vec3(0.0f, 0.5f, -6.0f), Vec3(4.0f, 1.0f, 0.4f));  // a low wall ahead
    w.add_rig(Vec3(0.0f, 0.6f, 0.0f), true);
    for (int i = 0; i < 60; ++i) {
      w.both(Vec3(i % 2 ? 1e-4f : 0.0f, -0.25f, -0.4f));
      w.step();
    }
    auto* rec = w.tree.root()->create_child<MoveRec>();
    rec->player = ObjectRef<MonkePlayer>(w.rig);
    ASSERT_TRUE(rec->start(file));
    for (int i = 0; i < 600; ++i) {
      script(w, i);
      w.step();
    }
    rec->stop();
    EXPECT_GT(glm::length(w.pos() - Vec3(0.0f, 0.6f, 0.0f)), 2.0f) << "the session went somewhere";
    w.TearDown();
  }
  World w;
  w.SetUp();
  w.floor();
  w.box(Vec3(0.0f, 0.5f, -6.0f), Vec3(4.0f, 1.0f, 0.4f));
  w.add_rig(Vec3(3.0f, 0.6f, 3.0f), false);  // a flat rig elsewhere: the replay makes it VR
  w.step(5);
  Args::set({"--no-quit"});
  MoveReplay* r = MoveReplay::attach(w.tree.root(), w.rig, file);
  for (int i = 0; i < 700 && !r->done(); ++i) w.step();
  ASSERT_TRUE(r->done());
  EXPECT_TRUE(w.rig->vr);
  const Json s = r->stats();
  EXPECT_EQ(jint(s, "ticks"), 600);
  std::printf("same-world drift avg %.5f max %.5f\n", jnum(s, "head_err_avg"), jnum(s, "head_err_max"));
  EXPECT_LT(jnum(s, "head_err_max"), 0.01);
  Args::set({});
  w.TearDown();
  fs::remove(file);
}
