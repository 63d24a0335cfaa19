#pragma once
// The hub island. The hub scene ("res://world/map_view.glb") is loaded into a MapView; entering the
// tree it creates the "Map" node (HubMap), which dresses every island mesh under "AlphaMap": a look
// from the surface table by material key, a triangle-mesh body tagged with what it is made of and
// whether it is man-made. From then on HubMap answers the world's questions about the hub: ground
// under a point (looking through houses, paths and the raft), water levels, the waterfall's face,
// wetness, the surface a hand touches and where the old man stands. Main thread only.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/physics/physics_server.h"
#include "engine/render/material.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/model_scene.h"

namespace vt {

class CollisionObject3D;
class MeshInstance3D;
class GroundBlendMap;

// One row of the surface table: texture (under the texture folder), tiles per metre, tint,
// man-made, and whether it is drawn with the fixed stone material.
struct SurfaceRow {
  const char* key;
  const char* texture;
  float tiles_per_metre;
  Color tint;
  bool built;
  bool fixed;
};

struct BuiltRow {
  const char* key;
  const char* kind;  // the surface kind reported for it
};

struct BlendSlotRow {
  const char* key;
  int slot;  // GroundBlendMap::KINDS
};

// What a ground ray found.
struct GroundHit {
  Vec3 position{0.0f};
  Vec3 normal{0.0f};
  CollisionObject3D* collider = nullptr;
  BodyId rid = 0;
  int face_index = -1;  // the triangle within the body's triangle shape; -1 when it has none
};

class HubMap : public Node3D {
 public:
  static constexpr const char* TEXTURE_DIR = "res://assets/textures/ground/";
  static constexpr const char* STONE_PATH = "res://world/stone.json";
  static constexpr const char* BLEND_CACHE = "res://world/hub_blend";
  static constexpr const char* TERRAIN_SHADER = "res://world/hub/terrain.glsl";
  static constexpr const char* ROOF_SHADER = "res://world/hub/roof.glsl";
  static constexpr const char* LAKE_SHADER = "res://world/hub/lake.glsl";
  static constexpr const char* FALL_SHADER = "res://world/hub/waterfall_uv.glsl";

  static constexpr std::array<SurfaceRow, 11> SURFACES = {{
      {"grass", "grass.png", 0.22f, Color(1, 1, 1, 1), false, false},
      {"sand", "dirt.png", 0.229f, Color(1.0f, 0.85f, 0.52f, 1), false, false},
      {"rock", "stone.png", 0.286f, Color(1, 1, 1, 1), false, false},
      {"dirt", "dirt_dark.png", 0.286f, Color(1, 1, 1, 1), false, false},
      {"cobblestone", "cobble.png", 0.4f, Color(1, 1, 1, 1), true, true},
      {"pathtile", "pavers.png", 0.4f, Color(1, 1, 1, 1), true, false},
      {"path", "cobble.png", 0.4f, Color(1, 1, 1, 1), true, true},
      {"wood", "planks.png", 0.143f, Color(1, 1, 1, 1), true, false},
      {"carpet", "carpet.png", 0.5f, Color(1, 1, 1, 1), true, false},
      {"metal", "metal.png", 0.167f, Color(1, 1, 1, 1), true, false},
      {"rooftile", "rooftiles.png", 0.2f, Color(1, 1, 1, 1), true, false},
  }};
  static constexpr std::array<BuiltRow, 6> BUILT = {{
      {"cobblestone", "cobble"}, {"path", "cobble"}, {"wood", "wood"},
      {"rooftile", "cobble"}, {"metal", "metal"}, {"carpet", "grass"},
  }};
  static constexpr std::array<BlendSlotRow, 5> BLEND_SLOT = {{
      {"sand", 0}, {"grass", 1}, {"rock", 2}, {"path", 3}, {"cobblestone", 3},
  }};

  static constexpr float VIEW = 2000.0f;
  static constexpr float LIGHT_REACH = 10.0f;
  static constexpr Vec3 OLD_MAN_AT{58.4f, 0.0f, 1.6f};
  static constexpr float METAL_ROOF_Y = 4.3f, OLD_MAN_ROOM = 1.0f, OLD_MAN_OFF_WALL = 1.0f;
  static constexpr Vec3 SPAWN_AT{48.0f, 0.0f, 56.0f};
  static constexpr float SPAWN_LIFT = 1.2f;
  static constexpr float WET = 0.15f;  // points below this height stand in the sea

  static const SurfaceRow* surface_row(const std::string& key);
  static const char* built_kind(const std::string& key);  // null when the key is not man-made
  static int blend_slot(const std::string& key);          // -1 when the blend map does not draw it

  explicit HubMap(std::string name = "Map");
  ~HubMap() override;
  std::string class_name() const override { return "HubMap"; }

  Vec3 spawn{0.0f, 12.0f, 0.0f};
  // The palm layout in use when it came from the layout file or the plan: {"palms": rows of
  // [x, y, z, seed, scale]}; null when the scene's markers planted the palms.
  Json layout;
  std::vector<Vec3> light_spots;
  AABB _lake;
  MeshInstance3D* _lake_mesh = nullptr;
  MeshInstance3D* _fall = nullptr;

  // Dresses the island under scene (every mesh at any depth). Called once.
  void build(Node* scene);
  // Spawn: SPAWN_LIFT above the dry, gentle ground under SPAWN_AT (kept when there is none).
  void place(PhysicsServer* space);

  // The terrain material of a surface key, one per key for the process (the kingdom islands draw
  // their ground with the hub's surfaces); the fixed stone for a fixed row; null for an unknown key.
  static std::shared_ptr<Material> ground_material(const std::string& key);
  // The terrain material of a surface row: one object per row for the map's life.
  std::shared_ptr<Material> _ground(const SurfaceRow& row);
  // The fixed stone material (loaded once per process; a plain terrain material when it is missing).
  static std::shared_ptr<Material> stone();
  // What the stone material reads from its file: each field the file holds of the right kind, the
  // cobble row's look for the rest. A missing, unreadable or wrongly shaped file is one line naming it.
  struct StoneLook {
    std::string tex;
    float near = 1.0f;
    Color tint{1, 1, 1, 1};
  };
  static StoneLook stone_look(const std::string& path = STONE_PATH);
  static std::string _mat_key(const Material* m);
  static std::string _mat_key(const std::string& name);

  std::optional<GroundHit> _ground_under(PhysicsServer* space, const Vec3& p) const;
  float ground_height(PhysicsServer* space, const Vec3& p) const;
  std::optional<Vec3> _drop(PhysicsServer* space, const Vec3& p) const;
  float water_y(const Vec3& p) const;
  float fall_y(const Vec3& p, float grow = 0.0f) const;
  bool is_wet(const Vec3& p, float margin = 0.0f) const;
  std::string surface_near(PhysicsServer* space, const Vec3& p) const;
  Vec3 old_man_spot(PhysicsServer* space) const;

  GroundBlendMap* blend_map() const { return _blend.get(); }
  // A lake's box is flat when its water is: it counts when it covers ground.
  bool _has_lake() const { return _lake.size.x > 0.0f && _lake.size.z > 0.0f; }

 private:
  void _dress(MeshInstance3D* mi, float view);
  std::shared_ptr<Material> _roof(const MeshArrays& surface, const Transform3D& xf);
  GroundBlendMap* _blend_map();
  std::string _kind_of(const RayResult& hit) const;
  static int _face_of(const RayResult& hit);
  const std::vector<Vec3>& _lake_tris() const;
  const std::vector<Vec3>& _fall_tris() const;

  std::map<std::string, std::shared_ptr<Material>> _mats;
  std::unique_ptr<GroundBlendMap> _blend;
  std::shared_ptr<ShaderMaterial> _lake_mat;
  mutable std::vector<Vec3> _lake_world, _fall_world;
  mutable bool _lake_ready = false, _fall_ready = false;
  mutable AABB _fall_box;
};

// The root of the hub scene. Once in the tree (in its ready step, so that the nodes it adds enter
// the tree once) it builds the village's houses from their plans, collects the torches, creates and
// builds the map, and (with baked light data) hides the torches' own lights.
class MapView : public ModelRoot {
 public:
  static constexpr const char* SCENE_PATH = "res://world/map_view.glb";

  explicit MapView(std::string name = "MapView") : ModelRoot(std::move(name)) {}
  std::string class_name() const override { return "MapView"; }

  // The hub scene as a MapView holding the scene's nodes; null with an error line when the scene
  // is missing or unreadable (there is no stand-in hub).
  static std::unique_ptr<MapView> load(const std::string& path = SCENE_PATH);

  HubMap* map = nullptr;
  bool baked_light = false;  // whether the scene's light map holds baked light data

 protected:
  void ready() override;
};

// The registry through which builders announce static bodies. Every collider counts as in place at
// once, so it only checks what it is given.
class ColliderBuffer : public Node {
 public:
  explicit ColliderBuffer(std::string name = "ColliderBuffer") : Node(std::move(name)) {}
  std::string class_name() const override { return "ColliderBuffer"; }
  Node* target = nullptr;

  static void register_body(Node* body, float radius);
  static bool live_near(const Vec3& p, float radius) { return true; }
};

}  // namespace vt
