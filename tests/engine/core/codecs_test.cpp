/*
 * Checks the core helpers that turn text, bytes, environment variables and command lines into
 * values, and the worker pool that runs tasks. The codec tests encode a value, decode it and
 * compare, then feed in damaged input and expect a null or empty result. Paths and Args keep state
 * for the whole process, so their tests call Paths::reset after changing the folder variables and
 * clear the arguments when done. The tracer test needs a forked child, which passes its answer
 * back through its exit code.
 */
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include "engine/core/args.h"
#include "engine/core/bytes.h"
#include "engine/core/config_file.h"
#include "engine/core/json.h"
#include "engine/core/os.h"
#include "engine/math/rng.h"
#include "engine/core/paths.h"
#include "engine/core/worker_pool.h"

using namespace vt;

TEST(Json, BadTextGivesNullAndAccessorsForgive) {
  EXPECT_TRUE(json_parse("{bad").is_null());
  EXPECT_TRUE(json_parse("").is_null());
  Json j = json_parse(R"({"b":2,"a":3.9,"s":"x","t":true})");
  EXPECT_EQ(json_text(j), R"({"b":2,"a":3.9,"s":"x","t":true})");  // order kept, compact
  EXPECT_EQ(jint(j, "a"), 3);                                       // truncation
  EXPECT_EQ(jnum(j, "b"), 2.0);
  // The key exists but holds the number 2; a value of the wrong type gives the fallback, not the
  // text "2".
  EXPECT_EQ(jstr(j, "b", "d"), "d");
  EXPECT_EQ(jint(j, "missing", -1), -1);
  EXPECT_TRUE(jbool(j, "t"));
  // A vector needs three numbers: too few elements, or a string among them, gives no value at all
  // rather than a partly filled vector.
  EXPECT_FALSE(jto_vec3(Json::array({1, 2})).has_value());
  EXPECT_FALSE(jto_vec3(Json::array({1, "2", 3})).has_value());
  // 1e300 is a fine double, but a float ends near 3.4e38, so narrowing it would not give a finite
  // component.
  EXPECT_FALSE(jto_vec3(Json::array({1e300, 0, 0})).has_value()) << "too large for a float";
  EXPECT_EQ(jto_vec3(Json::array({1, 2.5, -3})), Vec3(1, 2.5f, -3));
  EXPECT_EQ(jto_vec3(jvec(Vec3(4, 5, 6))), Vec3(4, 5, 6));
  // Value hashes are the text hash of the compact form, whole reals counted as integers.
  EXPECT_EQ(json_hash(json_parse(R"(["fort", 2, 493000])")), hash_text(R"(["fort",2,493000])"));
  // The folding of whole reals reaches into nested objects too: 2.0 hashes as 2, and 493000.0
  // under "h" as 493000.
  EXPECT_EQ(json_hash(json_parse(R"(["fort", 2.0, {"h": 493000.0}])")), json_hash(json_parse(R"(["fort",2,{"h":493000}])")));
  EXPECT_NE(json_hash(json_parse(R"(["fort", 2, 493001])")), json_hash(json_parse(R"(["fort", 2, 493000])")));
  // Only whole reals are folded. 2.5 is not cut down to 2, so the two hashes must differ.
  EXPECT_NE(json_hash(json_parse("[2.5]")), json_hash(json_parse("[2]")));
}

TEST(ConfigFile, RoundTripKeepsUnknownKeysAndTypes) {
  ConfigFile c;
  ASSERT_TRUE(c.parse("[settings]\nname=\"MONKE1234\"\nfur=[3,4,9]\nfuture_key=12\n\n[meta]\nversion=2\n"));
  EXPECT_EQ(c.get_value("settings", "name"), "MONKE1234");
  EXPECT_EQ(c.get_value("settings", "fur"), Json::array({3, 4, 9}));
  EXPECT_EQ(c.get_value("meta", "version"), 2);
  c.set_value("settings", "name", "X");
  c.erase_section_key("settings", "fur");
  // Parsing the written text again shows what to_text really kept: the changed name, the erased
  // key staying away, and future_key, which nothing here touched after the first parse.
  ConfigFile d;
  ASSERT_TRUE(d.parse(c.to_text()));
  EXPECT_EQ(d.get_value("settings", "future_key"), 12);
  EXPECT_EQ(d.get_value("settings", "name"), "X");
  EXPECT_FALSE(d.has_section_key("settings", "fur"));
  EXPECT_EQ(d.get_value("settings", "absent", 5), 5);
}

TEST(Bytes, RoundTripAndHostileInput) {
  Json v = {{"t", "chop"}, {"i", 12}, {"d", Json::array({0.5, -1.0, 2.0})}, {"b", Json::binary({1, 2, 3})}};
  Bytes b = bytes_encode(v);
  auto back = bytes_decode(b);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);
  // The blob must come back as binary and not as an array of the numbers 1, 2 and 3.
  EXPECT_TRUE((*back)["b"].is_binary());
  // Truncated, trailing garbage, or a huge claimed length: refused without throwing.
  for (size_t cut = 0; cut < b.size(); ++cut) EXPECT_FALSE(bytes_decode(b.data(), cut).has_value());
  // bytes_decode wants one value that fills the whole buffer, so a single byte left over is enough
  // to refuse it. Use bytes_decode_next for values stored back to back.
  Bytes extra = b;
  extra.push_back(0x01);
  EXPECT_FALSE(bytes_decode(extra).has_value());
  // The buffer ends right after the claimed length, so no element backs the claim.
  Bytes huge = {0xdd, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(bytes_decode(huge).has_value());
  Bytes deep(200, 0x91);  // nested one-element arrays past the depth limit
  // This last byte fills the innermost array, which leaves the depth as the only ground for
  // refusal.
  deep.push_back(0xc0);
  EXPECT_FALSE(bytes_decode(deep).has_value());
}

TEST(Bytes, ConcatenatedValuesWithCutOffTail) {
  Bytes file;
  for (int i = 0; i < 3; ++i) {
    Bytes one = bytes_encode(Json{{"f", i}});
    file.insert(file.end(), one.begin(), one.end());
  }
  Bytes tail = bytes_encode(Json{{"f", 99}, {"pad", "xxxxxxxx"}});
  // Only the first four bytes of the last value are appended, like a file whose writing stopped
  // midway.
  file.insert(file.end(), tail.begin(), tail.begin() + 4);
  size_t off = 0;
  int n = 0;
  // Each successful call moves off past the value it read, so the next call starts at the
  // following one. At the cut-off tail it gives nothing, which ends the loop with the three whole
  // values already delivered.
  while (auto v = bytes_decode_next(file.data(), file.size(), off)) {
    EXPECT_EQ((*v)["f"], n);
    ++n;
  }
  EXPECT_EQ(n, 3);
}

TEST(Bytes, HalfFloats) {
  struct Case {
    float in;
    uint16_t bits;
    float back;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The rows sit on the edges of the format. 65504 is the largest finite half, and 65520, halfway
  // to the next step, already rounds to infinity. 5.96e-8 is the smallest half above zero, and
  // 2.0e-8 is less than half of it, so it becomes zero. 1.00146484375 is 1 + 1.5/1024, a tie
  // between 0x3c01 and 0x3c02, and goes to the even one.
  const Case cases[] = {
      {0.0f, 0x0000, 0.0f},         {-0.0f, 0x8000, -0.0f},         {1.0f, 0x3c00, 1.0f},
      {-2.5f, 0xc100, -2.5f},       {65504.0f, 0x7bff, 65504.0f},   {65520.0f, 0x7c00, inf},
      {1e9f, 0x7c00, inf},          {-inf, 0xfc00, -inf},           {5.9604645e-8f, 0x0001, 5.9604645e-8f},
      {2.0e-8f, 0x0000, 0.0f},      {6.1035156e-5f, 0x0400, 6.1035156e-5f},
      {1.0009765625f, 0x3c01, 1.0009765625f},
      {1.00048828125f, 0x3c00, 1.0f},  // exactly halfway: to even
      {1.00146484375f, 0x3c02, 1.001953125f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(half_from_float(c.in), c.bits);
    EXPECT_EQ(half_to_float(c.bits), c.back);
    // -0.0f == 0.0f is true, so the comparison above cannot see a lost sign; the sign bit is
    // compared on its own.
    EXPECT_EQ(std::signbit(half_to_float(c.bits)), std::signbit(c.back));
  }
  EXPECT_TRUE(std::isnan(half_to_float(half_from_float(std::numeric_limits<float>::quiet_NaN()))));
  // Every half survives the trip through float.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    // h is wider than 16 bits so that it can reach 0x10000 and end the loop; the cast loses
    // nothing below that.
    float f = half_to_float(static_cast<uint16_t>(h));
    // Many bit patterns mean NaN, so the exact pattern is not required to come back.
    if (!std::isnan(f)) {
      ASSERT_EQ(half_from_float(f), h) << h;
    }
  }
}

// A traced process knows it: the child asks to be traced by its parent, then looks.
TEST(Os, TracerAndEnvironment) {
  EXPECT_FALSE(Os::is_mobile());
  ::setenv("VT_OS_TEST", "x=1", 1);
  // The value itself holds an equals sign and must come back whole.
  EXPECT_EQ(Os::env("VT_OS_TEST"), "x=1");
  ::unsetenv("VT_OS_TEST");
  EXPECT_EQ(Os::env("VT_OS_TEST"), std::nullopt);
  for (bool traced : {false, true}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code: 0 for no tracer, 1 for a tracer seen, 2 when the
    // trace request was refused. It leaves with _exit so that it does not run the exit handlers or
    // flush the output buffers copied from the parent.
    if (pid == 0) {
      if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
      ::_exit(Os::debugger_attached() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code means something only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), traced ? 1 : 0) << traced;
  }
}

TEST(Paths, UserDirFromEnvironmentAndResRoots) {
  auto dir = std::filesystem::temp_directory_path() / ("vt_paths_" + std::to_string(::getpid()));
  setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
  // After the reset, user_dir is worked out from the variable just set and not from an earlier
  // answer.
  Paths::reset();
  EXPECT_EQ(Paths::user_dir(), dir.string());
  // The test never makes this folder itself; Paths does.
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(Paths::user("a.json"), (dir / "a.json").string());
  // The source tree is a res root: this test's own folder is found through it.
  EXPECT_TRUE(Paths::exists("res://tests/engine/core/codecs_test.cpp"));
  // Reading: an empty file is empty text; a folder or a missing file is no text at all.
  std::string bin("a\0b\xff", 4);
  { std::ofstream(dir / "bin", std::ios::binary) << bin; }
  { std::ofstream(dir / "empty", std::ios::binary); }
  std::filesystem::create_directories(dir / "folder");
  // The content has a zero byte in the middle and a 0xff at the end, so reading must neither stop
  // at the zero nor reject bytes that are not valid UTF-8.
  EXPECT_EQ(Paths::read_text("user://bin"), bin);
  EXPECT_EQ(Paths::read_bytes("user://bin"), (std::vector<uint8_t>{'a', 0, 'b', 0xff}));
  EXPECT_EQ(Paths::read_text("user://empty"), "");
  EXPECT_EQ(Paths::read_text("user://folder"), std::nullopt);
  EXPECT_EQ(Paths::read_bytes("user://folder"), std::nullopt);
  EXPECT_EQ(Paths::read_text("user://missing"), std::nullopt);
  std::filesystem::remove_all(dir);
  // Without this and the reset, later tests would resolve user paths into the folder just removed.
  unsetenv("VANTORRA_USER_DIR");
  Paths::reset();
}

TEST(Paths, FallbacksTempAndTheOrderOfResRoots) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("vt_roots_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "res" / "data");
  { std::ofstream(base / "res" / "data" / "only_here.json") << "{}"; }
  // Copied into a string, because the pointer from getenv may no longer hold after setenv changes
  // HOME.
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("VANTORRA_USER_DIR");

  // The user folder falls back in steps, and each step is reached by unsetting the one before:
  // VANTORRA_USER_DIR as it stands, then "vantorra" under XDG_DATA_HOME, then
  // .local/share/vantorra under HOME.
  setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);
  Paths::reset();
  EXPECT_EQ(Paths::user_dir(), (base / "xdg" / "vantorra").string());
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", (base / "home").c_str(), 1);
  Paths::reset();
  EXPECT_EQ(Paths::user_dir(), (base / "home" / ".local/share/vantorra").string());
  EXPECT_TRUE(fs::is_directory(base / "home" / ".local/share/vantorra"));

  setenv("TMPDIR", (base / "tmp").c_str(), 1);
  // There is no reset between these two checks, so temp_dir has to follow TMPDIR as it changes.
  EXPECT_EQ(Paths::temp_dir(), (base / "tmp").string());
  unsetenv("TMPDIR");
  EXPECT_EQ(Paths::temp_dir(), "/tmp");

  // The override root comes first; a path that no root has resolves under the first one.
  setenv("VANTORRA_RES_DIR", (base / "res").c_str(), 1);
  Paths::reset();
  ASSERT_GE(Paths::res_roots().size(), 3u);
  EXPECT_EQ(Paths::res_roots().front(), (base / "res").string());
  EXPECT_EQ(Paths::res("data/only_here.json"), (base / "res" / "data" / "only_here.json").string());
  EXPECT_EQ(Paths::res("data/nowhere.json"), (base / "res" / "data" / "nowhere.json").string());
  EXPECT_TRUE(Paths::exists("res://tests/engine/core/codecs_test.cpp")) << "the source tree is still searched";
  EXPECT_EQ(Paths::globalize("/plain/path"), "/plain/path");

  Paths::make_dirs((base / "res" / "data" / "deep" / "er").string());
  { std::ofstream(base / "res" / "data" / "deep" / "er" / "x.bin") << "x"; }
  // Names are relative to the listed folder, subfolders are entered unless the second argument is
  // false, and folders themselves are not listed.
  EXPECT_EQ(Paths::list_files("res://data"), (std::vector<std::string>{"deep/er/x.bin", "only_here.json"}));
  EXPECT_EQ(Paths::list_files("res://data", false), (std::vector<std::string>{"only_here.json"}));
  EXPECT_TRUE(Paths::list_files("res://data/nowhere").empty());
  EXPECT_TRUE(Paths::rename("res://data/only_here.json", "res://data/moved.json"));
  EXPECT_FALSE(Paths::exists("res://data/only_here.json"));
  EXPECT_TRUE(Paths::remove("res://data/moved.json"));
  // The file went with the first call, so a second removal reports false.
  EXPECT_FALSE(Paths::remove("res://data/moved.json"));
  EXPECT_EQ(Paths::join("a/", "b"), "a/b");
  EXPECT_EQ(Paths::join("a", "b"), "a/b");
  EXPECT_EQ(Paths::file_name("/x/y/save.json"), "save.json");
  EXPECT_EQ(Paths::parent("/x/y/save.json"), "/x/y");

  unsetenv("VANTORRA_RES_DIR");
  if (!old_home.empty()) setenv("HOME", old_home.c_str(), 1);
  Paths::reset();
  fs::remove_all(base);
}

TEST(Args, EngineAndUserArgumentsSplit) {
  Args::set({"--headless", "--server", "--", "--port=9000", "--resolution", "800x600", "--ab-off=cull"});
  EXPECT_TRUE(Args::headless_flag());
  EXPECT_TRUE(Args::has_user("--server"));
  EXPECT_EQ(Args::value("--port").value_or(""), "9000");
  EXPECT_EQ(Args::resolution()->first, 800);
  EXPECT_EQ(Args::user().size(), 3u);
  Args::set({"--port", "7000"});
  // Here the value is an argument of its own, where the first set joined it with an equals sign;
  // both forms are read.
  EXPECT_EQ(Args::value("--port", true).value_or(""), "7000");
  // Window sizes: only whole, sane pairs count.
  struct Case {
    const char* arg;
    std::optional<std::pair<int, int>> size;
  };
  // The refused rows are a width too large for an int, a zero, text after the height, a missing
  // height and negative numbers.
  const Case sizes[] = {
      {"--resolution=1280x720", std::make_pair(1280, 720)},
      {"--resolution=99999999999x720", std::nullopt},
      {"--resolution=0x720", std::nullopt},
      {"--resolution=800x600junk", std::nullopt},
      {"--resolution=800", std::nullopt},
      {"--resolution=-5x-5", std::nullopt},
  };
  for (const Case& c : sizes) {
    Args::set({c.arg});
    EXPECT_EQ(Args::resolution(), c.size) << c.arg;
  }
  // The arguments outlive the test, so they are cleared for whatever runs next.
  Args::set({});
}

TEST(WorkerPool, GroupTaskRunsEveryIndex) {
  WorkerPool pool(4);
  std::atomic<int> sum{0};
  // The indices run from 0 to 99, so the sum is 100 * 99 / 2 = 4950. The workers add at the same
  // time, hence the atomic.
  auto id = pool.add_group_task([&](int i) { sum += i; }, 100, "sum");
  pool.wait(id);
  EXPECT_EQ(sum.load(), 4950);
  std::atomic<bool> ran{false};
  auto t = pool.add_task([&] { ran = true; });
  pool.wait(t);
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(pool.is_done(t));
}

// What a task captured is released before wait returns, so the caller may free what the captures
// point at (a slow destructor shows the order).
TEST(WorkerPool, WaitReturnsAfterTheCapturesAreReleased) {
  struct SlowRelease {
    std::atomic<int>* released;
    ~SlowRelease() {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ++*released;
    }
  };
  WorkerPool pool(2);
  std::atomic<int> released{0};
  auto one = std::make_shared<SlowRelease>(&released);
  auto t = pool.add_task([one] {});
  // With the test's own reference gone, the task's copy is the last one, so the destructor runs
  // just when the pool lets go of the task.
  one.reset();
  pool.wait(t);
  EXPECT_EQ(released.load(), 1);
  auto group = std::make_shared<SlowRelease>(&released);
  auto g = pool.add_group_task([group](int) {}, 3);
  group.reset();
  pool.wait(g);
  // The three runs share one captured object, so the count rises by one, from 1 to 2.
  EXPECT_EQ(released.load(), 2);
}
