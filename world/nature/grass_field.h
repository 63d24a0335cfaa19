#pragma once
// GrassField: grass grown over ground meshes. The meshes are rasterised once into a 1 m grid of
// ground heights and grass densities; clumps are drawn from it in two instanced layers: far chunks
// of 16 m built once per quality, and a near ring of closer-set clumps around a target that is
// refilled cell by cell as the target walks, within a per-frame time budget. Every clump is a pure
// function of its lattice cell and the grid, so cells may be drawn in any order. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/task.h"
#include "engine/math/transform3d.h"
#include "world/look/grass_control.h"

namespace vt {

class Material;
class Mesh;
class MeshInstance3D;
class MultiMesh;
class MultiMeshInstance3D;
class ShaderMaterial;
class Slice;

class GrassField : public Node3D, public GrassControl {
 public:
  struct Tri {  // a world-space triangle
    Vec3 a, b, c;
  };
  struct Quality {
    float ring_r, ring_step, far_r, far_step;
  };
  static constexpr Quality QUALITY[2] = {{12.0f, 0.48f, 24.0f, 1.1f}, {22.0f, 0.36f, 60.0f, 0.8f}};
  static constexpr float CELL = 1.0f;
  static constexpr float HANDOVER = 5.0f;
  static constexpr float CHUNK = 16.0f;
  static constexpr float CLUMP_R = 0.07f;
  static constexpr float CLUMP_H = 0.6f;
  static constexpr int BLADES = 5;
  static constexpr int SAND_REACH = 1;
  static constexpr float SAND_EDGE = 0.25f;
  static constexpr uint64_t DRAIN_US = 250;
  static constexpr const char* SHADER = "res://world/nature/grass.glsl";

  using SurfaceKind = std::function<std::string(const Material*)>;
  using WetTest = std::function<bool(const Vec3& p, float margin)>;
  using Floor = std::pair<MeshInstance3D*, Transform3D>;

  explicit GrassField(std::string name = "Grass");
  ~GrassField() override;
  std::string class_name() const override { return "GrassField"; }

  ObjectRef<Node3D> target;  // a freed target means no ring updates
  bool high = false;
  bool off = false;
  bool quiet = false;  // no line for its build

  void add_blocker(const Vec3& p, float radius);
  // Round grounds (centre, radius) kept bare from now on, for places built after the grass: a
  // standing field loses its grass there at once and redraws.
  void clear_grounds(const std::vector<std::pair<Vec3, float>>& grounds);
  // Builds within the call.
  void build(const std::vector<MeshInstance3D*>& ground, const std::vector<MeshInstance3D*>& on_top,
             const SurfaceKind& kind, const WetTest& wet = nullptr, const std::vector<Floor>& floors = {});
  // The same spread over a slice's frames, naming its stages (without a slice, within the call).
  // The meshes are read before the first yield; a field freed meanwhile ends the build.
  Task build_sliced(std::vector<MeshInstance3D*> ground, std::vector<MeshInstance3D*> on_top, SurfaceKind kind,
                    WetTest wet, std::vector<Floor> floors, Slice* sl);
  void set_quality(bool dense) override;
  void set_off(bool hidden) override;

  float height_at(float x, float z) const;
  float density_at(float x, float z) const;

  // The clump a cell of a lattice with the given spacing shows; false when it has none.
  bool _clump(int cx, int cz, float step, Transform3D& out) const;
  static std::shared_ptr<Mesh> clump_mesh();

  // The grid, for readers and tests.
  Vec2 origin() const { return _origin; }
  int nx() const { return _nx; }
  int nz() const { return _nz; }
  float node_height(int x, int z) const { return _height[size_t(z) * size_t(_nx) + size_t(x)]; }
  float node_density(int x, int z) const { return _density[size_t(z) * size_t(_nx) + size_t(x)]; }
  int grass_nodes() const { return _grass_nodes; }

  // The drawing, for readers and tests. The near ring covers ring_width() cells a side round the
  // target; it is drawn in square tiles of TILE cells a side, each showing one block of the world's
  // cells at a time within its own box, so that a view draws only the tiles before it.
  static constexpr int TILE = 10;
  int ring_width() const { return _w; }
  Node3D* ring() const { return _ring; }
  const std::vector<MultiMeshInstance3D*>& ring_tiles() const { return _tile_nodes; }
  // The clumps the ring draws now, tile by tile.
  std::vector<Transform3D> ring_clumps() const;
  const std::vector<MultiMeshInstance3D*>& far_chunks() const { return _far; }
  size_t queued() const { return _queue.size() - _queue_head; }
  const std::shared_ptr<ShaderMaterial>& near_material() const { return _near_mat; }
  const std::shared_ptr<ShaderMaterial>& far_material() const { return _far_mat; }
  static Transform3D hidden_transform();

  // One ring update, as every frame does it.
  void update_ring();
  void process(double dt) override;

 private:
  struct Pending {
    int slot, cx, cz;
  };
  // Visits every grid node inside a triangle with its height there and its normal's upward part.
  void _raster(const Tri& t, const std::function<void(int, int, float, float)>& fn) const;
  Task _rebuild(Slice* sl);
  void _bare(const Vec2& c, float r);
  void _clear_drawing();
  void _drain();
  void _fill_slot(int slot, int cx, int cz);
  // A ring slot shows this clump, or nothing.
  void _put(int slot, const Transform3D* clump);
  // The ring slot a cell is drawn in; its tile takes the cell's block first if it showed another.
  int _slot_for(int cx, int cz);
  int _slot_of(int cx, int cz) const;  // -1 while its tile shows another block
  bool _in_grid(int x, int z) const { return x >= 0 && z >= 0 && x < _nx && z < _nz; }
  size_t _at(int x, int z) const { return size_t(z) * size_t(_nx) + size_t(x); }

  Vec2 _origin{0.0f};
  int _nx = 0, _nz = 0;
  bool _has_grid = false;
  std::vector<float> _height, _density;
  int _grass_nodes = 0;
  std::vector<std::pair<Vec2, float>> _blockers;

  std::shared_ptr<Mesh> _mesh;
  std::shared_ptr<ShaderMaterial> _near_mat, _far_mat;
  std::vector<MultiMeshInstance3D*> _far;
  struct RingTile {
    MultiMeshInstance3D* node = nullptr;
    std::shared_ptr<MultiMesh> mm;
    int bx = 0, bz = 0;  // the block of cells it shows
    bool placed = false;
    int clumps = 0;
  };
  Node3D* _ring = nullptr;
  std::vector<RingTile> _tiles;  // _tn by _tn, a block's tile found by wrapping its coordinates
  std::vector<MultiMeshInstance3D*> _tile_nodes;
  int _tn = 0;
  int _w = 0;
  std::vector<uint64_t> _slot_cell;  // the cell a slot shows, packed; slot = tile * TILE^2 + cell in tile
  std::vector<uint8_t> _slot_live;   // whether it shows a clump
  bool _has_centre = false;
  int _ccx = 0, _ccz = 0;
  std::vector<Pending> _queue;
  size_t _queue_head = 0;
};

}  // namespace vt
