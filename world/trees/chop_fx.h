#pragma once
// The one effects node of every choppable palm ("ChopFx"): chip sprays and flying chips of a hit,
// the puff, thud and floating axe of a strike with too weak a tool, the creak of a palm breaking,
// the dust and leaves of its landing, the logs that pop out of a fallen palm and fly to the player,
// and the three notch meshes that palms borrow while being chopped. Everything is made once (as
// one "chop_fx" job on the work train) and pooled; nothing is made or freed while chopping.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"

namespace vt {

class AudioPlayer3D;
class ChopTree;
class CPUParticles3D;
class Material;
class Mesh;
class MeshInstance3D;

class ChopFx : public Node3D {
 public:
  static constexpr int BITS = 18;
  static constexpr double BIT_LIFE = 0.9;
  static constexpr int DROPS = 12;
  static constexpr int NOTCHES = 3;
  static constexpr float LOG_SIZE = 0.7f;
  static constexpr float NUT_SIZE = 0.24f;
  static constexpr double DROP_POP = 0.38;
  static constexpr double DROP_REST = 0.5;
  static constexpr double DROP_FLY = 0.42;
  static constexpr double DROP_STAGGER = 0.07;
  static constexpr double GHOST_LIFE = 0.9;
  static constexpr const char* WOOD_TEX = "res://assets/textures/Wood_11-128x128.png";
  static constexpr const char* BARK_TEX = "res://assets/textures/palm/bark.png";
  static constexpr const char* NOTCH_SHADER = "res://world/trees/chop_notch.glsl";

  ChopFx();
  std::string class_name() const override { return "ChopFx"; }

  bool built = false;
  void build();

  void chunk(const Vec3& at, const Vec3& out, float floor_y, float k, bool last, const Vec3& crown, const Color& green);
  void thunk(const Vec3& at, const Vec3& out, const std::string& axe_id);
  void creak(const Vec3& at);
  void land(const Vec3& from, const Vec3& to, const Color& green);
  void pop_drops(const std::vector<std::string>& ids, const std::vector<Vec3>& spots, const std::vector<Vec3>& lands,
                 const Vec3& axis, bool bag, const Color& green);
  int notch_for(ChopTree* tree);
  void set_notch(int slot, const Transform3D& xf, float width, float up_h, float down_h, float depth, float radius);
  void flash_notch(int slot, float f);
  void free_notch(int slot);

  struct Chip {
    MeshInstance3D* node = nullptr;
    Vec3 vel{0.0f};
    double age = -1.0;
    float floor = 0.0f, size = 0.07f;
  };
  struct Drop {
    MeshInstance3D* node = nullptr;
    bool busy = false;
    double age = 0.0;
    Vec3 start{0.0f}, land{0.0f};
    Basis axis;
    Vec3 spin{0.0f};
    float size = LOG_SIZE;
    bool bag = true;
  };
  struct Notch {
    MeshInstance3D* node = nullptr;
    ObjectRef<ChopTree> holder;
    bool held = false;
  };
  std::array<Chip, BITS> chips;
  int next_chip = 0;
  std::array<Drop, DROPS> drops;
  std::array<Notch, NOTCHES> notches;
  MeshInstance3D* ghost = nullptr;
  double ghost_age = -1.0;
  Vec3 ghost_at{0.0f};
  std::string ghost_id = "axe";
  std::map<std::string, std::shared_ptr<Mesh>> ghost_meshes;
  CPUParticles3D *spray = nullptr, *puff = nullptr, *leaves = nullptr, *big_leaves = nullptr, *dust = nullptr;
  AudioPlayer3D *chunk_sfx = nullptr, *thunk_sfx = nullptr, *creak_sfx = nullptr, *thump_sfx = nullptr, *pop_sfx = nullptr;

  // The notch mesh: two strips of eight quads that the notch shader carves into the bark.
  static std::shared_ptr<Mesh> notch_mesh();
  int chips_flying() const;
  int drops_busy() const;
  // One frame of the animations (what process runs), for the benchmark.
  void _process_for_bench(double dt) { process(dt); }

 protected:
  void enter_tree() override;
  void process(double dt) override;

 private:
  void _chips(int n, const Vec3& at, const Vec3& out, float floor_y);
  void _play(AudioPlayer3D* p, const Vec3& at, float pitch, float db);
  void _step_chips(double dt);
  void _step_drops(double dt);
  void _step_ghost(double dt);
  static void _face(Node3D* n, const Vec3& at, const Vec3& out);
  std::shared_ptr<Mesh> _item(const std::string& id);
  std::shared_ptr<Material> _wood, _bark;
  Rng _rng{0xC40Fu};
};

}  // namespace vt
