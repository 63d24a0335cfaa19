#pragma once
// MineCave: one mine. A wooden gate set into a rock mound on the ground with a miner beside it, and
// a helical tunnel of ore rooms built 260 m straight above the gate and entered by teleport. The
// tunnel is put up in small work-train jobs (rooms, then rock chunks, then the dressing) and stays
// hidden until the player walks through the gate. Inside, the held pick (or any held item) mines
// the veins; the pick's tier decides what gives way, its power how many hits it takes. Broken veins
// grow back on the cave's clock; geodes come and go by the clock hour, the same for every player.
// The cave slimes are woken and put to rest room by room. Nothing here is sent to other peers;
// only the miner's flag is saved.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/noise.h"
#include "engine/math/rng.h"
#include "engine/math/transform3d.h"
#include "enemies/cave_spawner.h"
#include "engine/physics/static_body_3d.h"
#include "game/save/away_place.h"

namespace vt {

class AudioPlayer3D;
class CPUParticles3D;
class DayNight;
class Inventory;
class Material;
class MeshInstance3D;
class MonkeAvatar;
class KingdomIsland;
class MonkePlayer;
class MonkeSword;
class MonkeUi;
class QuestNpc;
class ShaderMaterial;


// The height of the ground under a world point (NaN where there is none).
using GroundProbe = std::function<float(const Vec3&)>;

struct OreRow {
  const char* kind;
  const char* item;
  int hits;
  int min_hits;
  int yield_lo, yield_hi;
  int tier;
  double regrow;
  const char* extra;  // "" for none
  int extra_lo, extra_hi;
  Color rock, fleck;
};

struct LevelRow {
  std::vector<std::pair<const char*, int>> veins;
  int foes;
  bool geode;
};

struct MineCaveSpec {
  std::string id;
  std::string title;
  int start = 0;
};

struct OreVein {
  std::string kind;
  Node3D* node = nullptr;
  int hits = 0;
  bool broken = false;
  std::vector<MeshInstance3D*> lumps;
  MeshInstance3D* rock = nullptr;  // a geode's disc
  std::vector<MeshInstance3D*> crystals;
  std::string key;
  int room = -1;
  int level = 0;
  Vec3 local{0.0f};
  Vec3 pos{0.0f};
  float floor = 0.0f;
  bool absent = false;
  std::shared_ptr<ShaderMaterial> geode_mat;  // a geode's own copy (its flash and crack)
  bool valid() const { return node != nullptr; }
};

// What the main scene hands the caves: the world they stand in and the player's pieces.
struct MineSite {
  Node* parent = nullptr;  // the caves are added here
  Vec3 spawn{0.0f};
  GroundProbe ground;
  // Whether a point of the ground lies under water (a lake counts as the sea); empty: never.
  std::function<bool(const Vec3&)> wet;
  MonkePlayer* player = nullptr;
  MonkeAvatar* avatar = nullptr;
  MonkeSword* sword = nullptr;
  DayNight* day_night = nullptr;
  // The bag and the interface root, asked when needed (the bag the save restores comes late).
  std::function<Inventory*()> bag;
  std::function<MonkeUi*()> ui;
  CaveSpawner* foes = nullptr;
  // The positions of the choppable trees a gate keeps clear of.
  std::vector<Vec3> trees;
  // The fort island (spec id "fort_coconut") the second cave stands on, or none.
  KingdomIsland* fort = nullptr;
};

class MineCave : public Node3D, public CaveRooms, public AwayPlace {
 public:
  static constexpr const char* GROUP = "mine_caves";
  // Geometry, metres.
  static constexpr float SKY_Y = 260.0f;
  static constexpr float R = 16.0f;
  static constexpr float PITCH = 14.0f;
  static constexpr float ENT = 10.0f;
  static constexpr float LVL_TURN = 0.6f;
  static constexpr double TAU = 6.283185307179586;
  static constexpr float LVL_ARC = float(TAU * 16.0 * 0.6);
  static constexpr float TUN_W = 2.8f, TUN_H = 4.4f, CAV_W = 6.5f, CAV_H = 8.0f;
  static constexpr float DS = 0.8f;
  static constexpr int ARCH = 18, FLOOR_N = 6, RING = 24, CHUNK = 12, BEAM_EVERY = 5;
  static constexpr float RAIL_GAUGE = 0.9f, RAIL_SEG = 1.6f, SLEEPER = 0.75f, SLEEPER_H = 0.06f;
  static constexpr float START_PER_M = 400.0f;
  static constexpr Vec3 HUB_GATE{-113.5f, 0.0f, -94.0f};
  static constexpr Vec3 HUB_FACE{0.0f, 0.0f, 1.0f};
  // How far the ground 7 m round a gate spot may rise or fall from it.
  static constexpr float LEVEL_WITHIN = 2.0f;
  // Where the gate's own spot will not do, rings round it this far apart, out to this reach.
  static constexpr float NEAR_STEP = 8.0f, NEAR_REACH = 96.0f;
  static constexpr int NEAR_ANGLES = 24;
  // How far round the fort's fixed offsets a level spot is looked for when none of them is.
  static constexpr float FORT_REACH = 24.0f;
  // The mound.
  static constexpr float SLOT_X = 1.8f, SLOT_Z = -3.6f, MOUND_RX = 8.5f, MOUND_Z0 = -6.5f, MOUND_RZ = 7.5f;
  static constexpr float MOUND_SINK = 1.2f, MOUND_H = 7.0f, MOUND_STEP = 1.1f;
  // Mining.
  static constexpr int HITS_MIN = 3;
  static constexpr double REGROW = 240.0, GEODE_WINDOW = 3600.0;
  static constexpr float GEODE_CHANCE = 0.06f;
  static constexpr float REACH = 0.6f, HIT_SPEED = 2.0f;
  static constexpr double HIT_GAP = 0.35, COOL_DOWN = 2.0, FLASH = 0.09, POP_TIME = 0.16;
  static constexpr float ENTER_X = 1.15f;
  // At the desk: how far from the eye, and how near the view's middle (cosine), a struck vein lies.
  static constexpr float DESK_REACH = 2.4f, DESK_CONE = 0.94f;
  static constexpr int GEODE_SHARDS = 8;
  static constexpr int CHIPS = 3, CHUNKS = 10, SHARDS = 10, BITS = 12;
  static constexpr double SHARD_LIFE = 0.9, BIT_LIFE = 0.8;
  static constexpr float CHUNK_SIZE = 0.16f;
  static constexpr double CHUNK_POP = 0.32, CHUNK_REST = 0.38, CHUNK_FLY = 0.32, GHOST_LIFE = 0.9;
  static constexpr const char* STARTER_PICK = "timber_pickaxe";
  static constexpr const char* ROCK_SHADER = "res://world/mine/cave_rock.glsl";
  static constexpr const char* GEODE_SHADER = "res://world/mine/geode.glsl";
  static constexpr const char* CRYSTAL_SHADER = "res://world/mine/crystal.glsl";
  static constexpr const char* MOUTH_SHADER = "res://world/mine/cave_mouth.glsl";

  static const std::vector<OreRow>& ORES();
  static const OreRow* ore(const std::string& kind);
  static const std::array<LevelRow, 5>& LEVELS();
  static const std::array<MineCaveSpec, 2>& CAVES();

  explicit MineCave(std::string name = "MineCave");
  ~MineCave() override;
  std::string class_name() const override { return "MineCave"; }

  // The caves of a part ("hub", "kingdoms", "all") placed on the site; the fort cave stands on the
  // site's fort island, and without one "kingdoms" makes none.
  static std::vector<MineCave*> install(const MineSite& site, const std::string& part = "all");
  static int start_level(float distance);
  // Where the hub's gate goes and which way it faces, by the placing rules.
  struct Spot {
    Vec3 at{0.0f};
    Vec3 face{0.0f, 0.0f, 1.0f};
  };
  // clear(spot, strict) says whether a spot is free: strictly (no tree within 7.5 m, nothing in the
  // box behind it) or loosely (no tree where the mound, doorway and approach stand).
  // Where the fort's gate goes on its island (world space, facing the island's centre): the first
  // of the fixed offsets, moved to the island's nearest flat spot, that is free within 8 m and
  // clear; else the flat spot of the first, unchecked.
  static constexpr std::array<Vec2, 7> FORT_SPOTS{Vec2(24, 2),   Vec2(-20, 10), Vec2(10, -24), Vec2(-28, -8),
                                                  Vec2(30, -14), Vec2(0, 24),   Vec2(-10, -30)};
  static Spot fort_spot(const KingdomIsland& fort, const std::function<bool(const Spot&, bool)>& clear);
  // Whether (x, z) is dry and the ground 7 m off on either axis is dry and within LEVEL_WITHIN of it.
  static bool level_round(const std::function<float(float, float)>& g, const std::function<bool(float, float)>& dry,
                          float x, float z);
  static Spot hub_spot(const Vec3& spawn, const GroundProbe& ground, const std::function<bool(const Spot&, bool)>& clear,
                       const std::function<bool(const Vec3&)>& wet = {});

  // The fields others read.
  MineSite site;
  MineCaveSpec spec;
  Node3D* gate = nullptr;
  Node3D* mound = nullptr;
  QuestNpc* npc = nullptr;
  Node3D* cave = nullptr;
  StaticBody3D* body = nullptr;
  Vec3 origin{0.0f};
  int room_i = -1;
  std::set<int> awake;
  std::map<std::string, OreVein> ores;
  std::map<std::string, double> broken;
  std::vector<Transform3D> lanterns;
  std::map<std::string, double> stats{{"entered", 0}, {"left", 0},   {"mined", 0},   {"regrown", 0},
                                      {"built", 0},   {"build_ms", 0}, {"worst_job", 0}, {"mound_ms", 0},
                                      {"blocked", 0}, {"geodes", 0},  {"needs_pick", 0}, {"picks_given", 0}};
  // The cave's clock in seconds: the system's Unix time unless its owner fills it.
  std::function<double()> clock;
  // Called for each item a vein gives (item id, count), after the bag has it.
  Signal<std::string, int64_t> mined;

  void build_gate(const Vec3& at, const Vec3& face);
  void ensure_mound();
  void ensure_built();
  bool is_built() const;
  bool mound_built() const;
  int job_count() const { return int(_jobs.size()); }
  void run_job(int j);
  Vec3 exit_point() const;
  Vec3 door_world() const;
  // The ground kept bare of grass (centre, radius): the doorway and the walk up to it, and the
  // miner's stand, so neither hides in it.
  std::vector<std::pair<Vec3, float>> grass_clearings() const;

  // The tunnel's path.
  int room_count() const { return _rooms; }
  int level_of(int i) const override { return spec.start + i; }
  float total_len() const { return ENT + float(_rooms) * LVL_ARC; }
  static Vec3 path_local(float s);
  static Vec3 path_fwd(float s);
  static Vec3 path_right(float s);
  Vec3 point(float s, float x = 0.0f, float y = 0.0f) const;
  float path_s(const Vec3& world) const;
  int level_at(float s) const;
  float chamber(float s) const;
  Vec2 dims(float s) const;
  Vec3 wall_local(float s, float phi) const;

  // For the cave slimes.
  std::vector<Vec3> foe_spots(int i) const override;
  float floor_at(const Vec3& at, int i) const override;
  int foes_at(int depth) const override;
  bool holds_player() const override { return room_i >= 0; }

  // Mining.
  void enter();
  void leave();
  int hits_needed(const std::string& kind) const;
  static std::string pick_for(int tier);
  double now() const;
  OreVein* ore_at(const Vec3& world, float reach = REACH);
  // The whole vein nearest the middle of a desk player's view, within reach, or none.
  OreVein* desk_aim(const Transform3D& eye);
  bool hit_ore(OreVein* vein, const Vec3& swing = Vec3(0.0f));
  bool give_pick();
  void regrow_due();
  void sync_rooms(const Vec3& p);
  void roll_geodes();

  std::shared_ptr<Material> mat(const std::string& kind);

  void process(double dt) override;
  void physics_process(double dt) override;

 private:
  struct Job {
    std::string kind;  // "room", "chunk", "dress"
    int room = -1, part = 0, chunk = -1;
    bool done = false;
  };
  void _queue_mound();
  void _mound_row(int row);
  void _mound_mesh();
  float _mound_height(float x, float z) const;
  void _queue_build();
  void _run(const Job& job);
  void _build_level(int i, int part);
  void _chunk_rock(int c);
  void _chunk_props(int c);
  void _chunk_mesh(int c);
  void _dress();
  void _add_vein(const std::string& kind, int level, int room, int n, float frac, int side, float height);
  void _add_geode(int level, int room);
  Transform3D _wall_spot(float s, int side, float height) const;
  void _close();
  void _keep(Node* n);
  void _miner_talk();
  void _face(const Vec3& dir);
  void _make_fx();
  void _ease(double dt);
  struct Chunk {
    MeshInstance3D* node = nullptr;
    bool live = false;
    double t = 0.0;
    Vec3 from{0.0f}, land{0.0f}, spin{0.0f};
  };
  std::vector<Chunk> _chunk_pool;
  void _launch(const OreVein& v, const Vec3& out, const std::string& item, int n, Rng& rng);
  void _fly(double dt);
  void _show_ghost(const OreVein& v, const Vec3& out, const std::string& pick);
  void _ghost_step(double dt);
  struct Shard {
    MeshInstance3D* node = nullptr;
    bool live = false;
    double t = 0.0;
    Vec3 at{0.0f}, vel{0.0f};
    Basis basis{};
  };
  std::vector<Shard> _shards;
  void _shard(const OreVein& v, const Vec3& out, const Transform3D& from, Rng& rng);
  void _shards_step(double dt);
  MeshInstance3D* _ghost = nullptr;
  Basis _ghost_pose;
  Vec3 _ghost_at{0.0f};
  double _ghost_t = 0.0;
  // Rock bits knocked off by a hit: they bounce on the tunnel floor under the vein and shrink away.
  struct Bit {
    MeshInstance3D* node = nullptr;
    bool live = false;
    double t = 0.0;
    Vec3 at{0.0f}, vel{0.0f};
    float size = 0.0f, floor = 0.0f;
  };
  std::vector<Bit> _bits;
  size_t _next_bit = 0;
  void _bit(const OreVein& v, const Vec3& out, Rng& rng);
  void _bits_step(double dt);
  std::map<std::string, std::pair<double, float>> _pops;  // vein key: time since the hit, size
  std::map<std::string, double> _flash;                   // vein key: flash time left
  void _set_flash(OreVein& v, bool on);
  void _chip(const OreVein& v, const Vec3& out, const Color& colour, float strength);
  void _sound(AudioPlayer3D* p, const Vec3& at, float pitch, float db);
  std::vector<CPUParticles3D*> _chips;
  size_t _next_chip = 0;
  AudioPlayer3D* _crunch = nullptr;
  AudioPlayer3D* _crack = nullptr;
  AudioPlayer3D* _clink = nullptr;
  StaticBody3D* _job_body();
  std::unique_ptr<StaticBody3D> _pending_body;
  int _bodies = 0;
  void _show_vein(OreVein& v, bool on);

  int _rooms = 5;
  GradientNoise _wall_noise, _mound_noise;
  std::vector<Job> _jobs;
  std::vector<std::function<void()>> _mound_jobs;
  std::vector<bool> _mound_done;
  std::vector<float> _mx, _mz;
  std::vector<std::vector<Vec3>> _mound_rows;
  std::vector<std::vector<bool>> _mound_out;
  // Per chunk: the collision faces and the drawn surfaces by material.
  struct ChunkParts;
  std::vector<std::shared_ptr<ChunkParts>> _chunks;
  struct Prop;
  std::vector<Prop> _props;
  std::map<int, std::vector<std::array<float, 4>>> _vein_plan;
  StaticBody3D* _gate_body = nullptr;
  double _cool = 0.0;
  double _phys_time = 0.0, _last_hit = -1e9;
  std::vector<Vec3> _tool_prev;
  bool _hearing = false;
  std::map<std::string, std::shared_ptr<Material>> _mats;
};

}  // namespace vt
