#pragma once
// Procedural item models: a small kit of flat-shaded, vertex-coloured primitives that always wind
// outward, the item-shader materials, and the ore, bar, gem and treasure recipes built from them.
// The alpha of each vertex colour is the finish the item shader reads: 0 a glinting fleck, 1 matte.
#include <map>
#include <optional>
#include <string>

#include "engine/assets/mesh_arrays.h"
#include "engine/assets/surface_tool.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"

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

class ItemModels {
 public:
  static constexpr const char* ITEM_SHADER = "ore_item";
  static constexpr const char* STONE_TEXTURE = "res://textures/stone_128.png";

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
};

}  // namespace vt
