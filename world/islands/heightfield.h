#pragma once
// An island's heightfield: one regular grid of ground heights in island-local metres, over the
// island and its outlying land (wilds, capes), ending in sea bed at its border. Its rows are
// independent and computed on worker threads (computation only: the rows write their own slots,
// nothing here makes a node); the pads that level the ground under buildings are derived from the
// spec before any height is taken.
#include <cstdint>
#include <functional>
#include <vector>

#include "world/islands/spec.h"
#include "world/islands/terrain.h"

namespace vt {

class WorkerPool;
struct IslandEdit;

struct IslandHeightfield {
  double cell = IslandTerrain::CELL_GEN;
  double x0 = 0.0, z0 = 0.0;
  int nx = 0, nz = 0;  // both odd: the grid spans whole 2 x 2 cell blocks
  std::vector<float> hs;  // row-major: (i, j) at (x0 + i cell, z0 + j cell) is hs[j nx + i]
  double reach = 0.0;  // how far from the island centre its land can reach

  float at(int i, int j) const { return hs[size_t(j) * size_t(nx) + size_t(i)]; }
  double x_of(int i) const { return x0 + i * cell; }
  double z_of(int j) const { return z0 + j * cell; }
  // The drawn mesh's height: cells split along alternating diagonals; the border cells answer
  // outside the grid.
  double mesh_y(double x, double z) const;

  // Writes "_pads" (levelled pads under buildings, wall towers and tents, then the yards) and
  // "_pbox" (one rectangle per path) into the spec; nothing when it already has "_pads".
  static void add_pads(IslandSpec& spec);
  // The grid's extent and cell for a spec (edited: the finer cell of an edited model), no heights.
  static IslandHeightfield layout(const IslandSpec& spec, bool edited = false);
  // Fills the heights of a laid-out grid from the ground. threads 0: every row on the calling
  // thread, in order (the caller is a worker already); otherwise rows spread over the pool, at
  // most `threads` at once, and the call returns when all are done.
  // An edited island (edit given and edited) takes its model's heights inside the model's bounds
  // grown by 3 m, and the analytic ground elsewhere.
  void fill(const IslandGround& ground, WorkerPool* pool = nullptr, int threads = 0,
            const IslandEdit* edit = nullptr);
  // A digest of the grid (extent and every height's bits).
  uint64_t digest() const;
};

// The ground queries of a built island, over its analytic ground and its heightfield: what the
// spawners, placement and props ask. Read-only; the layout may run them on its worker.
struct IslandQueries {
  const IslandGround* ground = nullptr;
  const IslandHeightfield* hf = nullptr;  // null before the heightfield exists
  bool edited = false;                    // an edited island answers from its drawn mesh
  // The walkways' carving on the grid (the height change per point; empty: none).
  const std::vector<float>* carve = nullptr;
  // The ground itself, when its owner answers it (a laid-out island's ground with its carving);
  // empty: from the fields above.
  std::function<double(double x, double z)> ground_of;

  double ground_at(double x, double z) const;
  // The steepest rise to six points 1 m away, in degrees (y: the height at the point when known).
  double slope_fast(double x, double z, const double* y = nullptr) const;
  // The steepest rise to eight points FLAT_R away, in degrees.
  double slope_at(double x, double z) const;
  // The point itself when flat; else the first flat spot above the shallow sea floor on rings out
  // to 20 m; else the point itself.
  Xz flat_spot(double x, double z) const;
};

}  // namespace vt
