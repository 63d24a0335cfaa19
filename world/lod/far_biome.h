#pragma once
// FarBiome: what makes a kingdom island recognisable from the sea on its far proxy: tree shapes in
// the island's style and, per cluster, a landmark seen from far away (snowy peaks and snow caps on
// the winter isles; a mesa, a dune and extra palms on the desert isles; rib arcs and basalt spires on
// the bone isles). Everything is appended to the proxy's builder with IslandLod's vertex counter;
// landmark shapes carry the vertex alpha LANDMARK, all others alpha 1. Positions are island-local.
//
// The dressing reads the island through FarBiomeIsland, a plain view of what it needs, filled by the
// island's proxy builder; it never reaches into the island itself.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/aabb.h"
#include "world/lod/island_lod.h"

namespace vt {

struct FarBiomeIsland {
  struct Tree {
    std::string model;
    Transform3D xf;
  };
  struct Piece {
    std::string name;
    Transform3D xf;
    bool prop = false;
  };
  struct Palm {
    Vec3 at{0.0f};
    float yaw = 0.0f;  // radians
    float scale = 1.0f;
    int variant = 0;
  };
  std::string cluster = "temperate";  // "temperate", "winter", "desert" or "bones"
  double radius = 60.0;
  int64_t seed = 1;
  Json ribs = Json::array();  // rows [x, z, yaw_deg, size, pairs]
  Color rock{0.6f, 0.66f, 0.75f};  // the biome's ground rock colour
  bool edited = false;
  std::function<double(double x, double z)> ground_at;
  std::vector<Tree> trees;
  std::vector<Piece> placed;
  std::vector<Palm> palms;
  // The "palm_lod" of the sandbar streamer's palm of a variant (none: the palm is left out).
  std::function<std::optional<PalmLod>(int variant)> palm_lod;
  // The kit box of a piece, and a tree model's height (empty: a unit box, 8 m).
  std::function<AABB(const std::string& piece)> piece_box;
  std::function<float(const std::string& model)> model_height;
};

class FarBiome {
 public:
  static constexpr float LANDMARK = 0.5f;
  static constexpr int MAX_TREES = 10;
  static constexpr Color SNOW{0.95f, 0.97f, 1.0f};
  static constexpr Color PINE{0.16f, 0.3f, 0.24f};
  static constexpr Color LEAF{0.32f, 0.55f, 0.22f};
  static constexpr Color DEAD{0.55f, 0.52f, 0.48f};
  static constexpr Color BONE{0.9f, 0.87f, 0.78f};
  static constexpr Color BASALT{0.16f, 0.14f, 0.16f};
  static constexpr Color MESA{0.78f, 0.42f, 0.24f};
  static constexpr Color TRUNK{0.32f, 0.22f, 0.14f};
  static constexpr int PROXY_PALMS = 5;  // the proxy itself draws the first five beach palms

  using Builder = IslandLod::Builder;

  // Appends the island's dressing; the number of vertices it added.
  static int dress(Builder& b, const FarBiomeIsland& island, int& counter);
  // The highest sampled ground point of the island's core.
  static Vec3 high_ground(const FarBiomeIsland& island);
  // A capped cone of n sides standing on at (2n + 1 vertices).
  static void cone(Builder& b, const Vec3& at, float radius, float height, int sides, const Color& low,
                   const Color& top, float cap, float alpha, int& counter);
  // A six-sided double pyramid (14 vertices).
  static void crown(Builder& b, const Vec3& mid, float radius, float half_height, const Color& low, const Color& top,
                    int& counter);
  // A six-sided stepped table mountain (25 vertices).
  static void mesa(Builder& b, const Vec3& at, float radius, float height, const Color& c, float alpha, int& counter);
  // The tree shapes: every step-th tree, step = max(1, trees / MAX_TREES).
  static int tree_step(size_t trees);

 private:
  static void _trees(Builder& b, const FarBiomeIsland& island, int& counter);
  static void _snow_caps(Builder& b, const FarBiomeIsland& island, int& counter);
  static void _ribs(Builder& b, const FarBiomeIsland& island, int& counter);
};

}  // namespace vt
