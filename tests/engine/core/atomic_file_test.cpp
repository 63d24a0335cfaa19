#include "engine/core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/paths.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vt_atomic_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    set_log_echo(false);
  }
  void TearDown() override {
    AtomicFile::flush();
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
    set_log_echo(true);
  }
  std::string file(const std::string& name) { return (dir / name).string(); }
  fs::path dir;
};

std::string read(const std::string& p) { return Paths::read_text(p).value_or("<missing>"); }

}  // namespace

TEST_F(AtomicFileTest, WriteReplacesAndLeavesNoTemp) {
  std::string p = file("a.json");
  ASSERT_TRUE(AtomicFile::write(p, "one"));
  ASSERT_TRUE(AtomicFile::write(p, "two"));
  EXPECT_EQ(read(p), "two");
  EXPECT_FALSE(fs::exists(p + ".tmp"));
}

TEST_F(AtomicFileTest, StaleTempFromCrashIsReplacedAndOldFileStaysWhole) {
  std::string p = file("s.json");
  ASSERT_TRUE(AtomicFile::write(p, "good"));
  // A crash between writing the sibling and the rename.
  { std::ofstream(p + ".tmp") << "half-writ"; }
  EXPECT_EQ(read(p), "good");
  ASSERT_TRUE(AtomicFile::write(p, "newer"));
  EXPECT_EQ(read(p), "newer");
  EXPECT_FALSE(fs::exists(p + ".tmp"));
}

// A "folder" that is a regular file refuses every write (ENOTDIR), for root too, unlike permissions.
TEST_F(AtomicFileTest, UnwritableFolderFailsAndKeepsFile) {
  std::string blocker = file("plain");
  std::string p = file("k.json");
  ASSERT_TRUE(AtomicFile::write(blocker, "blocker"));
  ASSERT_TRUE(AtomicFile::write(p, "kept"));
  const std::string inside = blocker + "/k.json";
  EXPECT_FALSE(AtomicFile::write(inside, "lost"));
  ConfigFile cfg;
  cfg.set_value("a", "b", 1);
  EXPECT_FALSE(AtomicFile::save_cfg(cfg, inside));
  AtomicFile::write_async(inside, "lost too");
  AtomicFile::flush();
  EXPECT_EQ(read(blocker), "blocker");
  EXPECT_EQ(read(p), "kept");
  EXPECT_FALSE(fs::exists(blocker + ".tmp"));
}

TEST_F(AtomicFileTest, FailuresReportFalse) {
  // No folder: the temporary file cannot be opened, and missing folders are not created.
  EXPECT_FALSE(AtomicFile::write(file("no/such/folder/x.json"), "x"));
  EXPECT_FALSE(fs::exists(dir / "no"));
}

// A folder where the file or its ".tmp" sibling should be is moved aside whole as ".bad" (the
// next free name when that is taken), with one line naming it, and the write lands.
TEST_F(AtomicFileTest, AFolderInTheWayIsMovedAsideAndTheWriteLands) {
  const struct {
    const char* what;
    const char* folder;      // relative to the target's name
    const char* taken_bad;   // an earlier ".bad" already there, or none
    const char* aside;       // where the folder ends up
  } cases[] = {
      {"empty folder at the sibling", ".tmp", nullptr, ".tmp.bad"},
      {"full folder at the sibling", ".tmp", nullptr, ".tmp.bad"},
      {"full folder at the target", "", nullptr, ".bad"},
      {"the first name aside is taken", "", ".bad", ".bad.2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    set_log_sink([&](LogLevel l, const std::string& m) {
      if (l != LogLevel::Info) lines.push_back(m);
    });
    const std::string p = file("f" + std::to_string(n++) + ".json");
    const std::string folder = p + c.folder;
    fs::create_directories(folder);
    if (std::string(c.what).find("full") != std::string::npos || c.taken_bad) std::ofstream(folder + "/inner") << "inner";
    if (c.taken_bad) std::ofstream(p + c.taken_bad) << "earlier";
    EXPECT_TRUE(AtomicFile::write(p, "text"));
    EXPECT_EQ(read(p), "text");
    EXPECT_TRUE(fs::is_directory(p + c.aside));
    if (fs::exists(p + c.aside + "/inner")) { EXPECT_EQ(read(p + c.aside + "/inner"), "inner"); }
    if (c.taken_bad) { EXPECT_EQ(read(p + c.taken_bad), "earlier"); }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(folder), std::string::npos) << lines[0];
    // The next write finds its way clear and says nothing.
    EXPECT_TRUE(AtomicFile::write(p, "again"));
    EXPECT_EQ(lines.size(), 1u);
    set_log_sink(nullptr);
  }
}

TEST_F(AtomicFileTest, SaveCfgRoundTrips) {
  ConfigFile cfg;
  cfg.set_value("audio", "volume", 0.5);
  cfg.set_value("name", "who", "monke");
  std::string p = file("s.cfg");
  ASSERT_TRUE(AtomicFile::save_cfg(cfg, p));
  ConfigFile back;
  ASSERT_TRUE(back.load(p));
  EXPECT_EQ(back.get_value("audio", "volume"), Json(0.5));
  EXPECT_EQ(back.get_value("name", "who"), Json("monke"));
}

TEST_F(AtomicFileTest, AsyncNewestWinsAndFlushLands) {
  std::string p = file("b.json"), q = file("c.json");
  std::atomic<int> job_runs{0};
  AtomicFile::Job counting = [&](const std::string& path, const std::string& text, const Json&) {
    job_runs++;
    AtomicFile::write(path, text);
  };
  for (int i = 0; i < 20; ++i) AtomicFile::write_async(p, "text " + std::to_string(i), counting);
  AtomicFile::write_async(q, "other");
  AtomicFile::flush();
  EXPECT_EQ(read(p), "text 19");
  EXPECT_EQ(read(q), "other");
  EXPECT_GE(job_runs.load(), 1);
  EXPECT_LT(job_runs.load(), 20);  // older queued writes found themselves outdated

  AtomicFile::write_async(p, "A");
  AtomicFile::flush();
  EXPECT_EQ(read(p), "A");
}

TEST_F(AtomicFileTest, JobGetsItsData) {
  std::string p = file("d.json");
  AtomicFile::write_async(p, "", [](const std::string& path, const std::string&, const Json& data) {
    AtomicFile::write(path, json_text(data));
  }, Json{{"coins", 7}});
  AtomicFile::flush();
  EXPECT_EQ(json_parse(read(p)), (Json{{"coins", 7}}));
}

// A slow disk write must not hold up the main thread: queueing more writes (of the same path or
// another) while one is in progress returns at once, and the newest text still lands last.
TEST_F(AtomicFileTest, QueueingNeverWaitsForARunningWrite) {
  std::string p = file("slow.json"), q = file("other.json");
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> started{false};
  AtomicFile::write_async(p, "first", [&, gate](const std::string& path, const std::string& text, const Json&) {
    started = true;
    gate.wait();
    AtomicFile::write(path, text);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(started);

  auto t0 = std::chrono::steady_clock::now();
  auto queued = std::async(std::launch::async, [&] {
    AtomicFile::write_async(p, "second");
    AtomicFile::write_async(q, "elsewhere");
  });
  // If queueing waited on the running write this would time out.
  bool returned = queued.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(returned);
  (void)t0;
  AtomicFile::flush();
  EXPECT_EQ(read(p), "second");
  EXPECT_EQ(read(q), "elsewhere");
}
