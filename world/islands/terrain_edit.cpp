// Built with -ffp-contract=off (CMakeLists) like the rest of the ground.
#include "world/islands/terrain_edit.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "engine/assets/gltf_loader.h"
#include "engine/assets/scene_desc.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "world/islands/spec.h"
#include "world/kit/hex_kit.h"

namespace vt {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "barrel.003" and "tree_single_A2" name the pieces "barrel" and "tree_single_B".
std::string piece_name(std::string n) {
  // Trailing digits, underscores and dots go in one sweep, so the order in which an editor
  // appended them doesn't matter. A name made only of these ends up empty, which from_scene checks
  // for before asking the kit.
  while (!n.empty() && (std::isdigit(static_cast<unsigned char>(n.back())) || n.back() == '_' || n.back() == '.'))
    n.pop_back();
  if (n == "tree_single_A") return "tree_single_B";
  if (n == "trees_A_small") return "trees_B_small";
  return n;
}

}  // namespace

IslandEdit IslandEdit::load(const std::string& id) {
  if (!Kingdoms::has_edit(id)) return {};
  std::string path = Paths::res(strf(Kingdoms::EDIT, id.c_str()));
  SceneDesc scene;
  if (!GltfLoader::load(path, scene)) {
    log_warn(strf("KingdomIsland: %s: the edited model %s didn't load; building the analytic ground", id.c_str(),
                  path.c_str()));
    return {};
  }
  return from_scene(scene);
}

IslandEdit IslandEdit::from_scene(const SceneDesc& scene) {
  IslandEdit e;
  // Depth first from the roots, each node with its transform relative to the model's root.
  std::vector<int> stack(scene.roots.rbegin(), scene.roots.rend());
  while (!stack.empty()) {
    int n = stack.back();
    stack.pop_back();
    if (n < 0 || size_t(n) >= scene.nodes.size()) continue;
    const SceneNodeDesc& node = scene.nodes[size_t(n)];
    Transform3D xf = scene.global_transform(n);
    // Only the start of the name counts, in any letter case. A node so named but without a valid
    // mesh is tried as a kit piece instead.
    bool terrain = lower(node.name).rfind("terrain", 0) == 0 && node.mesh >= 0 &&
                   size_t(node.mesh) < scene.meshes.size();
    if (terrain) {
      for (const MeshArrays& a : scene.meshes[size_t(node.mesh)].surfaces) {
        if (a.primitive != PrimitiveKind::TRIANGLES) continue;
        if (a.indices.empty()) {
          for (size_t k = 0; k + 2 < a.positions.size(); k += 3)
            for (int c = 0; c < 3; ++c) e.tris.push_back(xf.xform(a.positions[k + size_t(c)]));
        } else {
          for (size_t k = 0; k + 2 < a.indices.size(); k += 3)
            for (int c = 0; c < 3; ++c) {
              uint32_t ix = a.indices[k + size_t(c)];
              // An index past the end still adds a point, because everything that reads tris steps
              // in threes; skipping it would shift the corners of all later triangles.
              e.tris.push_back(ix < a.positions.size() ? xf.xform(a.positions[ix]) : Vec3(0.0f));
            }
        }
      }
    } else {
      std::string name = piece_name(node.name);
      if (!name.empty() && HexKit::has(name)) e.pieces.push_back({name, xf});
    }
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(*it);
  }
  // The default result drops the collected pieces as well, so an edit applies as a whole or not at
  // all.
  if (e.tris.size() < 9) return {};  // fewer than three triangles: the island stays analytic
  e.edited = true;
  e.lo_x = e.lo_z = std::numeric_limits<float>::max();
  // lowest() is needed here: min() is the smallest positive float and would be wrong for a model
  // lying wholly at negative coordinates.
  e.hi_x = e.hi_z = std::numeric_limits<float>::lowest();
  for (size_t t = 0; t + 2 < e.tris.size(); t += 3) {
    float x0 = std::min({e.tris[t].x, e.tris[t + 1].x, e.tris[t + 2].x});
    float x1 = std::max({e.tris[t].x, e.tris[t + 1].x, e.tris[t + 2].x});
    float z0 = std::min({e.tris[t].z, e.tris[t + 1].z, e.tris[t + 2].z});
    float z1 = std::max({e.tris[t].z, e.tris[t + 1].z, e.tris[t + 2].z});
    e.lo_x = std::min(e.lo_x, x0);
    e.hi_x = std::max(e.hi_x, x1);
    e.lo_z = std::min(e.lo_z, z0);
    e.hi_z = std::max(e.hi_z, z1);
    // Each triangle is listed in every cell its bounding rectangle touches, so a lookup needs just
    // one cell. With x from -1 to 4 it lands in columns -1, 0 and 1; floor rather than truncation
    // keeps negative coordinates in their own cells.
    for (int i = int(std::floor(x0 / GRID)); i <= int(std::floor(x1 / GRID)); ++i)
      for (int j = int(std::floor(z0 / GRID)); j <= int(std::floor(z1 / GRID)); ++j) e.grid[{i, j}].push_back(int(t));
  }
  return e;
}

double IslandEdit::height(double x, double z) const {
  const double none = std::nan("");
  if (!edited) return none;
  auto it = grid.find({int(std::floor(x / GRID)), int(std::floor(z / GRID))});
  if (it == grid.end()) return none;
  double best = -std::numeric_limits<double>::infinity();
  for (int t : it->second) {
    const Vec3 &a = tris[size_t(t)], &b = tris[size_t(t) + 1], &c = tris[size_t(t) + 2];
    // This is twice the triangle's signed area seen from above. Near zero the triangle is vertical
    // or degenerate, covers no ground, and would make the divisions below blow up.
    double den = (double(b.z) - c.z) * (double(a.x) - c.x) + (double(c.x) - b.x) * (double(a.z) - c.z);
    if (std::abs(den) < 0.000001) continue;
    double w0 = ((double(b.z) - c.z) * (x - c.x) + (double(c.x) - b.x) * (z - c.z)) / den;
    double w1 = ((double(c.z) - a.z) * (x - c.x) + (double(a.x) - c.x) * (z - c.z)) / den;
    double w2 = 1.0 - w0 - w1;
    // The weights may dip slightly below zero so that rounding can't open a crack along an edge
    // shared by two triangles.
    if (w0 < -0.0005 || w1 < -0.0005 || w2 < -0.0005) continue;
    best = std::max(best, w0 * a.y + w1 * b.y + w2 * c.y);
  }
  return std::isfinite(best) ? best : none;
}

}  // namespace vt
