#pragma once
// Prewarm: removes first-draw hitches from play. While the start-up still hides the view behind the
// join drop's cover, a node 0.7 m in front of the camera draws tiny copies ("ghosts") of one example
// of every distinct look of the built world, of every cached item model with its outline, of the
// registered run-time materials, of every 3D shader file of the game and of the distinct text
// styles and particle effects, for 8 frames (the last 4 with a light), and then frees itself.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/render_data.h"

namespace vt {

class Camera3D;
class GeometryInstance3D;
class MeshInstance3D;
class OmniLight3D;

class Prewarm : public Node3D {
 public:
  static constexpr int FRAMES = 8;
  static constexpr int LIT = 4;
  static constexpr float AHEAD = 0.7f;
  static constexpr int SLICE = 600;
  static constexpr int BATCH = 40;
  static constexpr int MAX_GHOSTS = 900;
  static constexpr int MAX_LABELS = 48;
  static constexpr int MAX_VERTS = 20000;
  // The item-model jobs sort behind the item models' file jobs (priority 0) on the build lane.
  static constexpr double ITEM_PRIO = 0.5;
  static const std::string GLYPHS;
  static const std::vector<std::string> SHADER_DIRS;

  // Makes the node "Prewarm" at (0, 0, -0.7) in the camera's space under the camera.
  static Prewarm* start(Node* main, Camera3D* cam);
  // Registers a material made at run time; its renderer state is built by a train job.
  static void register_material(const std::shared_ptr<Material>& m);
  // The shader key: 0 for none; a shader material's shader identity; else a hash of the
  // material's class and switches (never 0). Cached per material object when cache is set.
  static uint64_t shader_id(const Material* m, bool cache = true);
  // Shader key -> where it was first met.
  static const std::map<uint64_t, std::string>& warmed();
  // Forgets the class-wide state (tests).
  static void reset();

  Prewarm();
  std::string class_name() const override { return "Prewarm"; }
  int materials_drawn() const { return _drawn; }
  int frames_left() const { return _frames_left; }
  size_t candidate_count() const { return _best.size(); }

  void enter_tree() override;
  void process(double dt) override;

 private:
  struct Candidate {
    size_t verts = 0;
    std::shared_ptr<Mesh> mesh;
    std::shared_ptr<Material> material;
    bool overlay = false;
    ShadowCasting shadow = ShadowCasting::ON;
  };
  struct Todo {
    ObjectRef<Node> node;  // a text or particle node, or none for a mesh candidate
    Candidate cand;
  };
  void _queue(const std::string& word, std::function<void()> fn);
  void _offer(const std::shared_ptr<Mesh>& mesh, int surface, const std::shared_ptr<Material>& m, bool overlay,
              ShadowCasting shadow, const std::string& where);
  void _scan_step();
  void _scan_rest();
  void _make_ghosts();
  MeshInstance3D* _ghost_of(MeshInstance3D* src, const Vec3& at, float side);
  bool _ready() const;

  ObjectRef<Node> _main;
  int _frames_left = FRAMES;
  bool _scan_started = false;
  int _art_step = 0;
  std::vector<ObjectRef<Node>> _stack;
  std::map<std::string, Candidate> _best;
  std::vector<ObjectRef<Node>> _texts;
  std::vector<Todo> _todo;
  OmniLight3D* _light = nullptr;
  int _drawn = 0;
  int _labels = 0;
  std::vector<std::string> _label_styles;
  std::shared_ptr<Mesh> _quad;
};

}  // namespace vt
