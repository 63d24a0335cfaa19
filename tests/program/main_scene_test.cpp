// The real main scene, headless, against the real local backend on 127.0.0.1: the dedicated server
// builds no world; the player's start-up waits for the gate, runs its stages in order with a bar
// that never goes back, and says once that the world is loaded; a missing hub scene ends the
// program cleanly; a second pass of the gate saves before it rebuilds the scene.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/returning_player.h"
#include "backend_process.h"
#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/save/save_game.h"
#include "game/save/web_profile.h"
#include "startup/steps.h"
#include "world/town/dropped_item.h"
#include "main_scene.h"
#include "net/replication/monke_net.h"
#include "net/replication/shared_drops.h"
#include "net/backend.h"
#include "net/game_server.h"
#include "net/gate.h"
#include "player/monke_player.h"
#include "player/monke_avatar.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "world/fruit/fruit.h"
#include "world/hub/hub_map.h"
#include "world/nature/grass_field.h"
#include "world/nature/waterfall_splash.h"
#include "world/sea/seagulls.h"
#include "world/raft/raft.h"
#include "world/raft/sea_ramps.h"
#include "world/town/ship_shop.h"
#include "world/sky/clouds.h"
#include "world/trees/palm_gen.h"
#include "world/sky/day_night.h"
#include "ui/loading/loading_screen.h"
#include "player/join_drop.h"
#include "engine/scene3d/label_3d.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "game/rules/player_health.h"
#include "ui/loading/hurt_vignette.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"

using namespace vt;
using vt::test::BackendProcess;

namespace {

std::string read_all(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void press_key(Key k, bool down = true) {
  InputEvent ev;
  ev.type = InputEvent::Type::KEY;
  ev.key = k;
  ev.pressed = down;
  Input::dispatch(ev);
}

// Steps the tree with a fixed frame time, bounded in frames and in real seconds, until pred holds.
// The real-time bound only stops a hung run: a loaded machine building every island may need minutes.
bool pump(SceneTree& tree, const std::function<bool()>& pred, double max_real = 240.0, double dt = 1.0 / 30) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100000; ++i) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(max_real)) break;
    if (!tree.step(dt)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return pred();
}

// A version server that answers late.
struct SlowServer {
  httplib::Server srv;
  std::thread th;
  int port = 0;
  explicit SlowServer(double delay_s) {
    srv.Get("/rest/v1/app_config", [delay_s](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay_s));
      res.set_content("[{\"value\":1}]", "application/json");
    });
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
  }
  ~SlowServer() {
    srv.stop();
    th.join();
  }
};

class StartUp : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<std::string> lines;

  void SetUp() override {
    char tmpl[] = "/tmp/vt_main_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    setenv("VT_BIND", "127.0.0.1", 1);
    Paths::reset();
    SaveGame::reset();
    vt::testing::returning_player();
    Args::set({});
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
    Args::set({});
    unsetenv("VT_BIND");
    unsetenv("VANTORRA_USER_DIR");
    Paths::reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  bool logged(const std::string& part) const {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all_lines() const {
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
  }

  // The process services the program makes before its first scene, the backend client pointed at port.
  struct Game {
    SceneTree tree;
    PhysicsServer physics{&tree};
    MainScene* main = nullptr;
    std::vector<std::string> stages;
    std::vector<std::pair<std::string, float>> bar;
    int loaded = 0;
    bool flags_at_loaded = false;
    bool gate_open_at_first_stage = false;

    Game(const std::string& dir, int port, bool display = false) {
      tree.set_has_display(display);
      Train::install(tree);
      Settings::install(tree);
      std::string cfg = dir + "/supabase.cfg";
      std::ofstream(cfg) << "[supabase]\nurl=\"http://127.0.0.1:" << port << "\"\nanon_key=\""
                         << vt::test::TEST_KEY << "\"\n";
      auto b = std::make_unique<Backend>();
      b->config_path = cfg;
      tree.root()->add_child(std::move(b));
      tree.set_scene_factory([this] {
        auto m = std::make_unique<MainScene>();
        watch(m.get());
        return m;
      });
      auto m = std::make_unique<MainScene>();
      watch(m.get());
      tree.set_current_scene(m.get());
      tree.root()->add_child(std::move(m));
    }
    void watch(MainScene* m) {
      main = m;
      m->stage_done.connect([this, m](const std::string& name) {
        if (stages.empty()) gate_open_at_first_stage = m->lockout && m->lockout->open;
        stages.push_back(name);
      });
      m->loading_moved.connect([this](const std::string& text, float f) { bar.emplace_back(text, f); });
      m->world_loaded.connect([this, m] {
        ++loaded;
        flags_at_loaded = m->ready_done && m->world_done;
      });
    }
  };
};

TEST(MainScene, ServerProcessBuildsNoWorldAndHandsOverToTheRelay) {
  char dir[] = "/tmp/vt_main_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("VANTORRA_USER_DIR", dir, 1);
  setenv("VT_BIND", "127.0.0.1", 1);
  setenv("VT_LIVE", (std::string(dir) + "/live.json").c_str(), 1);
  Paths::reset();
  Args::set({"--server", "--port=0"});
  {
    SceneTree tree;
    std::vector<std::string> made;
    tree.node_added.connect([&](Node* n) { made.push_back(n->class_name()); });
    auto* main = tree.root()->create_child<MainScene>();
    ObjectRef<Node> ref(main);
    tree.step(1.0 / 60);
    EXPECT_FALSE(ref.valid());
    auto* server = dynamic_cast<GameServer*>(tree.root()->get_node("GameServer"));
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->listening());
    EXPECT_GT(server->local_port(), 0);
    EXPECT_EQ(tree.root()->child_count(), 1u);
    // Nothing of the world was made before the main scene went.
    for (const std::string& c : made) EXPECT_TRUE(c == "MainScene" || c == "GameServer") << c;
  }
  Args::set({});
  unsetenv("VT_BIND");
  unsetenv("VT_LIVE");
  unsetenv("VANTORRA_USER_DIR");
  Paths::reset();
}

TEST_F(StartUp, StagesRunInOrderBehindTheGateAndTheWorldIsLoadedOnce) {
  BackendProcess be;
  ASSERT_TRUE(be.start());
  Game g(dir, be.port());
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  for (int i = 0; i < 30; ++i) g.tree.step(1.0 / 30);

  std::vector<std::string> want;
  for (const auto& s : MainScene::STAGES) want.push_back(s.name);
  want.push_back(MainScene::PLAYABLE);
  EXPECT_EQ(g.stages, want);
  EXPECT_TRUE(g.gate_open_at_first_stage);
  ASSERT_FALSE(g.bar.empty());
  EXPECT_EQ(g.bar.front(), (std::pair<std::string, float>{"Unrolling the map...", 0.05f}));
  EXPECT_EQ(g.bar.back(), (std::pair<std::string, float>{"Almost there...", 0.97f}));
  for (size_t i = 1; i < g.bar.size(); ++i) EXPECT_GE(g.bar[i].second, g.bar[i - 1].second) << g.bar[i].first;
  EXPECT_EQ(g.loaded, 1);
  EXPECT_TRUE(g.flags_at_loaded);
  EXPECT_FALSE(Train::main->loading);
  EXPECT_TRUE(g.main->far_loaded() && g.main->full_built());
  ASSERT_NE(g.main->player, nullptr);
  EXPECT_TRUE(g.main->player->is_physics_processing());
  EXPECT_TRUE(logged("[load] ") && logged("  save + hide world: PLAYABLE")) << all_lines();
  EXPECT_NE(dynamic_cast<DayNight*>(g.main->day_night), nullptr);
  EXPECT_NE(g.main->find_child("Clouds", false), nullptr) << "the clouds' train job ran before playable";
  EXPECT_EQ(g.main->loading, nullptr) << "no loading screen without a display";
}

// With a display the loading screen follows the stages, hides behind the gate's box and goes once
// the world is playable and the drop has begun.
TEST_F(StartUp, WithADisplayTheLoadingScreenFollowsTheStagesAndGoes) {
  Args::set({"--offline"});
  Game g(dir, 9, true);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  auto* screen = dynamic_cast<LoadingScreen*>(g.main->loading);
  ASSERT_NE(screen, nullptr);
  ObjectRef<Node> ref(screen);
  EXPECT_NEAR(screen->shown(), 0.97, 1e-6);
  EXPECT_EQ(screen->stage()->text, "Almost there...");
  g.main->join_drop->open_gate();
  ASSERT_TRUE(pump(g.tree, [&] { return !ref.valid(); }, 30.0)) << "the screen removes itself";
}

TEST_F(StartUp, TheGateHoldsTheStartUpWhileTheBackendIsStoppedSlowOrOutdated) {
  struct Case {
    const char* what;
    Lockout::State held;  // while waiting
    bool opens_later;     // once the backend is back (stopped) or has answered (slow)
  };
  const Case cases[] = {
      {"stopped", Lockout::State::OFFLINE, true},
      {"slow", Lockout::State::CONNECTING, true},
      {"outdated", Lockout::State::OUTDATED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    const std::string what = c.what;
    std::unique_ptr<BackendProcess> be;
    std::unique_ptr<SlowServer> slow;
    int port = 0;
    if (what == "slow") {
      slow = std::make_unique<SlowServer>(2.0);
      port = slow->port;
    } else {
      be = std::make_unique<BackendProcess>(
          std::vector<std::string>{what == "outdated" ? "--min-version=2" : "--min-version=1"});
      ASSERT_TRUE(be->start());
      port = be->port();
      if (what == "stopped") be->stop();
    }
    Game g(dir, port);
    ASSERT_TRUE(pump(g.tree, [&] { return g.main->lockout && g.main->lockout->state == c.held && g.main->lockout->probes > 0; }, 30.0))
        << all_lines();
    if (what != "slow") {
      ASSERT_TRUE(pump(g.tree, [&] { return !g.main->lockout->busy(); }, 30.0));
    }
    EXPECT_TRUE(g.stages.empty()) << "no stage runs while the gate is shut";
    EXPECT_TRUE(g.main->lockout->box_shown());
    EXPECT_FALSE(g.main->player->is_physics_processing()) << "the player does not move behind the box";
    if (what == "stopped") {
      ASSERT_TRUE(be->start());
      Backend::main->url = "http://127.0.0.1:" + std::to_string(be->port());
    }
    if (c.opens_later) {
      ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
      EXPECT_EQ(g.stages.front(), MainScene::STAGES[0].name);
      EXPECT_EQ(g.loaded, 1);
    } else {
      for (int i = 0; i < 200; ++i) g.tree.step(1.0 / 30);
      EXPECT_TRUE(g.stages.empty());
      EXPECT_EQ(g.main->lockout->state, Lockout::State::OUTDATED);
    }
    EXPECT_NE(read_all(Paths::user(Lockout::LOG_PATH)).find("probe 1: "), std::string::npos);
  }
}

// At the desk: the player lands at the hub's spawn, stands there, and walks along the view with W.
TEST_F(StartUp, ThePlayerStandsAtTheHubSpawnAndWalksInFlatMode) {
  Args::set({"--offline"});
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  ASSERT_NE(dynamic_cast<HubMap*>(g.main->map), nullptr) << "the generated hub is loaded";
  MonkePlayer* p = g.main->player;
  ASSERT_TRUE(pump(g.tree, [&] { return p->on_floor(); }, 20.0)) << "lands on the ground";
  for (int i = 0; i < 60; ++i) g.tree.step(1.0 / 60);
  const Vec3 stood = p->global_position();
  EXPECT_LT(glm::length(Vec3(stood.x, 0, stood.z) - Vec3(HubMap::SPAWN_AT.x, 0, HubMap::SPAWN_AT.z)), 1.5f);
  EXPECT_TRUE(p->on_floor());
  EXPECT_GT(g.main->posings, 0);
  // Standing still, the avatar is not posed again.
  const int posed = g.main->posings;
  for (int i = 0; i < 30; ++i) g.tree.step(1.0 / 60);
  EXPECT_EQ(g.main->posings, posed);

  const double played = WebProfile::played;
  p->look_yaw = 3.14159265f;  // facing +z, away from the computer desk 3 m before the spawn
  InputEvent w;
  w.key = Key::W;
  w.pressed = true;
  Input::dispatch(w);
  for (int i = 0; i < 60; ++i) g.tree.step(1.0 / 60);
  w.pressed = false;
  Input::dispatch(w);
  const Vec3 walked = p->global_position();
  EXPECT_GT(walked.z, stood.z + 1.5f) << "walked forward";
  EXPECT_LT(std::abs(walked.x - stood.x), 0.5f);
  EXPECT_GT(walked.y, stood.y - 2.0f) << "still on the island";
  EXPECT_NEAR(WebProfile::played - played, 1.0, 0.05) << "the time at play runs once the world is ready";

  // F and G close the left and right hand while held (a free hand reaches out along the view first).
  for (int h = 0; h < 2; ++h) {
    press_key(h == 0 ? Key::F : Key::G);
    for (int i = 0; i < 60 && !p->grip[size_t(h)]; ++i) g.tree.step(1.0 / 60);
    EXPECT_TRUE(p->grip[size_t(h)]) << h;
    EXPECT_FALSE(p->grip[size_t(1 - h)]) << h;
    press_key(h == 0 ? Key::F : Key::G, false);
    for (int i = 0; i < 3; ++i) g.tree.step(1.0 / 60);
    EXPECT_FALSE(p->grip[size_t(h)]) << h;
  }

  // F8 switches the art style off and on.
  const bool art_off = Settings::get()->art_off;
  InputEvent f8;
  f8.key = Key::F8;
  f8.pressed = true;
  Input::dispatch(f8);
  EXPECT_NE(Settings::get()->art_off, art_off);
  Input::reset();
}


// A palm stands in its batch's cell and is drawn there only; the cell takes the juice stains.
TEST_F(StartUp, EachHubPalmIsDrawnOnceByItsCell) {
  Args::set({"--offline"});
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  int batched = 0;
  g.main->map->walk([&](Node* n) {
    auto* palm = dynamic_cast<PalmTree*>(n);
    if (!palm || !palm->batch || palm->cut_in || palm->broken || !palm->stand_mesh) return;
    ++batched;
    EXPECT_EQ(palm->stand_mesh->layer_mask(), 0u) << palm->path();
  });
  EXPECT_GT(batched, 20);
  int cells = 0;
  g.main->map->walk([&](Node* n) {
    auto* batch = dynamic_cast<PalmBatch*>(n);
    if (!batch) return;
    for (const auto& [key, cell] : batch->cells()) {
      ++cells;
      EXPECT_TRUE(cell.mi->layer_mask() & Fruit::WORLD_LAYER);
    }
  });
  EXPECT_GT(cells, 0);
}

// Without the view's optional markers, the stations stand where the rules compute them.
TEST_F(StartUp, HubStationsStandAtComputedPlacesWithoutMarkers) {
  Args::set({"--offline"});
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  MainScene& m = *g.main;
  auto flat = [](const Vec3& v) { return Vec3(v.x, 0.0f, v.z); };
  const Vec3 spawn = m.spawn;
  ASSERT_TRUE(m.places.count("old man"));
  const auto& man = m.places["old man"];
  EXPECT_LT(glm::length(flat(man.at) - flat(HubMap::OLD_MAN_AT)), 9.0f);
  EXPECT_FALSE(man.marked);
  EXPECT_NEAR(glm::length(flat(m.places["archery target"].at) - flat(man.at)), HubPlaces::TARGET_DISTANCE, 0.01f);
  EXPECT_NEAR(m.places["archery target"].at.y, *m.ground_at(m.places["archery target"].at), 0.01f);
  const struct {
    const char* name;
    Vec3 from_spawn;
  } beside[] = {{"spawn chest", HubPlaces::CHEST_FROM_SPAWN},
                {"market", HubPlaces::TRADER_FROM_SPAWN},
                {"smith", HubPlaces::SMITH_FROM_SPAWN}};
  for (const auto& b : beside) {
    SCOPED_TRACE(b.name);
    ASSERT_TRUE(m.places.count(b.name));
    EXPECT_LT(glm::length(flat(m.places[b.name].at) - flat(spawn + b.from_spawn)), 1e-3f);
    EXPECT_NEAR(m.places[b.name].at.y, spawn.y, 3.0f) << "on the ground beside the spawn";
  }
  // The generated village has its long house, so the town chest has a place; a view whose
  // village has none gives no place.
  EXPECT_TRUE(m.places.count("town chest"));
  {
    Node bare("MapView");
    bare.create_child<Node3D>("Village")->create_child<Node3D>("House_1");
    EXPECT_FALSE(HubPlaces::town_chest(&bare)) << "no long house, no town chest";
  }
  const Vec3 raft = m.places["raft"].at;
  std::optional<float> sea_floor = m.ground_at(Vec3(raft.x, HubPlaces::RAFT_PROBE_Y, raft.z));
  EXPECT_TRUE(!sea_floor || *sea_floor < -HubPlaces::RAFT_DEPTH) << "moored in deep water";
  EXPECT_LT(glm::length(flat(raft) - flat(spawn)), HubPlaces::RAFT_STEP * HubPlaces::RAFT_STEPS + 3.0f);
  const auto& desk = m.places["voyage desk"];
  EXPECT_GT(*m.ground_at(desk.at), 0.0f) << "the desk stands on land";
  EXPECT_GT(glm::dot(desk.facing, flat(raft) - flat(desk.at)), 0.0f) << "facing back toward the raft";
  EXPECT_NEAR(glm::length(flat(m.places["ship shop"].at) - flat(man.at)), HubPlaces::SHIP_SHOP_SIDE, 1e-3f);
  // The old man's place is searched once, and the grass keeps his and his target's places bare.
  int searched = 0;
  for (const std::string& l : lines) searched += l.find("old man at (") != std::string::npos;
  EXPECT_EQ(searched, 1) << all_lines();
  auto* grass = dynamic_cast<GrassField*>(m.find_child("Grass", false));
  ASSERT_TRUE(grass);
  for (const char* place : {"old man", "archery target"}) {
    const Vec3 p = m.places[place].at;
    EXPECT_LE(grass->density_at(p.x, p.z), 0.0f) << place;
  }
  // The waterfall's splash runs at its foot.
  auto* splash = dynamic_cast<WaterfallSplash*>(m.map->find_child("WaterfallSplash", false));
  ASSERT_TRUE(splash);
  EXPECT_TRUE(splash->drops() && splash->mist());
  // The gulls circle over the sea.
  auto* gulls = dynamic_cast<Seagulls*>(m.find_child("Seagulls", false));
  ASSERT_TRUE(gulls);
  EXPECT_EQ(gulls->multimesh()->instance_count(), Seagulls::COUNT);
  // The jump ramps float on the lanes, built by the work train, and know the scene's raft.
  auto* ramps = dynamic_cast<SeaRamps*>(m.find_child("SeaRamps", false));
  ASSERT_TRUE(ramps);
  EXPECT_TRUE(ramps->built);
  ASSERT_TRUE(ramps->raft_of);
  EXPECT_EQ(static_cast<Node*>(ramps->raft_of()), m.raft);
  // The ship shop stands beside the old man, its card switched off.
  auto* shop = dynamic_cast<ShipShop*>(m.ship_shop);
  ASSERT_TRUE(shop);
  EXPECT_FALSE(shop->card_visible());
  EXPECT_EQ(static_cast<Node*>(shop->raft.get()), m.raft);
  // The ship form is prebuilt in the background, hidden and switched off.
  auto* own = dynamic_cast<Raft*>(m.raft);
  ASSERT_TRUE(own && own->_ship_vis);
  EXPECT_FALSE(own->ship);
  EXPECT_FALSE(own->_ship_vis->visible());
}

// Markers in the view set the stands and facings; a long house gets the town chest.
TEST_F(StartUp, HubMarkersPlaceTheStations) {
  Args::set({"--offline"});
  MainInstall::fill("hub map view", [](MainScene& m) -> Node* {
    std::unique_ptr<MapView> loaded = MapView::load();
    if (!loaded) return nullptr;
    auto* market = loaded->create_child<Node3D>("Market");
    market->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 1.5707963f), Vec3(40.0f, 3.0f, 50.0f)));
    Node* village = loaded->find_child("Village", false);
    // A bare long house in place of the generated one: its own position is the chest's spot.
    if (Node* built = village->find_child("LongHouse", false)) village->remove_child(built);
    auto* house = village->create_child<Node3D>("LongHouse");
    house->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 1.5707963f), Vec3(60.0f, 2.0f, 10.0f)));
    MapView* v = m.add_child(std::move(loaded));
    m.map = v->map;
    return v;
  });
  {
    Game g(dir, 9);
    ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
    MainScene& m = *g.main;
    const auto& market = m.places["market"];
    EXPECT_TRUE(market.marked);
    EXPECT_NEAR(market.at.x, 40.0f, 1e-3f);
    EXPECT_NEAR(market.at.z, 50.0f, 1e-3f);
    EXPECT_NEAR(market.facing.x, -1.0f, 1e-3f) << "the marker's forward axis";
    ASSERT_TRUE(m.places.count("town chest"));
    EXPECT_NEAR(m.places["town chest"].at.x, 60.0f, 1e-3f);
    EXPECT_NEAR(m.places["town chest"].at.y, 2.1f, 1e-3f);
    EXPECT_NEAR(m.places["town chest"].facing.x, 1.0f, 1e-3f) << "turned as the house is";
    EXPECT_FALSE(m.places["smith"].marked);
  }
  MainInstall::clear("hub map view");
}

TEST(HubPlaces, RaftWalkEndsAfterTwoHundredMetresWithoutDeepWaterAndTheSignReadsTheName) {
  const Vec3 spawn(30.0f, 1.0f, 40.0f);
  HubPlaces::Spot s = HubPlaces::raft_spot(spawn, [](const Vec3&) { return std::optional<float>(0.5f); });
  const Vec3 out = glm::normalize(Vec3(30.0f, 0.0f, 40.0f));
  const Vec3 want = Vec3(spawn.x, 0.0f, spawn.z) + out * (HubPlaces::RAFT_STEP * HubPlaces::RAFT_STEPS + HubPlaces::RAFT_PAST);
  EXPECT_LT(glm::length(s.at - want), 1e-2f);
  EXPECT_NEAR(HubPlaces::raft_heading(spawn), std::atan2(-out.z, out.x), 1e-5f);
  // At the origin the walk goes along +z.
  HubPlaces::Spot o = HubPlaces::raft_spot(Vec3(0.0f), [](const Vec3& p) {
    return p.z > 10.0f ? std::optional<float>() : std::optional<float>(0.0f);
  });
  EXPECT_NEAR(o.at.x, 0.0f, 1e-4f);
  EXPECT_NEAR(o.at.z, 10.5f + HubPlaces::RAFT_PAST, 1e-3f);
  const std::pair<const char*, const char*> names[] = {{"  zaza ", "ZAZA'S RAFT"}, {"", "RAFT"}, {"   ", "RAFT"}, {"Bo", "BO'S RAFT"}};
  for (auto [name, text] : names) EXPECT_EQ(HubPlaces::raft_owner_text(name), text) << name;
}

// World text sits above the sea surface while the camera is above it and below it once the camera
// dives, nearest first and a few labels a step; a label its owner ordered is left alone.
TEST_F(StartUp, WorldTextIsOrderedAgainstTheSeaAsTheCameraDives) {
  Args::set({"--offline"});
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  MainScene& m = *g.main;
  auto* cam = m.create_child<Camera3D>("DiveCamera");
  cam->set_position(Vec3(0.0f, 5.0f, 0.0f));
  cam->make_current();
  std::vector<Label3D*> near, far;
  for (int i = 0; i < 4; ++i) {
    near.push_back(m.create_child<Label3D>("Near", "near"));
    near.back()->set_position(Vec3(float(i), 0.0f, 5.0f));
    far.push_back(m.create_child<Label3D>("Far", "far"));
    far.back()->set_position(Vec3(float(i), 0.0f, 80.0f));
  }
  auto made = std::make_unique<Label3D>("Own", "mine");
  made->render_priority = 5;  // ordered by its owner
  Label3D* own = m.add_child(std::move(made));
  auto top = std::make_unique<Label3D>("Flat", "on top");
  top->no_depth_test = true;
  Label3D* flat = m.add_child(std::move(top));
  for (Label3D* l : near) EXPECT_EQ(l->render_priority, MainScene::LABEL_PRIORITY);
  EXPECT_EQ(near[0]->outline_render_priority, MainScene::LABEL_PRIORITY - 1);
  EXPECT_EQ(flat->render_priority, MainScene::LABEL_PRIORITY);

  auto count = [](const std::vector<Label3D*>& ls, int p) {
    return std::count_if(ls.begin(), ls.end(), [p](Label3D* l) { return l->render_priority == p; });
  };
  cam->set_position(Vec3(0.0f, -0.06f, 0.0f));
  // Every other label of the world may turn before the far ones here: the bound grows with them.
  int labels = 0;
  g.tree.root()->walk([&](Node* n) { labels += dynamic_cast<Label3D*>(n) ? 1 : 0; });
  int steps = 0;
  while (count(near, MainScene::LABEL_UNDER) + count(far, MainScene::LABEL_UNDER) < 8 && steps < 20 + labels / MainScene::LABEL_SWAP) {
    const long before = count(near, MainScene::LABEL_UNDER) + count(far, MainScene::LABEL_UNDER);
    g.tree.step(1.0 / 60);
    ++steps;
    const long after = count(near, MainScene::LABEL_UNDER) + count(far, MainScene::LABEL_UNDER);
    EXPECT_LE(after - before, MainScene::LABEL_SWAP) << "a few labels a step";
    if (count(far, MainScene::LABEL_UNDER) > 0) { EXPECT_EQ(count(near, MainScene::LABEL_UNDER), 4) << "near ones first"; }
  }
  EXPECT_TRUE(m.under_water());
  EXPECT_EQ(count(far, MainScene::LABEL_UNDER), 4);
  EXPECT_EQ(far[0]->outline_render_priority, MainScene::LABEL_UNDER - 1);
  EXPECT_EQ(own->render_priority, 5);
  EXPECT_EQ(flat->render_priority, MainScene::LABEL_PRIORITY) << "drawn on top, never tracked";

  cam->set_position(Vec3(0.0f, 2.0f, 0.0f));
  ASSERT_TRUE(pump(g.tree, [&] { return count(near, MainScene::LABEL_PRIORITY) + count(far, MainScene::LABEL_PRIORITY) == 8; }, 10.0));
  EXPECT_EQ(own->render_priority, 5);
}

// --fly adds a free camera behind the spawn and shows the avatar from outside.
TEST_F(StartUp, FlyAddsAFreeCameraBehindTheSpawn) {
  Args::set({"--offline", "--fly"});
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  auto* cam = dynamic_cast<Camera3D*>(g.main->find_child("FlyCamera", false));
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(g.tree.current_camera(), cam);
  EXPECT_LT(glm::length(cam->global_position() - (g.main->spawn + MainScene::FLY_FROM)), 1e-3f);
  ASSERT_NE(g.main->avatar, nullptr);
  EXPECT_FALSE(g.main->avatar->first_person());
}

TEST_F(StartUp, AMissingHubSceneIsAClearErrorAndACleanExit) {
  Args::set({"--offline"});
  MainInstall::fill("hub map view", [](MainScene&) -> Node* { return nullptr; });
  {
    Game g(dir, 9);
    ASSERT_TRUE(pump(g.tree, [&] { return g.tree.quit_requested(); }, 30.0)) << all_lines();
    EXPECT_EQ(g.tree.exit_code(), 1);
    EXPECT_TRUE(logged("the hub scene \"world/map_view\" is missing or cannot be read")) << all_lines();
    EXPECT_EQ(g.stages, std::vector<std::string>{MainScene::STAGES[0].name});
    EXPECT_EQ(g.loaded, 0);
  }
  MainInstall::clear("hub map view");
}

// Passing the gate again rebuilds the main scene; what the player gained since the last autosave,
// and every background write still queued, is on disk first and comes back with the new scene.
TEST_F(StartUp, ASecondPassOfTheGateLosesNothing) {
  BackendProcess be;
  ASSERT_TRUE(be.start());
  Game g(dir, be.port());
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  ASSERT_TRUE(SaveGame::owns);
  MainScene* first = g.main;
  ObjectRef<Node> old(first);

  PlayerXp::add(37);
  const int64_t total = PlayerXp::total;
  ASSERT_GE(total, 37);
  const std::string pending = Paths::user("pending_note.txt");
  AtomicFile::write_async(pending, "written before the reload");

  be.stop();
  first->lockout->lock(Lockout::State::OFFLINE);
  ASSERT_TRUE(be.start());
  Backend::main->url = "http://127.0.0.1:" + std::to_string(be.port());
  first->lockout->retry();
  ASSERT_TRUE(pump(g.tree, [&] { return !old.valid() && g.loaded == 2 && g.main->world_done; })) << all_lines();
  EXPECT_EQ(PlayerXp::total, total) << "the rebuilt scene loaded the progress gained before the reload";
  EXPECT_EQ(read_all(pending), "written before the reload");
  EXPECT_NE(read_all(Paths::user("savegame.json")).find(std::to_string(total)), std::string::npos);
  for (int i = 0; i < 30; ++i) g.tree.step(1.0 / 30);
  EXPECT_EQ(g.loaded, 2) << "each main scene says once that its world is loaded";
  // The reward pops went with the old scene: the one set there is is the new scene's.
  int pops = 0, orphans = 0;
  g.tree.root()->walk([&](Node* n) {
    if (n->name() != "RewardPops") return;
    ++pops;
    if (n->parent() == g.tree.root()) ++orphans;
  });
  EXPECT_EQ(orphans, 0) << "no pops left under the root";
  EXPECT_EQ(pops, 1);
}

// The interface in the running game: Tab opens the carried menu on the bag, and the bag it shows
// is the one the save restored (the save's items, not the starter fruit).
TEST_F(StartUp, TabOpensTheMenuOnTheBagTheSaveRestored) {
  Args::set({"--offline"});
  {
    Inventory saved;
    saved.add("wood", 7);
    saved.add("coconut", 3);
    Json file = saved.to_save().record();
    file["version"] = SaveGame::VERSION;
    file["quests"] = Json::parse(vt::testing::FINISHED_FIRST_RUN);  // a returning player's save
    std::ofstream(dir + "/savegame.json") << json_text(file);
  }
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  MonkeUi* ui = g.main->interface_root();
  ASSERT_NE(ui, nullptr);
  ASSERT_NE(ui->menu, nullptr);
  EXPECT_EQ(ui->inventory, SaveGame::bag()) << "the save game owns the bag the interface shows";
  EXPECT_EQ(ui->inventory->count("wood"), 7);
  EXPECT_EQ(ui->inventory->count("orange"), 0) << "the saved bag took the starter fruit's place";
  EXPECT_FALSE(ui->menu->open);

  press_key(Key::TAB);
  press_key(Key::TAB, false);
  ASSERT_TRUE(pump(g.tree, [&] { return ui->menu->open; }, 10.0));
  EXPECT_EQ(ui->menu->tab, 0);
  std::vector<std::string> shown;
  for (int i = 0; i < Inventory::SLOTS; ++i)
    if (ui->menu->holds_item(i)) shown.push_back(ui->menu->item_in(i));
  // The hip weapon is owned from the start, so the bag also holds the sword and the axe it can be.
  EXPECT_EQ(shown, (std::vector<std::string>{"wood", "coconut", "sword", "axe"}));
  press_key(Key::TAB);
  press_key(Key::TAB, false);
  ASSERT_TRUE(pump(g.tree, [&] { return !ui->menu->open; }, 10.0));
}

// The mine caves' installer says whether their mounds are still going up, and the start-up waits for
// them a frame at a time before the physics frames that settle the world.
TEST_F(StartUp, StartUpWaitsWhileTheMineCavesPutUpTheirMounds) {
  Args::set({"--offline"});
  int asked = 0;
  size_t stages_when_built = 0;
  std::vector<std::string>* stages = nullptr;
  MainInstall::fill("mine caves hub", [&](MainScene& m) -> Node* {
    m.caves_building = [&] {
      ++asked;
      if (asked <= 5) return true;
      if (stages) stages_when_built = stages->size();
      return false;
    };
    return nullptr;
  });
  struct Clear {
    ~Clear() { MainInstall::clear("mine caves hub"); }
  } clear;
  Game g(dir, 9);
  stages = &g.stages;
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  EXPECT_EQ(asked, 6) << "asked once a frame until the mounds stood";
  ASSERT_GT(stages_when_built, 0u);
  ASSERT_LT(stages_when_built, g.stages.size());
  EXPECT_EQ(g.stages[stages_when_built - 1], "potions, combat, voyage net");
  EXPECT_EQ(g.stages[stages_when_built], "2 physics frames");
}

// What the bag says is worn is what the rig and the own body wear: the saved armour shows on the
// body at once, and the stilts strapped on from the menu lengthen the rig's reach and hang from the
// avatar's hands until they are unstrapped.
TEST_F(StartUp, TheBagsArmourAndTheStiltsShowOnTheRigAndTheOwnBody) {
  Args::set({"--offline"});
  {
    Inventory saved;
    saved.add("iron_chest", 1);
    ASSERT_TRUE(saved.equip("iron_chest"));
    saved.add("hand_stilts", 1);
    Json file = saved.to_save().record();
    file["version"] = SaveGame::VERSION;
    file["quests"] = Json::parse(vt::testing::FINISHED_FIRST_RUN);  // a returning player's save
    std::ofstream(dir + "/savegame.json") << json_text(file);
  }
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  MonkeUi* ui = g.main->interface_root();
  ASSERT_NE(ui, nullptr);
  MonkeAvatar* body = g.main->avatar;
  MonkePlayer* rig = g.main->player;
  ASSERT_TRUE(body && rig);
  ASSERT_TRUE(pump(g.tree, [&] { return body->armour.count("chest") > 0; }, 10.0));
  EXPECT_EQ(body->armour, (WornArmour{{"chest", "iron_chest"}}));
  EXPECT_EQ(g.main->worn().armour, body->armour);
  EXPECT_FALSE(body->stilts_on);
  EXPECT_EQ(rig->stilt_len, 0.0f);

  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "strapped on" : "unstrapped");
    ui->equip("hand_stilts");
    ASSERT_TRUE(pump(g.tree, [&] { return body->stilts_on == on; }, 10.0));
    EXPECT_EQ(g.main->worn().stilts, on);
    EXPECT_EQ(rig->stilt_len > 0.0f, on);
    EXPECT_EQ(body->stilt(0)->visible(), on);
    EXPECT_EQ(body->stilt(1)->visible(), on);
    EXPECT_EQ(body->armour.count("chest"), 1u) << "the armour stays on";
  }
}

// A hand that holds a fruit is busy for the game's own sword and bow; the other hand is not.
TEST_F(StartUp, AHandHoldingFruitTakesNeitherTheSwordNorTheBow) {
  Args::set({"--offline"});
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  auto* sword = dynamic_cast<MonkeSword*>(g.main->sword);
  auto* bow = dynamic_cast<MonkeBow*>(g.main->bow);
  ASSERT_TRUE(sword && bow);
  Fruit* fruit = nullptr;
  std::function<void(Node*)> find = [&](Node* n) {
    for (size_t i = 0; n && !fruit && i < n->child_count(); ++i) {
      if (auto* f = dynamic_cast<Fruit*>(n->get_child(i)); f && !f->gone) fruit = f;
      find(n->get_child(i));
    }
  };
  find(g.main);
  ASSERT_NE(fruit, nullptr) << "the hub has fruit";
  for (int h = 0; h < 2; ++h) {
    SCOPED_TRACE(h);
    Fruit::claimed = {nullptr, nullptr};
    EXPECT_FALSE(sword->hand_busy(h));
    EXPECT_FALSE(bow->hand_busy(h));
    Fruit::claimed[size_t(h)] = fruit;
    EXPECT_TRUE(sword->hand_busy(h));
    EXPECT_TRUE(bow->hand_busy(h));
    EXPECT_FALSE(sword->hand_busy(1 - h));
    EXPECT_FALSE(bow->hand_busy(1 - h));
  }
  Fruit::claimed = {nullptr, nullptr};
}

// Steps the tree with a fixed frame time until pred holds, bounded in frames only.
bool pump_frames(SceneTree& tree, const std::function<bool()>& pred, int max_frames = 100000) {
  for (int i = 0; i < max_frames; ++i) {
    if (pred()) return true;
    if (!tree.step(1.0 / 30)) break;
  }
  return pred();
}

// A store pointed at a file of its own (as a test does) keeps that file: the save is not loaded
// over it and the save file is left as it was.
TEST_F(StartUp, AStorePointedAtItsOwnFileKeepsItAndTheSaveIsNotLoaded) {
  Args::set({"--offline"});
  const std::string save = R"({"version": 3, "xp": {"level": 9, "xp": 0, "total": 2000}})";
  std::ofstream(dir + "/savegame.json") << save;
  std::ofstream(dir + "/own_xp.json") << R"({"level": 3, "xp": 0, "total": 90})";
  PlayerXp::reset();
  PlayerXp::path = "own_xp.json";
  {
    Game g(dir, 9);
    ASSERT_TRUE(pump_frames(g.tree, [&] { return g.main->world_done; })) << all_lines();
    EXPECT_FALSE(SaveGame::owns);
    EXPECT_EQ(PlayerXp::level, 3) << "the store read its own file";
    EXPECT_EQ(read_all(dir + "/savegame.json"), save);
  }
  PlayerXp::reset();
}

// A first start: the starter fruit are in the bag when the world is playable, and no reveal of
// them played behind the loading screen.
TEST_F(StartUp, TheStarterFruitReachTheBagWithoutAReveal) {
  Args::set({"--offline"});
  Game g(dir, 9);
  int reveals = 0;
  g.main->stage_done.connect([&](const std::string& name) {
    if (name != "ui, bow, target, chest") return;
    if (MonkeUi* u = g.main->interface_root()) u->unlocked.connect([&](const std::vector<std::string>&) { ++reveals; });
  });
  ASSERT_TRUE(pump_frames(g.tree, [&] { return g.main->world_done; })) << all_lines();
  for (int i = 0; i < 3; ++i) g.tree.step(1.0 / 30);
  MonkeUi* ui = g.main->interface_root();
  ASSERT_NE(ui, nullptr);
  for (const auto& [id, n] : MainScene::STARTER_FRUIT) EXPECT_EQ(ui->inventory->count(id), n) << id;
  EXPECT_EQ(reveals, 0);
  EXPECT_FALSE(logged("new item")) << all_lines();
}

// Progress from before the steel sword and the old man's longbow were items of their own gets
// them once, when the save is applied.
TEST_F(StartUp, OldUpgradesAreSplitIntoTheBagOnce) {
  Args::set({"--offline"});
  std::ofstream(dir + "/savegame.json") << R"({"version": 3, "xp": {"level": 4, "xp": 0, "total": 400},
      "quests": {"sword": {"stage": 1, "flags": {"steel": true}}, "old_man": {"stage": 2, "flags": {"longbow": true}}},
      "bag": [{"id": "wood", "count": 3}]})";
  {
    Game g(dir, 9);
    ASSERT_TRUE(pump_frames(g.tree, [&] { return g.main->world_done; })) << all_lines();
    Inventory* bag = SaveGame::bag();
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(bag->count("steel_sword"), 1);
    EXPECT_EQ(bag->count("old_mans_longbow"), 1);
    EXPECT_EQ(bag->count("wood"), 3);
    EXPECT_TRUE(json_truthy(QuestState::flag("sword", "steel_item", false)));
    EXPECT_TRUE(json_truthy(QuestState::flag("old_man", "longbow_item", false)));
  }
  // A second start grants nothing more.
  SaveGame::reset();
  QuestState::reset();
  PlayerXp::reset();
  Input::reset();
  {
    Game g(dir, 9);
    ASSERT_TRUE(pump_frames(g.tree, [&] { return g.main->world_done; })) << all_lines();
    ASSERT_NE(SaveGame::bag(), nullptr);
    EXPECT_EQ(SaveGame::bag()->count("steel_sword"), 1);
    EXPECT_EQ(SaveGame::bag()->count("old_mans_longbow"), 1);
  }
}

// What a full bag cannot take waits in the tray, and the tray is in the save: a quit and a fresh
// start give it back.
TEST_F(StartUp, AGiftIntoAFullBagWaitsInTheTrayAcrossAQuitAndRestart) {
  Args::set({"--offline"});
  int64_t bag_wood = 0;
  {
    Game g(dir, 9);
    ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
    MonkeUi* ui = g.main->interface_root();
    ASSERT_NE(ui, nullptr);
    for (int i = 0; i < 10000 && ui->inventory->first_free() >= 0; ++i) ui->give("wood", Inventory::MAX_STACK);
    ASSERT_LT(ui->inventory->first_free(), 0) << "the bag is full";
    bag_wood = ui->inventory->count("wood");
    ui->give("steel_sword", 1);
    EXPECT_EQ(ui->inventory->count("steel_sword"), 0);
    EXPECT_EQ(ui->pending_count("steel_sword"), 1);
    EXPECT_FALSE(ui->tray_note.empty()) << "a card says that it waits";
    for (int i = 0; i < 3; ++i) g.tree.step(1.0 / 30);
  }
  EXPECT_NE(read_all(dir + "/savegame.json").find("steel_sword"), std::string::npos);

  // A fresh process: nothing carried over but the files.
  SaveGame::reset();
  Input::reset();
  {
    Game g(dir, 9);
    ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
    MonkeUi* ui = g.main->interface_root();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->pending_count("steel_sword"), 1) << "the tray came back";
    EXPECT_EQ(ui->inventory->count("wood"), bag_wood);
    ui->inventory->take("wood", ui->inventory->count("wood"));
    EXPECT_TRUE(ui->place_pending(-1));
    EXPECT_EQ(ui->inventory->count("steel_sword"), 1);
    EXPECT_EQ(ui->pending_count("steel_sword"), 0);
  }
}

// Every change of the tray reaches the save: an entry that changes its item but not its count, and
// a long tray whose counts would overflow a running product.
TEST_F(StartUp, EveryChangeOfTheTrayIsSaved) {
  Args::set({"--offline"});
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  MonkeUi* ui = g.main->interface_root();
  ASSERT_NE(ui, nullptr);
  ASSERT_TRUE(SaveGame::owns);
  auto saved_tray = [&] {
    for (int i = 0; i < 3; ++i) g.tree.step(1.0 / 30);
    AtomicFile::flush();
    Json file = json_parse(read_all(dir + "/savegame.json"));
    std::vector<ItemPair> out;
    if (file.is_object() && file.contains("tray") && file["tray"].is_array())
      for (const Json& e : file["tray"]) out.emplace_back(jstr(e, "id"), e.value("n", int64_t(0)));
    return out;
  };
  auto tray = [&] { return std::vector<ItemPair>(ui->pending.begin(), ui->pending.end()); };
  ui->pending.emplace_back("wood", 5);
  ui->pending.emplace_back("iron", 7);
  EXPECT_EQ(saved_tray(), tray());
  ui->pending[0].first = "coconut";  // the same count, another item
  EXPECT_EQ(saved_tray(), tray());
  std::swap(ui->pending[0], ui->pending[1]);
  EXPECT_EQ(saved_tray(), tray());
  ui->pending.clear();
  const char* ids[] = {"wood", "iron", "coconut", "banana", "orange", "green", "iron_ore", "gold_ore"};
  for (int i = 0; i < 24; ++i) ui->pending.emplace_back(ids[i % 8], Inventory::MAX_STACK * 1000 + i);
  EXPECT_EQ(saved_tray(), tray());
  ui->pending[23].second -= 1;
  EXPECT_EQ(saved_tray(), tray());
  ui->pending.clear();
  EXPECT_EQ(saved_tray(), tray());
}

// Dropping from the menu: a tapped material leaves the bag and falls into the world beside the
// player, the shared drops announce it, and another player's claim wins it; a second one dropped is
// taken back into the bag by its owner's closing hand.
TEST_F(StartUp, AnItemDroppedFromTheMenuIsSharedAndCanBeWonOrTakenBack) {
  Args::set({"--offline"});
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  MonkeUi* ui = g.main->interface_root();
  auto* hub = dynamic_cast<MonkeNet*>(g.main->net);
  ASSERT_NE(ui, nullptr);
  ASSERT_TRUE(hub && hub->drops);
  SharedDrops* drops = hub->drops;
  // The room is this test: it reads what the owner sends, and its claimer stands by the item.
  std::vector<std::pair<int, Json>> sent;
  drops->send = [&](int to, const Json& m) { sent.emplace_back(to, m); };
  drops->reach = [](int, const Vec3&) { return true; };
  auto sent_of = [&](const std::string& type) {
    std::vector<std::pair<int, Json>> out;
    for (const auto& s : sent)
      if (jstr(s.second, "t") == type) out.push_back(s);
    return out;
  };
  auto loose = [&]() -> DroppedItem* {
    for (auto& c : g.main->children())
      if (auto* l = dynamic_cast<DroppedItem*>(c.get()); l && l->net_loose()) return l;
    return nullptr;
  };
  ui->give("wood", 2);
  int slot = -1;
  for (int i = 0; i < Inventory::SLOTS && slot < 0; ++i)
    if (ui->inventory->slot(i).id == "wood") slot = i;
  ASSERT_GE(slot, 0);
  ASSERT_LT(slot, 9);
  ui->open_menu(true);
  ASSERT_TRUE(pump(g.tree, [&] { return ui->menu->open; }, 10.0));
  ui->menu->press_cell(slot);
  EXPECT_EQ(ui->inventory->count("wood"), 1);
  DroppedItem* item = loose();
  ASSERT_NE(item, nullptr) << "the dropped wood lies in the world";
  EXPECT_EQ(item->item_id, "wood");
  ASSERT_EQ(drops->owned().size(), 1u);
  const int d = drops->owned().begin()->first;
  EXPECT_EQ(drops->owned().begin()->second.k, "wood");
  ASSERT_EQ(sent_of("drop").size(), 1u);
  EXPECT_EQ(sent_of("drop")[0].first, 0) << "announced to everyone";
  // It comes to rest on the ground where it was let go.
  const Vec3 from = item->global_position();
  const uint64_t f0 = g.tree.physics_frames();
  ASSERT_TRUE(pump(g.tree, [&] { return g.tree.physics_frames() > f0 + 180; }, 30.0));
  const std::optional<float> ground = g.main->ground_at(item->global_position() + Vec3(0, 1, 0));
  ASSERT_TRUE(ground.has_value());
  EXPECT_LE(glm::length(Vec2(item->global_position().x - from.x, item->global_position().z - from.z)), 1.0f);
  EXPECT_NEAR(item->global_position().y, *ground + DroppedItem::BOX * 0.5f, 0.15f);
  // Another player's claim wins it: the win goes to that player and the item leaves this world.
  ObjectRef<Node> first(item);
  EXPECT_TRUE(drops->on_packet(7, Json{{"t", SharedDrops::CLAIM}, {"d", d}}));
  ASSERT_EQ(sent_of(SharedDrops::WIN).size(), 1u);
  EXPECT_EQ(sent_of(SharedDrops::WIN)[0].first, 7);
  ASSERT_TRUE(pump(g.tree, [&] { return !first.valid(); }, 10.0));
  EXPECT_EQ(ui->inventory->count("wood"), 1) << "the win does not come back";
  // The second: the owner's hand closes on it and it is back in the bag, no longer shared.
  ui->menu->press_cell(slot);
  EXPECT_EQ(ui->inventory->count("wood"), 0);
  DroppedItem* second = loose();
  ASSERT_NE(second, nullptr);
  ObjectRef<Node> back(second);
  MonkePlayer* me = g.main->player;
  me->grip[0] = false;
  g.tree.step(1.0 / 60);
  second->set_global_position(me->hand_transform(0).origin);
  second->set_linear_velocity(Vec3(0.0f));
  me->grip[0] = true;
  ASSERT_TRUE(pump(g.tree, [&] { return !back.valid(); }, 10.0));
  me->grip[0] = false;
  EXPECT_EQ(ui->inventory->count("wood"), 1);
  ASSERT_TRUE(pump(g.tree, [&] { return drops->owned().empty(); }, 10.0));
  EXPECT_EQ(sent_of(SharedDrops::GONE).size(), 2u) << "both left the others' view";
}

// A hit shows on the player's view: the vignette's red edge and pulse follow the player health.
TEST_F(StartUp, TheHurtVignetteReactsToAHit) {
  Args::set({"--offline"});
  Game g(dir, 9);
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->world_done; })) << all_lines();
  ASSERT_NE(g.main->health, nullptr);
  ASSERT_NE(g.main->vignette, nullptr);
  EXPECT_EQ(g.main->health->vignette.get(), g.main->vignette);
  EXPECT_EQ(g.main->vignette->parent(), g.main->_head_camera());
  EXPECT_EQ(g.main->vignette->strength, 0.0f);
  ASSERT_TRUE(g.main->health->damage(6));
  ASSERT_TRUE(pump(g.tree, [&] { return g.main->vignette->strength > 0.0f; }, 10.0));
  EXPECT_GT(g.main->vignette->flash_t, 0.0) << "a hit pulses";
}

}  // namespace
