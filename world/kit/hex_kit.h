#pragma once
// HexKit: the process-wide kit of medieval building pieces for hexagonal tiles (buildings, walls,
// fences, rocks, nature and small props). One baked kit file holds per piece its mesh (a surface
// per kind), the kind of each surface, its collision triangles and its spinning and breakable
// parts. The kit loads once, on first use, and hands out shared meshes (users never change them)
// and cached materials of the kinds. Static operations only; no instances, no per-frame work.
//
// Threads: every cache sits behind one lock, so readers on worker threads are safe. The load makes
// meshes and materials, which belongs on the main thread: call warm() there before workers start;
// a load that a worker thread sets off is logged as an error (it still completes under the lock).
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"

namespace vt {

class HexKit {
 public:
  static constexpr float SCALE = 6.6f;       // world scale of building and wall pieces
  static constexpr float PROP_SCALE = 3.2f;  // world scale of small props
  static constexpr float SWAY = 0.16f;
  static constexpr float GAIN_CAP = 3.0f;
  static constexpr const char* PATH = "res://world/kit/hex_kit.glb";
  static constexpr const char* GLASS_SHADER = "res://world/kit/glass.glsl";
  static const std::array<const char*, 6> KINDS;
  static const std::array<const char*, 2> SPIN;
  static const std::array<const char*, 70> PIECES;
  // Texture and projection scale of the textured kinds (repeats per metre; roofs: the scale of
  // their texture coordinates).
  struct Textured {
    const char* kind;
    const char* texture;
    float tiles;
  };
  static const std::array<Textured, 4> TEX;

  struct SpinnerRow {
    std::shared_ptr<Mesh> mesh;
    Transform3D transform;  // relative to the piece; the part turns about its own z axis
    std::vector<std::string> kinds;
  };
  struct BreakableRow {
    std::shared_ptr<Mesh> mesh;  // in the piece's coordinates
    std::vector<std::string> kinds;
  };

  static bool has(const std::string& piece);
  // Surface k wears material(kinds[k]); null for a piece the kit lacks.
  static std::shared_ptr<Mesh> mesh(const std::string& piece);
  static const std::vector<std::string>& kinds(const std::string& piece);
  // Collision triangles, three points each, in the piece's coordinates.
  static const std::vector<Vec3>& faces(const std::string& piece);
  // Kind → the render surfaces' triangles of that kind (three points each).
  static const std::map<std::string, std::vector<Vec3>>& kind_faces(const std::string& piece);
  // The vertex arrays of one surface; empty arrays and an error line for a piece the kit lacks or
  // a surface it does not have.
  static const MeshArrays& arrays(const std::string& piece, int surface);
  static const std::vector<SpinnerRow>& spinners(const std::string& piece);
  static const std::vector<BreakableRow>& breakables(const std::string& piece);
  // The piece's local bounds; the empty box for a piece the kit lacks.
  static AABB aabb(const std::string& piece);
  // The surface kind that collision of that kind of that piece carries. Pure.
  static std::string surface(const std::string& piece, const std::string& kind);
  // The cached material of a kind, keyed to two decimals. local > 0: projected in the object's
  // space at the density of the world projection for a piece placed at that scale. Main thread.
  static std::shared_ptr<Material> material(const std::string& kind, const Color& tint = Color(1, 1, 1, 1),
                                            float frost = 0.0f, float local = 0.0f);
  // The material cache key (exposed for tests).
  static std::string material_key(const std::string& kind, const Color& tint, float frost, float local);

  // Main thread: loads the kit and fills every piece's arrays and per-kind triangles, so workers
  // afterwards only read.
  static void warm();
  // Points the kit at another file and forgets everything loaded (tests, tools).
  static void use_kit(const std::string& path);
};

// The average colour of an image, sampling every second pixel in x and y, averaged in linear light
// and returned in sRGB; grey for an image that does not load. Cached per path; any thread.
Color kit_texture_average(const std::string& path);

}  // namespace vt
