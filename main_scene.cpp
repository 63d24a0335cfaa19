#include "main_scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/core/args.h"
#include "engine/core/atomic_file.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/process_stats.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/core/text.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/audio/audio_player.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/input/desktop_camera_controller.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "engine/xr/xr_camera_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "enemies/combat.h"
#include "enemies/foe_spawner.h"
#include "net/foes/enemy_net.h"
#include "net/replication/monke_net.h"
#include "game/avatar/synth_sfx.h"
#include "game/core/event_hub.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/progress/stats.h"
#include "game/rules/island_quests.h"
#include "game/rules/player_health.h"
#include "game/save/save_game.h"
#include "game/save/web_profile.h"
#include "startup/steps.h"
#include "player/flat_walk.h"
#include "mod/move_replay.h"
#include "mod/stream_drone.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "sword/monke_sword.h"
#include "player/spawn_guard.h"
#include "net/backend.h"
#include "net/game_server.h"
#include "net/gate.h"
#include "net/net.h"
#include "player/hit_sounds.h"
#include "player/join_drop.h"
#include "player/monke_avatar.h"
#include "player/hand_stilts.h"
#include "player/monke_player.h"
#include "player/wind_sound.h"
#include "world/look/art_style.h"
#include "world/look/graphics.h"
#include "world/look/look.h"
#include "world/look/prewarm.h"
#include "world/trees/hub_trees.h"
#include "world/hub/hub_map.h"
#include "world/raft/raft.h"
#include "world/sky/clouds.h"
#include "world/sky/day_night.h"
#include "ui/loading/loading_screen.h"
#include "game/rules/item_table.h"
#include "ui/item_models.h"
#include "sword/gear_install.h"
#include "ui/loading/hurt_vignette.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "ui/menu/monke_ui.h"
#include "world/town/old_man.h"
#include "mod/mod_menu.h"
#include "ui/menu/three_menu.h"
#include "mod/spectator.h"
#include "mod/spectator_replay.h"
#include "net/replication/monke_net.h"
#include "ui/rewards/health_hud.h"
#include "ui/rewards/reward_fx.h"

namespace vt {

// --- the installers --------------------------------------------------------------------------------

const std::vector<std::string>& MainInstall::steps() {
  static const std::vector<std::string> names{
      "loading screen", "day and night", "hub map view", "sword", "map place", "collider buffer",
      "island streamer", "old man", "tutorial node", "monke net", "palms", "vases", "fruit", "fruit crates",
      "seagulls", "clouds", "sea ramps", "giant monke", "grass", "door torches", "ui", "wrist menu", "bow",
      "archery target", "reward presenter", "tutorial quests", "spawn chest", "town chest", "market",
      "smith", "raft", "stream drone", "ship shop", "voyage desk", "cove", "sea chart", "island proxy",
      "potion spawner", "combat", "mine caves hub", "tutorial island", "stump", "far islands",
  };
  return names;
}

std::map<std::string, MainInstall::Fn>& MainInstall::_slots() {
  static std::map<std::string, Fn> slots;
  return slots;
}

bool MainInstall::fill(const std::string& step, Fn fn) {
  const auto& s = steps();
  if (std::find(s.begin(), s.end(), step) == s.end()) {
    log_error(strf("MainInstall: no start-up step named \"%s\"; the installer is not used", step.c_str()));
    return false;
  }
  _slots()[step] = std::move(fn);
  return true;
}

void MainInstall::clear(const std::string& step) { _slots().erase(step); }

bool MainInstall::filled(const std::string& step) {
  auto it = _slots().find(step);
  return it != _slots().end() && it->second;
}

void MainInstall::fill_default(const std::string& step, Fn fn) {
  if (!filled(step)) fill(step, std::move(fn));
}

Node* MainInstall::install(const std::string& step, MainScene& main) {
  auto it = _slots().find(step);
  if (it == _slots().end() || !it->second) return nullptr;
  Fn fn = it->second;  // the installer may refill its own slot
  return fn(main);
}


// --- the hub's stations ------------------------------------------------------------------------------

std::optional<HubPlaces::Spot> HubPlaces::marker(Node* view, const std::string& path) {
  auto* n = view ? dynamic_cast<Node3D*>(view->get_node(path)) : nullptr;
  if (!n) return std::nullopt;
  const Transform3D& g = n->global_transform();
  Vec3 f = -g.basis.xform(Vec3(0, 0, 1));
  f.y = 0.0f;
  const float len = std::sqrt(f.x * f.x + f.z * f.z);
  Spot s;
  s.at = g.origin;
  s.facing = len > 1e-4f ? f / len : Vec3(0, 0, -1);
  s.marked = true;
  return s;
}

Vec3 HubPlaces::toward(const Vec3& a, const Vec3& b, const Vec3& fallback) {
  Vec3 d(b.x - a.x, 0.0f, b.z - a.z);
  const float len = std::sqrt(d.x * d.x + d.z * d.z);
  return len < 0.1f ? fallback : d / len;
}

float HubPlaces::height(const Ground& ground, const Vec3& p) {
  std::optional<float> h = ground ? ground(p) : std::nullopt;
  return h ? *h : p.y;
}

Vec3 HubPlaces::target_spot(const Vec3& stand, const Vec3& facing, const Ground& ground) {
  Vec3 f(facing.x, 0.0f, facing.z);
  const float len = std::sqrt(f.x * f.x + f.z * f.z);
  f = len > 1e-6f ? f / len : Vec3(0, 0, -1);
  Vec3 at = stand + Basis::from_axis_angle(Vec3(0, 1, 0), TARGET_TURN).xform(f) * TARGET_DISTANCE;
  at.y = height(ground, at);
  return at;
}

HubPlaces::Spot HubPlaces::spawn_chest(const Vec3& spawn, const Ground& ground) {
  Spot s;
  s.at = spawn + CHEST_FROM_SPAWN;
  s.at.y = height(ground, s.at);
  const float yaw = std::atan2(spawn.x - s.at.x, spawn.z - s.at.z);
  s.facing = Vec3(std::sin(yaw), 0.0f, std::cos(yaw));
  return s;
}

HubPlaces::Spot HubPlaces::station(Node* view, const std::string& marker_name, const Vec3& spawn,
                                   const Vec3& offset, const Ground& hall_floor) {
  Spot s;
  if (auto m = marker(view, marker_name)) {
    s = *m;
  } else {
    s.at = spawn + offset;
    s.facing = toward(s.at, spawn, Vec3(0, 0, -1));
  }
  s.at.y = height(hall_floor, s.at);
  return s;
}

float HubPlaces::raft_heading(const Vec3& spawn) {
  const Vec3 out = toward(Vec3(0.0f), spawn, Vec3(0, 0, 1));
  return std::atan2(-out.z, out.x);
}

HubPlaces::Spot HubPlaces::raft_spot(const Vec3& spawn, const Ground& ground) {
  const Vec3 out = toward(Vec3(0.0f), spawn, Vec3(0, 0, 1));
  Vec3 p(spawn.x, RAFT_PROBE_Y, spawn.z);
  for (int i = 0; i < RAFT_STEPS; ++i) {
    p += out * RAFT_STEP;
    std::optional<float> h = ground ? ground(Vec3(p.x, RAFT_PROBE_Y, p.z)) : std::nullopt;
    if (!h || *h < -RAFT_DEPTH) break;
  }
  p += out * RAFT_PAST;
  Spot s;
  s.at = Vec3(p.x, 0.0f, p.z);
  const float heading = raft_heading(spawn);
  s.facing = Vec3(std::cos(heading), 0.0f, -std::sin(heading));
  return s;
}

HubPlaces::Spot HubPlaces::desk_spot(const Vec3& dock, const Vec3& spawn, const Ground& ground) {
  const Vec3 dir = toward(dock, spawn, Vec3(0, 0, -1));
  Vec3 p = dock;
  for (int i = 0; i < DESK_STEPS; ++i) {
    p += dir * DESK_STEP;
    if (height(ground, Vec3(p.x, 0.0f, p.z)) > DESK_LAND) break;
  }
  p += dir * DESK_PAST;
  Spot s;
  s.at = Vec3(p.x, 0.0f, p.z);
  s.at.y = height(ground, s.at);
  s.facing = -dir;
  return s;
}

HubPlaces::Spot HubPlaces::ship_shop_spot(const Vec3& old_man, const Vec3& spawn) {
  const Vec3 to_spawn = toward(old_man, spawn, Vec3(0, 0, -1));
  Vec3 side = glm::cross(to_spawn, Vec3(0, 1, 0));
  if (std::sqrt(side.x * side.x + side.z * side.z) < 1e-4f ||
      std::sqrt((spawn.x - old_man.x) * (spawn.x - old_man.x) + (spawn.z - old_man.z) * (spawn.z - old_man.z)) < 0.1f)
    side = Vec3(1, 0, 0);
  else
    side = glm::normalize(side);
  Spot s;
  s.at = old_man + side * SHIP_SHOP_SIDE;
  s.facing = to_spawn;
  return s;
}

std::optional<HubPlaces::Spot> HubPlaces::town_chest(Node* view) {
  auto* house = view ? dynamic_cast<Node3D*>(view->get_node("Village/LongHouse")) : nullptr;
  if (!house) return std::nullopt;
  std::optional<AABB> box;
  house->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi) return;
    const AABB local = mi->aabb();
    const Transform3D& g = mi->global_transform();
    for (int c = 0; c < 8; ++c) {
      Vec3 corner = local.position + Vec3(c & 1 ? local.size.x : 0, c & 2 ? local.size.y : 0, c & 4 ? local.size.z : 0);
      AABB point{g.xform(corner), Vec3(0.0f)};
      box = box ? box->merge(point) : point;
    }
  });
  const Transform3D& hg = house->global_transform();
  Spot s;
  s.at = box ? box->center() : hg.origin;
  s.at.y = hg.origin.y + 0.1f;
  // The chest takes the house's own turn, so its front looks out of the door as the house does.
  Vec3 f = hg.basis.xform(Vec3(0, 0, 1));
  f.y = 0.0f;
  const float len = std::sqrt(f.x * f.x + f.z * f.z);
  s.facing = len > 1e-4f ? f / len : Vec3(0, 0, 1);
  s.marked = true;
  return s;
}

std::string HubPlaces::raft_owner_text(const std::string& name) {
  const std::string n = text_upper(text_trim(name));
  return n.empty() ? "RAFT" : n + "'S RAFT";
}

void MainScene::hide_unowned_raft() {
  auto* r = dynamic_cast<Raft*>(raft);
  if (!r || !r->is_setup()) return;
  MonkeUi* u = interface_root();
  const bool in_bag = u && u->inventory && u->inventory->count("raft") > 0;
  if (!in_bag && !json_truthy(QuestState::flag(OldMan::QUEST, "raft", false))) r->_show(false);
}

std::optional<float> MainScene::ground_at(const Vec3& p) const {
  auto* hub = dynamic_cast<HubMap*>(map);
  if (!hub) return std::nullopt;
  auto hit = hub->_ground_under(PhysicsServer::get(), p);
  if (!hit) return std::nullopt;
  return hit->position.y;
}

std::optional<float> MainScene::hall_floor(const Vec3& p) const {
  if (PhysicsServer* space = PhysicsServer::get()) {
    RayQuery q;
    q.from = p + Vec3(0.0f, HubPlaces::HALL_RAY_UP, 0.0f);
    q.to = q.from - Vec3(0.0f, HubPlaces::HALL_RAY_LENGTH, 0.0f);
    q.mask = MonkePlayer::WORLD_MASK;
    RayResult r;
    if (space->ray(q, r) && r.hit) return r.point.y;
  }
  return ground_at(p);
}

// --- the stages ------------------------------------------------------------------------------------

const std::array<MainScene::Stage, 19> MainScene::STAGES{{
    {"player + avatar + lockout", "Unrolling the map...", 0.05f},
    {"map_view load + instantiate", "Planting the palms...", 0.2f},
    {"join drop, sword, 2 physics frames", "Planting the palms...", 0.22f},
    {"map.place", "Raising the sandbars...", 0.3f},
    {"islands streamer + flatten", "Waking the old man...", 0.33f},
    {"old man, tutorial node, net, vases", "Filling the fruit crates...", 0.38f},
    {"fruit prewarm, crates, seagulls", "Growing the grass...", 0.42f},
    {"grass", "Packing your bag...", 0.48f},
    {"ui, bow, target, chest", "Opening the market...", 0.6f},
    {"town chest, market, smith, raft", "Charting Cliff Cove...", 0.64f},
    {"voyages + Timmy's cove", "Drawing the sea chart...", 0.7f},
    {"sea chart", "Painting the far view...", 0.72f},
    {"island proxy + graphics", "Lighting the torches...", 0.74f},
    {"prewarm start", "Brewing potions, sharpening swords...", 0.76f},
    {"potions, combat, voyage net", "Raising the sky island...", 0.8f},
    {"2 physics frames", "Raising the sky island...", 0.82f},
    {"tutorial build", "Carving your stump...", 0.86f},
    {"quests + stump + tutorial slime", "Warming up the shaders...", 0.9f},
    {"work train + prewarm frames", "Almost there...", 0.97f},
}};

const MainScene::Stage* MainScene::stage_of(const std::string& name) {
  for (const Stage& s : STAGES)
    if (name == s.name) return &s;
  return nullptr;
}

void MainScene::save_everything() {
  if (SaveGame::owns) SaveGame::save_now();
  Stats::save_now();
  AtomicFile::flush();
}

namespace {

using Ground = HubPlaces::Ground;

void say_signed_in(const Backend& b) {
  Settings* s = Settings::get();
  print(strf("Backend: signed in as %s (account %s)", s ? s->player_name.c_str() : "?", b.uid.substr(0, 8).c_str()));
}

// What the fights need of the rig: the body, the head, the hands, the size, haptics, pushes and the
// desk stroke (the flat arms of the scene's "FlatWalk").
FoeRig combat_rig(MonkePlayer* player, Node* scene) {
  FoeRig r;
  if (!player) return r;
  ObjectRef<MonkePlayer> pr(player);
  ObjectRef<Node> sr(scene);
  r.stroking = [sr] {
    auto* w = sr.valid() ? dynamic_cast<FlatWalk*>(sr.get()->get_node("FlatWalk")) : nullptr;
    return w && w->arms.stroking();
  };
  r.body = [pr] {
    MonkePlayer* p = pr.get();
    return p ? p->global_position() : FoeSpawner::NONE;
  };
  r.head = [pr] {
    MonkePlayer* p = pr.get();
    return p ? p->head_transform() : Transform3D();
  };
  r.hand = [pr](int h) -> std::optional<Vec3> {
    MonkePlayer* p = pr.get();
    if (!p || h < 0 || h > 1) return std::nullopt;
    return p->hand_transform(h).origin;
  };
  r.scale = [pr] {
    MonkePlayer* p = pr.get();
    return p ? p->body_scale : 1.0f;
  };
  r.vr = [pr] {
    MonkePlayer* p = pr.get();
    return p && p->vr;
  };
  r.pulse = [pr](int h, float amp, float secs) {
    if (MonkePlayer* p = pr.get()) p->pulse(h, amp, secs);
  };
  r.push = [pr](const Vec3& v) {
    if (MonkePlayer* p = pr.get()) p->velocity += v;
  };
  return r;
}

// The combat installation: the player's health and its hurt vignette on the head camera, the hit
// feedback, the axe smash and the hub's slime field under "Combat".
Node* install_combat(MainScene& m) {
  CombatSetup s;
  s.parent = &m;
  s.rig = combat_rig(m.player, &m);
  s.player = m.player;
  s.camera = m._head_camera();
  s.map = dynamic_cast<HubMap*>(m.map);
  m.walk([&](Node* n) {
    if (!s.hud) s.hud = dynamic_cast<HealthHud*>(n);
  });
  PlayerHealth::home_spawn = m.spawn;
  Combat* c = Combat::install(std::move(s));
  if (!c) return nullptr;
  m.health = c->health;
  m.vignette = c->vignette;
  // Kills' drops land in the bag the player plays with: the one the save game restores at the end
  // of the start-up, else the interface's.
  if (auto* fx = dynamic_cast<RewardFx*>(m.reward_fx); fx && !fx->bag) {
    ObjectRef<RewardFx> fr(fx);
    ObjectRef<MainScene> mr(&m);
    m.stage_done.connect(fx, [fr, mr](const std::string& stage) {
      RewardFx* f = fr.get();
      MainScene* ms = mr.get();
      if (!f || !ms || f->bag || stage != MainScene::PLAYABLE) return;
      f->bag = SaveGame::bag();
      if (!f->bag)
        if (MonkeUi* ui = ms->interface_root()) f->bag = ui->inventory;
    });
  }
  // The land foes of a room are one simulation: the foe host runs them, the others mirror them.
  if (auto* hub = dynamic_cast<MonkeNet*>(m.net)) {
    auto foes = std::make_unique<EnemyNet>();
    foes->mnet = hub;
    m.add_child(std::move(foes));
  }
  return c;
}

bool offline_run() { return (Args::has_user("--offline") || Args::has_any("--script")) && !Args::value("--online"); }

}  // namespace

MainScene::~MainScene() = default;

// The installers of the features that exist, unless a step was filled otherwise already.
void MainScene::install_defaults() {
  MainInstall::fill_default("loading screen", [](MainScene& m) -> Node* {
    LoadingScreen* screen = LoadingScreen::make(m._head_camera());
    if (!screen) return nullptr;
    m.loading_step = [](Node* s, const std::string& text, float fraction) {
      if (auto* ls = dynamic_cast<LoadingScreen*>(s)) ls->step(text, fraction);
    };
    return screen;
  });
  MainInstall::fill_default("combat", [](MainScene& m) -> Node* { return install_combat(m); });
  MainInstall::fill_default("day and night", [](MainScene& m) -> Node* {
    return m.add_child(std::make_unique<DayNight>());
  });
  MainInstall::fill_default("clouds", [](MainScene& m) -> Node* {
    // Built on the work train, out of the stage's own frame.
    if (Train* t = Train::main) {
      ObjectRef<MainScene> ref(&m);
      t->add(&m, [ref] {
        if (MainScene* ms = ref.get()) ms->add_child(std::make_unique<Clouds>());
      }, std::nullopt, 0.0, "clouds");
    } else {
      m.add_child(std::make_unique<Clouds>());
    }
    return nullptr;
  });
  MainInstall::fill_default("hub map view", [](MainScene& m) -> Node* {
    std::unique_ptr<MapView> loaded = MapView::load();
    if (!loaded) return nullptr;
    MapView* v = m.add_child(std::move(loaded));
    m.map = v->map;
    return v;
  });
  MainInstall::fill_default("map place", [](MainScene& m) -> Node* {
    auto* hub = dynamic_cast<HubMap*>(m.map);
    if (!hub) return nullptr;
    hub->place(PhysicsServer::get());
    m.spawn = hub->spawn;
    // Palms are planned on the bare hub, before anything else stands on it, so every peer plants
    // the same palms in the same order; the desk goes up with them.
    HubTrees::install(*hub, PhysicsServer::get());
    return nullptr;
  });
  MainInstall::fill_default("collider buffer", [](MainScene& m) -> Node* {
    auto* buffer = m.add_child(std::make_unique<ColliderBuffer>("ColliderBuffer"));
    buffer->target = m.player;
    return buffer;
  });
  // The stream drone: every game has one; --stream-drone lets it switch on once built. The others'
  // puppets show its model where a moderator's drone flies.
  RemoteMonke::drone_model = [] { return StreamDrone::model_mesh(); };
  MainInstall::fill_default("stream drone", [](MainScene& m) -> Node* {
    auto d = std::make_unique<StreamDrone>("StreamDrone");
    d->player = ObjectRef<MonkePlayer>(m.player);
    d->avatar = ObjectRef<MonkeAvatar>(m.avatar);
    d->net = ObjectRef<MonkeNet>(dynamic_cast<MonkeNet*>(m.net));
    StreamDrone* drone = m.add_child(std::move(d));
    if (Train* t = Train::main) {
      ObjectRef<StreamDrone> ref(drone);
      t->add(drone, [ref] {
        if (StreamDrone* sd = ref.get()) sd->build();
      }, std::nullopt, 0.0, "stream_drone");
    } else {
      drone->build();
    }
    return drone;
  });
  install_steps();
}

void MainScene::enter_tree() {
  print(strf("[load] %6d ms  boot", static_cast<int>(Time::ticks_msec())));
  _stage_clock = Time::ticks_msec();
  if (GameServer::wanted()) {
    // A server builds nothing of the world: the relay takes over and the main scene leaves.
    SceneTree* t = tree();
    t->call_deferred([t]() {
      auto server = std::make_unique<GameServer>();
      server->set_name("GameServer");
      server->port = GameServer::port_arg();
      t->root()->add_child(std::move(server));
    });
    _stopped = true;
    queue_free();
    return;
  }
  set_process(true);
  start(_start());
}

void MainScene::exit_tree() {
  // The event hubs outlive the scene: listeners that die with it must not stay connected.
  EventHub::disconnect_every_hub();
  if (_f8) Input::remove_listener(_f8);
  _f8 = 0;
  if (_stopped) return;  // a server's main scene built nothing
  // No voice may keep playing a stream of the world that goes.
  walk([](Node* n) {
    if (auto* p = dynamic_cast<AudioPlayer*>(n)) {
      p->stop();
      p->set_stream(nullptr);
    } else if (auto* p3 = dynamic_cast<AudioPlayer3D*>(n)) {
      p3->stop();
      p3->set_stream(nullptr);
    }
  });
  // Nothing written before leaving may be lost.
  Stats::save_now();
  AtomicFile::flush();
  // The audio thread lets go of the dropped streams before their owners are freed.
  std::this_thread::sleep_for(std::chrono::milliseconds(LEAVE_PAUSE_MS));
}

// One line says whether this run plays online and as whom; sign-in failures have their own lines.
void MainScene::_say_sign_in() {
  Backend* b = Backend::main;
  if (!b) return;
  if (b->online()) {
    say_signed_in(*b);
  } else if (offline_run()) {
    print(strf("Backend: offline (%s): not signed in", Args::has_user("--offline") ? "--offline" : "--script"));
  } else if (b->last_error == Backend::NO_KEY) {
    print(strf("Backend: not signed in (%s)", b->last_error.c_str()));
  } else {
    b->status_changed.connect(this, [b](bool online) {
      if (online) say_signed_in(*b);
    });
  }
}

void MainScene::move_loading(const std::string& text, float fraction) {
  if (fraction < loading_fraction) return;
  loading_fraction = fraction;
  loading_text = text;
  if (loading && _loading_ref.valid() && loading_step) loading_step(loading, loading_text, loading_fraction);
  loading_moved.emit(loading_text, loading_fraction);
}

Task MainScene::_stage(const std::string& name) {
  const int now = static_cast<int>(Time::ticks_msec());
  print(strf("[load] %6d ms  +%5d  %s", now, now - static_cast<int>(_stage_clock), name.c_str()));
  if (const Stage* s = stage_of(name)) {
    // Two stages share a text and a fraction: the bar never moves back.
    move_loading(s->text, s->fraction);
  }
  stage_done.emit(name);
  co_await tree()->next_frame();
  _stage_clock = Time::ticks_msec();
}

Camera3D* MainScene::_head_camera() const {
  if (!player) return nullptr;
  if (player->vr && player->xr_origin) {
    for (auto& c : player->xr_origin->children())
      if (auto* cam = dynamic_cast<XRCamera3D*>(c.get())) return cam;
  }
  return player->flat_cam;
}

Task MainScene::_start() {
  // The rules' seams to the stores and sounds that this scene owns.
  IslandQuests::install();
  install_defaults();
  // The gear models lend their meshes to the item models before anything warms them.
  install_gear_models();
  PlayerHealth::stand_in_hit = [] { return SynthSfx::wood_thunk(); };
  SceneTree* t = tree();
  const bool display = t->has_display();
  // Every world label, those there now and every one added later, is ordered once.
  t->node_added.connect(this, [this](Node* n) { _fix_label(n); });
  t->root()->walk([this](Node* n) { _fix_label(n); });

  // The save, unless a store was pointed at a file of its own (then each keeps its own file).
  if (!SaveGame::stores_pointed_away()) SaveGame::load_all(SaveGame::main_path);
  IslandQuests::check_saved();

  auto rig = std::make_unique<MonkePlayer>();
  rig->set_position(START_AT);
  player = add_child(std::move(rig));
  player->set_physics_process(false);

  if (display) {
    loading = MainInstall::install("loading screen", *this);
    _loading_ref = ObjectRef<Node>(loading);
    co_await t->next_frame();
  }

  if (auto made = MonkeAvatar::create()) {
    avatar = add_child(std::move(made));
    avatar->set_first_person(true);
    avatar->mark_self();
  } else {
    log_error("Main: the avatar could not be made; playing without a visible body");
  }

  auto gate = std::make_unique<Lockout>();
  gate->player = player;
  gate->avatar = avatar;
  gate->camera = _head_camera();
  gate->solo = offline_run();
  {
    ObjectRef<MonkeAvatar> av(avatar);
    gate->tips = [av]() -> std::optional<std::array<Vec3, 2>> {
      MonkeAvatar* a = av.get();
      if (!a || !a->skeleton) return std::nullopt;
      return std::array<Vec3, 2>{a->index_tip(0), a->index_tip(1)};
    };
  }
  // What the player gained since the last autosave goes to disk before the gate rebuilds the scene.
  gate->before_reload = [] { save_everything(); };
  lockout = add_child(std::move(gate));
  if (!lockout->open) {
    if (auto* l = dynamic_cast<Node3D*>(_loading_ref.get())) l->hide();
    co_await lockout->passed;
    if (auto* l = dynamic_cast<Node3D*>(_loading_ref.get())) l->show();
  }
  co_await t->next_frame();
  _say_sign_in();
  _decide_spectating();
  co_await _stage("player + avatar + lockout");

  day_night = MainInstall::install("day and night", *this);
  if (MainInstall::filled("hub map view")) {
    view = dynamic_cast<Node3D*>(MainInstall::install("hub map view", *this));
    if (!view) {
      log_error(strf("Main: the hub scene \"%s\" is missing or cannot be read; the game cannot start without it",
                     HUB_SCENE));
      t->quit(1);
      co_return;
    }
  }
  co_await _stage("map_view load + instantiate");

  player->set_process(false);
  {
    ObjectRef<MonkePlayer> rig_ref(player);
    lockout->hands = [rig_ref] {
      MonkePlayer* p = rig_ref.get();
      if (!p) return std::array<Vec3, 2>{Vec3(0.0f), Vec3(0.0f)};
      return std::array<Vec3, 2>{p->hand_transform(0).origin, p->hand_transform(1).origin};
    };
  }
  {
    auto drop = std::make_unique<JoinDrop>();
    join_drop = add_child(std::move(drop));
    join_drop->setup(player, _head_camera(), player->global_position());
  }
  if (auto* ls = dynamic_cast<LoadingScreen*>(loading)) {
    // It goes once the world is playable and the drop is past its wait.
    ObjectRef<MainScene> self(this);
    ls->main = [self] {
      MainScene* m = self.get();
      return m && m->ready_done;
    };
    ls->join_drop = ObjectRef<JoinDrop>(join_drop);
  }
  sword = MainInstall::install("sword", *this);
  {
    auto* own = add_child(std::make_unique<HitSounds>(OWN_TAP_VOICES));
    if (auto* hub = dynamic_cast<HubMap*>(map)) {
      ObjectRef<HubMap> hub_ref(hub);
      own->map = [hub_ref](const Vec3& p) {
        HubMap* h = hub_ref.get();
        return h ? h->surface_near(PhysicsServer::get(), p) : std::string();
      };
    }
    add_child(std::make_unique<HitSounds>(OTHER_TAP_VOICES, "res://", "OtherTaps"));
    ObjectRef<HitSounds> own_ref(own);
    player->hand_hit.connect(this, [own_ref](int hand, Vec3 at, float speed) {
      if (HitSounds* h = own_ref.get()) h->on_hit(hand, at, speed);
    });
    auto* wind = add_child(std::make_unique<WindSound>("WindSound"));
    wind->follow(player);
  }
  co_await t->physics_frame();
  co_await t->physics_frame();
  co_await _stage("join drop, sword, 2 physics frames");

  MainInstall::install("map place", *this);
  co_await _stage("map.place");

  MainInstall::install("collider buffer", *this);
  MainInstall::install("island streamer", *this);
  if (view) Look::flatten(view);
  co_await _stage("islands streamer + flatten");

  player->set_process(true);
  player->set_physics_process(true);
  player->respawn_at = spawn;
  join_drop->spawn = spawn;
  player->teleport(spawn);
  if (Net* n = Net::main) {
    ObjectRef<JoinDrop> drop(join_drop);
    n->joined.connect(this, [drop](const std::string&) {
      if (JoinDrop* d = drop.get()) d->open_gate();
    });
    n->status_changed.connect(this, [drop](const std::string& text) {
      if (text.rfind("COULDN'T", 0) == 0)
        if (JoinDrop* d = drop.get()) d->open_gate();
    });
    if (n->in_world()) join_drop->open_gate();
  }
  // Offline no room will answer: the player lands while the rest of the world is built, so the
  // loading card hands over to the world as soon as it is playable.
  if (offline_run()) join_drop->open_gate();
  if (!display) join_drop->skip();
  if (!player->vr) add_child(std::make_unique<FlatWalk>(player));
  {
    // The old man stands at his marker, else where the map chooses, facing the spawn.
    HubPlaces::Spot man;
    if (auto m = HubPlaces::marker(view, "OldMan")) {
      man = *m;
    } else if (auto* hub = dynamic_cast<HubMap*>(map)) {
      man.at = hub->old_man_spot(PhysicsServer::get());
      man.facing = HubPlaces::toward(man.at, spawn, Vec3(0, 0, -1));
    }
    if (map) {
      // Searched once: his target, the grass's clearings and the ship shop all read this place.
      places["old man"] = man;
      HubPlaces::Spot target;
      target.at = HubPlaces::target_spot(man.at, man.facing, [this](const Vec3& p) { return ground_at(p); });
      target.facing = HubPlaces::toward(target.at, man.at, Vec3(0, 0, -1));
      places["archery target"] = target;
    }
  }
  old_man = MainInstall::install("old man", *this);
  MainInstall::install("tutorial node", *this);
  net = MainInstall::install("monke net", *this);
  MainInstall::install("palms", *this);
  if (auto* hub = dynamic_cast<MonkeNet*>(net))
    hub->spectator_replay = [] { return Spectator::on && !Spectator::replay_path.empty(); };
  MainInstall::install("vases", *this);
  co_await _stage("old man, tutorial node, net, vases");

  MainInstall::install("fruit", *this);
  MainInstall::install("fruit crates", *this);
  MainInstall::install("seagulls", *this);
  MainInstall::install("clouds", *this);
  MainInstall::install("sea ramps", *this);
  MainInstall::install("giant monke", *this);
  co_await _stage("fruit prewarm, crates, seagulls");

  MainInstall::install("grass", *this);
  co_await _stage("grass");

  MainInstall::install("door torches", *this);
  if (Settings* st = Settings::get()) {
    // The avatar wears the fur the settings name, and follows when they change.
    _my_fur = st->fur;
    if (avatar) avatar->set_fur(Settings::fur_color(st->fur));
    ItemModels::set_fur(Settings::fur_color(st->fur));
    st->changed.connect(this, [this] {
      Settings* now = Settings::get();
      if (!now || now->fur == _my_fur) return;
      _my_fur = now->fur;
      if (avatar) avatar->set_fur(Settings::fur_color(now->fur));
      ItemModels::set_fur(Settings::fur_color(now->fur));
    });
  }
  _f8 = Input::add_listener(this, [](InputEvent& ev) {
    // F8 switches the art style off and on (the look follows the settings' change).
    if (ev.handled || !ev.is_key_pressed(Key::F8)) return;
    if (Settings* st = Settings::get()) {
      st->art_off = !st->art_off;
      st->changed.emit();
      ev.handled = true;
    }
  }, Input::Pass::UNHANDLED);
  ui = MainInstall::install("ui", *this);
  if (MonkeUi* u = interface_root()) {
    // Starter fruit; a saved bag takes their place when it is restored. They go straight into the
    // bag, already seen: a first-find reveal would play unseen behind the loading screen.
    for (const auto& [id, n] : STARTER_FRUIT) {
      u->seen.insert(id);
      u->inventory->add(id, n);
    }
    u->refresh();
  }
  MainInstall::install("wrist menu", *this);
  if (auto* walk = dynamic_cast<FlatWalk*>(get_node("FlatWalk"))) {
    ObjectRef<MainScene> self(this);
    walk->menu_open = [self] {
      MonkeUi* u = self.valid() ? self.get()->interface_root() : nullptr;
      return (u && u->menu && u->menu->open) || (ModMenu::local && ModMenu::local->open);
    };
  }
  bow = MainInstall::install("bow", *this);
  if (map) places["spawn chest"] = HubPlaces::spawn_chest(spawn, [this](const Vec3& p) { return ground_at(p); });
  MainInstall::install("archery target", *this);
  reward_fx = MainInstall::install("reward presenter", *this);
  MainInstall::install("tutorial quests", *this);
  chest = MainInstall::install("spawn chest", *this);
  co_await _stage("ui, bow, target, chest");

  if (map) {
    Ground floor = [this](const Vec3& p) { return hall_floor(p); };
    if (auto t = HubPlaces::town_chest(view)) places["town chest"] = *t;
    places["market"] = HubPlaces::station(view, "Market", spawn, HubPlaces::TRADER_FROM_SPAWN, floor);
    places["smith"] = HubPlaces::station(view, "Smith", spawn, HubPlaces::SMITH_FROM_SPAWN, floor);
    if (auto r = HubPlaces::marker(view, "Raft"))
      places["raft"] = *r;
    else
      places["raft"] = HubPlaces::raft_spot(spawn, [this](const Vec3& p) { return ground_at(p); });
  }
  town_chest = MainInstall::install("town chest", *this);
  market = MainInstall::install("market", *this);
  smith = MainInstall::install("smith", *this);
  raft = MainInstall::install("raft", *this);
  drone = MainInstall::install("stream drone", *this);
  co_await _stage("town chest, market, smith, raft");

  if (places.count("old man"))
    places["ship shop"] = HubPlaces::ship_shop_spot(places["old man"].at, spawn);
  if (places.count("raft")) {
    // From where the raft was first moored (the raft's place while it has not been).
    const Vec3 dock = std::isfinite(raft_dock.x) ? raft_dock : places["raft"].at;
    places["voyage desk"] = HubPlaces::desk_spot(dock, spawn, [this](const Vec3& p) { return ground_at(p); });
  }
  ship_shop = MainInstall::install("ship shop", *this);
  voyage_desk = MainInstall::install("voyage desk", *this);
  MainInstall::install("cove", *this);
  co_await _stage("voyages + Timmy's cove");

  MainInstall::install("sea chart", *this);
  co_await _stage("sea chart");

  MainInstall::install("island proxy", *this);
  Graphics::apply(this);
  if (Settings* s = Settings::get()) {
    _graphics_sig = s->graphics_sig();
    _has_graphics_sig = true;
    s->changed.connect(this, [this] {
      Settings* st = Settings::get();
      if (!st) return;
      Json sig = st->graphics_sig();
      if (_has_graphics_sig && sig == _graphics_sig) return;
      _graphics_sig = sig;
      _has_graphics_sig = true;
      Graphics::apply(this);
    });
  }
  co_await _stage("island proxy + graphics");

  if (join_drop && join_drop->black())
    if (Camera3D* cam = _head_camera()) _prewarm = ObjectRef<Node>(Prewarm::start(this, cam));
  co_await _stage("prewarm start");

  MainInstall::install("potion spawner", *this);
  MainInstall::install("combat", *this);
  co_await _stage("potions, combat, voyage net");

  MainInstall::install("mine caves hub", *this);
  while (caves_building && caves_building()) co_await t->next_frame();
  co_await t->physics_frame();
  co_await t->physics_frame();
  co_await _stage("2 physics frames");

  place_stump(*this);
  MainInstall::install("tutorial island", *this);
  co_await _stage("tutorial build");

  stump_site = MainInstall::install("stump", *this);
  if (Train* tr = Train::main) tr->target = ObjectRef<Node3D>(player);
  co_await _stage("quests + stump + tutorial slime");

  // A save may name a point to resume at, away from the hub (none unless resuming at a dock is on).
  std::optional<Vec3> launch;
  if (SaveGame::owns) launch = SaveGame::launch_point(spawn);
  if (launch && glm::length(Vec2(launch->x - spawn.x, launch->z - spawn.z)) > FAR_FOCUS_FROM) _far_focus = *launch;
  // The far islands move the loading screen themselves between 0.9 and 0.97.
  MainInstall::install("far islands", *this);
  // The far islands run their two passes in frames of their own; each sets its flag as it ends.
  while (far_building && far_building()) co_await t->next_frame();
  far_done = true;
  full_done = true;

  // The item models' files load and their builds queue on the work train (each once).
  ItemModels::warm();
  {
    const bool stats = Args::has_user("--stream-stats");
    uint64_t said = Time::ticks_msec();
    while ((Train::main && Train::main->busy()) || _prewarm.valid()) {
      if (stats && Time::ticks_msec() - said >= 2000) {
        said = Time::ticks_msec();
        print(strf("[load] waiting on: prewarm %s, train %s", _prewarm.valid() ? "yes" : "no",
                   Train::main && Train::main->busy() ? "busy" : "idle"));
      }
      co_await t->next_frame();
    }
  }
  co_await _stage("work train + prewarm frames");

  if (SaveGame::owns) {
    // The saved bag takes the place of the interface's bag as built (its starter fruit), and the
    // save game owns that one bag from here on.
    MonkeUi* u = interface_root();
    SaveGame::start(this, u ? u->inventory : nullptr, player);
    // Progress from before two items existed gets those items once.
    if (u && u->inventory) u->inventory->split_old_upgrades();
    if (u) u->refresh();
  }
  hide_unowned_raft();
  if (launch) {
    Task down = set_down_at(*launch);
    co_await down;
  }
  if (Train* tr = Train::main) tr->loading = false;
  ready_done = true;
  co_await _stage(PLAYABLE);
  // A movement replay prepared at start-up takes over the rig's tracking now that the world stands.
  if (MoveReplay::active && !Args::has_any("--spectator")) MoveReplay::attach(this, player, MoveReplay::wanted());

  world_done = true;
  // The islands' and the interface's builds are over: what they used on the way goes back.
  release_free_heap();
  if (!ArtStyle::apply_pending(this)) ArtStyle::apply(this, ArtStyle::wanted());
  if (!_world_loaded_sent) {
    _world_loaded_sent = true;
    world_loaded.emit();
  }
  if (Spectator::on) _attach_spectator();
  if (Args::has_user("--load-time")) {
    print(strf("[load] %6d ms  load time measured; quitting", static_cast<int>(Time::ticks_msec())));
    t->quit(0);
    co_return;
  }
  if (Args::has_user("--fly")) _add_fly_camera();
}

MonkeUi* MainScene::interface_root() const { return dynamic_cast<MonkeUi*>(ui); }

WornState MainScene::worn() const {
  WornState w;
  MonkeUi* u = interface_root();
  if (Inventory* bag = u && u->inventory ? u->inventory : SaveGame::bag())
    for (const auto& [slot, id] : bag->armour)
      if (!id.empty()) w.armour[slot] = id;
  w.stilts = HandStilts::worn;
  return w;
}

void MainScene::_wear() {
  WornState now = worn();
  if (_worn && *_worn == now) return;
  if (player && (player->stilt_len > 0.0f) != now.stilts) player->set_stilts(now.stilts);
  if (avatar) {
    if (!_worn || _worn->armour != now.armour) avatar->set_armour(now.armour);
    if (avatar->stilts_on != now.stilts) avatar->set_stilts(now.stilts);
  }
  _worn = std::move(now);
}

void MainScene::prewarm_item_files() { ItemModels::warm(); }

void MainScene::prewarm_item_model(const std::string& id) { ItemModels::mesh(id); }

std::vector<std::pair<std::string, std::shared_ptr<Mesh>>> MainScene::prewarm_item_cache() const {
  std::vector<std::pair<std::string, std::shared_ptr<Mesh>>> out;
  for (const ItemRow& row : ItemTable::ITEMS())
    if (ItemModels::is_cached(row.id)) out.emplace_back(row.id, ItemModels::mesh(row.id));
  return out;
}

Task MainScene::set_down_at(Vec3 back) {
  player->teleport_safe(back);
  // The spawn guard holds the player until the ground there is found.
  for (int i = 0; i < SET_DOWN_MAX_STEPS && player->guard && player->guard->holding; ++i)
    co_await tree()->physics_frame();
  if (join_drop) join_drop->spawn = player->global_position();
}

void MainScene::_fix_label(Node* n) {
  auto* l = dynamic_cast<Label3D*>(n);
  // Only labels nobody ordered themselves qualify; the interface orders its text with its cards.
  if (!l || l->alpha_cut || l->render_priority != 0 || l->outline_render_priority != -1) return;
  for (Node* up = l->parent(); up; up = up->parent())
    if (dynamic_cast<MonkeUi*>(up)) return;
  if (l->no_depth_test) {
    l->render_priority = LABEL_PRIORITY;
    l->outline_render_priority = LABEL_PRIORITY - 1;
    return;
  }
  const int p = _under ? LABEL_UNDER : LABEL_PRIORITY;
  l->render_priority = p;
  l->outline_render_priority = p - 1;
  _labels.emplace_back(l);
}

void MainScene::_watch_labels() {
  Camera3D* cam = tree()->current_camera();
  const bool under = cam && cam->global_position().y < UNDER_WATER_BELOW;
  if (under == _under) return;
  _under = under;
  _label_cam = cam ? cam->global_position() : Vec3(0.0f);
  std::erase_if(_labels, [](const ObjectRef<Node>& r) { return !r.valid(); });
  _label_scan = 0;
  _near_labels.clear();
  _far_labels.clear();
  _queue_label_step();
}

void MainScene::_queue_label_step() {
  if (_label_queued) return;
  _label_queued = true;
  ObjectRef<MainScene> self(this);
  auto job = [self] {
    if (MainScene* m = self.get()) {
      m->_label_queued = false;
      m->_label_step();
    }
  };
  if (Train* t = Train::main)
    t->add(this, job, std::nullopt, -1.0, "label_sea");
  else
    call_deferred(job);
}

void MainScene::_label_step() {
  const int p = _under ? LABEL_UNDER : LABEL_PRIORITY;
  if (_label_scan >= 0) {
    // A diving camera changes the nearest labels first; the scan is spread over steps.
    for (int k = 0; k < LABEL_SCAN && _label_scan < int(_labels.size()); ++k) {
      auto* l = dynamic_cast<Label3D*>(_labels[size_t(_label_scan++)].get());
      if (!l || l->render_priority == p) continue;
      (glm::length(l->global_position() - _label_cam) <= LABEL_NEAR ? _near_labels : _far_labels).emplace_back(l);
    }
    if (_label_scan >= int(_labels.size())) _label_scan = -1;
  }
  for (int changed = 0; changed < LABEL_SWAP && !(_near_labels.empty() && _far_labels.empty());) {
    auto& list = _near_labels.empty() ? _far_labels : _near_labels;
    auto* l = dynamic_cast<Label3D*>(list.back().get());
    list.pop_back();
    if (!l || l->render_priority == p) continue;
    l->render_priority = p;
    l->outline_render_priority = p - 1;
    ++changed;
  }
  if (!(_label_scan < 0 && _near_labels.empty() && _far_labels.empty())) _queue_label_step();
}

void MainScene::_add_fly_camera() {
  auto* cam = create_child<Camera3D>("FlyCamera");
  cam->near = 0.05f;
  cam->set_position(spawn + FLY_FROM);
  cam->create_child<DesktopCameraController>()->speed = 8.0f;
  cam->make_current();
  if (avatar) avatar->set_first_person(false);
  print("Main: free flight: W, A, S, D to fly, Q and E down and up, right mouse button to look");
}

void MainScene::_pose_raw() {
  // While the gate is shut the player sees their hands inside its box.
  std::array<Vec3, 2> tg = player->hand_targets();
  const Basis yaw = Basis::from_axis_angle(Vec3(0, 1, 0), player->look_yaw);
  std::array<Transform3D, 2> hands{Transform3D(yaw * player->flat_basis[0], tg[0]),
                                   Transform3D(yaw * player->flat_basis[1], tg[1])};
  if (player->vr) hands = {player->hand_transform(0), player->hand_transform(1)};
  avatar->pose(player->head_transform(), hands, player->curl);
}

void MainScene::_pose() {
  auto* blade = dynamic_cast<MonkeSword*>(sword);
  const int holder = blade && blade->visible() ? blade->holder : -1;
  Posed now{player->head_transform(),
            {player->hand_transform(0), player->hand_transform(1)},
            player->curl,
            {holder == 0, holder == 1},
            avatar->global_transform(),
            avatar->first_person()};
  // A hand on the raft's controls closes on them, and the tiller hand's grip sits on the pole.
  if (auto* r = dynamic_cast<Raft*>(raft))
    for (int h = 0; h < 2; ++h) {
      if (!r->holding(h)) continue;
      now.curl[size_t(h)].v = {1.0f, 1.0f, 1.0f};
      if (r->on_tiller(h))
        now.hands[size_t(h)].origin += r->held_point() - avatar->grip_transform(h).origin +
                                       (_last_posed ? _last_posed->hands[size_t(h)].origin - now.hands[size_t(h)].origin : Vec3(0.0f));
    }
  // The pose is recomputed only when one of its inputs changed.
  if (_last_posed && *_last_posed == now) return;
  avatar->pose(now.head, now.hands, now.curl, now.held);
  _last_posed = now;
  ++posings;
}

void MainScene::process(double dt) {
  if (_stopped) return;
  if (ready_done && !tree()->paused()) WebProfile::tick(dt);
  if (ready_done) _watch_labels();
  if (!player || !avatar) return;
  if (!ready_done) {
    if (lockout && !lockout->open) _pose_raw();
    return;
  }
  _wear();
  _pose();
  // The held weapon follows the posed hands, except while the desktop spectator watches.
  if (auto* blade = dynamic_cast<MonkeSword*>(sword); blade && !spectating) blade->tick(avatar, player->grip, dt);
}

// After the online gate: whether this run spectates (a moderator account, or a replay file given),
// and how the connection service joins (as a watcher of the room asked for).
void MainScene::_decide_spectating() {
  if (!Spectator::wanted()) return;
  Spectator::replay_path = SpectatorReplay::wanted();
  Spectator::on = !Spectator::replay_path.empty() || Spectator::allowed();
  spectating = Spectator::on;
  if (Net* n = Net::main) {
    n->spectator = Spectator::on && Spectator::replay_path.empty();
    n->spectate_room = Spectator::room_arg();
  }
  if (!Spectator::on) {
    Backend* b = Backend::main;
    print(strf("Spectator: account %s is not a moderator; the game starts as a normal player",
               b && !b->uid.empty() ? b->uid.substr(0, 8).c_str() : "(not signed in)"));
  }
}

void MainScene::_attach_spectator() {
  Spectator::Parts parts;
  parts.player = player;
  parts.avatar = avatar;
  parts.sword = dynamic_cast<Node3D*>(sword);
  parts.bow = dynamic_cast<Node3D*>(bow);
  parts.day_night = dynamic_cast<DayNight*>(day_night);
  parts.join_drop = join_drop;
  if (map) parts.spawn = spawn;
  ObjectRef<Node> hub_ref(net);
  parts.net = [hub_ref]() -> Spectator::Puppets {
    auto* hub = dynamic_cast<MonkeNet*>(hub_ref.get());
    return hub ? hub->remotes : Spectator::Puppets{};
  };
  Spectator::attach(this, parts);
}

}  // namespace vt
