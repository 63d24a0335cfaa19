// The game killed at random moments in the middle of play: a worker process drives the real
// crafting table, the hand-ins of the starter quests, the old man and an island quest, the stump
// chest, mining into the bag, a chest opening and the bazaar's orders and claims against the real
// backend on 127.0.0.1, with the real save wiring (the bag's changes and the stores' signals mark
// the save, the frame's end takes it), and is killed with SIGKILL at a seeded frame. After each
// kill the game's own loader reads the folder, and the backend's database is asked what it holds
// for the player: every item must be somewhere and every reward must match the steps the save says
// are done. A fresh folder (and player) starts every few kills, so the goods never run out. The
// seed is printed; VT_KILL_SEED repeats a run.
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
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "engine/audio/audio_server.h"
#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/rules/collections.h"
#include "game/rules/gear_stats.h"
#include "game/rules/inventory.h"
#include "game/rules/island_quests.h"
#include "game/rules/kingdom_specs.h"
#include "game/rules/stump.h"
#include "game/rules/tutorial_quests.h"
#include "game/save/save_game.h"
#include "net/backend.h"
#include "sword/monke_bow.h"
#include "tests/net/net_test_env.h"
#include "ui/menu/monke_ui.h"
#include "world/loot/chest.h"
#include "world/islands/near/timmy.h"
#include "world/mine/mine_cave.h"
#include "world/town/armour_smith.h"
#include "world/town/market.h"
#include "world/town/npc.h"
#include "world/town/old_man.h"
// After the game's headers: the HTTP library's system headers define words the game uses as names.
#include "backend_process.h"
#include "tests/world/market_passage.h"

extern char** environ;

namespace vt {
namespace {

constexpr const char* WORKER_ENV = "VT_KILL_WORKER";
// What the worker does after its start-up sync: unset, the play; "order", one sell order and then
// nothing; "sync", nothing.
constexpr const char* PLAN_ENV = "VT_KILL_PLAN";
constexpr const char* LEDGER = "killtest";
// What a fresh life starts with: enough for every craft a life can make.
constexpr int64_t DOUBLOONS = 12, BANANAS = 12 * 16, WOOD = 40;
// Wood is posted at a price no one pays, so the bazaar only holds it and gives it back.
constexpr int64_t ASK = 900;
constexpr int PHASES = 10;
#if defined(__SANITIZE_ADDRESS__)
constexpr int KILLS = 40;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int KILLS = 40;
#else
constexpr int KILLS = 250;
#endif
#else
constexpr int KILLS = 250;
#endif
constexpr int KILLS_A_LIFE = 10;

// Two island quests: one whose goal is never reached, so its count is the game's own record of
// everything mined, and one that pays after a few ores.
constexpr const char* ISLANDS = R"([
  {"id": "kt", "title": "Kill Test Isle", "pos": [0, 0, 900], "quests": [
    {"id": "dig", "giver": "digger", "kind": "mine", "count": 6, "gold": 25, "xp": 15, "items": {"coconut": 3}}]},
  {"id": "tally", "title": "Tally Rock", "pos": [900, 0, 0], "quests": [
    {"id": "all", "giver": "clerk", "kind": "mine", "count": 1000000000}]}
])";
constexpr const char* PAYING = "kt_dig";
constexpr const char* TALLY = "tally_all";

Json islands() { return json_parse(ISLANDS); }
const Json& paying_spec() {
  static const Json q = islands()[0]["quests"][0];
  return q;
}

Json* stump_chest() {
  for (auto& p : Stump::data()["pieces"])
    if (jstr(p, "kind") == "chest") return &p;
  return nullptr;
}

// Adds n of id to the ledger object under key (a record the worker keeps in the quest store, so it
// reaches the disk in the same snapshot as the change it counts).
void ledger_add(const std::string& key, const std::string& id, int64_t n) {
  Json o = QuestState::flag(LEDGER, key, Json::object());
  if (!o.is_object()) o = Json::object();
  o[id] = jas_int(jget(o, id), 0) + n;
  QuestState::set_flag(LEDGER, key, o);
}

// The worker: the game's stores, table, cave, chest, old man and bazaar over the real save, one
// step of play a frame, the frame number printed after each frame. It runs until it is killed
// (bounded all the same).
void run_worker() {
  // The test program points the user folder at a home of its own: the worker takes the folder given.
  const char* d = std::getenv("VT_KILL_DIR");
  const char* backend_cfg = std::getenv("VT_KILL_BACKEND");
  if (!d || !backend_cfg) {
    std::printf("X no folder or backend given\n");
    std::exit(3);
  }
  setenv("VANTORRA_USER_DIR", d, 1);
  Paths::reset();
  // The sound device opens here, as in the game's start-up, before any other thread runs: opened
  // by the first sound, its quieting of the sound libraries added a variable to the environment
  // while the backend client's thread read it, and the worker died in that read now and then.
  AudioServer::get();
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  KingdomSpecs::source = [] { return islands(); };
  IslandQuests::reload();
  SceneTree tree;
  PhysicsServer physics{&tree};
  auto net = std::make_unique<Backend>();
  net->config_path = backend_cfg;
  net->account_path = (std::filesystem::path(d) / "account.cfg").string();
  Backend* client = tree.root()->add_child(std::move(net));
  Market::keep_save_section();
  SaveGame::load_all();
  Inventory bag;
  // The interface's wiring: every change of the bag marks the save.
  bag.changed.connect([] {
    if (SaveGame::owns && SaveGame::bag()) SaveGame::request_save();
  });
  // The interface root stands outside the tree: its gifts go into the bag (or its tray).
  MonkeUi ui;
  ui.inventory = &bag;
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
  // The old man's trial: his gifts go through the interface root; the bow is the player's.
  MonkeBow bow;
  bow.owned = true;
  OldMan man;
  man.ui = &ui;
  man.bow = &bow;
  // The raft tapped in the bag goes into the water and stays in the bag.
  ui.world.place_raft = [](const Vec3&, const Vec3&) { return true; };
  // Cliff Cove's Timmy, paying through the bag; his mom waits on the cove's beach.
  auto cove = std::make_unique<TimmyQuest>();
  cove->bag = [&bag] { return &bag; };
  TimmyQuest* timmy = tree.root()->add_child(std::move(cove));
  // No sandbar here: the quest says so once, which every life would repeat.
  set_log_echo(false);
  timmy->choose_bar({});
  set_log_echo(true);
  timmy->make_people();
  // The cave's veins and a chest, paying into the bag.
  MineSite site;
  site.parent = tree.root();
  site.ground = [](const Vec3&) { return 1.0f; };
  site.bag = [&bag] { return &bag; };
  site.ui = [&ui] { return &ui; };
  auto caves = MineCave::install(site, "hub");
  if (caves.empty()) {
    std::printf("X no cave\n");
    std::exit(3);
  }
  MineCave* cave = caves.front();
  cave->ensure_built();
  cave->stats["mined"] = 0.0;
  cave->mined.connect([](const std::string& item, int64_t n) { ledger_add("mined", item, n); });
  auto box = std::make_unique<Chest>();
  box->inventory = &bag;
  box->set_position(Vec3(40.0f, 0.0f, 40.0f));
  Chest* chest = tree.root()->add_child(std::move(box));
  SaveGame::start(tree.root(), &bag, nullptr);
  // Bounded: a backend that never lets the player in ends the worker.
  if (!vt::test::run_until(tree, [&] { return client->online(); }, 60.0)) {
    std::printf("X offline: %s\n", client->last_error.c_str());
    std::exit(3);
  }
  std::printf("U %s\n", client->uid.c_str());
  std::fflush(stdout);

  if (!json_truthy(QuestState::flag(LEDGER, "init"))) {
    // One change of several steps: the goods, the chest, the quests taken and the mark that they were given.
    bag.add("lucky_doubloon", DOUBLOONS);
    bag.add("banana", BANANAS);
    bag.add("wood", WOOD);
    Json slots = Json::array();
    for (int i = 0; i < Stump::CHEST_SLOTS; ++i) slots.push_back(Json::object());
    Stump::data()["pieces"].push_back(Json{{"kind", "chest"}, {"x", 0}, {"z", 0}, {"rot", 0}, {"slots", slots}});
    Stump::events().changed.emit();
    IslandQuests::accept(PAYING);
    IslandQuests::accept(TALLY);
    QuestState::set_flag(LEDGER, "init", true);
  }
  // The bazaar: the start-up sync settles what an earlier life left, then posts, cancels and
  // claims take turns, one at a time.
  std::function<bool()> trading;
  {
    auto p = Market::sync(&bag);
    trading = [p] { return !p.ready(); };
  }
  const std::string plan = std::getenv(PLAN_ENV) ? std::getenv(PLAN_ENV) : "";
  bool synced = false, ordered = false;
  uint64_t synced_save = 0;
  int turn = 0;
  for (uint64_t frame = 0; frame < 200000; ++frame) {
    if (!plan.empty() && !synced && !trading()) {
      // A plan's life says when its start-up sync, and the save after it, are done.
      synced = true;
      synced_save = SaveGame::request_save();
    }
    if (synced_save && (SaveGame::landed(synced_save) || SaveGame::write_failed(synced_save))) {
      std::printf("S %s\n", SaveGame::landed(synced_save) ? "saved" : "unsaved");
      synced_save = 0;
    }
    if (!plan.empty()) {
      if (plan == "order" && synced && !ordered) {
        ordered = true;
        Market::post_order(&bag, "wood", "sell", ASK, 1);
      }
    } else switch (frame % PHASES) {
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
        if (Json* sc = stump_chest()) {
          int wood = -1;
          for (int i = 0; i < Inventory::SLOTS; ++i)
            if (bag.slots[size_t(i)].id == "wood") wood = i;
          if (wood >= 0) {
            Stump::store(bag, *sc, wood);
          } else {
            for (int k = 0; k < Stump::CHEST_SLOTS; ++k)
              if (jstr((*sc)["slots"][size_t(k)], "id") == "wood") Stump::withdraw(bag, *sc, k);
          }
        }
        break;
      case 5:
        // The old man: the raft first, then the trial's bullseyes until the longbow is given, the
        // raft tapped in the bag between them.
        if (!json_truthy(QuestState::flag(OldMan::QUEST, "raft")))
          man.give_raft();
        else if (frame % (2 * PHASES) == 5)
          ui.equip("raft");
        else
          man.on_target(Vec3(0.0f), true);
        break;
      case 6: {
        GearStats::held = "iron_pickaxe";
        OreVein* vein = nullptr;
        for (auto& [key, v] : cave->ores)
          if (!v.broken && !v.absent && !vein && GearStats::pick_tier() >= MineCave::ore(v.kind)->tier) vein = &v;
        if (vein) cave->hit_ore(vein);
        if (QuestState::stage(PAYING) == 2) IslandQuests::pay(PAYING, &bag);
        break;
      }
      case 7:
        if (chest->opened) {
          chest->respawn();
        } else if (chest->is_built()) {
          // The opening and its record in one frame: the record says what the chest paid.
          const int64_t gold = chest->break_lock();
          ledger_add("chest", Inventory::COIN, gold);
          for (const auto& [id, n] : chest->last_loot)
            if (id != Inventory::COIN) ledger_add("chest", id, n);
        }
        break;
      case 8:
        if (!trading()) {
          if (turn % 3 == 0 && bag.count("wood") > 0) {
            auto p = Market::post_order(&bag, "wood", "sell", ASK, 1 + int64_t(frame / PHASES) % 3);
            trading = [p] { return !p.ready(); };
          } else if (turn % 3 == 1) {
            auto p = Market::cancel_orders(&bag, "wood");
            trading = [p] { return !p.ready(); };
          } else {
            auto p = Market::collect_mail(&bag);
            trading = [p] { return !p.ready(); };
          }
          ++turn;
        }
        break;
      case 9:
        // Timmy: met, his mom told, her swim to the cove (the walk away it waits for stands in for
        // itself here), and the reunion that pays and marks it paid.
        switch (QuestState::stage(TimmyQuest::QUEST)) {
          case 0:
            timmy->timmy->approached.emit();
            break;
          case 1:
            timmy->mom->poked.emit();
            break;
          case 2:
            QuestState::advance(TimmyQuest::QUEST, 3);
            break;
          case 3:
            timmy->timmy->approached.emit();
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
    tree.step(1.0 / 60.0);
    std::printf("F %llu\n", static_cast<unsigned long long>(frame));
    std::fflush(stdout);
    // The backend's answers come on threads of their own: a short rest lets them land within a
    // few frames, as they would at the headset's rate.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// Every unit of each item in the loaded save: bag, grid, worn armour, the table's hand and the
// stump's chest.
std::map<std::string, int64_t> units(const Json& save) {
  std::map<std::string, int64_t> n;
  auto stack = [&](const Json& s) {
    const std::string id = jstr(s, "id");
    if (!id.empty()) n[id] += jint(s, "count");
  };
  for (const char* list : {"bag", "grid"})
    for (const auto& s : jget(save, list)) stack(s);
  const Json& worn = jget(save, "armour");
  if (worn.is_object())
    for (auto it = worn.begin(); it != worn.end(); ++it)
      if (it.value().is_string() && !it.value().get<std::string>().empty()) n[it.value().get<std::string>()] += 1;
  stack(jget(save, ArmourSmith::SAVE_KEY));
  for (const auto& p : jget(jget(save, "stump"), "pieces"))
    for (const auto& s : jget(p, "slots")) stack(s);
  return n;
}

// Only names the test made or the backend gave go into its queries; anything else is refused.
bool plain(const std::string& s) {
  if (s.empty() || s.size() > 80) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// What the kills have shown so far: each store's change must have been caught by some kill.
struct Tally {
  int64_t crafted = 0, steps = 0, mined = 0, opened = 0, paid = 0, longbows = 0, held = 0, traded = 0, reunions = 0,
          rafts = 0;
};

class SaveKill : public ::testing::Test {
 protected:
  std::filesystem::path dir, home;
  void SetUp() override {
    // The worker takes its folder from its parent, and is killed before any tidying up.
    if (std::getenv(WORKER_ENV)) return;
    home = std::filesystem::temp_directory_path() / ("vt_kill_" + std::to_string(::getpid()));
    dir = home / "user";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "tmp");
    setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    Paths::reset();
    KingdomSpecs::source = [] { return islands(); };
    IslandQuests::reload();
    set_log_echo(false);
  }
  void TearDown() override {
    if (std::getenv(WORKER_ENV)) return;
    set_log_echo(true);
    SaveGame::reset();
    QuestState::reset();
    PlayerXp::reset();
    Stump::reset();
    Collections::reset();
    KingdomSpecs::source = nullptr;
    IslandQuests::reload();
    unsetenv("VANTORRA_USER_DIR");
    Paths::reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // The worker's backend: the given port on 127.0.0.1.
  void point_at(int port) {
    std::ofstream(home / "supabase.cfg") << "[supabase]\nurl=\"" << strf("http://127.0.0.1:%d", port)
                                         << "\"\nanon_key=\"" << vt::test::TEST_KEY << "\"\n";
  }
  // A fresh folder: the next worker is a new player.
  void fresh_folder() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }

  // Starts the worker on the folder with the given plan and kills it once `stop` says so of a line
  // it printed; the player's id as the worker said it. False when it died or fell silent first.
  bool run_and_kill(const std::function<bool(const std::string& line)>& stop, std::string& uid,
                    const std::string& plan = "") {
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
      if (v.rfind("VANTORRA_USER_DIR=", 0) == 0 || v.rfind("TMPDIR=", 0) == 0 || v.rfind(WORKER_ENV, 0) == 0 ||
          v.rfind(PLAN_ENV, 0) == 0)
        continue;
      env_text.push_back(v);
    }
    env_text.push_back("VT_KILL_DIR=" + dir.string());
    // A killed worker never removes its temporary folders: they go with this test's own.
    env_text.push_back("TMPDIR=" + (home / "tmp").string());
    env_text.push_back("VT_KILL_BACKEND=" + (home / "supabase.cfg").string());
    env_text.push_back(std::string(WORKER_ENV) + "=1");
    if (!plan.empty()) env_text.push_back(std::string(PLAN_ENV) + "=" + plan);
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
        const std::string line = buf.substr(0, nl);
        if (line.rfind("U ", 0) == 0) uid = line.substr(2);
        if (line.rfind("X ", 0) == 0) ADD_FAILURE() << "the worker: " << line;
        if (stop(line)) reached = true;
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    return reached;
  }
  bool run_to_frame(uint64_t at, std::string& uid) {
    return run_and_kill(
        [at](const std::string& line) {
          unsigned long long f = 0;
          return std::sscanf(line.c_str(), "F %llu", &f) == 1 && f >= at;
        },
        uid);
  }

  // The checker: the game's own loader on what the kill left, and one look at the backend's
  // database (`ask` answers a query of one number from it) for what it holds for the folder's
  // players.
  void check(const std::set<std::string>& players, bool pg, const std::function<int64_t(const std::string&)>& ask,
             Tally& seen) {
    SaveGame::reset();
    QuestState::reset();
    PlayerXp::reset();
    Stump::reset();
    Collections::reset();
    SaveGame::load_all();
    const Json save = SaveGame::snapshot();
    const bool init = json_truthy(QuestState::flag(LEDGER, "init"));
    std::map<std::string, int64_t> have = units(save);
    std::map<std::string, int64_t> want;
    // The starter quests: gold and experience for the steps done.
    const int step = TutorialQuests::step();
    int64_t gold = 0, xp = 0;
    for (int s = 0; s < step; ++s) {
      gold += TutorialQuests::STEPS[size_t(s)].gold;
      xp += TutorialQuests::STEPS[size_t(s)].xp;
    }
    // The crafts: ingredients in, charms out, each counted once.
    const int64_t charms = have["peel_charm"];
    EXPECT_EQ(Collections::times_crafted("peel_charm"), charms);
    if (init) {
      want["lucky_doubloon"] = DOUBLOONS - charms;
      want["banana"] = BANANAS - 16 * charms;
      want["peel_charm"] = charms;
    }
    // The old man: each gift is in the bag exactly when his record says it was given; tapping the
    // raft in the bag leaves it there.
    const bool raft = json_truthy(QuestState::flag(OldMan::QUEST, "raft"));
    const bool longbow = json_truthy(QuestState::flag(OldMan::QUEST, "longbow"));
    const int64_t bulls = jas_int(QuestState::flag(OldMan::QUEST, "bullseyes", 0), 0);
    if (raft) want["raft"] = 1;
    if (longbow) want["old_mans_longbow"] = 1;
    EXPECT_EQ(longbow, bulls >= OldMan::TRIAL) << "the longbow is given with the third bullseye";
    // Timmy: the reunion's gold and experience exactly when the quest is marked paid, and marked
    // paid exactly when it is over.
    const bool reunited = json_truthy(QuestState::flag(TimmyQuest::QUEST, "paid"));
    EXPECT_EQ(reunited, QuestState::stage(TimmyQuest::QUEST) >= 4) << "paid with the reunion's step";
    if (reunited) {
      gold += TimmyQuest::REWARD_GOLD;
      xp += TimmyQuest::REWARD_XP;
    }
    // Mining: every ore the ledger counts is somewhere, and the tally quest counted the same.
    int64_t mined = 0;
    const Json mined_record = QuestState::flag(LEDGER, "mined", Json::object());
    const Json chest_record = QuestState::flag(LEDGER, "chest", Json::object());
    for (const auto& [id, n] : mined_record.items()) {
      want[id] += jas_int(n, 0);
      mined += jas_int(n, 0);
    }
    if (init) {
      EXPECT_EQ(IslandQuests::count(TALLY), mined) << "the quest's count and the bag agree";
    }
    // The island quest: paid once, when its stage says so.
    const bool paid = QuestState::stage(PAYING) == 3;
    if (paid) {
      gold += jint(paying_spec(), "gold");
      xp += jint(paying_spec(), "xp");
      for (const auto& [id, n] : paying_spec()["items"].items()) want[id] += jas_int(n, 0);
    }
    if (init) {
      const int64_t toward = IslandQuests::count(PAYING);
      EXPECT_EQ(QuestState::stage(PAYING) >= 2, toward >= jint(paying_spec(), "count"));
      EXPECT_EQ(toward, std::min<int64_t>(mined, jint(paying_spec(), "count")));
    }
    // The chest: what it paid is in the bag and the purse.
    for (const auto& [id, n] : chest_record.items()) {
      if (id == Inventory::COIN)
        gold += jas_int(n, 0);
      else
        want[id] += jas_int(n, 0);
    }
    // The bazaar: wood in the save's held orders and mail, and what the backend holds for the
    // player: resting orders, mail and claims it handed out that the save never stored. The
    // killed game's last request may still be landing: only one look sees its before or its
    // after whole.
    const Json bazaar = jget(save, "bazaar");
    int64_t bazaar_wood = jas_int(jget(jget(bazaar, "mail_items"), "wood"), 0);
    const std::string stored = jstr(bazaar, "claimed");
    EXPECT_TRUE(stored.empty() || plain(stored)) << stored;
    for (const auto& job : jget(bazaar, "pending")) {
      const std::string ref = jstr(job, "ref");
      ASSERT_TRUE(plain(ref)) << ref;
      int64_t placed = 0;
      for (const std::string& who : players) {
        const int64_t n =
            ask("SELECT COUNT(*) FROM market_refs WHERE uid = '" + who + "' AND ref = '" + ref + "' AND state = 'placed'");
        ASSERT_GE(n, 0);
        placed += n;
      }
      // A job the backend never placed waits for a settle to give it back.
      if (placed == 0 && jstr(job, "item") == "wood" && jstr(job, "side") == "sell") {
        bazaar_wood += jint(job, "qty");
        ++seen.held;
      }
    }
    for (const std::string& who : players) {
      const int64_t resting =
          ask("SELECT COALESCE(SUM(left_qty), 0) FROM market_orders WHERE uid = '" + who + "' AND item = 'wood' AND side = 'sell'");
      const int64_t mail = ask("SELECT COALESCE(SUM(amount), 0) FROM market_mail WHERE uid = '" + who + "' AND item = 'wood'");
      const std::string open = "c.uid = '" + who + "' AND c.open = 1 AND c.prev = '" + stored + "'";
      const int64_t claimed =
          pg ? ask("SELECT COALESCE(SUM((e->>'amount')::bigint), 0) FROM market_claims c, "
                   "json_array_elements(c.reply::json->'mail') e WHERE " + open + " AND e->>'item' = 'wood'")
             : ask("SELECT COALESCE(SUM(json_extract(e.value, '$.amount')), 0) FROM market_claims c, "
                   "json_each(c.reply, '$.mail') e WHERE " + open + " AND json_extract(e.value, '$.item') = 'wood'");
      ASSERT_GE(resting, 0);
      ASSERT_GE(mail, 0);
      ASSERT_GE(claimed, 0);
      bazaar_wood += resting + mail + claimed;
      seen.traded += resting + mail + claimed > 0 ? 1 : 0;
    }
    if (init) {
      EXPECT_EQ(have["wood"] + bazaar_wood, WOOD) << "bazaar " << bazaar.dump() << "\n" << save.dump();
    }
    have.erase("wood");
    for (auto it = want.begin(); it != want.end();) it = it->second == 0 ? want.erase(it) : std::next(it);
    for (auto it = have.begin(); it != have.end();) it = it->second == 0 ? have.erase(it) : std::next(it);
    EXPECT_EQ(have, want) << save.dump();
    EXPECT_EQ(jint(save, "purse"), gold) << "the quests', Timmy's and the chest's gold match the steps done and the openings";
    EXPECT_EQ(PlayerXp::total, xp) << "the quests' experience matches the steps done";
    seen.crafted += charms;
    seen.steps += step;
    seen.mined += mined;
    seen.paid += paid ? 1 : 0;
    seen.longbows += longbow ? 1 : 0;
    seen.reunions += reunited ? 1 : 0;
    seen.rafts += raft ? 1 : 0;
    seen.opened += jas_int(jget(chest_record, Inventory::COIN), 0) > 0 ? 1 : 0;
    AtomicFile::flush();
  }
  // The checker with one look at the backend's database, taken as it starts.
  void check(const std::set<std::string>& players, const vt::test::BackendProcess& be, Tally& seen) {
    vt::test::DbSnapshot look(be.db_path());
    ASSERT_TRUE(look.ok()) << "the backend's database cannot be read";
    check(players, be.on_postgres(), [&look](const std::string& sql) { return look.value(sql); }, seen);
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
  // Every life is a new player, and a worker places an order every few frames.
  vt::test::BackendProcess be({"--market-per-minute=10000000", "--signups-per-minute=100000"});
  ASSERT_TRUE(be.start());
  point_at(be.port());
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> frame_of(1, 20 * PHASES);
  Tally seen;
  std::set<std::string> players;  // the life's player ids
  for (int k = 0; k < KILLS; ++k) {
    if (k % KILLS_A_LIFE == 0) {
      fresh_folder();
      players.clear();
    }
    const int at = frame_of(rng);
    std::string uid;
    ASSERT_TRUE(run_to_frame(uint64_t(at), uid)) << "kill " << k << ": the worker did not reach frame " << at;
    ASSERT_TRUE(plain(uid)) << "kill " << k << ": the worker named no player: " << uid;
    players.insert(uid);
    SCOPED_TRACE("kill " + std::to_string(k) + " at frame " + std::to_string(at) + ", seed " + std::to_string(seed));
    check(players, be, seen);
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("SaveKill: %lld charms, %lld steps, %lld ores, %lld quests paid, %lld longbows, %lld reunions, %lld rafts, "
              "%lld chests, %lld orders held, %lld kills with wood at the bazaar\n",
              (long long)seen.crafted, (long long)seen.steps, (long long)seen.mined, (long long)seen.paid,
              (long long)seen.longbows, (long long)seen.reunions, (long long)seen.rafts, (long long)seen.opened,
              (long long)seen.held, (long long)seen.traded);
  EXPECT_GT(seen.crafted, 0) << "the kills fell where crafts were saved";
  EXPECT_GT(seen.steps, 0) << "the kills fell where hand-ins were saved";
  EXPECT_GT(seen.mined, 0) << "the kills fell where ores were saved";
  EXPECT_GT(seen.paid, 0) << "the kills fell where the island quest was paid";
  EXPECT_GT(seen.longbows, 0) << "the kills fell where the old man's trial was done";
  EXPECT_GT(seen.reunions, 0) << "the kills fell where Timmy's reunion was paid";
  EXPECT_GT(seen.rafts, 0) << "the kills fell where the raft was in the bag";
  EXPECT_GT(seen.opened, 0) << "the kills fell where a chest was opened";
  EXPECT_GT(seen.traded, 0) << "the kills fell where the bazaar held the player's wood";
}

// A game killed while its order is on the way to the backend: the order lands while the checker
// reads (between its first look and the rest), or before the next life's settle, or after it and
// is refused. Wherever it lands, the wood is counted once and comes back once.
TEST_F(SaveKill, AnOrderOnItsWayWhenTheGameDiesIsCountedOnceWhereverItLands) {
  vt::test::BackendProcess be({"--market-per-minute=10000000", "--signups-per-minute=100000"});
  ASSERT_TRUE(be.start());
  vt::test::Passage passage(be.port());
  ASSERT_GT(passage.port, 0);
  passage.hold_ms = 120000;
  point_at(passage.port);
  const std::string db = be.db_path();
  auto synced = [](const std::string& line) {
    EXPECT_NE(line, "S unsaved") << "the save after the sync did not reach the disk";
    return line.rfind("S ", 0) == 0;
  };
  auto resting = [&](const std::string& uid) {
    return vt::test::db_int(db, "SELECT COALESCE(SUM(left_qty), 0) FROM market_orders WHERE uid = '" + uid + "'");
  };
  // Lets the held placement go and waits (bounded) until the backend has answered it.
  auto let_through = [&] {
    const int before = passage.delivered;
    passage.release = true;
    for (int i = 0; i < 6000 && passage.delivered == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return passage.delivered > before;
  };
  for (const bool before_next_life : {true, false}) {
    SCOPED_TRACE(before_next_life ? "landing while the checker reads, before the next life" : "landing after the next life's settle");
    fresh_folder();
    passage.release = false;
    passage.mode = vt::test::Passage::HOLD_PLACE;
    Tally seen;
    std::set<std::string> players;
    std::string uid;
    // The first life posts its order and dies while the placement waits on its way, its save
    // (the wood out of the bag, the job held) already on disk.
    ASSERT_TRUE(run_and_kill([&](const std::string&) { return passage.held > 0; }, uid, "order"));
    ASSERT_TRUE(plain(uid)) << uid;
    players.insert(uid);
    if (before_next_life) {
      vt::test::DbSnapshot look(db);
      ASSERT_TRUE(look.ok());
      int asked = 0;
      check(players, be.on_postgres(), [&](const std::string& sql) {
        const int64_t v = look.value(sql);
        if (++asked == 1) {
          // Between the checker's first read (the held job: not placed) and the rest.
          EXPECT_TRUE(let_through()) << "the held placement never reached the backend";
        }
        return v;
      }, seen);
      EXPECT_EQ(seen.held, 1) << "the checker read the job before it was placed";
      ASSERT_EQ(resting(uid), 1) << "the dead game's order rests in the book";
    }
    // The next life settles the held job: placed, it is dropped; never placed, it is refunded.
    ASSERT_TRUE(run_and_kill(synced, uid, "sync"));
    players.insert(uid);
    ASSERT_EQ(players.size(), 1u) << "the next life is the same player";
    check(players, be, seen);
    if (!before_next_life) {
      EXPECT_EQ(passage.held, 1) << "the placement still waits";
      ASSERT_TRUE(let_through());
      EXPECT_EQ(resting(uid), 0) << "the backend refuses a settled reference";
      check(players, be, seen);
    }
    // Once more: nothing is settled twice, nothing is left held.
    ASSERT_TRUE(run_and_kill(synced, uid, "sync"));
    check(players, be, seen);
    const Json bazaar = jget(SaveGame::snapshot(), "bazaar");
    EXPECT_TRUE(jget(bazaar, "pending").empty()) << bazaar.dump();
    EXPECT_EQ(resting(uid), before_next_life ? 1 : 0);
  }
}

}  // namespace
}  // namespace vt
