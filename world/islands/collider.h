#pragma once
// An island's static colliders: the ground's collider faces sorted into 24 m chunks by centroid,
// each chunk one body of its surface with concave shapes of at most 300 triangles (back faces
// collide, so nothing falls through from below either); and the ice sheet of a frozen island, its
// outline, drawn mesh and body. Sorting and meshing are pure (workers may run them); the bodies
// are nodes, made on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"

namespace vt {

class Material;
class MeshInstance3D;
class Node3D;
class Shape3D;
class StaticBody3D;

class IslandColliders {
 public:
  static constexpr double GROUND_CHUNK = 24.0;
  static constexpr double CHUNK = 48.0;
  static constexpr int SHAPE_TRIS = 300;
  static constexpr double ICE_Y = 0.8;

  struct Chunk {
    std::string surface;
    int i = 0, j = 0;          // the chunk's indices
    bool kit = false;          // a 48 m chunk of the kit pieces' faces, not a 24 m one of ground
    std::vector<Vec3> faces;   // relative to the chunk's centre
    // The faces' collision shapes when made ahead (make_shapes); add_ground makes them otherwise.
    std::vector<std::shared_ptr<Shape3D>> shapes;
    Vec3 centre() const;
  };
  // Makes a chunk's collision shapes, SHAPE_TRIS triangles each: pure computation for a worker
  // thread, so that add_ground on the main thread only makes the nodes.
  static void make_shapes(Chunk& c);
  // The ground's faces by surface, sorted into chunks (each triangle wholly in its centroid's).
  static std::vector<Chunk> ground_chunks(const std::map<std::string, std::vector<Vec3>>& faces);
  // Bodies "Ground<Surface>_<i>_<j>" under parent (layer 1, meta "surface" and "chunk", group
  // "ground"); returns them.
  // Kit chunks make bodies "Kit_<i>_<j>_<surface>" instead, outside the ground group.
  static std::vector<StaticBody3D*> add_ground(Node3D* parent, const std::vector<Chunk>& chunks);
  // The placed kit pieces' faces by [48 m chunk, surface] (island-local), as kit chunks; empty
  // lists are left out.
  static std::vector<Chunk> kit_chunks(const std::map<std::pair<std::pair<int, int>, std::string>, std::vector<Vec3>>& faces);

  // The docks', bridges' and rib cages' solid boxes: one body per surface, "Docks" for "wood",
  // "Bones" for "bone", else the surface capitalised. The shapes are made ahead on the worker.
  struct Box {
    Transform3D xf;  // the box's centre and turn
    Vec3 size{1.0f};
    std::string surface = "wood";
  };
  struct BoxBody {
    std::string name, surface;
    std::vector<std::pair<Transform3D, std::shared_ptr<Shape3D>>> shapes;
  };
  static std::vector<BoxBody> box_bodies(const std::vector<Box>& boxes);
  static StaticBody3D* add_boxes(Node3D* parent, const BoxBody& b);

  // The ice sheet's 40-point outline at ICE_Y for radius r.
  static std::vector<Vec3> ice_outline(double r);
  // The drawn sheet: each face in both windings, near-level faces with the up normal.
  static MeshArrays ice_mesh(double r);
  // The body's triangles.
  static std::vector<Vec3> ice_faces(double r);
  // The drawn sheet "Ice" under parent (main thread): flat-lit, borrowing the island's sand texture
  // when that material has one so that it averages to an icy blue; no shadow, seen to 2600 m. Null
  // for r <= 0.
  static MeshInstance3D* add_ice_mesh(Node3D* parent, double r, const std::shared_ptr<Material>& sand);
  // The body "Ice" (surface "ice", meta "big" 1.2 r) under parent; null for r <= 0.
  static StaticBody3D* add_ice(Node3D* parent, double r);
};

// Where an island's floating motes hover: one by each lantern's light and forty more over its dry
// ground, or on a snowy island 150 snowflakes in the air instead; drawn from the island's own
// generator, which goes on from where the layout left it. Pure: the Motes node is made from them.
class Rng;
struct IslandMotes {
  static std::vector<Vec3> spots(Rng& rng, const std::vector<Vec3>& lights, double radius,
                                 const std::function<double(double, double)>& ground_at, bool snow);
};

}  // namespace vt
