// The built game as a new user meets it: its switches and their refusals, a quiet start on a
// machine without headset or sound card with one line about the backend, an idle run that does not
// spin a core, and damaged user files kept aside instead of overwritten.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "child_process.h"

namespace vt::testing {
namespace {

bool built() { return fs::exists(VT_PROGRAM); }

struct Case {
  std::vector<std::string> args;
  int code;
  const char* says;  // a text the output holds
};

TEST(FirstRun, SwitchesAreListedAndABadOneIsRefused) {
  if (!built()) GTEST_SKIP() << "the program is not built";
  TempDir dir("switches");
  const Case cases[] = {
      {{"--help"}, 0, "--server-addr=HOST[:PORT]"},
      {{"-h"}, 0, "--resolution=WxH"},
      {{"--version"}, 0, "vantorra "},
      {{"--port=abc"}, 2, "--port wants a whole number"},
      {{"--server", "--port", "abc"}, 2, "--port wants a whole number"},
      {{"--port=70000"}, 2, "--port wants a whole number"},
      {{"--resolution=abc"}, 2, "--resolution wants WIDTHxHEIGHT"},
      {{"--resolution=0x720"}, 2, "--resolution wants WIDTHxHEIGHT"},
      {{"--stream-hold=soon"}, 2, "--stream-hold wants a number"},
      {{"--server-addr=relay:port"}, 2, "--server-addr wants HOST or HOST:PORT"},
      {{"--bogus"}, 2, "unknown switch \"--bogus\""},
      {{"offline"}, 2, "unknown switch \"offline\""},
      {{"--offline=yes"}, 2, "--offline takes no value"},
      {{"--online"}, 2, "--online wants a value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VT_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    int code = run_to_end({argv, {}, dir.path, {}, dir / "out.txt"}, &out);
    EXPECT_EQ(code, c.code) << c.args[0] << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args[0] << "\n" << out;
    if (c.code != 0) { EXPECT_EQ(out.find("[load]"), std::string::npos) << "a refused run starts nothing\n" << out; }
  }

  // Every switch of the game and the relay is accepted, also those whose feature is not built yet:
  // the check runs before --help, so a run with all of them and --help ends well.
  const std::vector<std::string> every = {
      "--fly", "--load-time", "--stream-stats", "--stream-hold=2.5", "--ab-off=cull,ticker", "--artstyle-off",
      "--offline", "--online=alt", "--private-net", "--relay-only", "--netlocal=bob",
      "--server-addr=127.0.0.1:7777", "--server-addr=localhost", "--p2p", "--spectator", "--room=forest", "--auto",
      "--replay=a.vtmv", "--no-quit", "--snap=30", "--perf-out=p.csv", "--stream-drone", "--drone-free", "--drone-wide",
      "--server", "--port=7777", "--port", "0", "--min-proto=4", "--boosts=b.json", "--headless",
      "--resolution=800x600", "--resolution", "640x480", "--verbose", "-v", "--script=s.txt", "--"};
  std::vector<std::string> argv{VT_PROGRAM};
  argv.insert(argv.end(), every.begin(), every.end());
  argv.push_back("--help");
  std::string out;
  EXPECT_EQ(run_to_end({argv, {}, dir.path, {}, dir / "out.txt"}, &out), 0) << out;
  for (const auto& s : every) {
    if (s.rfind("--", 0) != 0 || s == "--") continue;
    std::string name = s.substr(0, s.find('='));
    EXPECT_NE(out.find(name), std::string::npos) << name << " is not in the help";
  }
}

// No headset, no sound card, no display: the libraries' own error lines stay quiet unless asked
// for, the game's own lines are said once, and one line says whether it signed in.
TEST(FirstRun, StartsQuietlyAndSaysHowItPlays) {
  if (!built()) GTEST_SKIP() << "the program is not built";
  struct Run {
    std::vector<std::string> extra;
    bool chatter;
  };
  for (const Run& r : {Run{{}, false}, Run{{"--verbose"}, true}}) {
    TempDir dir("quiet");
    fs::create_directories(dir / "user");
    std::vector<std::string> argv{VT_PROGRAM, "--headless", "--offline"};
    argv.insert(argv.end(), r.extra.begin(), r.extra.end());
    Child c;
    start(c, {argv, {{"XR_LOADER_DEBUG", ""}, {"ALSOFT_LOGLEVEL", ""}}, dir / "user", {}, dir / "out.txt"});
    ASSERT_TRUE(wait_until([&] { return c.has("save + hide world: PLAYABLE"); }, 120)) << c.out();
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(20), 0) << c.out();
    std::string out = c.out();
    SCOPED_TRACE(out);
    size_t flat = out.find("running in flat mode");
    ASSERT_NE(flat, std::string::npos);
    EXPECT_EQ(out.find("running in flat mode", flat + 1), std::string::npos);
    EXPECT_NE(out.find("Backend: offline (--offline): not signed in"), std::string::npos);
    if (!r.chatter) {
      EXPECT_EQ(out.find("OpenXR-Loader"), std::string::npos);
      EXPECT_EQ(out.find("ALSA lib"), std::string::npos);
      EXPECT_EQ(out.find("AL lib"), std::string::npos);
      // What is left is the game's own lines, a handful of them, besides one progress line per
      // start-up stage (the kingdom islands' passes print six) and one per kingdom island built.
      std::istringstream in(out);
      int own = 0, stages = 0, islands = 0;
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("[load] ", 0) != 0) ++own;
        else if (line.find("streamed in: ") != std::string::npos) ++islands;
        else ++stages;
      }
      EXPECT_LE(own, 10);
      EXPECT_LE(stages, 30);
      EXPECT_EQ(islands, 19);
    } else {
      EXPECT_NE(out.find("OpenXR-Loader"), std::string::npos) << "--verbose keeps the loader's lines";
    }
  }
}

// An idle headless game sleeps between its frames: standing on the hub it culls the whole island
// every frame, well under half a core, where a loop that spins takes all of it. The sanitizers
// make those frames several times dearer, so their build cannot tell the two apart.
TEST(FirstRun, IdleHeadlessRunDoesNotSpin) {
  if (!built()) GTEST_SKIP() << "the program is not built";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a sanitizer build's frames are too dear to tell idling from spinning";
#endif
  TempDir dir("idle");
  fs::create_directories(dir / "user");
  Child c;
  start(c, {{VT_PROGRAM, "--headless", "--offline"}, {}, dir / "user", {}, dir / "out.txt"});
  ASSERT_TRUE(wait_until([&] { return c.has("save + hide world: PLAYABLE"); }, 120)) << c.out();
  double cpu0 = cpu_seconds(c.pid);
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the measured span, not a synchronisation
  double cpu1 = cpu_seconds(c.pid);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_GE(cpu0, 0.0);
  EXPECT_LT((cpu1 - cpu0) / wall, 0.35) << "cpu " << (cpu1 - cpu0) << " s in " << wall << " s";
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(20), 0) << c.out();
}

// Damaged user files are kept beside the new ones, each said in one line; whole ones are left be.
TEST(FirstRun, DamagedSettingsAndAccountAreKeptAside) {
  if (!built()) GTEST_SKIP() << "the program is not built";
  struct Files {
    std::string settings, account;
    bool settings_kept, account_kept;
    const char* says;  // a line the output holds, or null
  };
  const std::string good_settings = "[settings]\nname=\"ZAZA\"\nturn_speed=8\n";
  const std::string good_account = "[auth]\nrefresh_token=\"r1\"\nuid=\"u1\"\n";
  const Files cases[] = {
      {std::string("\x01\x9f\xff\x00garbage\x02", 12), good_account, true, false, "zembrit.cfg is garbled; kept it as"},
      {"[settings]\nturn_speed=8\nname=\"ZA", good_account, true, false, "looks truncated; missing values use"
                                                                        " their defaults; kept a copy as"},
      {good_settings, "refresh_token", false, true, "account.cfg was damaged; kept it as"},
      {good_settings, "[auth]\nrefresh_token=\"r1\"\n", false, true, "account.cfg was damaged; kept it as"},
      {good_settings, good_account, false, false, nullptr},
  };
  for (const Files& f : cases) {
    TempDir dir("damaged");
    const fs::path user = dir / "user";
    fs::create_directories(user);
    std::ofstream(user / "zembrit.cfg", std::ios::binary) << f.settings;
    std::ofstream(user / "account.cfg", std::ios::binary) << f.account;
    Child c;
    start(c, {{VT_PROGRAM, "--headless", "--offline"}, {}, user, {}, dir / "out.txt"});
    ASSERT_TRUE(wait_until([&] { return c.has("save + hide world: PLAYABLE"); }, 120)) << c.out();
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(20), 0) << c.out();
    std::string out = c.out();
    SCOPED_TRACE(out);
    if (f.says) { EXPECT_NE(out.find(f.says), std::string::npos); }
    EXPECT_EQ(fs::exists(user / "zembrit.cfg.bad"), f.settings_kept);
    EXPECT_EQ(fs::exists(user / "account.cfg.bad"), f.account_kept);
    if (f.settings_kept) {
      EXPECT_EQ(slurp(user / "zembrit.cfg.bad"), f.settings);
      // The new settings are whole again, with a new name.
      EXPECT_NE(slurp(user / "zembrit.cfg").find("name=\"MONKE"), std::string::npos);
    } else {
      EXPECT_NE(slurp(user / "zembrit.cfg").find("name=\"ZAZA\""), std::string::npos);
    }
    if (f.account_kept) { EXPECT_EQ(slurp(user / "account.cfg.bad"), f.account); }
    else EXPECT_EQ(slurp(user / "account.cfg"), f.account);
  }
}

// Two games on one user folder would sign in as one account and lose the save: the second says so
// in one line and exits, while a test account (--online=NAME) runs beside it.
TEST(Program, OneGamePerUserFolderTheSecondSaysSoAndExits) {
  if (!fs::exists(VT_PROGRAM)) GTEST_SKIP() << "the program is not built";
  TempDir dir("one-game");
  fs::create_directories(dir / "user");
  // Nothing answers there: the test account asks no backend some other run has.
  const std::pair<std::string, std::string> no_backend{"VT_BACKEND_URL", "http://127.0.0.1:1"};
  Child first;
  start(first, {{VT_PROGRAM, "--headless", "--offline"}, {no_backend}, dir / "user", {}, dir / "first.txt"});
  ASSERT_TRUE(wait_until([&] { return first.has("[render] null") || first.wait(0) != -1; }, 240)) << first.out();
  ASSERT_EQ(first.wait(0), -1) << first.out();

  Child second;
  start(second, {{VT_PROGRAM, "--headless", "--offline"}, {no_backend}, dir / "user", {}, dir / "second.txt"});
  EXPECT_EQ(second.wait(240), 1) << second.out();
  const std::string said = second.out();
  EXPECT_NE(said.find("vantorra: another game is already running on the user folder " + (dir / "user").string()),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  Child tester;
  start(tester, {{VT_PROGRAM, "--headless", "--online=b"}, {no_backend}, dir / "user", {}, dir / "tester.txt"});
  EXPECT_TRUE(wait_until([&] { return tester.has("[render] null") || tester.wait(0) != -1; }, 240)) << tester.out();
  EXPECT_EQ(tester.wait(0), -1) << tester.out();
  ::kill(tester.pid, SIGTERM);
  ::kill(first.pid, SIGTERM);
  EXPECT_EQ(first.wait(240), 0) << first.out();
  EXPECT_EQ(tester.wait(240), 0) << tester.out();
}

}  // namespace
}  // namespace vt::testing
