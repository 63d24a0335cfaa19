#pragma once
// Generated trees. TreeGen makes a tree's meshes from a named style of the "trees" table and a
// seed, and caches them: every tree of one style, variant (seed modulo VARIANTS) and size (snapped
// to 0.1) shares one near and one far mesh. Palm styles go to PalmGen; the others grow here as
// broadleaf trees. mesh_instance puts a record's near mesh into the world and registers it in the
// far group of its far mesh: one instanced draw for every far tree of a kind. Main thread only.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/image.h"
#include "engine/core/json.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "world/hub/ground_shadow.h"

namespace vt {

class CollisionObject3D;
class CollisionShape3D;

// The data tables under "res://data/": a table is read once and kept for the process.
class GameData {
 public:
  // The parsed "data/<name>.json" without its top-level keys that begin with "_"; an empty object
  // (said once) when the file is missing or does not parse.
  static const Json& table(const std::string& name);
  static void _forget();  // tests: read the files again

 private:
  static std::map<std::string, Json>& _cache();
};

struct TreeCapsule {
  Vec3 a{0.0f}, b{0.0f};
  float radius = 0.0f;
};
struct TreeBall {
  Vec3 centre{0.0f};
  float radius = 0.0f;
};

// What a palm's near mesh carries for cheap far palms ("palm_lod" in the mesh's metas).
struct PalmLod {
  std::array<Vec3, 3> spine{};  // base, half height, top of the trunk
  float radius = 0.0f, frond_len = 0.0f, frond_seed = 0.0f;
  Color bark, green;
  Json to_json() const;
  static std::optional<PalmLod> from_json(const Json& j);
};

// One generated tree. Meshes are shared with the cache and every record of the same key; the
// lists are the record's own copies. "shadow" is a fresh node that the caller places or drops.
struct TreeRecord {
  std::shared_ptr<Mesh> mesh, far_mesh;
  std::vector<TreeCapsule> capsules;
  std::vector<TreeBall> spheres;
  std::vector<TreeBall> shade;     // palms: extra ground-shadow blobs
  std::vector<TreeBall> coconuts;  // palms: in a fixed order
  float height = 0.0f;
  std::unique_ptr<GroundShadow> shadow;

  TreeRecord() = default;
  TreeRecord(TreeRecord&&) = default;
  TreeRecord& operator=(TreeRecord&&) = default;
  // The same tree without a shadow node.
  TreeRecord copy() const;
};

// A tree's near node: hidden beyond NEAR_AT, and it tells its far group when it is shown, hidden,
// enters or leaves the tree.
class TreeMesh : public MeshInstance3D {
 public:
  explicit TreeMesh(std::string name = "TreeMesh") : MeshInstance3D(std::move(name)) {}
  std::string class_name() const override { return "TreeMesh"; }
  std::shared_ptr<Mesh> far_mesh;  // the group it is registered in
  bool far_hooked = false;
  Signal<> seen_changed;  // its own or an ancestor's visibility changed

 protected:
  void visibility_changed_in_tree() override {
    MeshInstance3D::visibility_changed_in_tree();
    seen_changed.emit();
  }
};

class TreeGen {
 public:
  static constexpr int VARIANTS = 5;
  static constexpr int SIDES = 6;
  static constexpr float MIN_GRAB_RADIUS = 0.05f;
  static constexpr float BLADE_DENSITY = 60.0f;
  static constexpr int SHADOW_TEX = 32;
  static constexpr float SHADOW_END = 35.0f;
  static constexpr float NEAR_AT = 60.0f, FAR_AT = 900.0f, LOD_OVERLAP = 4.0f;
  static constexpr uint32_t DYNAMIC_LAYER = 2;
  static constexpr const char* TABLE = "trees";
  static constexpr const char* BARK_ALBEDO = "res://assets/textures/gen/bark_albedo.png";
  static constexpr const char* BARK_NORMAL = "res://assets/textures/gen/bark_normal.png";
  static constexpr const char* LEAF_ATLAS = "res://assets/textures/foliage/leaf_atlas.png";
  static constexpr const char* FOLIAGE_SHADER = "res://world/trees/foliage.glsl";
  static constexpr const char* BLADES_SHADER = "res://world/trees/grass_blades.glsl";
  static constexpr const char* SHADOW_SHADER = "res://world/trees/ground_shadow.glsl";

  // The palm style used when the table lacks the asked style.
  static const Json& default_palm();
  // The profile row of a palm variant (an empty object for variant 0).
  static const Json& palm_profile(int variant);

  static int variant(int64_t seed);   // never negative
  static float snap(float scale);     // the nearest multiple of 0.1, at least 0.1
  static std::string key(const std::string& style, int64_t seed, float scale);

  // A tree of that style, seed and size; equal keys share the meshes.
  static TreeRecord generate(const std::string& style, int64_t seed, float scale = 1.0f);
  // The style object (palm styles merged with their variant's profile), the default palm when
  // the table lacks it (said once per style).
  static Json style_of(const std::string& style, int variant);

  static std::shared_ptr<Material> bark_material();
  static std::shared_ptr<Material> grass_material();
  static std::shared_ptr<Material> card_material();
  static std::shared_ptr<Material> far_material();

  // The corners of a unit icosphere's triangles, wound outward (level 0: 60 corners).
  static const std::vector<Vec3>& _icosphere(int level);
  // The leaf texture used when the leaf atlas is missing: 40 grey leaves on transparent pixels.
  static Image _fallback_leaf();

  // The near node of a tree (not yet in the world), registered in its far group.
  static std::unique_ptr<TreeMesh> mesh_instance(const TreeRecord& tree);
  static void fade_out(GeometryInstance3D* node);
  static void add_far(TreeMesh* node, const TreeRecord& tree);
  static void _far_mark(Node* from = nullptr);
  static void _far_rebuild();
  struct FarGroup {
    std::shared_ptr<Mesh> mesh;
    ObjectRef<MultiMeshInstance3D> mmi;
    std::vector<ObjectRef<TreeMesh>> nodes;
  };
  static std::map<const Mesh*, FarGroup>& _far_groups();
  static void _set_far_reach(const Mesh& far);
  static bool _far_pending;

  // Capsules, then spheres, as collision shapes under body (in the body's frame); the nodes added.
  static std::vector<CollisionShape3D*> add_collision(CollisionObject3D* body, const TreeRecord& tree);

  static void _forget();  // tests: drop the cached trees

  static Color colour(const Json& v, const Color& fallback);
  static Vec2 range(const Json& style, const char* key, Vec2 fallback);

 private:
  struct Master {
    TreeRecord rec;
    std::shared_ptr<Mesh> shadow_mesh;
    Transform3D shadow_xf;
  };
  static std::map<std::string, Master>& _cache();
  static TreeRecord _generate(const std::string& style, uint64_t seed, float scale, int variant);
  static TreeRecord _broadleaf(const Json& style, Rng& rng, float scale);
  static void _ground_shadow(const TreeRecord& rec, std::shared_ptr<Mesh>& mesh, Transform3D& xf);
  static std::unique_ptr<GroundShadow> _shadow_node(const Master& m);
};

}  // namespace vt
