// A fruit tapped out of the bag, killed before the hand is done with it: the real main scene,
// offline and headless, the desk player taps an orange out of the bag (it hangs at the right hand),
// takes it with G and eats it with E, over the real save wiring in a folder of its own, and is
// killed with SIGKILL at a seeded frame of that. The game then starts again on the folder: every
// orange is in the bag or eaten (the eat is counted in the quest store, which reaches the disk in
// the same snapshot as the bag), none lost and none doubled. The seed is printed;
// VT_FRUIT_KILL_SEED repeats a run.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <chrono>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "game/save/save_game.h"
#include "tests/program/child_process.h"
#include "tests/program/hub_session.h"
#include "ui/menu/monke_ui.h"
#include "world/fruit/fruit.h"

using namespace vt;
using namespace vt::testing;

namespace {

constexpr const char* ROLE = "VT_FRUIT_KILL_ROLE";
constexpr const char* HOME = "VT_FRUIT_KILL_HOME";
constexpr const char* KILL_AT = "VT_FRUIT_KILL_AT";  // "<moment> <frames after it>"
constexpr const char* LEDGER = "fruitkill";

std::string env_or(const char* k) {
  const char* v = std::getenv(k);
  return v ? v : "";
}

// The game in the folder the killing test gives.
struct FruitKillGame : HubSession {
  MonkeUi* ui = nullptr;
  uint64_t frame = 0;

  std::string kept_folder() const override { return env_or(HOME); }
  void SetUp() override {
    if (env_or(ROLE).empty()) GTEST_SKIP() << "runs only as the fruit kill test's game";
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    ui = main->interface_root();
    ASSERT_NE(ui, nullptr);
  }
  long long stop_at = -1;  // the frame the game waits at to be killed, once its moment came

  // One frame, then its number; at the frame drawn for the kill it waits there.
  void tick() {
    steps(1);
    std::printf("F %llu\n", (unsigned long long)++frame);
    std::fflush(stdout);
    if ((long long)frame == stop_at) wait_for_the_kill();
  }
  // A moment of the play; the kill may be drawn for it or a few frames after it.
  void say(const char* what) {
    std::printf("P %s %llu\n", what, (unsigned long long)frame);
    std::fflush(stdout);
    char moment[16] = {};
    int after = 0;
    if (std::sscanf(env_or(KILL_AT).c_str(), "%15s %d", moment, &after) != 2 || std::string(moment) != what) return;
    stop_at = (long long)frame + after;
    if (after == 0) wait_for_the_kill();
  }
  void wait_for_the_kill() {
    std::printf("K\n");
    std::fflush(stdout);
    // Bounded: the killing test ends it long before.
    for (int i = 0; i < 1200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
};

using FruitKillHelper = FruitKillGame;

TEST_F(FruitKillHelper, Game) {
  if (env_or(ROLE) == "count") {
    // The next start: let the restore and whatever follows it settle, then say what is where.
    for (int i = 0; i < 30; ++i) tick();
    int64_t tray = 0;
    for (const auto& [id, n] : ui->pending)
      if (id == "orange") tray += n;
    const int64_t eaten = jas_int(QuestState::flag(LEDGER, "eaten", Json(0)), 0);
    const int64_t start = jas_int(QuestState::flag(LEDGER, "start", Json(0)), 0);
    std::printf("C %lld %lld %lld %lld\n", (long long)start, (long long)ui->inventory->count("orange"), (long long)tray,
                (long long)eaten);
    std::fflush(stdout);
    return;
  }
  // The oranges the player starts with, in the save before anything happens.
  const int64_t start = ui->inventory->count("orange");
  ASSERT_GE(start, 1);
  QuestState::set_flag(LEDGER, "start", Json(start));
  ASSERT_TRUE(SaveGame::save_now());
  for (int i = 0; i < 5; ++i) tick();
  ui->equip("orange");  // the menu's food tap
  tick();
  ASSERT_FALSE(Fruit::all.empty());
  Fruit* f = Fruit::all.back();
  ASSERT_EQ(f->kind, "orange");
  ASSERT_EQ(ui->inventory->count("orange"), start - 1);
  say("laid");
  for (int i = 0; i < 20; ++i) tick();
  hub_key(Key::G, true);
  for (int i = 0; i < 90 && f->_held != 1; ++i) tick();
  ASSERT_EQ(f->_held, 1) << "G did not take the fruit";
  say("held");
  for (int i = 0; i < 20; ++i) tick();
  // The eat counted in the same store change as the eat itself, so a save holds both or neither.
  bool ate = false;
  f->eaten.connect(f, [&](const std::string&) {
    ate = true;
    QuestState::set_flag(LEDGER, "eaten", Json(jas_int(QuestState::flag(LEDGER, "eaten", Json(0)), 0) + 1));
  });
  hub_key(Key::E, true);
  for (int i = 0; i < 120 && !ate; ++i) tick();
  hub_key(Key::E, false);
  hub_key(Key::G, false);
  ASSERT_TRUE(ate) << "E did not eat it";
  say("eaten");
  // Bounded: it waits here to be killed.
  for (int i = 0; i < 3000; ++i) tick();
}

TEST(FruitKill, ALaidOutOrHeldFruitIsInTheBagAfterAKillUntilItIsEaten) {
  const std::string given = env_or("VT_FRUIT_KILL_SEED");
  const uint32_t seed = given.empty() ? std::random_device{}() : uint32_t(std::strtoul(given.c_str(), nullptr, 10));
  std::printf("FruitKill: seed %u (VT_FRUIT_KILL_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 rng(seed);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Killed while the fruit hangs at the hand, while it is held, and after it is eaten; each a few
  // frames after the moment, drawn.
  const char* moments[] = {"laid", "held", "eaten", "laid", "held", "eaten"};
  int k = 0;
  for (const char* moment : moments) {
    const int after = int(rng() % 15);
    SCOPED_TRACE(strf("kill %d: %d frames after \"%s\", seed %u", k++, after, moment, seed));
    TempDir home("fruit-kill");
    ASSERT_FALSE(home.path.empty());
    const std::filesystem::path user = home / "user";
    {
      Child game;
      Launch l;
      l.argv = {self, "--gtest_filter=FruitKillHelper.Game"};
      l.env = {{ROLE, "play"}, {HOME, user.string()}, {KILL_AT, strf("%s %d", moment, after)}};
      l.user_dir = user;
      l.log = home / "play.log";
      start(game, l);
      bool failed = false;
      const bool reached = wait_while_talking(game, [&] {
        const std::string out = game.out();
        if (out.find("[  FAILED  ]") != std::string::npos) return failed = true;
        return out.find("\nK\n") != std::string::npos;
      }, 120, 600);
      ASSERT_TRUE(reached && !failed) << "the game never came to the moment:\n" << game.out().substr(0, 20000);
      ::kill(-game.pid, SIGKILL);
      ASSERT_EQ(game.wait(60), 128 + SIGKILL);
    }
    Child again;
    Launch l;
    l.argv = {self, "--gtest_filter=FruitKillHelper.Game"};
    l.env = {{ROLE, "count"}, {HOME, user.string()}};
    l.user_dir = user;
    l.log = home / "count.log";
    start(again, l);
    long long had = -1, bag = -1, tray = -1, eaten = -1;
    ASSERT_TRUE(wait_while_talking(again, [&] {
      const std::string out = again.out();
      const size_t at = out.find("\nC ");
      return out.find("[  FAILED  ]") != std::string::npos ||
             (at != std::string::npos && std::sscanf(out.c_str() + at, "\nC %lld %lld %lld %lld", &had, &bag, &tray, &eaten) == 4);
    }, 120, 600)) << again.out().substr(0, 20000);
    EXPECT_EQ(again.wait(120), 0) << again.out().substr(0, 20000);
    ASSERT_GE(had, 1) << "the start's oranges were not saved";
    EXPECT_EQ(bag + eaten, had) << "bag " << bag << ", eaten " << eaten << ", tray " << tray;
    EXPECT_EQ(tray, 0) << "a fruit the hand had not done with comes back to the bag";
    if (std::string(moment) != "eaten") {
      EXPECT_EQ(eaten, 0);
    }
  }
}

}  // namespace
