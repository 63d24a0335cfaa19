#pragma once
// Item models: one display mesh per item id, built once on first use (or by the warm-up on the work
// train) and shared by every caller, unit-sized and centred, self-lit and outline-ready. Recipes come
// from a small kit of flat-shaded, vertex-coloured primitives that always wind outward, on the item
// shader; others are cut from model files or lent by the armour and gear builders. The alpha of
// each kit vertex colour is the finish the item shader reads: 0 a glinting fleck, 1 matte.
// Everything here runs on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/assets/image.h"
#include "engine/assets/mesh_arrays.h"
#include "engine/assets/surface_tool.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"

namespace vt {
class Material;
class Mesh;
class Shader;
class ShaderMaterial;
class StandardMaterial3D;
class Texture;
struct SceneDesc;
}  // namespace vt

namespace vt {

// Parameters of the item shader ("ore_item") that a material of it carries.
struct ItemShaderParams {
  std::string key;
  bool use_tex = false;
  float tex_gain = 1.0f;
  float twinkle = 1.0f;
  float glint = 1.0f;
  float lift = 0.0f;
  Color tint{1, 1, 1, 1};
};

// A material of the item shader: the description the renderer draws (vertex colour as albedo,
// stone texture when textured) and the shader's own parameters.
struct ItemMaterial {
  MaterialDesc desc;
  ItemShaderParams params;
};

// A mesh while it is being built: surfaces, each with the render material it will draw with.
struct ItemMesh {
  std::string name;
  std::vector<MeshArrays> surfaces;
  std::vector<std::shared_ptr<Material>> materials;
  bool placeholder = false;  // no recipe: the stand-in shape of the id's kind
  bool empty() const { return surfaces.empty(); }
  void add(MeshArrays arrays, std::shared_ptr<Material> material);
  AABB aabb() const;
};

// What the gear and the hand stilts lend the item models once their owners exist: the owner fills
// the slot when it starts; until then every answer is neutral and those ids take the later rules.
struct ItemGearSlot {
  std::function<bool(const std::string&)> has;
  std::function<std::string(const std::string&)> kind;
  std::function<std::shared_ptr<Mesh>(const std::string&)> mesh;
  std::function<std::string(const std::string&)> source_path;
  std::function<std::vector<std::string>()> ids;  // in gear-table order
  std::function<std::string()> bow_look;           // the look of the player's bow
  std::function<std::shared_ptr<Mesh>()> stilts_icon;
  // A gem sword's material answers its shared self-lit icon variant; any other material none.
  std::function<std::shared_ptr<Material>(const Material*)> gem_icon_material;
};

class ItemModels {
 public:
  static constexpr const char* ITEM_SHADER = "ore_item";
  static constexpr const char* ITEM_SHADER_PATH = "res://ui/ore_item.glsl";
  static constexpr const char* STONE_TEXTURE = "res://assets/textures/stone_128.png";
  static constexpr const char* RAFT = "res://assets/models/raft.glb";
  static constexpr const char* FRUIT = "res://assets/models/fruit.glb";
  static constexpr const char* MONKE = "res://assets/models/monke.glb";
  static constexpr const char* BANANA_WHOLE = "res://assets/models/banana.glb";
  static constexpr const char* BARK = "res://assets/textures/palm/bark.png";
  static const std::vector<std::string> HAND_BONES;
  static const Color GOLD;
  static const std::map<std::string, Vec3> POSE;
  static const std::vector<std::string> VIAL;
  static const std::map<std::string, std::string> ENCHANTED_BASE;
  static inline ItemGearSlot gear;

  // The cached display mesh of an id, built now on first use; never null.
  static std::shared_ptr<Mesh> mesh(const std::string& id);
  static Basis pose(const std::string& id);
  // Queues the warm-up on the work train: file loads first, then per id not yet cached its build
  // and its outline smoothing.
  static void warm();
  static void set_fur(const Color& colour);
  static Color fur() { return _fur; }
  static std::vector<std::string> skill_icons();
  // The model files the warm-up loads, each once.
  static std::vector<std::string> warm_files();
  // Files a build had to read itself on the main thread because no warm-up had loaded them.
  static int main_thread_loads() { return _main_thread_loads; }
  static bool is_cached(const std::string& id) { return _cache.count(id) != 0; }
  static bool is_held(const std::string& path) { return _held.count(path) != 0; }
  // Forgets every built mesh and held file (benchmarks start each warm-up from nothing).
  static void reset();

  // Mesh operations.
  static ItemMesh _normalised(ItemMesh mesh, const Basis& turn = Basis());
  static ItemMesh _scaled(ItemMesh mesh, const Vec3& k);
  static ItemMesh _thick(const ItemMesh& mesh);
  static ItemMesh _inflate(ItemMesh mesh, float d);
  static ItemMesh _from_data(MeshData data);
  static ItemMesh _from_mesh(const std::shared_ptr<Mesh>& mesh);
  static std::shared_ptr<Mesh> _to_mesh(ItemMesh mesh);

  // Dispatch and passes.
  static ItemMesh _build(const std::string& id);
  static ItemMesh _placeholder(const std::string& id, const Color& c);
  static void _bright(ItemMesh& mesh);
  static Color item_colour(const std::string& id);

  // The item shader's material of a key, as the renderer draws it (cached with the key).
  static std::shared_ptr<Material> shader_material(const std::string& key);
  static bool is_item_shader(const Material* m);
  static std::shared_ptr<Texture> stone_texture();
  static std::shared_ptr<Texture> bark_texture();
  // The item shader, loaded once (null with a log line when the file is missing).
  static std::shared_ptr<Shader> item_shader();

  // Material, gear and accessory recipes.
  static std::optional<MeshData> _shaped(const std::string& id, const Color& c);
  static void _talisman(SurfaceTool& st, const std::string& id, const Color& c, const Color& cm, const Color& cord,
                        const Color& gold, const Color& ivory);
  // Enchanted forms and block recipes.
  static ItemMesh _enchanted(ItemMesh base, const Color& c);
  static std::optional<MeshData> _block(const std::string& id, const Color& c);

  // Cut from model files.
  struct ModelPart {
    std::string path;
    Transform3D xf;
    std::vector<std::shared_ptr<Material>> materials;
  };
  static ItemMesh _from_scenes(const std::vector<ModelPart>& parts);
  static Transform3D _xf_to(const SceneDesc& scene, int node);
  static std::shared_ptr<Material> _painted(const std::shared_ptr<Material>& m);
  static ItemMesh _banana();
  static ItemMesh _golden(const ItemMesh& banana);
  static ItemMesh _banana_hand();
  static float _banana_half();
  static const ItemMesh& monke_hand();
  static ItemMesh _hand_icon();
  static ItemMesh _climb_rock();
  static ItemMesh _fruit(const std::string& id);
  // The loaded model of a path: held by the warm-up, else read now (counted); null when it fails.
  static std::shared_ptr<const SceneDesc> _model(const std::string& path);

  // Food, fish, coin, log and bottles.
  static ItemMesh _coin();
  static ItemMesh _log();
  static ItemMesh _coconut();
  static std::shared_ptr<Material> coconut_material();
  static Image coconut_image();
  static ItemMesh _fish(const Color& c, bool shiny);
  static ItemMesh _bottle(std::optional<Color> liquid, const Color& glow, float squat = 1.0f);

  // Extra kit pieces: a closed box of full size, and a cone wound outward.
  static void _box(SurfaceTool& st, const Transform3D& frame, const Vec3& size, const Color& colour);
  static void _cone(SurfaceTool& st, const Vec3& base, const Vec3& dir, float r, float len, const Color& base_colour,
                    const Color& side_colour, int sides = 5);

  struct OreRow { Color rock, fleck; int flecks; int seed; };
  struct IngotRow { Color body, top; };
  struct GemRow { Color colour; int crystals; };
  struct SpecialRow { Color a, b; };
  static const std::map<std::string, OreRow> ORE;
  static const std::map<std::string, IngotRow> INGOT;
  static const std::map<std::string, GemRow> GEM;
  static const std::map<std::string, SpecialRow> SPECIAL;

  // Kit. Every primitive adds flat-shaded triangles in `colour` to a builder begun by the caller.
  static void _tri(SurfaceTool& st, Vec3 a, Vec3 b, Vec3 c, const Vec3& centre);
  static void _octa(SurfaceTool& st, const Transform3D& frame, const Color& colour);
  static void _disc(SurfaceTool& st, const Transform3D& frame, const Color& colour, int n);
  static void _hoop(SurfaceTool& st, const Transform3D& frame, const Color& colour, float r, float thick, int n);
  static void _prism(SurfaceTool& st, const Transform3D& frame, const Color& colour);
  static void _cord(SurfaceTool& st, const Color& colour, float r);
  static void _bone_into(SurfaceTool& st, const Transform3D& frame, float h, const Color& colour);
  static void _ingot_into(SurfaceTool& st, const Transform3D& frame, const Color& body, const Color& top);
  static void _lump_into(SurfaceTool& st, int seed, int seg, const Color& colour, float rough,
                         const Transform3D& frame = Transform3D());
  static MeshArrays lump(int seed, int seg = 7, const Color& colour = Color(1, 1, 1, 1), float rough = 0.26f);

  // Materials.
  static MaterialDesc _mat(const Color& colour, float roughness, float metallic);
  static MaterialDesc _glow(const Color& colour, float strength);
  // Cached per key; the first call for a key decides its settings.
  static ItemMaterial _ore_mat(const std::string& key, bool textured, float twinkle = 1.0f);
  static ItemMaterial special_mat();
  // 0.9 over the mean of the texture's average colour (mean at least 0.05), clamped to [1, 3].
  static float tex_gain(const Color& average);
  // The item shader's parameters for a material this kit made, or none.
  static std::optional<ItemShaderParams> shader_params(const MaterialDesc& m);

  // Recipes: one-surface meshes; the id must be a key of the matching table (else an empty mesh
  // and a log line).
  static MeshData _ore(const std::string& id);
  static MeshData _ingot(const std::string& id);
  static MeshData _gem(const std::string& id);
  static MeshData _special(const std::string& id);

  // The recipe of any key of SPECIAL, ORE, INGOT or GEM (in that order), brought to unit size
  // (longest side 1) with its bounding-box centre at the origin; none for other ids.
  static std::optional<MeshData> mineral(const std::string& id);
  static void normalise(MeshData& mesh);

 private:
  static MeshData _commit(SurfaceTool& st, const std::string& name, const MaterialDesc& material);
  // An id's mesh before its outline smoothing (the warm-up's first job of a model).
  static std::shared_ptr<Mesh> _built(const std::string& id);
  static inline std::map<std::string, std::shared_ptr<Mesh>> _cache;
  // Built by the warm-up and waiting for their smoothing job.
  static inline std::map<std::string, std::shared_ptr<Mesh>> _unsmoothed;
  static inline std::map<std::string, std::shared_ptr<const SceneDesc>> _held;
  static inline std::set<std::string> _failed;
  static inline std::set<std::string> _loading;  // file jobs queued and not yet run  // files that did not load (warned once)
  static inline Color _fur{1, 1, 1, 1};
  static inline int _main_thread_loads = 0;
  static inline bool _hand_built = false;
  static inline bool _textures_queued = false;
  static inline ItemMesh _hand;
};

}  // namespace vt
