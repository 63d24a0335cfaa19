#pragma once
// CustomPaths: walkways as one mesh and a set of collision boxes. Roads (a cobbled or tiled field
// between raised kerbs, rounded corners and ends) are draped exactly on a heightfield, cut against
// each other and skirted by a bevel round their united outline; boardwalks and docks are laid from
// the harbour kit's pieces. build() is pure computation (safe on a worker once warm() has filled the
// caches on the main thread); make() turns its record into nodes on the main thread.
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/polygon2d.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"

namespace vt {

struct WalkwaySpec {
  std::string kind = "cobble";  // "cobble", "tile", "boardwalk" or "dock"; others are ignored
  std::vector<Vec2> pts;        // the polyline (x, z)
  float w = 2.6f;               // field width of a road
  float radius = 0.0f;          // wished corner radius of a road
  bool cap0 = true, cap1 = true;
  float deck = std::nanf("");   // deck height of a dock
};

struct WalkGrid {
  float x0 = 0, z0 = 0, cell = 0.5f;
  int nx = 0, nz = 0;
  std::vector<float> hs;  // nx * nz node heights, row by row (z rows of x)
};

struct WalkwayOptions {
  float eps = 0.025f;
  Color tint{1, 1, 1, 1};
  const WalkGrid* grid = nullptr;
  float view = 0.0f;
};

struct WalkwayBuild {
  struct Box {
    Transform3D xf;
    Vec3 size;
    std::string kind;
  };
  // Three entries per triangle. Triangles face the side of (c - a) x (b - a).
  std::vector<Vec3> v;
  std::vector<Color> c;
  std::vector<Vec2> uv, uv2;
  std::vector<Vec3> n;
  std::vector<Box> boxes;
  bool baked = false;
  size_t tris() const { return v.size() / 3; }
};

class CustomPaths {
 public:
  using Ground = std::function<float(float, float)>;

  static constexpr float FH = 1.3f, KW = 0.65f, EPS = 0.025f, SEC = 0.5f, VGRID = 0.5f;
  static constexpr int CHUNK = 8;
  static constexpr float BEVEL = 0.07f, BEVEL_DOWN = 0.06f;
  static constexpr float BURY = 0.3f, BW_LEN = 2.0f, BW_W = 1.6f, BW_DECK = 0.45f;
  static constexpr float DK_LEN = 2.0f, DK_W = 2.6f, DK_END = 3.4f, DK_DECK = 0.7f;

  struct Piece {  // a kit piece's triangles unpacked, three entries per triangle
    std::vector<Vec3> v;
    std::vector<Color> c;
    std::vector<Vec2> uv, uv2;
    bool empty() const { return v.empty(); }
  };

  static void warm();
  static WalkwayBuild build(const std::vector<WalkwaySpec>& specs, const Ground& ground, const WalkwayOptions& opt = {});
  static std::unique_ptr<Node3D> make(WalkwayBuild& rec, const std::string& name = "Walkways", const WalkwayOptions& opt = {});
  static Node3D* make(Node* parent, WalkwayBuild& rec, const std::string& name = "Walkways", const WalkwayOptions& opt = {});

  static float kerb_w(float w);
  static float half_w(float w);
  static float ground_at(const WalkGrid& g, float x, float z);

  // Cached per piece (filled by warm on the main thread; a worker miss logs and gives empty).
  static const Piece& _piece(const std::string& name);
  static Color _layer_col(const std::string& layer);
  static void _bake(WalkwayBuild& rec);
  // The road centre line resampled: points and their distances along it.
  static void _centre(const std::vector<Vec2>& pts, float w, float radius, std::vector<Vec2>& out, std::vector<float>& dist);
  // Drops the caches (tests, after pointing the kit elsewhere; main thread).
  static void reset();
};

}  // namespace vt
