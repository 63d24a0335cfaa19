#pragma once
// GearModels: one cached mesh per gear id (swords, axes, pickaxes, bows, whips, gem swords) at the
// size the held weapon and the bow expect. Source models are recoloured from their folder's palette
// by a colour theme into vertex colours, fitted by kind, given box-projected texture coordinates for
// a shared tiling texture and kept for the process; whips are built here, gem swords by GemSwords.
// Main thread only (the caches are plain maps); the model files themselves may be loaded beforehand
// on the worker pool through the resource cache.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/basis.h"
#include "engine/math/color.h"

namespace vt {

class Material;
class Mesh;
class MeshInstance3D;
class Texture;

struct GearRow {
  const char* id;
  const char* kind;   // "sword", "axe", "bow" or "whip"
  const char* mesh;   // source model name; "gem:" a gem sword, "key:" a folder of the prop kit; "" built here
  const char* theme;
  bool spikes = false;
};

class GearModels {
 public:
  static constexpr float LENGTH = 1.72f;
  static constexpr float TILES = 1.6f;
  static constexpr float BOW_LIMB = 0.55f, BOW_BRACE = 0.13f;
  static constexpr const char* WEAPONS = "res://art/weapons/";
  static constexpr const char* TOOLS = "res://art/tools/";
  static constexpr const char* BOWS = "res://art/bows/";
  static constexpr const char* PALETTE = "weapons_bits_texture.png";
  static constexpr const char* TOOLS_PALETTE = "tools_bits_texture.png";
  // The shared tiling textures by class ("stone", "metal", "wood").
  static const std::map<std::string, std::string> TEX;
  static const std::array<GearRow, 45> GEAR;

  struct Theme {
    Color lit, dark;
  };
  static Theme theme(const std::string& name);
  // "stone", "wood" or "metal": the tiling texture a theme wears.
  static std::string texture_class(const std::string& theme);
  // A palette colour in a theme.
  static Color recolour(const Color& c, const std::string& theme);

  static bool has(const std::string& id);
  static const GearRow* row(const std::string& id);
  static std::string kind(const std::string& id);
  static std::vector<std::string> ids();  // in table order
  // The cached mesh of an id, outline-smoothed; null for an unknown id, empty when its file is missing.
  static std::shared_ptr<Mesh> mesh(const std::string& id);
  // A new node named after the id with its mesh, the thin item outline and no shadow.
  static std::unique_ptr<MeshInstance3D> node(const std::string& id);
  static std::string source_path(const std::string& id);

  // A copy with box-projected texture coordinates at scale (GearLook::bake_uv), materials kept.
  static std::shared_ptr<Mesh> baked(const std::shared_ptr<Mesh>& mesh, float scale);
  // The shared material of a theme's texture (one per texture).
  static std::shared_ptr<Material> _material(const std::string& theme);
  // A basis whose z axis points along dir.
  static Basis _align(const Vec3& dir);

  // The building steps, open for tests: the recoloured first surface of a model file (empty with a
  // warning when the file is missing), the fit by kind, and the whip.
  static MeshArrays _coloured(const std::string& path, const std::string& theme);
  static void _fit(MeshArrays& a, const std::string& kind, const std::string& mesh_name);
  static MeshArrays _whip(bool spikes);

  // A shared texture of an image file, read through the resource cache (null when it is missing).
  static std::shared_ptr<Texture> texture(const std::string& path);
  // Starts loading the palettes and tiling textures on the worker pool, so that no build reads an
  // image on the main thread, and queues the shared materials on the work train ahead of the builds.
  static void prefetch();

  // Forgets every cached mesh, palette and material (tests, benchmarks).
  static void reset();

 private:
  static std::shared_ptr<Mesh> _build(const GearRow& row);
};

}  // namespace vt
