#pragma once
// Sea: the one model of the water that everything afloat or swimming asks (the swell shaped by the
// sea map, the whirlpool, the trench a sea boss opens, the raft's calm patch and wake), and the node
// that draws it. The model is process-wide, so it answers before the node is built and without a
// reference to it; the node owns the meshes and the sea material and feeds the shader its clock.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/vec.h"

namespace vt {

class Image;
class Material;
class ShaderMaterial;

class Sea : public Node3D {
 public:
  static constexpr int SURFACE_CELLS = 160;
  static constexpr int FLOOR_CELLS = 128;
  static constexpr float FLOOR_GAP = 1.6f;
  static constexpr float HORIZON = 9000.0f;
  static constexpr Vec3 VORTEX_CENTRE{150.0f, 0.0f, 120.0f};
  static constexpr float VORTEX_RADIUS = 32.0f;
  static constexpr float VORTEX_DEPTH = 7.0f;
  static constexpr float VORTEX_CORE = 0.18f;
  static constexpr float RAFT_RADIUS = 1.25f;
  static constexpr int WAKE_N = 20;
  static constexpr float WAKE_STEP = 0.25f;
  static constexpr float WAKE_LIFE = 6.0f;
  static constexpr float WAKE_MOVING = 0.3f;  // slower than this the raft lays no trail
  // The wave clock wraps on a whole number of every swell component's periods (their angular
  // speeds 0.7, 0.5 and 0.35 rad/s all turn a whole number of times in 40 pi seconds), so the
  // swell runs on through the wrap without a jump; 28 such spans are just under an hour.
  static constexpr double WAVE_PERIOD = 28.0 * 40.0 * 3.14159265358979323846;

  static constexpr const char* DATA_PATH = "res://data/sea.json";
  static constexpr const char* MAP_PATH = "res://assets/textures/sea_map.png";
  static constexpr const char* SHADER_PATH = "res://world/sea/sea.glsl";

  // What "data/sea.json" says; defaults where the file is missing or damaged.
  struct Data {
    float x = 0.0f, z = 0.0f, size_x = 1.0f, size_z = 1.0f;
    float level = 0.0f;
    float max_depth = 30.0f;
    float max_shore = 60.0f;
    bool ok = false;  // read from a sound file
  };
  using Mask = std::array<float, 3>;  // shore factor, depth factor, blue mask

  explicit Sea(std::string name = "Sea") : Node3D(std::move(name)) {}
  ~Sea() override;
  std::string class_name() const override { return "Sea"; }
  void process(double dt) override;

  // Reads the data file and the map, makes the process-wide map state and the sea material, and adds
  // the surface, horizon skirt, whirlpool disc, floor and deep skirt. The floor material is the sea
  // floor's (the hub's sand). A second call adds nothing.
  void build(const std::shared_ptr<Material>& floor, const std::string& data_path = DATA_PATH,
             const std::string& map_path = MAP_PATH);
  const Data& data() const { return _data; }

  // --- the model (process-wide) -------------------------------------------------------------------
  static float wave(float x, float z, double t);
  static float wave_swell(float x, float z, double t);
  // The three factors at (x, z), none while no map is loaded. wave = wave_swell * the three.
  static std::optional<Mask> wave_mask(float x, float z);
  // The wave clock (s): the game time of the world's fixed steps (the wall clock without a scene
  // tree), wrapped on WAVE_PERIOD.
  static double sea_time();
  static float vortex_k(const Vec3& p);
  static float vortex_dip(const Vec3& p);
  static Vec3 vortex_flow(const Vec3& p);
  static void set_trench(const Vec3& at, float hole_radius, float depth, float flat_radius);
  static float trench_dip(const Vec3& p);
  static std::array<float, 4> trench() { return _trench; }
  static void set_raft(const Vec3& pos, float radius, float speed = 0.0f);
  static void raft_update(const Vec3& pos, float speed, float dt);
  // The wake trail, newest first: (x, z, age, speed); empty before the raft's first update.
  static const std::vector<Vec4>& wake() { return _wake; }
  // The calm patch last sent to the shaders (x, speed, z, radius).
  static Vec4 calm_sent() { return _calm_sent; }
  // How many times the wake was handed to the sea material (the settled trail is not sent again).
  static int wake_sends() { return _wake_sends; }

  // Loads "data/sea.json" (none when missing or damaged: one line naming it) and the map image it
  // covers (none when missing, damaged or empty: one line naming it). A sound pair becomes the
  // process-wide map; otherwise the model runs unmasked. Returns what the data file said, or the
  // defaults.
  static Data load(const std::string& data_path = DATA_PATH, const std::string& map_path = MAP_PATH);
  // Sets the process-wide map from an image (none: no map) and its data.
  static void set_map(const Image* map, const Data& d);
  // Back to the state of a fresh process: no map, no trench, no wake, no material.
  static void reset();
  static bool has_map() { return !_red.empty(); }

  // The warp of a grid fraction that gathers vertices towards the middle of the area.
  static float warp(float s);
  // The map's red at a fraction of the area, read as the floor grid reads it.
  static float floor_red(float u, float v);

 private:
  static int _pixel(float x, float z);
  static void _send_wake();

  Data _data;
  std::shared_ptr<ShaderMaterial> _mat;

  static inline std::array<float, 4> _trench{0.0f, 0.0f, 0.0f, 0.0f};
  static inline float _floor_r = 0.0f;
  static inline std::shared_ptr<ShaderMaterial> _material;
  static inline std::vector<Vec4> _wake;
  static inline float _since_newest = 0.0f;
  static inline const ShaderMaterial* _settled_in = nullptr;
  static inline Vec4 _calm_sent{1e30f, 1e30f, 1e30f, 1e30f};
  static inline bool _calm_any = false;
  static inline int _wake_sends = 0;
  // The map, read once into plain channels; the area and the scales.
  static inline std::vector<float> _red, _green, _blue;
  static inline int _w = 0, _h = 0;
  static inline Vec4 _area{0.0f, 0.0f, 1.0f, 1.0f};
  static inline float _depth_scale = 30.0f, _shore_scale = 60.0f;
};

}  // namespace vt
