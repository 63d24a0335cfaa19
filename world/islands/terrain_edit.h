#pragma once
// An island's edited model ("art/islands/<id>.glb" in the data folder), when one is shipped: its
// terrain meshes (nodes whose names begin with "terrain") replace the analytic ground, and its
// other nodes named after baked kit pieces are placed as they stand. Loaded once when the island
// begins; afterwards read-only, so the heightfield workers look heights up without a lock.
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/transform3d.h"

namespace vt {

struct SceneDesc;

struct IslandEdit {
  bool edited = false;
  std::vector<Vec3> tris;  // island space, three points a triangle
  std::vector<std::pair<std::string, Transform3D>> pieces;
  std::map<std::pair<int, int>, std::vector<int>> grid;  // 3 m cells -> first points of triangles
  float lo_x = 0, lo_z = 0, hi_x = 0, hi_z = 0;          // the triangles' horizontal bounds

  static constexpr double GRID = 3.0;

  // Reads the island's edited model; without a file, or with one that does not load (one line
  // naming the island), the island stays analytic.
  static IslandEdit load(const std::string& id);
  static IslandEdit from_scene(const SceneDesc& scene);
  // The highest model triangle over (x, z), or NaN when none covers it.
  double height(double x, double z) const;
};

}  // namespace vt
