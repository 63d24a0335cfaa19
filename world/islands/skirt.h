#pragma once
// The underwater skirt: the slope that carries an island's ground on down to the common foot at
// -34 m, a lumpy apron of sand turning to rock where it is steep, following the distance from the
// coast; and the coastlines as closed loops (marching squares). Pure functions of their arguments,
// safe on worker threads; the mesh node is made from the arrays on the main thread.
#include <memory>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/color.h"
#include "world/islands/spec.h"

namespace vt {

class Material;
class Mesh;

struct SkirtResult {
  MeshArrays arrays;  // one triangle surface; colours are ground blend weights (sand, -, rock, -)
  int verts = 0;
  int tris = 0;
  std::vector<std::vector<Vec3>> loops;  // coastlines at the lip, counter-clockwise around land
};

class IslandSkirt {
 public:
  static constexpr double CELL = 6.0;
  static constexpr double FOOT = -34.0;
  static constexpr double TUCK = 0.45;
  static constexpr double SLOPE_RUN = 1.55;
  static constexpr double TOP_MAX = -1.5;
  static const Color SAND;
  static const Color ROCK;

  // The skirt around a row-major heightfield whose point (i, j) lies at (x0 + i cell, z0 + j cell);
  // points at or above lip count as land.
  static SkirtResult around(const std::vector<float>& hs, int nx, int nz, double x0, double z0, double cell,
                            double lip, int64_t seed, double drawn = -8.99);
  // One surface from the arrays with the material (main thread); none when the arrays are empty.
  static std::shared_ptr<Mesh> mesh(const SkirtResult& r, const std::shared_ptr<Material>& material);
  // The largest closed boundary loop of a triangle soup (three points a triangle), counter-clockwise
  // with x right and z up the page, and each point's slope towards the inside; empty without one.
  struct Rim {
    std::vector<Vec3> ring;
    std::vector<double> slopes;
  };
  static Rim rim(const std::vector<Vec3>& faces);
  // The skirt hung from a rim: columns of six rings swept outward; its one loop the resampled rim.
  static SkirtResult from_rim(const Rim& rim, int64_t seed, double step = 4.0);
  // Appends sloping strips along the coast loops to a far proxy's indexed arrays, within room
  // vertices (two a column, at most one column per 10 m of coast); returns the vertices added.
  static int add_proxy(MeshArrays& into, const std::vector<std::vector<Vec3>>& loops, const Color& colour, int room);
  // Closed loops of marching squares over a row-major grid, the high side on the left.
  static std::vector<std::vector<Xz>> contours(const std::vector<double>& f, int sx, int sz, double ox, double oz,
                                               double cell, double iso);
};

}  // namespace vt
