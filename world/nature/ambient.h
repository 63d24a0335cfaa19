#pragma once
// Small, cheap pieces of the world's ambience: floating motes that take their night look as the
// sky turns, swarms of fireflies that a jar can scoop and that grow back, the field that places and
// wakes the swarms, and the soft light that floats beside the player's head after dark.
// Main thread only.
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/transform3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"

namespace vt {

class DayNight;
class HubMap;
class MeshInstance3D;
class OmniLight3D;
class ShaderMaterial;

// Tiny quads at fixed points, one instanced draw; dust, or snow on snowy islands.
class Motes : public MultiMeshInstance3D {
 public:
  static constexpr float SIZE = 0.09f;
  static constexpr float VIEW = 50.0f;
  static constexpr float MARGIN = 6.0f;
  static constexpr float EVERY = 0.5f;  // seconds between night steps
  static constexpr float STEP = 0.2f;   // night level change per step
  static constexpr const char* SHADER = "res://world/nature/motes.glsl";

  explicit Motes(std::string name = "Motes");
  std::string class_name() const override { return "Motes"; }

  DayNight* day_night = nullptr;
  void build(const std::vector<Vec3>& points, bool snow = false);
  float night() const { return _night; }
  const std::shared_ptr<ShaderMaterial>& material() const { return _mat; }

  void enter_tree() override;
  void process(double dt) override;

 private:
  std::shared_ptr<ShaderMaterial> _mat;
  float _night = 0.0f;
  double _timer = 0.0;
};

// Eight fireflies hovering round a point; a jar takes them one at a time and they grow back.
class FireflySwarm : public Node3D {
 public:
  static constexpr int MAX = 8;
  static constexpr double REGROW = 40.0;
  static constexpr float RADIUS = 1.3f;
  static constexpr const char* GROUP = "firefly_swarm";

  explicit FireflySwarm(std::string name = "FireflySwarm");
  std::string class_name() const override { return "FireflySwarm"; }

  int count = MAX;
  // Removes one firefly; false (and nothing changes) when the swarm is empty.
  bool take();
  // Advances the regrowth by the given seconds.
  void step(double seconds);
  CPUParticles3D* emitter() const { return _emitter; }

 private:
  void _sync_emitter();
  double _timer = 0.0;
  CPUParticles3D* _emitter = nullptr;
};

// Where the fireflies live: three swarms along each kingdom island's wild points, one at the foot of
// the hub's waterfall and four in a ring round the hub's spawn, set on the ground when the player
// first comes near.
class FireflyField : public Node {
 public:
  static constexpr int PER_ISLAND = 3;
  static constexpr float NEAR = 90.0f;
  static constexpr float SETTLE = 70.0f;  // horizontal distance at which a ring swarm is grounded
  static constexpr double EVERY = 0.5;
  static constexpr uint64_t SEED = 4141;

  // An island's placement and its wild points in its own frame.
  struct Wilds {
    Transform3D xf;
    std::vector<Vec3> points;
  };

  explicit FireflyField(std::string name = "Fireflies");
  std::string class_name() const override { return "FireflyField"; }

  // Creates "Fireflies" under main and builds its swarms. The map gives the spawn, the waterfall's
  // foot and the ground; without one only the islands' swarms are made.
  static FireflyField* install(Node* main, HubMap* map, Node3D* player, const std::vector<Wilds>& islands = {});

  FireflySwarm* add_swarm(const Vec3& p);
  // Three swarms spread evenly along an island's wild points (fewer when it has fewer).
  void add_island(const Wilds& w);
  // The foot of the hub's waterfall, or none when the map has no waterfall.
  static bool waterfall_foot(const HubMap* map, Vec3& out);

  std::vector<FireflySwarm*> swarms;
  std::vector<FireflySwarm*> ring;  // spawn-ring swarms not yet set on the ground
  ObjectRef<Node3D> player;
  HubMap* map = nullptr;
  // Suspends the field's updates (no time gathers while set).
  bool suspended = false;

  void tick(double d);
  void process(double dt) override;

 private:
  double _timer = 0.0;
};

// A small soft light beside the player's head: dark by full day, growing with the night, full in
// caves, dungeons, dimmed places and the tutorial.
class LightOrb : public Node3D {
 public:
  static constexpr Color COLOR{0.86f, 0.87f, 0.9f, 1.0f};
  static constexpr float RANGE = 2.5f;
  static constexpr float ENERGY = 0.55f;
  static constexpr Vec3 OFFSET{0.32f, 0.12f, 0.28f};
  static constexpr float FOLLOW = 6.0f;
  static constexpr float FADE = 0.5f;
  static constexpr float JUMP = 4.0f;
  static constexpr float SHOWN = 0.004f;
  static constexpr const char* SHADER = "res://world/nature/light_orb.glsl";

  explicit LightOrb(std::string name = "LightOrb");
  std::string class_name() const override { return "LightOrb"; }

  ObjectRef<Node3D> head;  // a freed head counts as missing
  // Whether the sky tutorial is showing (the head light then shines fully); a slot its owner fills,
  // empty (no tutorial) until then.
  static inline std::function<bool()> tutorial_shown;
  Vec3 target() const;
  void snap();
  float wanted_energy();
  float energy() const { return _energy; }
  OmniLight3D* light() const { return _light; }
  MeshInstance3D* ball() const { return _ball; }

  void enter_tree() override;
  void process(double dt) override;

 private:
  DayNight* _day_night();
  MeshInstance3D* _ball = nullptr;
  OmniLight3D* _light = nullptr;
  ObjectRef<DayNight> _dn;
  float _energy = -1.0f;  // below 0: not yet started
};

}  // namespace vt
