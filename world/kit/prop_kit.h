#pragma once
// PropKit: small props (workshop tools, weapons, shields, crates, barrels, planks, bars, posts)
// dressed onto a place and merged into one outlined mesh, a few pieces per work-train job so a
// dressing never costs a frame more than the build lane allows. A prop is a file key: a folder key
// of DIRS, a colon and a model name ("rpg:anvil"), or one of the procedural pieces "crate",
// "barrel", "plank", "bar" and "post". Every prop becomes a unit mesh first (largest extent 1,
// standing on the ground plane, centred; colour and material class per vertex, box-projected UVs,
// smoothed outline normals), taken from an optional baked library or made at run time, and cached.
// Main thread only: everything runs in work-train jobs.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/node3d.h"
#include "engine/math/transform3d.h"
#include "engine/render/shader_material.h"

namespace vt {

struct PropItem {
  std::string file;
  std::string fit = "max";  // "max", "h" or "len"; anything else acts as "max"
  float size = 1.0f;        // metres the fit extent is given
  Transform3D xf;           // rotation and position; the scale comes from the fit alone
};

class PropKit {
 public:
  static constexpr const char* LIB = "res://world/kit/prop_kit.glb";
  static constexpr const char* SHADER_PATH = "res://world/kit/prop_kit.glsl";
  struct Dir {
    const char* key;
    const char* folder;
  };
  static const std::array<Dir, 4> DIRS;
  static const std::array<const char*, 37> PIECES;
  static constexpr float TILES = 2.0f;
  static constexpr double BUDGET_US = 900.0, US_PER_VERT = 0.8;
  static constexpr float WOOD = 0.0f, METAL = 0.5f, STONE = 1.0f;
  static constexpr Color PLANK{0.72f, 0.5f, 0.3f, 1.0f};
  static constexpr Color PLANK_DARK{0.45f, 0.3f, 0.17f, 1.0f};
  static constexpr float SMALL = 0.25f, TINY = 0.17f;
  static constexpr float VIEW = 60.0f;

  static PropItem item(const std::string& file, float size, const Transform3D& xf, const std::string& fit = "max");
  // The place's node, added to parent at once; the merged props appear under it later as "Props".
  // The position orders the jobs; without one they carry none.
  static Node3D* dress(Node* parent, const std::string& name, std::vector<PropItem> items, std::optional<Vec3> at = std::nullopt);

  // The unit mesh of a file key (cached; null when it cannot be made, with one warning).
  static std::shared_ptr<const MeshArrays> unit(const std::string& key);
  // The model file of a keyed prop ("" for a key that names no folder).
  static std::string model_path(const std::string& key);
  static float size_class(float size);
  static float scale_of(const PropItem& item, const AABB& unit_box);
  // The transform that places a unit mesh with that bounding box for the item.
  static Transform3D placed(const PropItem& item, const AABB& unit_box);
  static std::shared_ptr<ShaderMaterial> material();

  // The longest merge job so far, in microseconds of wall time and of the thread's own CPU time
  // (benchmarks: the budget holds for the CPU time; a busy machine stretches only the wall time).
  static double longest_merge_us();
  static double longest_merge_cpu_us();
  // Forgets every cache and the library state (tests).
  static void reset();
};

}  // namespace vt
