// The game killed at random moments in the middle of play: a worker process drives the real
// crafting table, the starter quests' hand-ins and the stump chest with the real save wiring (the
// bag's changes and the stores' signals mark the save, the frame's end takes it) and is killed
// with SIGKILL at a seeded frame; after each kill the game's own loader reads the folder and every
// item must be somewhere and every reward must match the steps the save says are done. A fresh
// folder starts every few kills, so the goods never run out. The seed is printed; VT_KILL_SEED
// repeats a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/rules/collections.h"
#include "game/rules/inventory.h"
#include "game/rules/stump.h"
#include "game/rules/tutorial_quests.h"
#include "game/save/save_game.h"
#include "world/town/armour_smith.h"

extern char** environ;

namespace vt {
namespace {

constexpr const char* WORKER_ENV = "VT_KILL_WORKER";
// What a fresh life starts with: enough for every craft a life can make.
constexpr int64_t DOUBLOONS = 12, BANANAS = 12 * 16, WOOD = 40;
constexpr int PHASES = 6;
#if defined(__SANITIZE_ADDRESS__)
constexpr int KILLS = 40;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int KILLS = 40;
#else
constexpr int KILLS = 300;
#endif
#else
constexpr int KILLS = 300;
#endif
constexpr int KILLS_A_LIFE = 10;

Json* stump_chest() {
  for (auto& p : Stump::data()["pieces"])
    if (jstr(p, "kind") == "chest") return &p;
  return nullptr;
}

// The worker: the game's stores and table over the real save, one step of play a frame, the
// frame number printed after each frame. It runs until it is killed (bounded all the same).
void run_worker() {
  // The test program points the user folder at a home of its own: the worker takes the folder given.
  if (const char* d = std::getenv("VT_KILL_DIR")) setenv("VANTORRA_USER_DIR", d, 1);
  Paths::reset();
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  SceneTree tree;
  PhysicsServer physics{&tree};
  SaveGame::load_all();
  Inventory bag;
  // The interface's wiring: every change of the bag marks the save.
  bag.changed.connect([] {
    if (SaveGame::owns && SaveGame::bag()) SaveGame::request_save();
  });
  // The table comes up before the save game hands over the bag, as in the game's start-up.
  auto made = std::make_unique<ArmourSmith>();
  ArmourSmith* smith = made.get();
  smith->inventory = &bag;
  smith->give = [&bag](const std::string& id, int64_t n) { bag.add(id, n); };
  tree.root()->add_child(std::move(made));
  smith->setup(Vec3(0), Vec3(0, 0, 1));
  auto quests = std::make_unique<TutorialQuests>();
  quests->inventory = &bag;
  tree.root()->add_child(std::move(quests));
  SaveGame::start(tree.root(), &bag, nullptr);

  if (!json_truthy(QuestState::flag("killtest", "init"))) {
    // One change of several steps: the goods, the chest and the mark that they were given.
    bag.add("lucky_doubloon", DOUBLOONS);
    bag.add("banana", BANANAS);
    bag.add("wood", WOOD);
    Json slots = Json::array();
    for (int i = 0; i < Stump::CHEST_SLOTS; ++i) slots.push_back(Json::object());
    Stump::data()["pieces"].push_back(Json{{"kind", "chest"}, {"x", 0}, {"z", 0}, {"rot", 0}, {"slots", slots}});
    Stump::events().changed.emit();
    QuestState::set_flag("killtest", "init", true);
  }
  for (uint64_t frame = 0; frame < 200000; ++frame) {
    switch (frame % PHASES) {
      case 0:
        if (bag.count("lucky_doubloon") > 0 && bag.count("banana") >= 16) smith->tap_recipe("peel_charm");
        break;
      case 1:
        smith->make();
        break;
      case 2:
        if (!smith->held.empty()) {
          const int free = bag.first_free();
          if (free >= 0)
            smith->put_all(free);
          else
            smith->stow();
        }
        break;
      case 3:
        if (!TutorialQuests::finished()) TutorialQuests::report(TutorialQuests::STEPS[size_t(TutorialQuests::step())].event);
        break;
      case 4:
        if (Json* chest = stump_chest()) {
          int wood = -1;
          for (int i = 0; i < Inventory::SLOTS; ++i)
            if (bag.slots[size_t(i)].id == "wood") wood = i;
          if (wood >= 0) {
            Stump::store(bag, *chest, wood);
          } else {
            for (int k = 0; k < Stump::CHEST_SLOTS; ++k)
              if (jstr((*chest)["slots"][size_t(k)], "id") == "wood") Stump::withdraw(bag, *chest, k);
          }
        }
        break;
      default:
        break;
    }
    tree.step(1.0 / 60.0);
    std::printf("F %llu\n", static_cast<unsigned long long>(frame));
    std::fflush(stdout);
  }
}

// Every unit of an item in the loaded save: bag, grid, the table's hand and the stump's chest.
int64_t units(const Json& save, const std::string& id) {
  int64_t n = 0;
  auto stack = [&](const Json& s) {
    if (jstr(s, "id") == id) n += jint(s, "count");
  };
  for (const char* list : {"bag", "grid"})
    for (const auto& s : jget(save, list)) stack(s);
  stack(jget(save, ArmourSmith::SAVE_KEY));
  for (const auto& p : jget(jget(save, "stump"), "pieces"))
    for (const auto& s : jget(p, "slots")) stack(s);
  return n;
}

class SaveKill : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vt_kill_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Starts the worker on the folder, lets it run to the given frame and kills it there.
  // False when it died or fell silent first.
  bool run_and_kill(uint64_t at) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SaveKillHelper.Worker";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("VANTORRA_USER_DIR=", 0) == 0 || v.rfind(WORKER_ENV, 0) == 0) continue;
      env_text.push_back(v);
    }
    env_text.push_back("VT_KILL_DIR=" + dir.string());
    env_text.push_back(std::string(WORKER_ENV) + "=1");
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      return false;
    }
    bool reached = false;
    std::string buf;
    char chunk[4096];
    // Bounded: a worker that hangs for a whole minute fails the run instead of stalling it.
    for (int reads = 0; reads < 1000000 && !reached; ++reads) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, size_t(n));
      for (size_t nl; !reached && (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
        unsigned long long f = 0;
        if (std::sscanf(buf.c_str(), "F %llu", &f) == 1 && f >= at) reached = true;
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    return reached;
  }
};

// The launched worker: a suite of its own that the test lists leave out.
using SaveKillHelper = SaveKill;

TEST_F(SaveKillHelper, Worker) {
  if (!std::getenv(WORKER_ENV)) GTEST_SKIP() << "runs only as the kill test's worker";
  run_worker();
}

TEST_F(SaveKill, NothingLostNothingPaidTwiceAcrossKillsInMidPlay) {
  const char* given = std::getenv("VT_KILL_SEED");
  const uint32_t seed = given ? uint32_t(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  std::printf("SaveKill: seed %u (VT_KILL_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> frame_of(1, 14 * PHASES);
  setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
  Paths::reset();
  set_log_echo(false);
  int64_t crafted_seen = 0, steps_seen = 0;
  for (int k = 0; k < KILLS; ++k) {
    if (k % KILLS_A_LIFE == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    const int at = frame_of(rng);
    ASSERT_TRUE(run_and_kill(uint64_t(at))) << "kill " << k << ": the worker did not reach frame " << at;
    // The checker: the game's own loader on what the kill left.
    SaveGame::reset();
    QuestState::reset();
    PlayerXp::reset();
    Stump::reset();
    Collections::reset();
    SaveGame::load_all();
    const Json save = SaveGame::snapshot();
    SCOPED_TRACE("kill " + std::to_string(k) + " at frame " + std::to_string(at) + ", seed " + std::to_string(seed));
    const bool init = json_truthy(QuestState::flag("killtest", "init"));
    const int step = TutorialQuests::step();
    int64_t gold = 0, xp = 0;
    for (int s = 0; s < step; ++s) {
      gold += TutorialQuests::STEPS[size_t(s)].gold;
      xp += TutorialQuests::STEPS[size_t(s)].xp;
    }
    const int64_t charms = units(save, "peel_charm");
    if (!init) {
      EXPECT_EQ(units(save, "banana") + units(save, "wood") + units(save, "lucky_doubloon") + charms, 0);
    } else {
      EXPECT_EQ(units(save, "lucky_doubloon") + charms, DOUBLOONS) << save.dump();
      EXPECT_EQ(units(save, "banana") + 16 * charms, BANANAS) << save.dump();
      EXPECT_EQ(units(save, "wood"), WOOD) << save.dump();
      EXPECT_EQ(Collections::times_crafted("peel_charm"), charms);
    }
    EXPECT_EQ(jint(save, "purse"), gold) << "the quests' gold matches the steps done";
    EXPECT_EQ(PlayerXp::total, xp) << "the quests' experience matches the steps done";
    crafted_seen += charms;
    steps_seen += step;
    AtomicFile::flush();
    if (::testing::Test::HasFailure()) break;
  }
  set_log_echo(true);
  SaveGame::reset();
  QuestState::reset();
  PlayerXp::reset();
  Stump::reset();
  Collections::reset();
  EXPECT_GT(crafted_seen, 0) << "the kills fell where crafts were saved";
  EXPECT_GT(steps_seen, 0) << "the kills fell where hand-ins were saved";
  unsetenv("VANTORRA_USER_DIR");
  Paths::reset();
}

}  // namespace
}  // namespace vt
