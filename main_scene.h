#pragma once
// MainScene: the scene the program opens. It decides what kind of process this is (a dedicated
// server hands over to the relay and leaves, since a server builds no world), loads the save, lets
// the online gate decide, and then builds the hub in named stages behind the loading screen until
// the world is playable. It keeps the central world objects as fields through which the features
// reach each other, and poses the local avatar every frame.
//
// Each feature that hangs objects on the main scene is one named step of MainInstall: a slot its
// owner fills with the installer. A step nobody has filled yet builds nothing; its stage still runs.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/transform3d.h"
#include "game/avatar/armour_look.h"
#include "player/hand_curl.h"
#include "world/look/prewarm_source.h"

namespace vt {

class Camera3D;
class HitSounds;
class JoinDrop;
class Lockout;
class MainScene;
class MonkeAvatar;
class MonkePlayer;
class MonkeUi;
class PlayerHealth;
class HurtVignette;

// The installers the start-up calls, by step name. An installer creates its nodes under the main
// scene, reads the fields it needs and returns its root (none when it is off or has nothing to build).
class MainInstall {
 public:
  using Fn = std::function<Node*(MainScene&)>;
  // Every step the start-up runs, in the order it runs them.
  static const std::vector<std::string>& steps();
  // Fills a step's slot; false (with a log line) for a name the start-up does not know.
  static bool fill(const std::string& step, Fn fn);
  // Fills a step only when nothing filled it before (the features that exist fill theirs so).
  static void fill_default(const std::string& step, Fn fn);
  static void clear(const std::string& step);
  static bool filled(const std::string& step);
  // Runs a step: its root, or none when the slot is empty or the feature built nothing.
  static Node* install(const std::string& step, MainScene& main);

 private:
  static std::map<std::string, Fn>& _slots();
};

// Where the hub's stations stand: at the view's marker nodes where it has them, else computed from
// the spawn and the ground. Heights come from the ground query given (the height under a point, or
// none where nothing is under it).
struct HubPlaces {
  using Ground = std::function<std::optional<float>(const Vec3&)>;
  static constexpr float TARGET_DISTANCE = 7.0f;
  static constexpr float TARGET_TURN = 0.9f;
  static constexpr Vec3 CHEST_FROM_SPAWN{2.2f, 0.0f, 2.2f};
  static constexpr Vec3 TRADER_FROM_SPAWN{3.0f, 0.0f, -3.0f};
  static constexpr Vec3 SMITH_FROM_SPAWN{-3.0f, 0.0f, -3.0f};
  static constexpr Vec3 FURNACE_IN_STUMP{-9.0f, 0.0f, 0.0f};
  static constexpr float RAFT_STEP = 0.5f;
  static constexpr int RAFT_STEPS = 400;
  static constexpr float RAFT_DEPTH = 1.4f;
  static constexpr float RAFT_PAST = 2.5f;
  static constexpr float RAFT_PROBE_Y = -5.0f;
  static constexpr float DESK_STEP = 0.5f;
  static constexpr int DESK_STEPS = 300;
  static constexpr float DESK_LAND = 0.3f;
  static constexpr float DESK_PAST = 2.0f;
  static constexpr float SHIP_SHOP_SIDE = 1.2f;
  static constexpr float HALL_RAY_UP = 2.0f;
  static constexpr float HALL_RAY_LENGTH = 30.0f;
  static constexpr float PROXY_MARGIN = 200.0f;

  struct Spot {
    Vec3 at{0.0f};
    Vec3 facing{0.0f, 0.0f, -1.0f};  // horizontal, unit
    bool marked = false;             // stood at a marker of the view
  };

  // A marker's stand (its world position) and facing (minus its local z), or none.
  static std::optional<Spot> marker(Node* view, const std::string& path);
  // The horizontal unit direction from a to b, or fallback when they are closer than 0.1 m.
  static Vec3 toward(const Vec3& a, const Vec3& b, const Vec3& fallback);
  static float height(const Ground& ground, const Vec3& p);

  static Vec3 target_spot(const Vec3& stand, const Vec3& facing, const Ground& ground);
  // The spawn chest's place and its yaw (turned to face the spawn).
  static Spot spawn_chest(const Vec3& spawn, const Ground& ground);
  // A trader or smith: at its marker, else at the spawn plus offset; facing the marker's way or the
  // spawn; its height from the hall floor.
  static Spot station(Node* view, const std::string& marker_name, const Vec3& spawn, const Vec3& offset,
                      const Ground& hall_floor);
  // The raft's mooring: from the spawn outwards until the water is deep enough (or the walk ends),
  // a little further; with its heading.
  static Spot raft_spot(const Vec3& spawn, const Ground& ground);
  static float raft_heading(const Vec3& spawn);
  // The voyage desk: from the dock toward the spawn until the ground is dry, a little further,
  // facing back toward the sea.
  static Spot desk_spot(const Vec3& dock, const Vec3& spawn, const Ground& ground);
  static Spot ship_shop_spot(const Vec3& old_man, const Vec3& spawn);
  // Only with "Village/LongHouse": the centre of its meshes' bounds, 0.1 m above the house, turned
  // as the house is.
  static std::optional<Spot> town_chest(Node* view);
  // The raft's role sign: the owner's name trimmed, in capitals, before "'S RAFT"; "RAFT" without one.
  static std::string raft_owner_text(const std::string& name);
};

class MainScene : public Node3D, public PrewarmSource {
 public:
  struct Stage {
    const char* name;
    const char* text;
    float fraction;
  };
  static const std::array<Stage, 19> STAGES;
  static constexpr const char* PLAYABLE = "save + hide world: PLAYABLE";
  // What a new bag holds before a saved bag takes its place.
  static constexpr std::array<std::pair<const char*, int64_t>, 3> STARTER_FRUIT = {{{"orange", 2}, {"green", 1}, {"banana", 1}}};
  static constexpr Vec3 START_AT{0.0f, 50.0f, 0.0f};
  static constexpr Vec3 FLY_FROM{0.0f, 1.0f, 4.0f};
  static constexpr int OWN_TAP_VOICES = 2;
  static constexpr int OTHER_TAP_VOICES = 6;
  static constexpr const char* HUB_SCENE = "world/map_view";
  static constexpr int LEAVE_PAUSE_MS = 150;
  // A launch point this far from the spawn (horizontally) points the far islands' build at it.
  static constexpr float FAR_FOCUS_FROM = 300.0f;
  static constexpr int SET_DOWN_MAX_STEPS = 600;
  // World text is ordered against the sea surface (drawn at priority 1): above it while the camera
  // is above the water, below it while the camera is under.
  static constexpr int LABEL_PRIORITY = 4;
  static constexpr int LABEL_UNDER = -3;
  static constexpr int LABEL_SCAN = 96;
  static constexpr int LABEL_SWAP = 3;
  static constexpr float LABEL_NEAR = 30.0f;
  static constexpr float UNDER_WATER_BELOW = -0.05f;

  MainScene() : Node3D("Main") {}
  ~MainScene() override;
  std::string class_name() const override { return "MainScene"; }
  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

  // The fields other features read.
  MonkePlayer* player = nullptr;
  MonkeAvatar* avatar = nullptr;
  JoinDrop* join_drop = nullptr;
  Node* day_night = nullptr;
  Node3D* view = nullptr;
  Node* map = nullptr;
  // The sandbars' streamer ("island streamer"), which the cove and the kingdom islands read.
  Node* islands = nullptr;
  Node* sword = nullptr;
  Node* old_man = nullptr;
  Node* net = nullptr;
  Node* ui = nullptr;
  Node* bow = nullptr;
  Node* reward_fx = nullptr;
  Node* chest = nullptr;
  Node* town_chest = nullptr;
  Node* market = nullptr;
  Node* smith = nullptr;
  Node* raft = nullptr;
  Vec3 raft_dock{std::numeric_limits<float>::infinity()};
  Node* drone = nullptr;
  Node* ship_shop = nullptr;
  Node* voyage_desk = nullptr;
  Node* stump_site = nullptr;
  std::vector<Node*> kingdoms;
  bool far_done = false;
  bool full_done = false;
  // The combat installation's player health and the hurt vignette on the head camera it drives.
  PlayerHealth* health = nullptr;
  HurtVignette* vignette = nullptr;
  bool ready_done = false;
  bool world_done = false;
  Vec3 _far_focus{std::numeric_limits<float>::infinity()};

  // The hub's spawn point (the map's place sets it).
  Vec3 spawn{0.0f};
  // The places of the hub's stations, by name ("old man", "archery target", "spawn chest", "town
  // chest", "market", "smith", "raft", "ship shop", "voyage desk"), as the start-up computes them.
  std::map<std::string, HubPlaces::Spot> places;
  // The height under a point on the hub (none without a hub or where nothing is under it), and the
  // floor of the village's halls there.
  std::optional<float> ground_at(const Vec3& p) const;
  std::optional<float> hall_floor(const Vec3& p) const;
  Lockout* lockout = nullptr;
  // The loading screen, when there is a display and its feature has filled the "loading screen" step.
  Node* loading = nullptr;
  bool spectating = false;

  // Emitted once, when the start-up has finished and the art style is applied.
  Signal<> world_loaded;
  // Every stage step, with its name (the last one is PLAYABLE).
  Signal<std::string> stage_done;
  // The loading screen's text and fraction moved (never back).
  Signal<std::string, float> loading_moved;
  // The loading screen follows this slot when it exists (its owner fills it).
  std::function<void(Node* screen, const std::string& text, float fraction)> loading_step;
  // Whether the mine caves are still putting up their mounds; start-up waits a frame at a time
  // until it answers false. The caves' installer fills it; empty, there is nothing to wait for.
  std::function<bool()> caves_building;
  // Whether the far islands are still being built; start-up waits a frame at a time until it
  // answers false. The far islands' installer fills it.
  std::function<bool()> far_building;

  std::string loading_text;
  float loading_fraction = 0.0f;
  int posings = 0;

  // Moves the loading screen's text and fraction (never back; a lower fraction is ignored).
  void move_loading(const std::string& text, float fraction);
  // The text and fraction of a stage in STAGES, or none.
  static const Stage* stage_of(const std::string& name);
  // Saves everything that is not on disk yet (the save game, the skill levels, every pending
  // background write).
  static void save_everything();
  // Fills the steps of the features that exist (those already filled are kept).
  static void install_defaults();
  // Puts the player down at a saved point: a safe teleport, the spawn guard's wait, and the join
  // drop's spawn there.
  Task set_down_at(Vec3 back);
  // Once the save is applied: a player who owns no raft (none in the bag, and the old man never
  // gave his) sees none; placing one from the bag shows it again.
  void hide_unowned_raft();

 private:
  Task _start();
  Task _stage(const std::string& name);
  void _say_sign_in();
  void _pose();
  // Puts what worn() says on the rig and the own avatar when it changed.
  void _wear();
  void _pose_raw();
  void _add_fly_camera();
  void _decide_spectating();
  void _attach_spectator();

 public:
  // The interface root the "ui" step made, or none.
  MonkeUi* interface_root() const;
  // What the local player wears: the bag's armour and the hand stilts. The rig, the own avatar and
  // the room read this one record.
  WornState worn() const;

  // The shader warm-up's questions.
  bool far_loaded() const override { return far_done; }
  bool full_built() const override { return full_done; }
  Node* prewarm_sword() const override { return sword; }
  void prewarm_item_files() override;
  void prewarm_item_model(const std::string& id) override;
  std::vector<std::pair<std::string, std::shared_ptr<Mesh>>> prewarm_item_cache() const override;

  // The camera the player looks through (the headset's in VR, else the flat one).
  Camera3D* _head_camera() const;

 private:

  uint64_t _stage_clock = 0;
  bool _stopped = false;
  Json _graphics_sig;
  bool _has_graphics_sig = false;
  ObjectRef<Node> _prewarm;
  ObjectRef<Node> _loading_ref;
  struct Posed {
    Transform3D head;
    std::array<Transform3D, 2> hands;
    std::array<HandCurl, 2> curl;
    std::array<bool, 2> held;
    Transform3D body;
    bool first_person;
    bool operator==(const Posed&) const = default;
  };
  std::optional<Posed> _last_posed;
  std::optional<WornState> _worn;
  bool _world_loaded_sent = false;
  std::array<int, 3> _my_fur{0, 0, 0};
  // Label ordering.
  void _fix_label(Node* n);
  void _watch_labels();
  void _label_step();
  void _queue_label_step();
  std::vector<ObjectRef<Node>> _labels;
  std::vector<ObjectRef<Node>> _near_labels, _far_labels;
  bool _under = false;
  Vec3 _label_cam{0.0f};
  int _label_scan = -1;
  bool _label_queued = false;

 public:
  bool under_water() const { return _under; }
  size_t tracked_labels() const { return _labels.size(); }

 private:
  int _f8 = 0;
};

}  // namespace vt
